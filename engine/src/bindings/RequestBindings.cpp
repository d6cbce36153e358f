// XMLHttpRequest over the engine's loaders: http(s) addresses through
// WinHTTP on a worker thread, other names of file pages through the host's
// file system. Asynchronous requests report through events; synchronous
// ones answer before send() returns (and throw NetworkError when no answer
// came, as browsers do).
#include "bindings/JsUtil.h"
#include "bindings/ScriptContext.h"
#include "bindings/ScriptRuntime.h"
#include "core/Text.h"
#include "dom/Event.h"
#include "loader/EventLoop.h"
#include "loader/FileSystem.h"
#include "loader/HttpClient.h"

#include <memory>

namespace wke {

namespace {

// Implements XMLHttpRequest: a native state record behind each script object, driven by open, send
// and abort. send picks a transport by the kind of address, and each of them ends in complete(),
// which stores the answer and fires the events. A request in flight holds a reference to its
// script object, so it survives even when the page drops it, and complete() releases that
// reference. A generation number, raised by open and abort, lets a late completion see that it is
// no longer wanted.
struct Request {
    std::string method = "GET";
    Url url;
    bool opened = false;
    bool sent = false;
    bool async = true;
    int readyState = 0;
    int status = 0;
    std::string statusText;
    std::string responseText;
    std::string responseHeaders;
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned timeoutMs = 0;
    std::shared_ptr<HttpJob> job;
    // A number instead of a pointer: the context may be gone when the answer comes, and a lookup
    // by serial can then find nothing.
    uint32_t contextSerial = 0;
    JSValue self = JS_UNDEFINED;  // held while a request is in flight
    // Copied by send() into the completion and compared there. If send() captured 1 and abort()
    // made it 2, the late answer carrying 1 changes nothing.
    int generation = 0;
    bool failed = false;  // ended without a response (network error, timeout)
};

// Gives null without raising an exception when v is not a request, so callers have to check the
// result.
Request* requestOf(JSValueConst v) {
    return static_cast<Request*>(JS_GetOpaque(v, ScriptRuntime::requestClass()));
}

// Takes only a runtime because no script may run here. The pointer is null for an object whose
// constructor did not get as far as attaching a record.
void finalizeRequest(JSRuntime*, JSValue v) {
    Request* r = requestOf(v);
    if (!r)
        return;
    if (r->job)
        r->job->cancel();
    delete r;
}

// Calls the on<type> property first and then the added listeners in order. Scripts run inside, so
// a caller must expect the request's state to have changed afterwards, and must hold a reference
// to self throughout.
void fire(JSContext* ctx, JSValueConst self, const char* type) {
    ScriptContext* sc = ScriptContext::from(ctx);
    if (!sc || !sc->alive())
        return;
    // The request is not a node: run its listeners and its on<type> property.
    JSValue listeners = JS_GetPropertyStr(ctx, self, "__listeners");
    auto* e = new Event;
    e->type = type;
    JSValue ev = sc->newEvent(e);
    // JS_SetPropertyStr consumes the value, hence the duplicate of the borrowed self.
    JS_SetPropertyStr(ctx, ev, "target", JS_DupValue(ctx, self));
    // Looked up at the time of the event, so for "load" the current onload counts, whenever it was
    // set.
    JSValue handler = JS_GetPropertyStr(ctx, self, (std::string("on") + type).c_str());
    if (JS_IsFunction(ctx, handler)) {
        JSValue r = JS_Call(ctx, handler, self, 1, &ev);
        // An exception is reported and cleared here, so one failing handler does not keep the
        // others from running.
        if (JS_IsException(r))
            sc->reportException();
        JS_FreeValue(ctx, r);
    }
    JS_FreeValue(ctx, handler);
    // The property exists only after the first addEventListener call on this object.
    if (JS_IsObject(listeners)) {
        JSValue list = JS_GetPropertyStr(ctx, listeners, type);
        if (JS_IsArray(ctx, list)) {
            JSValue lenV = JS_GetPropertyStr(ctx, list, "length");
            int32_t len = 0;
            JS_ToInt32(ctx, &len, lenV);
            JS_FreeValue(ctx, lenV);
            // The length was read before the first call, so a listener added during the event
            // waits for the next one.
            for (int32_t i = 0; i < len; ++i) {
                JSValue fn = JS_GetPropertyUint32(ctx, list, uint32_t(i));
                if (JS_IsFunction(ctx, fn)) {
                    JSValue r = JS_Call(ctx, fn, self, 1, &ev);
                    if (JS_IsException(r))
                        sc->reportException();
                    JS_FreeValue(ctx, r);
                }
                JS_FreeValue(ctx, fn);
            }
        }
        JS_FreeValue(ctx, list);
    }
    JS_FreeValue(ctx, listeners);
    JS_FreeValue(ctx, ev);
}

void setReadyState(JSContext* ctx, JSValueConst self, Request* r, int state) {
    // Stored before the event, so that handlers read the new state.
    r->readyState = state;
    fire(ctx, self, "readystatechange");
}

JSValue xhrConstructor(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    ScriptContext* sc = ScriptContext::from(ctx);
    if (!sc)
        return JS_UNDEFINED;
    JSValue obj = JS_NewObjectProtoClass(ctx, sc->proto(Proto::Request), ScriptRuntime::requestClass());
    if (JS_IsException(obj))
        return obj;
    // The record is attached only after the object was made, so a failed creation leaves nothing
    // to free.
    auto* r = new Request;
    r->contextSerial = sc->serial();
    JS_SetOpaque(obj, r);
    return obj;
}

JSValue xhrOpen(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Request* r = requestOf(self);
    ScriptContext* sc = ScriptContext::from(ctx);
    if (!r || !sc || argc < 2)
        return JS_ThrowTypeError(ctx, "open: method and address required");
    // A request still in flight completes into a stale generation and is
    // dropped there (which also releases what it holds).
    r->job.reset();
    r->generation++;
    // Upper case in the end whatever the script wrote: "get" becomes "GET", which send() relies on
    // when it compares the method for data: addresses.
    r->method = asciiLower(toStdString(ctx, argv[0]));
    for (char& c : r->method)
        c = char(toupper((unsigned char)c));
    // Relative addresses resolve against the document; without one the base is empty.
    Url base = sc->document() ? sc->document()->url() : Url();
    r->url = base.resolve(toStdString(ctx, argv[1]));
    r->opened = true;
    r->sent = false;
    // Asynchronous unless a third argument is given and false; an explicit undefined counts as
    // false.
    r->async = argc < 3 || JS_ToBool(ctx, argv[2]);
    r->status = 0;
    r->responseText.clear();
    // Headers belong to one request; those set for an earlier one must not go out with this one.
    r->headers.clear();
    // Comes last because its handlers may already set headers or call send(), which need the state
    // above in place.
    setReadyState(ctx, self, r, 1);
    return JS_UNDEFINED;
}

JSValue xhrSetHeader(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Request* r = requestOf(self);
    // Repeated names stay separate entries in the order given. Only the network branch of send()
    // uses them.
    if (r && argc >= 2)
        r->headers.emplace_back(toStdString(ctx, argv[0]), toStdString(ctx, argv[1]));
    return JS_UNDEFINED;
}

// The single end of every request. It owns the self reference it is given and releases it on each
// path, stale or not. ok means that an answer came, whatever its status: a missing file arrives as
// ok with 404 and fires load, not error.
void complete(uint32_t serial, JSValue self, int generation, bool ok, bool timedOut, int status,
              std::string statusText, std::string headers, std::string body) {
    // The runtime is enough to release a value, which matters when the request's context no longer
    // exists.
    JSRuntime* rt = ScriptRuntime::runtime();
    Request* r = requestOf(self);
    // Aborted or reopened since: the record now belongs to another request, so only the reference
    // is released.
    if (!r || r->generation != generation) {
        JS_FreeValueRT(rt, self);
        return;
    }
    r->job.reset();
    // Cleared without a release: this is the same reference as self, which is freed at the end.
    r->self = JS_UNDEFINED;
    r->failed = !ok;
    r->status = status;
    r->statusText = std::move(statusText);
    r->responseHeaders = std::move(headers);
    r->responseText = std::move(body);
    // The result is already stored at this point; without a live context only the events are left
    // out.
    ScriptContext* owner = ScriptContext::bySerial(serial);
    if (!owner || !owner->alive()) {
        JS_FreeValueRT(rt, self);
        return;
    }
    {
        ScriptEntry entry(owner);
        JSContext* c = owner->js();
        if (ok) {
            // A synchronous request is seen only when it is done.
            if (r->async) {
                setReadyState(c, self, r, 2);
                setReadyState(c, self, r, 3);
            }
            // An asynchronous answer is seen as states 2, 3 and 4, then load and loadend; a
            // synchronous one as 4, load and loadend.
            setReadyState(c, self, r, 4);
            fire(c, self, "load");
        } else if (!r->async) {
            // send() throws instead; no events.
            r->status = 0;
            r->readyState = 4;
            JS_FreeValueRT(rt, self);
            return;
        } else {
            // A failed request shows status 0, whatever the transport passed in.
            r->status = 0;
            setReadyState(c, self, r, 4);
            fire(c, self, timedOut ? "timeout" : "error");
        }
        fire(c, self, "loadend");
    }
    // Has to be the last step: this may be the final reference, and freeing it deletes r.
    JS_FreeValueRT(rt, self);
}

// After a synchronous request: a failure is a NetworkError exception.
JSValue syncOutcome(JSContext* ctx, Request* r) {
    // complete() has just set this flag, so it must have run before this call.
    if (!r->failed)
        return JS_UNDEFINED;
    JSValue error = JS_NewError(ctx);
    setValue(ctx, error, "name", JS_NewString(ctx, "NetworkError"));
    setValue(ctx, error, "code", JS_NewInt32(ctx, 19));
    setValue(ctx, error, "message",
             newString(ctx, "Failed to execute 'send' on 'XMLHttpRequest': Failed to load '" +
                                r->url.toString() + "'."));
    // JS_Throw takes over the error object and returns the exception marker that send() hands back
    // to the script.
    return JS_Throw(ctx, error);
}

// Chooses by address: network, file, data: with GET, or failure for the rest. Each branch runs
// complete() directly for a synchronous request and leaves it for later otherwise, so asynchronous
// events can reach handlers set after send().
JSValue xhrSend(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Request* r = requestOf(self);
    // sent is cleared by open() and abort(), so a second send() on the same request throws.
    if (!r || !r->opened || r->sent)
        return JS_ThrowTypeError(ctx, "InvalidStateError");
    r->sent = true;
    std::string body =
        argc > 0 && !JS_IsNull(argv[0]) && !JS_IsUndefined(argv[0]) ? toStdString(ctx, argv[0]) : "";
    JSValue held = JS_DupValue(ctx, self);  // released by complete()
    r->self = held;
    // Serial and generation are copied now, because open() or abort() may change the record before
    // the answer comes.
    uint32_t serial = r->contextSerial;
    int generation = r->generation;
    if (r->url.isNetwork()) {
        HttpRequest req;
        req.method = r->method;
        req.url = r->url;
        req.headers = r->headers;
        req.body = body;
        req.timeoutMs = r->timeoutMs;
        if (!r->async) {
            // The page waits for the answer, as with a synchronous request
            // in any browser.
            HttpResponse resp;
            {
                // The inner block ends the pause as soon as the answer is in, before complete()
                // runs the page's handlers.
                NativeCallTimePause pause;
                resp = fetchHttpNow(std::move(req));
            }
            // complete() gives up the held reference, but the caller's own reference to self keeps
            // r valid for syncOutcome.
            complete(serial, held, generation, resp.ok, resp.timedOut, resp.status, resp.statusText,
                     resp.headers, std::move(resp.body));
            return syncOutcome(ctx, r);
        }
        r->job = startHttp(std::move(req), [serial, held, generation](HttpResponse& resp) {
            complete(serial, held, generation, resp.ok, resp.timedOut, resp.status, resp.statusText,
                     resp.headers, std::move(resp.body));
        });
    } else if (r->url.isFile()) {
        std::string name = r->url.fileName();
        // Reads the file only when run, for both modes. The name is captured by value since open()
        // may give the record another address first.
        auto run = [serial, held, generation, name]() {
            auto data = readFile(name);
            if (data)
                complete(serial, held, generation, true, false, 200, "OK", "", decodePageText(*data));
            else
                complete(serial, held, generation, true, false, 404, "Not Found", "", "");
        };
        // A synchronous request of a local file answers before send returns.
        if (!r->async) {
            run();
            return syncOutcome(ctx, r);
        }
        EventLoop::instance().post(run);
    } else if (r->url.isData() && r->method == "GET") {
        // A data: body answers as 200 with its media type; a bad address
        // is a network error, as in browsers.
        Url url = r->url;
        // Builds a one-line header block: media type text/plain with charset utf-8 gives
        // "Content-Type: text/plain;charset=utf-8" and a line end.
        auto run = [serial, held, generation, url]() {
            auto data = readLocal(url);
            if (data)
                complete(serial, held, generation, true, false, 200, "OK",
                         "Content-Type: " + data->mediaType +
                             (data->charset.empty() ? "" : ";charset=" + data->charset) + "\r\n",
                         data->text());
            else
                complete(serial, held, generation, false, false, 0, "", "", "");
        };
        if (!r->async) {
            run();
            return syncOutcome(ctx, r);
        }
        EventLoop::instance().post(run);
    } else if (!r->async) {
        // No loader takes this address, which also covers data: with a method other than GET. It
        // fails as a network error with status 0.
        complete(serial, held, generation, false, false, 0, "", "", "");
        return syncOutcome(ctx, r);
    } else {
        // Posted rather than run here, so that the error event does not fire inside send().
        EventLoop::instance().post([serial, held, generation]() {
            complete(serial, held, generation, false, false, 0, "", "", "");
        });
    }
    return JS_UNDEFINED;
}

JSValue xhrAbort(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Request* r = requestOf(self);
    if (!r)
        return JS_UNDEFINED;
    // Read before the fields change: only a request that was sent and has not finished fires
    // events.
    bool inFlight = r->sent && r->readyState != 4;
    r->generation++;  // a pending completion finds itself stale
    r->sent = false;
    if (inFlight) {
        r->readyState = 4;
        r->status = 0;
        fire(ctx, self, "readystatechange");
        fire(ctx, self, "abort");
    }
    // Back to 0 without an event; handlers of the two events above still saw state 4.
    r->readyState = 0;
    return JS_UNDEFINED;
}

enum Field { kReadyState, kStatus, kStatusText, kResponseText, kTimeout };

JSValue xhrGet(JSContext* ctx, JSValueConst self, int, JSValueConst*, int magic) {
    Request* r = requestOf(self);
    if (!r)
        return JS_UNDEFINED;
    switch (magic) {
    case kReadyState:
        return JS_NewInt32(ctx, r->readyState);
    case kStatus:
        return JS_NewInt32(ctx, r->status);
    case kStatusText:
        return newString(ctx, r->statusText);
    case kResponseText:
        // The text stays hidden until state 3, and after an abort, which leaves the state at 0.
        return newString(ctx, r->readyState >= 3 ? r->responseText : "");
    case kTimeout:
        return JS_NewInt32(ctx, int(r->timeoutMs));
    }
    return JS_UNDEFINED;
}

JSValue xhrSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int magic) {
    Request* r = requestOf(self);
    if (r && argc > 0 && magic == kTimeout) {
        int32_t t = 0;
        JS_ToInt32(ctx, &t, argv[0]);
        // Zero and negative values are stored as 0. send() copies the timeout into network
        // requests only.
        r->timeoutMs = t > 0 ? unsigned(t) : 0;
    }
    return JS_UNDEFINED;
}

JSValue xhrAllHeaders(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Request* r = requestOf(self);
    // Before state 2 there are no headers to show, and the same holds after an abort.
    if (!r || r->readyState < 2)
        return JS_NewString(ctx, "");
    // Drop the status line.
    std::string h = r->responseHeaders;
    size_t eol = h.find("\r\n");
    return newString(ctx, eol == std::string::npos ? "" : h.substr(eol + 2));
}

JSValue xhrHeader(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Request* r = requestOf(self);
    if (!r || argc < 1 || r->readyState < 2)
        return JS_NULL;
    // Header names compare without regard to case, so both sides are lowered.
    std::string want = asciiLower(toStdString(ctx, argv[0]));
    std::string_view h = r->responseHeaders;
    size_t i = 0;
    while (i < h.size()) {
        size_t eol = h.find("\r\n", i);
        // The last line may lack its line end; it then runs to the end of the block.
        if (eol == std::string_view::npos)
            eol = h.size();
        std::string_view line = h.substr(i, eol - i);
        size_t colon = line.find(':');
        // A status line such as "HTTP/1.1 200 OK" has no colon and is passed over. Only the first
        // colon splits, so further ones stay in the value.
        if (colon != std::string_view::npos && asciiLower(trimWhitespace(line.substr(0, colon))) == want)
            return newString(ctx, trimWhitespace(line.substr(colon + 1)));
        // After an unterminated last line this lands past the end, which stops the loop.
        i = eol + 2;
    }
    return JS_NULL;
}

}  // namespace

