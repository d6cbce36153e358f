// Pixel effects on premultiplied BGRA: a Gaussian blur (three box passes)
// and the CSS filter functions (opacity, grayscale, brightness, contrast,
// saturate, invert, sepia, hue-rotate, blur, drop-shadow), for `filter`
// on a layer and `backdrop-filter` on what lies behind a box.
#pragma once

#include "painting/Canvas.h"

#include <cstdint>
#include <string>
#include <vector>

namespace wke {

struct FilterOp {
    enum class Kind : uint8_t {
        Opacity,
        Grayscale,
        Brightness,
        Contrast,
        Saturate,
        Invert,
        Sepia,
        HueRotate,
        Blur,
        DropShadow
    };
    Kind kind = Kind::Opacity;
    float amount = 1;      // the function's number; blur: sigma in px
    float dx = 0, dy = 0;  // drop-shadow offset (px)
    uint32_t color = 0;    // drop-shadow colour (ARGB)
};

// The functions of a filter value; empty for none or anything invalid (a
// filter that does not parse draws the element unfiltered, as browsers do).
std::vector<FilterOp> parseFilter(const std::string& text, uint32_t currentColor, float zoom);
// How far the filter moves pixels (blur and shadows), in px.
float filterReach(const std::vector<FilterOp>& ops);

// Blurs the pixels of `area` (clipped to the surface) with a Gaussian of
// sigma, reading nothing outside the surface.
void blurArea(uint32_t* pixels, int stride, int width, int height, const IntRect& area, float sigma);

// Applies the filter functions in order to the pixels of `area`.
void applyFilter(uint32_t* pixels, int stride, int width, int height, const IntRect& area,
                 const std::vector<FilterOp>& ops);

}  // namespace wke
