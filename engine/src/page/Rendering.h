// The style and layout of one document, kept with the document: brought up
// to date lazily (before paint, hit testing and geometry queries) from the
// dirty bits the tree sets.
#pragma once

#include "dom/Document.h"
#include "layout/LayoutTree.h"
#include "loader/ImageCache.h"
#include "style/StyleEngine.h"

#include <string>
#include <unordered_map>

namespace wke {

class Rendering : public Document::RenderingData {
public:
    // The document's rendering state, made on first use.
    static Rendering& of(Document* document);

    // Style and layout for a viewport of w x h; cheap when nothing changed.
    void update(int viewportWidth, int viewportHeight);
    // The last viewport size, for queries that come without one.
    void update();

    // Device pixels per CSS pixel (the view's scale): style and layout
    // work in device pixels; script sees CSS pixels (divided by this).
    void setZoom(float zoom);
    float zoom() const { return style_.zoom(); }

    StyleEngine& style() { return style_; }
    LayoutTree& layout() { return layout_; }
    ImageCache& images() { return images_; }
    Document* document() const { return document_; }
    int viewportWidth() const { return vw_; }
    int viewportHeight() const { return vh_; }

    // Style of an element (getComputedStyle): the tree's, or computed on
    // demand for elements outside the rendered tree.
    std::shared_ptr<const ComputedStyle> computedStyle(Element* element);

    // Times the whole style+layout ran (for tests and benchmarks).
    unsigned layoutCount() const { return layouts_; }

private:
    bool restyleBoxes();
    explicit Rendering(Document* document);
    bool imageSize(const Element* element, float& width, float& height, bool& ratioOnly);

    Document* document_;
    StyleEngine style_;
    LayoutTree layout_;
    ImageCache images_;
    int vw_ = 0, vh_ = 0;
    int laidOutW_ = -1, laidOutH_ = -1;
    unsigned layouts_ = 0;
    struct NaturalSize {
        float w = 0, h = 0;
        bool ratioOnly = false;
    };
    std::unordered_map<std::string, NaturalSize> imageSizes_;
};

}  // namespace wke
