// Global script callbacks and window-message callbacks.
//
// The global table is keyed by the name key (CRC-32 of the UTF-16 name); the
// name itself is not kept, so colliding names share an entry. A call is
// relayed through a thread that sends WM_HOST_CALLBACK to the registering
// window, so the target runs only when the main thread next dispatches
// messages, never inside CallGlobalJSCallback itself.
#include "shared/script_callbacks.h"

#include <windows.h>
#include <shellapi.h>
#include <unordered_map>

#include "host/argpack.h"
#include "host/bridge.h"
#include "host/crc32.h"
#include "windows/web_window.h"

namespace {
struct GlobalCallback {
    uint64_t window = 0;      // the registering window (0: none)
    jsValue function = 0;     // stored unchanged
    wkeWebView view = nullptr;  // the view that registered it
};
std::unordered_map<uint32_t, GlobalCallback> GlobalCallbacks;

// An entry whose window has gone (or whose handle now belongs to another
// window or view) must not run in whatever window reuses the handle.
bool IsStale(const GlobalCallback& entry) {
    if (!entry.window)
        return false;
    WebWindow* w = FindWebWindow((HWND)(uintptr_t)entry.window);
    return !w || w->view != entry.view;
}

DWORD WINAPI RelayGlobalCall(void* param) {
    ArgPack* start = static_cast<ArgPack*>(param);
    if (ArgPack* report = start->NewReport()) {
        if (report->AppendString(start->String(2)))
            DeliverReport(report);
        else
            report->Release();
    }
    start->Release();
    return 0;
}
}  // namespace

// RegisterGlobalJSCallback(name, function) -> true
jsValue WKE_CALL js_RegisterGlobalJSCallback(jsExecState es) {
    const wchar_t* name = ArgString(es, 0);
    GlobalCallback entry;
    if (HWND hwnd = CallingWindowHandle(es)) {
        entry.window = (uint64_t)(intptr_t)hwnd;
        entry.view = Wke.jsGetWebView(es);
    }
    entry.function = Arg(es, 1);
    GlobalCallbacks[NameKey(name)] = entry;
    return ResultBool(true);
}

// CallGlobalJSCallback(name, text) -> true when the delivery was started
jsValue WKE_CALL js_CallGlobalJSCallback(jsExecState es) {
    const wchar_t* name = ArgString(es, 0);
    const wchar_t* text = ArgString(es, 1);
    auto it = GlobalCallbacks.find(NameKey(name));
    if (it == GlobalCallbacks.end())
        return ResultBool(false);
    if (IsStale(it->second)) {
        // Its window is gone: the call is accepted but reaches no page.
        GlobalCallbacks.erase(it);
        return ResultBool(true);
    }
    ArgPack* start = ArgPack::CreateJob(it->second.window, (uint64_t)it->second.function);
    if (!start)
        return ResultBool(false);
    if (!start->AppendString(text)) {
        start->Release();
        return ResultBool(false);
    }
    return ResultBool(StartWorker(start, RelayGlobalCall));
}

// ---- Window-message callbacks: stored for the calling window ----

static jsValue Register(jsExecState es, jsValue WebWindow::*field) {
    WebWindow* w = CallingWindow(es);
    if (!w)
        return ResultBool(false);
    w->*field = Arg(es, 0);
    return ResultBool(true);
}

jsValue WKE_CALL js_RegisterJSCallback_WM_CLOSE(jsExecState es) {
    return Register(es, &WebWindow::onClose);
}

jsValue WKE_CALL js_RegJSCB_WM_SIZE(jsExecState es) { return Register(es, &WebWindow::onSize); }

jsValue WKE_CALL js_RegJSCB_WM_EXITSIZEMOVE(jsExecState es) {
    return Register(es, &WebWindow::onExitSizeMove);
}

jsValue WKE_CALL js_RegJSCB_WM_SYSCOMMAND(jsExecState es) {
    return Register(es, &WebWindow::onSysCommand);
}

jsValue WKE_CALL js_RegJSCB_WM_GETMINMAXINFO(jsExecState es) {
    return Register(es, &WebWindow::onMinMaxInfo);
}

// Also makes the window accept dropped files.
jsValue WKE_CALL js_RegJSCB_WM_DROPFILES(jsExecState es) {
    jsValue registered = Register(es, &WebWindow::onDropFiles);
    if (WebWindow* w = CallingWindow(es))
        DragAcceptFiles(w->hwnd, TRUE);
    return registered;
}
