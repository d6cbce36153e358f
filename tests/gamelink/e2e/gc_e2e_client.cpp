// One player of the game client end-to-end run: a host with the real plugin
// logs in to the presence service, sees the other player arrive, chats with
// them, finds them, measures a ping, and (the first player) starts the demo
// game through the service's launch data. The run script starts two of these
// at once; the environment says who is who:
//   QV_GC_SERVER host:port   QV_GC_NAME / QV_GC_PASSWORD   QV_GC_PEER
//   QV_GC_SAY  the text to send   QV_GC_HEAR the text expected from the peer
//   QV_GC_RUN_GAME  1 to start the games as well
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "host/base/text.h"
#include "tests/support/js_literal.h"
#include "tests/support/script_host.h"

using qvtest::RunScript;

namespace {

std::wstring Env(const wchar_t* name) {
    wchar_t value[4096];
    DWORD n = GetEnvironmentVariableW(name, value, 4096);
    return n > 0 && n < 4096 ? std::wstring(value, n) : L"";
}

bool Wait(const std::wstring& condition, int ms = 30000) {
    bool ok = qvtest::PumpUntil([&] { return RunScript(condition) == L"true"; }, ms);
    if (!ok)
        printf("timed out waiting for %s\nevents: %s\nchats: %s\n", Utf8(condition).c_str(),
               Utf8(RunScript(L"JSON.stringify(events)")).c_str(),
               Utf8(RunScript(L"JSON.stringify(chats)")).c_str());
    return ok;
}

}  // namespace

TEST(GameClientEndToEnd, TwoPlayers) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    const std::wstring server = Env(L"QV_GC_SERVER"), name = Env(L"QV_GC_NAME"), peer = Env(L"QV_GC_PEER");
    ASSERT_FALSE(server.empty());
    RunScript(L"var me = " + Js(name) + L", peer = " + Js(peer) +
              L", events = [], chats = [], found = null;");
    ASSERT_NE(RunScript(L"var c = GC_wrap_Init(); c"), L"0");
    ASSERT_EQ(RunScript(L"GC_wrap_SetEventCallback(c, function(t) { events.push(JSON.parse(t)); })"),
              L"true");
    ASSERT_EQ(RunScript(L"GC_wrap_get_chat_data(c, function(t) { chats.push(JSON.parse(t)); })"), L"true");

    // A wrong password first: refused, and no session.
    RunScript(L"GC_wrap_Login(c, JSON.stringify({server: " + Js(server) +
              L", name: me, password: 'not it'}))");
    ASSERT_TRUE(Wait(L"events.some(function(e) { return e.event == 'login' && !e.ok; })"));
    RunScript(L"GC_wrap_Login(c, JSON.stringify({server: " + Js(server) + L", name: me, password: " +
              Js(Env(L"QV_GC_PASSWORD")) + L"}))");
    ASSERT_TRUE(Wait(L"events.some(function(e) { return e.event == 'login' && e.ok && e.name == me; })"));
    ASSERT_TRUE(
        Wait(L"events.some(function(e) { return e.event == 'presence' && e.name == peer && e.online; })"));

    // Chat, both ways, in the texts the run script chose.
    RunScript(L"GC_wrap_send_chat_message(c, JSON.stringify({to: peer, text: " + Js(Env(L"QV_GC_SAY")) +
              L"}))");
    ASSERT_TRUE(Wait(L"chats.some(function(m) { return m.from == peer && m.to == me && m.text == " +
                     Js(Env(L"QV_GC_HEAR")) + L"; })"));

    // Find: the peer is there and online, a stranger is not.
    RunScript(L"GC_wrap_find_user(c, peer, function(t) { found = JSON.parse(t); })");
    ASSERT_TRUE(Wait(L"found !== null"));
    EXPECT_EQ(RunScript(L"[found.name == peer, found.found, found.online].join()"), L"true,true,true");
    RunScript(
        L"found = null; GC_wrap_find_user(c, '\u964c\u751f\u4eba', function(t) { found = JSON.parse(t); })");
    ASSERT_TRUE(Wait(L"found !== null"));
    EXPECT_EQ(RunScript(L"found.found"), L"false");

    // Pings: the service answers, a closed port does not.
    RunScript(L"var pinged = 0; GC_wrap_reset_ping(c, " + Js(server) + L", function() { pinged++; })");
    ASSERT_TRUE(Wait(L"pinged == 1"));
    RunScript(L"GC_wrap_insert_ping(c, '127.0.0.1:1', function() { pinged++; })");
    ASSERT_TRUE(Wait(L"pinged == 2"));
    EXPECT_EQ(RunScript(L"var p = JSON.parse(GC_wrap_Get_ping_result(c, 0)); p.address == " + Js(server) +
                        L" && p.ms >= 0 && p.ms < 2000"),
              L"true");
    EXPECT_EQ(RunScript(L"'error' in JSON.parse(GC_wrap_Get_ping_result(c, 1))"), L"true");
    EXPECT_EQ(RunScript(L"JSON.parse(GC_wrap_Get_ping_result(c, -1)).length"), L"2");
    EXPECT_EQ(RunScript(L"GC_wrap_Get_ping_result(c, 5)"), L"");

    if (Env(L"QV_GC_RUN_GAME") == L"1") {
        RunScript(
            L"var runs = {}; ['demo', 'escape', 'missing'].forEach(function(g) {"
            L"  GC_wrap_RunGame(c, g, function(t) { runs[g] = t; }); })");
        ASSERT_TRUE(Wait(L"Object.keys(runs).length == 3"));
        EXPECT_EQ(RunScript(L"runs.demo"), L"{\"result\":0,\"attached\":1}");
        EXPECT_EQ(RunScript(L"runs.escape"), L"{\"result\":3,\"attached\":0}");  // refused launch data
        EXPECT_EQ(RunScript(L"runs.missing"), L"{\"result\":2,\"attached\":0}");
    }

    // Leave only after the peer is done with us: it says "done" when its
    // own checks (which need us online) have passed.
    RunScript(L"GC_wrap_send_chat_message(c, JSON.stringify({to: peer, text: 'done'}))");
    ASSERT_TRUE(Wait(L"chats.some(function(m) { return m.from == peer && m.text == 'done'; })"));
    // Every call runs on a worker of its own, so a logout right after a send
    // may overtake it: one player leaves last, once the peer (which leaves
    // when our "done" has reached it) is gone.
    if (Env(L"QV_GC_LEAVE_LAST") == L"1") {
        ASSERT_TRUE(Wait(
            L"events.some(function(e) { return e.event == 'presence' && e.name == peer && !e.online; })"));
    }
    RunScript(L"GC_wrap_Logout(c)");
    ASSERT_TRUE(Wait(L"events.some(function(e) { return e.event == 'logout'; })"));
    EXPECT_EQ(RunScript(L"GC_wrap_UnInit(c)"), L"1");
}
