// Window functions by name (rules A, B and C), window names, the global
// window record across two processes, and the tray icon's pieces.
#include "window_fixture.h"

#include <shellapi.h>
#include <cstdio>
#include <cwchar>

#include "host/app/function_table.h"
#include "shared/script_callbacks.h"
#include "windows/tray_icon.h"
#include "windows/window_functions.h"
#include "windows/window_naming.h"

namespace {

using fake::CallsOf;

RECT RectOf(jsValue record) {
    // A missing field makes at() throw, which fails the test instead of passing as 0.
    auto field = [&](const char* name) {
        return (LONG)fake::NumberOf(fake::Get(record).properties.at(name));
    };
    return RECT{field("left"), field("top"), field("right"), field("bottom")};
}

// Decimal text, the form in which a script would hand over a window handle as a string.
std::wstring HandleText(HWND hwnd) { return std::to_wstring((uintptr_t)hwnd); }

TEST_F(HostWindowTest, RuleAAcceptsNamesTheCallerAndNumericHandles) {
    WebWindow* a = Open(L"rule_a", 10, 20, 100, 50);
    WebWindow* b = Open(L"rule_b", 200, 300, 40, 30);
    // The empty string means the calling window, and an unknown name gives an all-zero rectangle.
    // Expected edges are position plus size: 10 + 100 = 110 and 20 + 50 = 70.
    struct Case {
        std::wstring arg;
        RECT expected;
    } cases[] = {
        {L"", {10, 20, 110, 70}},
        {L"rule_b", {200, 300, 240, 330}},
        {HandleText(b->hwnd), {200, 300, 240, 330}},
        {L"nobody", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        RECT r = RectOf(Call("GetWindowRect", a, {S(c.arg)}));
        EXPECT_TRUE(EqualRect(&r, &c.expected)) << std::string(c.arg.begin(), c.arg.end());
    }
    // A number passed as a number works as well.
    RECT r = RectOf(Call("GetWindowRect", a, {N((double)(uintptr_t)b->hwnd)}));
    EXPECT_EQ(r.left, 200);
}

TEST_F(HostWindowTest, RuleBActsOnlyOnHostWindowsByNameOrCaller) {
    WebWindow* a = Open(L"rule_b_a", 0, 0, 10, 10);
    WebWindow* b = Open(L"rule_b_b", 0, 0, 10, 10);
    Call("SetWindowMinTrackSize", a, {S(HandleText(b->hwnd)), N(1), N(1)});  // no handles
    // The field still has its initial 0, so the handle text that rule A accepts found no window
    // here, and the call did not fall back to the caller either.
    EXPECT_EQ(b->minTrackWidth, 0);
    Call("SetWindowMinTrackSize", a, {S(L"rule_b_b"), N(300), N(200)});
    EXPECT_EQ(b->minTrackWidth, 300);
    EXPECT_EQ(b->minTrackHeight, 200);
    Call("SetWindowMinTrackSize", a, {S(L""), N(30), N(20)});
    EXPECT_EQ(a->minTrackWidth, 30);
    Call("SetWindowMinTrackSize", nullptr, {S(L""), N(9), N(9)});  // no caller: nothing
    EXPECT_EQ(a->minTrackWidth, 30);
}

TEST_F(HostWindowTest, RuleCTakesOnlyNames) {
    WebWindow* a = Open(L"rule_c", 0, 0, 10, 10, WS_POPUP, 0, true);
    // Under this rule the empty string does not stand for the caller, although a is the caller and
    // is visible. The same window is found by name further down even without a caller.
    EXPECT_EQ(fake::NumberOf(Call("SetForegroundWindow", a, {S(L"")})), 0);
    EXPECT_EQ(fake::NumberOf(Call("SetForegroundWindow", a, {S(HandleText(a->hwnd))})), 0);
    EXPECT_EQ(fake::NumberOf(Call("SetForegroundWindow", a, {S(L"nobody")})), 0);
    EXPECT_EQ(fake::NumberOf(Call("SetForegroundWindow", nullptr, {S(L"rule_c")})), 1);
    EXPECT_TRUE(IsWindowVisible(a->hwnd));
}

TEST_F(HostWindowTest, SetCurrentWindowFlagMovesANameToTheCaller) {
    WebWindow* a = Open(L"main.html", 0, 0, 10, 10);
    WebWindow* b = Open(L"other", 0, 0, 10, 10);
    EXPECT_EQ(WindowByName(L"main.html"), a->hwnd);
    Call("SetCurrentWindowFlag", b, {S(L"main.html")});
    // The name moved although its first window is still open: the latest claim wins.
    EXPECT_EQ(WindowByName(L"main.html"), b->hwnd);
    Call("SetCurrentWindowFlag", b, {S(L"alias")});
    EXPECT_EQ(WindowByName(L"other"), b->hwnd);  // several names at once
    // Destroying the window has to drop every name that leads to it, both the one taken over and
    // the added one, or a lookup would return a dead handle.
    DestroyWindow(b->hwnd);
    EXPECT_EQ(WindowByName(L"main.html"), nullptr);
    EXPECT_EQ(WindowByName(L"alias"), nullptr);
}

TEST_F(HostWindowTest, SetWindowPosReadsInsertAfterAsText) {
    WebWindow* a = Open(L"pos", 0, 0, 10, 10);
    HWND hwnd = a->hwnd;
    // The number -1 and the text "-2" both work as the insert-after value, for topmost and not
    // topmost. Position and size are left out of the call, so the flags tell Windows to ignore
    // them.
    Call("SetWindowPos", a, {S(L""), N(-1), N(SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW)});
    EXPECT_TRUE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
    Call("SetWindowPos", a, {S(L""), S(L"-2"), N(SWP_NOMOVE | SWP_NOSIZE)});
    EXPECT_FALSE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
    Call("SetWindowPos", a, {S(L""), N(0), N(0x80 | SWP_NOMOVE | SWP_NOSIZE)});
    EXPECT_FALSE(IsWindowVisible(hwnd));
    // Without the no-move and no-size flags the last four arguments count as x, y, width and
    // height, so the bottom edge is 6 + 80 = 86.
    Call("SetWindowPos", a, {S(L""), N(0), N(SWP_NOZORDER), N(5), N(6), N(70), N(80)});
    RECT r{};
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.bottom, 86);
}

TEST_F(HostWindowTest, PostMessageCloseGoesThroughTheCloseCallback) {
    WebWindow* a = Open(L"post", 0, 0, 10, 10);
    // The handle is copied first because the wait below outlives the window and must not go
    // through the window object.
    HWND hwnd = a->hwnd;
    jsValue onClose = fake::Function(2, [](const std::vector<jsValue>&) { return fake::Number(1); });
    Call("RegisterJSCallback_WM_CLOSE", a, {onClose});
    EXPECT_NE(fake::NumberOf(Call("PostMessage", a, {S(L""), N(WM_CLOSE), N(0), N(0)})), 0);
    // The message is only queued by the call, so the callback and the destruction happen while
    // this pumps. The callback's result of 1 lets the window close.
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(hwnd); }));
    EXPECT_EQ(CallsOf(onClose).size(), 1u);
}

