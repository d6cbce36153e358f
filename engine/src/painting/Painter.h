// Paints a view into the caller's 32-bit premultiplied BGRA buffer (top-down
// rows, pitch bytes apart). This stage paints the document's background:
// the body's or root's background colour when the page sets one in its
// attributes or inline style, else white, or nothing (alpha 0) for a
// transparent view.
#pragma once

#include "dom/Document.h"

#include <cstdint>

namespace wke {

struct PaintTarget {
    void* bits;
    int pitch;
    int width;
    int height;
};

// Parses "#rgb", "#rrggbb", "rgb(r,g,b)", "rgba(r,g,b,a)", "transparent" and
// a few names. Returns false when the text is none of those.
bool parseColor(std::string_view text, uint32_t& argb);
uint32_t documentBackground(const Document* document, bool transparentView);
void paintDocument(const Document* document, bool transparentView, const PaintTarget& target);

} // namespace wke
