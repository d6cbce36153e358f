/*
 * Builds, runs and tears down the QuickJS context of one page. The constructor registers the new
 * context under a serial number and installs the globals; scripts and timers then enter through a
 * ScriptEntry, which counts the context as busy. retire() stops timers and refuses new work, while
 * deletion waits for a later event loop task that finds the busy count at zero. Callbacks handed
 * to the event loop carry the serial instead of a pointer, so one that arrives after deletion
 * finds no context and does nothing.
 */
#include "bindings/ScriptContext.h"

#include "bindings/JsUtil.h"
#include "bindings/ScriptRuntime.h"
#include "bindings/ValueHandles.h"
#include "core/Text.h"
#include "dom/Event.h"
#include "loader/EventLoop.h"
#include "page/WebView.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace wke {

namespace {
uint32_t g_nextSerial = 1;
// Holds plain pointers without owning them: the constructor adds an entry and the destructor
// erases it.
std::unordered_map<uint32_t, ScriptContext*>& contexts() {
    static std::unordered_map<uint32_t, ScriptContext*> map;
    return map;
}
// The variable is read once, and its presence alone counts: even the value "0" turns the output
// on.
bool consoleToStderr() {
    static int on = -1;
    if (on < 0)
        on = getenv("WKE_CONSOLE_STDERR") ? 1 : 0;
    return on == 1;
}
}  // namespace

ScriptContext* ScriptContext::create(WebView* view, RefPtr<Document> document, bool trusted) {
    auto* sc = new ScriptContext(view, std::move(document), trusted);
    if (!sc->ctx_) {
        delete sc;
        return nullptr;
    }
    return sc;
}

ScriptContext* ScriptContext::from(JSContext* ctx) {
    return ctx ? static_cast<ScriptContext*>(JS_GetContextOpaque(ctx)) : nullptr;
}

ScriptContext* ScriptContext::bySerial(uint32_t serial) {
    auto it = contexts().find(serial);
    return it == contexts().end() ? nullptr : it->second;
}

ScriptContext::ScriptContext(WebView* view, RefPtr<Document> document, bool trusted)
    : view_(view), document_(std::move(document)), trusted_(trusted), serial_(g_nextSerial++) {
    // The destructor frees every slot, so a slot that no installer fills must hold a value that
    // can be freed.
    for (auto& p : protos_)
        p = JS_UNDEFINED;
    ctx_ = JS_NewContext(ScriptRuntime::runtime());
    if (!ctx_)
        return;
    // The opaque pointer and the serial entry are set before installGlobals(), because installers
    // already run script in this context.
    JS_SetContextOpaque(ctx_, this);
    contexts()[serial_] = this;
    if (view_)
        view_->contextCreated();
    installGlobals();
}

// Order matters: the style bindings define a property on Element.prototype, so Element has to
// exist by then.
void ScriptContext::installGlobals() {
    JSValue global = JS_GetGlobalObject(ctx_);
    installEventBindings(*this, ctx_, global);
    installNodeBindings(*this, ctx_, global);
    installWindowBindings(*this, ctx_, global);
    installFrameBindings(*this, ctx_, global);
    installRequestBindings(*this, ctx_, global);
    installStyleBindings(*this, ctx_, global);
    installCssBindings(*this, ctx_, global);
    installGeometryBindings(*this, ctx_, global);
    installFormBindings(*this, ctx_, global);
    installXmlBindings(*this, ctx_, global);
    installHostFunctions(*this, ctx_, global);
    JS_FreeValue(ctx_, global);
}

void ScriptContext::retire() {
    if (retired_)
        return;
    // Set first, so that evaluate(), addTimer() and fireTimer() refuse work from here on and a
    // second retire() returns early.
    retired_ = true;
    JSRuntime* rt = ScriptRuntime::runtime();
    // Nothing of this context may run any more, and the values the host
    // keeps of it turn into undefined now.
    for (auto& t : timers_) {
        EventLoop::instance().cancelTimer(t.second.loopTimer);
        JS_FreeValueRT(rt, t.second.fn);
        for (JSValue a : t.second.args)
            JS_FreeValueRT(rt, a);
    }
    timers_.clear();
    writer_ = nullptr;
    ValueHandles::instance().releaseContext(rt, this);
    // With script still on the stack the count is above zero, and the leave() that brings it to
    // zero schedules the deletion instead.
    if (busy_ == 0)
        scheduleDestroy();
}

void ScriptContext::leave() {
    if (--busy_ == 0 && retired_)
        scheduleDestroy();
}

// The context goes in a task of its own: whoever retired it may still be
// using it further up the stack.
void ScriptContext::scheduleDestroy() {
    uint32_t serial = serial_;
    // The state is checked again when the task runs. destroyRetired() may have deleted the context
    // already, or a new entry may have made it busy; in that case its leave() posts another task.
    EventLoop::instance().post([serial]() {
        ScriptContext* sc = bySerial(serial);
        if (sc && sc->retired_ && sc->busy_ == 0)
            delete sc;
    });
}

