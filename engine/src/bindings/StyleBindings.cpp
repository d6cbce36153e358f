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

#include <quickjs.h>

#include <cmath>
#include <cstdio>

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

std::string number(float v) {
    char buf[48];
    snprintf(buf, sizeof buf, "%.6g", double(v));
    return buf;
}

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
        if (!t.fitContent.isNone())
            one = "fit-content(" + length(t.fitContent) + ")";
        else if (t.min == t.max ||
                 (t.max.kind == GridBreadth::Kind::Flex && t.min.kind == GridBreadth::Kind::Auto))
            one = breadthText(t.max);
        else
            one = "minmax(" + breadthText(t.min) + ", " + breadthText(t.max) + ")";
        out += (out.empty() ? "" : " ") + one;
    }
    names(list.tracks.size());
    return out;
}

const char* justifyName(Justify j) {
    static const char* const kNames[] = {"normal",        "flex-start",   "flex-end",     "center",
                                         "space-between", "space-around", "space-evenly", "stretch",
                                         "baseline",      "auto"};
    return kNames[int(j)];
}

const char* overflowName(Overflow o) {
    static const char* const kNames[] = {"visible", "hidden", "scroll", "auto", "clip"};
    return kNames[int(o)];
}

const char* borderStyleName(BorderStyle b) {
    static const char* const kNames[] = {"none",   "hidden", "dotted", "dashed", "solid",
                                         "double", "groove", "ridge",  "inset",  "outset"};
    return kNames[int(b)];
}