TEST_F(HostWindowTest, WindowLongRoundTripsSignedValues) {
    WebWindow* a = Open(L"long", 0, 0, 10, 10);
    // Index -20 is the extended style. The window was opened with none, so the previous value
    // returned is 0.
    double old = fake::NumberOf(Call("SetWindowLong", a, {S(L""), N(-20), N(0x00080000)}));
    EXPECT_EQ(old, 0);
    EXPECT_EQ(fake::NumberOf(Call("GetWindowLong", a, {S(L""), N(-20)})), 0x00080000);
    // WS_POPUP | WS_VISIBLE reads as a negative 32-bit number.
    EXPECT_LT(fake::NumberOf(Call("GetWindowLong", a, {S(L""), N(-16)})), 0);
}

// ---- Global window record ----

const wchar_t* kRecordArg = L"--global-record-child=";

// The second process: learns that the record exists, then brings the
// published window to the front. Exit code 0 when both answers are right.
struct GlobalRecordChild {
    // The constructor of this global object runs before main, so a child process does its work and
    // exits before any test starts. Without the argument it returns at once and the tests run as
    // usual.
    GlobalRecordChild() {
        const wchar_t* arg = std::wcsstr(GetCommandLineW(), kRecordArg);
        if (!arg)
            return;
        fake::Install();
        std::wstring name = arg + wcslen(kRecordArg);
        jsValue created = fake::Invoke(FindBoundFunction("CreateGlobalHWND"), nullptr, {fake::String(name)});
        jsValue raised =
            fake::Invoke(FindBoundFunction("SetForegroundGlobalHWND"), nullptr, {fake::String(name)});
        // Each wrong answer sets its own bit: 1 if the child could create the record, 2 if it
        // could not raise the window, 3 for both.
        int code = (fake::NumberOf(created) == 0 ? 0 : 1) | (fake::NumberOf(raised) == 1 ? 0 : 2);
        std::printf("child: created %g, raised %g\n", fake::NumberOf(created), fake::NumberOf(raised));
        // ExitProcess is called directly instead of exit(), so the buffered line is written out
        // here.
        std::fflush(stdout);
        ExitProcess(code);
    }
} globalRecordChild;

