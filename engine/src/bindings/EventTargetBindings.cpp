// EventTarget: listener lists of nodes and of the window, and
// dispatchEvent.
#include "bindings/NodeWrappers.h"
#include "core/Text.h"
#include "dom/Event.h"

namespace wke {

namespace {

// Keeps the listener lists that dispatch reads and the onclick-style properties of nodes and the
// window. The add and remove calls find their list from this: a node has its own, anything else
// gets the window's. Removing only marks an entry, and a later add on the same list frees it.
// Handler properties store what script assigns in a hidden slot of the object and, while that is
// unset, fall back to the function compiled from the attribute.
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
    // The third argument is a plain boolean for capture or an options object: true gives capture
    // without once, {once: true} gives once without capture. When it is missing both are off.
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
    // Any object will do as a callback, since invokeListeners also accepts objects with a
    // handleEvent method. Null is ignored without an error.
    if (argc < 2 || !JS_IsObject(argv[1]))
        return JS_UNDEFINED;
    bool window, once;
    auto* list = listenersOf(ctx, self, &window);
    if (!list)
        return JS_UNDEFINED;
    std::string type = toStdString(ctx, argv[0]);
    bool capture = captureFlag(ctx, argc, argv, &once);
    // once is not compared. Adding f for click twice leaves one entry, while adding it again with
    // capture on makes a second. A once listener that has run is marked removed, so it does not
    // block a new one.
    for (auto& l : *list)
        if (!l.removed && l.type == type && l.capture == capture &&
            JS_VALUE_GET_PTR(l.callback) == JS_VALUE_GET_PTR(argv[1]))
            return JS_UNDEFINED;
    // Drop entries removed earlier, now that no dispatch holds positions.
    std::vector<EventListener> kept;
    // The kept entries carry their callback references over without duplicating them; the removed
    // ones release theirs here.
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
    // The capture flag must match: a listener added with capture on stays if it is removed without
    // it. The callback is not freed here, as the marked entry still holds it.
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
    // Holds the event while listeners run, since its flag is read afterwards. Script gets false if
    // the event was cancelled and true otherwise, even when no listener was called.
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

namespace {

// The event handler IDL attributes (el.onclick, window.onsubmit, ...).
const char* const kHandlerEvents[] = {
    "abort",       "beforeunload", "blur",          "change",    "click",
    "contextmenu", "dblclick",     "error",         "focus",     "focusin",
    "focusout",    "hashchange",   "input",         "keydown",   "keypress",
    "keyup",       "load",         "message",       "mousedown", "mouseenter",
    "mouseleave",  "mousemove",    "mouseout",      "mouseover", "mouseup",
    "mousewheel",  "popstate",     "reset",         "resize",    "scroll",
    "select",      "submit",       "unload",        "wheel",     "readystatechange",
    "dragstart",   "drag",         "dragend",       "dragenter", "dragleave",
    "dragover",    "drop",         "touchstart",    "touchmove", "touchend",
    "touchcancel", "animationend", "transitionend", "invalid",   "pagehide",
    "pageshow",    "online",       "offline",       "storage",   "copy",
    "cut",         "paste",        "selectstart",   "toggle"};
constexpr int kWindowHandler = 1 << 16;

// A handler set by script lives in a slot of the object; without one, the
// element's on<type> attribute (for the window, the body's) is compiled.
std::string handlerSlot(int magic) { return std::string("\x01on") + kHandlerEvents[magic & 0xFFFF]; }

JSValue handlerGet(JSContext* ctx, JSValueConst self, int, JSValueConst*, int magic) {
    // The leading control character keeps the slot apart from the visible property, so the onclick
    // accessor can store its value on the same object without calling itself.
    std::string slot = handlerSlot(magic);
    JSAtom atom = JS_NewAtom(ctx, slot.c_str());
    JSValue stored = JS_GetProperty(ctx, self, atom);
    JS_FreeAtom(ctx, atom);
    // A stored null is returned as it is; a slot that was never set leads on to the attribute.
    if (!JS_IsUndefined(stored))
        return stored;
    ScriptContext* sc = ScriptContext::from(ctx);
    Node* node = (magic & kWindowHandler) ? nullptr : nodeOf(self);
    if (!sc || (!node && !(magic & kWindowHandler)))
        return JS_NULL;
    JSValue h = sc->attributeHandler(node, kHandlerEvents[magic & 0xFFFF]);
    if (JS_IsFunction(ctx, h))
        return h;
    // attributeHandler gives undefined when the attribute is absent or does not compile; script
    // reads that as null.
    JS_FreeValue(ctx, h);
    return JS_NULL;
}

JSValue handlerSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int magic) {
    JSValue v = argc > 0 && JS_IsObject(argv[0]) ? JS_DupValue(ctx, argv[0]) : JS_NULL;
    std::string slot = handlerSlot(magic);
    JSAtom atom = JS_NewAtom(ctx, slot.c_str());
    // Left non-enumerable so that the slot stays out of for-in loops, and configurable so that the
    // next assignment can define it again. JS_DefineProperty does not take over v, so it is freed
    // below.
    JS_DefineProperty(ctx, self, atom, v, JS_UNDEFINED, JS_UNDEFINED,
                      JS_PROP_HAS_VALUE | JS_PROP_HAS_WRITABLE | JS_PROP_HAS_CONFIGURABLE | JS_PROP_WRITABLE |
                          JS_PROP_CONFIGURABLE);
    JS_FreeAtom(ctx, atom);
    JS_FreeValue(ctx, v);
    return JS_UNDEFINED;
}

}  // namespace

void defineEventHandlerAttributes(JSContext* ctx, JSValueConst obj, bool window) {
    // The accessors are made once per context and shared by the element
    // and document prototypes; the window has its own (its getter reads the
    // body's attributes).
    static constexpr int kCount = int(sizeof kHandlerEvents / sizeof *kHandlerEvents);
    JSValue global = JS_GetGlobalObject(ctx);
    JSAtom cacheAtom = JS_NewAtom(ctx, "\x01handlerAccessors");
    JSValue cache = window ? JS_UNDEFINED : JS_GetProperty(ctx, global, cacheAtom);
    // The first call for a non-window object fills the cache and later ones reuse it. Sharing
    // works because the functions depend only on this and magic.
    bool fresh = !window && !JS_IsObject(cache);
    if (fresh) {
        JS_FreeValue(ctx, cache);
        cache = JS_NewArray(ctx);
    }
    for (int i = 0; i < kCount; ++i) {
        std::string name = std::string("on") + kHandlerEvents[i];
        JSValue get, set;
        if (window || fresh) {
            int magic = i | (window ? kWindowHandler : 0);
            get = JS_NewCFunctionMagic(ctx, handlerGet, name.c_str(), 0, JS_CFUNC_generic_magic, magic);
            set = JS_NewCFunctionMagic(ctx, handlerSet, name.c_str(), 1, JS_CFUNC_generic_magic, magic);
            if (fresh) {
                // The getter of entry i lies at 2i and its setter at 2i+1, so click, entry 4, has
                // 8 and 9. The array takes the duplicates; JS_DefinePropertyGetSet below takes the
                // originals.
                JS_SetPropertyUint32(ctx, cache, uint32_t(2 * i), JS_DupValue(ctx, get));
                JS_SetPropertyUint32(ctx, cache, uint32_t(2 * i + 1), JS_DupValue(ctx, set));
            }
        } else {
            get = JS_GetPropertyUint32(ctx, cache, uint32_t(2 * i));
            set = JS_GetPropertyUint32(ctx, cache, uint32_t(2 * i + 1));
        }
        JSAtom atom = JS_NewAtom(ctx, name.c_str());
        JS_DefinePropertyGetSet(ctx, obj, atom, get, set, JS_PROP_CONFIGURABLE | JS_PROP_ENUMERABLE);
        JS_FreeAtom(ctx, atom);
    }
    if (fresh)
        JS_DefineProperty(ctx, global, cacheAtom, cache, JS_UNDEFINED, JS_UNDEFINED,
                          JS_PROP_HAS_VALUE | JS_PROP_HAS_CONFIGURABLE | JS_PROP_CONFIGURABLE);
    JS_FreeValue(ctx, cache);
    JS_FreeAtom(ctx, cacheAtom);
    JS_FreeValue(ctx, global);
}

// The same three functions serve every node, since the list is chosen from this at the time of the
// call.
void defineEventTargetMembers(JSContext* ctx, JSValueConst proto) {
    static const JSCFunctionListEntry methods[] = {
        functionEntry("addEventListener", 2, addEventListenerImpl),
        functionEntry("removeEventListener", 2, removeEventListenerImpl),
        functionEntry("dispatchEvent", 1, dispatchEventImpl),
    };
    setFunctionList(ctx, proto, methods);
}

}  // namespace wke
