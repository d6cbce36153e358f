// Entry points for script values: bindings, arguments, conversions,
// constructors, properties and calls.
#include "../../include/wke.h"

#include "bindings/HostFunctions.h"
#include "bindings/JsUtil.h"
#include "bindings/ScriptContext.h"
#include "bindings/ScriptRuntime.h"
#include "bindings/ValueHandles.h"
#include "core/Text.h"
#include "page/WebView.h"

#include <cmath>
#include <vector>

using namespace wke;

namespace {

// Translates between the host's 64-bit jsValue and the JSValue of the script runtime. Entry points
// that work on live values first check that the runtime is running, choose a context from the
// state, resolve handles into JSValues they own, do the work and free what they resolved. New
// values go back to the host as handles, mostly through keep. A script exception is cleared on the
// spot and replaced by a fallback such as 0, an empty string or undefined, so it does not reach
// the host.
ValueHandles& handles() { return ValueHandles::instance(); }

// Reads the magic through the pointer, so es must be null or point at readable memory.
bool validState(jsExecState es) { return es && es->magic == jsExecStateImpl::kMagic; }

ScriptContext* contextOf(jsExecState es) { return validState(es) ? es->currentContext() : nullptr; }

// The context to work in: the state's, or the engine's own when the state's
// page is gone (values then still convert).
JSContext* jsContextOf(jsExecState es) {
    ScriptContext* sc = contextOf(es);
    return sc ? sc->js() : ScriptRuntime::utilityContext();
}

// Takes over the reference in v: the handle is made first, then v is freed, so callers must not
// free it themselves.
jsValue keep(jsExecState es, JSContext* ctx, JSValue v) {
    jsValue h = handles().toHandle(ctx, v, contextOf(es));
    JS_FreeValue(ctx, v);
    return h;
}

// Conversions may run script (valueOf, toString, getters). Outside any call
// the stack top is refreshed first; a failure is reported and yields the
// fallback.
void prepare() {
    // The runtime measures stack use from a recorded top, and the host may call from a different
    // depth each time; a stale top could look like a stack overflow. During a call the top
    // recorded on entry has to stay, hence the depth test.
    if (ScriptRuntime::depth() == 0 && ScriptRuntime::runtime())
        JS_UpdateStackTop(ScriptRuntime::runtime());
}

// JS_GetException removes the pending exception and returns an owned value, so without a page to
// report to it must still be freed.
void dropException(JSContext* ctx, ScriptContext* sc) {
    if (sc)
        sc->reportException();
    else
        JS_FreeValue(ctx, JS_GetException(ctx));
}

// Wraps modulo 2^32 as script's ToInt32 does, because casting an out-of-range double directly is
// undefined. 4294967297 becomes 1 and 2147483648 becomes -2147483648; NaN and infinities give 0.
int32_t doubleToInt32(double d) {
    if (!std::isfinite(d))
        return 0;
    d = std::trunc(d);
    // fmod keeps the sign of its input, so a negative remainder is shifted up: -1 becomes
    // 4294967295, which reads back as -1 in 32 signed bits.
    d = std::fmod(d, 4294967296.0);
    if (d < 0)
        d += 4294967296.0;
    return int32_t(uint32_t(d));
}

}  // namespace

