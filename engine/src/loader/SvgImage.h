// SVG documents as images: the root's size attributes (for layout) and a
// rasteriser into a box of device pixels (nanosvg: shapes, paths, fill,
// stroke, gradients, viewBox, preserveAspectRatio). Free of any system API,
// so the fuzzing build runs the same code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wke {

// The root <svg> element's sizing attributes, in CSS pixels. A width or
// height in percent (or "auto") is not given; a viewBox gives the ratio.
struct SvgSize {
    float width = 0, height = 0;                // > 0 when given
    float viewBoxWidth = 0, viewBoxHeight = 0;  // > 0 when the viewBox is valid
    bool ok = false;                            // the text has a root <svg> element

    // Size as an image (<img>, CSS image): the given dimensions, the other
    // one through the viewBox's ratio, else 300 x 150 (the default object
    // size). ratioOnly: neither dimension is given but the viewBox gives
    // a ratio (width and height then hold that ratio).
    void natural(float& w, float& h, bool& ratioOnly) const;
};

// True when the bytes look like an SVG document (after an optional BOM,
// XML declaration, comments and doctype the first element is <svg>).
bool looksLikeSvg(std::string_view data);

SvgSize readSvgSize(std::string_view text);
// The same from an <svg> element's attribute values (null when absent);
// em: the element's font size in CSS pixels.
SvgSize svgSize(const std::string* width, const std::string* height, const std::string* viewBox,
                float em = 16);

// Renders the document into a w x h box (device pixels) as premultiplied
// BGRA. The root's viewBox maps into the box by its preserveAspectRatio; a
// root without a viewBox gets "0 0 userWidth userHeight" (its user space in
// CSS pixels). currentColor becomes `currentColor` (0xAARRGGBB). False when
// the document or the box is refused (too large, too many shapes or points)
// or holds nothing to draw.
bool rasterizeSvg(std::string_view text, int w, int h, float userWidth, float userHeight,
                  uint32_t currentColor, std::vector<uint32_t>& out);

}  // namespace wke
