// Events: the Event class, listeners on nodes and on the window, and
// dispatch through capture, target and bubble phases.
#include "bindings/JsUtil.h"
#include "bindings/ScriptContext.h"
#include "bindings/ScriptRuntime.h"
#include "dom/Event.h"

#include <windows.h>

namespace wke {

namespace {

// Makes native events visible to script and runs the handlers for them. A script event object owns
// its Event through the opaque pointer, and the finalizer deletes it. dispatch wraps the event
// object in a ScriptInvoker and passes it to dispatchEvent; the invoker's calls come back to
// invokePhase, which runs the listeners of one target and then its onclick-style handler. A null
// node stands for the window throughout. The flags set by preventDefault and the stop methods live
// in the Event, where the listener loop and the callers of dispatch read them.
Event* eventOf(JSValueConst v) { return static_cast<Event*>(JS_GetOpaque(v, ScriptRuntime::eventClass())); }

void finalizeEvent(JSRuntime*, JSValue v) { delete eventOf(v); }

// The flag is needed because the window has no Node, so a null node alone means that there is no
// target and gives null. The caller owns the returned reference.
JSValue targetValue(JSContext* ctx, bool isWindow, Node* node) {
    if (isWindow)
        return JS_GetGlobalObject(ctx);
    ScriptContext* sc = ScriptContext::from(ctx);
    return node && sc ? sc->wrap(node) : JS_NULL;
}

enum EventField {
    kType,
    kBubbles,
    kCancelable,
    kDefaultPrevented,
    kPhase,
    kTarget,
    kCurrentTarget,
    kTimeStamp
};

JSValue eventGet(JSContext* ctx, JSValueConst self, int, JSValueConst*, int magic) {
    Event* e = eventOf(self);
    if (!e)
        return JS_UNDEFINED;
    switch (magic) {
    case kType:
        return newString(ctx, e->type);
    case kBubbles:
        return JS_NewBool(ctx, e->bubbles);
    case kCancelable:
        return JS_NewBool(ctx, e->cancelable);
    case kDefaultPrevented:
        return JS_NewBool(ctx, e->defaultPrevented);
    case kPhase:
        return JS_NewInt32(ctx, e->phase);
    case kTarget:
        return targetValue(ctx, e->targetIsWindow, e->target.get());
    // currentTarget has a meaning only while the event is on its way, so it reads null before and
    // after; target has no such test.
    case kCurrentTarget:
        if (!e->dispatching)
            return JS_NULL;
        return targetValue(ctx, e->currentTargetIsWindow, e->currentTarget.get());
    case kTimeStamp:
        return JS_NewFloat64(ctx, e->timeStamp);
    }
    return JS_UNDEFINED;
}

// Fields of the UI, mouse, wheel and keyboard interfaces; undefined on
// events of other interfaces. Script may assign them (an own property then
// hides the field), as pages do on events they make themselves.
enum UiField {
    kClientX,
    kClientY,
    kPageX,
    kPageY,
    kScreenX,
    kScreenY,
    kOffsetX,
    kOffsetY,
    kButton,
    kButtons,
    kWhich,
    kDetail,
    kKeyCode,
    kCharCode,
    kKey,
    kCode,
    kRepeat,
    kCtrlKey,
    kShiftKey,
    kAltKey,
    kMetaKey,
    kWheelDelta,
    kDeltaX,
    kDeltaY,
    kRelatedTarget,
};

JSValue uiGet(JSContext* ctx, JSValueConst self, int, JSValueConst*, int magic) {
    Event* e = eventOf(self);
    if (!e)
        return JS_UNDEFINED;
    // A wheel event carries the mouse fields as well, so mouse is true for both kinds, while the
    // deltas test for WheelEvent alone. ui is true for every interface but the plain Event.
    bool mouse = e->interface == EventInterface::MouseEvent || e->interface == EventInterface::WheelEvent;
    bool key = e->interface == EventInterface::KeyboardEvent;
    bool ui = e->interface != EventInterface::Event;
    const MouseEventData& m = e->mouse;
    switch (magic) {
    case kClientX:
        return mouse ? JS_NewFloat64(ctx, m.clientX) : JS_UNDEFINED;
    case kClientY:
        return mouse ? JS_NewFloat64(ctx, m.clientY) : JS_UNDEFINED;
    case kPageX:
        return mouse ? JS_NewFloat64(ctx, m.pageX) : JS_UNDEFINED;
    case kPageY:
        return mouse ? JS_NewFloat64(ctx, m.pageY) : JS_UNDEFINED;
    case kScreenX:
        return mouse ? JS_NewFloat64(ctx, m.screenX) : JS_UNDEFINED;
    case kScreenY:
        return mouse ? JS_NewFloat64(ctx, m.screenY) : JS_UNDEFINED;
    case kOffsetX:
        return mouse ? JS_NewFloat64(ctx, m.offsetX) : JS_UNDEFINED;
    case kOffsetY:
        return mouse ? JS_NewFloat64(ctx, m.offsetY) : JS_UNDEFINED;
    case kButton:
        return mouse ? JS_NewInt32(ctx, m.button) : JS_UNDEFINED;
    case kButtons:
        return mouse ? JS_NewInt32(ctx, m.buttons) : JS_UNDEFINED;
    // A keypress with charCode 97 gives 97; a keydown with charCode 0 and keyCode 65 gives 65.
    // Mouse buttons count from 1 here, so button 0 gives 1 and button 2 gives 3. Other UI events
    // give 0.
    case kWhich:
        if (key)
            return JS_NewInt32(ctx, int(e->keyboard.charCode ? e->keyboard.charCode : e->keyboard.keyCode));
        if (mouse)
            return JS_NewInt32(ctx, m.button + 1);
        return ui ? JS_NewInt32(ctx, 0) : JS_UNDEFINED;
    // Stored with the mouse data but reported for keyboard and other UI events too.
    case kDetail:
        return ui ? JS_NewInt32(ctx, m.detail) : JS_UNDEFINED;
    case kKeyCode:
        return key ? JS_NewInt32(ctx, int(e->keyboard.keyCode)) : JS_UNDEFINED;
    case kCharCode:
        return key ? JS_NewInt32(ctx, int(e->keyboard.charCode)) : JS_UNDEFINED;
    case kKey:
        return key ? newString(ctx, e->keyboard.key) : JS_UNDEFINED;
    case kCode:
        return key ? newString(ctx, e->keyboard.code) : JS_UNDEFINED;
    case kRepeat:
        return key ? JS_NewBool(ctx, e->keyboard.repeat) : JS_UNDEFINED;
    case kCtrlKey:
        return mouse || key ? JS_NewBool(ctx, e->ctrlKey) : JS_UNDEFINED;
    case kShiftKey:
        return mouse || key ? JS_NewBool(ctx, e->shiftKey) : JS_UNDEFINED;
    case kAltKey:
        return mouse || key ? JS_NewBool(ctx, e->altKey) : JS_UNDEFINED;
    case kMetaKey:
        return mouse || key ? JS_NewBool(ctx, e->metaKey) : JS_UNDEFINED;
    case kWheelDelta:
        return e->interface == EventInterface::WheelEvent ? JS_NewFloat64(ctx, m.wheelDelta) : JS_UNDEFINED;
    case kDeltaX:
        return e->interface == EventInterface::WheelEvent ? JS_NewFloat64(ctx, m.deltaX) : JS_UNDEFINED;
    case kDeltaY:
        return e->interface == EventInterface::WheelEvent ? JS_NewFloat64(ctx, m.deltaY) : JS_UNDEFINED;
    case kRelatedTarget:
        return mouse ? targetValue(ctx, false, e->relatedTarget.get()) : JS_UNDEFINED;
    }
    return JS_UNDEFINED;
}

// Must keep the order of UiField: the position here is the magic that uiGet reads as the enum
// value. A name added to one and not the other shifts the fields after it.
const char* const kUiNames[] = {"clientX", "clientY",    "pageX",   "pageY",    "screenX",
                                "screenY", "offsetX",    "offsetY", "button",   "buttons",
                                "which",   "detail",     "keyCode", "charCode", "key",
                                "code",    "repeat",     "ctrlKey", "shiftKey", "altKey",
                                "metaKey", "wheelDelta", "deltaX",  "deltaY",   "relatedTarget"};

JSValue uiSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int magic) {
    if (argc < 1 || !JS_IsObject(self))
        return JS_UNDEFINED;
    // The own property hides the prototype's accessor from then on. The Event is not changed, so
    // native code still sees the old value. JS_DefinePropertyValueStr takes over the reference it
    // is given, hence the duplicate.
    JS_DefinePropertyValueStr(ctx, self, kUiNames[magic], JS_DupValue(ctx, argv[0]),
                              JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE | JS_PROP_ENUMERABLE);
    return JS_UNDEFINED;
}

JSValue eventPreventDefault(JSContext*, JSValueConst self, int, JSValueConst*) {
    if (Event* e = eventOf(self))
        if (e->cancelable)
            e->defaultPrevented = true;
    return JS_UNDEFINED;
}

JSValue eventStopPropagation(JSContext*, JSValueConst self, int, JSValueConst*) {
    if (Event* e = eventOf(self))
        e->stopPropagation = true;
    return JS_UNDEFINED;
}

JSValue eventStopImmediate(JSContext*, JSValueConst self, int, JSValueConst*) {
    // The immediate flag ends the current target's list in invokeListeners and holds back its
    // onclick-style handler; the other flag concerns the targets that would follow.
    if (Event* e = eventOf(self))
        e->stopPropagation = e->stopImmediatePropagation = true;
    return JS_UNDEFINED;
}

JSValue eventInit(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Event* e = eventOf(self);
    // Refused during dispatch, because a new type midway would make the later targets look for
    // other listeners.
    if (!e || e->dispatching)
        return JS_UNDEFINED;
    e->type = argc > 0 ? toStdString(ctx, argv[0]) : "undefined";
    e->bubbles = argc > 1 && JS_ToBool(ctx, argv[1]);
    e->cancelable = argc > 2 && JS_ToBool(ctx, argv[2]);
    // Cleared so that an event used before can be sent again without an earlier preventDefault or
    // stop call still counting.
    e->defaultPrevented = e->stopPropagation = e->stopImmediatePropagation = false;
    return JS_UNDEFINED;
}

bool readBoolOption(JSContext* ctx, JSValueConst options, const char* name) {
    if (!JS_IsObject(options))
        return false;
    JSValue v = JS_GetPropertyStr(ctx, options, name);
    bool b = JS_ToBool(ctx, v) > 0;
    JS_FreeValue(ctx, v);
    return b;
}

JSValue eventConstructor(JSContext* ctx, JSValueConst /*newTarget*/, int argc, JSValueConst* argv) {
    ScriptContext* sc = ScriptContext::from(ctx);
    if (!sc)
        return JS_UNDEFINED;
    if (argc < 1)
        return JS_ThrowTypeError(ctx, "Event: a type is required");
    auto* e = new Event;
    e->type = toStdString(ctx, argv[0]);
    if (argc > 1) {
        e->bubbles = readBoolOption(ctx, argv[1], "bubbles");
        e->cancelable = readBoolOption(ctx, argv[1], "cancelable");
    }
    return sc->newEvent(e);
}

}  // namespace

