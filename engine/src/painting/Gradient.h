// CSS gradients (linear, radial, conic and their repeating forms) as
// background images: parsed from the value as written, then painted into a
// tile of the canvas, anti-aliased at the edges of a rounded clip.
#pragma once

#include "painting/Canvas.h"

#include <cstdint>
#include <string>
#include <vector>

namespace wke {

struct Gradient {
    enum class Kind : uint8_t { Linear, Radial, Conic };
    Kind kind = Kind::Linear;
    bool repeating = false;
    // Linear: the angle in degrees (0 = to top, 90 = to right); a corner
    // ("to top right") is resolved against the box when painted.
    float angle = 180;
    int cornerX = 0, cornerY = 0;  // -1/1 for "to left/right", "to top/bottom"; 0 none
    // Radial: circle or ellipse, the size keyword or explicit radii, centre.
    bool circle = false;
    enum class Extent : uint8_t { ClosestSide, FarthestSide, ClosestCorner, FarthestCorner, Explicit };
    Extent extent = Extent::FarthestCorner;
    float radiusX = 0, radiusY = 0;  // explicit: px (pct when radiusXPct)
    bool radiusXPct = false, radiusYPct = false;
    // Centre (radial, conic): px + pct of the box.
    float atX = 0, atXPct = 50, atY = 0, atYPct = 50;
    // Conic: the start angle in degrees.
    float from = 0;

    struct Stop {
        uint32_t argb = 0;
        float pos = 0;  // px or degrees, plus...
        float pct = 0;  // ...a percentage of the gradient's length
        bool hasPos = false;
        bool hint = false;  // a colour hint (a position without a colour)
    };
    std::vector<Stop> stops;
};

// True when `text` (one background layer) is a gradient function; `out`
// then holds it. Lengths are multiplied by zoom (device pixels per CSS pixel).
bool parseGradient(const std::string& text, uint32_t currentColor, float zoom, Gradient& out);
bool isGradientText(const std::string& text);

// Paints the gradient sized to `tile` at its position, only where `paintArea`
// (in view pixels) and the canvas's clip meet, cut to the rounded rect
// clipRect/clipRadii when it has radii.
void paintGradient(Canvas& canvas, const Gradient& g, const Rect& tile, const IntRect& paintArea,
                   const Rect& clipRect, const Radii& clipRadii);

// Splits a value at its top-level commas (background layers, shadow lists).
std::vector<std::string> splitTopLevel(const std::string& text, char separator = ',');

}  // namespace wke
