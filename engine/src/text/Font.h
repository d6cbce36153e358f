// Fonts for layout: a family list, size, weight and style resolved to a
// system face through GDI, with per-character fallback (a CJK face for
// Chinese text). Advances are measured once per face at a large reference
// size and scaled, so widths keep their fractions; they are cached per face.
#pragma once

#include "style/ComputedStyle.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace wke {

class FontFace;

// Vertical metrics in px, rounded as browsers round them.
struct FontMetrics {
    float ascent = 0, descent = 0, lineGap = 0, lineSpacing = 0, xHeight = 0;
    float avgCharWidth = 0, maxCharWidth = 0;  // rounded; for form controls
};

class Font {
public:
    const FontMetrics& metrics() const { return metrics_; }
    float size() const { return size_; }
    // Advance of one UTF-16 code unit (surrogate pairs: the pair's advance
    // on the high half, 0 on the low half).
    float advance(const wchar_t* text, size_t i, size_t length) const;
    float width(const std::wstring& text) const;
    // The primary face's name, as resolved.
    const std::wstring& faceName() const;
    // Ascent and descent (with half the line gap) over the faces that draw
    // text[start, end): taller fallback faces (CJK) make taller lines when
    // line-height is normal.
    void usedExtent(const wchar_t* text, size_t start, size_t end, float& above, float& below) const;

    // For drawing: which face of the list draws a code point, that face's
    // family name, and the weight and style every face was made with.
    size_t faceIndexOf(uint32_t cp) const { return glyphOf(cp).face; }
    const std::wstring& faceNameAt(size_t face) const;
    int weight() const { return weight_; }
    bool italic() const { return italic_; }

private:
    friend class FontCache;
    struct Glyph {
        float advance;
        uint8_t face;
    };
    const Glyph& glyphOf(uint32_t cp) const;
    float advanceOf(uint32_t cp) const { return glyphOf(cp).advance; }
    FontMetrics faceMetrics(size_t face) const;
    std::vector<FontFace*> faces_;       // primary first, then fallbacks
    bool ranged_ = false;                // a face is for part of the characters (unicode-range)
    std::vector<std::string> families_;  // as the style names them
    float size_ = 16;
    int weight_ = 400;
    bool italic_ = false;
    FontMetrics metrics_;
    mutable std::unordered_map<uint32_t, Glyph> advances_;
    mutable std::vector<FontMetrics> faceMetrics_;
};

class FontCache {
public:
    static FontCache& instance();
    const Font* font(const ComputedStyle& style);
    // A page's font arrived: every font takes its families' faces again.
    void webFontsChanged();

private:
    void build(Font& font);
    FontFace* face(const std::wstring& family, int weight, bool italic);
    std::unordered_map<std::string, std::unique_ptr<Font>> fonts_;
    std::unordered_map<std::wstring, std::unique_ptr<FontFace>> faces_;
};

}  // namespace wke
