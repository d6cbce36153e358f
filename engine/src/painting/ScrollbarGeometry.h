// Where a scroll container's scroll bars are: the painter draws them from
// here and input drags them from here, so both always agree. Bars are thin
// (kScrollbarThickness px) and lie over the inside of the padding box along
// its right and bottom edges; they take no layout space.
#pragma once

#include "layout/LayoutBox.h"

namespace wke {

class LayoutTree;

constexpr float kScrollbarThickness = 10;
constexpr float kScrollbarMinThumb = 18;

struct ScrollbarAxis {
    bool present = false;
    Rect track;           // document coordinates of the box (before the scroll offsets around it)
    Rect thumb;           // inside track
    float maxScroll = 0;  // the largest scroll offset on this axis
};

struct ScrollbarGeometry {
    ScrollbarAxis vertical, horizontal;
};

// Bars of a scroll container (the document itself: box = root, where the
// viewport is the track). False when the box shows none: not a scroll
// container, overflow hidden/clip, or nothing to scroll with overflow auto.
bool scrollbarGeometry(const LayoutTree& tree, const LayoutBox& box, ScrollbarGeometry& out);

// The scroll offset that puts the thumb's leading edge at `thumbStart`
// (a coordinate along the track, as in track/thumb), clamped to the range.
float scrollForThumb(const ScrollbarAxis& axis, bool vertical, float thumbStart);

}  // namespace wke
