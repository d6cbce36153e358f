// A web view: the page of one host window. It owns the current document and
// script context, the loader that replaces them, the paint state and the
// view size.
#pragma once

#include "../../include/wke.h"
#include "page/ExecState.h"
#include "core/Url.h"
#include "dom/Document.h"
#include "painting/Painter.h"

#include <memory>
#include <string>

namespace wke {

class DocumentLoader;
class InputHandler;
class ScriptContext;

class WebView {
public:
    static WebView* create();
    // The view of an iframe or frame element of parent's document: its own
    // document, script context, loader, input and pixels, painted into the
    // parent at the element's content box.
    static WebView* createFrame(WebView* parent, Element* owner);
    static bool isLive(const WebView* view);
    static void destroyAll();
    // Ends the view; its memory goes once no script of it runs any more.
    void destroy();

    ScriptContext* context() const { return context_; }
    Document* document() const;
    jsExecStateImpl* globalExec() { return &globalExec_; }
    DocumentLoader* loader() const { return loader_.get(); }

    void loadFile(const std::wstring& name);
    void loadUrl(const std::wstring& url);
    // A navigation a page asked for. Pages from the network never lead to
    // the host's files.
    void navigate(const Url& url, bool initiatorTrusted = true);
    // Replaces document and context (the start of every load).
    ScriptContext* replaceDocument(const Url& url);
    jsValue runScript(const std::wstring& script);

    void resize(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    // Device pixels per CSS pixel (devicePixelRatio). The view's size,
    // input and paint are in device pixels; pages lay out in CSS pixels.
    void setScale(float scale);
    float scale() const { return scale_; }
    // Asked to be dirty (the host, a resize, a new page): the next paint
    // repaints everything.
    void setDirty(bool dirty) { dirty_ = dirty; }
    // Dirty when asked to be, when the document changed since the last
    // paint, or when an animation frame or the caret's blink is due.
    bool dirty() const;
    // Brings style and layout of the current document up to date.
    void updateLayout();
    void setTransparent(bool t) {
        transparent_ = t;
        dirty_ = true;
    }
    bool transparent() const { return transparent_; }
    void setCookiesEnabled(bool e) { cookiesEnabled_ = e; }
    bool cookiesEnabled() const { return cookiesEnabled_; }
    void paint(void* bits, int pitch);
    // The region the last paint repainted (view coordinates; empty when
    // nothing had changed).
    const IntRect& lastPaintedArea() const { return lastPainted_; }

    // Input, delivered as DOM events with their default actions. Return
    // whether the page consumed it.
    bool mouseEvent(unsigned message, int x, int y, unsigned flags);
    bool mouseWheel(int x, int y, int delta, unsigned flags);
    bool keyEvent(const char* type, unsigned code, unsigned flags, bool systemKey);
    bool contextMenu(int x, int y, unsigned flags);
    void focus(bool focused);
    wkeRect caret();
    InputHandler& input() { return *input_; }

    // Frames.
    WebView* parentView() const { return parent_; }
    WebView* topView() {
        WebView* v = this;
        while (v->parent_)
            v = v->parent_;
        return v;
    }
    Element* ownerElement() const { return owner_.get(); }
    const std::vector<WebView*>& frames() const { return frames_; }
    // Creates, loads and drops frame views to match the document's frame
    // elements (when they changed).
    void syncFrames();
    // The view of one of this document's frame elements, or null.
    WebView* frameFor(const Element* owner);
    // The view, in this view's tree, showing document d.
    WebView* viewOf(const Document* d);
    // A frame by its element's name (or id), searched below this view.
    WebView* findFrame(const std::string& name);
    // The view a link's target names (_self, _parent, _top, a frame name).
    WebView* targetView(const std::string& target);
    // Where a frame's content box shows in this view (view coordinates);
    // false when the element has no box. Layout must be up to date.
    bool frameRect(const WebView* frame, IntRect& r);
    // Script focused an element of this frame's page: the frames around
    // it take the focus too.
    void focusedFromScript();
    // A frame's document finished loading: load on its element.
    void frameLoaded();

    void contextCreated() { ++contexts_; }
    void contextDestroyed();

private:
    WebView();
    ~WebView();

    jsExecStateImpl globalExec_;
    void destroyFrames();
    void forgetFrame(WebView* frame);
    void loadFrameSource(WebView* frame);
    void setFrameSize(int width, int height);
    // The frame under a view point and the point in its coordinates.
    WebView* frameAt(int x, int y, int& fx, int& fy);
    void enterFrame(WebView* frame);
    // The focus left the frame element by a click, Tab or script.
    void checkFrameFocus();

    ScriptContext* context_ = nullptr;
    WebView* parent_ = nullptr;
    RefPtr<Element> owner_;
    std::string ownerSource_;  // the src/srcdoc the frame loaded
    std::vector<WebView*> frames_;
    WebView* focusedFrame_ = nullptr;  // the frame keys go to
    WebView* pointerFrame_ = nullptr;  // the frame under the pointer
    WebView* captureFrame_ = nullptr;  // a button went down in it
    std::vector<uint32_t> pixels_;     // a frame's own buffer
    IntRect placed_;                   // where it was last shown in the parent
    int depth_ = 0;
    std::unique_ptr<DocumentLoader> loader_;
    std::unique_ptr<InputHandler> input_;
    int width_ = 0, height_ = 0;
    float scale_ = 1;
    bool dirty_ = true;
    uint64_t paintedVersion_ = 0;
    // Damage tracking: what the last paint showed, and into what.
    std::vector<DisplayItem> painted_;
    const Document* paintedDocument_ = nullptr;
    void* paintedBits_ = nullptr;
    int paintedPitch_ = 0, paintedW_ = -1, paintedH_ = -1;
    IntRect lastPainted_;
    void scheduleFrame(double atMs);
    bool frameDue_ = false;  // an animation frame or caret blink is due
    uint32_t frameTimer_ = 0;
    bool transparent_ = false;
    bool cookiesEnabled_ = true;
    bool destroyed_ = false;
    int contexts_ = 0;
};

}  // namespace wke
