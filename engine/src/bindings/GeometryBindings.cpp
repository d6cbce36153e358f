// Geometry for script (CSSOM View): offset*, client*, scroll* of elements,
// getBoundingClientRect, getClientRects, window scrolling and sizes,
// document.elementFromPoint. Every query brings layout up to date first.
#include "bindings/JsUtil.h"
#include "bindings/ScriptContext.h"
#include "bindings/ScriptRuntime.h"
#include "page/Rendering.h"
#include "page/WebView.h"

#include <algorithm>
#include <cmath>

namespace wke {

namespace {

// Null stands both for a value that is not a node wrapper and for a node that is not an element.
// The getters and methods answer it with a TypeError, while the scroll setter ignores it.
Element* elementOf(JSValueConst v) {
    Node* n = static_cast<Node*>(JS_GetOpaque(v, ScriptRuntime::nodeClass()));
    return n && n->isElement() ? static_cast<Element*>(n) : nullptr;
}

// Layout of the element's document at the view's size, up to date.
LayoutTree* layoutFor(JSContext* ctx, Node* node) {
    // A null node selects the calling context's own document, which is how the window functions
    // and elementFromPoint ask for it.
    ScriptContext* sc = ScriptContext::from(ctx);
    Document* d = node ? node->document() : sc ? sc->document() : nullptr;
    if (!d || !sc)
        return nullptr;
    WebView* view = sc->view();
    Rendering& r = Rendering::of(d);
    // The view's width and height describe only the document its context holds, so an element of
    // another document is laid out without them.
    if (view && sc->document() == d)
        r.update(view->width(), view->height());
    else
        r.update();
    return &r.layout();
}

// A set box implies a set tree, so callers test box alone. Both pointers refer to the document's
// layout and are not owned here.
struct ElementGeometry {
    LayoutTree* tree = nullptr;
    LayoutBox* box = nullptr;
};

ElementGeometry geometry(JSContext* ctx, Element* e) {
    ElementGeometry g;
    // A detached element has no geometry, and leaving here spares a layout pass.
    if (!e || !e->isConnected())
        return g;
    g.tree = layoutFor(ctx, e);
    if (g.tree)
        g.box = g.tree->boxFor(e);
    return g;
}

// Joins the rects of all fragments, in device pixels of the document. An all-zero r means nothing
// has been taken yet, so the first rect replaces it instead of being joined with the origin:
// (10,20,30,10) and (10,30,50,10) give (10,20,50,20). Without fragments the result stays all zero.
Rect boundsOf(const LayoutTree& tree, const Element* e) {
    Rect r;
    for (const Rect& c : tree.clientRects(e))
        r = (r.w == 0 && r.h == 0 && r.x == 0 && r.y == 0) ? c : r.united(c);
    return r;
}

// The root element and the body both stand for the document's own scroll position, which the
// layout tree keeps under a null element.
bool isRootOrBody(const Element* e) {
    Document* d = e->document();
    return d && (e == d->documentElement() || e == d->body());
}

// Layout works in device pixels; script sees CSS pixels.
Rect toCss(const LayoutTree& tree, const Rect& r) {
    // At zoom 2 a device rect (100,40,60,20) becomes (50,20,30,10).
    float z = tree.zoom();
    return z == 1 ? r : Rect{r.x / z, r.y / z, r.w / z, r.h / z};
}

// Builds a plain object holding the numbers of this moment; later scrolling or layout does not
// change it. Fractions are kept, unlike in the offset and client sizes.
JSValue rectObject(JSContext* ctx, const Rect& r) {
    JSValue o = JS_NewObject(ctx);
    setValue(ctx, o, "x", JS_NewFloat64(ctx, r.x));
    setValue(ctx, o, "y", JS_NewFloat64(ctx, r.y));
    setValue(ctx, o, "left", JS_NewFloat64(ctx, r.x));
    setValue(ctx, o, "top", JS_NewFloat64(ctx, r.y));
    setValue(ctx, o, "right", JS_NewFloat64(ctx, r.x + r.w));
    setValue(ctx, o, "bottom", JS_NewFloat64(ctx, r.y + r.h));
    setValue(ctx, o, "width", JS_NewFloat64(ctx, r.w));
    setValue(ctx, o, "height", JS_NewFloat64(ctx, r.h));
    return o;
}

// Client (viewport) coordinates of a document rect of box: scrolled,
// shifted by sticky boxes, through the transforms around it.
Rect toClient(const LayoutTree& tree, const LayoutBox* box, Rect r) { return tree.toViewport(box, r); }

// The order matters: fragments are joined in document coordinates, the result is mapped to the
// viewport, and only then divided by the zoom, because the layout tree works in device pixels
// throughout. An element without a box gets a rect of zeros, not an error.
JSValue getBoundingClientRect(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Element* e = elementOf(self);
    if (!e)
        return JS_ThrowTypeError(ctx, "getBoundingClientRect: not an element");
    ElementGeometry g = geometry(ctx, e);
    if (!g.box)
        return rectObject(ctx, Rect());
    return rectObject(ctx, toCss(*g.tree, toClient(*g.tree, g.box, boundsOf(*g.tree, e))));
}

// Maps each fragment on its own, so an inline broken over two lines yields two rects where
// getBoundingClientRect yields their union. No box gives an empty array.
JSValue getClientRects(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Element* e = elementOf(self);
    if (!e)
        return JS_ThrowTypeError(ctx, "getClientRects: not an element");
    ElementGeometry g = geometry(ctx, e);
    JSValue arr = JS_NewArray(ctx);
    if (!g.box)
        return arr;
    uint32_t i = 0;
    for (const Rect& r : g.tree->clientRects(e))
        JS_SetPropertyUint32(ctx, arr, i++, rectObject(ctx, toCss(*g.tree, toClient(*g.tree, g.box, r))));
    return arr;
}

// An element returned from here has a box, since ancestors without one are skipped; the offsetLeft
// and offsetTop code dereferences that box without checking. Null means offsets are measured from
// the document's origin.
Element* offsetParentOf(const LayoutTree& tree, Element* e) {
    LayoutBox* box = tree.boxFor(e);
    if (!box || isRootOrBody(e) || box->fixedToViewport())
        return nullptr;
    // A static element also accepts a table or cell as its offset parent, a positioned one does
    // not. A fixed element passes over the body and positioned ancestors alike.
    bool positioned = box->style->isPositioned(), fixed = box->style->position == Position::Fixed;
    for (Element* p = e->parentElement(); p; p = p->parentElement()) {
        LayoutBox* pb = tree.boxFor(p);
        if (!pb)
            continue;
        // A transformed or filtered box is the offset parent of all inside
        // (of a fixed box, the only one).
        if (pb->kind == BoxKind::Block && containsFixedBoxes(*pb->style))
            return p;
        if (fixed)
            continue;
        if (pb->style->isPositioned())
            return p;
        if (p == p->document()->body())
            return p;
        if (!positioned && (p->hasTag("td") || p->hasTag("th") || p->hasTag("table")))
            return p;
    }
    return nullptr;
}

// These values travel as the accessor's magic number, telling the shared getter and setter which
// property was asked for.
enum Field {
    kOffsetLeft,
    kOffsetTop,
    kOffsetWidth,
    kOffsetHeight,
    kClientLeft,
    kClientTop,
    kClientWidth,
    kClientHeight,
    kScrollLeft,
    kScrollTop,
    kScrollWidth,
    kScrollHeight,
};

// Halves go away from zero: 10.5 becomes 11 and -10.5 becomes -11.
double snap(double v) { return std::round(v); }

JSValue elementGeometryGetDevice(JSContext* ctx, Element* e, const ElementGeometry& g, int magic);

JSValue elementGeometryGet(JSContext* ctx, JSValueConst self, int, JSValueConst*, int magic) {
    Element* e = elementOf(self);
    if (!e)
        return JS_ThrowTypeError(ctx, "not an element");
    ElementGeometry g = geometry(ctx, e);
    if (!g.box)
        return JS_NewInt32(ctx, 0);
    // The device value is divided first and rounded last. At zoom 1.5 a width of 100.4 gives 66.93
    // and so 67, while a scrollTop of 100 stays 66.67. Rounding before the division as well could
    // shift the result by a pixel.
    JSValue v = elementGeometryGetDevice(ctx, e, g, magic);
    float z = g.tree->zoom();
    if (z == 1 || !JS_IsNumber(v))
        return v;
    double d = 0;
    JS_ToFloat64(ctx, &d, v);
    d /= z;
    // Offsets, client and scroll sizes are whole CSS pixels; scroll
    // positions keep their fraction.
    if (magic != kScrollLeft && magic != kScrollTop)
        d = snap(d);
    return JS_NewFloat64(ctx, d);
}

JSValue elementGeometryGetDevice(JSContext* ctx, Element* e, const ElementGeometry& g, int magic) {
    LayoutTree& t = *g.tree;
    // Snapped here only at scale 1; otherwise after the division.
    auto sn = [&t](double v) { return t.zoom() == 1 ? snap(v) : v; };
    LayoutBox* b = g.box;
    Document* d = e->document();
    bool root = e == d->documentElement();
    bool block = b->kind == BoxKind::Block;
    switch (magic) {
    case kOffsetLeft:
    case kOffsetTop: {
        // The body reports 0 whatever its margins are.
        if (e == d->body())
            return JS_NewInt32(ctx, 0);
        // For a box with fragments the first one counts, not the union: an inline starting at x
        // 200 on one line and going on at x 0 on the next has its left at 200, where the union
        // would say 0.
        Rect r = boundsOf(t, e);
        if (!b->fragments.empty())
            r = b->fragments.front().rect;
        Element* op = offsetParentOf(t, e);
        float ox = 0, oy = 0;
        LayoutBox* pb = op ? t.boxFor(op) : nullptr;
        // With the body as offset parent, or none, ox and oy stay 0 and the result is a document
        // coordinate. Otherwise it is measured from the parent's padding edge, inside its border,
        // or from the joined rects if the parent is not a block.
        if (op && op != d->body()) {
            Rect pr = pb->kind == BoxKind::Block ? pb->paddingBox() : boundsOf(t, op);
            ox = pr.x;
            oy = pr.y;
        }
        // Sticky boxes on the way to the offset parent move the box (and
        // those around the parent move both).
        for (const LayoutBox* p = b; p && p != pb; p = p->parent) {
            float dx, dy;
            t.stickyOffset(p, dx, dy);
            r.x += dx;
            r.y += dy;
        }
        return JS_NewFloat64(ctx, sn(magic == kOffsetLeft ? r.x - ox : r.y - oy));
    }
    case kOffsetWidth:
        return JS_NewFloat64(ctx, sn(boundsOf(t, e).w));
    case kOffsetHeight:
        return JS_NewFloat64(ctx, sn(boundsOf(t, e).h));
    // The border array runs top, right, bottom, left, so 3 is the left edge and 0 the top. Boxes
    // that are not blocks report 0 for all client values, except the root's width and height.
    case kClientLeft:
        return JS_NewFloat64(ctx, block ? b->border[3] : 0);
    case kClientTop:
        return JS_NewFloat64(ctx, block ? b->border[0] : 0);
    // The root element answers with the viewport's size instead of its own box's.
    case kClientWidth:
        if (root)
            return JS_NewFloat64(ctx, t.viewportWidth());
        return JS_NewFloat64(ctx, block ? sn(b->paddingBox().w) : 0);
    case kClientHeight:
        if (root)
            return JS_NewFloat64(ctx, t.viewportHeight());
        return JS_NewFloat64(ctx, block ? sn(b->paddingBox().h) : 0);
    case kScrollLeft:
    case kScrollTop: {
        float sx, sy;
        t.scroll(isRootOrBody(e) ? nullptr : e, sx, sy);
        if (isRootOrBody(e) && e != d->documentElement() && e != d->body())
            sx = sy = 0;
        return JS_NewFloat64(ctx, magic == kScrollLeft ? sx : sy);
    }
    // Never less than the padding box, even when the content is smaller. With a padding box 200
    // wide, contentRight 350 and side borders of 5 each, the width is max(200, 340) = 340. The
    // setter's scroll range is the excess over the padding box, here 140.
    case kScrollWidth:
    case kScrollHeight: {
        if (isRootOrBody(e))
            return JS_NewFloat64(ctx, sn(magic == kScrollWidth ? t.documentWidth() : t.documentHeight()));
        if (!block)
            return JS_NewInt32(ctx, 0);
        Rect p = b->paddingBox();
        float w = std::max(p.w, b->contentRight - b->border[3] - b->border[1]);
        float h = std::max(p.h, b->contentBottom - b->border[0] - b->border[2]);
        return JS_NewFloat64(ctx, sn(magic == kScrollWidth ? w : h));
    }
    }
    return JS_UNDEFINED;
}

// Takes device pixels. The outer max keeps the upper bound from falling below 0 when the document
// is smaller than the viewport, as std::clamp requires. With a document 3000 high and a viewport
// of 800, a y of 5000 ends at 2200; NaN and infinities become 0.
void setDocumentScroll(LayoutTree& t, WebView* view, double x, double y) {
    float maxX = std::max(0.0f, t.documentWidth() - t.viewportWidth());
    float maxY = std::max(0.0f, t.documentHeight() - t.viewportHeight());
    float nx = std::isfinite(x) ? std::clamp(float(x), 0.0f, maxX) : 0;
    float ny = std::isfinite(y) ? std::clamp(float(y), 0.0f, maxY) : 0;
    t.setScroll(nullptr, std::round(nx), std::round(ny));
    if (view)
        view->setDirty(true);
}

JSValue elementGeometrySet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int magic) {
    Element* e = elementOf(self);
    if (!e || argc < 1)
        return JS_UNDEFINED;
    // Converting the argument can run page script, which may change the document, so it is done
    // before layout is fetched and any box pointer is held.
    double v = 0;
    if (JS_ToFloat64(ctx, &v, argv[0]))
        return JS_EXCEPTION;
    ElementGeometry g = geometry(ctx, e);
    if (!g.box)
        return JS_UNDEFINED;
    LayoutTree& t = *g.tree;
    // Script passes CSS pixels: at zoom 2, setting scrollTop to 50 means 100 device pixels.
    v *= t.zoom();
    ScriptContext* sc = ScriptContext::from(ctx);
    if (isRootOrBody(e)) {
        // Only one axis is being set, so the other is read back and passed on unchanged.
        float sx, sy;
        t.scroll(nullptr, sx, sy);
        setDocumentScroll(t, sc ? sc->view() : nullptr, magic == kScrollLeft ? v : sx,
                          magic == kScrollTop ? v : sy);
        return JS_UNDEFINED;
    }
    LayoutBox* b = g.box;
    // Assigning to a box that does not scroll is silently ignored.
    if (!b->isScrollContainer())
        return JS_UNDEFINED;
    Rect p = b->paddingBox();
    float maxX = std::max(0.0f, b->contentRight - b->border[3] - b->border[1] - p.w);
    float maxY = std::max(0.0f, b->contentBottom - b->border[0] - b->border[2] - p.h);
    float sx, sy;
    t.scroll(e, sx, sy);
    // NaN has to go before the clamp, which would let it through.
    float nv = std::isfinite(v) ? float(v) : 0;
    if (magic == kScrollLeft)
        sx = std::round(std::clamp(nv, 0.0f, maxX));
    else
        sy = std::round(std::clamp(nv, 0.0f, maxY));
    t.setScroll(e, sx, sy);
    if (sc && sc->view())
        sc->view()->setDirty(true);
    return JS_UNDEFINED;
}

JSValue offsetParentGet(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Element* e = elementOf(self);
    if (!e)
        return JS_ThrowTypeError(ctx, "not an element");
    ElementGeometry g = geometry(ctx, e);
    if (!g.box)
        return JS_NULL;
    Element* p = offsetParentOf(*g.tree, e);
    ScriptContext* sc = ScriptContext::from(ctx);
    return p && sc ? sc->wrap(p) : JS_NULL;
}

// window.scrollTo(x, y) / scrollTo({left, top}); scrollBy likewise.
JSValue windowScroll(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int by) {
    ScriptContext* sc = ScriptContext::from(ctx);
    LayoutTree* t = layoutFor(ctx, nullptr);
    if (!sc || !t)
        return JS_UNDEFINED;
    float cx, cy;
    t->scroll(nullptr, cx, cy);
    const float z = t->zoom();
    cx /= z, cy /= z;
    // The defaults mean "stay": the current position for scrollTo, 0 for scrollBy. From (30,40),
    // scrollTo({top:100}) goes to (30,100) and scrollBy({top:100}) to (30,140).
    double x = by ? 0 : cx, y = by ? 0 : cy;
    if (argc >= 1 && JS_IsObject(argv[0])) {
        JSValue l = JS_GetPropertyStr(ctx, argv[0], "left"), tp = JS_GetPropertyStr(ctx, argv[0], "top");
        if (!JS_IsUndefined(l))
            JS_ToFloat64(ctx, &x, l);
        if (!JS_IsUndefined(tp))
            JS_ToFloat64(ctx, &y, tp);
        JS_FreeValue(ctx, l);
        JS_FreeValue(ctx, tp);
    } else {
        if (argc >= 1)
            JS_ToFloat64(ctx, &x, argv[0]);
        if (argc >= 2)
            JS_ToFloat64(ctx, &y, argv[1]);
    }
    if (by) {
        x += cx;
        y += cy;
    }
    // The sums were made in CSS pixels; the scroll position is stored in device pixels, and
    // clamped there.
    setDocumentScroll(*t, sc->view(), x * z, y * z);
    return JS_UNDEFINED;
}

JSValue windowScrollOffset(JSContext* ctx, JSValueConst, int, JSValueConst*, int vertical) {
    LayoutTree* t = layoutFor(ctx, nullptr);
    if (!t)
        return JS_NewInt32(ctx, 0);
    float x, y;
    t->scroll(nullptr, x, y);
    return JS_NewFloat64(ctx, (vertical ? y : x) / t->zoom());
}

JSValue elementFromPoint(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    ScriptContext* sc = ScriptContext::from(ctx);
    LayoutTree* t = layoutFor(ctx, nullptr);
    double x = 0, y = 0;
    if (argc < 2 || JS_ToFloat64(ctx, &x, argv[0]) || JS_ToFloat64(ctx, &y, argv[1]))
        return JS_NULL;
    // The point comes in CSS pixels relative to the viewport, so it is scaled before being
    // compared with the viewport's device size.
    if (t)
        x *= t->zoom(), y *= t->zoom();
    if (!t || !sc || x < 0 || y < 0 || x >= t->viewportWidth() || y >= t->viewportHeight())
        return JS_NULL;
    // Hit testing wants document coordinates. At zoom 2, scrolled down by 300 device pixels, a y
    // of 20 becomes 40 and then 340.
    float sx, sy;
    t->scroll(nullptr, sx, sy);
    Element* e = t->hitTest(float(x) + sx, float(y) + sy);
    return e ? sc->wrap(e) : JS_NULL;
}

}  // namespace

