// element.style and getComputedStyle. The inline style
// attribute stays the one place an element's own declarations live (the
// cascade reads it); element.style reads and writes it through a proxy,
// with camelCase names mapped to CSS names. getComputedStyle answers from
// the style system: computed values, and used values for the properties
// whose resolved value is the used one (width, height, margins, paddings,
// offsets), as browsers do.
#include "bindings/JsUtil.h"
#include "bindings/ScriptContext.h"
#include "bindings/ScriptRuntime.h"
#include "core/Text.h"
#include "css/Color.h"
#include "css/Properties.h"
#include "page/Rendering.h"
#include "page/WebView.h"
#include "style/PropertyTable.h"

#include <quickjs.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace wke {

namespace {

// Computed lengths are kept in device pixels; getComputedStyle gives CSS
// pixels: the zoom of the document being read (main thread only).
float gReadZoom = 1;

std::string px(float v) {
    v /= gReadZoom;
    char buf[48];
    snprintf(buf, sizeof buf, "%.6g", double(std::fabs(v) < 0.0005f ? 0 : v));
    return std::string(buf) + "px";
}

// For values without a pixel unit, such as percentages, fr factors and ratios; the zoom is not
// applied.
std::string number(float v) {
    char buf[48];
    snprintf(buf, sizeof buf, "%.6g", double(v));
    return buf;
}

// A length can hold a pixel part and a percentage together. At zoom 1, 50% alone gives "50%", and
// 50% with 10 pixels gives "calc(50% + 10px)". Only the pixel part is divided by the zoom. The
// auto and none states are tested first because they have no number to print.
std::string length(const Length& l, const char* autoText = "auto") {
    if (l.isAuto())
        return autoText;
    if (l.isNone())
        return "none";
    if (!l.hasPct)
        return px(l.px);
    if (l.px == 0)
        return number(l.pct) + "%";
    return "calc(" + number(l.pct) + "% + " + px(l.px) + ")";
}

const char* displayName(Display d) {
    // Indexed by the enum's value, so the names must stay in the order of Display's enumerators,
    // and a new enumerator needs its name at the same position.
    static const char* const kNames[] = {"none",
                                         "block",
                                         "inline",
                                         "inline-block",
                                         "list-item",
                                         "flex",
                                         "inline-flex",
                                         "table",
                                         "inline-table",
                                         "table-row-group",
                                         "table-header-group",
                                         "table-footer-group",
                                         "table-row",
                                         "table-cell",
                                         "table-column",
                                         "table-column-group",
                                         "table-caption",
                                         "contents",
                                         "grid",
                                         "inline-grid"};
    return kNames[int(d)];
}

// One side of a track size. Fixed lengths go through length() and so come out in CSS pixels, while
// fr factors are printed as they are.
std::string breadthText(const GridBreadth& b) {
    switch (b.kind) {
    case GridBreadth::Kind::Length:
        return length(b.length);
    case GridBreadth::Kind::Flex:
        return number(b.fr) + "fr";
    case GridBreadth::Kind::Auto:
        return "auto";
    case GridBreadth::Kind::MinContent:
        return "min-content";
    case GridBreadth::Kind::MaxContent:
        return "max-content";
    }
    return "auto";
}

// A track list as written out: sizes, minmax() and fit-content(), the line
// names between them.
std::string trackListText(const GridTrackList& list) {
    std::string out;
    // Adds the names of grid line k, which stands before track k. The list of names may be shorter
    // than the list of tracks, hence the size check. Several names on one line share a pair of
    // brackets, as in "[a b]".
    auto names = [&](size_t k) {
        if (k < list.lineNames.size() && !list.lineNames[k].empty()) {
            std::string n;
            for (auto& x : list.lineNames[k])
                n += (n.empty() ? "" : " ") + x;
            out += (out.empty() ? "[" : " [") + n + "]";
        }
    };
    for (size_t k = 0; k < list.tracks.size(); ++k) {
        names(k);
        const GridTrackSize& t = list.tracks[k];
        std::string one;
        // fit-content() is looked at first, because a track that has it is written by that limit
        // alone, whatever its min and max hold.
        if (!t.fitContent.isNone())
            one = "fit-content(" + length(t.fitContent) + ")";
        else if (t.min == t.max ||
                 (t.max.kind == GridBreadth::Kind::Flex && t.min.kind == GridBreadth::Kind::Auto))
            one = breadthText(t.max);
        else
            one = "minmax(" + breadthText(t.min) + ", " + breadthText(t.max) + ")";
        out += (out.empty() ? "" : " ") + one;
    }
    // There is one more line than there are tracks, so the names after the last track are added
    // here. One 100px track with names a before and b after gives "[a] 100px [b]".
    names(list.tracks.size());
    return out;
}

const char* justifyName(Justify j) {
    // Follows the order of Justify's enumerators, from normal at 0 to auto at 9.
    static const char* const kNames[] = {"normal",        "flex-start",   "flex-end",     "center",
                                         "space-between", "space-around", "space-evenly", "stretch",
                                         "baseline",      "auto"};
    return kNames[int(j)];
}

const char* overflowName(Overflow o) {
    // Follows the order of Overflow's enumerators; shorthandValue() also uses these names for
    // overflow.
    static const char* const kNames[] = {"visible", "hidden", "scroll", "auto", "clip"};
    return kNames[int(o)];
}

const char* borderStyleName(BorderStyle b) {
    // Follows the order of BorderStyle's enumerators.
    static const char* const kNames[] = {"none",   "hidden", "dotted", "dashed", "solid",
                                         "double", "groove", "ridge",  "inset",  "outset"};
    return kNames[int(b)];
}

// The name at index i of the names given (an enum's keywords).
template <class... Names>
const char* pick(int i, Names... names) {
    const char* const k[] = {names...};
    // An index outside the names gives an empty string: pick(2, "a", "b") returns "".
    return i >= 0 && size_t(i) < sizeof...(Names) ? k[i] : "";
}

// Decides whether used values can be given. Without a box, or with one of another kind than Block,
// the size, margin and offset helpers fall back to the computed style.
bool laidOut(const LayoutBox* box) { return box && box->kind == BoxKind::Block; }

// top, right, bottom, left: used when the box is positioned and laid out.
std::string usedOffset(const ComputedStyle& s, const LayoutBox* box, int k) {
    // k counts top, right, bottom, left from 0, so even indices resolve percentages against the
    // parent box's content height and odd ones against its content width. With a content height of
    // 200, a top of 10% gives "20px". Without a parent box the base is 0. An auto offset takes the
    // fallback below and prints "auto".
    if (laidOut(box) && s.isPositioned() && !s.offset[k].isAuto()) {
        const LayoutBox* cb = box->parent;
        float base = cb ? (k == 0 || k == 2 ? cb->contentHeight() : cb->contentWidth()) : 0;
        return px(s.offset[k].resolve(base));
    }
    return length(s.offset[k]);
}

// width and height: the used content (or border) box size when laid out.
std::string usedSize(const ComputedStyle& s, const LayoutBox* box, bool w) {
    if (laidOut(box)) {
        float v = w ? box->w : box->h;
        // The box's w and h include border and padding. For content-box sizing both sides are
        // taken off: a width of 120 with borders of 1 and paddings of 9 gives 120 - 20 = 100. For
        // border-box sizing the whole width is the answer.
        if (s.boxSizing == BoxSizing::ContentBox)
            v -= w ? box->border[1] + box->border[3] + box->padding[1] + box->padding[3]
                   : box->border[0] + box->border[2] + box->padding[0] + box->padding[2];
        return px(v);
    }
    return length(w ? s.width : s.height);
}

std::string usedMargin(const ComputedStyle& s, const LayoutBox* box, int k) {
    if (laidOut(box))
        return px(box->margin[k]);
    // An auto margin has no used value without a block box, so it reads as zero.
    return s.margin[k].isAuto() ? "0px" : length(s.margin[k]);
}

std::string usedPadding(const ComputedStyle& s, const LayoutBox* box, int k) {
    // Takes the padding from a box of any kind, unlike the margin helper, which asks for a block
    // box.
    if (box)
        return px(box->padding[k]);
    return length(s.padding[k]);
}

std::string radius(const ComputedStyle& s, int k) {
    // One value stands for a corner whose horizontal and vertical radii agree; otherwise both are
    // printed, horizontal first, as in "10px 5px".
    if (s.borderRadiusY[k] == s.borderRadius[k])
        return length(s.borderRadius[k]);
    return length(s.borderRadius[k]) + " " + length(s.borderRadiusY[k]);
}

std::string backgroundImage(const ComputedStyle& s) {
    // Layer text with a comma is returned as it stands. That covers several layers, but also a
    // single gradient, whose arguments contain commas. Without a comma, a stored image URL takes
    // precedence and is wrapped in url(); with neither, the result is "none".
    if (!s.backgroundLayers.empty() && s.backgroundLayers.find(',') != std::string::npos)
        return s.backgroundLayers;
    if (s.backgroundImage.empty())
        return s.backgroundLayers.empty() ? "none" : s.backgroundLayers;
    return "url(\"" + s.backgroundImage + "\")";
}

std::string lineHeight(const ComputedStyle& s) {
    if (s.lineHeightNormal)
        return "normal";
    // A unitless line height is a factor of the font size: 1.5 at 16 pixels gives "24px".
    // Otherwise the stored value is already a length in pixels.
    return px(s.lineHeightIsNumber ? s.lineHeight * s.fontSize : s.lineHeight);
}

std::string verticalAlign(const ComputedStyle& s) {
    if (s.verticalAlign == VerticalAlign::Length)
        return length(s.verticalAlignLength);
    // The keywords follow the order of VerticalAlign's enumerators; Length is handled above
    // because it has no keyword.
    return pick(int(s.verticalAlign), "baseline", "sub", "super", "text-top", "text-bottom", "middle", "top",
                "bottom");
}

std::string trackList(const SharedValue<GridTrackList>& list, const char* none) {
    // An unset list prints the text the caller gives for it.
    return list ? trackListText(*list.get()) : none;
}

std::string gridAreas(const ComputedStyle& s) {
    if (!s.gridAreas)
        return "none";
    std::string out;
    for (int r = 1; r <= s.gridAreas->rows; ++r) {
        std::string row;
        for (int c = 1; c <= s.gridAreas->columns; ++c) {
            std::string cell = ".";
            // Rows and columns are numbered from 1 and an area's end is exclusive: columnStart 1
            // and columnEnd 3 cover columns 1 and 2. A cell that no area covers keeps its dot. An
            // area "a" over the first row of a 2 by 2 grid gives "a a" and ". .", each row in its
            // own quotes.
            for (auto& a : s.gridAreas->areas)
                if (r >= a.rowStart && r < a.rowEnd && c >= a.columnStart && c < a.columnEnd)
                    cell = a.name;
            row += (c > 1 ? " " : "") + cell;
        }
        out += (r > 1 ? " \"" : "\"") + row + "\"";
    }
    return out;
}

std::string gridLine(const GridLine& l) {
    if (l.isAuto())
        return "auto";
    // A span takes precedence over a line number, and 0 means that neither is set. A span of 2
    // with the name x gives "span 2 x"; a name without a number stands alone.
    std::string out = l.span ? "span " + std::to_string(l.span) : l.line ? std::to_string(l.line) : "";
    if (!l.name.empty())
        out += (out.empty() ? "" : " ") + l.name;
    return out;
}

std::string aspectRatio(const ComputedStyle& s) {
    // A ratio of zero or less stands for no ratio. The stored value is a single number, so 16 by 9
    // reads back as "1.77778 / 1", with "auto " in front when that flag is set.
    if (s.aspectRatio <= 0)
        return "auto";
    return std::string(s.aspectRatioAuto ? "auto " : "") + number(s.aspectRatio) + " / 1";
}

// transition-* and animation-*: the list as written, or the initial value.
std::string animationValue(const ComputedStyle& s, int k) {
    // k selects the same property in the stored values and in animationInitialValue(), so the two
    // must keep one numbering. The declarations may be null when the style has none.
    const AnimationDeclarations* d = s.animationDeclarations.get();
    return d && !d->values[k].empty() ? d->values[k] : animationInitialValue(k);
}

std::string containerNames(const ComputedStyle& s) {
    std::string out;
    for (auto& n : s.containerNames)
        out += (out.empty() ? "" : " ") + n;
    return out.empty() ? "none" : out;
}

// box-shadow, text-shadow: each layer's colour, offsets, blur (and spread).
std::string shadows(const ShadowList& list, uint32_t currentColor, bool spread) {
    if (!list)
        return "none";
    std::string out;
    for (const Shadow& sh : *list.get()) {
        if (!out.empty())
            out += ", ";
        // The colour comes first and inset last. Offsets, blur and spread are lengths and pass
        // through px(), so the zoom is taken out of each.
        out += serializeColor(sh.colorIn(currentColor)) + " " + px(sh.x) + " " + px(sh.y) + " " + px(sh.blur);
        if (spread)
            out += " " + px(sh.spread);
        if (sh.inset)
            out += " inset";
    }
    return out;
}

// The resolved value of one property (CSSOM §9): each row's serialization.
std::string resolvedValue(CssProperty p, const ComputedStyle& s, const LayoutBox* box) {
    // Each row of Properties.def expands to a case that returns the row's serialization
    // expression. Those expressions are compiled inside this function, so they see s, box and the
    // helpers above: renaming any of these can break rows of the table. A new row gets its case
    // here without an edit.
    switch (p) {
#define WKE_PROPERTY(id, name, inherited, effect, animation, initial, grammar, fields, serialization) \
    case CssProperty::id:                                                                             \
        return serialization;
#include "style/Properties.def"
#undef WKE_PROPERTY
    case CssProperty::Count:
        break;
    }
    return "";
}

// Shorthands getComputedStyle also answers.
std::string shorthandValue(const std::string& name, const ComputedStyle& s, const LayoutBox* box) {
    // Reads four longhands by adding 0 to 3 to the first, so they must be consecutive in
    // CssProperty, in the order of the shorthand. Repeats are then folded: 1 2 1 2 gives "1 2", 1
    // 2 3 2 gives "1 2 3", and four equal values give one. When the second and fourth differ, all
    // four are printed.
    auto four = [&](CssProperty first) {
        std::string v[4];
        for (int k = 0; k < 4; ++k)
            v[k] = resolvedValue(CssProperty(int(first) + k), s, box);
        if (v[1] == v[3]) {
            if (v[0] == v[2])
                return v[0] == v[1] ? v[0] : v[0] + " " + v[1];
            return v[0] + " " + v[1] + " " + v[2];
        }
        return v[0] + " " + v[1] + " " + v[2] + " " + v[3];
    };
    if (name == "margin")
        return four(CssProperty::MarginTop);
    if (name == "padding")
        return four(CssProperty::PaddingTop);
    if (name == "border-width")
        return four(CssProperty::BorderTopWidth);
    if (name == "border-style")
        return four(CssProperty::BorderTopStyle);
    if (name == "border-color")
        return four(CssProperty::BorderTopColor);
    if (name == "overflow") {
        // Horizontal first: hidden and auto give "hidden auto", two equal values give one.
        std::string x = overflowName(s.overflowX), y = overflowName(s.overflowY);
        return x == y ? x : x + " " + y;
    }
    if (name == "border-radius")
        return four(CssProperty::BorderTopLeftRadius);
    // Names known neither as a longhand nor as one of these shorthands end here, so they read as
    // an empty string.
    return "";
}

// __computedValue(element, name, pseudo): the resolved value as text.
JSValue computedValue(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    if (argc < 2)
        return JS_NewString(ctx, "");
    // JS_GetOpaque gives null for a value that is not an object of the node class, so a plain
    // object ends in the TypeError below.
    Node* n = static_cast<Node*>(JS_GetOpaque(argv[0], ScriptRuntime::nodeClass()));
    if (!n || !n->isElement())
        return JS_ThrowTypeError(ctx, "getComputedStyle: not an element");
    auto* e = static_cast<Element*>(n);
    // Both spellings are kept: ordinary properties are looked up in lower case, custom ones
    // exactly as written.
    std::string asWritten = toStdString(ctx, argv[1]);
    std::string name = asciiLower(asWritten);
    std::string pseudo = argc > 2 && JS_IsString(argv[2]) ? asciiLower(toStdString(ctx, argv[2])) : "";
    ScriptContext* sc = ScriptContext::from(ctx);
    Document* d = e->document();
    if (!d || !sc)
        return JS_NewString(ctx, "");
    Rendering& r = Rendering::of(d);
    // The view's size applies only to the document this context shows; an element of another
    // document is read without this update.
    if (sc->view() && sc->document() == d)
        r.update(sc->view()->width(), sc->view()->height());
    // The serializing helpers take no zoom argument and read this variable, so it must be set
    // before any value is printed. It is set anew on each call because documents can differ in
    // zoom.
    gReadZoom = r.zoom();
    std::shared_ptr<const ComputedStyle> style;
    const LayoutBox* box = nullptr;
    if (pseudo == "::before" || pseudo == ":before" || pseudo == "::after" || pseudo == ":after") {
        r.update();
        // Index 0 is the before style and 1 the after style; one or two colons are accepted.
        const ComputedStyle* ps = e->pseudoStyle(pseudo.find("after") != std::string::npos ? 1 : 0);
        // For a pseudo-element that is not generated, only content has an answer, "none".
        if (!ps)
            return JS_NewString(ctx, name == "content" ? "none" : "");
        // This shared_ptr has no owner and merely points at the style the element keeps, so it
        // must not be used beyond this call. box stays null on this path, and sizes come out as
        // computed values.
        style = std::shared_ptr<const ComputedStyle>(std::shared_ptr<const ComputedStyle>(), ps);
    } else {
        style = r.computedStyle(e);
        // An element outside the document has no box, so its values come from the style alone.
        if (e->isConnected())
            box = r.layout().boxFor(e);
    }
    if (!style)
        return JS_NewString(ctx, "");
    // The length test keeps a bare "--" from being taken for a custom property. A custom property
    // that is not set gives an empty string.
    if (asWritten.size() > 2 && asWritten.compare(0, 2, "--") == 0) {
        // Custom properties keep the case of their names.
        if (style->customProperties) {
            auto it = style->customProperties->find(asWritten);
            if (it != style->customProperties->end())
                return newString(ctx, it->second);
        }
        return JS_NewString(ctx, "");
    }
    // Both spellings occur once the name is in lower case: "cssFloat" passed to getPropertyValue
    // arrives as "cssfloat".
    if (name == "css-float" || name == "cssfloat")
        name = "float";
    CssProperty p = cssPropertyByName(name);
    // Count is the lookup's answer for a name that is no longhand; the shorthands are tried then.
    std::string v =
        p == CssProperty::Count ? shorthandValue(name, *style, box) : resolvedValue(p, *style, box);
    return newString(ctx, v);
}

}  // namespace

