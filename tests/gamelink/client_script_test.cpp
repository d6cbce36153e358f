// The game client bindings from script against a recording stand-in plugin
// (orbisgate_fake.dll, as plugins\orbisgate.dll beside this program): every
// function's default before the plugin is loaded, the arguments each export
// receives, the results and callbacks, the event sink and the chat pump's
// end. The plugin is process-wide and never unloaded, so the tests run in
// this order.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "gamelink/game_client.h"
#include "host/base/text.h"
#include "tests/support/js_literal.h"
#include "tests/support/script_host.h"

using qvtest::RunScript;

namespace {

// Calls that reached the stand-in since the last look, accumulated until
// want appears (the worker calls run on their own threads).
std::string Seen;
std::string Calls() {
    auto take = reinterpret_cast<const char* (*)()>(
        reinterpret_cast<void*>(GetProcAddress(GameClientLibrary, "fake_take_calls")));
    return take ? take() : "no fake_take_calls";
}
bool WaitCall(const std::string& want) {
    return qvtest::PumpUntil([&] {
        Seen += Calls();
        size_t at = Seen.find(want);
        if (at == std::string::npos)
            return false;
        Seen.erase(0, at + want.size());
        return true;
    });
}
bool WaitScript(const std::wstring& condition) {
    return qvtest::PumpUntil([&] { return RunScript(condition) == L"true"; });
}

}  // namespace

TEST(GameClientScript, EveryFunctionIsFalseBeforeInit) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    const wchar_t* calls[] = {
        L"GC_wrap_UnInit(1)",
        L"GC_wrap_SetEventCallback(1, function(t) {})",
        L"GC_wrap_Login(1, 'x')",
        L"GC_wrap_Logout(1)",
        L"GC_wrap_RunGame(1, 'x', function(t) { ran = true; })",
        L"GC_wrap_reset_ping(1, 'x', function() {})",
        L"GC_wrap_insert_ping(1, 'x', function() {})",
        L"GC_wrap_Get_ping_result(1, 0)",
        L"GC_wrap_find_user(1, 'x', function(t) {})",
        L"GC_wrap_send_chat_message(1, 'x')",
        L"GC_wrap_get_chat_data(1, function(t) {})",
    };
    RunScript(L"var ran = false");
    for (const wchar_t* call : calls)
        EXPECT_EQ(RunScript(call), L"false") << Utf8(call);
    qvtest::Pump(200);
    EXPECT_EQ(RunScript(L"ran"), L"false");
    EXPECT_EQ(GameClientLibrary, nullptr);
}

TEST(GameClientScript, InitLoadsThePluginFromThePluginsFolder) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    EXPECT_EQ(RunScript(L"GC_wrap_Init()"), L"2147483649");
    ASSERT_NE(GameClientLibrary, nullptr);
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(GameClientLibrary, path, MAX_PATH);
    EXPECT_EQ(std::wstring(path), qvtest::TestDirectory() + L"\\plugins\\orbisgate.dll");
    // Again: the same module, entry points looked up again.
    EXPECT_EQ(RunScript(L"GC_wrap_Init()"), L"2147483649");
    EXPECT_EQ(Calls(), "Init;Init");
    EXPECT_EQ(RunScript(L"GC_wrap_UnInit(5)"), L"-3");
    EXPECT_EQ(Calls(), "UnInit 5");
}

TEST(GameClientScript, ClientNumbersAndTextsReachThePlugin) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    // Client numbers: truncated toward zero, low 32 bits.
    struct Number {
        const wchar_t* script;
        const char* client;
    } numbers[] = {{L"7", "7"}, {L"2.9", "2"}, {L"-1", "4294967295"}, {L"4294967297", "1"}, {L"'12'", "12"}};
    for (const Number& n : numbers) {
        EXPECT_EQ(RunScript(std::wstring(L"GC_wrap_Logout(") + n.script + L")"), L"true");
        EXPECT_TRUE(WaitCall(std::string("Logout ") + n.client)) << n.client;
    }
    // Texts arrive as UTF-8, the find_user name as UTF-16 (the stand-in
    // turns it into UTF-8 for the record).
    const std::wstring text = L"\u540d\u5b57 name \u00e9";
    const std::string utf8 = Utf8(text);
    EXPECT_EQ(RunScript(L"GC_wrap_Login(3, " + Js(text) + L", function() { never = true; })"), L"true");
    EXPECT_TRUE(WaitCall("Login 3 " + utf8));
    EXPECT_EQ(RunScript(L"GC_wrap_send_chat_message(3, " + Js(text) + L")"), L"true");
    EXPECT_TRUE(WaitCall("send_chat_message 3 " + utf8));
    EXPECT_EQ(
        RunScript(L"var found = null; GC_wrap_find_user(3, " + Js(text) + L", function(t) { found = t; })"),
        L"true");
    ASSERT_TRUE(WaitScript(L"found !== null"));
    EXPECT_TRUE(WaitCall("find_user 3 " + utf8 + " 16384"));
    EXPECT_EQ(RunScript(L"found"), L"found:" + text);
    // An answer filling the whole buffer is read to the buffer's end.
    RunScript(L"found = null; GC_wrap_find_user(3, 'full', function(t) { found = t; })");
    ASSERT_TRUE(WaitScript(L"found !== null"));
    EXPECT_EQ(RunScript(L"found.length"), L"16384");
    EXPECT_EQ(RunScript(L"typeof never"), L"undefined");
}

