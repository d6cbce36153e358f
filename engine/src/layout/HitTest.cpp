// Hit testing: the topmost element at a point, found by walking the paint
// order backwards (so the painter and hit testing agree), honouring scroll
// offsets, clipping by scroll containers, visibility and pointer-events.
#include "layout/LayoutTree.h"
#include "layout/PaintOrder.h"
#include "layout/Transform.h"

namespace wke {

namespace {

Element* elementOf(const LayoutBox* b) {
    for (; b; b = b->parent)
        if (b->element)
            return b->element;
    return nullptr;
}

}  // namespace

Element* LayoutTree::hitTest(float x, float y) const {
    if (!root_)
        return nullptr;
    if (paintOrderStale_) {
        paintOrder_ = buildPaintOrder(*this);
        paintOrderStale_ = false;
        hasTransforms_ = false;
        for (const PaintEntry& e : paintOrder_)
            hasTransforms_ |= e.box->style && e.box->style->transform != "none";
    }
    float docX, docY;
    scroll(nullptr, docX, docY);
    for (size_t i = paintOrder_.size(); i-- > 0;) {
        const PaintEntry& e = paintOrder_[i];
        const LayoutBox* b = e.box;
        if (!b->style || b->style->visibility != Visibility::Visible || b->style->pointerEventsNone)
            continue;
        // The point in the box's own (unscrolled) coordinates.
        float px = x + e.scrollX - (e.fixed ? docX : 0), py = y + e.scrollY - (e.fixed ? docY : 0);

        if (e.clipped && !e.clip.contains(px - e.scrollX, py - e.scrollY))
            continue;
        // Through the inverse of every transform around the box, outermost
        // first (each about its box's border box).
        if (hasTransforms_) {
            const LayoutBox* chain[64];
            int n = 0;
            for (const LayoutBox* p = b; p && n < 64; p = p->parent)
                if (p->style && p->style->transform != "none" && p->kind == BoxKind::Block)
                    chain[n++] = p;
            bool lost = false;
            for (int k = n; k-- > 0 && !lost;) {
                Rect r = chain[k]->borderBox();
                Affine m, inv;
                if (!parseTransform(chain[k]->style->transform, chain[k]->style->transformOrigin, r.w, r.h,
                                    zoom_, m))
                    continue;
                if (!m.inverted(inv)) {
                    lost = true;  // flattened to nothing: nothing inside can be hit
                    break;
                }
                float lx, ly;
                inv.apply(px - r.x, py - r.y, lx, ly);
                px = lx + r.x, py = ly + r.y;
            }
            if (lost)
                continue;
        }
        bool hit = false;
        if (b->kind == BoxKind::Block) {
            hit = b->borderBox().contains(px, py);
        } else {
            for (const Fragment& f : b->fragments)
                if (f.rect.contains(px, py))
                    hit = true;
        }
        if (hit)
            return elementOf(b);
    }
    return root_->element;
}

const std::vector<PaintEntry>& LayoutTree::paintOrder() const {
    if (paintOrderStale_) {
        paintOrder_ = buildPaintOrder(*this);
        paintOrderStale_ = false;
        hasTransforms_ = false;
        for (const PaintEntry& e : paintOrder_)
            hasTransforms_ |= e.box->style && e.box->style->transform != "none";
    }
    return paintOrder_;
}

}  // namespace wke