extern "C" {

void WKE_CALL jsBindFunction(const char* name, jsNativeFunction fn, unsigned int argCount) {
    bindHostFunction(name, fn, argCount);
}

int WKE_CALL jsArgCount(jsExecState es) { return validState(es) ? es->argc : 0; }

jsValue WKE_CALL jsArg(jsExecState es, int index) {
    if (!validState(es) || index < 0 || index >= es->argc || !ScriptRuntime::running())
        return ValueHandles::undefinedValue();
    // argv belongs to the running call and is only borrowed, so nothing is freed here, unlike in
    // keep.
    return handles().toHandle(jsContextOf(es), es->argv[index], contextOf(es));
}

// Looks at the argument directly and makes no handle. Functions are tested first, as they would
// otherwise end in the object case; null and arrays do end there.
jsType WKE_CALL jsArgType(jsExecState es, int index) {
    if (!validState(es) || index < 0 || index >= es->argc)
        return WKE_JS_UNDEFINED;
    JSValueConst v = es->argv[index];
    JSContext* ctx = jsContextOf(es);
    if (JS_IsFunction(ctx, v))
        return WKE_JS_FUNCTION;
    if (JS_IsNumber(v))
        return WKE_JS_NUMBER;
    if (JS_IsString(v))
        return WKE_JS_STRING;
    if (JS_IsBool(v))
        return WKE_JS_BOOLEAN;
    if (JS_IsUndefined(v))
        return WKE_JS_UNDEFINED;
    return WKE_JS_OBJECT;
}

jsType WKE_CALL jsTypeOf(jsValue v) { return handles().typeOf(v); }

wkeBool WKE_CALL jsIsUndefined(jsValue v) { return handles().isUndefined(v) ? 1 : 0; }

// Numbers carried in the handle itself need neither a state nor a running runtime: 3.9 gives 3.
// Other values go through script conversion, so the string '12' gives 12.
int WKE_CALL jsToInt(jsExecState es, jsValue v) {
    double d;
    if (ValueHandles::immediateNumber(v, d))
        return doubleToInt32(d);
    if (!ScriptRuntime::running())
        return 0;
    JSContext* ctx = jsContextOf(es);
    prepare();
    JSValue val = handles().resolve(ctx, v);
    int32_t out = 0;
    if (JS_ToInt32(ctx, &out, val) < 0) {
        dropException(ctx, contextOf(es));
        out = 0;
    }
    JS_FreeValue(ctx, val);
    return out;
}

double WKE_CALL jsToDouble(jsExecState es, jsValue v) {
    double d;
    if (ValueHandles::immediateNumber(v, d))
        return d;
    if (!ScriptRuntime::running())
        return 0;
    JSContext* ctx = jsContextOf(es);
    prepare();
    JSValue val = handles().resolve(ctx, v);
    // A conversion that throws gives NaN, while a runtime that is not running gives 0 above.
    if (JS_ToFloat64(ctx, &d, val) < 0) {
        dropException(ctx, contextOf(es));
        d = NAN;
    }
    JS_FreeValue(ctx, val);
    return d;
}

static std::string toText(jsExecState es, jsValue v) {
    if (!ScriptRuntime::running())
        return {};
    JSContext* ctx = jsContextOf(es);
    prepare();
    JSValue val = handles().resolve(ctx, v);
    JSValue str = JS_ToString(ctx, val);
    // The source value is no longer needed once the string exists, and freeing it before the
    // exception test covers both ways out.
    JS_FreeValue(ctx, val);
    if (JS_IsException(str)) {
        dropException(ctx, contextOf(es));
        return {};
    }
    std::string out = toStdString(ctx, str);
    JS_FreeValue(ctx, str);
    return out;
}

// toText returns a temporary, so the text is handed to the handle table, which keeps it for the
// pointer given to the host.
const char* WKE_CALL jsToString(jsExecState es, jsValue v) { return handles().keepString(toText(es, v)); }

const wchar_t* WKE_CALL jsToStringW(jsExecState es, jsValue v) {
    return handles().keepWideString(toUtf16(toText(es, v)));
}

jsValue WKE_CALL jsUndefined(void) { return ValueHandles::undefinedValue(); }
jsValue WKE_CALL jsInt(int n) { return ValueHandles::fromInt(n); }
jsValue WKE_CALL jsDouble(double d) { return ValueHandles::fromDouble(d); }
jsValue WKE_CALL jsTrue(void) { return ValueHandles::fromBool(true); }
jsValue WKE_CALL jsFalse(void) { return ValueHandles::fromBool(false); }

jsValue WKE_CALL jsString(jsExecState es, const char* utf8) {
    if (!ScriptRuntime::running())
        return ValueHandles::undefinedValue();
    JSContext* ctx = jsContextOf(es);
    // A null pointer makes an empty string, not undefined.
    std::string s = utf8 ? std::string(utf8) : std::string();
    return keep(es, ctx, newString(ctx, s));
}

jsValue WKE_CALL jsStringW(jsExecState es, const wchar_t* text) {
    if (!ScriptRuntime::running())
        return ValueHandles::undefinedValue();
    JSContext* ctx = jsContextOf(es);
    return keep(es, ctx, newString(ctx, text ? toUtf8(text) : std::string()));
}

jsValue WKE_CALL jsObject(jsExecState es) {
    if (!ScriptRuntime::running())
        return ValueHandles::undefinedValue();
    JSContext* ctx = jsContextOf(es);
    return keep(es, ctx, JS_NewObject(ctx));
}

jsValue WKE_CALL jsGet(jsExecState es, jsValue object, const char* prop) {
    if (!ScriptRuntime::running() || !prop)
        return ValueHandles::undefinedValue();
    JSContext* ctx = jsContextOf(es);
    prepare();
    JSValue obj = handles().resolve(ctx, object);
    JSValue v = JS_UNDEFINED;
    // Only objects and strings are looked up; reading a property of undefined or null would throw,
    // so those simply give undefined.
    if (JS_IsObject(obj) || JS_IsString(obj)) {
        v = JS_GetPropertyStr(ctx, obj, prop);
        if (JS_IsException(v)) {
            dropException(ctx, contextOf(es));
            v = JS_UNDEFINED;
        }
    }
    JS_FreeValue(ctx, obj);
    return keep(es, ctx, v);
}

void WKE_CALL jsSet(jsExecState es, jsValue object, const char* prop, jsValue v) {
    if (!ScriptRuntime::running() || !prop)
        return;
    JSContext* ctx = jsContextOf(es);
    prepare();
    JSValue obj = handles().resolve(ctx, object);
    // JS_SetPropertyStr consumes the value even when it fails, so only obj is freed below. The
    // object test comes first so that v is not resolved, and its reference lost, when there is
    // nothing to set it on.
    if (JS_IsObject(obj) && JS_SetPropertyStr(ctx, obj, prop, handles().resolve(ctx, v)) < 0)
        dropException(ctx, contextOf(es));
    JS_FreeValue(ctx, obj);
}

void WKE_CALL jsSetAt(jsExecState es, jsValue object, int index, jsValue v) {
    // A negative index would turn into a huge one as uint32_t, -1 into 4294967295, so it is
    // refused.
    if (!ScriptRuntime::running() || index < 0)
        return;
    JSContext* ctx = jsContextOf(es);
    prepare();
    JSValue obj = handles().resolve(ctx, object);
    if (JS_IsObject(obj) && JS_SetPropertyUint32(ctx, obj, uint32_t(index), handles().resolve(ctx, v)) < 0)
        dropException(ctx, contextOf(es));
    JS_FreeValue(ctx, obj);
}

int WKE_CALL jsGetLength(jsExecState es, jsValue v) {
    if (!ScriptRuntime::running())
        return 0;
    JSContext* ctx = jsContextOf(es);
    prepare();
    JSValue val = handles().resolve(ctx, v);
    // Stays 0 for values without a length and when reading it throws. The string 'abc' gives 3, a
    // function its declared parameter count.
    int32_t n = 0;
    if (JS_IsObject(val) || JS_IsString(val)) {
        JSValue len = JS_GetPropertyStr(ctx, val, "length");
        if (JS_IsException(len))
            dropException(ctx, contextOf(es));
        else if (!JS_IsUndefined(len) && JS_ToInt32(ctx, &n, len) < 0) {
            dropException(ctx, contextOf(es));
            n = 0;
        }
        JS_FreeValue(ctx, len);
    }
    JS_FreeValue(ctx, val);
    return n;
}

jsValue WKE_CALL jsCall(jsExecState es, jsValue func, jsValue thisObject, jsValue* args, int argCount) {
    if (!ScriptRuntime::running())
        return ValueHandles::undefinedValue();
    // Run in the state's page; a function whose page has gone is dead.
    // Stored functions of a page that has gone are no longer functions.
    if (handles().typeOf(func) != WKE_JS_FUNCTION)
        return ValueHandles::undefinedValue();
    ScriptContext* sc = contextOf(es);
    ScriptContext* owner = handles().ownerOf(func);
    // A state without a living page falls back to the page that owns the function, so a stored
    // callback can be called with a null state.
    if (!sc || !sc->alive())
        sc = owner && owner->alive() ? owner : nullptr;
    if (!sc)
        return ValueHandles::undefinedValue();
    // The called script can make its page go away, so sc must not be used after the entry ends;
    // the serial allows looking the context up again.
    uint32_t serial = sc->serial();
    JSContext* ctx = sc->js();
    JSValue result = JS_UNDEFINED;
    {
        ScriptEntry entry(sc);
        JSValue fn = handles().resolve(ctx, func);
        if (JS_IsFunction(ctx, fn)) {
            JSValue self = handles().resolve(ctx, thisObject);
            std::vector<JSValue> argv;
            // With args null the function is called without arguments, whatever argCount says.
            for (int i = 0; args && i < argCount; ++i)
                argv.push_back(handles().resolve(ctx, args[i]));
            result = JS_Call(ctx, fn, self, int(argv.size()), argv.data());
            if (JS_IsException(result)) {
                sc->reportException();
                result = JS_UNDEFINED;
            }
            // JS_Call only borrows its arguments, so each resolved reference is released here.
            for (JSValue a : argv)
                JS_FreeValue(ctx, a);
            JS_FreeValue(ctx, self);
        }
        JS_FreeValue(ctx, fn);
    }
    // Null when the context vanished during the call; the utility context then makes the handle,
    // with no page attached to it.
    ScriptContext* now = ScriptContext::bySerial(serial);
    JSContext* keepCtx = now ? now->js() : ScriptRuntime::utilityContext();
    jsValue h = handles().toHandle(keepCtx, result, now && now->alive() ? now : nullptr);
    // Freed through the runtime because ctx may no longer exist at this point.
    JS_FreeValueRT(ScriptRuntime::runtime(), result);
    return h;
}

wkeWebView WKE_CALL jsGetWebView(jsExecState es) {
    if (!validState(es))
        return nullptr;
    // The state can outlast its view, so the pointer is checked against the live views before it
    // is handed out.
    return WebView::isLive(es->view) ? reinterpret_cast<wkeWebView>(es->view) : nullptr;
}

}  // extern "C"
