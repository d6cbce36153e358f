// Host windows as pages see them, on the real engine: callback arguments by
// declared parameters, global callbacks running after the caller's script,
// and the close callback's result.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/script_host.h"

using qvtest::RunScript;

namespace {

// Only the result text "true" ends the wait, so the condition must give a real boolean, such as a
// comparison; a value like 1 would not do.
bool WaitForScript(const std::wstring& condition, int ms = 5000) {
    return qvtest::PumpUntil([&] { return RunScript(condition) == L"true"; }, ms);
}

TEST(WindowsScript, GlobalCallbackGetsItsDeclaredParametersAfterTheCallerReturns) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    // The field text is script source, not the value itself: 5 is a number and 'x' a string. The
    // first case shows that the number arrives as a string and that a second declared parameter is
    // passed as undefined, making arguments.length 2.
    struct Case {
        const wchar_t* function;
        const wchar_t* text;
        const wchar_t* expected;
    } cases[] = {
        {L"function (a, b) { r = [arguments.length, typeof a, a, typeof b].join(); }", L"5",
         L"2,string,5,undefined"},
        {L"function () { r = String(arguments.length); }", L"'x'", L"0"},
        {L"function (a) { r = typeof a + ':' + a; }", L"'text'", L"string:text"},
    };
    for (const Case& c : cases) {
        // Each case registers under the same name, so the new function must replace the previous
        // one. r starts as 'unset' to show whether the callback has run.
        RunScript(L"var r = 'unset'; RegisterGlobalJSCallback('qv_gfn', " + std::wstring(c.function) + L")");
        // r is read in the same script as the call, so "true:unset" proves that the callback was
        // accepted but had not run yet.
        EXPECT_EQ(RunScript(L"var ok = CallGlobalJSCallback('qv_gfn', " + std::wstring(c.text) +
                            L"); ok + ':' + r"),
                  L"true:unset");
        ASSERT_TRUE(WaitForScript(L"r !== 'unset'")) << c.function;
        EXPECT_EQ(RunScript(L"r"), c.expected);
    }
    EXPECT_EQ(RunScript(L"CallGlobalJSCallback('qv_never_registered', 'x')"), L"false");
}

// Each closing window registers its close callback from its own page.
bool OpenClosingWindow(const std::wstring& name, const std::wstring& result) {
    std::wstring page = name + L".html";
    // The result is pasted into the page as script source and narrowed character by character, so
    // it must be plain ASCII.
    std::string html =
        "<!DOCTYPE html><html><body><script>var registered = "
        "RegisterJSCallback_WM_CLOSE(function (w, l) { return " +
        std::string(result.begin(), result.end()) + "; });</script></body></html>\n";
    // CREATE_ALWAYS replaces a page left by an earlier run. The share mode of 0 keeps others from
    // opening the file, so the handle must be closed before the window loads it.
    HANDLE file = CreateFileW((qvtest::TestDirectory() + L"\\qv_script_host\\" + page).c_str(), GENERIC_WRITE,
                              0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    bool ok =
        file != INVALID_HANDLE_VALUE && WriteFile(file, html.data(), (DWORD)html.size(), &written, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    RunScript(L"wkeCreateWindow('" + name + L"', 0x80000000, 0, '', '" + page + L"')");
    // The close message may only be sent once the page has registered its callback, so this asks
    // the new window until it has. If writing the page failed, the wait is skipped.
    return ok && WaitForScript(L"wkeRunJS('" + name + L"', 'registered') === true");
}

TEST(WindowsScript, CloseCallbackResultDecidesWhetherTheWindowCloses) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    struct Case {
        const wchar_t* result;
        bool closes;
    } cases[] = {{L"0", false}, {L"1", true}, {L"'x'", true}, {L"undefined", true}};
    int n = 0;
    for (const Case& c : cases) {
        // Each case needs its own name, because a window that refuses to close stays open under
        // the old one.
        std::wstring name = L"qv_closing_" + std::to_wstring(n++);
        ASSERT_TRUE(OpenClosingWindow(name, c.result)) << c.result;
        // 0x10 is WM_CLOSE. A posted message is only queued, so a result other than 0 says nothing
        // yet about closing; the pumping below lets it be handled.
        EXPECT_NE(RunScript(L"PostMessage('" + name + L"', 0x10, 0, 0)"), L"0");
        qvtest::Pump(100);
        // The window is probed by running a script in it: 3 means that it is still there,
        // undefined that it is gone.
        EXPECT_EQ(RunScript(L"String(wkeRunJS('" + name + L"', '1 + 2'))"), c.closes ? L"undefined" : L"3")
            << c.result;
    }
}

TEST(WindowsScript, WindowFunctionsFindWindowsByNameCallerOrHandle) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    // The rectangle read back holds edges, not sizes: right is 30 + 120 = 150 and bottom is 40 +
    // 90 = 130.
    RunScript(L"SetWindowPos('', 0, 0x10 | 0x4, 30, 40, 120, 90)");  // no Z order, no activation
    EXPECT_EQ(RunScript(L"var r = GetWindowRect(''); [r.left, r.top, r.right, r.bottom].join()"),
              L"30,40,150,130");
    EXPECT_EQ(RunScript(L"var r = GetWindowRect('qv_script_host'); r.right"), L"150");
    EXPECT_EQ(RunScript(L"var r = GetWindowRect('nobody'); [r.left, r.top, r.right, r.bottom].join()"),
              L"0,0,0,0");
    // The calling window must be found under the name just given to it, with the same bottom edge
    // as before.
    EXPECT_EQ(RunScript(L"SetCurrentWindowFlag('qv_alias'); GetWindowRect('qv_alias').bottom"), L"130");
    EXPECT_EQ(RunScript(L"SetForegroundWindow('nobody')"), L"0");
}

}  // namespace
