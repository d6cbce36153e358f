/*
 * Draws filled and rounded rectangles, borders, shadows, coverage masks and pixel blocks in
 * software into a 32-bit pixel buffer that the caller supplies. Colours come in as straight ARGB
 * and are premultiplied once per call; pixel blocks and layers must be premultiplied already.
 * Every drawing method cuts its area to the current clip, works out a coverage from 0 to 1 per
 * pixel or per span, turns it into a byte, scales the colour by it and blends the result over the
 * row. Rounded shapes and shadows take their coverage from a signed distance to the shape's edge.
 */
#include "painting/Canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wke {

// Rectangles that don't meet would give crossed edges, such as x from 20 to 10; they come back as
// the default rectangle instead.
IntRect IntRect::intersected(const IntRect& o) const {
    IntRect r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    if (r.empty())
        return IntRect();
    return r;
}

// An empty operand is left out, so its coordinates can't stretch the result.
IntRect IntRect::united(const IntRect& o) const {
    if (empty())
        return o;
    if (o.empty())
        return *this;
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
}

// Rounds outwards to whole pixels: x 1.2 with width 2.5 ends at 3.7 and gives columns 1 to 4, the
// end exclusive. The negated tests also turn NaN sizes into an empty result, which a plain <= 0
// would let through.
IntRect IntRect::enclosing(const Rect& r) {
    if (!(r.w > 0) || !(r.h > 0))
        return IntRect();
    auto lo = [](float v) { return int(std::max(-1e8f, std::floor(v))); };
    auto hi = [](float v) { return int(std::min(1e8f, std::ceil(v))); };
    return {lo(r.x), lo(r.y), hi(r.right()), hi(r.bottom())};
}

// Gives the radii of a border's inner edge. t holds the widths as top, right, bottom, left, and
// corners run clockwise from top left. A radius of 10 beside a left border of 4 becomes 6
// horizontally; beside a border of 12 it becomes 0, a square inner corner.
Radii Radii::inset(const float t[4]) const {
    Radii out;
    // Each corner shrinks by the borders that meet there.
    static const int kSideX[4] = {3, 1, 1, 3}, kSideY[4] = {0, 0, 2, 2};
    for (int i = 0; i < 4; ++i) {
        out.r[i] = std::max(0.0f, x(i) - t[kSideX[i]]);
        out.ry[i] = std::max(0.0f, y(i) - t[kSideY[i]]);
    }
    return out;
}

// A corner that is square in either direction stays square however large d is. A negative d
// shrinks the radii, down to 0.
Radii Radii::grown(float d) const {
    Radii out;
    for (int i = 0; i < 4; ++i) {
        bool round = x(i) > 0 && y(i) > 0;
        out.r[i] = round ? std::max(0.0f, x(i) + d) : 0;
        out.ry[i] = round ? std::max(0.0f, y(i) + d) : 0;
    }
    return out;
}

