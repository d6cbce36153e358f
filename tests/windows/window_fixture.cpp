/*
 * Runs tests against real windows on the test's own thread, with the fake engine supplying views
 * and script values. Setup resets the engine before a test opens windows; Call then looks up a
 * bound handler and invokes it with the calling window's view. Posted messages reach the window
 * procedure only while a test pumps, and teardown destroys whatever windows WindowObjectMap still
 * holds.
 */
#include "window_fixture.h"

#include "host/app/function_table.h"

void HostWindowTest::SetUp() {
    fake::Install();
    static bool registered = false;
    // The class stays registered for the life of the process and a second registration of the name
    // would fail, so later tests skip this.
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = WebWindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = WEB_WINDOW_CLASS;
        registered = RegisterClassW(&wc) != 0;
    }
    ASSERT_TRUE(registered);
}

void HostWindowTest::TearDown() {
    // Destroying a window changes the map, so the loop takes the first entry afresh each time; it
    // ends only because destruction removes the entry.
    while (!WindowObjectMap.empty())
        DestroyWindow(WindowObjectMap.begin()->first);
    Pump(0);
}

WebWindow* HostWindowTest::Open(const wchar_t* name, int x, int y, int w, int h, DWORD style, DWORD exStyle,
                                bool show) {
    WebWindow* window = WebWindow::New();
    EXPECT_EQ(window->Create(name, style, exStyle, nullptr), 0);
    SetWindowPos(window->hwnd, nullptr, x, y, w, h,
                 SWP_NOZORDER | SWP_NOACTIVATE | (show ? SWP_SHOWWINDOW : 0));
    return window;
}

jsValue HostWindowTest::Call(const char* name, WebWindow* caller, std::vector<jsValue> args) {
    jsNativeFunction handler = FindBoundFunction(name);
    EXPECT_NE(handler, nullptr) << name;
    return fake::Invoke(handler, caller ? caller->view : nullptr, args);
}

void HostWindowTest::Pump(int ms) {
    // The signed difference below keeps the deadline right when the tick count wraps. With ms 0
    // the queue is drained once without sleeping.
    DWORD end = GetTickCount() + ms;
    do {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (ms)
            Sleep(5);
    } while ((int)(end - GetTickCount()) > 0);
}

bool HostWindowTest::PumpUntil(const std::function<bool()>& done, int ms) {
    DWORD end = GetTickCount() + ms;
    // The condition is tested before the time, so one that already holds succeeds without
    // dispatching anything.
    while (!done()) {
        if ((int)(end - GetTickCount()) <= 0)
            return false;
        Pump(10);
    }
    return true;
}
