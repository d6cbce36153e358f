// Drag regions, hit testing, thick frame and follow-move: the mask and frame
// logic, the window-procedure side (WM_NCHITTEST, WM_MOVE) and the script
// functions through which pages set them up.
#include "windows/hit_test.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "host/bridge/bridge.h"
#include "windows/web_window.h"
#include "windows/window_naming.h"

// ---- The mask ----

void MaskFillRect(uint8_t* mask, int width, int height, int left, int top, int right, int bottom, uint8_t v) {
    if (!mask)
        return;
    left = std::clamp(left, 0, width);
    right = std::clamp(right, 0, width);
    top = std::clamp(top, 0, height);
    bottom = std::clamp(bottom, 0, height);
    if (left >= right)
        return;
    for (int y = top; y < bottom; ++y)
        std::memset(mask + (size_t)y * width + left, v, right - left);
}

// The painting order settles the overlaps: bottom rows over top rows, side
// columns over both, the right column over the left one.
void MaskPaintFrame(uint8_t* mask, int width, int height, FrameWidths f) {
    if (!mask)
        return;
    const int left = std::clamp(f.left, 0, width), right = std::clamp(f.right, 0, width);
    const int top = std::clamp(f.top, 0, height), bottom = std::clamp(f.bottom, 0, height);
    MaskFillRect(mask, width, height, 0, 0, width, top, HTTOP);
    MaskFillRect(mask, width, height, 0, height - bottom, width, height, HTBOTTOM);
    for (int i = 0; i < height; ++i) {
        uint8_t* row = mask + (size_t)i * width;
        std::memset(row, i < top ? HTTOPLEFT : i < height - bottom ? HTLEFT : HTBOTTOMLEFT, left);
        std::memset(row + width - right,
                    i < top               ? HTTOPRIGHT
                    : i < height - bottom ? HTRIGHT
                                          : HTBOTTOMRIGHT,
                    right);
    }
}

int MaskCode(const uint8_t* mask, int width, int height, int px, int py) {
    if (!mask || px < 0 || py < 0 || px >= width || py >= height)
        return 0;
    return mask[(size_t)py * width + px];
}

// Left and top bands are L + 1 and T + 1 pixels (counted from 0), right and
// bottom bands exactly R and B pixels.
int FrameCode(FrameWidths f, int px, int py, int width, int height) {
    const bool left = px <= f.left, right = px >= width - f.right;
    const bool top = py <= f.top, bottom = py >= height - f.bottom;
    if (left && top)
        return HTTOPLEFT;
    if (right && top)
        return HTTOPRIGHT;
    if (left && bottom)
        return HTBOTTOMLEFT;
    if (right && bottom)
        return HTBOTTOMRIGHT;
    if (left)
        return HTLEFT;
    if (right)
        return HTRIGHT;
    if (top)
        return HTTOP;
    if (bottom)
        return HTBOTTOM;
    return 0;
}

// ---- Window procedure ----

static FrameWidths FrameOf(const WebWindow* w) {
    return FrameWidths{w->thickLeft, w->thickTop, w->thickRight, w->thickBottom};
}

// The mask, when there is one, decides alone: it describes the window as it
// was at InitWindowHitTestData, and lookups never leave it even after the
// window was resized. Without a mask the frame widths are tested against
// the window's current rectangle.
LRESULT OnNcHitTest(WebWindow* w, WPARAM wParam, LPARAM lParam) {
    const int x = (short)LOWORD(lParam), y = (short)HIWORD(lParam);
    int code = 0;
    if (w->hitTestMask) {
        RECT r{};
        GetWindowRect(w->hwnd, &r);
        code = MaskCode(w->hitTestMask, w->maskWidth, w->maskHeight, x - r.left, y - r.top);
    } else if (FrameOf(w).Any()) {
        GetWindowRect(w->hwnd, &w->rect);
        code = FrameCode(FrameOf(w), x - w->rect.left, y - w->rect.top, w->width, w->height);
    }
    return code ? code : DefWindowProcW(w->hwnd, WM_NCHITTEST, wParam, lParam);
}