// The +128 and the second shifted add divide by 255 with rounding, without a division. For
// 0x80FF0000, red is 255 * 128 = 32640, which comes out as 128, so the result is 0x80800000.
uint32_t premultiply(uint32_t argb) {
    uint32_t a = argb >> 24;
    if (a == 255)
        return argb;
    if (a == 0)
        return 0;
    uint32_t r = ((argb >> 16) & 0xFF) * a, g = ((argb >> 8) & 0xFF) * a, b = (argb & 0xFF) * a;
    r = (r + 128 + ((r + 128) >> 8)) >> 8;
    g = (g + 128 + ((g + 128) >> 8)) >> 8;
    b = (b + 128 + ((b + 128) >> 8)) >> 8;
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// Multiplies all four channels by a/255, two at a time. Each channel has 16 bits of room, and 255
// * 255 + 128 still fits, so nothing carries into its neighbour; a must not exceed 255. Alpha and
// green skip the last shift because they already sit in their final bytes.
uint32_t scalePixel(uint32_t p, uint32_t a) {
    uint32_t rb = (p & 0x00FF00FF) * a + 0x00800080;
    rb = ((rb + ((rb >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
    uint32_t ag = ((p >> 8) & 0x00FF00FF) * a + 0x00800080;
    ag = (ag + ((ag >> 8) & 0x00FF00FF)) & 0xFF00FF00;
    return rb | ag;
}

namespace {

// Distance from a rounded rectangle's edge (< 0 inside). Elliptical
// corners use the usual first-order estimate (exact for circles).
float signedDistance(const Rect& r, const Radii& rad, float px, float py) {
    // Symmetry folds the point into one quadrant as dx, dy from the centre; the signs of sx, sy
    // only choose which corner's radii apply. Radii are capped at half the size. For a 100 by 100
    // box at the origin with radius 10, the point (2, 2) has q = (8, 8) and lies 11.31 - 10 = 1.31
    // outside.
    float hx = r.w / 2, hy = r.h / 2;
    float dx = std::fabs(px - (r.x + hx)), dy = std::fabs(py - (r.y + hy));
    float sx = px - (r.x + hx), sy = py - (r.y + hy);
    int corner = sy < 0 ? (sx < 0 ? 0 : 1) : (sx < 0 ? 3 : 2);
    float a = std::min(rad.x(corner), hx), b = std::min(rad.y(corner), hy);
    float box = std::max(dx - hx, dy - hy);
    if (a <= 0 || b <= 0) {
        float ox = std::max(dx - hx, 0.0f), oy = std::max(dy - hy, 0.0f);
        return std::sqrt(ox * ox + oy * oy) + std::min(box, 0.0f);
    }
    // The point relative to the corner ellipse's centre.
    float qx = dx - (hx - a), qy = dy - (hy - b);
    // Beside a straight edge rather than in the corner's quarter, the nearest edge is a side, so
    // the box distance holds.
    if (qx <= 0 || qy <= 0)
        return box;
    if (a == b)
        return std::sqrt(qx * qx + qy * qy) - a;
    float k0 = std::sqrt((qx / a) * (qx / a) + (qy / b) * (qy / b));
    float k1 = std::sqrt((qx / (a * a)) * (qx / (a * a)) + (qy / (b * b)) * (qy / (b * b)));
    return k1 > 0 ? k0 * (k0 - 1) / k1 : box;
}

// Length shared by two intervals, 0 when they are apart.
float overlap(float a0, float a1, float b0, float b1) {
    return std::max(0.0f, std::min(a1, b1) - std::max(a0, b0));
}

// Rounds to the nearest step, so half coverage becomes 128.
uint32_t coverageByte(float c) { return c >= 1 ? 255 : c <= 0 ? 0 : uint32_t(c * 255 + 0.5f); }

float maxRadius(const Radii& r) {
    float m = 0;
    for (int i = 0; i < 4; ++i)
        m = std::max(m, std::max(r.x(i), r.y(i)));
    return m;
}

}  // namespace

// px, py is a pixel's centre. Square boxes get the exact covered area: a left edge at 10.25 covers
// 0.75 of column 10. With radii the distance stands in for area, so an edge through the centre
// gives 0.5 and the ramp is one pixel wide.
float roundedCoverage(const Rect& r, const Radii& radii, float px, float py) {
    if (!radii.any()) {
        float cx = overlap(px - 0.5f, px + 0.5f, r.x, r.right());
        float cy = overlap(py - 0.5f, py + 0.5f, r.y, r.bottom());
        return cx * cy;
    }
    return std::clamp(0.5f - signedDistance(r, radii, px, py), 0.0f, 1.0f);
}

Canvas::Canvas(uint32_t* bits, int pitchBytes, int width, int height)
    : bits_(bits), pitch_(pitchBytes), width_(width), height_(height), clip_{0, 0, width, height} {}

// Replaces the previous clip rather than narrowing it, so a call may widen it again. Cutting to
// the canvas size here is what keeps the drawing methods, which test only clip_, inside the
// buffer.
void Canvas::setClip(const IntRect& clip) { clip_ = clip.intersected({0, 0, width_, height_}); }

// Overwrites instead of blending, so it can also make pixels transparent. The value is stored as
// given and must be premultiplied.
void Canvas::clear(const IntRect& area, uint32_t pixel) {
    IntRect a = area.intersected(clip_);
    for (int y = a.y0; y < a.y1; ++y) {
        uint32_t* p = row(y);
        if (pixel == 0)
            memset(p + a.x0, 0, size_t(a.x1 - a.x0) * 4);
        else
            std::fill(p + a.x0, p + a.x1, pixel);
    }
}

// Does no clipping; callers pass columns already cut to the clip. The sum can't overflow a channel
// as long as both pixels are premultiplied: the source channel is at most its alpha, and the
// scaled destination at most 255 minus that.
void Canvas::blendSpan(uint32_t* p, int x0, int x1, uint32_t pixel) {
    if ((pixel >> 24) == 255) {
        std::fill(p + x0, p + x1, pixel);
        return;
    }
    if (pixel == 0)
        return;
    uint32_t inv = 255 - (pixel >> 24);
    for (int x = x0; x < x1; ++x)
        p[x] = pixel + scalePixel(p[x], inv);
}

void Canvas::fillRect(const Rect& r, uint32_t argb) { fillRounded(r, Radii(), argb); }

void Canvas::fillRounded(const Rect& r, const Radii& radii, uint32_t argb) {
    uint32_t color = premultiply(argb);
    if (!color)
        return;
    IntRect a = IntRect::enclosing(r).intersected(clip_);
    if (a.empty())
        return;
    float top = r.y + radii.maxY(0, 1), bottom = r.bottom() - radii.maxY(2, 3);
    // Columns covered over their full width. A box from 10.25 to 20.5 gives 11 to 20, leaving
    // columns 10 and 20 to be blended with coverage 0.75 and 0.5.
    int fx0 = std::max(a.x0, int(std::ceil(r.x))), fx1 = std::min(a.x1, int(std::floor(r.right())));
    for (int y = a.y0; y < a.y1; ++y) {
        uint32_t* p = row(y);
        float cy = overlap(float(y), float(y + 1), r.y, r.bottom());
        if (radii.any() && (y < top || y + 1 > bottom)) {
            // A row through the corners: between them (farther from the
            // sides than the corner radii and than the row is from the top
            // or bottom edge) the distance to the edge is the vertical one,
            // so coverage is the same all along; only the corners need it
            // pixel by pixel.
            float py = y + 0.5f, hx = r.w / 2, hy = r.h / 2;
            bool upper = py - (r.y + hy) < 0;
            float reach = std::max({std::min(radii.x(upper ? 0 : 3), hx),
                                    std::min(radii.x(upper ? 1 : 2), hx), hy - std::fabs(py - (r.y + hy))}) +
                          1;
            // With a 100 by 50 box at the origin and radius 10, row 0 has reach 10 + 1 = 11, so
            // columns 11 to 89 go out as one span. The extra 1 keeps antialiased edge pixels out
            // of it.
            int m0 = std::max(a.x0, int(std::ceil(r.x + reach))),
                m1 = std::min(a.x1, int(std::floor(r.right() - reach)));
            // No room between the corners: a start at a.x1 is never met by the loop, so every
            // pixel is worked out singly.
            if (m1 <= m0)
                m0 = m1 = a.x1;
            for (int x = a.x0; x < a.x1; ++x) {
                if (x == m0) {
                    uint32_t c = coverageByte(roundedCoverage(r, radii, x + 0.5f, py));
                    if (c)
                        blendSpan(p, m0, m1, c == 255 ? color : scalePixel(color, c));
                    // The loop's increment then lands on m1, the first pixel after the span.
                    x = m1 - 1;
                    continue;
                }
                uint32_t c = coverageByte(roundedCoverage(r, radii, x + 0.5f, py));
                if (c)
                    blendPixel(p[x], c == 255 ? color : scalePixel(color, c));
            }
            continue;
        }
        uint32_t rowColor = cy >= 1 ? color : scalePixel(color, coverageByte(cy));
        for (int x = a.x0; x < std::min(fx0, a.x1); ++x)
            blendPixel(p[x],
                       scalePixel(rowColor, coverageByte(overlap(float(x), float(x + 1), r.x, r.right()))));
        if (fx1 > fx0)
            blendSpan(p, fx0, fx1, rowColor);
        // Starting at the larger bound keeps a box narrower than a pixel from being blended twice:
        // from 10.2 to 10.8, fx0 is 11 and fx1 is 10, and the loop above has already drawn column
        // 10.
        for (int x = std::max(fx1, fx0); x < a.x1; ++x)
            blendPixel(p[x],
                       scalePixel(rowColor, coverageByte(overlap(float(x), float(x + 1), r.x, r.right()))));
    }
}

// Coverage is that of the outer shape minus that of the inner one. Arrays are indexed top, right,
// bottom, left. Pattern 0 is solid, 1 dashed, and other values draw round dots.
void Canvas::fillBorder(const Rect& outer, const Radii& outerRadii, const Rect& inner,
                        const Radii& innerRadii, const uint32_t argb[4], const int pattern[4],
                        const float widths[4]) {
    IntRect a = IntRect::enclosing(outer).intersected(clip_);
    if (a.empty())
        return;
    uint32_t colors[4];
    for (int i = 0; i < 4; ++i)
        colors[i] = premultiply(argb[i]);
    bool oneColor = colors[0] == colors[1] && colors[1] == colors[2] && colors[2] == colors[3];
    bool plain = !pattern[0] && !pattern[1] && !pattern[2] && !pattern[3];
    // Rows between these bounds, and columns between skip0 and skip1, lie wholly in the hole and
    // are jumped over. The margin of one pixel leaves the antialiased inner edge to the full
    // calculation.
    float innerTop = inner.y + innerRadii.maxY(0, 1) + 1;
    float innerBottom = inner.bottom() - innerRadii.maxY(2, 3) - 1;
    int skip0 = int(std::ceil(inner.x)) + 1, skip1 = int(std::floor(inner.right())) - 1;
    // A plain square border of one colour: across the inner box's columns
    // a row's coverage is the same everywhere (the outer minus the inner
    // box's vertical share), so those columns take one span.
    bool spans = oneColor && plain && !outerRadii.any() && !innerRadii.any() && inner.w > 0 && inner.h > 0;
    int span0 = std::max(a.x0, int(std::ceil(inner.x))),
        span1 = std::min(a.x1, int(std::floor(inner.right())));
    if (!spans || span1 <= span0)
        span0 = span1 = a.x1;
    for (int y = a.y0; y < a.y1; ++y) {
        uint32_t* p = row(y);
        float py = y + 0.5f;
        bool middle = py > innerTop && py < innerBottom && inner.w > 2 && inner.h > 2;
        for (int x = a.x0; x < a.x1; ++x) {
            if (middle && x >= skip0 && x < skip1) {
                x = skip1 - 1;
                continue;
            }
            if (x == span0) {
                float px = x + 0.5f;
                float c = std::max(0.0f, roundedCoverage(outer, outerRadii, px, py) -
                                             roundedCoverage(inner, innerRadii, px, py));
                uint32_t cb = coverageByte(c);
                if (cb)
                    blendSpan(p, span0, span1, cb == 255 ? colors[0] : scalePixel(colors[0], cb));
                x = span1 - 1;
                continue;
            }
            float px = x + 0.5f;
            float c = roundedCoverage(outer, outerRadii, px, py);
            if (c <= 0)
                continue;
            // An inner box without area leaves no hole, so the border covers the whole outer
            // shape.
            if (inner.w > 0 && inner.h > 0)
                c = std::max(0.0f, c - roundedCoverage(inner, innerRadii, px, py));
            if (c <= 0)
                continue;
            // Which side: split on the diagonals from outer to inner corners.
            int side;
            // Distances from the four outer edges. In a corner they are compared relative to the
            // border widths, cross-multiplied to avoid dividing: with top 10 and left 5, a point
            // at l = 2, t = 3 gives 3 * 5 < 2 * 10 and belongs to the top. The 0.01 floor keeps a
            // zero width from cancelling a product.
            float l = px - outer.x, t = py - outer.y, rr = outer.right() - px, b = outer.bottom() - py;
            float wl = std::max(widths[3], 0.01f), wt = std::max(widths[0], 0.01f),
                  wr = std::max(widths[1], 0.01f), wb = std::max(widths[2], 0.01f);
            if (oneColor && plain) {
                side = 0;
            } else if (py < inner.y && px < inner.x) {
                side = t * wl < l * wt ? 0 : 3;
            } else if (py < inner.y && px >= inner.right()) {
                side = t * wr < rr * wt ? 0 : 1;
            } else if (py >= inner.bottom() && px < inner.x) {
                side = b * wl < l * wb ? 2 : 3;
            } else if (py >= inner.bottom() && px >= inner.right()) {
                side = b * wr < rr * wb ? 2 : 1;
            } else if (py < inner.y) {
                side = 0;
            } else if (py >= inner.bottom()) {
                side = 2;
            } else {
                side = px < inner.x ? 3 : 1;
            }
            if (pattern[side]) {
                // At least 1, so the period below can't be zero.
                float w = std::max(1.0f, widths[side]);
                bool horizontal = side == 0 || side == 2;
                float along = horizontal ? l : t;
                float across = side == 0 ? t : side == 1 ? rr : side == 2 ? b : l;
                if (pattern[side] == 1) {
                    // Dashes of three widths with gaps of two, counted from the outer left or top
                    // edge. At width 2 the period is 10, and a point 17 along is 7 into it, past
                    // the dash of 6, so it stays blank.
                    float dash = 3 * w, period = dash + 2 * w;
                    if (std::fmod(along, period) >= dash)
                        continue;
                } else {
                    // Dots one width across, spaced two widths apart. At width 4 the centres are
                    // at 2, 10, 18 along the side and 2 in from the outer edge; the clamp softens
                    // their rims.
                    float period = 2 * w;
                    float k = std::floor(along / period);
                    float dx = along - (k * period + w / 2), dy = across - w / 2;
                    c *= std::clamp(w / 2 - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
                }
            }
            uint32_t cb = coverageByte(c);
            if (cb)
                blendPixel(p[x], cb == 255 ? colors[side] : scalePixel(colors[side], cb));
        }
    }
}

void Canvas::fillShadow(const Rect& shape, const Radii& radii, float blur, uint32_t argb, const Rect& box,
                        const Radii& boxRadii, bool inset) {
    uint32_t color = premultiply(argb);
    if (!color)
        return;
    float sigma = blur / 2;
    // 1.5 times the blur is three sigma, where the falloff has dropped to about 0.1% and rounds to
    // a coverage byte of 0. An inset shadow never leaves the box, so it needs no reach.
    float reach = inset ? 0 : blur * 1.5f + 1;
    Rect area =
        inset ? box : Rect{shape.x - reach, shape.y - reach, shape.w + 2 * reach, shape.h + 2 * reach};
    IntRect a = IntRect::enclosing(area).intersected(clip_);
    if (inset)
        a = a.intersected(IntRect::enclosing(box));
    float br = maxRadius(boxRadii);
    // An outer shadow contributes nothing under the box, so its interior is skipped. Staying clear
    // of the largest corner radius on all sides keeps the curved corners in the calculation.
    int skip0 = int(std::ceil(box.x + br)) + 1, skip1 = int(std::floor(box.right() - br)) - 1;
    for (int y = a.y0; y < a.y1; ++y) {
        uint32_t* p = row(y);
        float py = y + 0.5f;
        bool insideRow = !inset && py > box.y + br + 1 && py < box.bottom() - br - 1;
        for (int x = a.x0; x < a.x1; ++x) {
            if (insideRow && x >= skip0 && x < skip1) {
                x = skip1 - 1;
                continue;
            }
            float px = x + 0.5f;
            float d = signedDistance(shape, radii, px, py);
            // The Gaussian falloff of a blurred straight edge: half strength on the edge, and for
            // blur 8 (sigma 4) about 16% at 4 pixels outside. Very small blurs use a plain
            // antialiased edge, which also avoids dividing by a zero sigma.
            float c = sigma > 0.25f ? 0.5f * std::erfc(d / (sigma * 1.41421356f))
                                    : std::clamp(0.5f - d, 0.0f, 1.0f);
            float boxCover = roundedCoverage(box, boxRadii, px, py);
            // Outer shadows show only outside the box, inset ones only inside it and strongest
            // where the shape doesn't reach.
            c = inset ? (1 - c) * boxCover : c * (1 - boxCover);
            uint32_t cb = coverageByte(c);
            if (cb)
                blendPixel(p[x], cb == 255 ? color : scalePixel(color, cb));
        }
    }
}

// The mask holds one coverage byte per pixel, with rows stride bytes apart.
void Canvas::fillMask(int x, int y, const uint8_t* mask, int w, int h, int stride, uint32_t argb) {
    uint32_t color = premultiply(argb);
    IntRect a = IntRect{x, y, x + w, y + h}.intersected(clip_);
    for (int yy = a.y0; yy < a.y1; ++yy) {
        uint32_t* p = row(yy);
        // Shifted back by x so canvas columns index it directly. With x = -3 the clip starts at
        // column 0, which reads mask column 3.
        const uint8_t* m = mask + size_t(yy - y) * stride - x;
        for (int xx = a.x0; xx < a.x1; ++xx) {
            uint32_t c = m[xx];
            if (c)
                blendPixel(p[xx], c == 255 ? color : scalePixel(color, c));
        }
    }
}

// Source rows are packed w pixels apart. alpha, 0 to 255, fades the whole block, scaling colour
// and alpha channels together because the pixels are premultiplied.
void Canvas::drawPixels(int x, int y, const uint32_t* pixels, int w, int h, uint32_t alpha) {
    IntRect a = IntRect{x, y, x + w, y + h}.intersected(clip_);
    for (int yy = a.y0; yy < a.y1; ++yy) {
        uint32_t* p = row(yy);
        const uint32_t* s = pixels + size_t(yy - y) * w - x;
        if (alpha == 255) {
            for (int xx = a.x0; xx < a.x1; ++xx)
                blendPixel(p[xx], s[xx]);
        } else {
            for (int xx = a.x0; xx < a.x1; ++xx)
                blendPixel(p[xx], scalePixel(s[xx], alpha));
        }
    }
}

// Both canvases share one origin, so a layer pixel lands at its own coordinates. The area is cut
// to the layer's size as well, since the layer may be smaller than this canvas.
void Canvas::composite(const Canvas& layer, const IntRect& area, uint32_t alpha) {
    IntRect a = area.intersected(clip_).intersected({0, 0, layer.width_, layer.height_});
    for (int y = a.y0; y < a.y1; ++y) {
        uint32_t* d = row(y);
        const uint32_t* s = layer.row(y);
        for (int x = a.x0; x < a.x1; ++x)
            if (s[x])
                blendPixel(d[x], alpha == 255 ? s[x] : scalePixel(s[x], alpha));
    }
}

}  // namespace wke