void ScriptContext::destroyRetired() {
    // The destructor erases from contexts(), which would invalidate the iterator of the first
    // loop, so the candidates are collected before any is deleted.
    std::vector<ScriptContext*> dead;
    for (auto& entry : contexts())
        if (entry.second->retired_ && entry.second->busy_ == 0)
            dead.push_back(entry.second);
    for (ScriptContext* sc : dead)
        delete sc;
}

ScriptContext::~ScriptContext() {
    JSRuntime* rt = ScriptRuntime::runtime();
    contexts().erase(serial_);
    if (ctx_) {
        // Objects that outlive this call can keep the JSContext itself alive, since it is
        // reference counted; from() then gives null for it, not a dangling pointer.
        JS_SetContextOpaque(ctx_, nullptr);
        for (auto& l : windowListeners_)
            JS_FreeValueRT(rt, l.callback);
        windowListeners_.clear();
        for (auto& h : attributeHandlers_)
            JS_FreeValueRT(rt, h.second);
        attributeHandlers_.clear();
        // retire() released the handles once already; this covers any that were made afterwards by
        // script that was still running.
        ValueHandles::instance().releaseContext(rt, this);
        if (document_)
            document_->close(rt);
        for (auto& p : protos_)
            JS_FreeValueRT(rt, p);
        JS_FreeContext(ctx_);
        // Dropped only after JS_FreeContext, so this reference holds the document while the
        // context's objects are freed.
        document_ = RefPtr<Document>();
        // Reference counting alone does not free cycles, so a collection follows, but only with no
        // script entry on the stack.
        if (ScriptRuntime::depth() == 0)
            JS_RunGC(rt);
    }
    if (view_)
        view_->contextDestroyed();
}

void ScriptContext::console(const char* level, std::string_view text) {
    std::string line = std::string("[console.") + level + "] " + std::string(text) + "\n";
    OutputDebugStringW(toUtf16(line).c_str());
    if (consoleToStderr()) {
        fputs(line.c_str(), stderr);
        fflush(stderr);
    }
}

// JS_GetException takes the pending exception out of the context and hands over ownership, so it
// is freed here. For Error objects the stack is appended on a new line below the message.
void ScriptContext::reportException() {
    JSValue ex = JS_GetException(ctx_);
    std::string text = toStdString(ctx_, ex);
    if (JS_IsError(ctx_, ex)) {
        JSValue stack = JS_GetPropertyStr(ctx_, ex, "stack");
        if (JS_IsString(stack))
            text += "\n" + toStdString(ctx_, stack);
        JS_FreeValue(ctx_, stack);
    }
    JS_FreeValue(ctx_, ex);
    console("error", "Uncaught " + text);
}

// The job queue belongs to the runtime, so a job may come from another context than this one, and
// its exception is reported there. The guard ends the loop after 1000000 jobs, in case jobs keep
// queueing new ones.
void ScriptContext::runPendingJobs() {
    JSRuntime* rt = ScriptRuntime::runtime();
    for (int guard = 0; guard < 1000000 && JS_IsJobPending(rt); ++guard) {
        JSContext* jobCtx = nullptr;
        int r = JS_ExecutePendingJob(rt, &jobCtx);
        if (r < 0 && jobCtx) {
            if (ScriptContext* sc = from(jobCtx))
                sc->reportException();
            else
                JS_FreeValue(jobCtx, JS_GetException(jobCtx));
        }
        if (r == 0)
            break;
    }
}

// Returns false for a retired context, leaving *result untouched, and false after an exception,
// with *result undefined. On success the caller owns *result and must free it.
bool ScriptContext::evaluate(std::string_view code, const std::string& filename, JSValue* result) {
    if (retired_)
        return false;
    ScriptEntry entry(this);
    std::string text(code);  // JS_Eval needs a terminated buffer
    JSValue v = JS_Eval(ctx_, text.c_str(), text.size(), filename.c_str(), JS_EVAL_TYPE_GLOBAL);
    if (JS_IsException(v)) {
        reportException();
        if (result)
            *result = JS_UNDEFINED;
        return false;
    }
    if (result)
        *result = v;
    else
        JS_FreeValue(ctx_, v);
    return true;
}

