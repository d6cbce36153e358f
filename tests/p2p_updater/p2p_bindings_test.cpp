// The P2PUpdater_ and P2PD_ bindings from script against a recording
// stand-in for the updater plugin (plugins\rivenpatch.dll beside the test)
// and the kernel stand-in as plugins\pelicore.dll: defaults before anything
// is loaded, loading, the default and named instances, instance selection by
// argument count, the worker-thread calls and the update check's callback.
// The libraries and the default instance are process-wide, so the tests run
// in this order.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/fake_plugin.h"
#include "tests/support/script_host.h"
#include "transfer/bittorrent.h"
#include "transfer/p2p_updater.h"

using qvtest::RunScript;

namespace {

std::string Calls() { return qvtest::FakeCalls(P2PUpdaterLibrary); }

// Collects the calls until they read expected (worker threads make them a
// little later).
std::string WaitForCalls(const std::string& expected) {
    std::string seen;
    qvtest::PumpUntil(
        [&] {
            std::string more = Calls();
            if (!more.empty())
                seen += (seen.empty() ? "" : ";") + more;
            return seen == expected;
        },
        5000);
    return seen;
}

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

void Check(std::initializer_list<qvtest::ScriptCallCase> cases) {
    qvtest::CheckScriptCalls(P2PUpdaterLibrary, cases, RunScript);
}

constexpr const char* kDefault = "2147483649";  // the first default instance
constexpr const char* kNamed = "2684354561";    // the first named one

}  // namespace

TEST(P2PBindings, DefaultsBeforeInit) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    Check({
        {L"typeof P2PUpdater_UnInit()", L"undefined", ""},
        {L"P2PUpdater_IsNeedUpdate('yes', function(){})", L"false", ""},
        {L"P2PUpdater_StartDownload()", L"false", ""},
        {L"P2PUpdater_SetLimit('x', 1, 2)", L"false", ""},
        {L"typeof P2PUpdater_GetInfo()", L"undefined", ""},
        {L"P2PUpdater_ApplyGZ()", L"false", ""},
        {L"P2PUpdater_GetApplyGZProgress()", L"false", ""},
        {L"JSON.stringify(P2PUpdater_GetLocalVersion())", L"\"\"", ""},
        {L"JSON.stringify(P2PUpdater_GetRemoteVersion('x'))", L"\"\"", ""},
        {L"[P2PUpdater_GetDownloadSize(), P2PUpdater_GetWantedSize(), P2PUpdater_GetWantedSizeDone()].join()",
         L"0,0,0", ""},
        {L"[P2PUpdater_torrent_pause(), P2PUpdater_torrent_resume()].join()", L"false,false", ""},
        {L"typeof P2PD_Start('x')", L"undefined", ""},
        {L"P2PD_Remove('x')", L"0", ""},
        {L"typeof P2PD_torrent_add_tracker('x', 'http://t/')", L"undefined", ""},
        {L"typeof P2PD_GetInfo('x')", L"undefined", ""},
    });
    EXPECT_EQ(P2PUpdaterLibrary, nullptr);
    EXPECT_EQ(BtKernelLibrary, nullptr);
}

TEST(P2PBindings, InitLoadsBothLibrariesAndKeepsTheDefaultInstance) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    ASSERT_EQ(RunScript(L"typeof P2PUpdater_Init()"), L"undefined");
    ASSERT_NE(P2PUpdaterLibrary, nullptr);
    EXPECT_EQ(Calls(), "init");
    EXPECT_EQ(std::to_string(P2PUpdaterDefaultInstance), kDefault);
    Check({
        // A second call refreshes the exports but keeps the instance.
        {L"typeof P2PUpdater_Init()", L"undefined", ""},
        // The kernel is loaded for the BT_ functions as well.
        {L"BT_session_create()", L"2147483649", ""},
    });
    EXPECT_NE(BtKernelLibrary, nullptr);
}

