// The window procedure of host windows: closing, sizing, system commands,
// mouse capture, hit testing through WM_NCHITTEST, follow-move, presenting
// into the render mapping.
#include "window_fixture.h"

#include <cstring>

#include "shared/script_callbacks.h"
#include "windows/hit_test.h"
#include "windows/web_window.h"

namespace {

using fake::CallsOf;

// A result of 0, as a number or as the string "0", keeps the window open. The other results tried,
// including undefined, let it close.
TEST_F(HostWindowTest, CloseCallbackResultDecidesWhetherTheWindowCloses) {
    struct Case {
        const char* label;
        jsValue (*result)();
        bool closes;
    } cases[] = {
        {"0", [] { return fake::Number(0); }, false},
        {"'0'", [] { return fake::String(L"0"); }, false},
        {"1", [] { return fake::Number(1); }, true},
        {"'x'", [] { return fake::String(L"x"); }, true},
        {"nothing", [] { return fake::Undefined(); }, true},
    };
    for (const Case& c : cases) {
        WebWindow* w = Open(L"closing", 10, 10, 50, 50);
        // The handle is copied out here because w is not used again once the window may have
        // closed; the later checks go through hwnd alone.
        HWND hwnd = w->hwnd;
        auto make = c.result;
        jsValue onClose = fake::Function(2, [make](const std::vector<jsValue>&) { return make(); });
        EXPECT_TRUE(fake::Get(Call("RegisterJSCallback_WM_CLOSE", w, {onClose})).number);
        // 7 and -3 are told apart by value and sign, so the checks below notice swapped arguments
        // or a lost minus sign.
        SendMessageW(hwnd, WM_CLOSE, 7, -3);
        EXPECT_EQ(IsWindow(hwnd) == FALSE, c.closes) << c.label;
        // Closing must also take the window out of the lookup, and a refused close must leave it
        // there.
        EXPECT_EQ(FindWebWindow(hwnd) == nullptr, c.closes) << c.label;
        auto calls = CallsOf(onClose);
        ASSERT_EQ(calls.size(), 1u) << c.label;
        ASSERT_EQ(calls[0].args.size(), 2u);
        EXPECT_EQ(fake::NumberOf(calls[0].args[0]), 7);
        EXPECT_EQ(fake::NumberOf(calls[0].args[1]), -3);
        // Windows that refused to close are still open here. DestroyWindow sends no WM_CLOSE, so
        // the callback cannot refuse a second time.
        if (IsWindow(hwnd))
            DestroyWindow(hwnd);
    }
    // Without a close callback the window simply closes.
    HWND plain = Open(L"plain", 10, 10, 50, 50)->hwnd;
    SendMessageW(plain, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(plain));
}

TEST_F(HostWindowTest, WindowsHaveNoNonClientAreaWhateverTheirStyle) {
    WebWindow* w = Open(L"framed", 20, 20, 200, 150, WS_OVERLAPPEDWINDOW);
    // SWP_FRAMECHANGED makes Windows work out the frame again (WM_NCCALCSIZE) although neither
    // size nor position changes, so a caption or border would show up in the client size now.
    SetWindowPos(w->hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    RECT client{}, window{};
    GetClientRect(w->hwnd, &client);
    GetWindowRect(w->hwnd, &window);
    // The client area equals the 200 × 150 asked for, so nothing was taken off for a caption or
    // borders despite WS_OVERLAPPEDWINDOW.
    EXPECT_EQ(client.right - client.left, 200);
    EXPECT_EQ(client.bottom - client.top, 150);
    EXPECT_EQ(window.right - window.left, 200);
    // The pixel buffer follows the window rectangle.
    EXPECT_EQ(w->width, 200);
    EXPECT_EQ(w->height, 150);
    EXPECT_NE(w->pixels, nullptr);
}

TEST_F(HostWindowTest, SystemCommandCallbackHearsOfEveryCommandButClose) {
    WebWindow* w = Open(L"syscmd", 30, 30, 120, 80, WS_POPUP, 0, true);
    HWND hwnd = w->hwnd;
    // This is recorded inside the callback because the order cannot be seen afterwards: once
    // SendMessageW returns, the window is minimised whichever of the two ran first.
    bool iconicWhenCalled = false;
    jsValue onCommand = fake::Function(2, [&](const std::vector<jsValue>&) {
        iconicWhenCalled = IsIconic(hwnd) != FALSE;
        return fake::Undefined();
    });
    Call("RegJSCB_WM_SYSCOMMAND", w, {onCommand});

    SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    auto calls = CallsOf(onCommand);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(fake::NumberOf(calls[0].args[0]), SC_MINIMIZE);
    EXPECT_TRUE(iconicWhenCalled);  // the command ran first

    // SC_CLOSE must still close the window. The callback's count stays at the 1 from SC_MINIMIZE,
    // which shows that it was not told.
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(CallsOf(onCommand).size(), 1u);
}

TEST_F(HostWindowTest, MouseIsCapturedFromButtonDownToButtonUp) {
    WebWindow* w = Open(L"mouse", 40, 40, 100, 100);
    HWND hwnd = w->hwnd;
    const UINT pairs[][2] = {
        {WM_LBUTTONDOWN, WM_LBUTTONUP}, {WM_RBUTTONDOWN, WM_RBUTTONUP}, {WM_MBUTTONDOWN, WM_MBUTTONUP}};
    for (auto& pair : pairs) {
        // Each button goes through press, move and release, and capture must be gone before the
        // next button's turn, so one button cannot hide a missing release of another.
        SendMessageW(hwnd, pair[0], 0, MAKELPARAM(10, 10));
        EXPECT_EQ(GetCapture(), hwnd) << pair[0];
        // While captured, a drag beyond the left and top edges reaches the
        // view with negative coordinates.
        SendMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(-5, -7));
        SendMessageW(hwnd, pair[1], 0, MAKELPARAM(10, 10));
        EXPECT_EQ(GetCapture(), nullptr) << pair[1];
    }
    const fake::ViewState& view = fake::StateOf(w->view);
    // Three buttons with a press, a move and a release each make 9 messages. Index 1 is therefore
    // the move of the first button.
    ASSERT_EQ(view.mouseMessages.size(), 9u);
    EXPECT_EQ(view.mouseMessages[1], (UINT)WM_MOUSEMOVE);
    // MAKELPARAM packs -5 and -7 into 16-bit halves as 65531 and 65529. The window procedure has
    // to read them back as signed values, or a drag past the left edge would jump far to the
    // right.
    EXPECT_EQ(view.mousePoints[1].x, -5);
    EXPECT_EQ(view.mousePoints[1].y, -7);
}

TEST_F(HostWindowTest, MinMaxInfoTakesTheStoredMinimumAndTheCallbacksProperties) {
    WebWindow* w = Open(L"minmax", 40, 40, 100, 100);
    MINMAXINFO info{};
    info.ptMaxTrackSize = {1111, 2222};
    // These values differ from the expected result, so the zeros below must have been written by
    // the window procedure.
    info.ptMinTrackSize = {55, 66};
    SendMessageW(w->hwnd, WM_GETMINMAXINFO, 0, (LPARAM)&info);
    EXPECT_EQ(info.ptMinTrackSize.x, 0);  // 0 × 0 unless set
    EXPECT_EQ(info.ptMinTrackSize.y, 0);

    // Only one property is given, and with a fraction: 640.9 is cut to 640, not rounded to 641,
    // and the missing ptMaxTrackSize_y leaves the 2222 already in the structure.
    jsValue limits = fake::Object({{"ptMaxTrackSize_x", fake::Number(640.9)}});
    jsValue onMinMax = fake::Function(2, [=](const std::vector<jsValue>&) { return limits; });
    Call("RegJSCB_WM_GETMINMAXINFO", w, {onMinMax});
    w->minTrackWidth = 300;
    w->minTrackHeight = 200;
    // The structure is both input and output, so the maximum is set again before the second
    // message. The minimum still holds the zeros of the first, so 300 and 200 can only come from
    // the window's fields.
    info.ptMaxTrackSize = {1111, 2222};
    SendMessageW(w->hwnd, WM_GETMINMAXINFO, 0, (LPARAM)&info);
    EXPECT_EQ(info.ptMinTrackSize.x, 300);
    EXPECT_EQ(info.ptMinTrackSize.y, 200);
    EXPECT_EQ(info.ptMaxTrackSize.x, 640);
    EXPECT_EQ(info.ptMaxTrackSize.y, 2222);
}

// The messages are sent directly, so no timer has to be running.
TEST_F(HostWindowTest, EveryTimerIsSwallowed) {
    WebWindow* w = Open(L"timers", 40, 40, 10, 10);
    EXPECT_EQ(SendMessageW(w->hwnd, WM_TIMER, 99, 0), 0);
    EXPECT_EQ(SendMessageW(w->hwnd, WM_TIMER, kPresentTimerId, 0), 0);
}

// ---- Hit testing through WM_NCHITTEST (window at 100,100, 100 × 100) ----

struct HitCase {
    int x, y;
    LRESULT code;
};

// WM_NCHITTEST carries screen coordinates, so the window's origin is added: (4, 50) is sent as
// (104, 150). This holds only for windows opened at 100,100.
LRESULT HitAt(HWND hwnd, int x, int y) {
    return SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(100 + x, 100 + y));
}

