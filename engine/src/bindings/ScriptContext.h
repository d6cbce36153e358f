// One script context: the global object (the window) of one loaded page of
// one view, with its document, timers, window listeners and prototypes.
// A load replaces the view's context; the old one is torn down as soon as no
// script of it is running.
#pragma once

#include "dom/Document.h"

#include <quickjs.h>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wke {

class WebView;
struct Event;

enum class Proto {
    Node,
    Element,
    CharacterData,
    Text,
    Comment,
    Document,
    DocumentType,
    Fragment,
    Event,
    Request,
    NodeList,
    HTMLCollection,
    NamedNodeMap,
    DOMTokenList,
    Attr,
    CDATASection,
    ProcessingInstruction,
    XMLDocument,
    Count
};

class ScriptContext {
public:
    // trusted: the page came from the host's file system and may call the
    // bound functions.
    static ScriptContext* create(WebView* view, RefPtr<Document> document, bool trusted);
    static ScriptContext* from(JSContext* ctx);
    static ScriptContext* bySerial(uint32_t serial);

    JSContext* js() const { return ctx_; }
    WebView* view() const { return view_; }
    Document* document() const { return document_.get(); }
    bool trusted() const { return trusted_; }
    bool alive() const { return !retired_; }
    uint32_t serial() const { return serial_; }

    void enter() { ++busy_; }
    void leave();
    // Ends the context: now, or when its last running script returns.
    void retire();
    // At shutdown: frees every retired context at once.
    static void destroyRetired();

    // Runs a script as a task of its own; exceptions go to the console.
    bool evaluate(std::string_view code, const std::string& filename, JSValue* result = nullptr);
    void reportException();
    void runPendingJobs();
    void console(const char* level, std::string_view text);

    // Wrapper of a node (a new reference); null for a null node.
    JSValue wrap(Node* node);
    JSValue proto(Proto p) const { return protos_[int(p)]; }
    void setProto(Proto p, JSValue v) { protos_[int(p)] = v; }

    // Events. Returns true when at least one listener ran.
    bool dispatch(Node* target, JSValue eventObject);
    bool dispatchToWindow(JSValue eventObject);
    std::vector<EventListener>& windowListeners() { return windowListeners_; }
    JSValue newEvent(Event* event);  // takes ownership
    // One phase of one target of a dispatch (null node: the window).
    bool invokePhase(JSValue eventObject, Event& event, Node* node, int phase);

    // Timers of setTimeout/setInterval.
    int addTimer(JSValue fn, std::vector<JSValue> args, std::string code, unsigned delay, bool repeat);
    void clearTimer(int id);

    // document.write while the parser waits for a script.
    std::function<bool(std::string_view)>& documentWriter() { return writer_; }
    // The handler an element's on<type> attribute holds (null node: the
    // window's, from the body), compiled once per text; undefined if none.
    JSValue attributeHandler(Node* node, const std::string& type);

private:
    ScriptContext(WebView* view, RefPtr<Document> document, bool trusted);
    ~ScriptContext();
    void installGlobals();
    void scheduleDestroy();
    void fireTimer(int id);
    bool invokeListeners(JSValue eventObject, JSValueConst thisObject, std::vector<EventListener>& list,
                         int phase, const std::string& type, bool* stopImmediate);

    JSValue wrapOne(Node* node);  // a new wrapper; ancestors done

    struct Timer {
        JSValue fn = JS_UNDEFINED;
        std::vector<JSValue> args;
        std::string code;
        bool repeat = false;
        uint32_t loopTimer = 0;
    };

    JSContext* ctx_ = nullptr;
    WebView* view_;
    RefPtr<Document> document_;
    bool trusted_;
    bool retired_ = false;
    int busy_ = 0;
    uint32_t serial_;
    JSValue protos_[int(Proto::Count)];
    std::vector<EventListener> windowListeners_;
    std::unordered_map<int, Timer> timers_;
    int nextTimer_ = 1;
    std::function<bool(std::string_view)> writer_;
    std::unordered_map<std::string, JSValue> attributeHandlers_;
};

// Installers of the global environment, one family per file.
void installWindowBindings(ScriptContext& sc, JSContext* ctx, JSValueConst global);
void installNodeBindings(ScriptContext& sc, JSContext* ctx, JSValueConst global);
void installCollectionBindings(ScriptContext& sc, JSContext* ctx, JSValueConst global);
void installEventBindings(ScriptContext& sc, JSContext* ctx, JSValueConst global);
void installRequestBindings(ScriptContext& sc, JSContext* ctx, JSValueConst global);
void installStyleBindings(ScriptContext& sc, JSContext* ctx, JSValueConst global);
void installCssBindings(ScriptContext& sc, JSContext* ctx, JSValueConst global);
void installGeometryBindings(ScriptContext& sc, JSContext* ctx, JSValueConst global);
void installFormBindings(ScriptContext& sc, JSContext* ctx, JSValueConst global);
void installFrameBindings(ScriptContext& sc, JSContext* ctx, JSValueConst global);
void installXmlBindings(ScriptContext& sc, JSContext* ctx, JSValueConst global);
void installHostFunctions(ScriptContext& sc, JSContext* ctx, JSValueConst global);

}  // namespace wke
