#include "page/WebView.h"

#include "bindings/ScriptContext.h"
#include "bindings/ValueHandles.h"
#include "core/Text.h"
#include "dom/Event.h"
#include "loader/DocumentLoader.h"
#include "loader/EventLoop.h"
#include "painting/Painter.h"

#include <windows.h>

#include <unordered_set>

namespace wke {

namespace {
std::unordered_set<WebView*>& liveViews() {
    static std::unordered_set<WebView*> views;
    return views;
}
std::unordered_set<WebView*>& dyingViews() {
    static std::unordered_set<WebView*> views;
    return views;
}
} // namespace

WebView* WebView::create() {
    auto* view = new WebView;
    liveViews().insert(view);
    // A view starts with an empty page of its own.
    if (!view->replaceDocument(Url())) {
        view->destroy();
        return nullptr;
    }
    return view;
}

bool WebView::isLive(const WebView* view) { return view && liveViews().count(const_cast<WebView*>(view)); }

WebView::WebView() : loader_(std::make_unique<DocumentLoader>(this)) { globalExec_.view = this; }

WebView::~WebView() {
    globalExec_.magic = 0;
    dyingViews().erase(this);
}

void WebView::destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    liveViews().erase(this);
    dyingViews().insert(this);
    loader_->cancel();
    ScriptContext* c = context_;
    context_ = nullptr;
    if (c) c->retire();
    if (contexts_ == 0) {
        EventLoop::instance().post([this]() { delete this; });
    }
}

void WebView::contextDestroyed() {
    if (--contexts_ == 0 && destroyed_) EventLoop::instance().post([this]() { delete this; });
}

void WebView::destroyAll() {
    std::vector<WebView*> views(liveViews().begin(), liveViews().end());
    for (WebView* v : views) v->destroy();
    ScriptContext::destroyRetired();
    std::vector<WebView*> dying(dyingViews().begin(), dyingViews().end());
    for (WebView* v : dying)
        if (v->contexts_ == 0) delete v;
}

Document* WebView::document() const { return context_ ? context_->document() : nullptr; }

ScriptContext* WebView::replaceDocument(const Url& url) {
    ScriptContext* old = context_;
    RefPtr<Document> doc(new Document(url));
    doc->setMutationObserver([this]() { dirty_ = true; });
    // Cookies outlive the page within the view, for pages of one origin.
    if (old && old->document() && old->document()->url().origin() == url.origin())
        doc->cookie() = old->document()->cookie();
    context_ = ScriptContext::create(this, doc, !url.isNetwork());
    if (old) old->retire();
    dirty_ = true;
    return context_;
}

void WebView::loadFile(const std::wstring& name) {
    std::string n = toUtf8(name);
    loader_->start(Url::fromFileName(n));
}

void WebView::loadUrl(const std::wstring& url) {
    Url u = Url::parse(toUtf8(url));
    if (!u.valid()) u = Url::fromFileName(toUtf8(url));
    loader_->start(u);
}

void WebView::navigate(const Url& url) { loader_->start(url); }

jsValue WebView::runScript(const std::wstring& script) {
    ScriptContext* sc = context_;
    if (!sc) return ValueHandles::undefinedValue();
    uint32_t serial = sc->serial();
    std::string code = toUtf8(script);
    JSValue result = JS_UNDEFINED;
    {
        ScriptEntry entry(sc);
        result = JS_Eval(sc->js(), code.c_str(), code.size(), "<run>", JS_EVAL_TYPE_GLOBAL);
        if (JS_IsException(result)) {
            sc->reportException();
            result = JS_UNDEFINED;
        }
    }
    // The value belongs to the caller's scope, outside the one just closed.
    ScriptContext* owner = ScriptContext::bySerial(serial);
    JSContext* ctx = owner ? owner->js() : ScriptRuntime::utilityContext();
    jsValue handle = ValueHandles::instance().toHandle(ctx, result, owner && owner->alive() ? owner : nullptr);
    JS_FreeValueRT(ScriptRuntime::runtime(), result);
    return handle;
}

void WebView::resize(int width, int height) {
    width_ = width < 0 ? 0 : width;
    height_ = height < 0 ? 0 : height;
    dirty_ = true;
    if (context_ && context_->alive()) {
        auto* e = new Event;
        e->type = "resize";
        JSValue ev = context_->newEvent(e);
        ScriptContext* sc = context_;
        sc->dispatchToWindow(ev);
        JS_FreeValueRT(ScriptRuntime::runtime(), ev);
    }
}

void WebView::paint(void* bits, int pitch) {
    paintDocument(document(), transparent_, {bits, pitch, width_, height_});
    dirty_ = false;
}

namespace {

// Target of input until hit testing exists: the body, else the root.
Node* inputTarget(Document* d) {
    if (!d) return nullptr;
    if (Element* b = d->body()) return b;
    if (Element* r = d->documentElement()) return r;
    return d;
}

void setNumber(JSContext* ctx, JSValue obj, const char* name, double v) {
    JS_SetPropertyStr(ctx, obj, name, JS_NewFloat64(ctx, v));
}

void setBool(JSContext* ctx, JSValue obj, const char* name, bool v) {
    JS_SetPropertyStr(ctx, obj, name, JS_NewBool(ctx, v));
}

} // namespace