// The computed bands include their inner edge: with a width of 4 in a window 100 wide, x = 4 is
// still left and x = 96 (100 - 4) is already right.
TEST_F(HostWindowTest, ThickFrameWithoutMaskUsesTheComputedBands) {
    WebWindow* w = Open(L"frame", 100, 100, 100, 100);
    EXPECT_EQ(HitAt(w->hwnd, 0, 0), HTCLIENT);  // no frame, no mask
    Call("SetWindowThickFrame", w, {S(L""), N(4), N(4), N(4), N(4)});
    const HitCase cases[] = {
        {0, 0, HTTOPLEFT},       {99, 0, HTTOPRIGHT}, {0, 99, HTBOTTOMLEFT},
        {99, 99, HTBOTTOMRIGHT}, {4, 50, HTLEFT},     {96, 50, HTRIGHT},
        {50, 4, HTTOP},          {50, 96, HTBOTTOM},  {50, 50, HTCLIENT},
    };
    for (const HitCase& c : cases)
        EXPECT_EQ(HitAt(w->hwnd, c.x, c.y), c.code) << c.x << "," << c.y;
}

TEST_F(HostWindowTest, MaskDecidesOnceInitialised) {
    WebWindow* w = Open(L"mask", 100, 100, 100, 100);
    Call("InitWindowHitTestData", w, {S(L"mask")});
    EXPECT_EQ(HitAt(w->hwnd, 0, 0), HTCLIENT);  // a cleared mask decides nothing
    // The order of these three calls matters, since a later one overwrites the points of an
    // earlier one: the drag rectangle covers the frame's top, then the no-drag rectangle cuts (85,
    // 15) out of it.
    Call("SetWindowThickFrame", w, {S(L""), N(4), N(4), N(4), N(4)});
    Call("SetWindowDragRect", w, {S(L""), N(0), N(0), N(100), N(30)});
    Call("SetWindowNoDragRect", w, {S(L""), N(80), N(10), N(95), N(25)});
    // In the mask a band of 4 covers 0 to 3, so x = 3 is left and x = 4 is client, one pixel less
    // than the computed bands. (99, 99) lies below the drag rectangle and keeps its corner code.
    const HitCase cases[] = {
        {4, 50, HTCLIENT},  {3, 50, HTLEFT},    {50, 10, HTCAPTION},
        {85, 15, HTCLIENT}, {50, 50, HTCLIENT}, {99, 99, HTBOTTOMRIGHT},
    };
    for (const HitCase& c : cases)
        EXPECT_EQ(HitAt(w->hwnd, c.x, c.y), c.code) << c.x << "," << c.y;
    // The drag rectangle (0..99, 0..29) overrode the frame's top rows.
    EXPECT_EQ(HitAt(w->hwnd, 0, 0), HTCAPTION);
}