void registerRequestClass(JSRuntime* rt, JSClassID id) {
    // There is no gc_mark, so the reference a request in flight holds to itself is not reported.
    // The cycle collector then sees the object as held from outside and leaves it alone.
    JSClassDef def = {};
    def.class_name = "XMLHttpRequest";
    def.finalizer = finalizeRequest;
    JS_NewClass(rt, id, &def);
}

void installRequestBindings(ScriptContext& sc, JSContext* ctx, JSValueConst global) {
    JSValue proto = JS_NewObject(ctx);
    defineFunction(ctx, proto, "open", xhrOpen, 2);
    defineFunction(ctx, proto, "setRequestHeader", xhrSetHeader, 2);
    defineFunction(ctx, proto, "send", xhrSend, 1);
    defineFunction(ctx, proto, "abort", xhrAbort, 0);
    defineFunction(ctx, proto, "getAllResponseHeaders", xhrAllHeaders, 0);
    defineFunction(ctx, proto, "getResponseHeader", xhrHeader, 1);
    defineMagicAccessor(ctx, proto, "readyState", xhrGet, nullptr, kReadyState);
    defineMagicAccessor(ctx, proto, "status", xhrGet, nullptr, kStatus);
    defineMagicAccessor(ctx, proto, "statusText", xhrGet, nullptr, kStatusText);
    defineMagicAccessor(ctx, proto, "responseText", xhrGet, nullptr, kResponseText);
    // The same field as responseText: response is a string here too.
    defineMagicAccessor(ctx, proto, "response", xhrGet, nullptr, kResponseText);
    defineMagicAccessor(ctx, proto, "timeout", xhrGet, xhrSet, kTimeout);
    // Listener bookkeeping written in script. Lists are kept by event type in a hidden,
    // non-enumerable __listeners object on each request, made on first use; fire() reads that same
    // structure, so the two must change together.
    static const char kListeners[] =
        "(function(p){"
        "p.addEventListener=function(t,f){var l=this.__listeners||(Object.defineProperty(this,'__listeners',"
        "{value:{},configurable:true}),this.__listeners);(l[t]||(l[t]=[])).push(f);};"
        "p.removeEventListener=function(t,f){var l=this.__listeners&&this.__listeners[t];"
        "if(l){var i=l.indexOf(f);if(i>=0)l.splice(i,1);}};"
        "p.UNSENT=0;p.OPENED=1;p.HEADERS_RECEIVED=2;p.LOADING=3;p.DONE=4;})";
    // The length leaves out the terminating zero, but JS_Eval needs one to follow the source, as
    // it does in this array.
    JSValue installer = JS_Eval(ctx, kListeners, sizeof kListeners - 1, "<xhr>", JS_EVAL_TYPE_GLOBAL);
    // The source evaluates to a function, which is called once with the prototype to add its
    // members.
    if (JS_IsFunction(ctx, installer))
        JS_FreeValue(ctx, JS_Call(ctx, installer, JS_UNDEFINED, 1, &proto));
    JS_FreeValue(ctx, installer);
    // The context keeps its own reference, which xhrConstructor uses for new objects; the local
    // one is freed at the end.
    sc.setProto(Proto::Request, JS_DupValue(ctx, proto));
    JSValue ctor =
        JS_NewCFunction2(ctx, xhrConstructor, "XMLHttpRequest", 0, JS_CFUNC_constructor_or_func, 0);
    JS_SetConstructor(ctx, ctor, proto);
    setValue(ctx, global, "XMLHttpRequest", ctor);
    JS_FreeValue(ctx, proto);
}

}  // namespace wke
