// The window: the global object's own names (window, self, document,
// location, navigator, console, timers, alert, window events, sizes).
#include "bindings/JsUtil.h"
#include "editing/ExternalLinks.h"
#include "bindings/ScriptContext.h"
#include "bindings/ScriptRuntime.h"
#include "core/Text.h"
#include "page/WebView.h"

#include <windows.h>

#include <cmath>

namespace wke {

// Declared outside the anonymous namespace so that they keep external linkage;
// installWindowBindings attaches them to the global object.
JSValue addEventListenerImpl(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
JSValue removeEventListenerImpl(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
JSValue dispatchEventImpl(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);

namespace {

// magic is the index into kLevels, set when the function is created, so this array and the one in
// installWindowBindings must keep the same order. Arguments are joined with single spaces:
// log("a", 1) gives "a 1".
JSValue consoleLog(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int magic) {
    static const char* const kLevels[] = {"log", "info", "warn", "error", "debug"};
    ScriptContext* sc = ScriptContext::from(ctx);
    if (!sc)
        return JS_UNDEFINED;
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i)
            line += ' ';
        line += toStdString(ctx, argv[i]);
    }
    sc->console(kLevels[magic], line);
    return JS_UNDEFINED;
}

// Serves both setTimeout and setInterval; repeat is the magic number, 0 for the first and 1 for
// the second. Without a script context or a first argument it starts nothing and returns 0.
JSValue setTimer(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int repeat) {
    ScriptContext* sc = ScriptContext::from(ctx);
    if (!sc || argc < 1)
        return JS_NewInt32(ctx, 0);
    double delay = 0;
    if (argc > 1)
        JS_ToFloat64(ctx, &delay, argv[1]);
    // Written as a negation so that NaN is caught along with negative numbers: a delay of "abc"
    // converts to NaN, fails the comparison and becomes 0.
    if (!(delay >= 0))
        delay = 0;
    // Clamped before the cast to unsigned, since converting a double that is out of range is
    // undefined behaviour. Fractions are cut off, so 16.7 becomes 16.
    if (delay > 2147483647.0)
        delay = 2147483647.0;
    // Arguments after the delay are meant for the callback. They are duplicated because argv is
    // only borrowed for this call, and the references go along to addTimer instead of being freed
    // here.
    std::vector<JSValue> args;
    for (int i = 2; i < argc; ++i)
        args.push_back(JS_DupValue(ctx, argv[i]));
    JSValue fn = JS_UNDEFINED;
    std::string code;
    // Anything that is not a function is taken as source text, so either fn or code is filled:
    // setTimeout("f()", 10) leaves fn undefined and passes "f()" as code.
    if (JS_IsFunction(ctx, argv[0]))
        fn = JS_DupValue(ctx, argv[0]);
    else
        code = toStdString(ctx, argv[0]);
    return JS_NewInt32(ctx, sc->addTimer(fn, std::move(args), std::move(code), unsigned(delay), repeat != 0));
}

JSValue clearTimer(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    ScriptContext* sc = ScriptContext::from(ctx);
    int32_t id = 0;
    // Bound to both clearTimeout and clearInterval, so either one accepts an id from either kind
    // of timer. An argument that fails to convert clears nothing.
    if (sc && argc > 0 && JS_ToInt32(ctx, &id, argv[0]) == 0)
        sc->clearTimer(id);
    return JS_UNDEFINED;
}

JSValue alertBox(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    std::wstring text = argc > 0 ? toUtf16(toStdString(ctx, argv[0])) : std::wstring();
    // Lives until the function returns and so spans the whole time the box is open, as MessageBoxW
    // blocks until the user closes it. The text is converted beforehand, outside that span.
    NativeCallTimePause pause;
    MessageBoxW(nullptr, text.c_str(), L"", MB_OK);
    return JS_UNDEFINED;
}

JSValue viewSize(JSContext* ctx, JSValueConst, int, JSValueConst*, int magic) {
    ScriptContext* sc = ScriptContext::from(ctx);
    if (!sc || !sc->view())
        return JS_NewInt32(ctx, 0);
    WebView* v = sc->view();
    // The view's size is divided by its scale and rounded: a width of 1000 at scale 1.5 reads as
    // 667. magic 0 asks for the width, anything else for the height.
    return JS_NewInt32(ctx, int(std::lround((magic ? v->height() : v->width()) / v->scale())));
}

JSValue devicePixelRatioGet(JSContext* ctx, JSValueConst, int, JSValueConst*, int) {
    ScriptContext* sc = ScriptContext::from(ctx);
    return JS_NewFloat64(ctx, sc && sc->view() ? sc->view()->scale() : 1);
}

// window.screen: the primary monitor and its work area, in CSS pixels.
enum ScreenField { kScreenWidth, kScreenHeight, kAvailWidth, kAvailHeight, kAvailLeft, kAvailTop };
JSValue screenGet(JSContext* ctx, JSValueConst, int, JSValueConst*, int magic) {
    ScriptContext* sc = ScriptContext::from(ctx);
    double z = sc && sc->view() ? sc->view()->scale() : 1;
    // Starts out as the full screen, so the avail fields still hold usable numbers if
    // SystemParametersInfoW fails and leaves the rectangle alone.
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    double v = 0;
    switch (magic) {
    case kScreenWidth:
        v = GetSystemMetrics(SM_CXSCREEN);
        break;
    case kScreenHeight:
        v = GetSystemMetrics(SM_CYSCREEN);
        break;
    // Sizes are differences because the work area need not start at the origin; a taskbar docked
    // on the left makes work.left positive.
    case kAvailWidth:
        v = work.right - work.left;
        break;
    case kAvailHeight:
        v = work.bottom - work.top;
        break;
    case kAvailLeft:
        v = work.left;
        break;
    case kAvailTop:
        v = work.top;
        break;
    }
    // With a 1080 pixel high screen, a 40 pixel taskbar at the bottom and scale 1.25, height reads
    // 864 and availHeight 832.
    return JS_NewInt32(ctx, int(std::lround(v / z)));
}

JSValue locationHrefGet(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    ScriptContext* sc = ScriptContext::from(ctx);
    // Asks the document on each read, so href and toString follow its current URL, while the other
    // location fields are copied once in makeLocation.
    return sc && sc->document() ? newString(ctx, sc->document()->url().toString())
                                : JS_NewString(ctx, "about:blank");
}

// Navigation from script: a new load of the view, as the host would start.
JSValue locationAssign(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    // Backs the href setter as well as assign and replace, so all three behave alike. Without a
    // document, a view or an argument the call does nothing.
    ScriptContext* sc = ScriptContext::from(ctx);
    if (!sc || !sc->document() || !sc->view() || argc < 1)
        return JS_UNDEFINED;
    std::string href = toStdString(ctx, argv[0]);
    // Schemes the engine does not serve leave the page where it is; pages
    // from the host's files may hand them to their registered application.
    if (!isServedScheme(schemeOf(href))) {
        if (sc->trusted())
            openExternally(href);
        return JS_UNDEFINED;
    }
    // Relative addresses are resolved against the document's URL. The context's trusted flag
    // travels with the request, so navigate knows what kind of page asked.
    Url target = sc->document()->url().resolve(href);
    sc->view()->navigate(target, sc->trusted());
    return JS_UNDEFINED;
}

JSValue locationReload(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    ScriptContext* sc = ScriptContext::from(ctx);
    if (sc && sc->document() && sc->view())
        sc->view()->navigate(sc->document()->url());
    return JS_UNDEFINED;
}

JSValue makeLocation(JSContext* ctx, const Url& url) {
    JSValue loc = JS_NewObject(ctx);
    JSAtom href = JS_NewAtom(ctx, "href");
    // QuickJS takes over both function values here but not the atom, which is why only the atom is
    // freed.
    JS_DefinePropertyGetSet(ctx, loc, href, JS_NewCFunction(ctx, locationHrefGet, "href", 0),
                            JS_NewCFunction(ctx, locationAssign, "href", 1),
                            JS_PROP_CONFIGURABLE | JS_PROP_ENUMERABLE);
    JS_FreeAtom(ctx, href);
    setValue(ctx, loc, "protocol", newString(ctx, url.valid() ? url.scheme + ":" : "about:"));
    setValue(ctx, loc, "host", newString(ctx, url.hostWithPort()));
    setValue(ctx, loc, "hostname", newString(ctx, url.host));
    // A port of 0 means none was given and reads as an empty string.
    setValue(ctx, loc, "port", newString(ctx, url.port ? std::to_string(url.port) : ""));
    setValue(ctx, loc, "pathname", newString(ctx, url.path));
    // The size test makes a query or fragment of a single character, such as a lone "?", read as
    // empty.
    setValue(ctx, loc, "search", newString(ctx, url.query.size() > 1 ? url.query : ""));
    setValue(ctx, loc, "hash", newString(ctx, url.fragment.size() > 1 ? url.fragment : ""));
    setValue(ctx, loc, "origin", newString(ctx, url.origin()));
    defineFunction(ctx, loc, "toString", locationHrefGet, 0);
    defineFunction(ctx, loc, "assign", locationAssign, 1);
    defineFunction(ctx, loc, "replace", locationAssign, 1);
    defineFunction(ctx, loc, "reload", locationReload, 0);
    return loc;
}

}  // namespace

void installWindowBindings(ScriptContext& sc, JSContext* ctx, JSValueConst global) {
    // global is borrowed, so window and self each get a reference of their own.
    setValue(ctx, global, "window", JS_DupValue(ctx, global));
    setValue(ctx, global, "self", JS_DupValue(ctx, global));
    // Enumerable only, hence neither writable nor configurable: script cannot replace or delete
    // document.
    JS_DefinePropertyValueStr(ctx, global, "document", sc.wrap(sc.document()), JS_PROP_ENUMERABLE);
    Url url = sc.document() ? sc.document()->url() : Url();
    setValue(ctx, global, "location", makeLocation(ctx, url));

    JSValue console = JS_NewObject(ctx);
    static const char* const kLevels[] = {"log", "info", "warn", "error", "debug"};
    // The loop index becomes the magic number by which consoleLog finds its level name.
    for (int i = 0; i < 5; ++i)
        setValue(ctx, console, kLevels[i],
                 JS_NewCFunctionMagic(ctx, consoleLog, kLevels[i], 1, JS_CFUNC_generic_magic, i));
    setValue(ctx, global, "console", console);

    setValue(ctx, global, "setTimeout",
             JS_NewCFunctionMagic(ctx, setTimer, "setTimeout", 2, JS_CFUNC_generic_magic, 0));
    setValue(ctx, global, "setInterval",
             JS_NewCFunctionMagic(ctx, setTimer, "setInterval", 2, JS_CFUNC_generic_magic, 1));
    defineFunction(ctx, global, "clearTimeout", clearTimer, 1);
    defineFunction(ctx, global, "clearInterval", clearTimer, 1);
    defineFunction(ctx, global, "alert", alertBox, 1);
    defineFunction(ctx, global, "addEventListener", addEventListenerImpl, 2);
    defineFunction(ctx, global, "removeEventListener", removeEventListenerImpl, 2);
    defineFunction(ctx, global, "dispatchEvent", dispatchEventImpl, 1);
    // Passes no setter, and the last argument selects the dimension in viewSize. The getters
    // compute on each read, so script sees later changes of size or scale.
    defineMagicAccessor(ctx, global, "innerWidth", viewSize, nullptr, 0);
    defineMagicAccessor(ctx, global, "innerHeight", viewSize, nullptr, 1);
    defineMagicAccessor(ctx, global, "devicePixelRatio", devicePixelRatioGet, nullptr, 0);
    JSValue screen = JS_NewObject(ctx);
    static const char* const kScreenNames[] = {"width",       "height",    "availWidth",
                                               "availHeight", "availLeft", "availTop"};
    // The index doubles as the ScreenField value handed to screenGet, so kScreenNames must follow
    // the order of that enum; entry 3, availHeight, matches kAvailHeight.
    for (int i = 0; i < 6; ++i)
        defineMagicAccessor(ctx, screen, kScreenNames[i], screenGet, nullptr, i);
    setValue(ctx, screen, "colorDepth", JS_NewInt32(ctx, 24));
    setValue(ctx, screen, "pixelDepth", JS_NewInt32(ctx, 24));
    setValue(ctx, global, "screen", screen);

    JSValue navigator = JS_NewObject(ctx);
    setValue(ctx, navigator, "userAgent",
             JS_NewString(ctx, "Mozilla/5.0 (Windows NT 6.1) QuorvaneWebEngine/1.0 (like Gecko)"));
    setValue(ctx, navigator, "appName", JS_NewString(ctx, "Netscape"));
    setValue(ctx, navigator, "platform", JS_NewString(ctx, "Win32"));
    setValue(ctx, navigator, "language", JS_NewString(ctx, "en-US"));
    setValue(ctx, navigator, "onLine", JS_TRUE);
    // Evaluated once, while the bindings are installed; a context without a view reports false.
    setValue(ctx, navigator, "cookieEnabled", JS_NewBool(ctx, sc.view() && sc.view()->cookiesEnabled()));
    setValue(ctx, global, "navigator", navigator);

    // Small helpers pages expect, written in script.
    static const char kPrelude[] =
        "(function(g){"
        "g.requestAnimationFrame=function(f){return g.setTimeout(function(){f(Date.now());},16);};"
        "g.cancelAnimationFrame=function(id){g.clearTimeout(id);};"
        "})(this);";
    // Global evaluation makes this the global object, which the script receives as g. The length
    // leaves out the terminating zero, though QuickJS needs it present after the text.
    // requestAnimationFrame returns a setTimeout id, so cancelAnimationFrame can pass it on to
    // clearTimeout, and a delay of 16 ms allows about 62 frames a second.
    JSValue r = JS_Eval(ctx, kPrelude, sizeof kPrelude - 1, "<prelude>", JS_EVAL_TYPE_GLOBAL);
    JS_FreeValue(ctx, r);
}

}  // namespace wke
