// ShellNotifyIcon: adds, changes or removes the one notification-area icon a
// host window may own, and routes the icon's mouse notifications to script
// functions of the page.
#include "windows/tray_icon.h"

#include <shellapi.h>
#include <cmath>
#include <cstdio>
#include <cwchar>

#include "host/bridge/delivery.h"
#include "host/bridge/bridge.h"
#include "host/base/process_state.h"
#include "windows/web_window.h"
#include "windows/window_naming.h"

UINT TrayStructSize(unsigned major, unsigned minor) {
    if (major >= 6)
        return sizeof(NOTIFYICONDATAW);
    if (minor >= 1)
        return NOTIFYICONDATAW_V3_SIZE;
    return NOTIFYICONDATAW_V1_SIZE;
}

void CopyTrayText(wchar_t* field, size_t capacity, const wchar_t* text) {
    if (!capacity)
        return;
    size_t n = text ? wcslen(text) : 0;
    if (n > capacity - 1)
        n = capacity - 1;
    wmemcpy(field, text ? text : L"", n);
    field[n] = L'\0';
}

// A property of the options object as a truncated number (missing gives 0).
static uint32_t NumberOption(jsExecState es, jsValue options, const char* name) {
    jsValue v = Wke.jsGet(es, options, name);
    if (Wke.jsIsUndefined(v))
        return 0;
    double d = std::trunc(Wke.jsToDouble(es, v));
    return std::isfinite(d) && std::fabs(d) < 9.2e18 ? (uint32_t)(int64_t)d : 0;
}

static void TextOption(jsExecState es, jsValue options, const char* name, wchar_t* field, size_t capacity) {
    jsValue v = Wke.jsGet(es, options, name);
    if (!Wke.jsIsUndefined(v))
        CopyTrayText(field, capacity, Wke.jsToStringW(es, v));
}

// ShellNotifyIcon(window, options) -> undefined
static jsValue WKE_CALL js_ShellNotifyIcon(jsExecState es) {
    WebWindow* w = FindWebWindow(ResolveWindowArg(es, 0));
    if (!w)
        return ResultUndefined();
    jsValue options = Arg(es, 1);
    const uint32_t code = NumberOption(es, options, "NIM_contrl_code");

    const DWORD version = SystemVersion().dwFileVersionMS;
    const unsigned major = HIWORD(version), minor = LOWORD(version);
    NOTIFYICONDATAW nid{};
    nid.cbSize = TrayStructSize(major, minor);
    nid.hWnd = w->hwnd;
    nid.uID = 1;
    nid.uFlags = NumberOption(es, options, "uFlags");
    nid.uCallbackMessage = WM_HOST_TRAYICON;
    nid.dwInfoFlags = NumberOption(es, options, "dwInfoFlags");
    // The first layout has a 64-character tip.
    const size_t tipCapacity = nid.cbSize <= NOTIFYICONDATAW_V1_SIZE ? 64 : ARRAYSIZE(nid.szTip);
    TextOption(es, options, "szTip", nid.szTip, tipCapacity);
    TextOption(es, options, "szInfoTitle", nid.szInfoTitle, ARRAYSIZE(nid.szInfoTitle));
    TextOption(es, options, "szInfo", nid.szInfo, ARRAYSIZE(nid.szInfo));

    // The callbacks are stored whatever the system answers below.
    for (uint32_t message = WM_LBUTTONDOWN; message <= WM_RBUTTONUP; ++message) {
        char name[32];
        std::snprintf(name, sizeof(name), "MessageJSCallBack_%u", message);
        jsValue callback = Wke.jsGet(es, options, name);
        if (!Wke.jsIsUndefined(callback))
            w->trayCallbacks[message] = callback;
    }

    HINSTANCE instance = GetModuleHandleW(nullptr);
    nid.hIcon = LoadIconW(instance, L"IDR_MAINFRAM");
    if (major >= 6) {
        nid.uVersion = NOTIFYICON_VERSION_4;
        nid.hBalloonIcon = LoadIconW(instance, L"IDR_MAINFRAM");
        Shell_NotifyIconW(NIM_SETVERSION, &nid);
    }
    Shell_NotifyIconW(code, &nid);
    return ResultUndefined();
}

// With the default notification version lParam is the mouse message; with
// version 4 its high word carries the icon identifier.
void OnTrayNotification(WebWindow* w, LPARAM lParam) {
    auto it = w->trayCallbacks.find(LOWORD(lParam));
    if (it == w->trayCallbacks.end() || !w->view)
        return;
    Wke.jsCall(Wke.wkeGlobalExec(w->view), it->second, Wke.jsUndefined(), nullptr, 0);
}

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"ShellNotifyIcon", 2, js_ShellNotifyIcon},
};
const FunctionList TrayIconFunctions = kFunctions;