JSValue ScriptContext::wrap(Node* node) {
    if (!node)
        return JS_NULL;
    if (JS_IsObject(node->wrapper()))
        return JS_DupValue(ctx_, node->wrapper());
    // A wrapped node's parent is wrapped (and a root's document): wrap the
    // unwrapped ancestors first, from the top, without recursion. Each new
    // wrapper is kept here until the node's own holds the chain.
    std::vector<Node*> chain;
    // For an unwrapped chain a > b > node, the loop collects b, then a, and the reverse walk wraps
    // a before b. The document is added only when the topmost node reached has no parent, so it is
    // wrapped first of all.
    Node* top = node;
    for (Node* p = node->parent(); p && !JS_IsObject(p->wrapper()); p = p->parent())
        chain.push_back(top = p);
    if (!top->parent() && !top->isDocument() && top->document() && !JS_IsObject(top->document()->wrapper()))
        chain.push_back(top->document());
    std::vector<JSValue> made;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        JSValue w = wrapOne(*it);
        if (JS_IsException(w))
            break;
        made.push_back(w);
    }
    // The counts differ only if wrapping an ancestor failed; the pending exception is then passed
    // on and the node stays unwrapped.
    JSValue obj = made.size() == chain.size() ? wrapOne(node) : JS_EXCEPTION;
    for (JSValue w : made)
        JS_FreeValue(ctx_, w);
    return obj;
}

JSValue ScriptContext::wrapOne(Node* node) {
    Proto p;
    switch (node->nodeType()) {
    case NodeType::Element:
        p = Proto::Element;
        break;
    case NodeType::Text:
        p = Proto::Text;
        break;
    case NodeType::Comment:
        p = Proto::Comment;
        break;
    case NodeType::Document:
        p = static_cast<Document*>(node)->isXml() ? Proto::XMLDocument : Proto::Document;
        break;
    case NodeType::CDATASection:
        p = Proto::CDATASection;
        break;
    case NodeType::ProcessingInstruction:
        p = Proto::ProcessingInstruction;
        break;
    case NodeType::DocumentType:
        p = Proto::DocumentType;
        break;
    // Node types not listed above share the Fragment prototype.
    default:
        p = Proto::Fragment;
        break;
    }
    JSValue obj = JS_NewObjectProtoClass(ctx_, protos_[int(p)], ScriptRuntime::nodeClass());
    if (JS_IsException(obj))
        return obj;
    // The wrapper's reference is taken after the object exists, so a failed creation leaves the
    // node's count unchanged.
    node->ref();
    JS_SetOpaque(obj, node);
    node->setWrapper(ScriptRuntime::runtime(), obj);
    return obj;
}

// Takes ownership of fn and args, also when it refuses. A retired context gets 0, which is no
// timer's id since ids start at 1.
int ScriptContext::addTimer(JSValue fn, std::vector<JSValue> args, std::string code, unsigned delay,
                            bool repeat) {
    if (retired_) {
        JS_FreeValue(ctx_, fn);
        for (JSValue a : args)
            JS_FreeValue(ctx_, a);
        return 0;
    }
    int id = nextTimer_++;
    Timer& t = timers_[id];
    t.fn = fn;
    t.args = std::move(args);
    t.code = std::move(code);
    t.repeat = repeat;
    uint32_t serial = serial_;
    t.loopTimer = EventLoop::instance().startTimer(delay, repeat, [serial, id]() {
        auto it = contexts().find(serial);
        if (it != contexts().end())
            it->second->fireTimer(id);
    });
    return id;
}

void ScriptContext::clearTimer(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end())
        return;
    EventLoop::instance().cancelTimer(it->second.loopTimer);
    JS_FreeValue(ctx_, it->second.fn);
    for (JSValue a : it->second.args)
        JS_FreeValue(ctx_, a);
    timers_.erase(it);
}

void ScriptContext::fireTimer(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end() || retired_)
        return;
    ScriptEntry entry(this);
    // The callback may clear its own timer or retire the context, and both free the stored values.
    // The call therefore works on its own references and a copy of the code.
    JSValue fn = JS_DupValue(ctx_, it->second.fn);
    std::vector<JSValue> args;
    for (JSValue a : it->second.args)
        args.push_back(JS_DupValue(ctx_, a));
    std::string code = it->second.code;
    // A one-shot timer is gone before its callback runs, and `it` must not be used after this.
    if (!it->second.repeat)
        clearTimer(id);
    // A function takes precedence; the code text is evaluated in global scope only when fn is not
    // callable.
    if (JS_IsFunction(ctx_, fn)) {
        JSValue r = JS_Call(ctx_, fn, JS_UNDEFINED, int(args.size()), args.data());
        if (JS_IsException(r))
            reportException();
        JS_FreeValue(ctx_, r);
    } else if (!code.empty()) {
        JSValue r = JS_Eval(ctx_, code.c_str(), code.size(), "<timer>", JS_EVAL_TYPE_GLOBAL);
        if (JS_IsException(r))
            reportException();
        JS_FreeValue(ctx_, r);
    }
    JS_FreeValue(ctx_, fn);
    for (JSValue a : args)
        JS_FreeValue(ctx_, a);
}

}  // namespace wke
