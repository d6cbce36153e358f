// Frames seen from script: window.parent, top, frames and frameElement, and
// the iframe element's contentWindow and contentDocument. A window of
// another origin, or of another trust (a page that may call the bound
// functions beside one that may not), is never handed out: script gets a
// stand-in whose every use throws a SecurityError, except postMessage.
// window.postMessage(data, targetOrigin) sends a copy of data (through
// JSON) to a window, which gets a "message" event in a task of its own.
#include "bindings/JsUtil.h"
#include "bindings/NodeWrappers.h"
#include "bindings/ScriptContext.h"
#include "bindings/ScriptRuntime.h"
#include "dom/Event.h"
#include "loader/EventLoop.h"
#include "page/WebView.h"

namespace wke {

namespace {

// The origin a view's page has: its address's, or for a page without one
// (an empty frame) the origin of the page holding it.
std::string originOf(WebView* view) {
    for (WebView* v = view; v; v = v->parentView()) {
        Document* d = v->document();
        if (d && d->url().valid())
            return d->url().origin();
    }
    return "null";
}

bool mayReach(ScriptContext* from, WebView* target) {
    ScriptContext* to = target ? target->context() : nullptr;
    if (!from || !to || !from->view())
        return false;
    return from->trusted() == to->trusted() && originOf(from->view()) == originOf(target);
}

// The stand-in for a window script may not reach; post is the target's
// own postMessage, the one thing it lets through.
JSValue crossOriginWindow(JSContext* ctx, const std::string& origin, JSValue post) {
    static const char kFactory[] =
        "(function(origin,post){"
        "var deny=function(){var e=new Error('Blocked a frame with origin \"'+origin+"
        "'\" from accessing a cross-origin frame.');e.name='SecurityError';throw e;};"
        "return new Proxy(Object.create(null),{get:function(t,k){if(k==='postMessage')return post;"
        "return deny();},set:deny,has:deny,deleteProperty:deny,"
        "defineProperty:deny,ownKeys:deny,getOwnPropertyDescriptor:deny,setPrototypeOf:deny,"
        "getPrototypeOf:function(){return null;}});})";
    JSValue factory = JS_Eval(ctx, kFactory, sizeof kFactory - 1, "<frames>", JS_EVAL_TYPE_GLOBAL);
    if (JS_IsException(factory)) {
        JS_FreeValue(ctx, post);
        return factory;
    }
    JSValue args[2] = {newString(ctx, origin), post};
    JSValue proxy = JS_Call(ctx, factory, JS_UNDEFINED, 2, args);
    JS_FreeValue(ctx, args[0]);
    JS_FreeValue(ctx, args[1]);
    JS_FreeValue(ctx, factory);
    return proxy;
}

// The window object of target as script in sc may see it.
JSValue windowFor(JSContext* ctx, ScriptContext* sc, WebView* target) {
    ScriptContext* tc = target ? target->context() : nullptr;
    if (!tc || !tc->alive())
        return JS_NULL;
    if (tc == sc || mayReach(sc, target))
        return JS_GetGlobalObject(tc->js());
    JSValue global = JS_GetGlobalObject(tc->js());
    JSValue post = JS_GetPropertyStr(tc->js(), global, "postMessage");
    JS_FreeValue(tc->js(), global);
    return crossOriginWindow(ctx, originOf(sc ? sc->view() : nullptr), post);
}

// window.postMessage(data, targetOrigin): the window is the one whose
// function this is; the sender is the page whose script is running. The
// event is dispatched later, to the target's page as it is then, and only
// when that page's origin is targetOrigin ("*": any, "/": the sender's).
JSValue postMessage(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    ScriptContext* target = ScriptContext::from(ctx);
    ScriptContext* sender = ScriptRuntime::enteredContext();
    if (!sender)
        sender = target;
    if (argc < 2)
        return JS_ThrowTypeError(ctx, "postMessage needs a message and a target origin");
    std::string wanted = toStdString(ctx, argv[1]);
    WebView* from = sender ? sender->view() : nullptr;
    std::string senderOrigin = originOf(from);
    if (wanted == "/") {
        wanted = senderOrigin;
    } else if (wanted != "*") {
        Url url = Url::parse(wanted);
        if (!url.valid())
            return JS_ThrowSyntaxError(ctx, "postMessage: invalid target origin '%s'", wanted.c_str());
        wanted = url.origin();
    }
    // The copy: what JSON keeps of the value (undefined when nothing).
    JSValue json = JS_JSONStringify(ctx, argv[0], JS_UNDEFINED, JS_UNDEFINED);
    if (JS_IsException(json))
        return json;
    bool hasData = !JS_IsUndefined(json);
    std::string data = hasData ? toStdString(ctx, json) : std::string();
    JS_FreeValue(ctx, json);
    WebView* to = target ? target->view() : nullptr;
    if (!to)
        return JS_UNDEFINED;
    EventLoop::instance().post([to, target, from, wanted, senderOrigin, hasData, data]() {
        if (!WebView::isLive(to) || to->context() != target || !target->alive())
            return;
        if (wanted != "*" && wanted != originOf(to))
            return;
        JSContext* tctx = target->js();
        auto* e = new Event;
        e->type = "message";
        JSValue ev = target->newEvent(e);
        JSValue value = hasData ? JS_ParseJSON(tctx, data.c_str(), data.size(), "<message>") : JS_UNDEFINED;
        if (JS_IsException(value)) {
            JS_FreeValue(tctx, JS_GetException(tctx));
            value = JS_UNDEFINED;
        }
        JS_DefinePropertyValueStr(tctx, ev, "data", value, JS_PROP_C_W_E);
        JS_DefinePropertyValueStr(tctx, ev, "origin", newString(tctx, senderOrigin), JS_PROP_C_W_E);
        JS_DefinePropertyValueStr(tctx, ev, "lastEventId", newString(tctx, ""), JS_PROP_C_W_E);
        JSValue source = WebView::isLive(from) ? windowFor(tctx, target, from) : JS_NULL;
        if (JS_IsException(source)) {
            JS_FreeValue(tctx, JS_GetException(tctx));
            source = JS_NULL;
        }
        JS_DefinePropertyValueStr(tctx, ev, "source", source, JS_PROP_C_W_E);
        JS_DefinePropertyValueStr(tctx, ev, "ports", JS_NewArray(tctx), JS_PROP_C_W_E);
        target->dispatchToWindow(ev);
        JS_FreeValue(tctx, ev);
    });
    return JS_UNDEFINED;
}

enum { kParent, kTop };

JSValue relativeWindow(JSContext* ctx, JSValueConst, int, JSValueConst*, int magic) {
    ScriptContext* sc = ScriptContext::from(ctx);
    if (!sc || !sc->view())
        return JS_GetGlobalObject(ctx);
    WebView* v = sc->view();
    WebView* target = magic == kTop ? v->topView() : v->parentView() ? v->parentView() : v;
    if (target == v)
        return JS_GetGlobalObject(ctx);
    return windowFor(ctx, sc, target);
}

JSValue framesGet(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    ScriptContext* sc = ScriptContext::from(ctx);
    JSValue list = JS_NewObject(ctx);
    if (!sc || !sc->view()) {
        setValue(ctx, list, "length", JS_NewInt32(ctx, 0));
        return list;
    }
    WebView* v = sc->view();
    v->syncFrames();
    std::vector<WebView*> frames = v->frames();
    int i = 0;
    for (WebView* f : frames) {
        JSValue w = windowFor(ctx, sc, f);
        if (Element* owner = f->ownerElement()) {
            std::string name = owner->attributeOr("name");
            if (name.empty())
                name = owner->attributeOr("id");
            if (!name.empty() && name != "length")
                setValue(ctx, list, name.c_str(), JS_DupValue(ctx, w));
        }
        JS_SetPropertyUint32(ctx, list, uint32_t(i++), w);
    }
    setValue(ctx, list, "length", JS_NewInt32(ctx, i));
    return list;
}

JSValue frameElementGet(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    ScriptContext* sc = ScriptContext::from(ctx);
    WebView* v = sc ? sc->view() : nullptr;
    if (!v || !v->parentView() || !v->ownerElement() || !mayReach(sc, v->parentView()))
        return JS_NULL;
    return v->parentView()->context()->wrap(v->ownerElement());
}

WebView* frameOfElement(ScriptContext* sc, Element* e) {
    if (!sc || !sc->view() || !(e->hasTag("iframe") || e->hasTag("frame")))
        return nullptr;
    WebView* holder = sc->view()->topView()->viewOf(e->document());
    return holder ? holder->frameFor(e) : nullptr;
}

enum { kContentWindow, kContentDocument };

JSValue contentGet(JSContext* ctx, JSValueConst self, int, JSValueConst*, int magic) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    if (!(e->hasTag("iframe") || e->hasTag("frame")))
        return JS_UNDEFINED;
    ScriptContext* sc = ScriptContext::from(ctx);
    WebView* frame = frameOfElement(sc, e);
    if (!frame)
        return JS_NULL;
    if (magic == kContentWindow)
        return windowFor(ctx, sc, frame);
    ScriptContext* tc = frame->context();
    if (!tc || !tc->alive() || !(tc == sc || mayReach(sc, frame)))
        return JS_NULL;
    return tc->wrap(tc->document());
}

}  // namespace

void installFrameBindings(ScriptContext& sc, JSContext* ctx, JSValueConst global) {
    defineMagicAccessor(ctx, global, "parent", relativeWindow, nullptr, kParent);
    defineMagicAccessor(ctx, global, "top", relativeWindow, nullptr, kTop);
    defineAccessor(ctx, global, "frames", framesGet);
    defineAccessor(ctx, global, "frameElement", frameElementGet);
    static const JSCFunctionListEntry methods[] = {functionEntry("postMessage", 2, postMessage)};
    setFunctionList(ctx, global, methods);
    JSValue element = sc.proto(Proto::Element);
    defineMagicAccessor(ctx, element, "contentWindow", contentGet, nullptr, kContentWindow);
    defineMagicAccessor(ctx, element, "contentDocument", contentGet, nullptr, kContentDocument);
}

}  // namespace wke