TEST(P2PBindings, NamedInstances) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    Check({
        {L"typeof P2PUpdater_Init('game', 'http://u/', 'C:\\\\g')", L"undefined",
         "get game;init2 game http://u/ C:\\g;set game 2684354561"},
        // A name the library knows creates nothing.
        {L"P2PUpdater_Init('game', 'other', 'other')", L"undefined", "get game"},
        // No instance from the library: nothing registered.
        {L"P2PUpdater_Init('refused', 'a', 'b')", L"undefined", "get refused;init2 refused a b"},
        {L"P2PUpdater_GetLocalVersion('refused')", L"", "get refused"},
    });
}

TEST(P2PBindings, InstanceSelectionAndConversions) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    std::string d = kDefault, n = kNamed;
    struct Row {
        std::wstring script, result;
        std::string calls;
    };
    const Row rows[] = {
        // No arguments: the default instance; any argument: a name.
        {L"P2PUpdater_GetLocalVersion()", L"1.2.3", "local " + d},
        {L"P2PUpdater_GetLocalVersion('game')", L"1.2.3", "get game;local " + n},
        {L"P2PUpdater_GetLocalVersion('nobody')", L"", "get nobody"},
        {L"encodeURIComponent(P2PUpdater_GetRemoteVersion())", L"%E7%89%88%202", "remote " + d},
        {L"P2PUpdater_GetDownloadSize()", L"5000000000", "size " + d},
        {L"P2PUpdater_GetWantedSize('game')", L"9007199254740992", "get game;wanted " + n},
        {L"P2PUpdater_GetWantedSizeDone()", L"4294967296", "done " + d},
        {L"P2PUpdater_GetApplyGZProgress()", L"0.625", "applied " + d},
        {L"JSON.stringify(P2PUpdater_GetInfo())", L"{\"state\":3,\"speed\":1234.5,\"progress\":0.75}",
         "info " + d + " zeroed"},
        {L"P2PUpdater_GetInfo('game').state", L"3", "get game;info " + n + " zeroed"},
        // SetLimit: named from three arguments; the limits are always the
        // second and third.
        {L"P2PUpdater_SetLimit('game', 1024.9, '2048')", L"-2", "get game;limit " + n + " 1024 2048"},
        {L"P2PUpdater_SetLimit('game', 512)", L"-2", "limit " + d + " 512 0"},
        {L"P2PUpdater_SetLimit()", L"-2", "limit " + d + " 0 0"},
        {L"P2PUpdater_SetLimit('nobody', 1, 2)", L"false", "get nobody"},
        // Named downloads: the name goes to the library as it is.
        {L"P2PD_Start('game')", L"1", "start game"},
        {L"P2PD_Start('new one')", L"1", "start new one"},
        {L"P2PD_torrent_set_seed_mode('game', 5); P2PD_torrent_add_url_seed('game', 'http://h/s/'); "
         L"P2PD_torrent_connect_peer('game', '127.0.0.1', '6881'); P2PD_torrent_remove_all_tracker('game'); "
         L"P2PD_torrent_add_tracker('game', 'http://t/a'); 'ok'",
         L"ok",
         "seedmode game 1;webseed game http://h/s/;peer game 127.0.0.1 6881;notrackers game;"
         "tracker game http://t/a"},
        // P2PD_Remove: only an existing instance, deleting unless told 0.
        {L"P2PD_Remove('game')", L"1", "get game;remove game 1"},
        {L"P2PD_Remove('game', 0)", L"1", "get game;remove game 0"},
        {L"P2PD_Remove('game', 'x')", L"1", "get game;remove game 0"},
        {L"P2PD_Remove('nobody', 1)", L"0", "get nobody"},
        // P2PD_GetInfo: the status record read like BT_torrent_get_status,
        // the state from the export; "state" alone without a record.
        {L"JSON.stringify(P2PD_GetInfo('game'))",
         L"{\"state\":5,\"speed\":65536,\"progress\":0.5,\"num_seeds\":1,\"num_peers\":2,"
         L"\"list_seeds\":3,\"list_peers\":4}",
         "get game;status " + n + " null"},
        {L"P2PUpdater_Init('second', '', ''); JSON.stringify(P2PD_GetInfo('second'))", L"{\"state\":2}",
         "get second;init2 second  ;set second 2684354562;get second;status 2684354562 null"},
        {L"typeof P2PD_GetInfo('nobody')", L"undefined", "get nobody"},
    };
    for (const Row& r : rows) {
        Calls();
        EXPECT_EQ(RunScript(r.script), r.result) << Narrow(r.script);
        EXPECT_EQ(Calls(), r.calls) << Narrow(r.script);
    }
}

