// The procedure of the web window class: it finds the window's object and
// hands each message to the part of the host that deals with it. Messages of
// windows that are not (or not yet, or no longer) in WindowObjectMap get the
// default procedure.
#include "windows/web_window.h"

#include "host/bridge/delivery.h"
#include "windows/hit_test.h"
#include "windows/tray_icon.h"
#include "windows/window_callbacks.h"
#include "windows/window_input.h"

// WM_PAINT and the non-client paint messages repaint the whole view. Since
// WM_NCCALCSIZE ends here too, a host window never has a non-client area:
// the client area covers the window rectangle and no frame is drawn.
static void Repaint(WebWindow* w) {
    PAINTSTRUCT ps;
    BeginPaint(w->hwnd, &ps);
    if (w->view)
        Wke.wkeSetDirty(w->view, 1);
    w->Present();
    EndPaint(w->hwnd, &ps);
}

LRESULT CALLBACK WebWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WebWindow* w = FindWebWindow(hwnd);
    if (!w)
        return DefWindowProcW(hwnd, message, wParam, lParam);

    switch (message) {
    case WM_DESTROY:
        // The capture goes with the window, given back before it is gone
        // (left to the system, the keyboard stopped reaching the windows
        // under Wine).
        EndPageCapture(w, true);
        w->nativeDestroyed = true;
        w->Release();
        return 0;
    case WM_MOVE:
        MoveFollowers(w, lParam);
        return 0;
    case WM_DPICHANGED:
        OnDpiChanged(w, wParam, lParam);
        return 0;
    case WM_MOUSELEAVE:
        OnMouseLeave(w);
        return 0;
    case WM_SIZE:
        if (wParam == SIZE_MINIMIZED)
            OnMouseLeave(w);
        w->RebuildPixelBuffer();
        CallSizeCallback(w, wParam, lParam);
        return 0;
    case WM_CAPTURECHANGED:
        // Another window took the capture: the page's hold on it is over.
        if ((HWND)lParam != hwnd)
            EndPageCapture(w, false);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        OnFocus(w, message == WM_SETFOCUS);
        return 0;
    case WM_PAINT:
    case WM_NCCALCSIZE:
    case WM_NCPAINT:
        Repaint(w);
        return 0;
    case WM_NCACTIVATE:
        Repaint(w);
        return wParam ? 0 : 1;
    case WM_CLOSE:
        // A window asked to close gives the mouse back first.
        EndPageCapture(w, true);
        return OnClose(w, wParam, lParam);
    case WM_GETMINMAXINFO:
        OnGetMinMaxInfo(w, wParam, lParam);
        return 0;
    case WM_NCHITTEST:
        return OnNcHitTest(w, wParam, lParam);
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
        return OnKey(w, message, wParam, lParam);
    case WM_IME_STARTCOMPOSITION:
        PlaceImeWindows(w);
        return 0;
    case WM_SYSCOMMAND:
        return OnSysCommand(w, wParam, lParam);
    case WM_TIMER:
        // Every timer is swallowed; only the present timer does something.
        if (wParam == kPresentTimerId)
            w->Present();
        return 0;
    case WM_MOUSEWHEEL:
        return OnMouseWheel(w, wParam, lParam);
    case WM_EXITSIZEMOVE:
        OnExitSizeMove(w);
        return 0;
    case WM_DROPFILES:
        return OnDropFiles(w, wParam, lParam);
    case WM_HOST_CALLBACK:
        return RunDelivery(w->view ? Wke.wkeGlobalExec(w->view) : nullptr, wParam, lParam);
    case WM_HOST_TRAYICON:
        OnTrayNotification(w, lParam);
        return 0;
    }
    if (message >= WM_MOUSEMOVE && message <= WM_MBUTTONDBLCLK)
        return OnMouse(w, message, wParam, lParam);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}
