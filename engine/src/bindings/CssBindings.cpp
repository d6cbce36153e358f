// The CSS namespace (CSS.supports, CSS.escape), window.matchMedia (media
// query lists whose "matches" follows the view and which tell their
// listeners when it changes, as the view is resized) and the scrolling
// methods of elements (scrollTo, scroll, scrollBy over scrollLeft and
// scrollTop).
#include "bindings/JsUtil.h"
#include "bindings/ScriptContext.h"
#include "css/MediaQuery.h"
#include "css/StyleSheet.h"
#include "page/WebView.h"

#include <quickjs.h>

namespace wke {

namespace {

// Serves as the evaluate function of the script below. The environment is rebuilt from the view on
// every call, so a query reflects the size and scale at that moment: a view 1600 wide at scale 2
// is tested as 800 CSS pixels at resolution 2. With no context or view, the defaults of
// MediaEnvironment apply.
JSValue mediaMatches(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    ScriptContext* sc = ScriptContext::from(ctx);
    MediaEnvironment env;
    if (sc && sc->view()) {
        // The view's size and scale: CSS pixels, device pixels per CSS pixel.
        env.width = sc->view()->width() / sc->view()->scale();
        env.height = sc->view()->height() / sc->view()->scale();
        env.resolution = sc->view()->scale();
    }
    // The argc test comes first, so a call with no query gives false without reading argv[0].
    return JS_NewBool(ctx, argc > 0 && mediaQueryListMatches(toStdString(ctx, argv[0]), env));
}

// Takes either a property and a value, or one condition string. Further arguments are ignored.
JSValue cssSupports(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    if (argc >= 2)
        return JS_NewBool(ctx, supportsDeclaration(toStdString(ctx, argv[0]), toStdString(ctx, argv[1])));
    if (argc < 1)
        return JS_ThrowTypeError(ctx, "CSS.supports needs a condition");
    std::string condition = toStdString(ctx, argv[0]);
    // A bare declaration is taken as if it were in parentheses.
    return JS_NewBool(ctx, supportsCondition(condition) || supportsCondition("(" + condition + ")"));
}

// The adjacent literals join into one function expression taking the global object and the two
// native functions. Only lists with a listener or onchange handler stay in watched. _m holds the
// last known result, refreshed when listening starts, so a resize tells listeners only of a real
// change. Both arrays are copied before the loops because a callback may add or remove entries,
// and each callback has its own try so that one throwing doesn't stop the rest. CSS.escape turns a
// leading digit into its hex code and a space: "1a" becomes "\31 a".
const char kFactory[] =
    "(function(g,evaluate,supports){"
    "var watched=[];"
    "function MediaQueryList(q){this.media=q;this._l=[];this._h=null;this._m=evaluate(q);}"
    "var P=MediaQueryList.prototype;"
    "Object.defineProperty(P,'matches',{get:function(){return evaluate(this.media);}});"
    "function watch(l){if(watched.indexOf(l)<0)watched.push(l);}"
    "function unwatch(l){if(!l._l.length&&!l._h){var i=watched.indexOf(l);if(i>=0)watched.splice(i,1);}}"
    "Object.defineProperty(P,'onchange',{get:function(){return this._h;},"
    "set:function(f){this._h=typeof f==='function'?f:null;this._m=evaluate(this.media);"
    "if(this._h)watch(this);else unwatch(this);}});"
    "P.addListener=function(f){if(typeof f!=='function'||this._l.indexOf(f)>=0)return;"
    "if(!this._l.length&&!this._h)this._m=evaluate(this.media);this._l.push(f);watch(this);};"
    "P.removeListener=function(f){var i=this._l.indexOf(f);if(i>=0)this._l.splice(i,1);unwatch(this);};"
    "P.addEventListener=function(t,f){if(t==='change')this.addListener(f);};"
    "P.removeEventListener=function(t,f){if(t==='change')this.removeListener(f);};"
    "g.MediaQueryList=MediaQueryList;"
    "g.matchMedia=function(q){if(!arguments.length)throw new TypeError('matchMedia needs a query');"
    "return new MediaQueryList(String(q));};"
    "g.addEventListener('resize',function(){"
    "watched.slice().forEach(function(l){var m=evaluate(l.media);if(m===l._m)return;l._m=m;"
    "var e={type:'change',matches:m,media:l.media,target:l,currentTarget:l};"
    "if(l._h)try{l._h.call(l,e);}catch(x){}"
    "l._l.slice().forEach(function(f){try{f.call(l,e);}catch(x){}});});});"
    "g.CSS={supports:supports,escape:function(v){v=String(v);var out='',n=v.length,f=v.charCodeAt(0);"
    "for(var i=0;i<n;i++){var c=v.charCodeAt(i),ch=v.charAt(i);"
    "if(c===0){out+='\\uFFFD';continue;}"
    "if((c>=1&&c<=31)||c===127||(i===0&&c>=48&&c<=57)||(i===1&&c>=48&&c<=57&&f===45)){"
    "out+='\\\\'+c.toString(16)+' ';continue;}"
    "if(i===0&&n===1&&c===45){out+='\\\\'+ch;continue;}"
    "if(c>=128||c===45||c===95||(c>=48&&c<=57)||(c>=65&&c<=90)||(c>=97&&c<=122)){out+=ch;continue;}"
    "out+='\\\\'+ch;}return out;}};"
    "function scrollArgs(a,b){if(a!==null&&typeof a==='object')return[a.left,a.top];"
    "return[a,b];}"
    "function finite(v){v=+v;return isFinite(v)?v:0;}"
    "var E=g.Element&&g.Element.prototype;"
    "if(E){E.scrollTo=E.scroll=function(a,b){var p=scrollArgs(a,b);"
    "if(p[0]!==undefined)this.scrollLeft=finite(p[0]);if(p[1]!==undefined)this.scrollTop=finite(p[1]);};"
    "E.scrollBy=function(a,b){var p=scrollArgs(a,b);"
    "if(p[0]!==undefined)this.scrollLeft+=finite(p[0]);if(p[1]!==undefined)this.scrollTop+=finite(p[1]);};}"
    "if(!g.scroll)g.scroll=g.scrollTo;"
    "})";

}  // namespace

// Run this once the global object has addEventListener, Element and scrollTo: the script calls the
// first, adds scrolling methods only if Element exists, and aliases scroll to scrollTo.
void installCssBindings(ScriptContext&, JSContext* ctx, JSValueConst global) {
    // The length leaves out the terminating NUL, which QuickJS still expects to find just after
    // the source. The result is the function itself, not yet run.
    JSValue factory = JS_Eval(ctx, kFactory, sizeof kFactory - 1, "<css>", JS_EVAL_TYPE_GLOBAL);
    if (JS_IsException(factory))
        return;
    // The global object is borrowed, so it is duplicated here to let the loop below free all three
    // arguments alike.
    JSValue args[3] = {JS_DupValue(ctx, global), JS_NewCFunction(ctx, mediaMatches, "matches", 1),
                       JS_NewCFunction(ctx, cssSupports, "supports", 1)};
    // JS_Call doesn't take ownership of its arguments, so they are still this function's to free
    // afterwards.
    JSValue r = JS_Call(ctx, factory, JS_UNDEFINED, 3, args);
    for (JSValue& a : args)
        JS_FreeValue(ctx, a);
    JS_FreeValue(ctx, r);
    JS_FreeValue(ctx, factory);
}

}  // namespace wke