void registerEventClass(JSRuntime* rt, JSClassID id) {
    JSClassDef def = {};
    def.class_name = "Event";
    def.finalizer = finalizeEvent;
    JS_NewClass(rt, id, &def);
}

JSValue ScriptContext::newEvent(Event* event) {
    // Zero means unset and is replaced by the milliseconds since system start; an event that
    // brings its own time keeps it.
    if (!event->timeStamp)
        event->timeStamp = double(GetTickCount64());
    JSValue obj = JS_NewObjectProtoClass(ctx_, protos_[int(Proto::Event)], ScriptRuntime::eventClass());
    // Ownership passes to this function with the call: on failure the Event is deleted here, on
    // success the finalizer does it. Callers must not use the pointer after an exception comes
    // back.
    if (JS_IsException(obj)) {
        delete event;
        return obj;
    }
    JS_SetOpaque(obj, event);
    return obj;
}

void installEventBindings(ScriptContext& sc, JSContext* ctx, JSValueConst global) {
    JSValue proto = JS_NewObject(ctx);
    static const FieldAccessor fields[] = {{"type", kType},
                                           {"bubbles", kBubbles},
                                           {"cancelable", kCancelable},
                                           {"defaultPrevented", kDefaultPrevented},
                                           {"eventPhase", kPhase},
                                           {"target", kTarget},
                                           {"srcElement", kTarget},
                                           {"currentTarget", kCurrentTarget},
                                           {"timeStamp", kTimeStamp}};
    defineFieldAccessors(ctx, proto, fields, eventGet);
    // kRelatedTarget must stay the last value of UiField, as it ends this loop.
    for (int k = 0; k <= kRelatedTarget; ++k)
        defineMagicAccessor(ctx, proto, kUiNames[k], uiGet, uiSet, k);
    defineFunction(ctx, proto, "preventDefault", eventPreventDefault, 0);
    defineFunction(ctx, proto, "stopPropagation", eventStopPropagation, 0);
    defineFunction(ctx, proto, "stopImmediatePropagation", eventStopImmediate, 0);
    defineFunction(ctx, proto, "initEvent", eventInit, 3);
    setValue(ctx, proto, "NONE", JS_NewInt32(ctx, 0));
    setValue(ctx, proto, "CAPTURING_PHASE", JS_NewInt32(ctx, 1));
    setValue(ctx, proto, "AT_TARGET", JS_NewInt32(ctx, 2));
    setValue(ctx, proto, "BUBBLING_PHASE", JS_NewInt32(ctx, 3));
    sc.setProto(Proto::Event, JS_DupValue(ctx, proto));
    JSValue ctor = JS_NewCFunction2(ctx, eventConstructor, "Event", 1, JS_CFUNC_constructor_or_func, 0);
    JS_SetConstructor(ctx, ctor, proto);
    // One constructor serves both names, so an event made through either is an instance of Event
    // and of CustomEvent.
    setValue(ctx, global, "Event", JS_DupValue(ctx, ctor));
    setValue(ctx, global, "CustomEvent", ctor);
    JS_FreeValue(ctx, proto);
}

