// Text drawn from anti-aliased glyph coverage (rasterised once per face,
// size and character, then kept), composed in the text's colour so that
// text keeps correct alpha on transparent backgrounds.
#pragma once

#include "painting/Canvas.h"
#include "text/Font.h"

#include <string>

namespace wke {

struct TextStyle {
    uint32_t color = 0xFF000000;
    float letterSpacing = 0, wordSpacing = 0;
};

// Draws text[start, end) with its pen starting at (x, baseline); returns
// the pen's end. Stops before `limit` (a right edge) when limit is finite.
float drawText(Canvas& canvas, const Font& font, const wchar_t* text, size_t start, size_t end, float x,
               float baseline, const TextStyle& style, float limit = 1e30f);

// The advance of text[start, end) with the spacing of style.
float textWidth(const Font& font, const wchar_t* text, size_t start, size_t end, const TextStyle& style);

}  // namespace wke
