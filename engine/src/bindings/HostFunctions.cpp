/*
 * Keeps a process-wide list of native functions registered by name and puts them on a page's
 * global object. Each script function carries only its entry's index, and a call looks up the
 * native function in the list at that moment. So rebinding a name also reaches globals already set
 * up, while a newly added name appears only on globals installed afterwards.
 */
#include "bindings/HostFunctions.h"

#include "bindings/JsUtil.h"
#include "bindings/ScriptContext.h"
#include "bindings/ScriptRuntime.h"
#include "bindings/ValueHandles.h"
#include "page/WebView.h"

#include <vector>

namespace wke {

namespace {

struct Binding {
    std::string name;
    jsNativeFunction fn;
    unsigned argCount;
};

std::vector<Binding>& bindings() {
    static std::vector<Binding> list;
    return list;
}

JSValue callHost(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int magic, JSValue*) {
    // The calling context decides, whatever the page's address says now.
    ScriptContext* sc = ScriptContext::from(ctx);
    // A context that is not trusted gets undefined, not an exception.
    if (!sc || !sc->trusted() || !sc->alive())
        return JS_UNDEFINED;
    // The list may have been cleared since this function was installed.
    if (magic < 0 || size_t(magic) >= bindings().size())
        return JS_UNDEFINED;
    jsNativeFunction fn = bindings()[size_t(magic)].fn;
    if (!fn)
        return JS_UNDEFINED;
    jsExecStateImpl es;
    // The host knows its windows' views, not their frames'.
    es.view = sc->view() ? sc->view()->topView() : nullptr;
    es.context = sc;
    es.argc = argc;
    es.argv = argv;
    ScriptEntry entry(sc);  // values the handler creates die with this scope
    jsValue result;
    {
        NativeCallTimePause pause;
        result = fn(&es);
    }
    // Resolving has to happen while entry is still open, since the handler's values end with it.
    JSValue v = ValueHandles::instance().resolve(ctx, result);
    es.magic = 0;
    return v;
}

}  // namespace

void bindHostFunction(const char* name, jsNativeFunction fn, unsigned argCount) {
    if (!name || !*name)
        return;
    // Replacing in place keeps the indexes held by installed functions valid.
    for (auto& b : bindings())
        if (b.name == name) {
            b.fn = fn;
            b.argCount = argCount;
            return;
        }
    bindings().push_back({name, fn, argCount});
}

void clearHostFunctions() { bindings().clear(); }

void installHostFunctions(ScriptContext&, JSContext* ctx, JSValueConst global) {
    auto& list = bindings();
    for (size_t i = 0; i < list.size(); ++i) {
        // The index i arrives in callHost as magic. The declared length is capped, so 300 becomes
        // 255.
        JSValue fn = JS_NewCFunctionData(ctx, callHost, int(list[i].argCount > 255 ? 255 : list[i].argCount),
                                         int(i), 0, nullptr);
        // Give the function its script name.
        JS_DefinePropertyValueStr(ctx, fn, "name", newString(ctx, list[i].name), JS_PROP_CONFIGURABLE);
        setValue(ctx, global, list[i].name.c_str(), fn);
    }
}

}  // namespace wke
