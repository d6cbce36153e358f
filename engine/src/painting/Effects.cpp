/*
 * Turns CSS filter text into a list of operations and runs them in place on premultiplied pixels.
 * Parsing scales lengths by the zoom and stores blur amounts as sigmas, so the pixel code handles
 * no units. The reach of a list says how much margin its blurs and shadows ask for. Operations run
 * in list order, each on the result of the one before. The colour functions share one matrix step
 * that works on straight alpha, while blur and drop-shadow share a blur built from repeated box
 * averages.
 */
#include "painting/Effects.h"

#include "css/Color.h"
#include "css/Units.h"
#include "painting/Gradient.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace wke {

namespace {

constexpr float kPi = 3.14159265358979f;

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// A number or percentage ("0.5", "50%").
bool amountOf(const std::string& t, float& v) {
    char* end = nullptr;
    v = strtof(t.c_str(), &end);
    // strtof leaves end at the start when it finds no number, as for "abc" or an empty string.
    if (end == t.c_str())
        return false;
    if (*end == '%') {
        v /= 100;
        ++end;
    }
    // Anything left after the number or its percent sign rejects the text, so "50%" gives 0.5 but
    // "0.5x" fails.
    return *end == 0;
}

// Reads a length into device pixels. em and rem both count as 16 px, so "2em" at zoom 1.5 gives
// 48; a bare number passes only when it is 0. v may be overwritten even when the result is false.
bool pxOf(const std::string& t, float zoom, float& v) {
    char* end = nullptr;
    v = strtof(t.c_str(), &end);
    if (end == t.c_str())
        return false;
    std::string u = lower(end);
    if (u == "px")
        v *= zoom;
    else if (u == "em" || u == "rem")
        v *= 16 * zoom;
    else if (!(u.empty() && v == 0))
        return false;
    return true;
}

bool degreesOf(const std::string& t, float& v) {
    float radians;
    return angleValue(t, v, radians);
}

// One colour matrix (rows r, g, b: three weights and an offset) on
// straight-alpha channels 0..1.
struct Matrix {
    // Starts as the identity, so a kind that matrixOf has no case for leaves colours as they are.
    float m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
};

Matrix matrixOf(const FilterOp& op) {
    Matrix x;
    float a = op.amount;
    // Fills the nine weights row by row and leaves the offset column alone. The list must hold
    // nine values, because the loops read that many without checking.
    auto set = [&](std::initializer_list<float> v) {
        auto it = v.begin();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                x.m[r][c] = *it++;
    };
    switch (op.kind) {
    case FilterOp::Kind::Grayscale: {
        // g is the share of the original colour that stays. Amount 1 gives g = 0 and three equal
        // rows, hence grey; amount 0 gives the identity. Larger amounts are capped at 1.
        float g = 1 - std::clamp(a, 0.0f, 1.0f);
        set({0.2126f + 0.7874f * g, 0.7152f - 0.7152f * g, 0.0722f - 0.0722f * g, 0.2126f - 0.2126f * g,
             0.7152f + 0.2848f * g, 0.0722f - 0.0722f * g, 0.2126f - 0.2126f * g, 0.7152f - 0.7152f * g,
             0.0722f + 0.9278f * g});
        break;
    }
    case FilterOp::Kind::Sepia: {
        float g = 1 - std::clamp(a, 0.0f, 1.0f);
        set({0.393f + 0.607f * g, 0.769f - 0.769f * g, 0.189f - 0.189f * g, 0.349f - 0.349f * g,
             0.686f + 0.314f * g, 0.168f - 0.168f * g, 0.272f - 0.272f * g, 0.534f - 0.534f * g,
             0.131f + 0.869f * g});
        break;
    }
    case FilterOp::Kind::Saturate: {
        // No upper cap here: 1 is the identity, 0 is grey, and values above 1 push channels apart
        // until applyMatrix clamps them.
        float s = std::max(0.0f, a);
        set({0.213f + 0.787f * s, 0.715f - 0.715f * s, 0.072f - 0.072f * s, 0.213f - 0.213f * s,
             0.715f + 0.285f * s, 0.072f - 0.072f * s, 0.213f - 0.213f * s, 0.715f - 0.715f * s,
             0.072f + 0.928f * s});
        break;
    }
    case FilterOp::Kind::HueRotate: {
        // At 0 degrees c is 1 and s is 0, which reduces the rows below to the identity (0.213 +
        // 0.787 = 1 on the first diagonal entry).
        float r = a * kPi / 180, c = std::cos(r), s = std::sin(r);
        set({0.213f + c * 0.787f - s * 0.213f, 0.715f - c * 0.715f - s * 0.715f,
             0.072f - c * 0.072f + s * 0.928f, 0.213f - c * 0.213f + s * 0.143f,
             0.715f + c * 0.285f + s * 0.140f, 0.072f - c * 0.072f - s * 0.283f,
             0.213f - c * 0.213f - s * 0.787f, 0.715f - c * 0.715f + s * 0.715f,
             0.072f + c * 0.928f + s * 0.072f});
        break;
    }
    case FilterOp::Kind::Brightness: {
        float b = std::max(0.0f, a);
        set({b, 0, 0, 0, b, 0, 0, 0, b});
        break;
    }
    case FilterOp::Kind::Contrast: {
        float c = std::max(0.0f, a);
        set({c, 0, 0, 0, c, 0, 0, 0, c});
        // The offset keeps mid grey fixed: 0.5 * c + 0.5 - 0.5 * c is 0.5 for any c. With c = 2, a
        // channel of 0.75 becomes 1.5 - 0.5 = 1.
        for (auto& row : x.m)
            row[3] = 0.5f - 0.5f * c;
        break;
    }
    case FilterOp::Kind::Invert: {
        float v = std::clamp(a, 0.0f, 1.0f);
        set({1 - 2 * v, 0, 0, 0, 1 - 2 * v, 0, 0, 0, 1 - 2 * v});
        // Together with the weight 1 - 2v this maps a channel x to v + (1 - 2v)x: v = 1 gives 1 -
        // x, and v = 0.5 turns every channel into 0.5.
        for (auto& row : x.m)
            row[3] = v;
        break;
    }
    default:
        break;
    }
    return x;
}

// Calls f(pixel, x, y) for every pixel of the area a of a buffer.
template <class F>
void eachPixel(uint32_t* pixels, int stride, const IntRect& a, F&& f) {
    for (int y = a.y0; y < a.y1; ++y) {
        uint32_t* row = pixels + size_t(y) * stride;
        for (int x = a.x0; x < a.x1; ++x)
            f(row[x], x, y);
    }
}

void applyMatrix(uint32_t* pixels, int stride, const IntRect& a, const Matrix& x) {
    eachPixel(pixels, stride, a, [&](uint32_t& p, int, int) {
        uint32_t al = p >> 24;
        // A transparent pixel has no colour to recover, and the division below would be by zero.
        if (!al)
            return;
        // Dividing a premultiplied byte by the alpha byte gives the straight channel in 0..1
        // directly: 64 under alpha 128 is 0.5.
        float inv = 1.0f / al;
        float c[3] = {float((p >> 16) & 255) * inv, float((p >> 8) & 255) * inv, float(p & 255) * inv};
        uint32_t out[3];
        for (int r = 0; r < 3; ++r) {
            float v = x.m[r][0] * c[0] + x.m[r][1] * c[1] + x.m[r][2] * c[2] + x.m[r][3];
            // Clamping before multiplying by alpha keeps each channel at or below alpha, as
            // premultiplied pixels require. The added 0.5 rounds to nearest.
            out[r] = uint32_t(std::clamp(v, 0.0f, 1.0f) * al + 0.5f);
        }
        p = (al << 24) | (out[0] << 16) | (out[1] << 8) | out[2];
    });
}

// One box pass of radius-sized windows along rows (horizontal) or columns.
void boxPass(uint32_t* pixels, int stride, const IntRect& a, int lo, int hi, bool horizontal,
             std::vector<uint32_t>& scratch) {
    int n = horizontal ? a.x1 - a.x0 : a.y1 - a.y0;
    int lines = horizontal ? a.y1 - a.y0 : a.x1 - a.x0;
    int window = lo + hi + 1;
    if (n <= 0 || window <= 1)
        return;
    // The line is copied first because results overwrite it in place, while the running sum still
    // needs the old values of pixels already passed.
    scratch.resize(size_t(n));
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> uint32_t& {
            return horizontal ? pixels[size_t(a.y0 + l) * stride + a.x0 + i]
                              : pixels[size_t(a.y0 + i) * stride + a.x0 + l];
        };
        for (int i = 0; i < n; ++i)
            scratch[size_t(i)] = at(i);
        uint32_t sum[4] = {};
        auto add = [&](int i, int sign) {
            // Positions outside the area add nothing, yet the divisor stays the full window, so
            // edges fade towards transparent. With a window of 3 on opaque pixels, the first alpha
            // is (510 + 1) / 3 = 170.
            if (i < 0 || i >= n)
                return;
            uint32_t p = scratch[size_t(i)];
            // A sign of -1 wraps to the largest unsigned value, and modulo arithmetic turns the
            // product into a subtraction. The sum stays right because what is removed was added
            // earlier.
            for (int k = 0; k < 4; ++k)
                sum[k] += uint32_t(sign) * ((p >> (8 * k)) & 255);
        };
        // Primes the sum one short of the first window; the main loop adds i + hi before writing
        // and drops i - lo afterwards, so each output covers i - lo to i + hi.
        for (int i = -lo; i < hi; ++i)
            add(i, 1);
        for (int i = 0; i < n; ++i) {
            add(i + hi, 1);
            uint32_t v = 0;
            for (int k = 0; k < 4; ++k)
                v |= std::min(255u, (sum[k] + uint32_t(window) / 2) / uint32_t(window)) << (8 * k);
            at(i) = v;
            add(i - lo, -1);
        }
    }
}

}  // namespace

