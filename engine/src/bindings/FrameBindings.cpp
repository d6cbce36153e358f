// Frames seen from script: window.parent, top, frames and frameElement, and
// the iframe element's contentWindow and contentDocument. A window of
// another origin, or of another trust (a page that may call the bound
// functions beside one that may not), is never handed out: script gets a
// stand-in whose every use throws a SecurityError.
#include "bindings/JsUtil.h"
#include "bindings/NodeWrappers.h"
#include "bindings/ScriptContext.h"
#include "bindings/ScriptRuntime.h"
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

JSValue crossOriginWindow(JSContext* ctx, const std::string& origin) {
    static const char kFactory[] =
        "(function(origin){"
        "var deny=function(){var e=new Error('Blocked a frame with origin \"'+origin+"
        "'\" from accessing a cross-origin frame.');e.name='SecurityError';throw e;};"
        "return new Proxy(Object.create(null),{get:deny,set:deny,has:deny,deleteProperty:deny,"
        "defineProperty:deny,ownKeys:deny,getOwnPropertyDescriptor:deny,setPrototypeOf:deny,"
        "getPrototypeOf:function(){return null;}});})";
    JSValue factory = JS_Eval(ctx, kFactory, sizeof kFactory - 1, "<frames>", JS_EVAL_TYPE_GLOBAL);
    if (JS_IsException(factory))
        return factory;
    JSValue arg = newString(ctx, origin);
    JSValue proxy = JS_Call(ctx, factory, JS_UNDEFINED, 1, &arg);
    JS_FreeValue(ctx, arg);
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
    return crossOriginWindow(ctx, originOf(sc ? sc->view() : nullptr));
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
    JSValue element = sc.proto(Proto::Element);
    defineMagicAccessor(ctx, element, "contentWindow", contentGet, nullptr, kContentWindow);
    defineMagicAccessor(ctx, element, "contentDocument", contentGet, nullptr, kContentDocument);
}

}  // namespace wke
