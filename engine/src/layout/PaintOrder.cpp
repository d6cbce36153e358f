#include "layout/PaintOrder.h"

#include "layout/LayoutTree.h"

#include <algorithm>

namespace wke {

namespace {

bool createsStackingContext(const LayoutBox* b) {
    const ComputedStyle* s = b->style;
    if (!s || !b->parent)
        return true;
    if (s->isPositioned() && !s->zIndexAuto)
        return true;
    if (s->position == Position::Fixed || s->position == Position::Sticky)
        return true;
    if (s->opacity < 1 || s->filter != "none" || s->backdropFilter != "none" || s->transform != "none")
        return true;
    // Flex and grid items with a z-index stack even when not positioned.
    if (!s->zIndexAuto && b->parent->style && b->parent->style->hasItems())
        return true;
    return false;
}

int zOf(const LayoutBox* b) { return b->style && !b->style->zIndexAuto ? b->style->zIndex : 0; }

struct State {
    float scrollX = 0, scrollY = 0;
    bool fixed = false;
    bool clipped = false;
    Rect clip;
    const LayoutBox* roundClip = nullptr;
    Rect roundRect;
};

bool hasRoundedCorners(const ComputedStyle& s) {
    for (int i = 0; i < 4; ++i)
        if (s.borderRadius[i].px > 0 || s.borderRadius[i].pct > 0)
            return true;
    return false;
}

class Builder {
public:
    explicit Builder(const LayoutTree& tree) : tree_(tree) {}

    void context(const LayoutBox* root, State st) { layer(root, st, true); }

    std::vector<PaintEntry> out;

private:
    struct Item {
        const LayoutBox* box;
        State st;
    };

    // The state inside b (its scroll offset and clip apply to descendants).
    State inside(const LayoutBox* b, State st) const {
        if (b->isScrollContainer() && b->element && b != tree_.root()) {
            Rect pad = b->paddingBox();
            pad.x -= st.scrollX;
            pad.y -= st.scrollY;
            if (hasRoundedCorners(*b->style)) {
                st.roundClip = b;
                st.roundRect = pad;
            }
            if (st.clipped) {
                float l = std::max(pad.x, st.clip.x), t = std::max(pad.y, st.clip.y);
                float r = std::min(pad.right(), st.clip.right()),
                      bt = std::min(pad.bottom(), st.clip.bottom());
                pad = {l, t, std::max(0.0f, r - l), std::max(0.0f, bt - t)};
            }
            st.clip = pad;
            st.clipped = true;
            float sx, sy;
            tree_.scroll(b->element, sx, sy);
            st.scrollX += sx;
            st.scrollY += sy;
        }
        return st;
    }

    void emit(const LayoutBox* b, const State& st) {
        PaintEntry e;
        e.box = b;
        e.scrollX = st.scrollX;
        e.scrollY = st.scrollY;
        e.fixed = st.fixed;
        e.clipped = st.clipped;
        e.clip = st.clip;
        e.roundClip = st.roundClip;
        e.roundRect = st.roundRect;
        out.push_back(e);
    }

    // Collects the descendants of b that paint in b's layer: blocks,
    // floats, inline content, positioned boxes and child stacking contexts.
    void collect(const LayoutBox* b, const State& st, std::vector<Item>& blocks, std::vector<Item>& floats,
                 std::vector<Item>& inlines, std::vector<Item>& positioned, std::vector<Item>& negative,
                 std::vector<Item>& positive) {
        const State inB = inside(b, st);
        for (const LayoutBox* c : b->children) {
            if (c->style && c->style->display == Display::None)
                continue;
            // A sticky box (and what it holds) is shifted as if scrolled back.
            State in = inB;
            if (c->style && c->style->position == Position::Sticky) {
                float dx, dy;
                tree_.stickyOffset(c, dx, dy);
                in.scrollX -= dx;
                in.scrollY -= dy;
            }
            // Fixed boxes leave every scroll offset and clip behind (unless a
            // transformed or filtered ancestor holds them).
            if (c->fixedToViewport()) {
                State fixed;
                fixed.fixed = true;
                (zOf(c) < 0 ? negative : positive).push_back({c, fixed});
                continue;
            }
            if (createsStackingContext(c)) {
                (zOf(c) < 0 ? negative : positive).push_back({c, in});
                continue;
            }
            if (c->style && c->style->isPositioned()) {
                positioned.push_back({c, in});
                continue;
            }
            if (c->isFloat()) {
                floats.push_back({c, in});
                continue;
            }
            if (c->kind != BoxKind::Block || c->atomic) {
                inlines.push_back({c, in});
                if (c->kind == BoxKind::Inline) {
                    // Its contents are inline content of the same layer.
                    std::vector<Item> nb, nf;
                    collect(c, in, nb, nf, inlines, positioned, negative, positive);
                    blocks.insert(blocks.end(), nb.begin(), nb.end());
                    floats.insert(floats.end(), nf.begin(), nf.end());
                }
                continue;
            }
            blocks.push_back({c, in});
            collect(c, in, blocks, floats, inlines, positioned, negative, positive);
        }
    }