// One bad function discards the whole list, including the functions already read before it.
std::vector<FilterOp> parseFilter(const std::string& text, uint32_t currentColor, float zoom) {
    std::vector<FilterOp> ops;
    if (text.empty() || text == "none")
        return ops;
    // Only spaces outside parentheses split, so "drop-shadow(1px 2px red) blur(3px)" yields two
    // functions with their arguments intact.
    for (const std::string& fn : splitTopLevel(text, ' ')) {
        size_t open = fn.find('(');
        if (open == std::string::npos || fn.back() != ')')
            return {};
        std::string name = lower(fn.substr(0, open));
        std::string arg = fn.substr(open + 1, fn.size() - open - 2);
        std::vector<std::string> parts = splitTopLevel(arg, ' ');
        FilterOp op;
        static const std::pair<const char*, FilterOp::Kind> kAmounts[] = {
            {"opacity", FilterOp::Kind::Opacity},
            {"grayscale", FilterOp::Kind::Grayscale},
            {"brightness", FilterOp::Kind::Brightness},
            {"contrast", FilterOp::Kind::Contrast},
            {"saturate", FilterOp::Kind::Saturate},
            {"invert", FilterOp::Kind::Invert},
            {"sepia", FilterOp::Kind::Sepia}};
        bool known = false;
        for (auto& k : kAmounts)
            if (name == k.first) {
                known = true;
                op.kind = k.second;
                // Empty parentheses keep the default amount of 1. amountOf must run before the
                // sign test, since it fills op.amount.
                if (!parts.empty() && (parts.size() > 1 || !amountOf(parts[0], op.amount) || op.amount < 0))
                    return {};
            }
        if (!known) {
            if (name == "hue-rotate") {
                op.kind = FilterOp::Kind::HueRotate;
                // Without an argument the angle is 0, not the default 1 that the functions above
                // use; blur does the same below.
                op.amount = 0;
                if (!parts.empty() && (parts.size() > 1 || !degreesOf(parts[0], op.amount)))
                    return {};
            } else if (name == "blur") {
                op.kind = FilterOp::Kind::Blur;
                op.amount = 0;
                if (!parts.empty() && (parts.size() > 1 || !pxOf(parts[0], zoom, op.amount) || op.amount < 0))
                    return {};
            } else if (name == "drop-shadow") {
                op.kind = FilterOp::Kind::DropShadow;
                op.color = currentColor;
                std::vector<float> lengths;
                for (auto& p : parts) {
                    float v;
                    uint32_t c;
                    // Each part is tried as a length first and as a colour after, so the colour
                    // may stand before, between or after the lengths. A later colour replaces an
                    // earlier one.
                    if (pxOf(p, zoom, v))
                        lengths.push_back(v);
                    else if (lower(p) == "currentcolor")
                        op.color = currentColor;
                    else if (parseColor(p, c))
                        op.color = c;
                    else
                        return {};
                }
                // Two lengths are the offset and an optional third is the blur: "2px 3px 8px" at
                // zoom 1 gives dx 2, dy 3 and sigma 4.
                if (lengths.size() < 2 || lengths.size() > 3)
                    return {};
                op.dx = lengths[0], op.dy = lengths[1];
                op.amount = lengths.size() > 2 ? std::max(0.0f, lengths[2]) / 2 : 0;  // sigma
            } else {
                return {};
            }
        }
        ops.push_back(op);
    }
    return ops;
}