void installGeometryBindings(ScriptContext& sc, JSContext* ctx, JSValueConst global) {
    JSValue proto = sc.proto(Proto::Element);
    // Only the two scroll positions carry true, and elementGeometrySet handles just those.
    static const FieldAccessor fields[] = {
        {"offsetLeft", kOffsetLeft, false},   {"offsetTop", kOffsetTop, false},
        {"offsetWidth", kOffsetWidth, false}, {"offsetHeight", kOffsetHeight, false},
        {"clientLeft", kClientLeft, false},   {"clientTop", kClientTop, false},
        {"clientWidth", kClientWidth, false}, {"clientHeight", kClientHeight, false},
        {"scrollLeft", kScrollLeft, true},    {"scrollTop", kScrollTop, true},
        {"scrollWidth", kScrollWidth, false}, {"scrollHeight", kScrollHeight, false},
    };
    defineFieldAccessors(ctx, proto, fields, elementGeometryGet, elementGeometrySet);
    defineAccessor(ctx, proto, "offsetParent", offsetParentGet);
    defineFunction(ctx, proto, "getBoundingClientRect", getBoundingClientRect, 0);
    defineFunction(ctx, proto, "getClientRects", getClientRects, 0);

    // The last argument is windowScroll's by flag: 0 moves to a position, 1 moves by a distance.
    setValue(ctx, global, "scrollTo",
             JS_NewCFunctionMagic(ctx, windowScroll, "scrollTo", 2, JS_CFUNC_generic_magic, 0));
    setValue(ctx, global, "scroll",
             JS_NewCFunctionMagic(ctx, windowScroll, "scroll", 2, JS_CFUNC_generic_magic, 0));
    setValue(ctx, global, "scrollBy",
             JS_NewCFunctionMagic(ctx, windowScroll, "scrollBy", 2, JS_CFUNC_generic_magic, 1));
    for (const char* n : {"pageXOffset", "scrollX"})
        defineMagicAccessor(ctx, global, n, windowScrollOffset, nullptr, 0);
    for (const char* n : {"pageYOffset", "scrollY"})
        defineMagicAccessor(ctx, global, n, windowScrollOffset, nullptr, 1);
    JSValue docProto = sc.proto(Proto::Document);
    defineFunction(ctx, docProto, "elementFromPoint", elementFromPoint, 2);
}

}  // namespace wke
