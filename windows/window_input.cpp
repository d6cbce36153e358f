// Keyboard, mouse, wheel, focus and input-method placement.
#include "windows/window_input.h"

#include <imm.h>

#include "windows/web_window.h"

unsigned KeyFlags(LPARAM lParam) {
    unsigned flags = 0;
    if (lParam & (1 << 30))
        flags |= 0x4000;
    if (lParam & (1 << 24))
        flags |= 0x0100;
    return flags;
}

unsigned MouseFlags(WPARAM wParam) {
    return (unsigned)wParam & (MK_LBUTTON | MK_RBUTTON | MK_SHIFT | MK_CONTROL | MK_MBUTTON);
}

// WM_KEYDOWN, WM_KEYUP, WM_CHAR (system keys are not forwarded).
LRESULT OnKey(WebWindow* w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!w->view)
        return 0;
    unsigned code = (unsigned)wParam, flags = KeyFlags(lParam);
    // A network page (the catalogue) reaches no bound function: F5 loads its
    // address again, as a browser does. Pack pages keep F5 for themselves.
    if (message == WM_KEYDOWN && code == VK_F5 && !w->networkUrl.empty()) {
        std::wstring url = w->networkUrl;
        w->Load(url.c_str());
        return 0;
    }
    wkeBool handled = message == WM_KEYDOWN ? Wke.wkeKeyDown(w->view, code, flags, 0)
                      : message == WM_KEYUP ? Wke.wkeKeyUp(w->view, code, flags, 0)
                                            : Wke.wkeKeyPress(w->view, code, flags, 0);
    return handled ? 0 : DefWindowProcW(w->hwnd, message, wParam, lParam);
}

// WM_MOUSEMOVE to WM_MBUTTONDBLCLK. A button-down takes the focus and
// captures the mouse until the matching button-up, so a drag that leaves
// the window keeps reporting (possibly negative) coordinates to the view.
LRESULT OnMouse(WebWindow* w, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND hwnd = w->hwnd;
    if (!w->view)
        return 0;
    const int x = (short)LOWORD(lParam), y = (short)HIWORD(lParam);
    if (message == WM_MOUSEMOVE && !w->trackingLeave) {
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, hwnd, 0};
        w->trackingLeave = TrackMouseEvent(&track) != FALSE;
    }
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_RBUTTONDOWN:
        if (w->pageCapture) {
            // The page holds the capture: a press outside the window is a
            // click elsewhere. It ends the capture and takes the focus from
            // the view (a popup closes on that), and goes nowhere else.
            RECT client;
            GetClientRect(hwnd, &client);
            if (!PtInRect(&client, POINT{x, y})) {
                EndPageCapture(w, true);
                Wke.wkeUnfocus(w->view);
                return 0;
            }
            SetFocus(hwnd);
        } else {
            SetFocus(hwnd);
            SetCapture(hwnd);
        }
        break;
    case WM_LBUTTONUP:
    case WM_MBUTTONUP:
    case WM_RBUTTONUP:
        if (!w->pageCapture)
            ReleaseCapture();
        break;
    }
    // Focus changes above may have run script; find the window again.
    w = FindWebWindow(hwnd);
    if (!w || !w->view)
        return 0;
    const unsigned flags = MouseFlags(wParam);
    if (message == WM_RBUTTONDOWN || message == WM_RBUTTONUP)
        Wke.wkeContextMenuEvent(w->view, x, y, flags);
    if (Wke.wkeMouseEvent(w->view, message, x, y, flags))
        return 0;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// An X server reports a click on the desktop or on another program's window
// to a program only while it grabs the pointer, and Wine grabs it while the
// cursor is clipped to less than the screen. Under Wine a page's capture
// therefore clips the cursor to the screen less its bottom row, so a click
// anywhere else reaches the window holding the capture, as it does when the
// system itself routes the mouse to a capture (Windows).
static bool UnderWine() {
    static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

HWND TakePageCapture(WebWindow* w) {
    HWND before = SetCapture(w->hwnd);
    w->pageCapture = GetCapture() == w->hwnd;
    if (w->pageCapture && UnderWine()) {
        const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
        const RECT clip{left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                        top + GetSystemMetrics(SM_CYVIRTUALSCREEN) - 1};
        ClipCursor(&clip);
    }
    return before;
}

void EndPageCapture(WebWindow* w, bool release) {
    if (!w->pageCapture)
        return;
    w->pageCapture = false;
    if (UnderWine())
        ClipCursor(nullptr);
    if (release && GetCapture() == w->hwnd)
        ReleaseCapture();
}

void OnMouseLeave(WebWindow* w) {
    w->trackingLeave = false;
    // A move far outside the view: nothing is under the pointer any more.
    // While a button is held (the capture) the view still follows it.
    if (w->view && GetCapture() != w->hwnd)
        Wke.wkeMouseEvent(w->view, WM_MOUSEMOVE, -10000, -10000, 0);
}

// WM_MOUSEWHEEL: the position comes in screen coordinates.
LRESULT OnMouseWheel(WebWindow* w, WPARAM wParam, LPARAM lParam) {
    if (!w->view)
        return 0;
    POINT p{(short)LOWORD(lParam), (short)HIWORD(lParam)};
    ScreenToClient(w->hwnd, &p);
    const int delta = (short)HIWORD(wParam);
    if (Wke.wkeMouseWheel(w->view, p.x, p.y, delta, MouseFlags(LOWORD(wParam))))
        return 0;
    return DefWindowProcW(w->hwnd, WM_MOUSEWHEEL, wParam, lParam);
}

void OnFocus(WebWindow* w, bool gained) {
    if (!w->view)
        return;
    if (gained)
        Wke.wkeFocus(w->view);
    else
        Wke.wkeUnfocus(w->view);
}

// WM_IME_STARTCOMPOSITION: the candidate list opens below the caret and
// avoids covering the caret line; composition starts at the same point.
void PlaceImeWindows(WebWindow* w) {
    wkeRect caret{};
    if (w->view)
        caret = Wke.wkeGetCaret(w->view);
    HIMC context = ImmGetContext(w->hwnd);
    if (!context)
        return;
    const POINT below{caret.x, caret.y + caret.h};
    const RECT area{caret.x, caret.y, caret.x + caret.w, caret.y + caret.h};

    CANDIDATEFORM candidate{};
    candidate.dwIndex = 0;
    candidate.dwStyle = CFS_EXCLUDE;
    candidate.ptCurrentPos = below;
    candidate.rcArea = area;
    ImmSetCandidateWindow(context, &candidate);

    COMPOSITIONFORM composition{};
    composition.dwStyle = CFS_POINT;
    composition.ptCurrentPos = below;
    composition.rcArea = area;
    ImmSetCompositionWindow(context, &composition);

    ImmReleaseContext(w->hwnd, context);
}
