// element.style, getComputedStyle and element.classList until the style
// system exists. The
// inline style attribute stays the one place a declaration lives (what the
// painter reads); element.style reads and writes it through a proxy, with
// camelCase names mapped to CSS names. Computed values are the inline ones,
// and for display the element's default.
#include "bindings/ScriptContext.h"

#include <quickjs.h>

namespace wke {

void installStyleBindings(ScriptContext&, JSContext* ctx, JSValueConst) {
    static const char kStyle[] = R"JS((function(g) {
  var blocks = /^(address|article|aside|blockquote|body|center|dd|details|dialog|dir|div|dl|dt|fieldset|figcaption|figure|footer|form|h[1-6]|header|hgroup|hr|html|main|menu|nav|ol|p|pre|section|summary|ul)$/;
  var hidden = /^(head|script|style|title|meta|link|template|noscript|base)$/;
  function cssName(p) {
    var n = p.replace(/[A-Z]/g, function(c) { return '-' + c.toLowerCase(); });
    return /^(webkit|moz|ms)-/.test(n) ? '-' + n : n;
  }
  function parse(text) {
    var list = [];
    String(text || '').split(';').forEach(function(d) {
      var i = d.indexOf(':');
      if (i <= 0) return;
      var n = d.slice(0, i).trim().toLowerCase(), v = d.slice(i + 1).trim();
      if (!n) return;
      for (var k = 0; k < list.length; k++) if (list[k][0] === n) { list.splice(k, 1); break; }
      list.push([n, v]);
    });
    return list;
  }
  function serialize(list) {
    return list.map(function(e) { return e[0] + ': ' + e[1] + ';'; }).join(' ');
  }
  function declarations(el, computed) {
    function read() { return parse(el.getAttribute('style')); }
    function write(list) { el.setAttribute('style', serialize(list)); }
    function get(name) {
      var l = read();
      for (var i = 0; i < l.length; i++) if (l[i][0] === name) return l[i][1];
      if (computed && name === 'display') {
        var tag = el.localName;
        return hidden.test(tag) ? 'none' : blocks.test(tag) ? 'block' : tag === 'li' ? 'list-item' :
               tag === 'table' ? 'table' : tag === 'tr' ? 'table-row' : /^t[dh]$/.test(tag) ? 'table-cell' : 'inline';
      }
      return '';
    }
    function set(name, value) {
      if (computed) return;
      var l = read();
      value = value == null ? '' : String(value);
      for (var i = 0; i < l.length; i++) if (l[i][0] === name) { l.splice(i, 1); break; }
      if (value !== '') l.push([name, value]);
      write(l);
    }
    var api = {
      getPropertyValue: function(n) { return get(String(n).toLowerCase()); },
      setProperty: function(n, v) { set(String(n).toLowerCase(), v); },
      removeProperty: function(n) { var old = get(String(n).toLowerCase()); set(String(n).toLowerCase(), ''); return old; }
    };
    return new Proxy({}, {
      get: function(t, p) {
        if (typeof p !== 'string') return undefined;
        if (Object.prototype.hasOwnProperty.call(api, p)) return api[p];
        if (p === 'cssText') return serialize(read());
        if (p === 'length') return read().length;
        if (/^\d+$/.test(p)) { var e = read()[+p]; return e ? e[0] : undefined; }
        return get(cssName(p));
      },
      set: function(t, p, v) {
        if (typeof p !== 'string') return true;
        if (p === 'cssText') { if (!computed) write(parse(v)); return true; }
        set(cssName(p), v);
        return true;
      },
      has: function(t, p) { return typeof p === 'string'; }
    });
  }
  var styles = new WeakMap();
  Object.defineProperty(g.Element.prototype, 'style', {
    configurable: true,
    get: function() {
      var s = styles.get(this);
      if (!s) { s = declarations(this, false); styles.set(this, s); }
      return s;
    }
  });
  // element.classList over the class attribute.
  function classes(el) { return (el.getAttribute('class') || '').split(/[ \t\n\r\f]+/).filter(Boolean); }
  function tokenList(el) {
    function save(l) { el.setAttribute('class', l.join(' ')); }
    return {
      add: function() { var l = classes(el); for (var i = 0; i < arguments.length; i++) { var c = String(arguments[i]); if (l.indexOf(c) < 0) l.push(c); } save(l); },
      remove: function() { var l = classes(el), r = Array.prototype.map.call(arguments, String); save(l.filter(function(c) { return r.indexOf(c) < 0; })); },
      toggle: function(c, force) { c = String(c); var has = classes(el).indexOf(c) >= 0; var want = force === undefined ? !has : !!force; if (want && !has) this.add(c); else if (!want && has) this.remove(c); return want; },
      contains: function(c) { return classes(el).indexOf(String(c)) >= 0; },
      item: function(i) { var l = classes(el); return i < l.length ? l[i] : null; },
      get length() { return classes(el).length; },
      toString: function() { return el.getAttribute('class') || ''; }
    };
  }
  Object.defineProperty(g.Element.prototype, 'classList', {
    configurable: true,
    get: function() { return tokenList(this); }
  });
  g.getComputedStyle = function(el) {
    if (!el || el.nodeType !== 1) throw new TypeError('getComputedStyle: not an element');
    return declarations(el, true);
  };
})(this);)JS";
    JSValue r = JS_Eval(ctx, kStyle, sizeof kStyle - 1, "<style>", JS_EVAL_TYPE_GLOBAL);
    if (JS_IsException(r)) JS_FreeValue(ctx, JS_GetException(ctx));
    JS_FreeValue(ctx, r);
}

} // namespace wke
