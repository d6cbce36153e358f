// Window-message callbacks of the page, called from the window procedure.
#include "windows/window_callbacks.h"

#include <shellapi.h>
#include <cmath>

#include "windows/web_window.h"

// Calls a stored callback in the window's view with the message parameters:
// wParam as an unsigned and lParam as a signed 32-bit number.
static jsValue CallWithParams(WebWindow* w, jsValue callback, WPARAM wParam, LPARAM lParam) {
    jsExecState es = Wke.wkeGlobalExec(w->view);
    jsValue args[2] = {Wke.jsDouble((double)(uint32_t)wParam), Wke.jsInt((int32_t)lParam)};
    return Wke.jsCall(es, callback, Wke.jsUndefined(), args, 2);
}

LRESULT OnClose(WebWindow* w, WPARAM wParam, LPARAM lParam) {
    HWND hwnd = w->hwnd;
    if (!w->onClose || !w->view)
        return DestroyWindow(hwnd);
    jsExecState es = Wke.wkeGlobalExec(w->view);
    jsValue result = CallWithParams(w, w->onClose, wParam, lParam);
    // Undefined and non-numeric text convert to NaN, which is not 0.
    if (Wke.jsToDouble(es, result) == 0)
        return 0;
    return DestroyWindow(hwnd);
}

void CallSizeCallback(WebWindow* w, WPARAM wParam, LPARAM lParam) {
    if (!w->onSize || !w->view)
        return;
    // The new client size, in the page's CSS pixels.
    if (w->scale != 1)
        lParam = MAKELPARAM(ToPage(LOWORD(lParam), w->scale), ToPage(HIWORD(lParam), w->scale));
    CallWithParams(w, w->onSize, wParam, lParam);
}

void OnExitSizeMove(WebWindow* w) {
    if (w->onExitSizeMove && w->view)
        Wke.jsCall(Wke.wkeGlobalExec(w->view), w->onExitSizeMove, Wke.jsUndefined(), nullptr, 0);
}

LRESULT OnSysCommand(WebWindow* w, WPARAM wParam, LPARAM lParam) {
    HWND hwnd = w->hwnd;
    GetWindowRect(hwnd, &w->rect);
    w->width = w->rect.right - w->rect.left;
    w->height = w->rect.bottom - w->rect.top;
    LRESULT result = DefWindowProcW(hwnd, WM_SYSCOMMAND, wParam, lParam);
    if (wParam == SC_CLOSE)
        return result;
    // The command may have destroyed the window: look it up again.
    w = FindWebWindow(hwnd);
    if (w && w->onSysCommand && w->view)
        CallWithParams(w, w->onSysCommand, wParam, lParam);
    return result;
}

// A property of the callback's result, truncated toward zero; false when it
// is undefined (the system's value then stays).
static bool ReadLimit(jsExecState es, jsValue object, const char* name, LONG* out) {
    jsValue v = Wke.jsGet(es, object, name);
    if (Wke.jsIsUndefined(v))
        return false;
    double d = std::trunc(Wke.jsToDouble(es, v));
    *out = std::isfinite(d) && std::fabs(d) < 9.2e18 ? (LONG)(uint32_t)(int64_t)d : 0;
    return true;
}

void OnGetMinMaxInfo(WebWindow* w, WPARAM wParam, LPARAM lParam) {
    MINMAXINFO* info = (MINMAXINFO*)lParam;
    if (!info)
        return;
    info->ptMinTrackSize.x = ToDevice(w->minTrackWidth, w->scale);
    info->ptMinTrackSize.y = ToDevice(w->minTrackHeight, w->scale);
    if (!w->onMinMaxInfo || !w->view)
        return;
    jsExecState es = Wke.wkeGlobalExec(w->view);
    jsValue result = CallWithParams(w, w->onMinMaxInfo, wParam, lParam);
    jsType type = Wke.jsTypeOf(result);
    if (type != WKE_JS_OBJECT && type != WKE_JS_FUNCTION)
        return;  // nothing returned: no properties to read
    // The page's limits are CSS pixels.
    auto limit = [&](const char* name, LONG* out) {
        if (ReadLimit(es, result, name, out) && w->scale != 1)
            *out = ToDevice((int)*out, w->scale);
    };
    limit("ptMinTrackSize_x", &info->ptMinTrackSize.x);
    limit("ptMinTrackSize_y", &info->ptMinTrackSize.y);
    limit("ptMaxTrackSize_x", &info->ptMaxTrackSize.x);
    limit("ptMaxTrackSize_y", &info->ptMaxTrackSize.y);
    limit("ptMaxSize_x", &info->ptMaxSize.x);
    limit("ptMaxSize_y", &info->ptMaxSize.y);
    limit("ptMaxPosition_x", &info->ptMaxPosition.x);
    limit("ptMaxPosition_y", &info->ptMaxPosition.y);
}

LRESULT OnDropFiles(WebWindow* w, WPARAM wParam, LPARAM lParam) {
    HWND hwnd = w->hwnd;
    HDROP drop = (HDROP)wParam;
    jsValue callback = w->onDropFiles;
    if (w->view) {
        jsExecState es = Wke.wkeGlobalExec(w->view);
        UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        jsValue files = Wke.jsObject(es);
        for (UINT i = 0; i < count; ++i) {
            wchar_t path[1024] = L"";
            DragQueryFileW(drop, i, path, 1024);
            Wke.jsSetAt(es, files, (int)i, Wke.jsStringW(es, path));
        }
        DragFinish(drop);
        if (callback)
            Wke.jsCall(es, callback, Wke.jsUndefined(), &files, 1);
    } else {
        DragFinish(drop);
    }
    return DefWindowProcW(hwnd, WM_DROPFILES, wParam, lParam);
}
