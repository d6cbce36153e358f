// Resolution of window arguments (rules A, B and C).
#include "windows/window_naming.h"

#include "host/bridge/bridge.h"
#include "host/base/crc32.h"
#include "windows/web_window.h"

HWND WindowByName(const wchar_t* name) {
    auto it = WindowNameMap.find(NameKey(name));
    return it == WindowNameMap.end() ? nullptr : it->second;
}

HWND ResolveNameOrCaller(jsExecState es, int i) {
    const wchar_t* text = ArgString(es, i);
    if (!text || !*text)
        return CallingWindowHandle(es);
    return WindowByName(text);
}

// A name nobody has (or a name mapped to 0) falls back to the argument read
// as a number, so pages can pass handles from FindWindow and the like.
HWND ResolveWindowArg(jsExecState es, int i) {
    if (HWND hwnd = ResolveNameOrCaller(es, i))
        return hwnd;
    return ArgHwnd(es, i);
}

WebWindow* ResolveHostWindow(jsExecState es, int i) { return FindWebWindow(ResolveNameOrCaller(es, i)); }

HWND ResolveNamedWindow(jsExecState es, int i) { return WindowByName(ArgString(es, i)); }