// Returns the child's exit code, 99 if it could not be started, or 98 if its code could not be
// read. A child still running after 30 seconds reports the still-active code, which is not 0
// either, so the caller's check fails in each case.
DWORD RunChild(const std::wstring& name) {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // The quotes keep a path with spaces in one piece. CreateProcessW may write to the command
    // line, so it gets the string's own buffer and not a constant.
    std::wstring command = L"\"" + std::wstring(exe) + L"\" " + kRecordArg + name;
    STARTUPINFOW si{sizeof(si)};
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 99;
    // The child sends to this process's window: keep dispatching meanwhile.
    DWORD end = GetTickCount() + 30000;
    // The wait ends when the child exits, when messages arrive, or after 100 ms so that the
    // deadline is checked. A plain wait on the process could deadlock, since a send from the child
    // completes only when this thread handles messages.
    while (MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0 &&
           (int)(end - GetTickCount()) > 0) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    DWORD code = 98;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

TEST_F(HostWindowTest, GlobalRecordBelongsToTheFirstProcess) {
    WebWindow* a = Open(L"instance", 50, 50, 100, 100, WS_POPUP, 0, true);
    // The process id keeps test runs at the same time from sharing one record, as the name is
    // visible to other processes.
    std::wstring name = L"qv_test_global_" + std::to_wstring(GetCurrentProcessId());
    EXPECT_EQ(fake::NumberOf(Call("SetForegroundGlobalHWND", a, {S(name)})), 0);  // none yet
    EXPECT_EQ(fake::NumberOf(Call("CreateGlobalHWND", a, {S(name)})), 1);
    // Creating is refused once the record exists, even for the process that made it; the child
    // relies on the same answer.
    EXPECT_EQ(fake::NumberOf(Call("CreateGlobalHWND", a, {S(name)})), 0);
    // Minimized first, so that being restored proves the child reached this window.
    ShowWindow(a->hwnd, SW_MINIMIZE);
    EXPECT_EQ(RunChild(name), 0u);
    // The second process restored the published window.
    EXPECT_TRUE(PumpUntil([&] { return !IsIconic(a->hwnd); }));

    // UpdateGlobalHWND publishes another window in the existing record.
    WebWindow* b = Open(L"successor", 0, 0, 10, 10);
    Call("UpdateGlobalHWND", a, {S(name), S(L"successor")});
    // Opened by name as another process would, to check the shared bytes and not the host's own
    // view of them.
    HANDLE reader = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    ASSERT_NE(reader, nullptr);
    const uint32_t* record = (const uint32_t*)MapViewOfFile(reader, FILE_MAP_READ, 0, 0, 16);
    ASSERT_NE(record, nullptr);
    // The first 32-bit word holds the window. Window handles have only 32 significant bits, so the
    // cast loses nothing in a 64-bit build.
    EXPECT_EQ(record[0], (uint32_t)(uintptr_t)b->hwnd);
    EXPECT_EQ(record[1], 0u);
    UnmapViewOfFile(record);
    // A named mapping lives as long as any handle or view of it, so the test gives up both of its
    // own before the record is destroyed.
    CloseHandle(reader);
    Call("DestroyGlobalHWND", a, {});
}

// ---- Tray icon ----

TEST_F(HostWindowTest, TrayNotificationsRunTheStoredFunctions) {
    WebWindow* a = Open(L"tray", 0, 0, 10, 10);
    jsValue first = fake::Function(0), up = fake::Function(0);
    // The number in the property name is the mouse message in decimal: 514 is WM_LBUTTONUP.
    Call("ShellNotifyIcon", a, {S(L""), fake::Object({{"MessageJSCallBack_514", first}})});
    // A second call for the same message replaces the stored function. The 500-character tip is
    // longer than its field and must not keep the callback from being stored.
    Call("ShellNotifyIcon", a,
         {S(L""), fake::Object({{"MessageJSCallBack_514", up}, {"szTip", S(std::wstring(500, L't'))}})});
    // A click: button-down (no function) and button-up, in either version.
    SendMessageW(a->hwnd, WM_HOST_TRAYICON, 1, WM_LBUTTONDOWN);
    // Here the message is only the low word of the parameter, with the icon's id in the high word;
    // above, the whole parameter is the message. Reading the low word serves both.
    SendMessageW(a->hwnd, WM_HOST_TRAYICON, 1, MAKELPARAM(WM_LBUTTONUP, 1));
    EXPECT_TRUE(CallsOf(first).empty());
    EXPECT_EQ(CallsOf(up).size(), 1u);
    // Not a host window: nothing is stored.
    Call("ShellNotifyIcon", a, {S(L"nobody"), fake::Object({{"MessageJSCallBack_513", first}})});
    // 513 is WM_LBUTTONDOWN. An unknown name must not fall back to the caller, so the calling
    // window has no entry for it.
    EXPECT_EQ(a->trayCallbacks.count(WM_LBUTTONDOWN), 0u);
}

}  // namespace