    // Paints root and what belongs to its layer. Floats, inline-blocks and
    // positioned boxes with z-index auto paint as a unit (a pseudo context)
    // whose z-indexed descendants join the enclosing real context.
    void layer(const LayoutBox* root, State st, bool realContext) {
        emit(root, st);
        std::vector<Item> blocks, floats, inlines, positioned, negative, positive;
        collect(root, st, blocks, floats, inlines, positioned, negative, positive);
        auto byZ = [](const Item& a, const Item& b) { return zOf(a.box) < zOf(b.box); };
        std::stable_sort(negative.begin(), negative.end(), byZ);
        std::stable_sort(positive.begin(), positive.end(), byZ);
        if (!realContext) {
            // A pseudo context hands its z-indexed children to the real one.
            pendingNegative_.insert(pendingNegative_.end(), negative.begin(), negative.end());
            pendingPositive_.insert(pendingPositive_.end(), positive.begin(), positive.end());
            negative.clear();
            positive.clear();
        }
        for (const Item& i : negative)
            subcontext(i);
        for (const Item& i : blocks)
            emit(i.box, i.st);
        for (const Item& i : floats)
            layer(i.box, i.st, false);
        for (const Item& i : inlines) {
            if (i.box->atomic)
                layer(i.box, i.st, false);
            else
                emit(i.box, i.st);
        }
        for (const Item& i : positioned)
            layer(i.box, i.st, false);
        if (realContext) {
            // z-indexed boxes found inside atomic ones join this context.
            // (Negative ones found inside atomic boxes paint here too: after
            // the blocks rather than before them, a simplification.)
            std::vector<Item> neg = std::move(pendingNegative_), pos = std::move(pendingPositive_);
            pendingNegative_.clear();
            pendingPositive_.clear();
            std::stable_sort(neg.begin(), neg.end(), byZ);
            for (const Item& i : neg)
                subcontext(i);
            std::stable_sort(pos.begin(), pos.end(), byZ);
            for (const Item& i : pos)
                if (zOf(i.box) == 0)
                    subcontext(i);
            for (const Item& i : positive)
                if (zOf(i.box) == 0)
                    subcontext(i);
            std::vector<Item> rest;
            for (const Item& i : positive)
                if (zOf(i.box) > 0)
                    rest.push_back(i);
            for (const Item& i : pos)
                if (zOf(i.box) > 0)
                    rest.push_back(i);
            std::stable_sort(rest.begin(), rest.end(), byZ);
            for (const Item& i : rest)
                subcontext(i);
        }
    }

    void subcontext(const Item& i) {
        std::vector<Item> savedNeg = std::move(pendingNegative_), savedPos = std::move(pendingPositive_);
        pendingNegative_.clear();
        pendingPositive_.clear();
        layer(i.box, i.st, true);
        pendingNegative_ = std::move(savedNeg);
        pendingPositive_ = std::move(savedPos);
    }

    const LayoutTree& tree_;
    std::vector<Item> pendingNegative_, pendingPositive_;
};

}  // namespace

std::vector<PaintEntry> buildPaintOrder(const LayoutTree& tree) {
    Builder b(tree);
    if (tree.root())
        b.context(tree.root(), State());
    return std::move(b.out);
}

}  // namespace wke
