// The longhand properties the engine knows (one row each in
// style/Properties.def): their names and what the rows say of them.
// Shorthands are expanded into these by the parser.
#pragma once

#include <cstdint>
#include <string_view>

namespace wke {

enum class CssProperty : uint16_t {
#define WKE_PROPERTY(id, ...) id,
#include "style/Properties.def"
#undef WKE_PROPERTY
    Count,
};

constexpr int kCssPropertyCount = int(CssProperty::Count);

// CssProperty::Count for an unknown name. Names are lower case.
CssProperty cssPropertyByName(std::string_view name);
const char* cssPropertyName(CssProperty p);
bool cssPropertyInherited(CssProperty p);

// Whether a change of the value lays out again (or changes the paint order)
// or only paints again.
enum class PropertyEffect : uint8_t { Layout, Paint };

// How a computed value interpolates. Discrete values flip at the midpoint;
// Length: a Length or px float; Number: a float; Integer: an int (z-index,
// font-weight, order); Color: a colour (premultiplied interpolation);
// Visibility: visible wins between 0 and 1; LengthPair: two lengths (a
// corner's radii, border-spacing); Position: a list of length-percentage
// pairs; ShadowList, FilterList, TransformList: lists of such functions.
enum class AnimationType : uint8_t {
    Discrete,
    Length,
    Number,
    Integer,
    Color,
    Visibility,
    LengthPair,
    Position,
    ShadowList,
    FilterList,
    TransformList,
};

struct CssPropertyInfo {
    const char* name;
    bool inherited;
    PropertyEffect effect;
    AnimationType animation;
    const char* initial;  // the initial value as CSS text
    const char* grammar;  // the value grammar the style system takes
};
// The row of p; p must be a property (not Count).
const CssPropertyInfo& cssPropertyInfo(CssProperty p);

}  // namespace wke