TEST_F(HostWindowTest, MaskIsNeverReadOrWrittenBeyondItsSizeAfterTheWindowGrew) {
    WebWindow* w = Open(L"grow", 100, 100, 100, 100);
    Call("InitWindowHitTestData", w, {S(L"")});
    // The window is now 300 × 300 while the mask still has the 100 × 100 it was made with. The two
    // calls below must cut their rectangles to the mask.
    SetWindowPos(w->hwnd, nullptr, 100, 100, 300, 300, SWP_NOZORDER);
    Call("SetWindowDragRect", w, {S(L""), N(0), N(0), N(300), N(300)});
    Call("SetWindowThickFrame", w, {S(L""), N(4), N(4), N(4), N(4)});
    EXPECT_EQ(HitAt(w->hwnd, 50, 50), HTCAPTION);
    EXPECT_EQ(HitAt(w->hwnd, 250, 250), HTCLIENT);  // outside the old mask
    // After InitWindowHitTestData the mask covers the new size.
    Call("InitWindowHitTestData", w, {S(L"")});
    // The rectangle is set again on the new mask, and (250, 250), client a moment ago, becomes
    // caption.
    Call("SetWindowDragRect", w, {S(L""), N(0), N(0), N(300), N(300)});
    EXPECT_EQ(HitAt(w->hwnd, 250, 250), HTCAPTION);
}

