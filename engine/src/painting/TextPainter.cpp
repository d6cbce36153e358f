/*
 * Draws and measures runs of UTF-16 text, using GDI only to rasterise glyph masks. drawText walks
 * the text with a fractional pen, asks the process-wide GlyphCache for each visible character's
 * mask and has the canvas fill it in the text's colour. textWidth adds up the same advances, so
 * measured and drawn text agree.
 */
#include "painting/TextPainter.h"

#include <windows.h>

#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

namespace wke {

namespace {

struct Glyph {
    int left = 0, top = 0, w = 0, h = 0;  // box relative to the pen on the baseline
    std::vector<uint8_t> mask;            // w x h coverage, 0..255
};

class GlyphCache {
public:
    static GlyphCache& instance() {
        static GlyphCache cache;
        return cache;
    }

    const Glyph& glyph(const std::wstring& face, int weight, bool italic, int px, uint32_t cp) {
        Face& f = faceFor(face, weight, italic, px);
        auto it = f.glyphs.find(cp);
        if (it != f.glyphs.end())
            return it->second;
        // The entry is made before rasterising, so a character that fails or has no ink stays
        // cached as an empty glyph and is not tried again. The reference stays valid as the map
        // grows, because unordered_map doesn't move its elements.
        Glyph& g = f.glyphs[cp];
        if (cp > 0xFFFF || cp < 0x21 || !f.font)
            return g;
        HGDIOBJ old = SelectObject(dc_, f.font);
        GLYPHMETRICS gm = {};
        // GDI's FIXED holds the fraction first, so {0, 1} is 1.0.
        MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
        // A call without a buffer only asks for the size, which is 0 for a blank glyph.
        DWORD size = GetGlyphOutlineW(dc_, UINT(cp), GGO_GRAY8_BITMAP, &gm, 0, nullptr, &identity);
        if (size != GDI_ERROR && size > 0 && size < (16u << 20)) {
            std::vector<uint8_t> raw(size);
            if (GetGlyphOutlineW(dc_, UINT(cp), GGO_GRAY8_BITMAP, &gm, size, raw.data(), &identity) !=
                GDI_ERROR) {
                g.w = int(gm.gmBlackBoxX);
                g.h = int(gm.gmBlackBoxY);
                g.left = gm.gmptGlyphOrigin.x;
                // GDI measures the origin upwards from the baseline while the canvas grows
                // downwards, hence the sign.
                g.top = -gm.gmptGlyphOrigin.y;
                // GDI pads each row to four bytes: a width of 5 has a stride of 8. The mask is
                // stored without the padding.
                int stride = (g.w + 3) & ~3;
                if (size_t(stride) * g.h <= raw.size()) {
                    g.mask.resize(size_t(g.w) * g.h);
                    for (int y = 0; y < g.h; ++y)
                        for (int x = 0; x < g.w; ++x) {
                            unsigned v = raw[size_t(y) * stride + x];  // 0..64
                            // Scales GDI's 65 grey levels to a byte with rounding: 32 becomes
                            // (8160 + 32) / 64 = 128.
                            g.mask[size_t(y) * g.w + x] = uint8_t(v >= 64 ? 255 : (v * 255 + 32) / 64);
                        }
                } else {
                    g.w = g.h = 0;
                }
            }
        }
        SelectObject(dc_, old);
        return g;
    }

private:
    struct Face {
        HFONT font = nullptr;
        std::unordered_map<uint32_t, Glyph> glyphs;
    };

    GlyphCache() : dc_(CreateCompatibleDC(nullptr)) {}

    Face& faceFor(const std::wstring& name, int weight, bool italic, int px) {
        std::wstring key =
            name + L"|" + std::to_wstring(weight) + (italic ? L"i" : L"n") + std::to_wstring(px);
        auto it = faces_.find(key);
        if (it != faces_.end())
            return *it->second;
        auto f = std::make_unique<Face>();
        LOGFONTW lf = {};
        // A negative height asks for the character height, without internal leading, rather than
        // the cell height.
        lf.lfHeight = -px;
        lf.lfWeight = weight >= 600 ? FW_BOLD : FW_NORMAL;
        lf.lfItalic = italic;
        lf.lfCharSet = DEFAULT_CHARSET;
        lf.lfQuality = ANTIALIASED_QUALITY;
        // lf was zeroed, so a name cut to LF_FACESIZE - 1 characters is still terminated.
        wcsncpy(lf.lfFaceName, name.c_str(), LF_FACESIZE - 1);
        f->font = CreateFontIndirectW(&lf);
        Face& out = *f;
        faces_[key] = std::move(f);
        return out;
    }

    HDC dc_;
    std::unordered_map<std::wstring, std::unique_ptr<Face>> faces_;
};

// Joins a surrogate pair starting at i: D83D DE00 gives 0x1F600. An unpaired half, or a pair cut
// by end, comes back as the single unit.
uint32_t codePointAt(const wchar_t* text, size_t i, size_t end) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < end) {
        uint32_t lo = text[i + 1];
        if (lo >= 0xDC00 && lo <= 0xDFFF)
            return 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
    }
    return c;
}

float advanceWithSpacing(const Font& font, const wchar_t* text, size_t i, size_t end,
                         const TextStyle& style) {
    float a = font.advance(text, i, end) + style.letterSpacing;
    if (text[i] == L' ')
        a += style.wordSpacing;
    return a;
}

}  // namespace

float textWidth(const Font& font, const wchar_t* text, size_t start, size_t end, const TextStyle& style) {
    float w = 0;
    for (size_t i = start; i < end; ++i)
        w += advanceWithSpacing(font, text, i, end, style);
    return w;
}

float drawText(Canvas& canvas, const Font& font, const wchar_t* text, size_t start, size_t end, float x,
               float baseline, const TextStyle& style, float limit) {
    // At least 1, since a font height of 0 would make GDI choose its default size.
    int px = std::max(1, int(std::lround(font.size())));
    int by = int(std::lround(baseline));
    const IntRect& clip = canvas.clip();
    for (size_t i = start; i < end; ++i) {
        uint32_t cp = codePointAt(text, i, end);
        float a = advanceWithSpacing(font, text, i, end, style);
        // Tested before drawing, so a character is drawn whole or not at all. The tolerance keeps
        // text measured to fit exactly from losing its last character to float rounding.
        if (x + a > limit + 0.01f)
            break;
        // The second half of a pair was covered when its first half was drawn; here it only moves
        // the pen.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            x += a;
            continue;
        }
        // Ink can reach beyond the advance, as in italics, so the clip test allows two font sizes
        // on either side. Skipped characters still move the pen.
        if (x < clip.x1 + 2 * px && x + a > clip.x0 - 2 * px) {
            size_t face = font.faceIndexOf(cp);
            const Glyph& g =
                GlyphCache::instance().glyph(font.faceNameAt(face), font.weight(), font.italic(), px, cp);
            if (!g.mask.empty())
                canvas.fillMask(int(std::lround(x)) + g.left, by + g.top, g.mask.data(), g.w, g.h, g.w,
                                style.color);
        }
        x += a;
    }
    return x;
}

}  // namespace wke