// Reaches add up because each operation works on pixels the earlier ones have already spread. A
// blur of sigma 2 followed by a shadow offset by (5, 3) with sigma 1 gives 6 + 5 + 3 = 14.
float filterReach(const std::vector<FilterOp>& ops) {
    float reach = 0;
    for (const FilterOp& op : ops) {
        if (op.kind == FilterOp::Kind::Blur)
            reach += op.amount * 3;
        else if (op.kind == FilterOp::Kind::DropShadow)
            reach += std::max(std::fabs(op.dx), std::fabs(op.dy)) + op.amount * 3;
    }
    return std::ceil(reach);
}

void blurArea(uint32_t* pixels, int stride, int width, int height, const IntRect& area, float sigma) {
    IntRect a = area.intersected({0, 0, width, height});
    if (a.empty() || sigma < 0.2f)
        return;
    // Three box passes of widths d approximate a Gaussian (Filter Effects §).
    int d = int(std::floor(sigma * 3 * std::sqrt(2 * kPi) / 4 + 0.5f));
    if (d < 1)
        return;
    std::vector<uint32_t> scratch;
    // A Gaussian separates into rows and columns, so blurring along one axis and then the other
    // gives the two-dimensional blur.
    for (bool horizontal : {true, false}) {
        if (d % 2) {
            int r = d / 2;
            for (int i = 0; i < 3; ++i)
                boxPass(pixels, stride, a, r, r, horizontal, scratch);
        } else {
            // An even width has no centre pixel. The first pass leans half a pixel one way, the
            // second leans back, and the third is one wider and centred. Sigma 4 gives d = 8 and
            // windows of 8, 8 and 9.
            int r = d / 2;
            boxPass(pixels, stride, a, r, r - 1, horizontal, scratch);
            boxPass(pixels, stride, a, r - 1, r, horizontal, scratch);
            boxPass(pixels, stride, a, r, r, horizontal, scratch);
        }
    }
}

