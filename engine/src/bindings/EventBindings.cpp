// Events: the Event class, listeners on nodes and on the window, and
// dispatch through capture, target and bubble phases.
#include "bindings/JsUtil.h"
#include "bindings/ScriptContext.h"
#include "bindings/ScriptRuntime.h"
#include "dom/Event.h"

#include <windows.h>

namespace wke {

namespace {

Event* eventOf(JSValueConst v) { return static_cast<Event*>(JS_GetOpaque(v, ScriptRuntime::eventClass())); }

void finalizeEvent(JSRuntime*, JSValue v) { delete eventOf(v); }

JSValue targetValue(JSContext* ctx, bool isWindow, Node* node) {
    if (isWindow) return JS_GetGlobalObject(ctx);
    ScriptContext* sc = ScriptContext::from(ctx);
    return node && sc ? sc->wrap(node) : JS_NULL;
}

enum EventField { kType, kBubbles, kCancelable, kDefaultPrevented, kPhase, kTarget, kCurrentTarget, kTimeStamp };

JSValue eventGet(JSContext* ctx, JSValueConst self, int, JSValueConst*, int magic) {
    Event* e = eventOf(self);
    if (!e) return JS_UNDEFINED;
    switch (magic) {
    case kType: return newString(ctx, e->type);
    case kBubbles: return JS_NewBool(ctx, e->bubbles);
    case kCancelable: return JS_NewBool(ctx, e->cancelable);
    case kDefaultPrevented: return JS_NewBool(ctx, e->defaultPrevented);
    case kPhase: return JS_NewInt32(ctx, e->phase);
    case kTarget: return targetValue(ctx, e->targetIsWindow, e->target.get());
    case kCurrentTarget:
        if (!e->dispatching) return JS_NULL;
        return targetValue(ctx, e->currentTargetIsWindow, e->currentTarget.get());
    case kTimeStamp: return JS_NewFloat64(ctx, e->timeStamp);
    }
    return JS_UNDEFINED;
}

JSValue eventPreventDefault(JSContext*, JSValueConst self, int, JSValueConst*) {
    if (Event* e = eventOf(self))
        if (e->cancelable) e->defaultPrevented = true;
    return JS_UNDEFINED;
}

JSValue eventStopPropagation(JSContext*, JSValueConst self, int, JSValueConst*) {
    if (Event* e = eventOf(self)) e->stopPropagation = true;
    return JS_UNDEFINED;
}

JSValue eventStopImmediate(JSContext*, JSValueConst self, int, JSValueConst*) {
    if (Event* e = eventOf(self)) e->stopPropagation = e->stopImmediatePropagation = true;
    return JS_UNDEFINED;
}

JSValue eventInit(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Event* e = eventOf(self);
    if (!e || e->dispatching) return JS_UNDEFINED;
    e->type = argc > 0 ? toStdString(ctx, argv[0]) : "undefined";
    e->bubbles = argc > 1 && JS_ToBool(ctx, argv[1]);
    e->cancelable = argc > 2 && JS_ToBool(ctx, argv[2]);
    e->defaultPrevented = e->stopPropagation = e->stopImmediatePropagation = false;
    return JS_UNDEFINED;
}

bool readBoolOption(JSContext* ctx, JSValueConst options, const char* name) {
    if (!JS_IsObject(options)) return false;
    JSValue v = JS_GetPropertyStr(ctx, options, name);
    bool b = JS_ToBool(ctx, v) > 0;
    JS_FreeValue(ctx, v);
    return b;
}

JSValue eventConstructor(JSContext* ctx, JSValueConst newTarget, int argc, JSValueConst* argv) {
    ScriptContext* sc = ScriptContext::from(ctx);
    if (!sc) return JS_UNDEFINED;
    if (argc < 1) return JS_ThrowTypeError(ctx, "Event: a type is required");
    auto* e = new Event;
    e->type = toStdString(ctx, argv[0]);
    if (argc > 1) {
        e->bubbles = readBoolOption(ctx, argv[1], "bubbles");
        e->cancelable = readBoolOption(ctx, argv[1], "cancelable");
    }
    return sc->newEvent(e);
}

} // namespace

void registerEventClass(JSRuntime* rt, JSClassID id) {
    JSClassDef def = {};
    def.class_name = "Event";
    def.finalizer = finalizeEvent;
    JS_NewClass(rt, id, &def);
}

JSValue ScriptContext::newEvent(Event* event) {
    if (!event->timeStamp) event->timeStamp = double(GetTickCount64());
    JSValue obj = JS_NewObjectProtoClass(ctx_, protos_[int(Proto::Event)], ScriptRuntime::eventClass());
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
    setValue(ctx, global, "Event", JS_DupValue(ctx, ctor));
    setValue(ctx, global, "CustomEvent", ctor);
    JS_FreeValue(ctx, proto);
}

// Calls the listeners of one target for one phase. The list is copied first:
// listeners may add or remove listeners.
bool ScriptContext::invokeListeners(JSValue eventObject, JSValueConst thisObject, std::vector<EventListener>& list,
                                    int phase, const std::string& type, bool* stopImmediate) {
    struct Call {
        JSValue fn;
        bool once;
        bool capture;
    };
    std::vector<Call> calls;
    for (auto& l : list) {
        if (l.removed || l.type != type) continue;
        if (phase == 1 && !l.capture) continue;
        if (phase == 3 && l.capture) continue;
        calls.push_back({JS_DupValue(ctx_, l.callback), l.once, l.capture});
    }
    bool ran = false;
    Event* e = eventOf(eventObject);
    for (auto& c : calls) {
        if (*stopImmediate) break;
        if (c.once) {
            for (auto& l : list)
                if (!l.removed && l.type == type && l.capture == c.capture &&
                    JS_VALUE_GET_PTR(l.callback) == JS_VALUE_GET_PTR(c.fn))
                    l.removed = true;
        }
        JSValue r;
        if (JS_IsFunction(ctx_, c.fn)) {
            r = JS_Call(ctx_, c.fn, thisObject, 1, &eventObject);
        } else {
            JSValue handle = JS_GetPropertyStr(ctx_, c.fn, "handleEvent");
            r = JS_IsFunction(ctx_, handle) ? JS_Call(ctx_, handle, c.fn, 1, &eventObject) : JS_UNDEFINED;
            JS_FreeValue(ctx_, handle);
        }
        ran = true;
        if (JS_IsException(r)) reportException();
        JS_FreeValue(ctx_, r);
        if (e && e->stopImmediatePropagation) *stopImmediate = true;
    }
    for (auto& c : calls) JS_FreeValue(ctx_, c.fn);
    return ran;
}

// The handler an element's on<type> attribute holds (for the window: the
// body's), compiled once per attribute text.
JSValue ScriptContext::attributeHandler(Node* node, const std::string& type) {
    Element* element = nullptr;
    if (node && node->isElement()) element = static_cast<Element*>(node);
    else if (!node && document_ && (type == "load" || type == "unload" || type == "resize" || type == "focus" || type == "blur"))
        element = document_->body();
    if (!element) return JS_UNDEFINED;
    const std::string* code = element->attribute("on" + type);
    if (!code) return JS_UNDEFINED;
    std::string key = "on" + type + "\n" + *code;
    auto it = attributeHandlers_.find(key);
    if (it != attributeHandlers_.end()) return JS_DupValue(ctx_, it->second);
    std::string source = "(function(event) {\n" + *code + "\n})";
    JSValue fn = JS_Eval(ctx_, source.c_str(), source.size(), ("on" + type).c_str(), JS_EVAL_TYPE_GLOBAL);
    if (JS_IsException(fn)) {
        reportException();
        return JS_UNDEFINED;
    }
    attributeHandlers_[key] = JS_DupValue(ctx_, fn);
    return fn;
}

bool ScriptContext::dispatch(Node* target, JSValue eventObject) {
    Event* e = eventOf(eventObject);
    if (!e || e->dispatching || retired_) return false;
    ScriptEntry entry(this);
    e->dispatching = true;
    e->stopPropagation = e->stopImmediatePropagation = false;
    e->targetIsWindow = target == nullptr;
    e->target = target;
    // The path: the target, its ancestors, then the window for nodes of
    // this context's document.
    std::vector<RefPtr<Node>> path;
    for (Node* n = target; n; n = n->parent()) path.push_back(RefPtr<Node>(n));
    bool toWindow = target == nullptr || (!path.empty() && path.back().get() == document_.get());
    bool ran = false, stopImmediate = false;
    JSValue global = JS_GetGlobalObject(ctx_);
    auto visit = [&](size_t index, bool window, int phase) {
        e->phase = phase;
        e->currentTargetIsWindow = window;
        e->currentTarget = window ? RefPtr<Node>() : path[index];
        JSValue self = window ? JS_DupValue(ctx_, global) : wrap(path[index].get());
        stopImmediate = false;
        if (window) ran |= invokeListeners(eventObject, self, windowListeners_, phase, e->type, &stopImmediate);
        else ran |= invokeListeners(eventObject, self, path[index]->listeners(), phase, e->type, &stopImmediate);
        // "on<type>" properties (or attributes) run in the target and
        // bubbling phases.
        if (phase != 1 && !stopImmediate) {
            JSValue handler = JS_GetPropertyStr(ctx_, self, ("on" + e->type).c_str());
            if (!JS_IsFunction(ctx_, handler)) {
                JS_FreeValue(ctx_, handler);
                handler = attributeHandler(window ? nullptr : path[index].get(), e->type);
            }
            if (JS_IsFunction(ctx_, handler)) {
                JSValue r = JS_Call(ctx_, handler, self, 1, &eventObject);
                ran = true;
                if (JS_IsException(r)) reportException();
                else if (JS_IsBool(r) && !JS_VALUE_GET_BOOL(r) && e->cancelable) e->defaultPrevented = true;
                JS_FreeValue(ctx_, r);
            }
            JS_FreeValue(ctx_, handler);
        }
        JS_FreeValue(ctx_, self);
    };
    // Capture: window, then outermost ancestor down to the parent.
    if (toWindow && target) visit(0, true, 1);
    for (size_t i = path.size(); i-- > 1 && !e->stopPropagation;) visit(i, false, 1);
    // Target.
    if (!e->stopPropagation) {
        if (target) {
            // At the target both capture and bubble listeners run.
            e->phase = 2;
            visit(0, false, 2);
        } else {
            visit(0, true, 2);
        }
    }
    // Bubble.
    if (e->bubbles && target) {
        for (size_t i = 1; i < path.size() && !e->stopPropagation; ++i) visit(i, false, 3);
        if (toWindow && !e->stopPropagation) visit(0, true, 3);
    }
    JS_FreeValue(ctx_, global);
    e->dispatching = false;
    e->phase = 0;
    e->currentTarget = RefPtr<Node>();
    return ran;
}

bool ScriptContext::dispatchToWindow(JSValue eventObject) { return dispatch(nullptr, eventObject); }

} // namespace wke
