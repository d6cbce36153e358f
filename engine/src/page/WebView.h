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
    void navigate(const Url& url);
    // Replaces document and context (the start of every load).
    ScriptContext* replaceDocument(const Url& url);
    jsValue runScript(const std::wstring& script);

    void resize(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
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

    void contextCreated() { ++contexts_; }
    void contextDestroyed();

private:
    WebView();
    ~WebView();

    jsExecStateImpl globalExec_;
    ScriptContext* context_ = nullptr;
    std::unique_ptr<DocumentLoader> loader_;
    std::unique_ptr<InputHandler> input_;
    int width_ = 0, height_ = 0;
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