// The resolved value of one property (CSSOM §9).
std::string resolvedValue(CssProperty p, const ComputedStyle& s, const LayoutBox* box) {
    using P = CssProperty;
    bool laidOut = box && box->kind == BoxKind::Block;
    auto side = [](P p, P first) { return int(p) - int(first); };
    switch (p) {
    case P::Display:
        return displayName(s.display);
    case P::Position: {
        static const char* const k[] = {"static", "relative", "absolute", "fixed", "sticky"};
        return k[int(s.position)];
    }
    case P::Top:
    case P::Right:
    case P::Bottom:
    case P::Left: {
        int k = side(p, P::Top);
        if (laidOut && s.isPositioned() && !s.offset[k].isAuto()) {
            const LayoutBox* cb = box->parent;
            float base = cb ? (k == 0 || k == 2 ? cb->contentHeight() : cb->contentWidth()) : 0;
            return px(s.offset[k].resolve(base));
        }
        return length(s.offset[k]);
    }
    case P::Float:
        return s.floating == Float::Left ? "left" : s.floating == Float::Right ? "right" : "none";
    case P::Clear: {
        static const char* const k[] = {"none", "left", "right", "both"};
        return k[int(s.clear)];
    }
    case P::Width:
    case P::Height: {
        if (laidOut) {
            bool w = p == P::Width;
            float v = w ? box->w : box->h;
            if (s.boxSizing == BoxSizing::ContentBox)
                v -= w ? box->border[1] + box->border[3] + box->padding[1] + box->padding[3]
                       : box->border[0] + box->border[2] + box->padding[0] + box->padding[2];
            return px(v);
        }
        return length(p == P::Width ? s.width : s.height);
    }
    case P::MinWidth:
        return length(s.minWidth, "0px");
    case P::MinHeight:
        return length(s.minHeight, "0px");
    case P::MaxWidth:
        return length(s.maxWidth);
    case P::MaxHeight:
        return length(s.maxHeight);
    case P::MarginTop:
    case P::MarginRight:
    case P::MarginBottom:
    case P::MarginLeft: {
        int k = side(p, P::MarginTop);
        if (laidOut)
            return px(box->margin[k]);
        return s.margin[k].isAuto() ? "0px" : length(s.margin[k]);
    }
    case P::PaddingTop:
    case P::PaddingRight:
    case P::PaddingBottom:
    case P::PaddingLeft: {
        int k = side(p, P::PaddingTop);
        if (box)
            return px(box->padding[k]);
        return length(s.padding[k]);
    }
    case P::BorderTopWidth:
    case P::BorderRightWidth:
    case P::BorderBottomWidth:
    case P::BorderLeftWidth:
        return px(s.borderWidth[side(p, P::BorderTopWidth)]);
    case P::BorderTopStyle:
    case P::BorderRightStyle:
    case P::BorderBottomStyle:
    case P::BorderLeftStyle:
        return borderStyleName(s.borderStyle[side(p, P::BorderTopStyle)]);
    case P::BorderTopColor:
    case P::BorderRightColor:
    case P::BorderBottomColor:
    case P::BorderLeftColor:
        return serializeColor(s.borderColor[side(p, P::BorderTopColor)]);
    case P::BorderTopLeftRadius:
    case P::BorderTopRightRadius:
    case P::BorderBottomRightRadius:
    case P::BorderBottomLeftRadius: {
        int k = side(p, P::BorderTopLeftRadius);
        if (s.borderRadiusY[k] == s.borderRadius[k])
            return length(s.borderRadius[k]);
        return length(s.borderRadius[k]) + " " + length(s.borderRadiusY[k]);
    }
    case P::BoxSizing:
        return s.boxSizing == BoxSizing::BorderBox ? "border-box" : "content-box";
    case P::OverflowX:
        return overflowName(s.overflowX);
    case P::OverflowY:
        return overflowName(s.overflowY);
    case P::Visibility:
        return s.visibility == Visibility::Visible  ? "visible"
               : s.visibility == Visibility::Hidden ? "hidden"
                                                    : "collapse";
    case P::Opacity:
        return number(s.opacity);
    case P::ZIndex:
        return s.zIndexAuto ? "auto" : std::to_string(s.zIndex);
    case P::Color:
        return serializeColor(s.color);
    case P::BackgroundColor:
        return serializeColor(s.backgroundColor);
    case P::BackgroundImage:
        if (!s.backgroundLayers.empty() && s.backgroundLayers.find(',') != std::string::npos)
            return s.backgroundLayers;
        if (s.backgroundImage.empty())
            return s.backgroundLayers.empty() ? "none" : s.backgroundLayers;
        return "url(\"" + s.backgroundImage + "\")";
    case P::BackgroundRepeat:
        return s.backgroundRepeat;
    case P::BackgroundPosition:
        return s.backgroundPosition;
    case P::BackgroundSize:
        return s.backgroundSize;
    case P::FontFamily:
        return s.fontFamilyText;
    case P::FontSize:
        return px(s.fontSize);
    case P::FontWeight:
        return std::to_string(s.fontWeight);
    case P::FontStyle:
        return s.italic ? "italic" : "normal";
    case P::FontVariant:
        return s.smallCaps ? "small-caps" : "normal";
    case P::LineHeight:
        if (s.lineHeightNormal)
            return "normal";
        return px(s.lineHeightIsNumber ? s.lineHeight * s.fontSize : s.lineHeight);
    case P::TextAlign: {
        static const char* const k[] = {"start", "left", "right", "center", "justify", "end"};
        return k[int(s.textAlign)];
    }
    case P::TextDecoration:
        return s.textDecoration;
    case P::TextIndent:
        return length(s.textIndent);
    case P::TextOverflow:
        return s.textOverflow == TextOverflow::Ellipsis ? "ellipsis" : "clip";
    case P::WhiteSpace: {
        static const char* const k[] = {"normal", "nowrap", "pre", "pre-wrap", "pre-line"};
        return k[int(s.whiteSpace)];
    }
    case P::WordBreak: {
        static const char* const k[] = {"normal", "break-all", "keep-all", "break-word"};
        return k[int(s.wordBreak)];
    }
    case P::OverflowWrap: {
        static const char* const k[] = {"normal", "break-word", "anywhere"};
        return k[int(s.overflowWrap)];
    }
    case P::LetterSpacing:
        return s.letterSpacing == 0 ? "normal" : px(s.letterSpacing);
    case P::WordSpacing:
        return px(s.wordSpacing);
    case P::VerticalAlign: {
        static const char* const k[] = {"baseline",    "sub",    "super", "text-top",
                                        "text-bottom", "middle", "top",   "bottom"};
        return s.verticalAlign == VerticalAlign::Length ? length(s.verticalAlignLength)
                                                        : k[int(s.verticalAlign)];
    }
    case P::ListStyleType:
        return s.listStyleType;
    case P::ListStylePosition:
        return s.listStyleInside ? "inside" : "outside";
    case P::ListStyleImage:
        return s.listStyleImage.empty() ? "none" : "url(\"" + s.listStyleImage + "\")";
    case P::Cursor:
        return s.cursor;
    case P::BoxShadow:
        return s.boxShadow;
    case P::FlexDirection: {
        static const char* const k[] = {"row", "row-reverse", "column", "column-reverse"};
        return k[int(s.flexDirection)];
    }
    case P::FlexWrap: {
        static const char* const k[] = {"nowrap", "wrap", "wrap-reverse"};
        return k[int(s.flexWrap)];
    }
    case P::FlexGrow:
        return number(s.flexGrow);
    case P::FlexShrink:
        return number(s.flexShrink);
    case P::FlexBasis:
        return length(s.flexBasis);
    case P::JustifyContent:
        return justifyName(s.justifyContent);
    case P::AlignItems:
        return justifyName(s.alignItems);
    case P::AlignSelf:
        return justifyName(s.alignSelf);
    case P::AlignContent:
        return justifyName(s.alignContent);
    case P::Order:
        return std::to_string(s.order);
    case P::RowGap:
        return length(s.rowGap, "normal");
    case P::ColumnGap:
        return length(s.columnGap, "normal");
    case P::TableLayout:
        return s.tableLayoutFixed ? "fixed" : "auto";
    case P::BorderCollapse:
        return s.borderCollapse ? "collapse" : "separate";
    case P::BorderSpacing:
        return px(s.borderSpacingH) + " " + px(s.borderSpacingV);
    case P::Content:
        return s.hasContent ? "\"" + s.content + "\"" : "normal";
    case P::PointerEvents:
        return s.pointerEventsNone ? "none" : "auto";
    case P::UserSelect:
        return s.userSelectNone ? "none" : "auto";
    case P::TextTransform: {
        static const char* const k[] = {"none", "uppercase", "lowercase", "capitalize"};
        return k[int(s.textTransform)];
    }
    case P::BackgroundClip:
        return s.backgroundClip;
    case P::BackgroundOrigin:
        return s.backgroundOrigin;
    case P::OutlineStyle:
        return s.outlineAuto ? "auto" : borderStyleName(s.outlineStyle);
    case P::OutlineWidth:
        return px(s.outlineWidth);
    case P::OutlineColor:
        return serializeColor(s.outlineColor);
    case P::OutlineOffset:
        return px(s.outlineOffset);
    case P::TextShadow:
        return s.textShadow;
    case P::ObjectFit:
        return s.objectFit;
    case P::ObjectPosition:
        return s.objectPosition;
    case P::Filter:
        return s.filter;
    case P::BackdropFilter:
        return s.backdropFilter;
    case P::Transform:
        return s.transform;
    case P::TransformOrigin:
        return s.transformOrigin;
    case P::GridTemplateColumns:
    case P::GridTemplateRows:
    case P::GridAutoColumns:
    case P::GridAutoRows: {
        const GridTrackList* list = p == P::GridTemplateColumns ? s.gridColumns.get()
                                    : p == P::GridTemplateRows  ? s.gridRows.get()
                                    : p == P::GridAutoColumns   ? s.gridAutoColumns.get()
                                                                : s.gridAutoRows.get();
        return list ? trackListText(*list)
                    : (p == P::GridAutoColumns || p == P::GridAutoRows ? "auto" : "none");
    }
    case P::GridTemplateAreas: {
        if (!s.gridAreas)
            return "none";
        std::string out;
        for (int r = 1; r <= s.gridAreas->rows; ++r) {
            std::string row;
            for (int c = 1; c <= s.gridAreas->columns; ++c) {
                std::string cell = ".";
                for (auto& a : s.gridAreas->areas)
                    if (r >= a.rowStart && r < a.rowEnd && c >= a.columnStart && c < a.columnEnd)
                        cell = a.name;
                row += (c > 1 ? " " : "") + cell;
            }
            out += (r > 1 ? " \"" : "\"") + row + "\"";
        }
        return out;
    }
    case P::GridAutoFlow:
        return std::string(s.gridAutoFlowColumn ? "column" : "row") + (s.gridAutoFlowDense ? " dense" : "");
    case P::GridRowStart:
    case P::GridRowEnd:
    case P::GridColumnStart:
    case P::GridColumnEnd: {
        const GridLine& l = s.gridLine(p == P::GridRowStart      ? 0
                                       : p == P::GridColumnStart ? 1
                                       : p == P::GridRowEnd      ? 2
                                                                 : 3);
        if (l.isAuto())
            return "auto";
        std::string out = l.span ? "span " + std::to_string(l.span) : l.line ? std::to_string(l.line) : "";
        if (!l.name.empty())
            out += (out.empty() ? "" : " ") + l.name;
        return out;
    }
    case P::JustifyItems:
        return justifyName(s.justifyItems);
    case P::JustifySelf:
        return justifyName(s.justifySelf);
    case P::ContainerType: {
        static const char* const k[] = {"normal", "inline-size", "size"};
        return k[int(s.containerType)];
    }
    case P::ContainerName: {
        std::string out;
        for (auto& n : s.containerNames)
            out += (out.empty() ? "" : " ") + n;
        return out.empty() ? "none" : out;
    }
    case P::AspectRatio:
        if (s.aspectRatio <= 0)
            return "auto";
        return std::string(s.aspectRatioAuto ? "auto " : "") + number(s.aspectRatio) + " / 1";
    case P::Count:
        break;
    }
    return "";
}

