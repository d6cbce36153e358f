// The box tree: one box per rendered element, text run and generated
// (::before/::after, anonymous) box, with the geometry layout gives them.
// Boxes live in their LayoutTree's arena; geometry is in document
// coordinates (page space, before any scroll offset) once layout is done.
#pragma once

#include "dom/Node.h"
#include "style/ComputedStyle.h"

#include <memory>
#include <string>
#include <vector>

namespace wke {

class Font;

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
    float right() const { return x + w; }
    float bottom() const { return y + h; }
    bool contains(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    Rect united(const Rect& o) const;
};

enum class BoxKind : uint8_t {
    Block,      // block container, flex container, table parts, atomic inline
    Inline,     // a non-atomic inline element: its fragments are one per line
    Text,       // a run of text: its fragments are one per line piece
    LineBreak,  // <br>
};

// One piece of an inline box or text run on one line (border box for an
// inline element, the content area for text).
struct Fragment {
    Rect rect;
    size_t start = 0, end = 0;  // text: the piece of LayoutBox::text
    int line = 0;
};

// Whether a box of this style is the containing block of its fixed (and
// absolute) descendants although it is not positioned: a transform or a
// filter makes it one, and those descendants then scroll and transform with
// it instead of staying in the viewport.
inline bool containsFixedBoxes(const ComputedStyle& s) {
    return s.transform != "none" || s.filter != "none" || s.backdropFilter != "none";
}

class LayoutBox {
public:
    BoxKind kind = BoxKind::Block;
    Element* element = nullptr;  // null for anonymous boxes and text
    Node* node = nullptr;        // the DOM node (text node for text)
    const ComputedStyle* style = nullptr;
    std::shared_ptr<const ComputedStyle> ownStyle;  // anonymous and generated boxes
    LayoutBox* parent = nullptr;
    std::vector<LayoutBox*> children;
    int pseudo = -1;  // 0 ::before, 1 ::after
    bool anonymous = false;
    bool childrenInline = false;  // a block container of inline-level children
    bool atomic = false;          // inline-block, inline-flex, replaced
    bool replaced = false;
    float intrinsicWidth = 0, intrinsicHeight = 0;  // replaced content size
    bool hasIntrinsicRatio = false;
    bool ratioOnly = false;     // replaced content with a ratio but no size: its width fills
    bool textBaseline = false;  // a form control whose baseline is its text's
    std::wstring text;          // text runs: white space processed

    // Geometry. While layout runs, x and y are relative to the parent's
    // border box; afterwards they are document coordinates.
    float x = 0, y = 0, w = 0, h = 0;  // border box
    float margin[4] = {}, border[4] = {}, padding[4] = {};
    float baseline = -1;  // from the border-box top; < 0 when none
    std::vector<Fragment> fragments;
    // Collapsed margins (block flow): positive and negative parts.
    float mtPos = 0, mtNeg = 0, mbPos = 0, mbNeg = 0;
    bool selfCollapsing = false;
    // Static position of an absolutely positioned box (relative to parent).
    float staticX = 0, staticY = 0;
    // Overflow: the extent of the content (for scroll sizes), relative to
    // the border box.
    float contentRight = 0, contentBottom = 0;
    float laidOutContentHeight = 0;  // the height the content took, whatever the box's own height
    bool ellipsis = false;           // a one-line box whose text overflows

    bool isBlockLevel() const { return kind == BoxKind::Block && !atomic; }
    bool isInlineLevel() const { return kind != BoxKind::Block || atomic; }
    bool isOutOfFlow() const { return style && style->isOutOfFlowPositioned() && kind == BoxKind::Block; }
    bool isFloat() const {
        return style && style->isFloating() && kind == BoxKind::Block && !style->isOutOfFlowPositioned();
    }
    bool establishesBfc() const;
    bool isScrollContainer() const { return style && style->scrolls() && kind == BoxKind::Block; }
    // A fixed box that stays put in the viewport: no ancestor is the
    // containing block of its fixed descendants (see containsFixedBoxes).
    bool fixedToViewport() const;

    Rect borderBox() const { return {x, y, w, h}; }
    Rect paddingBox() const {
        return {x + border[3], y + border[0], w - border[1] - border[3], h - border[0] - border[2]};
    }
    Rect contentBox() const {
        return {x + border[3] + padding[3], y + border[0] + padding[0],
                w - border[1] - border[3] - padding[1] - padding[3],
                h - border[0] - border[2] - padding[0] - padding[2]};
    }
    float contentWidth() const { return w - border[1] - border[3] - padding[1] - padding[3]; }
    float contentHeight() const { return h - border[0] - border[2] - padding[0] - padding[2]; }
};

}  // namespace wke
