// Hit testing: the element whose box is topmost at a point, in reverse
// paint order (CSS 2.1 Appendix E, simplified): positioned boxes by
// z-index above the normal flow, floats above blocks, inline content above
// its block; boxes clip their descendants when they are scroll containers.
#include "layout/LayoutTree.h"

#include <algorithm>

namespace wke {

namespace {

struct HitContext {
    const LayoutTree& tree;
    float x, y;
};

bool visibleForHit(const LayoutBox* b) {
    return b->style && b->style->visibility == Visibility::Visible && !b->style->pointerEventsNone;
}

Element* elementOf(const LayoutBox* b) {
    for (; b; b = b->parent)
        if (b->element) return b->element;
    return nullptr;
}

Element* hit(const HitContext& c, const LayoutBox* b, float ox, float oy, bool positionedPass);

// Children in reverse paint order: positioned (z-index >= 0, later first),
// then inline content and floats, then blocks.
Element* hitChildren(const HitContext& c, const LayoutBox* b, float ox, float oy) {
    float sx = 0, sy = 0;
    if (b->isScrollContainer() && b->element && b != c.tree.root()) c.tree.scroll(b->element, sx, sy);
    float px = c.x + ox + sx, py = c.y + oy + sy;
    if (b->isScrollContainer() && b != c.tree.root() && !b->paddingBox().contains(c.x + ox, c.y + oy)) return nullptr;
    std::vector<const LayoutBox*> positioned, others;
    for (const LayoutBox* ch : b->children) {
        if (ch->style && ch->style->isPositioned()) positioned.push_back(ch);
        else others.push_back(ch);
    }
    std::stable_sort(positioned.begin(), positioned.end(), [](const LayoutBox* a, const LayoutBox* d) {
        int za = a->style->zIndexAuto ? 0 : a->style->zIndex, zd = d->style->zIndexAuto ? 0 : d->style->zIndex;
        return za < zd;
    });
    HitContext inner{c.tree, px - ox - sx + sx, py - oy - sy + sy};
    (void)inner;
    for (size_t k = positioned.size(); k-- > 0;)
        if (Element* e = hit(c, positioned[k], ox + sx, oy + sy, true)) return e;
    for (size_t k = others.size(); k-- > 0;)
        if (others[k]->isFloat() || others[k]->kind != BoxKind::Block || others[k]->atomic)
            if (Element* e = hit(c, others[k], ox + sx, oy + sy, false)) return e;
    for (size_t k = others.size(); k-- > 0;)
        if (!(others[k]->isFloat() || others[k]->kind != BoxKind::Block || others[k]->atomic))
            if (Element* e = hit(c, others[k], ox + sx, oy + sy, false)) return e;
    return nullptr;
}

Element* hit(const HitContext& c, const LayoutBox* b, float ox, float oy, bool) {
    float px = c.x + ox, py = c.y + oy;
    if (b->style && b->style->display == Display::None) return nullptr;
    if (b->style && b->style->position == Position::Fixed) {
        // Fixed boxes are in viewport coordinates.
        float dx, dy;
        c.tree.scroll(nullptr, dx, dy);
        ox -= dx;
        oy -= dy;
        px = c.x + ox;
        py = c.y + oy;
    }
    if (Element* e = hitChildren(c, b, ox, oy)) return e;
    if (!visibleForHit(b)) return nullptr;
    if (b->kind == BoxKind::Block) {
        if (b->borderBox().contains(px, py)) return elementOf(b);
    } else {
        for (const Fragment& f : b->fragments)
            if (f.rect.contains(px, py)) return elementOf(b);
    }
    return nullptr;
}

} // namespace

Element* LayoutTree::hitTest(float x, float y) const {
    if (!root_) return nullptr;
    HitContext c{*this, x, y};
    if (Element* e = hit(c, root_, 0, 0, false)) return e;
    return root_->element;
}

} // namespace wke