// Calls the listeners of one target for one phase. The list is copied first:
// listeners may add or remove listeners.
bool ScriptContext::invokeListeners(JSValue eventObject, JSValueConst thisObject,
                                    std::vector<EventListener>& list, int phase, const std::string& type,
                                    bool* stopImmediate) {
    struct Call {
        JSValue fn;
        bool once;
        bool capture;
    };
    // Each copied callback holds its own reference, because a listener may call addEventListener,
    // which frees entries marked as removed. A listener added during the pass is not in the copy
    // and is not called in this pass.
    std::vector<Call> calls;
    for (auto& l : list) {
        if (l.removed || l.type != type)
            continue;
        // Phase 1 takes the capturing listeners and phase 3 the others; phase 2, at the target,
        // takes both in the order they were added.
        if (phase == 1 && !l.capture)
            continue;
        if (phase == 3 && l.capture)
            continue;
        calls.push_back({JS_DupValue(ctx_, l.callback), l.once, l.capture});
    }
    bool ran = false;
    Event* e = eventOf(eventObject);
    for (auto& c : calls) {
        if (*stopImmediate)
            break;
        // Marked before the call, so a listener that dispatches the same type again is not entered
        // a second time. The copy holds no position in the list, so the entry is found again by
        // type, capture flag and callback pointer, which addEventListener keeps unique among live
        // entries.
        if (c.once) {
            for (auto& l : list)
                if (!l.removed && l.type == type && l.capture == c.capture &&
                    JS_VALUE_GET_PTR(l.callback) == JS_VALUE_GET_PTR(c.fn))
                    l.removed = true;
        }
        JSValue r;
        // A function gets the target as this; an object has its handleEvent method called with the
        // object itself as this. The method is looked up at the time of the call, so script may
        // replace it after registering.
        if (JS_IsFunction(ctx_, c.fn)) {
            r = JS_Call(ctx_, c.fn, thisObject, 1, &eventObject);
        } else {
            JSValue handle = JS_GetPropertyStr(ctx_, c.fn, "handleEvent");
            r = JS_IsFunction(ctx_, handle) ? JS_Call(ctx_, handle, c.fn, 1, &eventObject) : JS_UNDEFINED;
            JS_FreeValue(ctx_, handle);
        }
        ran = true;
        // The exception ends here, so the remaining listeners still run.
        if (JS_IsException(r))
            reportException();
        JS_FreeValue(ctx_, r);
        // Handed back through the pointer so that invokePhase also skips the onclick-style
        // handler.
        if (e && e->stopImmediatePropagation)
            *stopImmediate = true;
    }
    for (auto& c : calls)
        JS_FreeValue(ctx_, c.fn);
    return ran;
}

