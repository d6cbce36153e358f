#include "page/WebView.h"

#include "bindings/ScriptContext.h"
#include "bindings/ScriptRuntime.h"
#include "bindings/ValueHandles.h"
#include "core/Text.h"
#include "dom/Event.h"
#include "editing/InputHandler.h"
#include "loader/DocumentLoader.h"
#include "loader/EventLoop.h"
#include "loader/ImageCache.h"
#include "page/Rendering.h"
#include "painting/Painter.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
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

WebView::WebView()
    : loader_(std::make_unique<DocumentLoader>(this)), input_(std::make_unique<InputHandler>(*this)) {
    globalExec_.view = this;
}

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
    input_->documentReplaced();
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
    return dirty_ || frameDue_ || (d && d->version() != paintedVersion_) || input_->popupChanged();
}

void WebView::updateLayout() {
    if (Document* d = document())
        Rendering::of(d).update(width_, height_);
}

void WebView::paint(void* bits, int pitch) {
    updateLayout();
    Document* d = document();
    double wake = -1;
    std::vector<DisplayItem> items = displayItems(d, &wake);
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
    // An open select's list is drawn over the page.
    IntRect popupDamage = input_->takePopupDamage();
    if (!full && !popupDamage.empty())
        areas.push_back(popupDamage);
    PaintResult result;
    lastPainted_ = IntRect();
    for (const IntRect& r : areas) {
        IntRect area = r.intersected(view);
        if (area.empty())
            continue;
        PaintResult one = paintDocument(d, transparent_, {bits, pitch, width_, height_}, area);
        if (input_->popup().isOpen())
            paintSelectPopup(input_->popup(), {bits, pitch, width_, height_}, area);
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
    // Animated images and the caret ask for the next frame, also when this
    // paint found nothing to repaint (a timer that fired a little early): the
    // wake then comes from the items, not from what was painted.
    if (frameTimer_) {
        EventLoop::instance().cancelTimer(frameTimer_);
        frameTimer_ = 0;
    }
    if (wake >= 0 && (result.repaintInMs < 0 || wake < result.repaintInMs))
        result.repaintInMs = wake;
    if (result.repaintInMs >= 0)
        scheduleFrame(paintClockMs() + std::max(10.0, result.repaintInMs));
}

// The view becomes dirty at `atMs` on the paint clock, not before: a timer
// may fire a little early, and a paint then would show the same frame.
void WebView::scheduleFrame(double atMs) {
    WebView* self = this;
    double wait = atMs - paintClockMs();
    if (wait <= 0) {
        frameDue_ = true;
        return;
    }
    frameTimer_ = EventLoop::instance().startTimer(unsigned(std::ceil(wait)), false, [self, atMs]() {
        if (!isLive(self))
            return;
        self->frameTimer_ = 0;
        self->scheduleFrame(atMs);
    });
}

bool WebView::mouseEvent(unsigned message, int x, int y, unsigned flags) {
    return input_->mouseEvent(message, x, y, flags);
}

bool WebView::mouseWheel(int x, int y, int delta, unsigned flags) {
    return input_->mouseWheel(x, y, delta, flags);
}

bool WebView::keyEvent(const char* type, unsigned code, unsigned flags, bool systemKey) {
    if (!strcmp(type, "keydown"))
        return input_->keyDown(code, flags, systemKey);
    if (!strcmp(type, "keyup"))
        return input_->keyUp(code, flags, systemKey);
    return input_->keyPress(code, flags, systemKey);
}

bool WebView::contextMenu(int x, int y, unsigned flags) { return input_->contextMenu(x, y, flags); }

void WebView::focus(bool focused) { input_->viewFocused(focused); }

wkeRect WebView::caret() { return input_->caret(); }

}  // namespace wke
