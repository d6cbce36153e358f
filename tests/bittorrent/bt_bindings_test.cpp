// The BT_ bindings from script against a recording stand-in for the kernel
// plugin (plugins\pelicore.dll beside the test): defaults before any library is loaded, loading
// once, and how each argument and result is converted. The library is
// process-wide and never unloaded, so the tests run in this order.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/fake_plugin.h"
#include "tests/support/script_host.h"
#include "transfer/bittorrent.h"

using qvtest::RunScript;

namespace {

// Backslashes doubled for a script string literal.
std::wstring Literal(const std::wstring& path) {
    std::wstring literal;
    for (wchar_t c : path)
        literal += c == L'\\' ? L"\\\\" : std::wstring(1, c);
    return literal;
}

void Check(std::initializer_list<qvtest::ScriptCallCase> cases) {
    qvtest::CheckScriptCalls(BtKernelLibrary, cases, RunScript);
}

}  // namespace

TEST(BtBindings, DefaultsWithoutTheLibrary) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    Check({
        {L"BT_torrent_set_seed_mode(123, 1)", L"false", ""},
        {L"BT_torrent_pause(123)", L"0", ""},
        {L"typeof BT_torrent_get_status(123)", L"undefined", ""},
        {L"BT_session_get_info(123)", L"0", ""},
        {L"typeof BT_session_destroy(123)", L"undefined", ""},
        {L"BT_session_listen(123, 1, 2, '')", L"0", ""},
        {L"BT_session_add_torrent(123, 'a', 'b', 0, 0, 0, -1)", L"0", ""},
        {L"BT_session_remove_torrent(123, 4, 1)", L"0", ""},
        {L"typeof BT_torrent_connect_peer(123, '127.0.0.1', 1)", L"undefined", ""},
        {L"BT_torrent_get_download_limit(123)", L"0", ""},
        {L"BT_session_create('C:\\\\no such folder\\\\pelicore.dll')", L"0", ""},
        {L"typeof BT_torrent_get_status(1)", L"undefined", ""},
        // Only the program's plugins folder is looked in (tests/host's
        // planted_plugin_test plants files elsewhere).
        {(L"BT_session_create('" + Literal(qvtest::TestDirectory() + L"\\plugins\\..\\pelicore.dll") + L"')")
             .c_str(),
         L"0", ""},
        {L"BT_session_create('..\\\\pelicore.dll')", L"0", ""},
    });
    EXPECT_EQ(BtKernelLibrary, nullptr);
}

TEST(BtBindings, LoadsOnceAndConverts) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    std::wstring fake = qvtest::TestDirectory() + L"\\plugins\\pelicore.dll";
    // The first session handle is 0x80000001: an unsigned number.
    ASSERT_EQ(RunScript(L"BT_session_create('" + Literal(fake) + L"')"), L"2147483649");
    ASSERT_NE(BtKernelLibrary, nullptr);
    Check({
        // Later calls keep the library, whatever they name.
        {L"BT_session_create()", L"2147483650", ""},
        {L"BT_session_create('C:\\\\elsewhere\\\\pelicore.dll')", L"2147483651", ""},
        // Handles: numbers, decimal strings, low 32 bits; 0 is never passed.
        {L"BT_session_listen('2147483649', 6881, 6889.7, '0.0.0.0')", L"-5",
         "listen 2147483649 6881 6889 0.0.0.0"},
        {L"BT_torrent_is_finished(4294967295)", L"1", "finished 4294967295"},
        {L"BT_torrent_is_valid(4294967297)", L"1", "valid 1"},
        {L"BT_torrent_is_valid('abc')", L"0", ""},
        {L"BT_torrent_pause(0)", L"0", ""},
        {L"typeof BT_session_destroy('12')", L"undefined", "destroy 12"},
        // Flags become 0 or 1; the number and the strings pass as they are.
        {L"BT_session_add_torrent(1, 'C:\\\\g\\\\game.torrent', 'C:\\\\g\\\\', 0, 'x', 2, -1)", L"4294967294",
         "add 1 C:\\g\\game.torrent C:\\g\\ 0 0 1 -1"},
        // Only the session handle is tested; the torrent goes on as it is.
        {L"BT_session_remove_torrent(5, 0, 7)", L"4294967295", "remove 5 0 1"},
        {L"BT_session_remove_torrent(0, 5, 1)", L"0", ""},
        {L"typeof BT_torrent_connect_peer(9, '127.0.0.1', '6881')", L"undefined", "peer 9 127.0.0.1 6881"},
        {L"BT_torrent_add_url_seed(9, 'http://h/'); BT_torrent_remove_all_tracker(9); "
         L"BT_torrent_add_tracker(9, 'http://t/announce'); 'ok'",
         L"ok", "webseed 9 http://h/;notrackers 9;tracker 9 http://t/announce"},
        {L"BT_torrent_set_ratio(9, 1.5); BT_torrent_set_sequential(9, -3); "
         L"BT_torrent_set_upload_limit(9, 204800); BT_torrent_set_download_limit(9, -1); 'ok'",
         L"ok", "ratio 9 1.5;sequential 9 1;ulimit 9 204800;dlimit 9 -1"},
        {L"[BT_torrent_get_upload_limit(9), BT_torrent_get_download_limit(9), "
         L"BT_torrent_is_sequential(9), BT_torrent_resume(9), BT_session_setting_set_use_dht(3)].join()",
         L"-1,204800,1,1,1", "getulimit 9;getdlimit 9;issequential 9;resume 9;dht 3"},
        // An export the library lacks gives that function's default only.
        {L"BT_torrent_set_seed_mode(9, 1)", L"false", ""},
        // Result objects: keys in order, the integers zeroed before the call.
        {L"BT_session_get_info(0)", L"0", ""},
        {L"JSON.stringify(BT_session_get_info(3))",
         L"{\"active_limit\":15,\"active_downloads\":-3,\"active_seeds\":5}", "info 3 000"},
        {L"JSON.stringify(BT_torrent_get_status(9))",
         L"{\"state\":3,\"speed\":123456,\"progress\":0.25,\"num_seeds\":2,\"num_peers\":7,"
         L"\"list_seeds\":11,\"list_peers\":13}",
         "status 9 zeroed"},
        // State 8 (stopped on an error) adds the reason; one that does not
        // end within its field is not read.
        {L"var st = BT_torrent_get_status(8); [st.state, st.progress, st.error].join('|')",
         L"8|0.25|not enough disk space: \u78c1\u76d8 full", "status 8 zeroed"},
        {L"var st = BT_torrent_get_status(88); st.state + '|' + JSON.stringify(st.error)", L"8|\"\"",
         "status 88 zeroed"},
        {L"JSON.stringify(BT_torrent_get_status(777))",
         L"{\"state\":0,\"speed\":0,\"progress\":0,\"num_seeds\":0,\"num_peers\":0,"
         L"\"list_seeds\":0,\"list_peers\":0}",
         "status 777 zeroed"},
    });
}
