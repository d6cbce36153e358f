/*
 * Holds a view's pages together: it gives each page a script context, keeps child views for the
 * page's iframe and frame elements, and turns layout into pixels and input into page events.
 * Loading goes through replaceDocument, which swaps the context and retires the old one. A paint
 * first syncs the frames with the tree, lays out, paints each shown frame into its own pixels,
 * then repaints the damaged areas of this view. Input takes the same tree downwards, with
 * coordinates shifted into the frame's box. Views are registered as live or dying, because timers,
 * posted tasks and listeners can outlast them; deletion is posted to the event loop and waits for
 * the view's contexts.
 */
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
#include "style/Animations.h"
#include "style/ComputedStyle.h"

#include <quickjs.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

namespace wke {

namespace {
// Raw pointers of the views that are not destroyed, frames included. A callback that kept a view
// pointer looks it up here before using it, which compares addresses and does not touch the view.
std::unordered_set<WebView*>& liveViews() {
    static std::unordered_set<WebView*> views;
    return views;
}
// Views that destroy() has closed but that are not deleted yet. The destructor takes a view out
// again, and destroyAll() uses the set to find those still waiting.
std::unordered_set<WebView*>& dyingViews() {
    static std::unordered_set<WebView*> views;
    return views;
}

// Transition and animation events go to the script of the view that shows
// their document, with the fields of TransitionEvent and AnimationEvent.
void dispatchAnimationEvents(Document* d, std::vector<AnimationEvent>& events) {
    WebView* view = nullptr;
    for (WebView* v : liveViews())
        if (v->document() == d)
            view = v;
    // Liveness and context are asked again for each event, since a listener of the one before may
    // have closed the view or loaded another page. The events left over are then dropped.
    for (AnimationEvent& a : events) {
        ScriptContext* sc = WebView::isLive(view) ? view->context() : nullptr;
        if (!sc || !sc->alive() || !a.target)
            return;
        JSContext* ctx = sc->js();
        auto* e = new Event;
        e->type = a.type;
        e->bubbles = true;
        JSValue ev = sc->newEvent(e);
        int flags = JS_PROP_ENUMERABLE | JS_PROP_CONFIGURABLE;
        JS_DefinePropertyValueStr(ctx, ev, a.transition ? "propertyName" : "animationName",
                                  JS_NewString(ctx, a.name.c_str()), flags);
        JS_DefinePropertyValueStr(ctx, ev, "elapsedTime", JS_NewFloat64(ctx, a.elapsedTime), flags);
        JS_DefinePropertyValueStr(ctx, ev, "pseudoElement", JS_NewString(ctx, ""), flags);
        sc->dispatch(a.target.get(), ev);
        JS_FreeValue(ctx, ev);
    }
}
}  // namespace

WebView* WebView::create() {
    // Animations tick on the engine's event loop; their events go to pages.
    AnimationController::setHost({[](unsigned ms, std::function<void()> fn) {
                                      return EventLoop::instance().startTimer(ms, true, std::move(fn));
                                  },
                                  [](uint32_t id) { EventLoop::instance().cancelTimer(id); },
                                  [](std::function<void()> fn) { EventLoop::instance().post(std::move(fn)); },
                                  &dispatchAnimationEvents});
    // The view must be in the live set before its first page is made: the observers that
    // replaceDocument installs do nothing for a view that isLive() does not know.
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

namespace {
// Frames inside frames: enough for any page, not for a page that frames
// itself without end.
constexpr int kMaxFrameDepth = 8;
// A frame paints into pixels of its own; a box of absurd size gets a frame
// no larger than this.
constexpr int kMaxFrameSide = 4096;

bool isFrameOwner(const Node* n) {
    if (!n->isElement())
        return false;
    auto* e = static_cast<const Element*>(n);
    return e->hasTag("iframe") || e->hasTag("frame");
}

// A key that changes when the frame must load again. The prefix keeps the two attributes apart:
// srcdoc "x" gives "dx" and src "x" gives "sx". When both are present srcdoc wins, as it does in
// loadFrameSource.
std::string frameSourceOf(const Element* e) {
    const std::string* srcdoc = e->attribute("srcdoc");
    return (srcdoc ? "d" + *srcdoc : "s" + e->attributeOr("src"));
}
}  // namespace

// Makes the child view for a frame element, with an empty page; the caller loads the real source
// afterwards. The view keeps a reference to its element, so the element outlives its removal from
// the tree until syncFrames notices. On failure destroy() also takes the view back out of the
// parent's list.
WebView* WebView::createFrame(WebView* parent, Element* owner) {
    auto* view = new WebView;
    view->parent_ = parent;
    view->owner_ = RefPtr<Element>(owner);
    view->depth_ = parent->depth_ + 1;
    view->scale_ = parent->scale_;
    view->transparent_ = true;  // the parent shows where the frame's page paints nothing
    view->input_ = std::make_unique<InputHandler>(*view, false);
    liveViews().insert(view);
    parent->frames_.push_back(view);
    if (!view->replaceDocument(Url())) {
        view->destroy();
        return nullptr;
    }
    return view;
}

void WebView::destroyFrames() {
    // Works on a copy, because each destroy() calls forgetFrame() on this view, which erases from
    // frames_ during the loop.
    std::vector<WebView*> frames = frames_;
    for (WebView* f : frames)
        f->destroy();
    frames_.clear();
    focusedFrame_ = pointerFrame_ = captureFrame_ = nullptr;
}

// Drops each pointer this view may hold to a frame that is going away. Code that calls into a
// frame and then reads focusedFrame_ or captureFrame_ relies on finding null here, not a closed
// view.
void WebView::forgetFrame(WebView* frame) {
    frames_.erase(std::remove(frames_.begin(), frames_.end(), frame), frames_.end());
    if (focusedFrame_ == frame)
        focusedFrame_ = nullptr;
    if (pointerFrame_ == frame)
        pointerFrame_ = nullptr;
    if (captureFrame_ == frame)
        captureFrame_ = nullptr;
}

// Matches the child views to the frame elements in the tree: views whose element is gone are
// destroyed, new elements get a view, and a changed source is loaded again. The work is done when
// the document has marked its frames dirty, so calling it before each layout or lookup costs
// little.
void WebView::syncFrames() {
    Document* d = document();
    if (!d || !d->framesDirty() || destroyed_)
        return;
    // Cleared before the work, so that a change made to the tree while frames load marks it again
    // and is seen by the next call.
    d->clearFramesDirty();
    std::vector<Element*> owners;
    for (Node* n = d->firstChild(); n; n = n->nextInPreOrder(d))
        if (isFrameOwner(n))
            owners.push_back(static_cast<Element*>(n));
    // Collected first and destroyed afterwards, since destroy() erases from frames_ and would
    // break the loop over it.
    std::vector<WebView*> gone;
    for (WebView* f : frames_)
        if (std::find(owners.begin(), owners.end(), f->owner_.get()) == owners.end())
            gone.push_back(f);
    for (WebView* f : gone)
        f->destroy();
    // A view at depth 8 creates no children, so a page that frames itself stops there. Views of
    // removed elements were already destroyed above.
    if (depth_ >= kMaxFrameDepth)
        return;
    for (Element* e : owners) {
        WebView* frame = nullptr;
        for (WebView* f : frames_)
            if (f->owner_.get() == e)
                frame = f;
        if (!frame) {
            frame = createFrame(this, e);
            if (frame)
                loadFrameSource(frame);
        } else if (frame->ownerSource_ != frameSourceOf(e)) {
            loadFrameSource(frame);
        }
    }
}

void WebView::loadFrameSource(WebView* frame) {
    Element* e = frame->owner_.get();
    Document* d = document();
    // Recorded before loading, also when the source is refused below, so that syncFrames does not
    // try the same source again on each pass.
    frame->ownerSource_ = frameSourceOf(e);
    if (const std::string* srcdoc = e->attribute("srcdoc")) {
        // Markup given inline belongs to the page that holds it.
        frame->loader_->startWithMarkup(d->url(), *srcdoc);
        return;
    }
    std::string src(trimWhitespace(e->attributeOr("src")));
    // An empty src stays an invalid Url and ends in the blank page below. A file is loaded when
    // the page holding the frame is trusted; network and data sources need no such right.
    Url url = src.empty() ? Url() : d->url().resolve(src);
    bool trusted = context_ && context_->trusted();
    if (url.valid() && (url.isNetwork() || url.isData() || (url.isFile() && trusted)))
        frame->loader_->start(url);
    else
        frame->loader_->startWithMarkup(Url(), std::string());
}

WebView* WebView::frameFor(const Element* owner) {
    syncFrames();
    for (WebView* f : frames_)
        if (f->owner_.get() == owner)
            return f;
    return nullptr;
}

// Searches this view and the frames below it for the one showing the document. It does not sync
// the frames, so it sees them as they were last matched.
WebView* WebView::viewOf(const Document* d) {
    if (document() == d)
        return this;
    for (WebView* f : frames_)
        if (WebView* v = f->viewOf(d))
            return v;
    return nullptr;
}

WebView* WebView::findFrame(const std::string& name) {
    if (name.empty())
        return nullptr;
    // Looks through the direct frames first and then into each of them, so a name near this view
    // wins over the same name deeper down. Each level syncs its own frames before it is searched.
    syncFrames();
    for (WebView* f : frames_)
        if (f->owner_ && (f->owner_->attributeOr("name") == name || f->owner_->attributeOr("id") == name))
            return f;
    for (WebView* f : frames_)
        if (WebView* v = f->findFrame(name))
            return v;
    return nullptr;
}

WebView* WebView::targetView(const std::string& target) {
    // Lower case is used for the reserved words alone; a frame's name is looked up below with its
    // case kept. "_blank" stays in this view, and so does a name that no frame has.
    std::string t = asciiLower(trimWhitespace(target));
    if (t.empty() || t == "_self" || t == "_blank")
        return this;
    if (t == "_parent")
        return parent_ ? parent_ : this;
    if (t == "_top")
        return topView();
    if (WebView* v = topView()->findFrame(std::string(trimWhitespace(target))))
        return v;
    return this;
}

// The frame's content box in this view's pixels, with the scrolling above it taken off. False when
// the element belongs to another document, has no box or is not visible; callers then treat the
// frame as not shown.
bool WebView::frameRect(const WebView* frame, IntRect& r) {
    Document* d = document();
    if (!d || !frame->owner_ || frame->owner_->document() != d)
        return false;
    LayoutTree& tree = Rendering::of(d).layout();
    LayoutBox* b = tree.boxFor(frame->owner_.get());
    if (!b || !b->style || b->style->visibility != Visibility::Visible)
        return false;
    float sx, sy;
    tree.scrollOffsetAbove(b, sx, sy);
    Rect c = b->contentBox();
    // Rounds the edges, not the size, so that boxes sharing an edge also share a pixel edge. A box
    // from 10.4 to 20.6 becomes 10 to 21, which is 11 wide although its width is 10.2.
    r = {int(std::lround(c.x - sx)), int(std::lround(c.y - sy)), int(std::lround(c.right() - sx)),
         int(std::lround(c.bottom() - sy))};
    return true;
}

void WebView::setFrameSize(int width, int height) {
    width = std::clamp(width, 0, kMaxFrameSide);
    height = std::clamp(height, 0, kMaxFrameSide);
    if (width == width_ && height == height_)
        return;
    width_ = width;
    height_ = height;
    dirty_ = true;
    // The frame's page hears of it after the parent's layout is done.
    if (!context_)
        return;
    // The task carries the context's serial, not a pointer: the frame may have loaded another page
    // or be gone when it runs, and the lookup then finds no live context and sends nothing.
    uint32_t serial = context_->serial();
    EventLoop::instance().post([serial]() {
        ScriptContext* sc = ScriptContext::bySerial(serial);
        if (!sc || !sc->alive())
            return;
        auto* e = new Event;
        e->type = "resize";
        JSValue ev = sc->newEvent(e);
        sc->dispatchToWindow(ev);
        JS_FreeValueRT(ScriptRuntime::runtime(), ev);
    });
}

void WebView::frameLoaded() {
    if (!parent_ || !owner_ || destroyed_)
        return;
    ScriptContext* sc = parent_->context_;
    if (!sc || !sc->alive() || owner_->document() != sc->document())
        return;
    // Holds the element through the dispatch, since a load listener may remove it and destroy this
    // view, which owns the other reference.
    RefPtr<Element> owner = owner_;
    auto* e = new Event;
    e->type = "load";
    JSValue ev = sc->newEvent(e);
    sc->dispatch(owner.get(), ev);
    JS_FreeValueRT(ScriptRuntime::runtime(), ev);
}

WebView::~WebView() {
    globalExec_.magic = 0;
    dyingViews().erase(this);
}

// Closes the view in steps: it leaves the live set first, so that callbacks running during the
// rest find it dead, then its frames, its timer, its loading and its page go. The object itself
// stays until no context counts on it, and the delete is posted because callers further up the
// stack may still be using the view.
void WebView::destroy() {
    if (destroyed_)
        return;
    destroyed_ = true;
    liveViews().erase(this);
    destroyFrames();
    if (parent_)
        parent_->forgetFrame(this);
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

// Called when one of the view's contexts is gone. A replaced page's context can outlast the page,
// so a closed view may wait here for several of them.
void WebView::contextDestroyed() {
    if (--contexts_ == 0 && destroyed_)
        EventLoop::instance().post([this]() { delete this; });
}

void WebView::destroyAll() {
    // A copy, since destroy() erases from the live set. Frames closed along with their parent are
    // met again in the copy; they are not deleted yet, and their second destroy() returns at once.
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
    // The old context is kept at hand until the new one is in place: its cookie is read first, and
    // it is retired last, when context_ and the input handler already belong to the new page.
    ScriptContext* old = context_;
    RefPtr<Document> doc(new Document(url));
    // Cookies outlive the page within the view, for pages of one origin.
    if (old && old->document() && old->document()->url().origin() == url.origin())
        doc->cookie() = old->document()->cookie();
    // The old page's frames go with it.
    destroyFrames();
    WebView* self = this;
    doc->setFramesObserver([self]() {
        EventLoop::instance().post([self]() {
            if (isLive(self))
                self->syncFrames();
        });
    });
    // Scripts inserted by script run (or start loading) as they connect.
    doc->setScriptsObserver([self](Element* script) {
        if (isLive(self))
            self->loader()->prepareScript(script);
    });
    // Pages from the host's files may call the bound functions, in a frame
    // only when the page holding it may too.
    // A data: document has an origin of its own: it never may.
    bool trusted = !url.isNetwork() && !url.isData() &&
                   (!parent_ || (parent_->context_ && parent_->context_->trusted()));
    // The scale is set before the context exists, so the first style and layout that a script asks
    // for already use this view's scale.
    Rendering::of(doc.get()).setZoom(scale_);
    context_ = ScriptContext::create(this, doc, trusted);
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
    // Text that does not parse as a URL is taken as a file name.
    if (!u.valid())
        u = Url::fromFileName(toUtf8(url));
    loader_->start(u);
}

void WebView::navigate(const Url& url, bool initiatorTrusted) {
    if (!initiatorTrusted && !url.isNetwork()) {
        if (context_)
            context_->console("error", "Not allowed to load local resource: " + url.toString());
        return;
    }
    loader_->start(url);
}

jsValue WebView::runScript(const std::wstring& script) {
    ScriptContext* sc = context_;
    if (!sc)
        return ValueHandles::undefinedValue();
    // The script may close the view or replace the page, so the context is looked up again by
    // serial afterwards, and sc is not used past the inner block.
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
    // With the context gone the utility context makes the handle, without an owner. The value is
    // freed through the runtime, which does not need the script's own context.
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
        // Dispatching may replace context_, so the call goes through a local copy, and the event
        // is freed through the runtime.
        ScriptContext* sc = context_;
        sc->dispatchToWindow(ev);
        JS_FreeValueRT(ScriptRuntime::runtime(), ev);
    }
}

void WebView::setScale(float scale) {
    // Written as a negated range so that NaN, for which each comparison is false, is refused as
    // well.
    if (!(scale >= 0.5f && scale <= 8) || scale == scale_)
        return;
    scale_ = scale;
    dirty_ = true;
    if (Document* d = document())
        Rendering::of(d).setZoom(scale);
    for (WebView* f : frames_)
        f->setScale(scale);
}

bool WebView::dirty() const {
    // Several things ask for a paint: an explicit request, an animation frame that is due, a
    // document version newer than the painted one, a changed popup, or a dirty frame at any depth.
    // paint() settles these marks for frames that are not shown; otherwise one hidden frame would
    // keep its parent dirty for good.
    Document* d = document();
    if (dirty_ || frameDue_ || (d && d->version() != paintedVersion_) || input_->popupChanged())
        return true;
    for (WebView* f : frames_)
        if (f->dirty())
            return true;
    return false;
}

void WebView::updateLayout() {
    // Frames are synced before the layout and sized after it, because their boxes come from it. A
    // new size marks the frame dirty, which the paint that follows picks up.
    syncFrames();
    Document* d = document();
    if (!d)
        return;
    Rendering::of(d).setZoom(scale_);
    Rendering::of(d).update(width_, height_);
    for (WebView* f : frames_) {
        IntRect r;
        if (frameRect(f, r))
            f->setFrameSize(r.x1 - r.x0, r.y1 - r.y0);
    }
}

void WebView::paint(void* bits, int pitch) {
    updateLayout();
    Document* d = document();
    // Frames paint into their own pixels first; what they repainted is
    // damage here, and nothing else of this view.
    std::vector<IntRect> frameDamage;
    for (WebView* f : frames_) {
        IntRect r;
        if (!frameRect(f, r) || r.empty()) {
            // Not shown: nothing of it is due.
            f->dirty_ = f->frameDue_ = false;
            if (Document* fd = f->document())
                f->paintedVersion_ = fd->version();
            f->placed_ = IntRect();
            continue;
        }
        // A frame that moved or changed size is copied whole to its new place, even if its own
        // page repainted little or nothing.
        bool moved =
            r.x0 != f->placed_.x0 || r.y0 != f->placed_.y0 || r.x1 != f->placed_.x1 || r.y1 != f->placed_.y1;
        if (f->dirty() || moved) {
            f->pixels_.resize(size_t(f->width_) * size_t(f->height_));
            f->paint(f->pixels_.data(), f->width_ * 4);
            IntRect a = f->lastPainted_;
            if (moved)
                a = {0, 0, f->width_, f->height_};
            // From the frame's pixels to this view's: an area of 5,5 to 15,15 in a frame placed at
            // 100,50 becomes 105,55 to 115,65.
            if (!a.empty())
                frameDamage.push_back({a.x0 + r.x0, a.y0 + r.y0, a.x1 + r.x0, a.y1 + r.y0});
        }
        f->placed_ = r;
    }
    FrameSource frameSource;
    if (!frames_.empty())
        frameSource = [this](const Element* owner, FramePixels& out) {
            // Pixels are handed out when their count matches the frame's present size; a frame not
            // painted since it was resized is left out.
            for (WebView* f : frames_)
                if (f->owner_.get() == owner && !f->pixels_.empty() &&
                    f->pixels_.size() == size_t(f->width_) * size_t(f->height_)) {
                    out = {f->pixels_.data(), f->width_, f->height_};
                    return true;
                }
            return false;
        };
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
        // When the items changed their order the comparison gives no usable areas, so the whole
        // view is repainted. Otherwise the frames' damage is added, since a frame's new pixels
        // need not show up as a changed item.
        bool reorder = false;
        areas = damageBetween(painted_, items, reorder);
        if (reorder)
            areas = {view};
        else
            areas.insert(areas.end(), frameDamage.begin(), frameDamage.end());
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
        PaintResult one =
            paintDocument(d, transparent_, {bits, pitch, width_, height_}, area, frameSource, &items);
        if (input_->popup().isOpen())
            paintSelectPopup(input_->popup(), {bits, pitch, width_, height_}, area);
        // Keeps the earliest wake; a negative value means none is wanted. Areas asking for 100, -1
        // and 40 ms give 40.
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
        // One timer at a time: scheduleFrame() overwrites frameTimer_, and the old timer could no
        // longer be cancelled.
        EventLoop::instance().cancelTimer(frameTimer_);
        frameTimer_ = 0;
    }
    if (wake >= 0 && (result.repaintInMs < 0 || wake < result.repaintInMs))
        result.repaintInMs = wake;
    // At least 10 ms ahead, so an animation that asks for no delay cannot keep the event loop
    // painting without pause.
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
    // Rounded up to whole milliseconds: a wait of 16.2 starts a 17 ms timer. If it fires with 0.3
    // ms to go, the call below starts another of 1 ms; once the time is reached frameDue_ is set
    // instead.
    frameTimer_ = EventLoop::instance().startTimer(unsigned(std::ceil(wait)), false, [self, atMs]() {
        if (!isLive(self))
            return;
        self->frameTimer_ = 0;
        self->scheduleFrame(atMs);
    });
}

// Finds the frame under a point of this view and gives the point in the frame's pixels. The hit
// test must return the frame element itself, so an element lying over the frame keeps the pointer,
// and the frame's border and padding stay with this page.
WebView* WebView::frameAt(int x, int y, int& fx, int& fy) {
    Document* d = document();
    if (!d || frames_.empty())
        return nullptr;
    updateLayout();
    LayoutTree& tree = Rendering::of(d).layout();
    float sx, sy;
    // The hit test works in document coordinates, so the page's scrolling is added, while
    // frameRect() has already taken it off and is compared with x and y directly.
    tree.scroll(nullptr, sx, sy);
    Element* hit = tree.hitTest(float(x) + sx, float(y) + sy);
    if (!hit)
        return nullptr;
    for (WebView* f : frames_) {
        IntRect r;
        if (f->owner_.get() == hit && frameRect(f, r) && x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) {
            fx = x - r.x0;
            fy = y - r.y0;
            return f;
        }
    }
    return nullptr;
}

// Moves the focus into a frame: the old frame loses it, the new one takes over the held modifier
// keys, and its element becomes the focused one here. focusedFrame_ is set before setFocus() and
// checked after it, because that call may lead to another change of focus or to the frame's
// removal.
void WebView::enterFrame(WebView* frame) {
    if (focusedFrame_ == frame)
        return;
    if (focusedFrame_)
        focusedFrame_->focus(false);
    focusedFrame_ = frame;
    if (!frame)
        return;
    frame->input_->takeModifiers(*input_);
    if (document() && document()->focusedElement() != frame->owner_.get())
        InputHandler::setFocus(context_, frame->owner_.get());
    if (focusedFrame_ == frame)
        frame->focus(input_->viewHasFocus());
}

void WebView::focusedFromScript() {
    if (parent_ && !destroyed_)
        parent_->enterFrame(this);
}

// Brings focusedFrame_ back in line with the document: when the frame's element is no longer
// focused, the frame loses the focus and its modifier state returns to this view. The pointer is
// cleared first, so what follows from focus(false) does not find the frame still focused.
void WebView::checkFrameFocus() {
    Document* d = document();
    if (focusedFrame_ && (!d || d->focusedElement() != focusedFrame_->owner_.get())) {
        WebView* f = focusedFrame_;
        focusedFrame_ = nullptr;
        input_->takeModifiers(*f->input_);
        f->focus(false);
    }
}

bool WebView::mouseEvent(unsigned message, int x, int y, unsigned flags) {
    bool down = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN ||
                message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDBLCLK;
    bool up = message == WM_LBUTTONUP || message == WM_RBUTTONUP || message == WM_MBUTTONUP;
    int fx = 0, fy = 0;
    WebView* frame = nullptr;
    IntRect r;
    if (captureFrame_ && frameRect(captureFrame_, r)) {
        // The frame a button went down in gets the pointer until it is up.
        frame = captureFrame_;
        // While a button is held the point may lie outside the frame: with its left edge at 100, a
        // pointer at 90 gives -10. A drag thus goes on past the edge.
        fx = x - r.x0;
        fy = y - r.y0;
    } else {
        captureFrame_ = nullptr;
        frame = frameAt(x, y, fx, fy);
    }
    if (frame != pointerFrame_) {
        // The frame the pointer left is told so with no element and a point outside it; it would
        // otherwise keep its hover state.
        if (pointerFrame_)
            pointerFrame_->input_->pointerOver(nullptr, -1, -1, flags);
        pointerFrame_ = frame;
    }
    if (!frame) {
        bool handled = input_->mouseEvent(message, x, y, flags);
        if (down)
            checkFrameFocus();
        return handled;
    }
    // This page sees the pointer over the frame's element, while the button or move itself goes to
    // the frame's page below.
    input_->pointerOver(frame->owner_.get(), x, y, flags);
    if (down) {
        captureFrame_ = frame;
        enterFrame(frame);
    }
    if (up)
        captureFrame_ = nullptr;
    // Listeners of the events above may have removed the frame.
    if (!isLive(frame))
        return true;
    return frame->mouseEvent(message, fx, fy, flags);
}

bool WebView::mouseWheel(int x, int y, int delta, unsigned flags) {
    int fx = 0, fy = 0;
    // What the frame cannot scroll any more scrolls its page.
    if (WebView* frame = frameAt(x, y, fx, fy))
        if (frame->mouseWheel(fx, fy, delta, flags))
            return true;
    return input_->mouseWheel(x, y, delta, flags);
}

bool WebView::keyEvent(const char* type, unsigned code, unsigned flags, bool systemKey) {
    // Script may have moved the focus since the last event, so that is settled before choosing who
    // gets the key.
    checkFrameFocus();
    if (WebView* frame = focusedFrame_) {
        bool handled = frame->keyEvent(type, code, flags, systemKey);
        // Zero means the frame kept the focus; a negative value means Tab left it backwards, and
        // this page goes on from the frame's element in the same direction.
        int exit = frame->input_->takeTabExit();
        if (!exit)
            return handled;
        // The frame's Tab order ran out: on from its element here.
        focusedFrame_ = nullptr;
        input_->takeModifiers(*frame->input_);
        frame->focus(false);
        input_->tabFrom(exit < 0);
    } else if (!strcmp(type, "keydown")) {
        bool handled = input_->keyDown(code, flags, systemKey);
        // Other keys end here. Tab goes on to the loop below, since the element it reached may be
        // a frame.
        if (code != VK_TAB) {
            checkFrameFocus();
            return handled;
        }
    } else if (!strcmp(type, "keyup")) {
        return input_->keyUp(code, flags, systemKey);
    } else {
        return input_->keyPress(code, flags, systemKey);
    }
    // Tab reached a frame element: the focus goes into the frame's page,
    // or past it when that has nothing to focus.
    for (int guard = 0; guard < 64; ++guard) {
        Document* d = document();
        Element* focused = d ? d->focusedElement() : nullptr;
        WebView* frame = focused ? frameFor(focused) : nullptr;
        if (!frame) {
            checkFrameFocus();
            return true;
        }
        bool backward = input_->shiftHeld();
        if (focusedFrame_ && focusedFrame_ != frame)
            focusedFrame_->focus(false);
        focusedFrame_ = frame;
        frame->input_->takeModifiers(*input_);
        frame->focus(input_->viewHasFocus());
        if (frame->input_->tabInto(backward))
            return true;
        focusedFrame_ = nullptr;
        frame->focus(false);
        input_->tabFrom(backward);
    }
    return true;
}

bool WebView::contextMenu(int x, int y, unsigned flags) {
    int fx = 0, fy = 0;
    if (WebView* frame = frameAt(x, y, fx, fy))
        return frame->contextMenu(fx, fy, flags);
    return input_->contextMenu(x, y, flags);
}

void WebView::focus(bool focused) {
    input_->viewFocused(focused);
    if (focusedFrame_)
        focusedFrame_->focus(focused);
}

wkeRect WebView::caret() {
    IntRect r;
    if (focusedFrame_ && frameRect(focusedFrame_, r)) {
        wkeRect c = focusedFrame_->caret();
        // An empty rectangle means no caret and is returned unshifted. Otherwise each level adds
        // its frame's position: a caret at 5 in a frame at 20, inside a frame at 100, ends up at
        // 125.
        if (c.w > 0 || c.h > 0) {
            c.x += r.x0;
            c.y += r.y0;
        }
        return c;
    }
    return input_->caret();
}

}  // namespace wke
