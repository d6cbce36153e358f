#include "painting/Painter.h"

#include "style/ComputedStyle.h"

#include <cstring>

namespace wke {

uint32_t documentBackground(const Document* document, bool transparentView) {
    if (document) {
        for (const Element* e : {document->documentElement(), document->body()}) {
            const ComputedStyle* s = e ? e->computedStyle() : nullptr;
            if (s && s->display != Display::None && (s->backgroundColor >> 24))
                return s->backgroundColor;
        }
    }
    return transparentView ? 0x00000000u : 0xFFFFFFFFu;
}

void paintDocument(const Document* document, bool transparentView, const PaintTarget& t) {
    if (!t.bits || t.width <= 0 || t.height <= 0 || t.pitch < t.width * 4)
        return;
    uint32_t argb = documentBackground(document, transparentView);
    // Premultiply.
    uint32_t a = argb >> 24;
    uint32_t r = ((argb >> 16) & 0xFF) * a / 255, g = ((argb >> 8) & 0xFF) * a / 255,
             b = (argb & 0xFF) * a / 255;
    uint32_t pixel = (a << 24) | (r << 16) | (g << 8) | b;
    for (int y = 0; y < t.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<char*>(t.bits) + size_t(y) * size_t(t.pitch));
        if (pixel == 0) {
            memset(row, 0, size_t(t.width) * 4);
        } else {
            for (int x = 0; x < t.width; ++x)
                row[x] = pixel;
        }
    }
}

}  // namespace wke
