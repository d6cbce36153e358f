// Absolutely positioned and fixed boxes (CSS 2.1 §10.3.7, §10.6.4): the
// containing block, the static position, shrink-to-fit widths and every
// combination of offsets. Runs after normal flow is placed.
#include "layout/Layouter.h"

#include <algorithm>

namespace wke {

namespace {

// The nearest positioned ancestor (for a fixed box: the nearest transformed
// or filtered one), else the viewport.
Rect containingBlock(const LayoutBox* box, float vw, float vh) {
    // Chooses which ancestors count: a fixed box skips merely positioned ones and stops only at a
    // block that containsFixedBoxes accepts, while an absolute box stops at either kind.
    bool fixed = box->style->position == Position::Fixed;
    for (const LayoutBox* p = box->parent; p; p = p->parent) {
        if (!p->style)
            continue;
        bool contains = p->kind == BoxKind::Block && containsFixedBoxes(*p->style);
        if (!contains && (fixed || !p->style->isPositioned()))
            continue;
        // Callers use the result in document coordinates, so this ancestor must already be placed.
        if (p->kind == BoxKind::Block)
            return p->paddingBox();
        // An inline ancestor: the box around its first and last fragments.
        Rect r;
        // All fragments are united, so an inline broken over three lines gives one rectangle
        // around the three.
        for (const Fragment& f : p->fragments)
            r = r.united(f.rect);
        return r;
    }
    return {0, 0, vw, vh};  // the initial containing block
}

}  // namespace

// Walks the tree in preorder with an explicit stack. An outer out-of-flow box is sized and placed
// before its descendants are visited, so a nested one finds its containing block final.
void Layouter::layoutOutOfFlow(LayoutBox* root) {
    std::vector<LayoutBox*> stack{root};
    while (!stack.empty()) {
        LayoutBox* b = stack.back();
        stack.pop_back();
        if (b != root && b->isOutOfFlow()) {
            const ComputedStyle& s = *b->style;
            Rect cb = containingBlock(b, vw_, vh_);
            // Margins, borders and padding must be resolved against this containing block before
            // the sums below read them.
            resolveBoxEdges(b, cb.w);
            const Length* off = s.offset;  // t r b l
            bool la = off[3].isAuto(), ra = off[1].isAuto(), ta = off[0].isAuto(), ba = off[2].isAuto();
            // An auto left or top falls back to the static position, made relative to the
            // containing block. When only the opposite offset is given, L or T is replaced once
            // the size is known.
            float L = la ? b->staticX - cb.x : off[3].resolve(cb.w);
            float R = ra ? 0 : off[1].resolve(cb.w);
            float T = ta ? b->staticY - cb.y : off[0].resolve(cb.h);
            float B = ba ? 0 : off[2].resolve(cb.h);
            float hm = b->margin[1] + b->margin[3], vm = b->margin[0] + b->margin[2];
            float forcedW = -1, forcedH = -1;
            if (s.width.isAuto() && !b->replaced) {
                // Both offsets given stretch the box: 800 wide with left 10, right 20 and no
                // margins forces 770. Otherwise it shrinks to fit what the given offsets leave.
                if (!la && !ra)
                    forcedW = std::max(0.0f, cb.w - L - R - hm);
                else
                    forcedW = shrinkToFit(b, cb.w - (la ? 0 : L) - (ra ? 0 : R) - hm);
                // Forced sizes are border-box sizes, so content-box limits get the edges added:
                // max-width 200 with 10 of padding on each side caps at 220. The minimum is
                // applied after the maximum and therefore wins.
                float hEdges = b->border[1] + b->border[3] + b->padding[1] + b->padding[3];
                float offset = s.boxSizing == BoxSizing::BorderBox ? 0 : hEdges;
                if (s.maxWidth.isFixed())
                    forcedW = std::min(forcedW, s.maxWidth.resolve(cb.w) + offset);
                if (s.minWidth.isFixed())
                    forcedW = std::max(forcedW, s.minWidth.resolve(cb.w) + offset);
                forcedW = std::max(forcedW, hEdges);
            }
            // In the remaining cases forcedH stays -1 and layout() finds the height itself.
            if (s.height.isAuto() && !ta && !ba && !b->replaced) {
                forcedH = std::max(0.0f, cb.h - T - B - vm);
                float vEdges = b->border[0] + b->border[2] + b->padding[0] + b->padding[2];
                float offset = s.boxSizing == BoxSizing::BorderBox ? 0 : vEdges;
                if (s.maxHeight.isFixed())
                    forcedH = std::min(forcedH, s.maxHeight.resolve(cb.h) + offset);
                if (s.minHeight.isFixed())
                    forcedH = std::max(forcedH, s.minHeight.resolve(cb.h) + offset);
                forcedH = std::max(forcedH, vEdges);
            }
            // The box's content must not see the floats around it, so it gets an empty float
            // context for the call.
            FloatContext local;
            FloatContext* saved = floats;
            floats = &local;
            bfcX = bfcY = 0;
            layout(b, cb.w, cb.h, forcedW, forcedH);
            floats = saved;
            // Auto margins centre a box whose offsets and size are all given.
            if (!la && !ra && !s.width.isAuto()) {
                // With left and right 0, a 300 wide box in 800 leaves 500, or 250 for each auto
                // margin. Two auto margins stop at 0, so an oversized box starts at its left
                // offset, but a single one may go negative.
                float remaining = cb.w - L - R - b->w - hm;
                bool ml = s.margin[3].isAuto(), mr = s.margin[1].isAuto();
                if (ml && mr)
                    b->margin[3] = b->margin[1] = std::max(0.0f, remaining / 2);
                else if (ml)
                    b->margin[3] += remaining;
                else if (mr)
                    b->margin[1] += remaining;
            }
            if (!ta && !ba && !s.height.isAuto()) {
                float remaining = cb.h - T - B - b->h - vm;
                bool mt = s.margin[0].isAuto(), mb = s.margin[2].isAuto();
                if (mt && mb)
                    b->margin[0] = b->margin[2] = std::max(0.0f, remaining / 2);
                else if (mt)
                    b->margin[0] += remaining;
            }
            // Only now is the width known: right 20 and width 100 in 800, without margins, put the
            // left edge at 680.
            if (la && !ra)
                L = cb.w - R - b->w - b->margin[1] - b->margin[3];
            if (ta && !ba)
                T = cb.h - B - b->h - b->margin[0] - b->margin[2];
            if (la && ra)
                L = b->staticX - cb.x;
            b->x = L + b->margin[3];
            b->y = T + b->margin[0];
            // x and y are relative to the containing block here, not to the parent box, so its
            // origin is passed to place().
            place(b, cb.x, cb.y);
        }
        // Pushed in reverse so that the children are popped in document order.
        for (size_t k = b->children.size(); k-- > 0;)
            stack.push_back(b->children[k]);
    }
}

}  // namespace wke
