// The layout of one document at one viewport size: builds the box tree from
// the styled DOM and runs block, inline, flex, table and positioned layout
// over it. Queries (element rects, hit testing) read the result.
#pragma once

#include "layout/LayoutBox.h"
#include "layout/PaintOrder.h"

#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace wke {

class Document;

// Intrinsic size of a replaced element's content (an image's header), or
// false when unknown.
// ratioOnly: the image gives a ratio but no size (an SVG with only a
// viewBox); width and height then hold the ratio.
using ImageSizeReader = std::function<bool(const Element*, float& width, float& height, bool& ratioOnly)>;

class LayoutTree {
public:
    LayoutTree();
    ~LayoutTree();

    // Builds and lays out the whole tree for a viewport of w x h.
    void build(Document* document, float viewportWidth, float viewportHeight, const ImageSizeReader& images);

    LayoutBox* root() const { return root_; }
    LayoutBox* boxFor(const Node* node) const;
    float viewportWidth() const { return vw_; }
    float viewportHeight() const { return vh_; }
    // The document's scrollable extent.
    float documentWidth() const { return docW_; }
    float documentHeight() const { return docH_; }

    // Border boxes of an element's boxes in document coordinates (one per
    // fragment for inline elements); empty when it has no box.
    std::vector<Rect> clientRects(const Element* element) const;

    // Scroll offsets of scroll containers (and of the document: null).
    void setScroll(const Element* element, float x, float y);
    void scroll(const Element* element, float& x, float& y) const;
    // The sum of the scroll offsets of the scroll containers around box
    // (and of the document unless it is fixed to the viewport), less the
    // shifts of the sticky boxes it is in: subtract it from a document
    // position to get a viewport one.
    void scrollOffsetAbove(const LayoutBox* box, float& x, float& y) const;
    // The shift of a sticky box at the current scroll offsets (0 for any
    // other box): it stays within its scrollport's edges less its insets, as
    // far as its containing block lets it.
    void stickyOffset(const LayoutBox* box, float& dx, float& dy) const;
    // A rect of box (document coordinates) in viewport coordinates: through
    // the transforms of box and its ancestors, the scroll offsets and the
    // sticky shifts around it; the bounding box of the result.
    Rect toViewport(const LayoutBox* box, const Rect& r) const;
    // A rect of box through the transforms of box and its ancestors below
    // `upTo` (exclusive; null: all), without scrolling: the bounding box.
    Rect transformed(const LayoutBox* box, const Rect& r, const LayoutBox* upTo = nullptr) const;

    // The topmost element at a point in document coordinates.
    Element* hitTest(float x, float y) const;
    // Boxes in paint order (made on first use after a layout or a scroll).
    const std::vector<PaintEntry>& paintOrder() const;

    size_t boxCount() const { return used_; }

    // Device pixels per CSS pixel: intrinsic sizes given in CSS pixels
    // (images, attributes, control defaults) are laid out times this.
    void setZoom(float zoom) { zoom_ = zoom > 0 ? zoom : 1; }
    float zoom() const { return zoom_; }

private:
    float zoom_ = 1;
    friend class LayoutBuilder;
    friend class Layouter;
    LayoutBox* make();

    // Boxes are kept from one layout to the next and handed out again, so a
    // new layout reuses their storage (children, fragments, text) instead of
    // allocating every box anew; the first used_ are the current tree's.
    std::deque<LayoutBox> arena_;
    size_t used_ = 0;
    std::unordered_map<const Node*, LayoutBox*> byNode_;
    std::unordered_map<const Element*, std::pair<float, float>> scroll_;
    LayoutBox* root_ = nullptr;
    float vw_ = 0, vh_ = 0, docW_ = 0, docH_ = 0;
    mutable std::vector<PaintEntry> paintOrder_;
    mutable bool paintOrderStale_ = true;
    mutable bool hasTransforms_ = false;
};

}  // namespace wke
