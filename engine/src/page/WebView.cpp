#include "page/WebView.h"

#include "bindings/ScriptContext.h"
#include "bindings/ScriptRuntime.h"
#include "bindings/ValueHandles.h"
#include "core/Text.h"
#include "dom/Event.h"
#include "loader/DocumentLoader.h"
#include "loader/EventLoop.h"
#include "page/Rendering.h"
#include "painting/Painter.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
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
}  // namespace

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
    if (destroyed_)
        return;
    destroyed_ = true;
    liveViews().erase(this);
    if (frameTimer_)
        EventLoop::instance().cancelTimer(frameTimer_);
    frameTimer_ = 0;
    dyingViews().insert(this);
    loader_->cancel();
    ScriptContext* c = context_;
    context_ = nullptr;
    if (c)
        c->retire();
    if (contexts_ == 0) {
        EventLoop::instance().post([this]() { delete this; });
    }
}

void WebView::contextDestroyed() {
    if (--contexts_ == 0 && destroyed_)
        EventLoop::instance().post([this]() { delete this; });
}

void WebView::destroyAll() {
    std::vector<WebView*> views(liveViews().begin(), liveViews().end());
    for (WebView* v : views)
        v->destroy();
    ScriptContext::destroyRetired();
    std::vector<WebView*> dying(dyingViews().begin(), dyingViews().end());
    for (WebView* v : dying)
        if (v->contexts_ == 0)
            delete v;
}

Document* WebView::document() const { return context_ ? context_->document() : nullptr; }

ScriptContext* WebView::replaceDocument(const Url& url) {
    ScriptContext* old = context_;
    RefPtr<Document> doc(new Document(url));
    // Cookies outlive the page within the view, for pages of one origin.
    if (old && old->document() && old->document()->url().origin() == url.origin())
        doc->cookie() = old->document()->cookie();
    context_ = ScriptContext::create(this, doc, !url.isNetwork());
    if (old)
        old->retire();
    dirty_ = true;
    return context_;
}

void WebView::loadFile(const std::wstring& name) {
    std::string n = toUtf8(name);
    loader_->start(Url::fromFileName(n));
}

void WebView::loadUrl(const std::wstring& url) {
    Url u = Url::parse(toUtf8(url));
    if (!u.valid())
        u = Url::fromFileName(toUtf8(url));
    loader_->start(u);
}

void WebView::navigate(const Url& url) { loader_->start(url); }