// Shorthands getComputedStyle also answers.
std::string shorthandValue(const std::string& name, const ComputedStyle& s, const LayoutBox* box) {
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
        std::string x = overflowName(s.overflowX), y = overflowName(s.overflowY);
        return x == y ? x : x + " " + y;
    }
    if (name == "border-radius")
        return four(CssProperty::BorderTopLeftRadius);
    return "";
}

// __computedValue(element, name, pseudo): the resolved value as text.
JSValue computedValue(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    if (argc < 2)
        return JS_NewString(ctx, "");
    Node* n = static_cast<Node*>(JS_GetOpaque(argv[0], ScriptRuntime::nodeClass()));
    if (!n || !n->isElement())
        return JS_ThrowTypeError(ctx, "getComputedStyle: not an element");
    auto* e = static_cast<Element*>(n);
    std::string asWritten = toStdString(ctx, argv[1]);
    std::string name = asciiLower(asWritten);
    std::string pseudo = argc > 2 && JS_IsString(argv[2]) ? asciiLower(toStdString(ctx, argv[2])) : "";
    ScriptContext* sc = ScriptContext::from(ctx);
    Document* d = e->document();
    if (!d || !sc)
        return JS_NewString(ctx, "");
    Rendering& r = Rendering::of(d);
    if (sc->view() && sc->document() == d)
        r.update(sc->view()->width(), sc->view()->height());
    gReadZoom = r.zoom();
    std::shared_ptr<const ComputedStyle> style;
    const LayoutBox* box = nullptr;
    if (pseudo == "::before" || pseudo == ":before" || pseudo == "::after" || pseudo == ":after") {
        r.update();
        const ComputedStyle* ps = e->pseudoStyle(pseudo.find("after") != std::string::npos ? 1 : 0);
        if (!ps)
            return JS_NewString(ctx, name == "content" ? "none" : "");
        style = std::shared_ptr<const ComputedStyle>(std::shared_ptr<const ComputedStyle>(), ps);
    } else {
        style = r.computedStyle(e);
        if (e->isConnected())
            box = r.layout().boxFor(e);
    }
    if (!style)
        return JS_NewString(ctx, "");
    if (asWritten.size() > 2 && asWritten.compare(0, 2, "--") == 0) {
        // Custom properties keep the case of their names.
        if (style->customProperties) {
            auto it = style->customProperties->find(asWritten);
            if (it != style->customProperties->end())
                return newString(ctx, it->second);
        }
        return JS_NewString(ctx, "");
    }
    if (name == "css-float" || name == "cssfloat")
        name = "float";
    CssProperty p = cssPropertyByName(name);
    std::string v =
        p == CssProperty::Count ? shorthandValue(name, *style, box) : resolvedValue(p, *style, box);
    return newString(ctx, v);
}

}  // namespace