// Followers are moved in ascending handle order, keeping their size and Z
// order. A follower that no longer exists simply fails to move. A move never
// activates the follower: the leader is presented (and "moved" to where it
// is) whenever it repaints, and an activating move handed the keyboard to
// the follower each time, hidden or not (a text field in the main window
// lost every key to the hidden catalogue).
void MoveFollowers(WebWindow* w, LPARAM lParam) {
    const int x = (short)LOWORD(lParam), y = (short)HIWORD(lParam);
    for (const auto& [follower, offset] : w->followers)
        SetWindowPos(follower, nullptr, x + offset.dx, y + offset.dy, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- Script functions ----

// SetWindowHitTestCallBack(window, function): runs the function at once with
// no arguments, whether or not the window resolves.
static jsValue WKE_CALL js_SetWindowHitTestCallBack(jsExecState es) {
    Wke.jsCall(es, Arg(es, 1), Wke.jsUndefined(), nullptr, 0);
    return ResultUndefined();
}

// InitWindowHitTestData(window): a cleared mask for the window's current size.
static jsValue WKE_CALL js_InitWindowHitTestData(jsExecState es) {
    WebWindow* w = ResolveHostWindow(es, 0);
    if (!w)
        return ResultUndefined();
    GetWindowRect(w->hwnd, &w->rect);
    w->width = w->rect.right - w->rect.left;
    w->height = w->rect.bottom - w->rect.top;
    const int width = std::max(w->width, 0), height = std::max(w->height, 0);
    const size_t bytes = (size_t)width * height;
    if (!w->hitTestMask || (size_t)w->maskWidth * w->maskHeight != bytes) {
        // At least one byte, so that even an empty window has a mask.
        uint8_t* mask = new (std::nothrow) uint8_t[bytes ? bytes : 1];
        if (!mask)
            return ResultUndefined();
        delete[] w->hitTestMask;
        w->hitTestMask = mask;
    }
    w->maskWidth = width;
    w->maskHeight = height;
    std::memset(w->hitTestMask, 0, bytes);
    return ResultUndefined();
}

static jsValue FillRect(jsExecState es, uint8_t v) {
    if (WebWindow* w = ResolveHostWindow(es, 0))
        MaskFillRect(w->hitTestMask, w->maskWidth, w->maskHeight, ToDevice(ArgInt(es, 1), w->scale),
                     ToDevice(ArgInt(es, 2), w->scale), ToDevice(ArgInt(es, 3), w->scale),
                     ToDevice(ArgInt(es, 4), w->scale), v);
    return ResultUndefined();
}

// SetWindowNoDragRect(window, left, top, right, bottom)
static jsValue WKE_CALL js_SetWindowNoDragRect(jsExecState es) { return FillRect(es, 0); }

// SetWindowDragRect(window, left, top, right, bottom)
static jsValue WKE_CALL js_SetWindowDragRect(jsExecState es) { return FillRect(es, HTCAPTION); }

// SetWindowThickFrame(window, left, top, right, bottom)
static jsValue WKE_CALL js_SetWindowThickFrame(jsExecState es) {
    WebWindow* w = ResolveHostWindow(es, 0);
    if (!w)
        return ResultUndefined();
    w->thickLeft = ToDevice(ArgInt(es, 1), w->scale);
    w->thickTop = ToDevice(ArgInt(es, 2), w->scale);
    w->thickRight = ToDevice(ArgInt(es, 3), w->scale);
    w->thickBottom = ToDevice(ArgInt(es, 4), w->scale);
    MaskPaintFrame(w->hitTestMask, w->maskWidth, w->maskHeight, FrameOf(w));
    return ResultUndefined();
}

// SetFollowMove(leader, follower, enable, dx, dy)
static jsValue WKE_CALL js_SetFollowMove(jsExecState es) {
    HWND leader = ResolveNameOrCaller(es, 0);
    HWND follower = ResolveNameOrCaller(es, 1);
    int enable = ArgInt(es, 2);
    int16_t dx = (int16_t)ArgInt(es, 3), dy = (int16_t)ArgInt(es, 4);
    if (follower == leader)
        return ResultUndefined();
    WebWindow* w = FindWebWindow(leader);
    if (!w)
        return ResultUndefined();
    if (enable)
        w->followers[follower] = {ToDevice(dx, w->scale), ToDevice(dy, w->scale)};
    else
        w->followers.erase(follower);
    return ResultUndefined();
}

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"SetWindowHitTestCallBack", 2, js_SetWindowHitTestCallBack},
    {"InitWindowHitTestData", 1, js_InitWindowHitTestData},
    {"SetWindowNoDragRect", 5, js_SetWindowNoDragRect},
    {"SetWindowDragRect", 5, js_SetWindowDragRect},
    {"SetWindowThickFrame", 5, js_SetWindowThickFrame},
    {"SetFollowMove", 5, js_SetFollowMove},
};
const FunctionList HitTestFunctions = kFunctions;
