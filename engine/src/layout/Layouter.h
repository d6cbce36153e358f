// Inside layout: the algorithms share one object per layout pass. Block
// flow (BlockLayout.cpp), inline formatting (InlineLayout.cpp), flexbox
// (FlexLayout.cpp), grid (GridLayout.cpp), tables (TableLayout.cpp),
// positioned boxes and the final placement (PositionedLayout.cpp).
#pragma once

#include "layout/LayoutTree.h"
#include "text/Font.h"

#include <unordered_map>
#include <vector>

namespace wke {

// Floats of one block formatting context, in its root's content coordinates.
struct FloatContext {
    struct Entry {
        Rect rect;  // margin box
        bool left;
    };
    std::vector<Entry> floats;
    // Left and right edges available at [y, y + h) within [0, width).
    void available(float y, float h, float width, float& left, float& right) const;
    float clearance(Clear clear) const;  // the lowest bottom to clear
    float bottom() const;
};

struct IntrinsicWidths {
    float min = 0, max = 0;
};

class Layouter {
public:
    Layouter(LayoutTree& tree, float vw, float vh) : tree_(tree), vw_(vw), vh_(vh) {}

    // Lays out box (its parent-relative x/y are left for the caller):
    // width from the containing block width cbw (or forced), height from
    // content (or forced / definite cbh for percentages).
    void layout(LayoutBox* box, float cbw, float cbh, float forcedWidth = -1, float forcedHeight = -1);
    void layoutOutOfFlow(LayoutBox* root);
    // A document in quirks mode: percentage heights look through auto
    // heights, html fills the viewport and body fills html.
    bool quirks = false;
    // Quirks or limited quirks: lines without text take no height of their own.
    bool lineHeightQuirk = false;
    // In quirks mode, the border-box height html or body fills (< 0 for
    // other boxes).
    float quirksFillHeight(const LayoutBox* b) const;

    // Border-box min-content and max-content widths; contentOnly ignores
    // the box's own width properties (a flex item's content size).
    IntrinsicWidths intrinsic(LayoutBox* box, bool contentOnly = false);
    float shrinkToFit(LayoutBox* box, float available);

    // Block flow.
    void resolveBoxEdges(LayoutBox* box, float cbw);
    float layoutBlockChildren(LayoutBox* box, float contentWidth, float contentHeightForPercent);
    // Inline formatting: returns the content height.
    float layoutInline(LayoutBox* box, float contentWidth);
    IntrinsicWidths inlineIntrinsic(LayoutBox* box);
    // Flexbox: returns the content height (main or cross).
    float layoutFlex(LayoutBox* box, float contentWidth, float definiteHeight);
    IntrinsicWidths flexIntrinsic(LayoutBox* box);
    // Grid: returns the content height.
    float layoutGrid(LayoutBox* box, float contentWidth, float definiteHeight);
    IntrinsicWidths gridIntrinsic(LayoutBox* box);
    // Tables: returns the content height; may change the box's width.
    float layoutTable(LayoutBox* box, float contentWidth, bool autoWidth);
    IntrinsicWidths tableIntrinsic(LayoutBox* box);

    // Final placement: parent-relative to document coordinates.
    void place(LayoutBox* box, float parentX, float parentY);
    void applyRelative(LayoutBox* box, float cbw, float cbh);
    void translate(LayoutBox* box, float dx, float dy);

    float vw() const { return vw_; }
    float vh() const { return vh_; }

    // The float context of the BFC being laid out and the offset of the
    // current box's border box within it.
    FloatContext* floats = nullptr;
    float bfcX = 0, bfcY = 0;

private:
    LayoutTree& tree_;
    float vw_, vh_;
    std::unordered_map<const LayoutBox*, IntrinsicWidths> intrinsicCache_, contentIntrinsicCache_;
};

float usedLineHeight(const ComputedStyle& style, const Font* font);
const Font* fontOf(const ComputedStyle& style);
float resolveMinMax(float value, const Length& min, const Length& max, float base);
// Content distribution (justify-content, align-content) of n boxes with
// `free` space left: the offset of the first and the extra space between two.
void distributeContent(Justify distribution, float free, size_t n, float& start, float& between);

}  // namespace wke
