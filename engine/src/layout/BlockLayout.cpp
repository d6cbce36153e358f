// Block formatting (CSS 2.1 §9.4.1, §10.3, §10.6, §8.3.1): widths, auto
// margins, heights, margin collapsing, floats and clearance.
#include "layout/Layouter.h"

#include <algorithm>
#include <cmath>

namespace wke {

namespace {

// A set of collapsing margins: the largest positive one and the most negative one, which add up to
// the gap. Margins of 20, 10 and -5 give 20 - 5 = 15. The two parts stay separate because further
// margins may still join the set, and a sum could not be merged correctly.
struct Margin {
    float pos = 0, neg = 0;
    void add(float v) {
        if (v > 0)
            pos = std::max(pos, v);
        else
            neg = std::min(neg, v);
    }
    void add(float p, float n) {
        pos = std::max(pos, p);
        neg = std::min(neg, n);
    }
    float value() const { return pos + neg; }
};

// True for the table box itself only, not for its rows or cells.
bool isTablePart(Display d) { return d == Display::Table || d == Display::InlineTable; }

}  // namespace

// Looks the font up once per style and keeps the pointer in the style's fontSlot for later calls.
const Font* fontOf(const ComputedStyle& style) {
    if (!style.fontSlot.font)
        style.fontSlot.font = FontCache::instance().font(style);
    return style.fontSlot.font;
}

// A plain number multiplies the font size, so 1.5 at 16 gives 24; otherwise the stored value is
// already a length.
float usedLineHeight(const ComputedStyle& style, const Font* font) {
    if (style.lineHeightNormal)
        return font->metrics().lineSpacing;
    if (style.lineHeightIsNumber)
        return style.lineHeight * style.fontSize;
    return style.lineHeight;
}

// The minimum is applied last and so wins over the maximum: 300 with a maximum of 200 and a
// minimum of 250 gives 250. A negative base means that it is unknown, and limits with a percentage
// are then skipped.
float resolveMinMax(float value, const Length& min, const Length& max, float base) {
    if (max.isFixed() && !(max.hasPct && base < 0))
        value = std::min(value, max.resolve(base));
    if (min.isFixed() && !(min.hasPct && base < 0))
        value = std::max(value, min.resolve(base));
    return value;
}

// Narrows the range 0 to width by the floats that overlap the band from y to y + h, in the
// coordinates of the float context. Floats from both sides can overlap, so right may come out
// smaller than left.
void FloatContext::available(float y, float h, float width, float& left, float& right) const {
    left = 0;
    right = width;
    for (const Entry& f : floats) {
        // The small minimum height lets a band of height 0 still meet a float that starts exactly
        // at y. A float that ends exactly at y no longer counts.
        if (f.rect.y >= y + std::max(h, 0.01f) || f.rect.bottom() <= y)
            continue;
        if (f.left)
            left = std::max(left, f.rect.right());
        else
            right = std::min(right, f.rect.x);
    }
}

// With no matching float the result is far below zero, so a caller that takes the maximum with its
// own position stays where it is.
float FloatContext::clearance(Clear clear) const {
    float y = -1e9f;
    for (const Entry& f : floats)
        if (clear == Clear::Both || (clear == Clear::Left && f.left) || (clear == Clear::Right && !f.left))
            y = std::max(y, f.rect.bottom());
    return y;
}

float FloatContext::bottom() const {
    float y = 0;
    for (const Entry& f : floats)
        y = std::max(y, f.rect.bottom());
    return y;
}

// Works out border, padding and margin in the order top, right, bottom, left. Percentages refer to
// the containing width on all four sides, and a negative cbw makes them resolve against 0. Auto
// margins become 0 here and get their share in layout(). Each call starts afresh and overwrites
// margins that collapsing or centring has changed since.
void Layouter::resolveBoxEdges(LayoutBox* b, float cbw) {
    const ComputedStyle& s = *b->style;
    float base = cbw < 0 ? 0 : cbw;
    for (int k = 0; k < 4; ++k) {
        b->border[k] = s.borderWidth[k];
        b->padding[k] = std::max(0.0f, s.padding[k].resolve(base));
        b->margin[k] = s.margin[k].isAuto() ? 0 : s.margin[k].resolve(base);
    }
    if (s.borderCollapse && (s.display == Display::TableCell || s.display == Display::Table)) {
        // Collapsed borders (CSS 2.1 §17.6.2, simplified): a cell's border
        // is shared with its neighbour, so each side takes half; the table
        // holds half of the widest border on each outer side.
        if (s.display == Display::TableCell) {
            for (float& w : b->border)
                w /= 2;
        } else {
            float widest[4] = {s.borderWidth[0], s.borderWidth[1], s.borderWidth[2], s.borderWidth[3]};
            // A row directly under the table is treated as a group of one, so tables with and
            // without row groups pass through the same loops. With a table border of 2 and cell
            // borders of 1 and 3 on one side, the widest is 3 and the table takes 1.5.
            for (LayoutBox* group : b->children)
                for (LayoutBox* row : group->style->display == Display::TableRow
                                          ? std::vector<LayoutBox*>{group}
                                          : group->children)
                    for (LayoutBox* cell : row->children)
                        if (cell->style->display == Display::TableCell)
                            for (int k = 0; k < 4; ++k)
                                widest[k] = std::max(widest[k], cell->style->borderWidth[k]);
            for (int k = 0; k < 4; ++k)
                b->border[k] = widest[k] / 2;
        }
    }
    // Inline boxes take no part in margin collapsing, so their collapsing parts are left alone.
    if (b->kind == BoxKind::Inline)
        return;
    // Starts the box's top and bottom margin sets with its own margins; layoutBlockChildren()
    // later merges in the margins of children that collapse with them.
    b->mtPos = b->mtNeg = b->mbPos = b->mbNeg = 0;
    if (b->margin[0] > 0)
        b->mtPos = b->margin[0];
    else
        b->mtNeg = b->margin[0];
    if (b->margin[2] > 0)
        b->mbPos = b->margin[2];
    else
        b->mbNeg = b->margin[2];
}

// Gives the narrowest and the preferred border-box width, without margins. With contentOnly the
// box's own width, min-width and max-width are ignored, which is why the two kinds of result have
// separate caches. A cached result is returned as it is, even if the style or the children have
// changed since.
IntrinsicWidths Layouter::intrinsic(LayoutBox* b, bool contentOnly) {
    auto& cache = contentOnly ? contentIntrinsicCache_ : intrinsicCache_;
    auto cached = cache.find(b);
    if (cached != cache.end())
        return cached->second;
    const ComputedStyle& s = *b->style;
    resolveBoxEdges(b, -1);
    float edges = b->border[1] + b->border[3] + b->padding[1] + b->padding[3];
    IntrinsicWidths r;
    // A fixed width leaves no range. With 100 and edges of 20 in total, both values are 120 for
    // content-box and 100 for border-box.
    if (s.width.isFixed() && !s.width.hasPct && !contentOnly) {
        float v = s.width.px + (s.boxSizing == BoxSizing::BorderBox ? 0 : edges);
        r = {v, v};
    } else if (b->replaced) {
        float v = b->intrinsicWidth;
        // A fixed height sets the width through the natural ratio: an image of 400 by 200 with
        // height 50 counts as 100 wide.
        if (s.height.isFixed() && !s.height.hasPct && b->hasIntrinsicRatio && b->intrinsicHeight > 0)
            v = s.height.px * b->intrinsicWidth / b->intrinsicHeight;
        r = {v + edges, v + edges};
        // A percentage width can shrink with its container, so such a box demands no more than its
        // edges.
        if (s.width.isPercentLike())
            r.min = edges;
    } else {
        if (s.isFlexContainer())
            r = flexIntrinsic(b);
        else if (s.isGridContainer())
            r = gridIntrinsic(b);
        else if (isTablePart(s.display))
            r = tableIntrinsic(b);
        else if (b->childrenInline)
            r = inlineIntrinsic(b);
        else {
            // Stacked children do not add up; the widest one decides. Margins in auto or
            // percentages count as 0, because there is no width to resolve them against yet.
            for (LayoutBox* c : b->children) {
                if (c->isOutOfFlow())
                    continue;
                IntrinsicWidths ci = intrinsic(c);
                const ComputedStyle& cs = *c->style;
                float m = (cs.margin[1].isFixed() && !cs.margin[1].hasPct ? cs.margin[1].px : 0) +
                          (cs.margin[3].isFixed() && !cs.margin[3].hasPct ? cs.margin[3].px : 0);
                r.min = std::max(r.min, ci.min + m);
                r.max = std::max(r.max, ci.max + m);
            }
        }
        r.min += edges;
        r.max += edges;
    }
    // min-width / max-width in fixed lengths.
    auto clampFixed = [&](float v) {
        // The limits apply to the content box unless box-sizing is border-box, so the edges are
        // added to compare like with like. The minimum comes last and wins.
        float offset = s.boxSizing == BoxSizing::BorderBox ? 0 : edges;
        if (s.maxWidth.isFixed() && !s.maxWidth.hasPct)
            v = std::min(v, s.maxWidth.px + offset);
        if (s.minWidth.isFixed() && !s.minWidth.hasPct)
            v = std::max(v, s.minWidth.px + offset);
        return v;
    };
    if (!contentOnly) {
        r.min = clampFixed(r.min);
        r.max = clampFixed(r.max);
    }
    // shrinkToFit() relies on max not being below min; otherwise its result could fall under the
    // minimum.
    if (r.max < r.min)
        r.max = r.min;
    // Stored through a fresh lookup, because the recursive calls above may have added entries and
    // invalidated the iterator.
    cache[b] = r;
    return r;
}

// With a minimum of 50 and a maximum of 300, an available width of 20 gives 50, 200 gives 200 and
// 500 gives 300.
float Layouter::shrinkToFit(LayoutBox* b, float available) {
    IntrinsicWidths i = intrinsic(b);
    return std::min(std::max(i.min, available), i.max);
}

// Sizes b and lays out its content. It leaves the border-box size in w and h, and the caller sets
// b's own position. A negative cbw or cbh means that the containing size is unknown; a negative
// forced size means that none is imposed. Forced sizes are border-box sizes and skip the min and
// max limits.
void Layouter::layout(LayoutBox* b, float cbw, float cbh, float forcedWidth, float forcedHeight) {
    const ComputedStyle& s = *b->style;
    resolveBoxEdges(b, cbw);
    float hEdges = b->border[1] + b->border[3] + b->padding[1] + b->padding[3];
    float vEdges = b->border[0] + b->border[2] + b->padding[0] + b->padding[2];
    float base = cbw < 0 ? 0 : cbw;
    bool borderBox = s.boxSizing == BoxSizing::BorderBox;
    // A border-box size cannot be smaller than its own edges: a width of 10 with edges of 24
    // becomes 24.
    auto toBorderBox = [&](float v) { return borderBox ? std::max(v, hEdges) : v + hEdges; };
    auto toBorderBoxV = [&](float v) { return borderBox ? std::max(v, vEdges) : v + vEdges; };
    // A percentage height counts as definite only if the containing height is known.
    bool heightDefinite = s.height.isFixed() && !(s.height.hasPct && cbh < 0);
    bool shrink = b->atomic || b->isFloat() || isTablePart(s.display) || s.display == Display::TableCell ||
                  (b->parent && b->parent->kind == BoxKind::Block && false);

    // Width.
    float width;
    bool autoWidth = false;
    if (forcedWidth >= 0) {
        width = forcedWidth;
    } else if (b->replaced) {
        // cw is the content width. A declared width comes first, then a definite height through
        // the natural ratio, then the available width for boxes that have only a ratio; failing
        // these, the natural width stays.
        float cw = b->intrinsicWidth;
        if (!s.width.isAuto())
            cw = s.width.resolve(base) - (borderBox ? hEdges : 0);
        else if (heightDefinite && b->hasIntrinsicRatio && b->intrinsicHeight > 0)
            cw = (s.height.resolve(cbh) - (borderBox ? vEdges : 0)) * b->intrinsicWidth / b->intrinsicHeight;
        else if (b->ratioOnly && cbw >= 0)
            cw = cbw - b->margin[1] - b->margin[3] - hEdges;  // a ratio alone: the available width
        width = std::max(0.0f, cw) + hEdges;
    } else if (!s.width.isAuto()) {
        width = toBorderBox(s.width.resolve(base));
    } else if (s.width.intrinsic != Length::Intrinsic::None) {
        // The box's own limits are left out here because they are applied further down. The last
        // case fits the width between both values: a minimum of 80, a maximum of 400 and 250
        // available give 250.
        IntrinsicWidths iw = intrinsic(b, true);
        float avail = base - b->margin[1] - b->margin[3];
        width = s.width.intrinsic == Length::Intrinsic::MinContent ? iw.min
                : s.width.intrinsic == Length::Intrinsic::MaxContent
                    ? iw.max
                    : std::min(iw.max, std::max(iw.min, avail));
        width = std::max(width, hEdges);
    } else if (s.aspectRatio > 0 && heightDefinite && !b->replaced) {
        // The width from a definite height through the ratio.
        float h = s.height.resolve(cbh);
        // The ratio is width over height, so a height of 100 at 1.5 gives 150. For content-box
        // that is the content width, and the edges come on top.
        width = s.boxSizing == BoxSizing::BorderBox ? h * s.aspectRatio : h * s.aspectRatio + hEdges;
    } else if (shrink) {
        autoWidth = true;
        width = shrinkToFit(b, base - b->margin[1] - b->margin[3]);
    } else {
        autoWidth = true;
        // An ordinary block fills its container, less its margins.
        width = std::max(hEdges, base - b->margin[1] - b->margin[3]);
    }
    if (forcedWidth < 0) {
        float offset = borderBox ? 0 : hEdges;
        // A content-box limit gets the edges added, as width is a border-box value by now. The
        // minimum wins over the maximum, and the edges are the floor.
        float maxW = s.maxWidth.isFixed() ? s.maxWidth.resolve(base) + offset : 1e9f;
        float minW = s.minWidth.isFixed() ? s.minWidth.resolve(base) + offset : 0;
        width = std::max(std::min(width, maxW), std::max(minW, hEdges));
        // Keep the aspect ratio of a replaced box whose width changed.
    }
    b->w = width;
    // Auto margins of in-flow block-level boxes (CSS 2.1 §10.3.3).
    if (!b->atomic && !b->isFloat() && !b->isOutOfFlow() && cbw >= 0 && b->kind == BoxKind::Block &&
        !(b->parent && b->parent->style && b->parent->style->hasItems())) {
        // Auto margins are still 0 at this point, so remaining is the space left after the width
        // and the fixed margins. In 800 with a width of 600, two auto margins get 100 each. If the
        // box is too wide, both stay 0 and it overflows to the right.
        float remaining = cbw - width - b->margin[1] - b->margin[3];
        bool la = s.margin[3].isAuto(), ra = s.margin[1].isAuto();
        if (la && ra) {
            b->margin[3] = b->margin[1] = std::max(0.0f, remaining / 2);
        } else if (la) {
            b->margin[3] += remaining;
        } else if (ra) {
            b->margin[1] += remaining;
        }
    }
    float contentWidth = std::max(0.0f, width - hEdges);

    // Height available to percentages of children.
    float definiteHeight = -1;
    // Content-box height that children's percentages refer to; -1 means that the height depends on
    // the content.
    if (forcedHeight >= 0)
        definiteHeight = std::max(0.0f, forcedHeight - vEdges);
    else if (heightDefinite)
        definiteHeight = std::max(0.0f, s.height.resolve(cbh) - (borderBox ? vEdges : 0));

    // Content.
    float contentHeight = 0;
    // A box can be laid out more than once, so results of an earlier pass are cleared. A baseline
    // of -1 means none was found.
    b->baseline = -1;
    b->selfCollapsing = false;
    if (b->replaced) {
        float ch = b->intrinsicHeight;
        // A ratio from the style wins over the natural one, unless it is combined with auto and
        // the content has a ratio of its own. The content width used here is already limited, so
        // an image of 400 by 200 held to a width of 100 becomes 50 high.
        bool ratioGiven = s.aspectRatio > 0 && (!s.aspectRatioAuto || !b->hasIntrinsicRatio);
        if (definiteHeight >= 0)
            ch = definiteHeight;
        else if (ratioGiven)
            ch = contentWidth / s.aspectRatio;
        else if (b->hasIntrinsicRatio && b->intrinsicWidth > 0)
            ch = contentWidth * b->intrinsicHeight / b->intrinsicWidth;
        contentHeight = ch;
        b->contentRight = b->w;
        b->contentBottom = 0;
    } else if (s.isFlexContainer()) {
        contentHeight = layoutFlex(b, contentWidth, definiteHeight);
    } else if (s.isGridContainer()) {
        contentHeight = layoutGrid(b, contentWidth, definiteHeight);
    } else if (isTablePart(s.display)) {
        contentHeight = layoutTable(b, contentWidth, autoWidth && forcedWidth < 0);
        // Taken again from b->w, in case the table layout changed the width.
        contentWidth = b->w - hEdges;
    } else if (b->childrenInline) {
        // A box that establishes a block formatting context gets its own float list, with the
        // origin at its border-box corner; other boxes share the current list, so lines flow
        // around floats from outside. The pointer has to be restored before local goes out of
        // scope.
        bool bfc = b->establishesBfc();
        FloatContext local;
        FloatContext* saved = floats;
        float sx = bfcX, sy = bfcY;
        if (bfc || !floats) {
            floats = &local;
            bfcX = bfcY = 0;
        }
        contentHeight = layoutInline(b, contentWidth);
        // Floats inside such a box stretch its auto height. Their bottom is measured from the
        // border edge: 120 with a border of 1 and padding of 9 means 110 of content.
        if (bfc && s.height.isAuto())
            contentHeight = std::max(contentHeight, local.bottom() - b->border[0] - b->padding[0]);
        // No line box: the block's margins may collapse through it.
        if (contentHeight == 0 && b->baseline < 0 && !bfc && s.height.isAuto() && s.aspectRatio <= 0 &&
            b->parent && b->border[0] + b->padding[0] + b->border[2] + b->padding[2] == 0 &&
            !(s.minHeight.isFixed() && s.minHeight.resolve(0) > 0) && local.floats.empty()) {
            b->selfCollapsing = true;
            // The top and bottom margins become one set, stored on both sides: 10 above and 30
            // below turn into 30 and 30, which the parent merges into a single gap of 30.
            b->mtPos = b->mbPos = std::max(b->mtPos, b->mbPos);
            b->mtNeg = b->mbNeg = std::min(b->mtNeg, b->mbNeg);
        }
        floats = saved;
        bfcX = sx, bfcY = sy;
    } else {
        // Quirks: percentages inside an auto-height block resolve against
        // the nearest ancestor of definite height (the viewport at the top).
        // html and body count as tall as they are made to fill.
        float childHeight = definiteHeight;
        if (quirks && childHeight < 0 && forcedHeight < 0 && s.height.isAuto() && !b->atomic &&
            s.display != Display::TableCell && !b->isOutOfFlow()) {
            // For boxes other than html and body the result is -1, and the containing height is
            // passed on unchanged.
            float fill = quirksFillHeight(b);
            childHeight = fill >= 0 ? std::max(0.0f, fill - vEdges) : cbh;
        }
        contentHeight = layoutBlockChildren(b, contentWidth, childHeight);
    }

    // Height.
    float height;
    // A forced height comes first, then a declared one, then the ratio, then the content. Replaced
    // boxes take the last branch, because contentHeight already reflects a definite height for
    // them.
    if (forcedHeight >= 0) {
        height = forcedHeight;
    } else if (definiteHeight >= 0 && !b->replaced) {
        height = toBorderBoxV(s.height.resolve(cbh));
    } else if (s.aspectRatio > 0 && !b->replaced && s.height.isAuto()) {
        // The ratio gives the height, unless the content needs more.
        float ratioHeight = s.boxSizing == BoxSizing::BorderBox ? b->w / s.aspectRatio
                                                                : contentWidth / s.aspectRatio + vEdges;
        // A width of 300 at a ratio of 1.5 gives 200, but content that needs 260 makes the box 260
        // high.
        height = std::max(ratioHeight, contentHeight + vEdges);
    } else {
        height = contentHeight + vEdges;
    }
    if (forcedHeight < 0) {
        float offset = borderBox ? 0 : vEdges;
        float maxH = s.maxHeight.isFixed() && !(s.maxHeight.hasPct && cbh < 0)
                         ? s.maxHeight.resolve(cbh) + offset
                         : 1e9f;
        float minH =
            s.minHeight.isFixed() && !(s.minHeight.hasPct && cbh < 0) ? s.minHeight.resolve(cbh) + offset : 0;
        // The minimum wins over the maximum here too, and the height does not go below the
        // vertical edges.
        height = std::max(std::min(height, maxH), std::max(minH, vEdges));
        // Quirks: html fills the viewport, body fills html (less margins).
        if (quirks && s.height.isAuto())
            height = std::max(height, quirksFillHeight(b));
    }
    b->h = height;
    // A table cell outside a table places its content by vertical-align
    // (cells of tables are placed by the table).
    // Buttons centre their content in a taller box, as browsers draw them.
    bool button = b->element && b->element->hasTag("button");
    if ((s.display == Display::TableCell && forcedHeight < 0 && !b->replaced) || button) {
        // Height left over beside edges and content: a button 40 high with edges of 6 and content
        // of 20 has 14 to spare, so dy is 7. With no space left over, nothing is moved.
        float slack = height - vEdges - contentHeight;
        float dy = button                                     ? slack / 2
                   : s.verticalAlign == VerticalAlign::Middle ? slack / 2
                   : s.verticalAlign == VerticalAlign::Bottom ? slack
                                                              : 0;
        if (dy > 0) {
            for (LayoutBox* c : b->children)
                translate(c, 0, dy);
            if (b->baseline >= 0)
                b->baseline += dy;
        }
    }
    if (b->replaced || b->style->scrolls() || (b->atomic && b->baseline < 0)) {
        // Replaced boxes and inline-blocks without lines sit on their
        // bottom margin edge; scroll containers too (CSS 2.1 §10.8.1).
        if (b->atomic)
            b->baseline = height + b->margin[2];
        if (b->replaced)
            b->baseline = height;
        // Centres the line in the content box, then the glyphs in the line. With content 30, line
        // height 20, ascent 12 and descent 4, the baseline is 5 + 2 + 12 = 19 below the content
        // top. A textarea counts as one line high, so its first line sits at the top. Checkboxes
        // and radio buttons keep the baseline set above.
        if (b->textBaseline) {
            // The first line of the control's text, centred in its content box.
            const Font* f = fontOf(s);
            float lh = usedLineHeight(s, f);
            float top = b->border[0] + b->padding[0];
            float content = height - vEdges;
            if (b->element && b->element->hasTag("textarea"))
                content = lh;
            float type = b->element && b->element->hasTag("input") &&
                                 (b->element->attributeOr("type") == "checkbox" ||
                                  b->element->attributeOr("type") == "radio")
                             ? 1.0f
                             : 0.0f;
            if (type == 0)
                b->baseline = top + (content - lh) / 2 +
                              (lh - (f->metrics().ascent + f->metrics().descent)) / 2 + f->metrics().ascent;
        }
    }
    if (b->style->scrolls() && b->atomic)
        b->baseline = height;
    b->contentRight = std::max(b->contentRight, b->w);
    b->contentBottom = std::max(b->contentBottom, b->h);
    // The height of the content alone, before a declared height or min and max limits were
    // applied.
    b->laidOutContentHeight = contentHeight;
}

// Stacks the children, placing them relative to b's border-box corner, and returns the content
// height. It also rewrites b's margin sets, because margins of the first and last child may pass
// through b's edges; b's parent reads them after layout() returns.
float Layouter::layoutBlockChildren(LayoutBox* b, float contentWidth, float definiteHeight) {
    const ComputedStyle& s = *b->style;
    float top = b->border[0] + b->padding[0];
    float left = b->border[3] + b->padding[3];
    bool bfc = b->establishesBfc();
    // Margins pass through an edge only if no border, padding or formatting context separates
    // them. The bottom edge also needs an auto height without a minimum. The root has no parent to
    // pass margins to.
    bool collapseTop = !bfc && b->border[0] == 0 && b->padding[0] == 0 && b->parent;
    bool collapseBottom = !bfc && b->border[2] == 0 && b->padding[2] == 0 && s.height.isAuto() && b->parent &&
                          !(s.minHeight.isFixed() && s.minHeight.resolve(0) > 0);

    FloatContext local;
    FloatContext* saved = floats;
    float savedX = bfcX, savedY = bfcY;
    if (bfc || !floats) {
        floats = &local;
        bfcX = bfcY = 0;
    }
    // Where b's border-box corner lies in the float context. Floats are stored in those
    // coordinates while children are relative to b, so the base is added or subtracted at each
    // crossing.
    const float baseX = bfcX, baseY = bfcY;

    // pending collects margins below the last placed child that are not yet spent, and ownTop
    // those that leave through b's top edge. cursor is the bottom border edge of the last placed
    // child, and placed turns true once a child that does not collapse through has been set down.
    Margin pending;
    Margin ownTop;
    ownTop.add(b->mtPos, b->mtNeg);
    float cursor = top;
    bool placed = false;
    float right = 0, bottom = 0;
    for (LayoutBox* c : b->children) {
        if (c->isOutOfFlow()) {
            // Only the position it would have had in the flow is recorded. It neither moves the
            // cursor nor uses up the pending margins.
            c->staticX = left;
            c->staticY = cursor + pending.value();
            continue;
        }
        if (c->isFloat()) {
            layout(c, contentWidth, definiteHeight);
            float y = cursor + pending.value();
            if (c->style->clear != Clear::None)
                y = std::max(y, floats->clearance(c->style->clear) - baseY);
            float mw = c->w + c->margin[1] + c->margin[3], mh = c->h + c->margin[0] + c->margin[2];
            float l, r;
            for (int guard = 0; guard < 1000; ++guard) {
                floats->available(baseY + y, mh, 1e9f, l, r);
                // The free range, converted to b's content box and cut to its width. The large
                // width passed above keeps available() from imposing a right limit of its own.
                float lo = std::max(l - baseX - left, 0.0f), hi = std::min(r - baseX - left, contentWidth);
                // A float also goes here if no other float narrows the line, since moving down
                // could not help one that is too wide. In a width of 300 with a left float of 200,
                // one of 150 finds only 100 free and has to move below it.
                if (hi - lo >= mw || (lo == 0 && hi >= contentWidth)) {
                    c->x = left + (c->style->floating == Float::Left ? lo : hi - mw) + c->margin[3];
                    break;
                }
                // Move below the lowest float in the way.
                float next = 1e9f;
                // Takes the nearest bottom edge below y, so with edges at 50 and 80 the position
                // 50 is tried first and no earlier gap is missed.
                for (auto& f : floats->floats)
                    if (f.rect.bottom() > baseY + y)
                        next = std::min(next, f.rect.bottom() - baseY);
                if (next >= 1e9f) {
                    c->x = left + c->margin[3];
                    break;
                }
                y = next;
            }
            c->y = y + c->margin[0];
            // Stores the margin box, not the border box, so that the float's margins also keep
            // lines and later floats away.
            floats->floats.push_back(
                {{baseX + c->x - c->margin[3], baseY + y, mw, mh}, c->style->floating == Float::Left});
            right = std::max(right, c->x + c->w + c->margin[1]);
            bottom = std::max(bottom, y + mh);
            continue;
        }
        // In flow: its own margins first, to guess where it goes.
        resolveBoxEdges(c, contentWidth);
        // Floats and lines inside c need its position before it is laid out, but its top margin
        // may still grow while its children collapse into it. This estimate uses c's own margin
        // only; c->y is worked out afterwards from the final margins.
        Margin guess = pending;
        guess.add(c->mtPos, c->mtNeg);
        float guessY = (!placed && collapseTop) ? cursor : cursor + guess.value();
        bool cleared = false;
        if (c->style->clear != Clear::None && !floats->floats.empty()) {
            float clearY = floats->clearance(c->style->clear) - baseY;
            // Clearance counts only if it moves the box down. The box then sits exactly below the
            // floats, and its top margin no longer affects its position.
            if (clearY > guessY) {
                guessY = clearY;
                cleared = true;
            }
        }
        // During c's layout the origin is c's border-box corner; it is set back right after, for
        // the next sibling.
        bfcX = baseX + left + c->margin[3];
        bfcY = baseY + guessY;
        layout(c, contentWidth, definiteHeight);
        bfcX = baseX;
        bfcY = baseY;
        c->x = left + c->margin[3];
        if (c->selfCollapsing && !cleared) {
            // Its border edge sits where it would with a bottom border: after
            // the margins above and its own top margin (CSS 2.1 §8.3.1).
            Margin above = pending;
            above.add(c->margin[0]);
            c->y = ((!placed && collapseTop) ? cursor : cursor + above.value());
            // The cursor stays put and both margins join the set. A bottom margin of 10, an empty
            // block with 20 and 30, and a next top margin of 15 leave one gap of 30.
            pending.add(c->mtPos, c->mtNeg);
            pending.add(c->mbPos, c->mbNeg);
            continue;
        }
        Margin m = pending;
        m.add(c->mtPos, c->mtNeg);
        float y;
        if (cleared) {
            y = guessY;
        } else if (!placed && collapseTop) {
            // The margin moves out of b instead of pushing the child down. If b has a top margin
            // of 10 and its first child 25, b's margin becomes 25 and the child sits at b's top
            // edge.
            ownTop.add(m.pos, m.neg);
            y = cursor;
        } else {
            y = cursor + m.value();
        }
        c->y = y;
        cursor = y + c->h;
        pending = Margin();
        pending.add(c->mbPos, c->mbNeg);
        placed = true;
        // Overwritten by each later child with a baseline, so the last one decides.
        if (c->baseline >= 0 && !c->style->scrolls())
            b->baseline = c->y + c->baseline;
        // A scroll container's content stays inside it.
        bool clips = c->isScrollContainer();
        right = std::max(right, c->x + (clips ? c->w : std::max(c->w, c->contentRight)) + c->margin[1]);
        bottom = std::max(bottom, c->y + (clips ? c->h : std::max(c->h, c->contentBottom)));
    }
    float contentHeight;
    b->mtPos = ownTop.pos;
    b->mtNeg = ownTop.neg;
    // With no child placed and both edges open, b has no height that could part its margins. The
    // pending ones join its top and bottom margins in one set, and b collapses through as a whole.
    if (!placed && collapseTop && collapseBottom && floats->floats.empty()) {
        // Nothing separates the top margin from the bottom one.
        float minH = s.minHeight.isFixed() ? s.minHeight.resolve(0) : 0;
        if (minH <= 0 && s.height.isAuto() && s.aspectRatio <= 0) {
            b->selfCollapsing = true;
            b->mtPos = std::max({b->mtPos, pending.pos, b->mbPos});
            b->mtNeg = std::min({b->mtNeg, pending.neg, b->mbNeg});
            b->mbPos = b->mtPos;
            b->mbNeg = b->mtNeg;
        }
        contentHeight = 0;
    } else if (collapseBottom && placed) {
        // The last child's bottom margin leaves through b's bottom edge, so the content ends at
        // the child's border edge. In the last branch something holds the margin in, and it adds
        // to b's height.
        b->mbPos = std::max(b->mbPos, pending.pos);
        b->mbNeg = std::min(b->mbNeg, pending.neg);
        contentHeight = cursor - top;
    } else {
        contentHeight = cursor + pending.value() - top;
    }
    if (bfc && s.height.isAuto())
        contentHeight = std::max(contentHeight, local.bottom() - top);
    // The shared pointer must not keep pointing at local, which ends with this call.
    floats = saved;
    bfcX = savedX;
    bfcY = savedY;
    b->contentRight = right + b->padding[1] + b->border[1];
    b->contentBottom = bottom + b->padding[2] + b->border[2];
    // Negative margins can pull the cursor above the content top; the height then stays 0.
    return std::max(0.0f, contentHeight);
}

// Shifts the box and all its descendants by the same amount, as applyRelative() needs once place()
// has made the coordinates absolute. Inline boxes carry their position in their fragments too.
void Layouter::translate(LayoutBox* b, float dx, float dy) {
    if (b->kind == BoxKind::Block) {
        b->x += dx;
        b->y += dy;
    } else {
        for (Fragment& f : b->fragments) {
            f.rect.x += dx;
            f.rect.y += dy;
        }
        b->x += dx;
        b->y += dy;
    }
    for (LayoutBox* c : b->children)
        translate(c, dx, dy);
}

// The border-box height that quirks mode asks of an auto-height html or body, or -1 for other
// boxes. In a viewport of 600 with no margins or edges on html, a body with margins of 8 gets 584.
// The body is filled only if html is.
float Layouter::quirksFillHeight(const LayoutBox* b) const {
    if (!b->element || b->isOutOfFlow() || b->isFloat() || !b->style->height.isAuto())
        return -1;
    if (!b->parent && b->element->hasTag("html"))
        return vh_ - b->margin[0] - b->margin[2];
    if (b->parent && !b->parent->parent && b->element->hasTag("body")) {
        float html = quirksFillHeight(b->parent);
        if (html < 0)
            return -1;
        const LayoutBox* p = b->parent;
        return html - p->border[0] - p->border[2] - p->padding[0] - p->padding[2] - b->margin[0] -
               b->margin[2];
    }
    return -1;
}

// Left wins over right and top over bottom; a right of 10 moves the box 10 to the left. A vertical
// percentage against an unknown height acts as auto, so a top of that kind lets bottom decide.
void Layouter::applyRelative(LayoutBox* b, float cbw, float cbh) {
    const ComputedStyle& s = *b->style;
    if (s.position != Position::Relative)
        return;
    float dx = 0, dy = 0;
    if (!s.offset[3].isAuto())
        dx = s.offset[3].resolve(cbw);
    else if (!s.offset[1].isAuto())
        dx = -s.offset[1].resolve(cbw);
    auto vertical = [&](const Length& l) { return !l.isAuto() && !(l.hasPct && cbh < 0); };
    if (vertical(s.offset[0]))
        dy = s.offset[0].resolve(cbh);
    else if (vertical(s.offset[2]))
        dy = -s.offset[2].resolve(cbh);
    if (dx != 0 || dy != 0)
        translate(b, dx, dy);
}

// Turns the parent-relative positions left by layout() into absolute ones, from the top down. It
// adds to the stored values, so a second run over the same layout would shift everything again.
void Layouter::place(LayoutBox* b, float ox, float oy) {
    // Inline-level boxes of an inline formatting context are positioned
    // relative to the block that holds the lines: ox/oy is that block.
    if (b->kind == BoxKind::Block) {
        b->x += ox;
        b->y += oy;
    } else {
        for (Fragment& f : b->fragments) {
            f.rect.x += ox;
            f.rect.y += oy;
        }
        if (!b->fragments.empty()) {
            // An inline box may span several lines; its own position is that of its first
            // fragment.
            b->x = b->fragments.front().rect.x;
            b->y = b->fragments.front().rect.y;
        } else {
            b->x += ox;
            b->y += oy;
        }
    }
    float cx = b->kind == BoxKind::Block ? b->x : ox;
    float cy = b->kind == BoxKind::Block ? b->y : oy;
    for (LayoutBox* c : b->children) {
        if (c->isOutOfFlow()) {
            // Only the recorded flow position becomes absolute here; the box itself and its
            // content are not placed by this walk.
            c->staticX += cx;
            c->staticY += cy;
            continue;
        }
        place(c, cx, cy);
    }
    // Comes after the children, so that the shift is applied once to a subtree that is already
    // absolute. Done earlier, the children of a block would get it twice, from translate() and
    // again through cx and cy.
    if (b->style && b->style->position == Position::Relative) {
        // Inline ancestors are passed over, because percentages refer to the nearest block;
        // without one, the viewport size is used.
        const LayoutBox* cb = b->parent;
        while (cb && cb->kind != BoxKind::Block)
            cb = cb->parent;
        // Vertical percentages need a containing block of definite height;
        // against an auto height they act as auto.
        bool definite = !cb || !cb->parent || !cb->style || !cb->style->height.isAuto();
        applyRelative(b, cb ? cb->contentWidth() : vw_, !cb ? vh_ : definite ? cb->contentHeight() : -1);
    }
}

}  // namespace wke
