// Worker reports arriving at a window: the pack's items become the arguments
// of the page's callback, which runs on the main thread in the window's view.
#include "host/callback_delivery.h"

#include <algorithm>
#include <vector>

#include "system/file_list.h"

// A callback never receives more arguments than this, whatever length a
// stored non-function value claims.
constexpr int kMaxCallbackArguments = 64;

jsValue ItemToScript(jsExecState es, const VARIANT& item) {
    switch (item.vt) {
    case VT_BSTR: return Wke.jsStringW(es, item.bstrVal ? item.bstrVal : L"");
    case VT_R8: return Wke.jsDouble(item.dblVal);
    case VT_INT: return Wke.jsInt(item.intVal);
    case VT_UINT: return Wke.jsInt((int)item.uintVal);
    case VT_UI4: return Wke.jsInt((int)item.ulVal);
    default: return Wke.jsUndefined();
    }
}

static jsValue CallbackOf(const ArgPack* pack) { return (jsValue)pack->UInt64(1); }

LRESULT DeliverCallback(wkeWebView view, ArgPack* pack) {
    if (!pack)
        return 0;
    if (view) {
        jsExecState es = Wke.wkeGlobalExec(view);
        jsValue callback = CallbackOf(pack);
        int n = std::clamp(Wke.jsGetLength(es, callback), 0, kMaxCallbackArguments);
        std::vector<jsValue> args(n);
        for (int i = 0; i < n; ++i)
            args[i] = ItemToScript(es, pack->Item(i + 2));
        Wke.jsCall(es, callback, Wke.jsUndefined(), args.data(), n);
    }
    pack->Release();
    return 0;
}

LRESULT DeliverText(wkeWebView view, ArgPack* pack) {
    if (!pack)
        return 0;
    if (!view) {
        pack->Release();
        return 0;
    }
    jsExecState es = Wke.wkeGlobalExec(view);
    jsValue callback = CallbackOf(pack);
    const wchar_t* text = pack->String(2);
    jsValue arg = Wke.jsStringW(es, text ? text : L"");
    pack->Release();
    Wke.jsCall(es, callback, Wke.jsUndefined(), &arg, 1);
    return 0;
}

LRESULT DeliverFileList(wkeWebView view, ArgPack* pack) {
    if (!pack)
        return 0;
    jsValue callback = CallbackOf(pack);
    FileListEntry* first = (FileListEntry*)(uintptr_t)pack->UInt64(2);
    pack->Release();
    if (!view) {
        FreeFileList(first);
        return 0;
    }
    jsExecState es = Wke.wkeGlobalExec(view);
    jsValue list = FileListToScript(es, first);  // frees the entries
    Wke.jsCall(es, callback, Wke.jsUndefined(), &list, 1);
    return 0;
}