// The handler an element's on<type> attribute holds (for the window: the
// body's), compiled once per attribute text.
JSValue ScriptContext::attributeHandler(Node* node, const std::string& type) {
    // The window has no attributes of its own and borrows the body's for these five types; for
    // other types a null node gives undefined.
    Element* element = nullptr;
    if (node && node->isElement())
        element = static_cast<Element*>(node);
    else if (!node && document_ &&
             (type == "load" || type == "unload" || type == "resize" || type == "focus" || type == "blur"))
        element = document_->body();
    if (!element)
        return JS_UNDEFINED;
    const std::string* code = element->attribute("on" + type);
    if (!code)
        return JS_UNDEFINED;
    // The key holds the type and the text but not the element, so a hundred rows with the same
    // onclick share one function. Changed text makes a new key, so nothing has to be invalidated.
    std::string key = "on" + type + "\n" + *code;
    auto it = attributeHandlers_.find(key);
    if (it != attributeHandlers_.end())
        return JS_DupValue(ctx_, it->second);
    // The parentheses make the function an expression, whose value JS_Eval returns. The line break
    // before the closing brace keeps a trailing // comment in the attribute from swallowing the
    // brace.
    std::string source = "(function(event) {\n" + *code + "\n})";
    JSValue fn = JS_Eval(ctx_, source.c_str(), source.size(), ("on" + type).c_str(), JS_EVAL_TYPE_GLOBAL);
    // Code that does not compile is not cached, so it is reported again on the next use.
    if (JS_IsException(fn)) {
        reportException();
        return JS_UNDEFINED;
    }
    attributeHandlers_[key] = JS_DupValue(ctx_, fn);
    return fn;
}

