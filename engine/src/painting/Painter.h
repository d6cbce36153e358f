// Paints a view into the caller's 32-bit premultiplied BGRA buffer (top-down
// rows, pitch bytes apart): the canvas background (the root's background,
// else the body's, else white, or nothing for a transparent view), then the
// layout's boxes in paint order with their scroll offsets and clips, then
// the scroll bars.
#pragma once

#include "dom/Document.h"
#include "painting/Canvas.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace wke {

struct PaintTarget {
    void* bits;
    int pitch;
    int width;
    int height;
};

// What one paint found out: when it must run again by itself (an animated
// image's next frame, the caret's next blink), in ms; < 0 never.
struct PaintResult {
    double repaintInMs = -1;
};

// A frame's page as painted (premultiplied, tightly packed rows), shown at
// its element's content box.
struct FramePixels {
    const uint32_t* pixels = nullptr;
    int width = 0, height = 0;
};
using FrameSource = std::function<bool(const Element* owner, FramePixels& out)>;

// What the view showed at a paint: one signature per painted box, so the
// next paint can find the region that changed.
struct DisplayItem {
    const void* key;
    int index;
    IntRect bounds;
    uint64_t hash;
};

uint32_t documentBackground(const Document* document, bool transparentView);
// Paints the pixels of `area` (view coordinates), leaving the rest as it is.
// The document's style and layout must be up to date. `items`, when given,
// are this layout's display items: boxes whose bounds miss the area are
// passed over without being looked at again.
PaintResult paintDocument(Document* document, bool transparentView, const PaintTarget& target,
                          const IntRect& area, const FrameSource& frames = FrameSource(),
                          const std::vector<DisplayItem>* items = nullptr);
// `wakeInMs`, when given, receives the milliseconds until an animated image
// changes frame by itself (-1 when none will). The caret's blink is the input
// handler's: it repaints the field when the caret turns on or off.
std::vector<DisplayItem> displayItems(Document* document, double* wakeInMs = nullptr);

class SelectPopup;
// An open select's list over what is painted in area.
void paintSelectPopup(const SelectPopup& popup, const PaintTarget& target, const IntRect& area);
// The rects to repaint between two paints' items; `full` when the order of
// boxes changed in a way rects cannot express.
std::vector<IntRect> damageBetween(const std::vector<DisplayItem>& before,
                                   const std::vector<DisplayItem>& after, bool& full);

}  // namespace wke