// Evaluates the script below to get a function, then calls it with the global object, the native
// reader and the sorted longhand names. That call defines element.style and getComputedStyle. A
// failure in either step drops the exception and returns to the installer.
void installStyleBindings(ScriptContext&, JSContext* ctx, JSValueConst global) {
    // Each read of element.style parses the attribute again and each accepted write serializes it
    // back, so changes through setAttribute show at once. cssName turns backgroundColor into
    // background-color and webkitTransform into -webkit-transform. In a parsed list a later
    // duplicate replaces the earlier one and moves to the end. Values are checked by CSS.supports
    // without their !important but stored with it; an empty value removes the property. The
    // WeakMap gives an element the same style object each time without keeping the element alive.
    // g.CSS is looked up at write time, so the CSS bindings may be installed later.
    static const char kStyle[] = R"JS((function(g, computedValue, longhands) {
  var blocks = /^(address|article|aside|blockquote|body|center|dd|details|dialog|dir|div|dl|dt|fieldset|figcaption|figure|footer|form|h[1-6]|header|hgroup|hr|html|main|menu|nav|ol|p|pre|section|summary|ul)$/;
  var hidden = /^(head|script|style|title|meta|link|template|noscript|base)$/;
  function cssName(p) {
    if (p === 'cssFloat') return 'float';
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
      return '';
    }
    function set(name, value) {
      if (computed) return;
      value = value == null ? '' : String(value);
      // A property or value the engine does not take is dropped, as
      // browsers drop what they cannot parse.
      var priority = /!\s*important\s*$/i;
      if (value !== '' && g.CSS && !g.CSS.supports(name, value.replace(priority, ''))) return;
      var l = read();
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
  // A live read-only declaration: every read asks the style system.
  g.getComputedStyle = function(el, pseudo) {
    if (!el || el.nodeType !== 1) throw new TypeError('getComputedStyle: not an element');
    // Every longhand, in lexicographical order, as its items.
    var api = {
      getPropertyValue: function(n) { return computedValue(el, String(n), pseudo); },
      item: function(i) { i = i >>> 0; return i < longhands.length ? longhands[i] : ''; },
      setProperty: function() { throw new Error('NoModificationAllowedError'); },
      removeProperty: function() { throw new Error('NoModificationAllowedError'); }
    };
    return new Proxy({}, {
      get: function(t, p) {
        if (typeof p !== 'string') return undefined;
        if (Object.prototype.hasOwnProperty.call(api, p)) return api[p];
        if (p === 'cssText') return '';
        if (p === 'length') return longhands.length;
        if (/^\d+$/.test(p)) return longhands[+p];
        return computedValue(el, cssName(p), pseudo);
      },
      set: function() { return true; },
      has: function(t, p) { return typeof p === 'string'; }
    });
  };
}))JS";
    // The script is one parenthesized function expression, so its value is that function. The size
    // leaves out the terminating null character.
    JSValue fn = JS_Eval(ctx, kStyle, sizeof kStyle - 1, "<style>", JS_EVAL_TYPE_GLOBAL);
    if (JS_IsException(fn)) {
        // Taking the exception out clears it, so that it does not linger in the context while the
        // remaining installers run.
        JS_FreeValue(ctx, JS_GetException(ctx));
        return;
    }
    std::vector<std::string> names;
    for (int i = 0; i < kCssPropertyCount; ++i)
        names.push_back(cssPropertyName(CssProperty(i)));
    // The script serves these names by index through item(), length and numeric properties, which
    // promise lexicographical order, while the enum has an order of its own.
    std::sort(names.begin(), names.end());
    JSValue longhands = JS_NewArray(ctx);
    // JS_SetPropertyUint32 takes over the new string, so it is not freed here.
    for (size_t i = 0; i < names.size(); ++i)
        JS_SetPropertyUint32(ctx, longhands, uint32_t(i), JS_NewString(ctx, names[i].c_str()));
    // JS_Call only borrows its arguments, so all three are freed below. The global is duplicated
    // because the caller still owns its reference.
    JSValue args[3] = {JS_DupValue(ctx, global), JS_NewCFunction(ctx, computedValue, "computedValue", 3),
                       longhands};
    JSValue r = JS_Call(ctx, fn, JS_UNDEFINED, 3, args);
    if (JS_IsException(r))
        JS_FreeValue(ctx, JS_GetException(ctx));
    JS_FreeValue(ctx, r);
    JS_FreeValue(ctx, args[0]);
    JS_FreeValue(ctx, args[1]);
    JS_FreeValue(ctx, args[2]);
    // The closures stored on the global hold their own references to what they use, so the outer
    // function can go.
    JS_FreeValue(ctx, fn);
}

}  // namespace wke