void installStyleBindings(ScriptContext&, JSContext* ctx, JSValueConst global) {
    static const char kStyle[] = R"JS((function(g, computedValue) {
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
    var api = {
      getPropertyValue: function(n) { return computedValue(el, String(n), pseudo); },
      setProperty: function() { throw new Error('NoModificationAllowedError'); },
      removeProperty: function() { throw new Error('NoModificationAllowedError'); }
    };
    return new Proxy({}, {
      get: function(t, p) {
        if (typeof p !== 'string') return undefined;
        if (Object.prototype.hasOwnProperty.call(api, p)) return api[p];
        if (p === 'cssText') return '';
        if (p === 'length') return 0;
        return computedValue(el, cssName(p), pseudo);
      },
      set: function() { return true; },
      has: function(t, p) { return typeof p === 'string'; }
    });
  };
}))JS";
    JSValue fn = JS_Eval(ctx, kStyle, sizeof kStyle - 1, "<style>", JS_EVAL_TYPE_GLOBAL);
    if (JS_IsException(fn)) {
        JS_FreeValue(ctx, JS_GetException(ctx));
        return;
    }
    JSValue args[2] = {JS_DupValue(ctx, global), JS_NewCFunction(ctx, computedValue, "computedValue", 3)};
    JSValue r = JS_Call(ctx, fn, JS_UNDEFINED, 2, args);
    if (JS_IsException(r))
        JS_FreeValue(ctx, JS_GetException(ctx));
    JS_FreeValue(ctx, r);
    JS_FreeValue(ctx, args[0]);
    JS_FreeValue(ctx, args[1]);
    JS_FreeValue(ctx, fn);
}

}  // namespace wke