void applyFilter(uint32_t* pixels, int stride, int width, int height, const IntRect& area,
                 const std::vector<FilterOp>& ops) {
    IntRect a = area.intersected({0, 0, width, height});
    if (a.empty())
        return;
    for (const FilterOp& op : ops) {
        switch (op.kind) {
        case FilterOp::Kind::Opacity: {
            uint32_t k = uint32_t(std::clamp(op.amount, 0.0f, 1.0f) * 255 + 0.5f);
            // 255 would leave the pixels unchanged, so the pass is skipped.
            if (k == 255)
                break;
            eachPixel(pixels, stride, a, [&](uint32_t& p, int, int) { p = scalePixel(p, k); });
            break;
        }
        case FilterOp::Kind::Blur:
            blurArea(pixels, stride, width, height, a, op.amount);
            break;
        case FilterOp::Kind::DropShadow: {
            // The layer's alpha in the shadow's colour, moved and blurred,
            // goes under the layer.
            int w = a.x1 - a.x0, h = a.y1 - a.y0;
            // The shadow gets its own buffer with its origin at the area's corner, because the
            // layer's alpha must stay unmodified until the whole shadow has been built.
            std::vector<uint32_t> shadow(size_t(w) * h, 0);
            uint32_t color = premultiply(op.color);
            int ox = int(std::lround(op.dx)), oy = int(std::lround(op.dy));
            for (int y = 0; y < h; ++y) {
                // Each shadow pixel pulls from the source at minus the offset, so a positive
                // offset moves the shadow right and down. Sources outside the area leave it
                // transparent.
                int sy = a.y0 + y - oy;
                if (sy < a.y0 || sy >= a.y1)
                    continue;
                const uint32_t* src = pixels + size_t(sy) * stride;
                for (int x = 0; x < w; ++x) {
                    int sx = a.x0 + x - ox;
                    if (sx >= a.x0 && sx < a.x1)
                        shadow[size_t(y) * w + x] = scalePixel(color, src[sx] >> 24);
                }
            }
            blurArea(shadow.data(), w, w, h, {0, 0, w, h}, op.amount);
            // The layer over its shadow.
            eachPixel(pixels, stride, a, [&](uint32_t& d, int x, int y) {
                uint32_t s = shadow[size_t(y - a.y0) * w + (x - a.x0)];
                // The shadow shows only through what the layer leaves uncovered: under alpha 255
                // it adds nothing, and under alpha 128 it is scaled by 127, so the sum stays
                // within a byte.
                d = d + scalePixel(s, 255 - (d >> 24));
            });
            break;
        }
        // What remains are the colour functions, which differ only in their matrix.
        default:
            applyMatrix(pixels, stride, a, matrixOf(op));
            break;
        }
    }
}

}  // namespace wke
