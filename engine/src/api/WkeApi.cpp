// Entry points of the engine and its views.
#include "../../include/wke.h"
#include "../../include/wke_debug.h"

#include "bindings/HostFunctions.h"
#include "bindings/ScriptContext.h"
#include "bindings/ScriptRuntime.h"
#include "bindings/ValueHandles.h"
#include "loader/EventLoop.h"
#include "loader/FileSystem.h"
#include "page/Rendering.h"
#include "page/WebView.h"

#include <cstdio>
#include <functional>
#include <string>

using namespace wke;

namespace {
// Holds the result of ScriptRuntime::start(), so it is true just between a successful wkeInit and
// wkeShutdown. A failed start leaves it false, and the next wkeInit or wkeCreateWebView tries
// again.
bool g_started = false;

// A handle is the WebView pointer itself, cast. isLive is asked before anything is read through
// it, so a handle it rejects becomes null and the entry points below do nothing or return a
// neutral value.
WebView* live(wkeWebView v) {
    auto* view = reinterpret_cast<WebView*>(v);
    return WebView::isLive(view) ? view : nullptr;
}
}  // namespace

extern "C" {

void WKE_CALL wkeInit(void) {
    if (g_started)
        return;
    EventLoop::instance().start();
    g_started = ScriptRuntime::start();
}

void WKE_CALL wkeShutdown(void) {
    if (!g_started)
        return;
    // Views go first, while the event loop and the script runtime still run. The runtime goes
    // last, because a QuickJS runtime has to outlive the contexts and values made in it.
    WebView::destroyAll();
    EventLoop::instance().stop();
    ScriptRuntime::stop();
    g_started = false;
}

void WKE_CALL wkeSetFileSystem(wkeFileOpen open, wkeFileClose close, wkeFileSize size, wkeFileRead read,
                               wkeFileSeek seek) {
    // The callbacks are matched by position, so their order here has to stay that of the struct
    // setFileSystem takes. g_started isn't consulted, so a host can call this before wkeInit.
    setFileSystem({open, close, size, read, seek});
}

wkeWebView WKE_CALL wkeCreateWebView(void) {
    if (!g_started)
        wkeInit();
    // Checked again because wkeInit returns nothing: a failed start shows only in the flag, and
    // the caller then gets a null handle.
    if (!g_started)
        return nullptr;
    return reinterpret_cast<wkeWebView>(WebView::create());
}

void WKE_CALL wkeDestroyWebView(wkeWebView view) {
    if (WebView* v = live(view))
        v->destroy();
}

void WKE_CALL wkeSetTransparent(wkeWebView view, wkeBool transparent) {
    // Any nonzero wkeBool counts as true, so 2 and 1 have the same effect.
    if (WebView* v = live(view))
        v->setTransparent(transparent != 0);
}

void WKE_CALL wkeSetCookieEnabled(wkeWebView view, wkeBool enable) {
    if (WebView* v = live(view))
        v->setCookiesEnabled(enable != 0);
}

void WKE_CALL wkeLoadURLW(wkeWebView view, const wchar_t* url) {
    if (WebView* v = live(view); v && url)
        v->loadUrl(url);
}

void WKE_CALL wkeLoadFileW(wkeWebView view, const wchar_t* name) {
    if (WebView* v = live(view); v && name)
        v->loadFile(name);
}

jsValue WKE_CALL wkeRunJSW(wkeWebView view, const wchar_t* script) {
    WebView* v = live(view);
    // The caller can't tell this undefined from one the script itself returned.
    if (!v || !script)
        return ValueHandles::undefinedValue();
    return v->runScript(script);
}

jsExecState WKE_CALL wkeGlobalExec(wkeWebView view) {
    WebView* v = live(view);
    return v ? v->globalExec() : nullptr;
}

void WKE_CALL wkeResize(wkeWebView view, int width, int height) {
    if (WebView* v = live(view))
        v->resize(width, height);
}

void WKE_CALL wkeSetDeviceScale(wkeWebView view, float scale) {
    if (WebView* v = live(view))
        v->setScale(scale);
}

void WKE_CALL wkeSetDirty(wkeWebView view, wkeBool dirty) {
    if (WebView* v = live(view))
        v->setDirty(dirty != 0);
}

wkeBool WKE_CALL wkeIsDirty(wkeWebView view) {
    WebView* v = live(view);
    return v && v->dirty();
}

unsigned WKE_CALL wkeDebugLayoutCount(wkeWebView view) {
    WebView* v = live(view);
    Document* d = v ? v->document() : nullptr;
    return d ? Rendering::of(d).layoutCount() : 0;
}

const char* WKE_CALL wkeDebugLayoutTree(wkeWebView view) {
    // The one buffer is shared by all views and kept between calls. The returned pointer is valid
    // until the next call, so a caller that wants the text longer has to copy it, and must not
    // free it.
    static std::string text;
    text.clear();
    WebView* v = live(view);
    Document* d = v ? v->document() : nullptr;
    if (!d)
        return "";
    v->updateLayout();
    // A std::function rather than a plain lambda, since the body calls itself by name through the
    // captured reference.
    std::function<void(const LayoutBox*, int)> dump = [&](const LayoutBox* b, int depth) {
        char line[256];
        // Indexed by int(b->kind), so the order has to follow the values of that enum.
        const char* kinds[] = {"block", "inline", "text", "br"};
        std::string name = b->element ? b->element->localName() : b->anonymous ? "(anonymous)" : "";
        if (b->element && b->element->hasAttribute("id"))
            name += "#" + b->element->attributeOr("id");
        // %*s with an empty string prints depth * 2 spaces, so a box at depth 3 starts after 6.
        // snprintf stops at 255 characters plus the terminator, so a long id shortens the line
        // instead of overrunning the buffer.
        snprintf(line, sizeof line,
                 "%*s%s %s%s [%g %g %g %g] m[%g %g %g %g] b[%g %g %g %g] p[%g %g %g %g]%s\n", depth * 2, "",
                 kinds[int(b->kind)], name.c_str(), b->atomic ? " atomic" : "", b->x, b->y, b->w, b->h,
                 b->margin[0], b->margin[1], b->margin[2], b->margin[3], b->border[0], b->border[1],
                 b->border[2], b->border[3], b->padding[0], b->padding[1], b->padding[2], b->padding[3],
                 b->childrenInline ? " inline-children" : "");
        text += line;
        for (const Fragment& f : b->fragments) {
            snprintf(line, sizeof line, "%*s  fragment [%g %g %g %g] %zu-%zu\n", depth * 2, "", f.rect.x,
                     f.rect.y, f.rect.w, f.rect.h, f.start, f.end);
            text += line;
        }
        for (const LayoutBox* c : b->children)
            dump(c, depth + 1);
    };
    if (LayoutBox* root = Rendering::of(d).layout().root())
        dump(root, 0);
    return text.c_str();
}

void WKE_CALL wkeDebugUpdateLayout(wkeWebView view) {
    if (WebView* v = live(view))
        v->updateLayout();
}

void WKE_CALL wkePaint(wkeWebView view, void* bits, int pitch) {
    if (WebView* v = live(view))
        v->paint(bits, pitch);
}

wkeBool WKE_CALL wkeMouseEvent(wkeWebView view, unsigned int message, int x, int y, unsigned int flags) {
    WebView* v = live(view);
    return v && v->mouseEvent(message, x, y, flags);
}

wkeBool WKE_CALL wkeMouseWheel(wkeWebView view, int x, int y, int delta, unsigned int flags) {
    WebView* v = live(view);
    return v && v->mouseWheel(x, y, delta, flags);
}

wkeBool WKE_CALL wkeKeyDown(wkeWebView view, unsigned int code, unsigned int flags, wkeBool systemKey) {
    WebView* v = live(view);
    // The three key entry points differ just in the event name; code, flags and the system key
    // flag go through the same keyEvent.
    return v && v->keyEvent("keydown", code, flags, systemKey != 0);
}

wkeBool WKE_CALL wkeKeyUp(wkeWebView view, unsigned int code, unsigned int flags, wkeBool systemKey) {
    WebView* v = live(view);
    return v && v->keyEvent("keyup", code, flags, systemKey != 0);
}

wkeBool WKE_CALL wkeKeyPress(wkeWebView view, unsigned int code, unsigned int flags, wkeBool systemKey) {
    WebView* v = live(view);
    return v && v->keyEvent("keypress", code, flags, systemKey != 0);
}

wkeBool WKE_CALL wkeContextMenuEvent(wkeWebView view, int x, int y, unsigned int flags) {
    WebView* v = live(view);
    return v && v->contextMenu(x, y, flags);
}

void WKE_CALL wkeFocus(wkeWebView view) {
    if (WebView* v = live(view))
        v->focus(true);
}

void WKE_CALL wkeUnfocus(wkeWebView view) {
    if (WebView* v = live(view))
        v->focus(false);
}

wkeRect WKE_CALL wkeGetCaret(wkeWebView view) {
    if (WebView* v = live(view))
        return v->caret();
    wkeRect r = {0, 0, 0, 0};
    return r;
}

void WKE_CALL wkeGetStats(wkeStats* stats) {
    if (!stats)
        return;
    *stats = wkeStats();
    JSRuntime* rt = ScriptRuntime::runtime();
    // Without a runtime the zeroed stats stand, node counts included.
    if (!rt)
        return;
    // Collected first so that unreachable cycles aren't counted as in use. The collection also
    // runs finalizers, and those drop node references, which is why the live node and document
    // counts are read after it.
    ScriptRuntime::runGarbageCollector();
    JSMemoryUsage usage;
    JS_ComputeMemoryUsage(rt, &usage);
    stats->scriptHeapBytes = uint64_t(usage.malloc_size);
    stats->scriptHeapBlocks = uint64_t(usage.malloc_count);
    stats->scriptObjects = uint64_t(usage.obj_count);
    auto counts = ValueHandles::instance().counts();
    stats->scopedValues = counts.scoped;
    stats->outerValues = counts.outer;
    stats->storedFunctions = counts.stable;
    stats->fastAllocator = ScriptRuntime::usesFastAllocator() ? 1 : 0;
    stats->liveNodes = Node::liveCount();
    stats->liveDocuments = Node::liveDocumentCount();
}

}  // extern "C"
