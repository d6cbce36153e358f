/*
 * Works out the tracks, thumbs and scroll ranges of a box's scroll bars, and turns a dragged thumb
 * position back into a scroll offset. scrollbarGeometry picks the overflow values, view rectangle
 * and content extent, either for the viewport or for an ordinary box, then hands each axis that
 * shows a bar to thumbFor. scrollForThumb inverts thumbFor's mapping, so it needs an axis that
 * scrollbarGeometry has filled.
 */
#include "painting/ScrollbarGeometry.h"

#include "dom/Document.h"
#include "layout/LayoutTree.h"

#include <algorithm>

namespace wke {

namespace {

// The overflow that decides the viewport's bars: the root's, else the
// body's when the root's is visible.
void viewportOverflow(const LayoutTree& tree, Overflow& x, Overflow& y) {
    const LayoutBox* root = tree.root();
    x = root->style->overflowX;
    y = root->style->overflowY;
    // The body counts only when both of the root's axes are visible; one other value on the root
    // keeps both of the root's.
    if (x == Overflow::Visible && y == Overflow::Visible && root->element) {
        Document* d = root->element->document();
        if (const LayoutBox* body = d && d->body() ? tree.boxFor(d->body()) : nullptr) {
            if (body->style) {
                x = body->style->overflowX;
                y = body->style->overflowY;
            }
        }
    }
}

bool shows(Overflow o, float extent, float view) {
    if (o == Overflow::Scroll)
        return true;
    // Visible acts like auto here because the viewport scrolls even then. The half pixel absorbs
    // rounding: a view of 600 shows no bar for an extent of 600.4 but does for 601.
    if (o == Overflow::Auto || o == Overflow::Visible)
        return extent > view + 0.5f;
    return false;
}

void thumbFor(ScrollbarAxis& a, bool vertical, float view, float extent, float offset) {
    float len = vertical ? a.track.h : a.track.w;
    a.maxScroll = std::max(0.0f, extent - view);
    float thumbLen = extent > 0 ? len * std::min(1.0f, view / extent) : len;
    // The track length caps the minimum, so in a very short track the thumb fills it instead of
    // sticking out.
    thumbLen = std::min(len, std::max(kScrollbarMinThumb, thumbLen));
    // With a track and view of 200 and an extent of 800, the thumb is 50 long and maxScroll 600;
    // offset 300 puts it at 150 * 0.5 = 75.
    float pos = a.maxScroll > 0 ? (len - thumbLen) * std::clamp(offset / a.maxScroll, 0.0f, 1.0f) : 0;
    a.thumb = a.track;
    if (vertical) {
        a.thumb.y += pos;
        a.thumb.h = thumbLen;
    } else {
        a.thumb.x += pos;
        a.thumb.w = thumbLen;
    }
}

}  // namespace

bool scrollbarGeometry(const LayoutTree& tree, const LayoutBox& box, ScrollbarGeometry& out) {
    out = ScrollbarGeometry();
    if (!box.style || box.kind != BoxKind::Block)
        return false;
    Rect pad;
    float extentX, extentY, sx, sy;
    Overflow ox, oy;
    if (&box == tree.root()) {
        // The viewport: bars at the view's edges, in view coordinates.
        viewportOverflow(tree, ox, oy);
        pad = {0, 0, tree.viewportWidth(), tree.viewportHeight()};
        extentX = tree.documentWidth();
        extentY = tree.documentHeight();
        tree.scroll(nullptr, sx, sy);
    } else {
        if (!box.isScrollContainer() || !box.element)
            return false;
        ox = box.style->overflowX;
        oy = box.style->overflowY;
        pad = box.paddingBox();
        extentX = std::max(pad.w, box.contentRight - box.border[3] - box.border[1]);
        extentY = std::max(pad.h, box.contentBottom - box.border[0] - box.border[2]);
        tree.scroll(box.element, sx, sy);
        if (ox == Overflow::Visible)
            ox = Overflow::Auto;
        if (oy == Overflow::Visible)
            oy = Overflow::Auto;
    }
    // Both tests use the full padding box, since bars take no space: one bar never brings about
    // the other.
    bool v = shows(oy, extentY, pad.h);
    bool h = shows(ox, extentX, pad.w);
    if (pad.w < kScrollbarThickness * 2 || pad.h < kScrollbarThickness * 2)
        return false;
    // Where both bars show, each track ends one thickness early so that they don't overlap in the
    // corner.
    float corner = v && h ? kScrollbarThickness : 0;
    if (v) {
        out.vertical.present = true;
        out.vertical.track = {pad.right() - kScrollbarThickness, pad.y, kScrollbarThickness, pad.h - corner};
        thumbFor(out.vertical, true, pad.h, extentY, sy);
    }
    if (h) {
        out.horizontal.present = true;
        out.horizontal.track = {pad.x, pad.bottom() - kScrollbarThickness, pad.w - corner,
                                kScrollbarThickness};
        thumbFor(out.horizontal, false, pad.w, extentX, sx);
    }
    return v || h;
}

float scrollForThumb(const ScrollbarAxis& axis, bool vertical, float thumbStart) {
    float trackStart = vertical ? axis.track.y : axis.track.x;
    float room = vertical ? axis.track.h - axis.thumb.h : axis.track.w - axis.thumb.w;
    // A thumb that fills its track has no room to move; returning here also avoids dividing by
    // zero.
    if (room <= 0 || axis.maxScroll <= 0)
        return 0;
    float f = std::clamp((thumbStart - trackStart) / room, 0.0f, 1.0f);
    return f * axis.maxScroll;
}

}  // namespace wke
