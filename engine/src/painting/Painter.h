// Paints a view into the caller's 32-bit premultiplied BGRA buffer (top-down
// rows, pitch bytes apart). This stage paints the canvas background: the
// root's computed background colour, else the body's (CSS 2.1 §14.2), else
// white, or nothing (alpha 0) for a transparent view.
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

uint32_t documentBackground(const Document* document, bool transparentView);
void paintDocument(const Document* document, bool transparentView, const PaintTarget& target);

}  // namespace wke