TEST(GameClientScript, RunGameSplitsItsResult) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    struct Case {
        const wchar_t* returned;
        const wchar_t* text;
    } cases[] = {
        {L"0x00010000", L"{\"result\":0,\"attached\":1}"},
        {L"0x00020001", L"{\"result\":1,\"attached\":2}"},
        {L"0", L"{\"result\":0,\"attached\":0}"},
        {L"0xFFFFFFFF", L"{\"result\":65535,\"attached\":65535}"},
    };
    for (const Case& c : cases) {
        RunScript(L"var got = null");
        EXPECT_EQ(RunScript(L"GC_wrap_RunGame(4, " + Js(c.returned) +
                            L", function(t, extra) { got = [t, extra]; })"),
                  L"true");
        ASSERT_TRUE(WaitScript(L"got !== null"));
        EXPECT_EQ(RunScript(L"got[0]"), c.text);
        EXPECT_EQ(RunScript(L"got[1]"), L"undefined");
    }
}

TEST(GameClientScript, PingsNotifyAndResultsAreBounded) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    RunScript(L"var done = 0, args = -1");
    EXPECT_EQ(
        RunScript(
            L"GC_wrap_reset_ping(6, '127.0.0.1:1,\u4e2d', function() { done++; args = arguments.length; })"),
        L"true");
    ASSERT_TRUE(WaitScript(L"done == 1"));
    EXPECT_TRUE(WaitCall("reset_ping 6 127.0.0.1:1," + Utf8(L"\u4e2d")));
    EXPECT_EQ(
        RunScript(L"GC_wrap_insert_ping(6, 'host:2', function(a, b) { done++; args = [a, b].join(); })"),
        L"true");
    ASSERT_TRUE(WaitScript(L"done == 2"));
    EXPECT_TRUE(WaitCall("insert_ping 6 host:2"));
    EXPECT_EQ(RunScript(L"args"), L",");  // both undefined

    EXPECT_EQ(RunScript(L"GC_wrap_Get_ping_result(6, 0)"), L"");
    EXPECT_EQ(Calls(), "Get_ping_result 6 0 1049600 zeroed");
    EXPECT_EQ(RunScript(L"GC_wrap_Get_ping_result(6, 1)"), L"12 ms \u4e2d");
    EXPECT_EQ(RunScript(L"GC_wrap_Get_ping_result(6, 2).length"), L"1049600");
}

TEST(GameClientScript, EventsReachTheCallbackOnTheMainThread) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    RunScript(L"var events = []");
    EXPECT_EQ(
        RunScript(L"GC_wrap_SetEventCallback(8, function(t) { events.push(t + '/' + arguments.length); })"),
        L"true");
    ASSERT_TRUE(WaitCall("SetEventCallback 8 sink"));
    ASSERT_TRUE(WaitScript(L"events.length >= 1"));
    qvtest::Pump(100);
    EXPECT_EQ(RunScript(L"events.join('|')"), L"\u4e8b\u4ef6 event 8/1");
}

TEST(GameClientScript, ChatPumpEndsWhenThePluginSaysSo) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    RunScript(L"var chunks = []");
    EXPECT_EQ(RunScript(L"GC_wrap_get_chat_data(9, function(t) { chunks.push(t); })"), L"true");
    for (int call = 1; call <= 4; ++call)  // three chunks, then the 0 that ends the pump
        ASSERT_TRUE(WaitCall("get_chat_data 9 16384 zeroed")) << call;
    ASSERT_TRUE(WaitScript(L"chunks.length == 3"));
    qvtest::Pump(300);
    EXPECT_EQ(Calls(), "");  // the pump has ended
    EXPECT_EQ(RunScript(L"chunks.length"), L"3");
    EXPECT_EQ(RunScript(L"chunks[0]"), L"chunk 1 \u4e2d");
    EXPECT_EQ(RunScript(L"chunks[1]"), std::wstring(16384, L'c'));
    EXPECT_EQ(RunScript(L"chunks[2]"), L"chunk 3");
}
