// Interpolation of computed values by the animation type their row of
// style/Properties.def gives (CSS Values 4 §3, CSS Transforms 1 §10, CSS
// Backgrounds 3 for shadows): lengths with percentages, numbers, integers,
// colours (premultiplied sRGB), visibility, length pairs, transform lists
// (function by function when they match, else 2D matrix decomposition),
// shadow lists. Discrete types, positions and filter lists flip at the
// midpoint.
#pragma once

#include "css/Properties.h"
#include "style/ComputedStyle.h"

#include <string>
#include <vector>

namespace wke {

// Whether a property animates smoothly (not discretely) at all.
bool isInterpolableProperty(CssProperty p);
// The properties "transition-property: all" covers: those that interpolate.
const std::vector<CssProperty>& interpolableProperties();
// The longhands a transition-property name stands for ("margin", "border",
// "background" …); empty when the name is not a property.
std::vector<CssProperty> transitionLonghands(const std::string& name);

// Whether a and b hold the same value of p.
bool sameValue(CssProperty p, const ComputedStyle& a, const ComputedStyle& b);
// Whether the values of p in a and b can interpolate (same kind of value).
bool canInterpolate(CssProperty p, const ComputedStyle& a, const ComputedStyle& b);
// Writes the value of p at progress t from a to b into out: smoothly where
// the values can interpolate, else a's value below 0.5 and b's from there.
void interpolateProperty(CssProperty p, const ComputedStyle& a, const ComputedStyle& b, double t,
                         ComputedStyle& out);
// Copies the value of p from one style to another (discrete steps).
void copyPropertyValue(CssProperty p, ComputedStyle& to, const ComputedStyle& from);

// Exposed for tests: colour and transform interpolation alone.
uint32_t interpolateColor(uint32_t a, uint32_t b, double t);
std::string interpolateTransform(const std::string& a, const std::string& b, double t);

}  // namespace wke
