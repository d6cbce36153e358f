// Global script callbacks and window-message callbacks.
//
// The global table is keyed by the name key (CRC-32 of the UTF-16 name); the
// name itself is not kept, so colliding names share an entry. A call is
// relayed through a worker thread that delivers it to the registering window,
// so the target runs only when the main thread next dispatches messages,
// never inside CallGlobalJSCallback itself.
#include "shared/script_callbacks.h"

#include <windows.h>
#include <shellapi.h>
#include <unordered_map>

#include "host/base/worker.h"
#include "host/bridge/delivery.h"
#include "host/bridge/bridge.h"
#include "host/base/crc32.h"
#include "windows/web_window.h"

namespace {
struct GlobalCallback {
    uint64_t window = 0;        // the registering window (0: none)
    jsValue function = 0;       // stored unchanged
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

}  // namespace

// RegisterGlobalJSCallback(name, function) -> true
static jsValue WKE_CALL js_RegisterGlobalJSCallback(jsExecState es) {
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
static jsValue WKE_CALL js_CallGlobalJSCallback(jsExecState es) {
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
    HWND window = (HWND)(uintptr_t)it->second.window;
    jsValue function = it->second.function;
    return ResultBool(StartWorker(
        [window, function, message = std::wstring(text)] { ReportToCallback(window, function, {message}); }));
}

// ---- Window-message callbacks: stored for the calling window ----

static jsValue Register(jsExecState es, jsValue WebWindow::*field) {
    WebWindow* w = CallingWindow(es);
    if (!w)
        return ResultBool(false);
    w->*field = Arg(es, 0);
    return ResultBool(true);
}

static jsValue WKE_CALL js_RegisterJSCallback_WM_CLOSE(jsExecState es) {
    return Register(es, &WebWindow::onClose);
}

static jsValue WKE_CALL js_RegJSCB_WM_SIZE(jsExecState es) { return Register(es, &WebWindow::onSize); }

static jsValue WKE_CALL js_RegJSCB_WM_EXITSIZEMOVE(jsExecState es) {
    return Register(es, &WebWindow::onExitSizeMove);
}

static jsValue WKE_CALL js_RegJSCB_WM_SYSCOMMAND(jsExecState es) {
    return Register(es, &WebWindow::onSysCommand);
}

static jsValue WKE_CALL js_RegJSCB_WM_GETMINMAXINFO(jsExecState es) {
    return Register(es, &WebWindow::onMinMaxInfo);
}

// Also makes the window accept dropped files.
static jsValue WKE_CALL js_RegJSCB_WM_DROPFILES(jsExecState es) {
    jsValue registered = Register(es, &WebWindow::onDropFiles);
    if (WebWindow* w = CallingWindow(es))
        DragAcceptFiles(w->hwnd, TRUE);
    return registered;
}

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"RegisterGlobalJSCallback", 2, js_RegisterGlobalJSCallback},
    {"CallGlobalJSCallback", 2, js_CallGlobalJSCallback},
    {"RegisterJSCallback_WM_CLOSE", 1, js_RegisterJSCallback_WM_CLOSE},
    {"RegJSCB_WM_SIZE", 1, js_RegJSCB_WM_SIZE},
    {"RegJSCB_WM_EXITSIZEMOVE", 1, js_RegJSCB_WM_EXITSIZEMOVE},
    {"RegJSCB_WM_SYSCOMMAND", 1, js_RegJSCB_WM_SYSCOMMAND},
    {"RegJSCB_WM_GETMINMAXINFO", 1, js_RegJSCB_WM_GETMINMAXINFO},
    {"RegJSCB_WM_DROPFILES", 1, js_RegJSCB_WM_DROPFILES},
};
const FunctionList ScriptCallbackFunctions = kFunctions;