TEST_F(HostWindowTest, HitTestCallBackRunsAtOnceEvenForAnUnknownWindow) {
    WebWindow* w = Open(L"cb", 100, 100, 10, 10);
    jsValue setup = fake::Function(0);
    // No window is called "nobody", yet the function runs inside this call: its one run is checked
    // without pumping messages.
    Call("SetWindowHitTestCallBack", w, {S(L"nobody"), setup});
    ASSERT_EQ(CallsOf(setup).size(), 1u);
    EXPECT_TRUE(CallsOf(setup)[0].args.empty());
}

// ---- Follow-move ----

TEST_F(HostWindowTest, FollowersMoveWithTheirLeader) {
    WebWindow* leader = Open(L"leader", 100, 100, 100, 100);
    WebWindow* follower = Open(L"follower", 0, 0, 40, 30);
    // The last two numbers are the follower's offset from the leader. With the leader at 300,200
    // it lands at 300 - 20 = 280 and 200 + 5 = 205.
    Call("SetFollowMove", leader, {S(L""), S(L"follower"), N(1), N(-20), N(5)});
    Call("SetFollowMove", leader, {S(L""), S(L""), N(1), N(7), N(7)});  // itself: nothing
    EXPECT_EQ(leader->followers.size(), 1u);

    SetWindowPos(leader->hwnd, nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    RECT r{};
    GetWindowRect(follower->hwnd, &r);
    EXPECT_EQ(r.left, 280);
    EXPECT_EQ(r.top, 205);
    EXPECT_EQ(r.right - r.left, 40);  // keeps its size

    // A third argument of 0 ends the following, so the move to 400,400 leaves the follower at 280.
    Call("SetFollowMove", leader, {S(L"leader"), S(L"follower"), N(0), N(0), N(0)});
    SetWindowPos(leader->hwnd, nullptr, 400, 400, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    GetWindowRect(follower->hwnd, &r);
    EXPECT_EQ(r.left, 280);
}

// ---- Render mapping ----

TEST_F(HostWindowTest, PresentedFramesAreCopiedIntoTheRenderMapping) {
    // A frame of 8 × 4 pixels at 4 bytes each is 128 bytes, twice the 64 bytes of the mapping
    // below, so only its first 16 pixels fit.
    WebWindow* w = Open(L"render", 0, 0, 8, 4);
    const wchar_t* name = L"qv_test_render_mapping";
    EXPECT_EQ(fake::NumberOf(Call("wkeUpdateRenderFM", w, {S(L""), S(name), N(64)})), 1);
    HANDLE reader = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
    ASSERT_NE(reader, nullptr);
    const uint32_t* pixels = (const uint32_t*)MapViewOfFile(reader, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels[0], 0u);  // zero-filled until a frame is presented
    Wke.wkeSetDirty(w->view, 1);
    w->Present();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(pixels[i], 0x80800000u) << i;  // only the first 64 bytes
    // Pixel 16 starts at byte 64, just past the requested size. It can still be read because a
    // view is mapped in whole pages.
    EXPECT_EQ(pixels[16], 0u);
    UnmapViewOfFile(pixels);
    CloseHandle(reader);
    EXPECT_EQ(fake::NumberOf(Call("wkeUpdateRenderFM", w, {S(L"nobody"), S(name), N(64)})), 0);
}

TEST_F(HostWindowTest, AnExistingSmallerMappingIsNeverWrittenPastItsEnd) {
    const wchar_t* name = L"qv_test_small_mapping";
    // CreateFileMappingW hands back an existing mapping of the same name with its old size, so the
    // request for 1 << 20 bytes below gets this one of 16 bytes.
    HANDLE small = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, name);
    ASSERT_NE(small, nullptr);
    WebWindow* w = Open(L"bigframe", 0, 0, 200, 200);
    EXPECT_EQ(fake::NumberOf(Call("wkeUpdateRenderFM", w, {S(L""), S(name), N(1 << 20)})), 1);
    // The recorded size has to be that of the real view, not the 1048576 bytes asked for, because
    // it limits the copy in Present.
    EXPECT_LE(w->render.size, 65536u);
    Wke.wkeSetDirty(w->view, 1);
    w->Present();  // 160000 bytes of frame, copied only as far as the view goes
    // The handle is kept until after Present; closed before wkeUpdateRenderFM, it would take the
    // small mapping with it and the name would be free for a large one.
    CloseHandle(small);
}

}  // namespace