jsValue WebView::runScript(const std::wstring& script) {
    ScriptContext* sc = context_;
    if (!sc)
        return ValueHandles::undefinedValue();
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
    jsValue handle =
        ValueHandles::instance().toHandle(ctx, result, owner && owner->alive() ? owner : nullptr);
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

bool WebView::dirty() const {
    Document* d = document();
    return dirty_ || frameDue_ || (d && d->version() != paintedVersion_);
}

void WebView::updateLayout() {
    if (Document* d = document())
        Rendering::of(d).update(width_, height_);
}

void WebView::paint(void* bits, int pitch) {
    updateLayout();
    Document* d = document();
    std::vector<DisplayItem> items = displayItems(d);
    // Only what changed is repainted when the same buffer is painted again;
    // anything else (a new size, buffer or page, or a forced paint) repaints
    // everything.
    bool full = dirty_ || bits != paintedBits_ || pitch != paintedPitch_ || width_ != paintedW_ ||
                height_ != paintedH_ || d != paintedDocument_;
    IntRect view{0, 0, width_, height_};
    std::vector<IntRect> areas;
    if (full) {
        areas.push_back(view);
    } else {
        bool reorder = false;
        areas = damageBetween(painted_, items, reorder);
        if (reorder)
            areas = {view};
    }
    PaintResult result;
    lastPainted_ = IntRect();
    for (const IntRect& r : areas) {
        IntRect area = r.intersected(view);
        if (area.empty())
            continue;
        PaintResult one = paintDocument(d, transparent_, {bits, pitch, width_, height_}, area);
        if (one.repaintInMs >= 0 && (result.repaintInMs < 0 || one.repaintInMs < result.repaintInMs))
            result.repaintInMs = one.repaintInMs;
        lastPainted_ = lastPainted_.united(area);
    }
    painted_ = std::move(items);
    paintedDocument_ = d;
    paintedBits_ = bits;
    paintedPitch_ = pitch;
    paintedW_ = width_;
    paintedH_ = height_;
    dirty_ = false;
    frameDue_ = false;
    if (d)
        paintedVersion_ = d->version();
    // Animated images and the caret ask for the next frame.
    if (frameTimer_) {
        EventLoop::instance().cancelTimer(frameTimer_);
        frameTimer_ = 0;
    }
    if (result.repaintInMs >= 0) {
        WebView* self = this;
        frameTimer_ =
            EventLoop::instance().startTimer(unsigned(std::max(10.0, result.repaintInMs)), false, [self]() {
                if (!isLive(self))
                    return;
                self->frameTimer_ = 0;
                self->frameDue_ = true;
            });
    }
}

// The element under a point of the view, from layout (the root when the
// point hits nothing, the document itself when there is no root).
static Node* targetAt(WebView* view, int x, int y, double& pageX, double& pageY) {
    Document* d = view->document();
    pageX = x;
    pageY = y;
    if (!d)
        return nullptr;
    view->updateLayout();
    LayoutTree& layout = Rendering::of(d).layout();
    float sx, sy;
    layout.scroll(nullptr, sx, sy);
    pageX = x + sx;
    pageY = y + sy;
    if (Element* e = layout.hitTest(float(pageX), float(pageY)))
        return e;
    if (Element* r = d->documentElement())
        return r;
    return d;
}

static bool dispatchInput(ScriptContext* sc, Node* target, Event* e) {
    if (!sc || !sc->alive() || !target) {
        delete e;
        return false;
    }
    JSValue ev = sc->newEvent(e);
    if (JS_IsException(ev))
        return false;
    bool ran = sc->dispatch(target, ev);
    JS_FreeValueRT(ScriptRuntime::runtime(), ev);
    return ran;
}

static Event* mouseEventAt(const char* type, Node* target, int x, int y, double pageX, double pageY,
                           int button, unsigned flags) {
    auto* e = new Event;
    e->type = type;
    e->interface = EventInterface::MouseEvent;
    e->bubbles = true;
    e->cancelable = strcmp(type, "mousemove") != 0 || true;
    MouseEventData& m = e->mouse;
    m.clientX = x, m.clientY = y, m.pageX = pageX, m.pageY = pageY, m.screenX = x, m.screenY = y;
    // offsetX/Y: from the target's padding edge.
    m.offsetX = x, m.offsetY = y;
    if (target && target->isElement() && target->document()) {
        if (LayoutBox* box = Rendering::of(target->document()).layout().boxFor(target)) {
            Rect r = box->kind == BoxKind::Block ? box->paddingBox() : box->borderBox();
            m.offsetX = pageX - r.x;
            m.offsetY = pageY - r.y;
        }
    }
    m.button = button;
    m.buttons = (flags & MK_LBUTTON ? 1 : 0) | (flags & MK_RBUTTON ? 2 : 0) | (flags & MK_MBUTTON ? 4 : 0);
    e->ctrlKey = flags & MK_CONTROL;
    e->shiftKey = flags & MK_SHIFT;
    e->altKey = GetKeyState(VK_MENU) < 0;
    return e;
}

bool WebView::mouseEvent(unsigned message, int x, int y, unsigned flags) {
    const char* type = nullptr;
    int button = 0;
    switch (message) {
    case WM_MOUSEMOVE:
        type = "mousemove";
        break;
    case WM_LBUTTONDOWN:
        type = "mousedown";
        break;
    case WM_LBUTTONUP:
        type = "mouseup";
        break;
    case WM_LBUTTONDBLCLK:
        type = "dblclick";
        break;
    case WM_RBUTTONDOWN:
        type = "mousedown";
        button = 2;
        break;
    case WM_RBUTTONUP:
        type = "mouseup";
        button = 2;
        break;
    case WM_RBUTTONDBLCLK:
        type = "dblclick";
        button = 2;
        break;
    case WM_MBUTTONDOWN:
        type = "mousedown";
        button = 1;
        break;
    case WM_MBUTTONUP:
        type = "mouseup";
        button = 1;
        break;
    case WM_MBUTTONDBLCLK:
        type = "dblclick";
        button = 1;
        break;
    default:
        return false;
    }
    double pageX, pageY;
    RefPtr<Node> target(targetAt(this, x, y, pageX, pageY));
    if (!target)
        return false;
    if (message == WM_MOUSEMOVE && document() && target->isElement())
        document()->setHoverElement(static_cast<Element*>(target.get()));
    bool ran = dispatchInput(context_, target.get(),
                             mouseEventAt(type, target.get(), x, y, pageX, pageY, button, flags));
    if (message == WM_LBUTTONUP && context_)
        ran |= dispatchInput(context_, target.get(),
                             mouseEventAt("click", target.get(), x, y, pageX, pageY, button, flags));
    return ran;
}

bool WebView::mouseWheel(int x, int y, int delta, unsigned flags) {
    double pageX, pageY;
    RefPtr<Node> target(targetAt(this, x, y, pageX, pageY));
    Event* e = mouseEventAt("mousewheel", target.get(), x, y, pageX, pageY, 0, flags);
    e->interface = EventInterface::WheelEvent;
    e->mouse.wheelDelta = delta;
    e->mouse.deltaY = -delta;
    return dispatchInput(context_, target.get(), e);
}

// Keys go to the focused element, else the body.
static Node* keyTarget(Document* d) {
    if (!d)
        return nullptr;
    if (Element* f = d->focusedElement())
        if (f->isConnected())
            return f;
    if (Element* b = d->body())
        return b;
    if (Element* r = d->documentElement())
        return r;
    return d;
}

bool WebView::keyEvent(const char* type, unsigned code, unsigned flags, bool systemKey) {
    RefPtr<Node> target(keyTarget(document()));
    bool press = strcmp(type, "keypress") == 0;
    auto* e = new Event;
    e->type = type;
    e->interface = EventInterface::KeyboardEvent;
    e->bubbles = e->cancelable = true;
    e->keyboard.keyCode = code;
    e->keyboard.charCode = press ? code : 0;
    e->keyboard.repeat = flags & 0x4000;
    e->altKey = systemKey;
    e->ctrlKey = GetKeyState(VK_CONTROL) < 0;
    e->shiftKey = GetKeyState(VK_SHIFT) < 0;
    if (press && code >= 32)
        e->keyboard.key = toUtf8(std::wstring(1, wchar_t(code)));
    return dispatchInput(context_, target.get(), e);
}

bool WebView::contextMenu(int x, int y, unsigned flags) {
    double pageX, pageY;
    RefPtr<Node> target(targetAt(this, x, y, pageX, pageY));
    return dispatchInput(context_, target.get(),
                         mouseEventAt("contextmenu", target.get(), x, y, pageX, pageY, 2, flags));
}

void WebView::focus(bool focused) {
    ScriptContext* sc = context_;
    if (!sc || !sc->alive())
        return;
    auto* e = new Event;
    e->type = focused ? "focus" : "blur";
    JSValue ev = sc->newEvent(e);
    sc->dispatchToWindow(ev);
    JS_FreeValueRT(ScriptRuntime::runtime(), ev);
}

}  // namespace wke