static bool dispatchInput(ScriptContext* sc, Node* target, const char* type, bool bubbles, bool cancelable,
                          const std::function<void(JSContext*, JSValue)>& fill) {
    if (!sc || !sc->alive() || !target) return false;
    auto* e = new Event;
    e->type = type;
    e->bubbles = bubbles;
    e->cancelable = cancelable;
    JSValue ev = sc->newEvent(e);
    if (JS_IsException(ev)) return false;
    fill(sc->js(), ev);
    bool ran = sc->dispatch(target, ev);
    JS_FreeValueRT(ScriptRuntime::runtime(), ev);
    return ran;
}

bool WebView::mouseEvent(unsigned message, int x, int y, unsigned flags) {
    const char* type = nullptr;
    int button = 0;
    switch (message) {
    case WM_MOUSEMOVE: type = "mousemove"; break;
    case WM_LBUTTONDOWN: type = "mousedown"; break;
    case WM_LBUTTONUP: type = "mouseup"; break;
    case WM_LBUTTONDBLCLK: type = "dblclick"; break;
    case WM_RBUTTONDOWN: type = "mousedown"; button = 2; break;
    case WM_RBUTTONUP: type = "mouseup"; button = 2; break;
    case WM_RBUTTONDBLCLK: type = "dblclick"; button = 2; break;
    case WM_MBUTTONDOWN: type = "mousedown"; button = 1; break;
    case WM_MBUTTONUP: type = "mouseup"; button = 1; break;
    case WM_MBUTTONDBLCLK: type = "dblclick"; button = 1; break;
    default: return false;
    }
    auto fill = [&](JSContext* ctx, JSValue ev) {
        for (const char* n : {"clientX", "pageX", "screenX", "offsetX", "x"}) setNumber(ctx, ev, n, x);
        for (const char* n : {"clientY", "pageY", "screenY", "offsetY", "y"}) setNumber(ctx, ev, n, y);
        setNumber(ctx, ev, "button", button);
        setNumber(ctx, ev, "which", button == 0 ? 1 : button == 1 ? 2 : 3);
        setNumber(ctx, ev, "buttons", (flags & MK_LBUTTON ? 1 : 0) | (flags & MK_RBUTTON ? 2 : 0) | (flags & MK_MBUTTON ? 4 : 0));
        setBool(ctx, ev, "ctrlKey", flags & MK_CONTROL);
        setBool(ctx, ev, "shiftKey", flags & MK_SHIFT);
        setBool(ctx, ev, "altKey", false);
        setBool(ctx, ev, "metaKey", false);
    };
    Node* target = inputTarget(document());
    RefPtr<Node> keep(target);
    bool ran = dispatchInput(context_, target, type, true, true, fill);
    if (message == WM_LBUTTONUP && context_) ran |= dispatchInput(context_, target, "click", true, true, fill);
    return ran;
}

bool WebView::mouseWheel(int x, int y, int delta, unsigned flags) {
    Node* target = inputTarget(document());
    RefPtr<Node> keep(target);
    return dispatchInput(context_, target, "mousewheel", true, true, [&](JSContext* ctx, JSValue ev) {
        setNumber(ctx, ev, "clientX", x);
        setNumber(ctx, ev, "clientY", y);
        setNumber(ctx, ev, "wheelDelta", delta);
        setNumber(ctx, ev, "deltaY", -delta);
        setBool(ctx, ev, "ctrlKey", flags & MK_CONTROL);
        setBool(ctx, ev, "shiftKey", flags & MK_SHIFT);
    });
}

bool WebView::keyEvent(const char* type, unsigned code, unsigned flags, bool systemKey) {
    Node* target = inputTarget(document());
    RefPtr<Node> keep(target);
    bool press = strcmp(type, "keypress") == 0;
    return dispatchInput(context_, target, type, true, true, [&](JSContext* ctx, JSValue ev) {
        setNumber(ctx, ev, "keyCode", code);
        setNumber(ctx, ev, "which", code);
        setNumber(ctx, ev, "charCode", press ? code : 0);
        setBool(ctx, ev, "repeat", flags & 0x4000);
        setBool(ctx, ev, "altKey", systemKey);
        setBool(ctx, ev, "ctrlKey", GetKeyState(VK_CONTROL) < 0);
        setBool(ctx, ev, "shiftKey", GetKeyState(VK_SHIFT) < 0);
        if (press && code >= 32) {
            std::wstring ch(1, wchar_t(code));
            JS_SetPropertyStr(ctx, ev, "key", JS_NewString(ctx, toUtf8(ch).c_str()));
        }
    });
}

bool WebView::contextMenu(int x, int y, unsigned) {
    Node* target = inputTarget(document());
    RefPtr<Node> keep(target);
    return dispatchInput(context_, target, "contextmenu", true, true, [&](JSContext* ctx, JSValue ev) {
        setNumber(ctx, ev, "clientX", x);
        setNumber(ctx, ev, "clientY", y);
        setNumber(ctx, ev, "button", 2);
    });
}

void WebView::focus(bool focused) {
    ScriptContext* sc = context_;
    if (!sc || !sc->alive()) return;
    auto* e = new Event;
    e->type = focused ? "focus" : "blur";
    JSValue ev = sc->newEvent(e);
    sc->dispatchToWindow(ev);
    JS_FreeValueRT(ScriptRuntime::runtime(), ev);
}

} // namespace wke
