// Drawing into a 32-bit premultiplied BGRA surface (top-down rows): filled
// and rounded rectangles and rings with anti-aliased edges, coverage masks
// (glyphs), images, blurred shadows and layers composited with an alpha.
// Everything is clipped to one pixel rectangle.
#pragma once

#include "layout/LayoutBox.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace wke {

struct IntRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    IntRect intersected(const IntRect& o) const;
    IntRect united(const IntRect& o) const;
    static IntRect enclosing(const Rect& r);
};

// Corner radii: top-left, top-right, bottom-right, bottom-left. r holds
// the horizontal radii; ry the vertical ones of elliptical corners (< 0:
// the same as r, a circle).
struct Radii {
    float r[4] = {};
    float ry[4] = {-1, -1, -1, -1};
    float x(int i) const { return r[i]; }
    float y(int i) const { return ry[i] < 0 ? r[i] : ry[i]; }
    bool any() const {
        for (int i = 0; i < 4; ++i)
            if (x(i) > 0 && y(i) > 0)
                return true;
        return false;
    }
    float maxY(int a, int b) const { return std::max(y(a), y(b)); }
    // The radii of a box shrunk by the given insets (top right bottom left):
    // horizontal radii by the side borders, vertical ones by the top and
    // bottom borders.
    Radii inset(const float t[4]) const;
    // Every radius grown (or shrunk, for d < 0) by d where it is rounded.
    Radii grown(float d) const;
};

// ARGB (straight alpha, as styles keep colours) to premultiplied BGRA.
uint32_t premultiply(uint32_t argb);
// A premultiplied pixel scaled by a / 255.
uint32_t scalePixel(uint32_t p, uint32_t a);
// Source-over of a premultiplied pixel.
inline void blendPixel(uint32_t& d, uint32_t s) {
    uint32_t sa = s >> 24;
    if (sa == 255) {
        d = s;
        return;
    }
    if (s == 0)
        return;
    d = s + scalePixel(d, 255 - sa);
}

// Coverage of a pixel by a rounded rectangle, 0..1 (1 well inside).
float roundedCoverage(const Rect& r, const Radii& radii, float px, float py);

class Canvas {
public:
    Canvas(uint32_t* bits, int pitchBytes, int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    uint32_t* row(int y) const {
        return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(bits_) + size_t(y) * pitch_);
    }

    const IntRect& clip() const { return clip_; }
    void setClip(const IntRect& clip);

    void clear(const IntRect& area, uint32_t pixel);
    void fillRect(const Rect& r, uint32_t argb);
    void fillRounded(const Rect& r, const Radii& radii, uint32_t argb);
    // The area between outer and inner (inner inside outer), one colour per
    // side (top right bottom left); sides meet on the corners' diagonals.
    // pattern[i]: 0 solid, 1 dashed, 2 dotted; widths for the pattern.
    void fillBorder(const Rect& outer, const Radii& outerRadii, const Rect& inner, const Radii& innerRadii,
                    const uint32_t argb[4], const int pattern[4], const float widths[4]);
    // A Gaussian-blurred rounded rectangle (sigma = blur / 2) outside (or,
    // for inset, inside) the box `box`.
    void fillShadow(const Rect& shape, const Radii& radii, float blur, uint32_t argb, const Rect& box,
                    const Radii& boxRadii, bool inset);
    // An 8-bit coverage mask at (x, y) in a colour.
    void fillMask(int x, int y, const uint8_t* mask, int w, int h, int stride, uint32_t argb);
    // Premultiplied pixels (w x h, tightly packed) at (x, y), times alpha/255.
    void drawPixels(int x, int y, const uint32_t* pixels, int w, int h, uint32_t alpha = 255);
    // Another canvas's pixels over this one in area, times alpha/255.
    void composite(const Canvas& layer, const IntRect& area, uint32_t alpha);

private:
    void blendSpan(uint32_t* row, int x0, int x1, uint32_t pixel);
    uint32_t* bits_;
    int pitch_, width_, height_;
    IntRect clip_;
};

}  // namespace wke