TEST(P2PBindings, WorkerThreadCalls) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    std::string d = kDefault, n = kNamed;
    Calls();
    EXPECT_EQ(RunScript(L"P2PUpdater_StartDownload()"), L"true");
    EXPECT_EQ(WaitForCalls("download " + d), "download " + d);
    EXPECT_EQ(RunScript(L"P2PUpdater_ApplyGZ('game')"), L"true");
    EXPECT_EQ(WaitForCalls("get game;apply " + n), "get game;apply " + n);
    EXPECT_EQ(RunScript(L"P2PUpdater_torrent_pause()"), L"true");
    EXPECT_EQ(WaitForCalls("pause " + d), "pause " + d);
    // The library lacks this export: started all the same, nothing called.
    EXPECT_EQ(RunScript(L"P2PUpdater_torrent_resume()"), L"true");
    qvtest::Pump(200);
    EXPECT_EQ(Calls(), "");
    // No instance of that name: not started.
    EXPECT_EQ(RunScript(L"P2PUpdater_StartDownload('nobody')"), L"false");
    EXPECT_EQ(Calls(), "get nobody");
}

TEST(P2PBindings, IsNeedUpdateReportsOnceToTheCallback) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    std::string d = kDefault, n = kNamed;
    struct Row {
        const wchar_t* script;
        const char* flag;
        std::string calls;
    };
    const Row rows[] = {
        // Exactly two arguments: the default instance and the text.
        {L"P2PUpdater_IsNeedUpdate('yes', report)", "1", "need " + d + " yes"},
        {L"P2PUpdater_IsNeedUpdate('no', report)", "0", "need " + d + " no"},
        // Any other count: the first argument names the instance and is the
        // text as well.
        {L"P2PUpdater_IsNeedUpdate('game', report, 1)", "0", "get game;need " + n + " game"},
    };
    for (const Row& r : rows) {
        Calls();
        RunScript(L"var got = []; function report(flag) { got.push(typeof flag + ' ' + flag); }");
        EXPECT_EQ(RunScript(r.script), L"true") << Narrow(r.script);
        EXPECT_TRUE(qvtest::PumpUntil([] { return RunScript(L"got.length") != L"0"; }));
        qvtest::Pump(100);
        EXPECT_EQ(RunScript(L"got.join('|')"), std::wstring(L"number ") + std::wstring(r.flag, r.flag + 1))
            << Narrow(r.script);
        EXPECT_EQ(Calls(), r.calls) << Narrow(r.script);
    }
    EXPECT_EQ(RunScript(L"P2PUpdater_IsNeedUpdate('nobody')"), L"false");
}

TEST(P2PBindings, UnInitForgetsTheDefaultInstance) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    Check({
        {L"P2PUpdater_UnInit('game')", L"undefined", "get game;uninit 2684354561"},
        // An unknown name still reaches the library, as instance 0.
        {L"P2PUpdater_UnInit('nobody')", L"undefined", "get nobody;uninit 0"},
        {L"P2PUpdater_GetDownloadSize()", L"5000000000", "size 2147483649"},
        {L"P2PUpdater_UnInit()", L"undefined", "uninit 2147483649"},
        {L"P2PUpdater_GetDownloadSize()", L"0", ""},
        {L"P2PUpdater_UnInit()", L"undefined", "uninit 0"},
        // A new default instance.
        {L"P2PUpdater_Init(); P2PUpdater_GetDownloadSize()", L"5000000000", "init;size 2147483650"},
    });
}