namespace {

// Listener calls for one dispatch: listeners, then the on<type> property or
// attribute in the target and bubbling phases.
class ScriptInvoker : public EventListenerInvoker {
public:
    ScriptInvoker(ScriptContext& sc, JSValue eventObject) : sc_(sc), event_(eventObject) {}
    bool invoke(Event& e, Node* node, int phase) override { return sc_.invokePhase(event_, e, node, phase); }

private:
    ScriptContext& sc_;
    // Borrowed, not duplicated: the caller of dispatch must hold the event object until dispatch
    // returns.
    JSValue event_;
};

}  // namespace

bool ScriptContext::invokePhase(JSValue eventObject, Event& e, Node* node, int phase) {
    bool window = node == nullptr;
    JSValue self = window ? JS_GetGlobalObject(ctx_) : wrap(node);
    bool stopImmediate = false, ran = false;
    if (window)
        ran |= invokeListeners(eventObject, self, windowListeners_, phase, e.type, &stopImmediate);
    else
        ran |= invokeListeners(eventObject, self, node->listeners(), phase, e.type, &stopImmediate);
    // The onclick-style handler runs after the target's listeners and is left out of the capture
    // phase.
    if (phase != 1 && !stopImmediate) {
        // This finds handlers set by script. A type without a built-in accessor, such as one a
        // page made up, may have no such property, and then the attribute is compiled directly.
        JSValue handler = JS_GetPropertyStr(ctx_, self, ("on" + e.type).c_str());
        if (!JS_IsFunction(ctx_, handler)) {
            JS_FreeValue(ctx_, handler);
            handler = attributeHandler(node, e.type);
        }
        if (JS_IsFunction(ctx_, handler)) {
            // A returned false cancels the event, as in onclick="return false". Undefined or 0
            // does not, and an event that is not cancelable stays as it is.
            JSValue r = JS_Call(ctx_, handler, self, 1, &eventObject);
            ran = true;
            if (JS_IsException(r))
                reportException();
            else if (JS_IsBool(r) && !JS_VALUE_GET_BOOL(r) && e.cancelable)
                e.defaultPrevented = true;
            JS_FreeValue(ctx_, r);
        }
        JS_FreeValue(ctx_, handler);
    }
    JS_FreeValue(ctx_, self);
    return ran;
}

bool ScriptContext::dispatch(Node* target, JSValue eventObject) {
    Event* e = eventOf(eventObject);
    // An event on its way cannot be dispatched again by one of its own listeners, and a retired
    // context runs no listeners.
    if (!e || e->dispatching || retired_)
        return false;
    ScriptEntry entry(this);
    // Nodes of this context's document reach the window too.
    Node* top = target;
    // Climbs to the root. A detached subtree ends at a node other than the document, so its events
    // do not reach the window.
    while (top && top->parent())
        top = top->parent();
    bool toWindow = target == nullptr || top == document_.get();
    ScriptInvoker invoker(*this, eventObject);
    return dispatchEvent(*e, target, toWindow, invoker);
}

bool ScriptContext::dispatchToWindow(JSValue eventObject) { return dispatch(nullptr, eventObject); }

}  // namespace wke
