// The BT_ functions from script, in the host, over the real plugin: what the
// plugin makes of the handles the bindings pass, and (on the fixtures that
// bt_e2e.sh hands over in QV_BT_DIR) the pages' flow of seeding and fetching
// a game between two sessions.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host/base/process_state.h"
#include "tests/support/script_host.h"

using qvtest::RunScript;

namespace {

// A path as a script string literal.
std::wstring Lit(const std::wstring& s) {
    std::wstring out = L"'";
    for (wchar_t c : s) {
        if (c == L'\\' || c == L'\'')
            out += L'\\';
        out += c;
    }
    return out + L"'";
}

// The build's root, where the program is built with the real plugin in
// plugins\ beside it. The host loads plugins only from its program's
// plugins folder, so the test stands in for the program there.
std::wstring BuildRoot() {
    wchar_t full[MAX_PATH] = {};
    GetFullPathNameW((qvtest::TestDirectory() + L"\\..\\..").c_str(), MAX_PATH, full, nullptr);
    return full;
}

std::wstring PluginPath() { return BuildRoot() + L"\\plugins\\pelicore.dll"; }

bool StartAtBuildRoot() {
    if (!qvtest::StartScriptHost())
        return false;
    SetProgramDirectory(BuildRoot());
    return true;
}

struct Case {
    const wchar_t* script;
    const wchar_t* expected;
};

void ExpectAll(std::initializer_list<Case> cases) {
    for (const Case& c : cases)
        EXPECT_EQ(RunScript(c.script), c.expected)
            << "script: " << std::string(c.script, c.script + wcslen(c.script));
}

bool WaitForState(const std::wstring& torrent, int state, int ms) {
    std::wstring poll = L"(function(){var st = BT_torrent_get_status(" + torrent +
                        L"); seen.push(st.state); return st.state;})()";
    return qvtest::PumpUntil([&] { return RunScript(poll) == std::to_wstring(state); }, ms);
}

}  // namespace

TEST(BtScript, LoadsTheLibraryOnceAndConverts) {
    ASSERT_TRUE(StartAtBuildRoot());
    if (GetFileAttributesW(PluginPath().c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "pelicore.dll is not built for this architecture";
    EXPECT_EQ(RunScript(L"var s = BT_session_create(" + Lit(PluginPath()) + L"); s > 0"), L"true");
    ExpectAll({
        {L"BT_session_get_info(0)", L"0"},
        // A handle as a decimal string works like the number.
        {L"var i = BT_session_get_info(String(s)); Object.keys(i).join() + '|' + "
         L"[i.active_limit > 0, i.active_downloads > 0, i.active_seeds > 0].join()",
         L"active_limit,active_downloads,active_seeds|true,true,true"},
        {L"BT_session_listen(String(s), 0, 0, '127.0.0.1') > 0", L"true"},
        {L"BT_session_setting_set_use_dht(s)", L"1"},
        {L"var s2 = BT_session_create(); var s3 = BT_session_create(); s2 > 0 && s3 > 0", L"true"},
        // Unknown handles reach the plugin, which refuses them.
        {L"BT_torrent_set_seed_mode(s2 + 1000, 1)", L"0"},
        {L"BT_torrent_pause('4000000000')", L"0"},
        {L"BT_session_add_torrent(s, 'C:\\\\no such.torrent', 'C:\\\\x\\\\', 0, 0, 0, -1)", L"0"},
        // A record the plugin leaves alone reads as zeros.
        {L"var st = BT_torrent_get_status(777); Object.keys(st).join() + '|' + "
         L"[st.state, st.speed, st.progress, st.num_seeds, st.num_peers, st.list_seeds, "
         L"st.list_peers].join()",
         L"state,speed,progress,num_seeds,num_peers,list_seeds,list_peers|0,0,0,0,0,0,0"},
        {L"BT_session_destroy(s2); BT_session_destroy(String(s3)); BT_session_listen(s3, 0, 0, '')", L"0"},
        {L"BT_session_destroy(s); 'done'", L"done"},
    });
}

// The pages' flow: one session seeds a complete game after checking it, a
// second one fetches it from the first, then removes it with its data.
TEST(BtScript, PagesFlowBetweenTwoSessions) {
    ASSERT_TRUE(StartAtBuildRoot());
    wchar_t buf[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"QV_BT_DIR", buf, MAX_PATH) ||
        GetFileAttributesW(PluginPath().c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "needs the fixtures of bt_e2e.sh and the plugin";
    std::wstring dir = buf;
    std::wstring torrent = Lit(dir + L"\\game.torrent");
    ASSERT_EQ(RunScript(L"var seen = []; var s = BT_session_create(" + Lit(PluginPath()) +
                        L"); var port = BT_session_listen(s, 0, 0, '127.0.0.1'); port > 0"),
              L"true");
    ASSERT_EQ(RunScript(L"var t1 = BT_session_add_torrent(s, " + torrent + L", " + Lit(dir + L"\\full\\") +
                        L", 0, 1, 0, -1); BT_torrent_resume(t1); "
                        L"BT_torrent_set_seed_mode(t1, 1) + ',' + "
                        L"(BT_torrent_set_upload_limit(t1, 204800), BT_torrent_get_upload_limit(t1))"),
              L"1,204800");
    ASSERT_TRUE(WaitForState(L"t1", 5, 60000));
    EXPECT_EQ(RunScript(L"BT_torrent_is_finished(t1)"), L"1");

    ASSERT_EQ(RunScript(L"seen = []; var s2 = BT_session_create(" + Lit(PluginPath()) +
                        L"); BT_session_listen(s2, 0, 0, '127.0.0.1') > 0"),
              L"true");
    ASSERT_EQ(RunScript(L"var t2 = BT_session_add_torrent(String(s2), " + torrent + L", " +
                        Lit(dir + L"\\script\\") +
                        L", 0, 0, 0, -1); BT_torrent_resume(t2); "
                        L"BT_torrent_set_seed_mode(t2, 0); BT_torrent_set_upload_limit(t2, -1); "
                        L"BT_torrent_connect_peer(t2, '127.0.0.1', port); t2 > 0"),
              L"true");
    ASSERT_TRUE(WaitForState(L"t2", 5, 120000));
    EXPECT_EQ(RunScript(L"seen.indexOf(3) >= 0"), L"true") << RunScript(L"seen.join()");
    EXPECT_EQ(
        RunScript(L"var st = BT_torrent_get_status(t2); st.progress + ',' + BT_torrent_is_finished(t2)"),
        L"1,1");

    std::wstring part = dir + L"\\script\\game\\part0.bin";
    EXPECT_NE(GetFileAttributesW(part.c_str()), INVALID_FILE_ATTRIBUTES);
    ExpectAll({
        {L"BT_session_remove_torrent(s2, t2, 1)", L"1"},
        {L"BT_torrent_is_valid(t2)", L"0"},
        {L"BT_torrent_get_status(t2).state", L"0"},
    });
    EXPECT_EQ(GetFileAttributesW(part.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(RunScript(L"BT_session_add_torrent(s, " + Lit(dir + L"\\damaged.torrent") + L", " +
                        Lit(dir + L"\\script\\") + L", 0, 0, 0, -1)"),
              L"0");
    RunScript(L"BT_session_destroy(s2); BT_session_destroy(s)");
}
