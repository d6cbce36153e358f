// Paint order of the box tree (CSS 2.1 Appendix E, simplified): stacking
// contexts by z-index, and within each the backgrounds of blocks, floats,
// inline content, then positioned boxes. The painter walks this list
// forwards; hit testing walks it backwards, so both agree on what is on top.
#pragma once

#include "layout/LayoutBox.h"

#include <vector>

namespace wke {

class LayoutTree;

struct PaintEntry {
    const LayoutBox* box;
    // The box's scroll containers: subtract (scrollX, scrollY) from its
    // document position, and clip to clip when clipped.
    float scrollX = 0, scrollY = 0;
    bool fixed = false;  // in viewport coordinates
    bool clipped = false;
    Rect clip;  // document coordinates, after scrolling
    // The innermost clipping box with rounded corners around this one (null
    // when none), and its padding box (document coordinates, after
    // scrolling): the box's painting is cut to those corners.
    const LayoutBox* roundClip = nullptr;
    Rect roundRect;
};

std::vector<PaintEntry> buildPaintOrder(const LayoutTree& tree);

}  // namespace wke
