// EventTarget: listener lists of nodes and of the window, and
// dispatchEvent.
#include "bindings/NodeWrappers.h"
#include "core/Text.h"
#include "dom/Event.h"

namespace wke {

namespace {

std::vector<EventListener>* listenersOf(JSContext* ctx, JSValueConst self, bool* window) {
    ScriptContext* sc = ScriptContext::from(ctx);
    *window = false;
    if (Node* n = nodeOf(self))
        return &n->listeners();
    if (!sc)
        return nullptr;
    *window = true;
    return &sc->windowListeners();
}

bool captureFlag(JSContext* ctx, int argc, JSValueConst* argv, bool* once) {
    *once = false;
    if (argc < 3)
        return false;
    if (JS_IsObject(argv[2])) {
        JSValue c = JS_GetPropertyStr(ctx, argv[2], "capture");
        JSValue o = JS_GetPropertyStr(ctx, argv[2], "once");
        bool capture = JS_ToBool(ctx, c) > 0;
        *once = JS_ToBool(ctx, o) > 0;
        JS_FreeValue(ctx, c);
        JS_FreeValue(ctx, o);
        return capture;
    }
    return JS_ToBool(ctx, argv[2]) > 0;
}

}  // namespace

// Shared with the window (WindowBindings.cpp): the global object is the
// window, nodes carry their own lists.
JSValue addEventListenerImpl(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    if (argc < 2 || !JS_IsObject(argv[1]))
        return JS_UNDEFINED;
    bool window, once;
    auto* list = listenersOf(ctx, self, &window);
    if (!list)
        return JS_UNDEFINED;
    std::string type = toStdString(ctx, argv[0]);
    bool capture = captureFlag(ctx, argc, argv, &once);
    for (auto& l : *list)
        if (!l.removed && l.type == type && l.capture == capture &&
            JS_VALUE_GET_PTR(l.callback) == JS_VALUE_GET_PTR(argv[1]))
            return JS_UNDEFINED;
    // Drop entries removed earlier, now that no dispatch holds positions.
    std::vector<EventListener> kept;
    for (auto& l : *list) {
        if (l.removed)
            JS_FreeValue(ctx, l.callback);
        else
            kept.push_back(l);
    }
    *list = std::move(kept);
    list->push_back({type, JS_DupValue(ctx, argv[1]), capture, once, false});
    return JS_UNDEFINED;
}

JSValue removeEventListenerImpl(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    if (argc < 2)
        return JS_UNDEFINED;
    bool window, once;
    auto* list = listenersOf(ctx, self, &window);
    if (!list)
        return JS_UNDEFINED;
    std::string type = toStdString(ctx, argv[0]);
    bool capture = captureFlag(ctx, argc, argv, &once);
    for (auto& l : *list)
        if (!l.removed && l.type == type && l.capture == capture &&
            JS_VALUE_GET_PTR(l.callback) == JS_VALUE_GET_PTR(argv[1]))
            l.removed = true;
    return JS_UNDEFINED;
}

JSValue dispatchEventImpl(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    ScriptContext* sc = ScriptContext::from(ctx);
    if (!sc || argc < 1 || !JS_GetOpaque(argv[0], ScriptRuntime::eventClass()))
        return JS_ThrowTypeError(ctx, "dispatchEvent: not an event");
    Node* n = nodeOf(self);
    JSValue ev = JS_DupValue(ctx, argv[0]);
    if (n)
        sc->dispatch(n, ev);
    else
        sc->dispatchToWindow(ev);
    auto* e = static_cast<Event*>(JS_GetOpaque(ev, ScriptRuntime::eventClass()));
    bool notCancelled = !(e && e->defaultPrevented);
    JS_FreeValue(ctx, ev);
    return JS_NewBool(ctx, notCancelled);
}

void defineEventTargetMembers(JSContext* ctx, JSValueConst proto) {
    static const JSCFunctionListEntry methods[] = {
        functionEntry("addEventListener", 2, addEventListenerImpl),
        functionEntry("removeEventListener", 2, removeEventListenerImpl),
        functionEntry("dispatchEvent", 1, dispatchEventImpl),
    };
    setFunctionList(ctx, proto, methods);
}

}  // namespace wke
