// Flexbox (CSS Flexible Box Layout §9): base sizes, lines, resolving
// flexible lengths, cross sizes, justify-content, align-items/self, gaps,
// order and the reverse directions.
#include "layout/Layouter.h"

#include <algorithm>
#include <cmath>

namespace wke {

namespace {

// Sizes and places the in-flow children of a flex container and measures the container's intrinsic
// widths. layoutFlex carries one vector of items through fixed phases: base sizes, line breaking,
// growing or shrinking, a layout of each item at its resolved main size, cross sizes and
// stretching, and finally positions. Each phase reads what earlier ones stored in the items and
// lines, so the order can't be changed. A line is only a pair of indexes into the sorted vector,
// so nothing may reorder the items once lines exist. The helper that turns free space into a start
// offset and extra spacing also serves the grid tracks.
struct FlexItem {
    LayoutBox* box;
    float base = 0;          // flex base size (content box along the main axis)
    float hypothetical = 0;  // clamped
    float target = 0;
    // Both limits are content-box sizes like base; 1e9 stands for no maximum.
    float minMain = 0, maxMain = 1e9f;
    float mainEdges = 0;    // border + padding along the main axis
    float mainMargins = 0;  // fixed margins along the main axis
    float cross = 0;        // outer cross size
    bool frozen = false;
    bool autoMarginStart = false, autoMarginEnd = false;
};

struct FlexLine {
    // Half-open range of item indexes: end is the first item of the next line.
    size_t begin, end;
    float cross = 0;
    float baseline = 0;  // of its baseline-aligned items, from the line's top
};

// Auto falls back to the container's align-items, and Normal is turned into Stretch here so that
// callers need no case for it.
Justify alignOf(const LayoutBox* item, const ComputedStyle& container) {
    Justify a = item->style->alignSelf;
    if (a == Justify::Auto)
        a = container.alignItems;
    if (a == Justify::Normal)
        a = Justify::Stretch;
    return a;
}

}  // namespace

// A row adds its children up, while a column takes the widest. A wrapping row can put each child
// on a line of its own, so its minimum is the widest child alone: minimums of 40 and 60 with a gap
// of 10 give 110 without wrapping and 60 with it.
IntrinsicWidths Layouter::flexIntrinsic(LayoutBox* b) {
    const ComputedStyle& s = *b->style;
    bool row = s.flexDirection == FlexDirection::Row || s.flexDirection == FlexDirection::RowReverse;
    IntrinsicWidths r;
    // The container has no width yet, so the gap is resolved against a base of 0.
    float gap = s.columnGap.isAuto() ? 0 : s.columnGap.resolve(0);
    size_t n = 0;
    for (LayoutBox* c : b->children) {
        if (c->isOutOfFlow())
            continue;
        IntrinsicWidths ci = intrinsic(c);
        float m = c->margin[1] + c->margin[3];
        if (row) {
            r.max += ci.max + m;
            if (s.flexWrap == FlexWrap::Nowrap)
                r.min += ci.min + m;
            else
                r.min = std::max(r.min, ci.min + m);
            // Only a row counts its children, because a column's gaps are vertical and add nothing
            // to the width.
            ++n;
        } else {
            r.min = std::max(r.min, ci.min + m);
            r.max = std::max(r.max, ci.max + m);
        }
    }
    if (row && n > 1) {
        r.max += gap * float(n - 1);
        if (s.flexWrap == FlexWrap::Nowrap)
            r.min += gap * float(n - 1);
    }
    return r;
}

// Returns the content height: the sum of the lines for a row, the main size for a column. It also
// sets the children's positions, the container's baseline and its content extents. A negative
// definiteHeight means the height is not known.
float Layouter::layoutFlex(LayoutBox* b, float contentWidth, float definiteHeight) {
    const ComputedStyle& s = *b->style;
    bool row = s.flexDirection == FlexDirection::Row || s.flexDirection == FlexDirection::RowReverse;
    bool reverse =
        s.flexDirection == FlexDirection::RowReverse || s.flexDirection == FlexDirection::ColumnReverse;
    bool wrap = s.flexWrap != FlexWrap::Nowrap;
    // An indefinite main size, possible only for a column, turns off line breaking, makes
    // percentage main sizes behave as content sizes and is replaced by a measured size further
    // down.
    float mainSize = row ? contentWidth : definiteHeight;  // < 0: indefinite
    float mainGap = row ? (s.columnGap.isAuto() ? 0 : s.columnGap.resolve(contentWidth))
                        : (s.rowGap.isAuto() ? 0 : s.rowGap.resolve(definiteHeight));
    float crossGap = row ? (s.rowGap.isAuto() ? 0 : s.rowGap.resolve(definiteHeight))
                         : (s.columnGap.isAuto() ? 0 : s.columnGap.resolve(contentWidth));
    // Edge arrays run top, right, bottom, left. Child positions are relative to the container's
    // border box, so the content box starts at this offset.
    const float left0 = b->border[3] + b->padding[3], top0 = b->border[0] + b->padding[0];

    std::vector<FlexItem> items;
    for (LayoutBox* c : b->children) {
        // Out-of-flow children only record the content box's corner as their static position; they
        // use no gap, line or free space.
        if (c->isOutOfFlow()) {
            c->staticX = left0;
            c->staticY = top0;
            continue;
        }
        items.push_back({c});
    }
    // The sort has to be stable so that children with equal order values keep their document
    // order.
    std::stable_sort(items.begin(), items.end(), [](const FlexItem& a, const FlexItem& c) {
        return a.box->style->order < c.box->style->order;
    });

    // Base and hypothetical main sizes.
    for (FlexItem& it : items) {
        LayoutBox* c = it.box;
        const ComputedStyle& cs = *c->style;
        // Has to run before the edges are read below. Percentage margins and padding refer to the
        // container's width in CSS, on the vertical sides too, so the width is passed for columns
        // as well.
        resolveBoxEdges(c, contentWidth);
        bool borderBox = cs.boxSizing == BoxSizing::BorderBox;
        if (row) {
            it.mainEdges = c->border[1] + c->border[3] + c->padding[1] + c->padding[3];
            it.mainMargins = c->margin[1] + c->margin[3];
            // Auto margins are only noted here; they get their share of the free space during
            // placement, after flexing.
            it.autoMarginStart = cs.margin[3].isAuto();
            it.autoMarginEnd = cs.margin[1].isAuto();
        } else {
            it.mainEdges = c->border[0] + c->border[2] + c->padding[0] + c->padding[2];
            it.mainMargins = c->margin[0] + c->margin[2];
            it.autoMarginStart = cs.margin[0].isAuto();
            it.autoMarginEnd = cs.margin[2].isAuto();
        }
        const Length& mainProp = row ? cs.width : cs.height;
        float base;
        // A percentage counts as definite only against a known main size. A percentage basis that
        // fails this test goes straight to content sizing, without trying width or height.
        bool basisDefinite = cs.flexBasis.isFixed() && !(cs.flexBasis.hasPct && mainSize < 0);
        bool propDefinite = mainProp.isFixed() && !(mainProp.hasPct && mainSize < 0);
        if (basisDefinite) {
            base = cs.flexBasis.resolve(mainSize);
            // The base is a content size, so border-box sizing takes the edges off: a basis of 200
            // with edges of 20 gives 180.
            if (borderBox)
                base -= it.mainEdges;
        } else if (cs.flexBasis.isAuto() && propDefinite) {
            base = mainProp.resolve(mainSize);
            if (borderBox)
                base -= it.mainEdges;
        } else if (row) {
            base = intrinsic(c).max - it.mainEdges;
        } else {
            // Column: the item's height at its cross size.
            float crossW = -1;
            // A stretched item is measured at the full width less its margins, since its height
            // depends on its width; -1 leaves the width to layout().
            if (cs.width.isAuto() && alignOf(c, s) == Justify::Stretch)
                crossW = contentWidth - c->margin[1] - c->margin[3];
            // This layout only measures the height. The item is laid out again once its main size
            // has been resolved.
            layout(c, contentWidth, definiteHeight, crossW);
            base = c->h - it.mainEdges;
        }
        // Border-box sizes smaller than the edges would leave a negative content size.
        base = std::max(0.0f, base);
        it.base = base;
        // min/max main sizes; automatic minimum = the content size.
        const Length& minP = row ? cs.minWidth : cs.minHeight;
        const Length& maxP = row ? cs.maxWidth : cs.maxHeight;
        // Under border-box sizing the min and max properties include the edges, which are removed
        // to compare them with the base.
        float offset = borderBox ? it.mainEdges : 0;
        if (minP.isFixed())
            it.minMain = std::max(0.0f, minP.resolve(mainSize) - offset);
        else if (!cs.scrolls()) {
            if (row) {
                // The automatic minimum keeps a row item from shrinking below its content, but a
                // definite width caps it: content of 150 with a width of 100 gives a minimum of
                // 100. Scrolling items skip this and keep a minimum of 0.
                float contentMin = intrinsic(c, true).min - it.mainEdges;
                if (propDefinite)
                    contentMin = std::min(contentMin, mainProp.resolve(mainSize) - offset);
                it.minMain = std::max(0.0f, contentMin);
            } else {
                it.minMain = 0;
            }
        }
        if (maxP.isFixed() && !(maxP.hasPct && mainSize < 0))
            it.maxMain = std::max(0.0f, maxP.resolve(mainSize) - offset);
        // The minimum is applied last and so wins over a smaller maximum: base 50, maximum 40 and
        // minimum 60 give 60.
        it.hypothetical = std::max(it.minMain, std::min(base, it.maxMain));
    }

    // Lines.
    std::vector<FlexLine> lines;
    {
        size_t start = 0;
        float used = 0;
        for (size_t k = 0; k < items.size(); ++k) {
            float outer = items[k].hypothetical + items[k].mainEdges + items[k].mainMargins;
            // Breaks before the item that would overflow. With a main size of 300, a gap of 10 and
            // outer sizes of 100, two items use 210 and the third would reach 320, so it starts a
            // new line. Testing k > start gives even an oversized item a line, and the small
            // tolerance absorbs float rounding.
            if (wrap && mainSize >= 0 && k > start && used + mainGap + outer > mainSize + 0.01f) {
                lines.push_back({start, k});
                start = k;
                used = 0;
            }
            used += (k > start ? mainGap : 0) + outer;
        }
        // A container without items still gets one empty line, so lines[0] exists and a definite
        // cross size is still reported.
        if (start < items.size() || lines.empty())
            lines.push_back({start, items.size()});
    }

    float containerMain = mainSize;
    if (containerMain < 0) {
        // Indefinite main size (column with auto height): the largest line.
        containerMain = 0;
        for (const FlexLine& l : lines) {
            float sum = 0;
            for (size_t k = l.begin; k < l.end; ++k)
                sum += items[k].hypothetical + items[k].mainEdges + items[k].mainMargins +
                       (k > l.begin ? mainGap : 0);
            containerMain = std::max(containerMain, sum);
        }
        // A min-height above the items' sum becomes the main size, so the difference is there for
        // growing and justifying: items of 120 under a minimum of 200 leave 80.
        const Length& minP = s.minHeight;
        if (!row && minP.isFixed())
            containerMain =
                std::max(containerMain,
                         minP.resolve(-1) - (s.boxSizing == BoxSizing::BorderBox
                                                 ? b->border[0] + b->border[2] + b->padding[0] + b->padding[2]
                                                 : 0));
    }

    // Resolve flexible lengths per line.
    for (const FlexLine& l : lines) {
        // The clamped sizes decide once for the whole line whether its items grow or shrink; the
        // rounds below never switch direction.
        float sumHyp = 0;
        for (size_t k = l.begin; k < l.end; ++k)
            sumHyp += items[k].hypothetical + items[k].mainEdges + items[k].mainMargins +
                      (k > l.begin ? mainGap : 0);
        bool grow = sumHyp < containerMain;
        for (size_t k = l.begin; k < l.end; ++k) {
            FlexItem& it = items[k];
            const ComputedStyle& cs = *it.box->style;
            it.frozen = false;
            it.target = it.base;
            float factor = grow ? cs.flexGrow : cs.flexShrink;
            // Items that can't flex in the chosen direction are frozen at their clamped size at
            // once: those with a zero factor, and those whose limit already moved them the
            // opposite way.
            if (factor == 0 || (grow && it.base > it.hypothetical) || (!grow && it.base < it.hypothetical)) {
                it.frozen = true;
                it.target = it.hypothetical;
            }
        }
        // Each round shares the space among unfrozen items, clamps them and freezes those that hit
        // the deciding limit. In 300 with two bases of 50, both growing by 1 and the first capped
        // at 80, round one offers 150 each and freezes the first at 80; round two gives the second
        // 50 + 170 = 220.
        for (int round = 0; round < 64; ++round) {
            float used = 0, sumGrow = 0, sumScaled = 0;
            bool any = false;
            for (size_t k = l.begin; k < l.end; ++k) {
                FlexItem& it = items[k];
                used += (it.frozen ? it.target : it.base) + it.mainEdges + it.mainMargins +
                        (k > l.begin ? mainGap : 0);
                if (!it.frozen) {
                    any = true;
                    sumGrow += it.box->style->flexGrow;
                    // Shrinking is weighted by base size, so large items give up more: bases of
                    // 300 and 100 in a container of 300 lose 75 and 25.
                    sumScaled += it.box->style->flexShrink * it.base;
                }
            }
            if (!any)
                break;
            float free = containerMain - used;
            // Grow factors adding up to less than 1 take only that fraction of the space: a lone
            // item of base 100 and factor 0.5 in 300 gets half of the 200 left and ends at 200.
            if (grow && sumGrow < 1) {
                float initialFree = containerMain - sumHyp;
                if (std::fabs(initialFree * sumGrow) < std::fabs(free))
                    free = initialFree * sumGrow;
            }
            float violation = 0;
            for (size_t k = l.begin; k < l.end; ++k) {
                FlexItem& it = items[k];
                if (it.frozen)
                    continue;
                float t = it.base;
                if (grow && sumGrow > 0)
                    t += free * it.box->style->flexGrow / sumGrow;
                else if (!grow && sumScaled > 0)
                    t += free * it.box->style->flexShrink * it.base / sumScaled;
                float clamped = std::max(it.minMain, std::min(t, it.maxMain));
                // The sign of the sum tells which limits moved more space: positive for the
                // minimums, negative for the maximums.
                violation += clamped - t;
                it.target = clamped;
            }
            for (size_t k = l.begin; k < l.end; ++k) {
                FlexItem& it = items[k];
                if (it.frozen)
                    continue;
                float t = it.target;
                // Only items at the limits on the prevailing side are frozen, because freezing
                // them changes the space left for the others. A sum near zero means the line fits,
                // and everything is frozen.
                if (violation == 0 || (violation > 0 && t <= it.minMain) ||
                    (violation < 0 && t >= it.maxMain) || std::fabs(violation) < 0.001f)
                    it.frozen = true;
            }
            if (std::fabs(violation) < 0.001f)
                break;
        }
    }

    // Cross sizes: lay each item out at its main size.
    for (FlexItem& it : items) {
        LayoutBox* c = it.box;
        // Targets are content sizes, while layout() is given border-box sizes, so the edges go
        // back on.
        float mainBorderBox = it.target + it.mainEdges;
        if (row) {
            layout(c, contentWidth, definiteHeight, mainBorderBox, -1);
            it.cross = c->h + c->margin[0] + c->margin[2];
        } else {
            float crossW = -1;
            if (c->style->width.isAuto()) {
                // An auto width fills the container when stretched and shrinks to fit otherwise;
                // with any other width, -1 lets layout() use the property.
                crossW = alignOf(c, s) == Justify::Stretch
                             ? contentWidth - c->margin[1] - c->margin[3]
                             : shrinkToFit(c, contentWidth - c->margin[1] - c->margin[3]);
            }
            layout(c, contentWidth, definiteHeight, crossW, mainBorderBox);
            it.cross = c->w + c->margin[1] + c->margin[3];
        }
    }
    float crossSize = row ? definiteHeight : contentWidth;
    // Baseline-aligned items of a row line share a baseline.
    auto baselineOf = [](const LayoutBox* c) {
        // Measured from the top of the margin box; an item without a baseline uses its bottom
        // border edge.
        return c->margin[0] + (c->baseline >= 0 ? c->baseline : c->h);
    };
    for (FlexLine& l : lines) {
        float above = 0, below = 0;
        for (size_t k = l.begin; k < l.end; ++k) {
            l.cross = std::max(l.cross, items[k].cross);
            if (row && alignOf(items[k].box, s) == Justify::Baseline) {
                float bl = baselineOf(items[k].box);
                above = std::max(above, bl);
                below = std::max(below, items[k].cross - bl);
            }
        }
        // Aligning baselines can need more room than the tallest item. Items 40 and 35 high with
        // baselines at 20 and 30 need 30 above and 20 below, so the line is 50 high.
        l.cross = std::max(l.cross, above + below);
        l.baseline = above;
    }
    // A single line takes exactly the definite cross size, even if its items are larger and
    // overflow it.
    if (lines.size() == 1 && crossSize >= 0)
        lines[0].cross = crossSize;
    else if (crossSize >= 0 && s.alignContent == Justify::Normal) {
        // Stretch lines to fill a definite cross size.
        float total = 0;
        for (auto& l : lines)
            total += l.cross;
        total += crossGap * float(lines.size() - 1);
        if (total < crossSize && !lines.empty()) {
            // Every line gets an equal share on top of its own size: lines of 40 and 60 with a gap
            // of 10 in 210 become 90 and 110.
            float extra = (crossSize - total) / float(lines.size());
            for (auto& l : lines)
                l.cross += extra;
        }
    }

    // Stretch.
    for (FlexLine& l : lines)
        for (size_t k = l.begin; k < l.end; ++k) {
            FlexItem& it = items[k];
            LayoutBox* c = it.box;
            const ComputedStyle& cs = *c->style;
            if (alignOf(c, s) != Justify::Stretch)
                continue;
            if (row) {
                // A set height rules out stretching, and auto margins do too because they take the
                // spare space during placement.
                if (!cs.height.isAuto() || cs.margin[0].isAuto() || cs.margin[2].isAuto())
                    continue;
                float h = l.cross - c->margin[0] - c->margin[2];
                float vEdges = c->border[0] + c->border[2] + c->padding[0] + c->padding[2];
                // h is a border-box height, so content-box limits get the vertical edges added
                // before they are compared.
                float offset = cs.boxSizing == BoxSizing::BorderBox ? 0 : vEdges;
                h = resolveMinMax(h,
                                  cs.minHeight.isFixed() ? Length::fixed(cs.minHeight.resolve(-1) + offset)
                                                         : Length::autoLength(),
                                  cs.maxHeight.isFixed() ? Length::fixed(cs.maxHeight.resolve(-1) + offset)
                                                         : Length::none(),
                                  0);
                // Another layout is done only when the height really changes. The current width is
                // passed back so that the resolved main size stays.
                if (std::fabs(h - c->h) > 0.001f)
                    layout(c, contentWidth, definiteHeight, c->w, std::max(h, vEdges));
            } else {
                if (!cs.width.isAuto() || cs.margin[1].isAuto() || cs.margin[3].isAuto())
                    continue;
                float w = l.cross - c->margin[1] - c->margin[3];
                // Passing the current height keeps the resolved main size while the width changes.
                if (std::fabs(w - c->w) > 0.001f)
                    layout(c, contentWidth, definiteHeight, w, c->h);
            }
        }

    // Main-axis placement and cross-axis alignment.
    float crossCursor = 0;
    size_t lineCount = lines.size();
    for (size_t li = 0; li < lineCount; ++li) {
        // wrap-reverse walks the lines from last to first, which puts the last line at the top or
        // left.
        FlexLine& l = lines[s.flexWrap == FlexWrap::WrapReverse ? lineCount - 1 - li : li];
        float used = 0;
        int autoMargins = 0;
        for (size_t k = l.begin; k < l.end; ++k) {
            used += items[k].target + items[k].mainEdges + items[k].mainMargins + (k > l.begin ? mainGap : 0);
            autoMargins += items[k].autoMarginStart + items[k].autoMarginEnd;
        }
        float free = containerMain - used;
        size_t n = l.end - l.begin;
        float start = 0, between = 0;
        // Auto margins take the free space first.
        if (!(autoMargins > 0 && free > 0))
            distributeContent(s.justifyContent, free, n, start, between);
        float autoShare = autoMargins > 0 && free > 0 ? free / float(autoMargins) : 0;
        float cursor = start;
        for (size_t k = l.begin; k < l.end; ++k) {
            FlexItem& it = items[k];
            LayoutBox* c = it.box;
            if (k > l.begin)
                cursor += mainGap + between;
            if (it.autoMarginStart)
                cursor += autoShare;
            float mainPos = cursor + (row ? c->margin[3] : c->margin[0]);
            float mainLen = row ? c->w : c->h;
            cursor += it.target + it.mainEdges + it.mainMargins;
            if (it.autoMarginEnd)
                cursor += autoShare;
            // Positions are computed forwards and then mirrored, so packing and spacing flip too:
            // in 300, an item 100 long at 0 moves to 200.
            if (reverse)
                mainPos = containerMain - mainPos - mainLen;
            // Cross axis.
            float outerCross = row ? c->h + c->margin[0] + c->margin[2] : c->w + c->margin[1] + c->margin[3];
            float crossPos;
            const ComputedStyle& cs = *c->style;
            bool autoStart = row ? cs.margin[0].isAuto() : cs.margin[3].isAuto();
            bool autoEnd = row ? cs.margin[2].isAuto() : cs.margin[1].isAuto();
            float crossFree = l.cross - outerCross;
            // Auto margins on the cross axis override the alignment: two centre the item, and a
            // lone one at the start pushes it to the far side.
            if (autoStart || autoEnd) {
                crossPos = autoStart && autoEnd ? crossFree / 2 : autoStart ? crossFree : 0;
            } else {
                switch (alignOf(c, s)) {
                case Justify::Baseline:
                    // Moves the item down until its own baseline meets the line's.
                    crossPos = row ? l.baseline - baselineOf(c) : 0;
                    break;
                case Justify::FlexEnd:
                    crossPos = crossFree;
                    break;
                case Justify::Center:
                    crossPos = crossFree / 2;
                    break;
                default:
                    crossPos = 0;
                    break;
                }
            }
            // Up to here the position is that of the margin box within its line; this adds the
            // line's offset and the item's leading margin.
            crossPos += crossCursor + (row ? c->margin[0] : c->margin[3]);
            if (row) {
                c->x = left0 + mainPos;
                c->y = top0 + crossPos;
            } else {
                c->x = left0 + crossPos;
                c->y = top0 + mainPos;
            }
            // The first item placed that has a baseline supplies the container's, provided none is
            // set yet.
            if (c->baseline >= 0 && b->baseline < 0)
                b->baseline = c->y + c->baseline;
        }
        crossCursor += l.cross + crossGap;
    }
    // The loop adds a gap after every line, so the last one is taken off again.
    float crossTotal = crossCursor - (lineCount ? crossGap : 0);
    float right = 0, bottom = 0;
    for (FlexItem& it : items) {
        right = std::max(right, it.box->x + it.box->w + it.box->margin[1]);
        bottom = std::max(bottom, it.box->y + it.box->h + it.box->margin[2]);
    }
    // Item positions already include the container's leading border and padding, so only the
    // trailing ones are added.
    b->contentRight = right + b->padding[1] + b->border[1];
    b->contentBottom = bottom + b->padding[2] + b->border[2];
    return row ? crossTotal : containerMain;
}

// Gives the offset of the first entry and the spacing to add on top of the regular gap. With 120
// free and 3 entries, space-between gives 60 between, space-around 40 with 20 at the start, and
// space-evenly 30 for both. When space is negative, between stays 0 and the last two centre the
// overflow. Values not listed pack at the start.
void distributeContent(Justify distribution, float free, size_t n, float& start, float& between) {
    start = between = 0;
    switch (distribution) {
    case Justify::FlexEnd:
        start = free;
        break;
    case Justify::Center:
        start = free / 2;
        break;
    case Justify::SpaceBetween:
        between = n > 1 && free > 0 ? free / float(n - 1) : 0;
        break;
    case Justify::SpaceAround:
        between = free > 0 && n ? free / float(n) : 0;
        start = free > 0 ? between / 2 : free / 2;
        break;
    case Justify::SpaceEvenly:
        between = free > 0 ? free / float(n + 1) : 0;
        start = free > 0 ? between : free / 2;
        break;
    default:
        break;
    }
}

}  // namespace wke
