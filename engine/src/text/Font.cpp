/*
 * Turns a style's family list, size, weight and slant into an ordered list of GDI faces, and
 * measures text with them. FontCache::font finds or makes a Font, and build gives it the installed
 * faces in fallback order plus the rounded metrics of the first. A FontFace is measured once at a
 * large reference size and shared by Fonts of different sizes, which scale its numbers.
 * Font::glyphOf walks the faces until one has the character and remembers the answer. Existing
 * Fonts see newly loaded page fonts only after webFontsChanged rebuilds them.
 */
#include "text/Font.h"
#include "text/WebFonts.h"

#include "core/Text.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cwctype>

namespace wke {

namespace {

// GDI reports whole units, so measuring large keeps the fractions: an advance of 1139 units
// becomes 1139 * 16 / 2048 = 8.90 px at 16 px, where measuring at 16 px directly could only give a
// whole number.
constexpr int kReference = 2048;  // em size, in px, at which faces are measured

// One memory DC, created on the first call and kept, serves all measuring. Whoever selects a font
// into it must put the old one back, since GDI does not delete a font that is still selected.
HDC measuringDC() {
    static HDC dc = CreateCompatibleDC(nullptr);
    return dc;
}

// Being called at all proves the family exists, so the arguments go unread. Returning 0 ends the
// enumeration after the first match.
int CALLBACK enumFamily(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

// A yes is final. A no only spares the system enumeration: isWebFontFace is asked again each time,
// because a page may load a face of that name later.
bool familyInstalled(const std::wstring& name) {
    static std::unordered_map<std::wstring, bool> known;
    auto it = known.find(name);
    if (it != known.end() && it->second)
        return true;
    // Faces a page loaded are private to the process: not enumerated.
    if (isWebFontFace(name))
        return known[name] = true;
    if (it != known.end())
        return false;
    LOGFONTW lf = {};
    lf.lfCharSet = DEFAULT_CHARSET;
    // Copies at most 31 characters; the zeroed struct supplies the terminator.
    wcsncpy(lf.lfFaceName, name.c_str(), LF_FACESIZE - 1);
    bool found = false;
    EnumFontFamiliesExW(measuringDC(), &lf, enumFamily, LPARAM(&found), 0);
    known[name] = found;
    return found;
}

std::wstring lower(const std::wstring& s) {
    std::wstring out = s;
    for (auto& c : out)
        c = wchar_t(towlower(c));
    return out;
}

// Families a page names, mapped to what this system has: generic names and
// the common Windows faces resolve to metric-compatible faces when the
// originals are missing.
std::vector<std::wstring> candidates(const std::wstring& family) {
    // A page's own faces go before the system mapping, so a web font called Arial wins over the
    // installed one. The plain name follows as a last choice.
    std::vector<std::wstring> web = webFontFaces(family);
    if (!web.empty()) {
        web.push_back(family);
        return web;
    }
    std::wstring f = lower(family);
    if (f == L"sans-serif" || f == L"system-ui" || f == L"-apple-system" || f == L"blinkmacsystemfont")
        return {L"Liberation Sans", L"Arial", L"DejaVu Sans"};
    if (f == L"serif")
        return {L"Liberation Serif", L"Times New Roman", L"DejaVu Serif"};
    if (f == L"monospace")
        return {L"Liberation Mono", L"Courier New", L"DejaVu Sans Mono"};
    // The named family comes first and the substitute second. build drops what is not installed,
    // and when both are there the second still serves characters the first lacks.
    if (f == L"arial" || f == L"helvetica" || f == L"helvetica neue" || f == L"tahoma" || f == L"verdana" ||
        f == L"segoe ui")
        return {family, L"Liberation Sans"};
    if (f == L"times new roman" || f == L"times")
        return {family, L"Liberation Serif"};
    if (f == L"courier new" || f == L"courier" || f == L"consolas")
        return {family, L"Liberation Mono"};
    return {family};
}

// In order of preference. build appends the installed ones to each Font, so they are tried after
// the families the style names.
const wchar_t* const kCjkFallbacks[] = {L"WenQuanYi Micro Hei", L"Microsoft YaHei",     L"SimSun",
                                        L"Noto Sans CJK SC",    L"Droid Sans Fallback", L"AR PL UMing CN"};

}  // namespace

// One GDI font at kReference px. Its metrics and advances are in those units, so users multiply by
// size / kReference. It owns the font handle and looks up advances on demand.
class FontFace {
public:
    FontFace(const std::wstring& family, int weight, bool italic) : name_(family) {
        LOGFONTW lf = {};
        // A negative height asks for the em size; a positive one would set the cell height, and
        // the scale by kReference would be off.
        lf.lfHeight = -kReference;
        lf.lfWeight = weight;
        lf.lfItalic = italic;
        lf.lfCharSet = DEFAULT_CHARSET;
        lf.lfQuality = ANTIALIASED_QUALITY;
        wcsncpy(lf.lfFaceName, family.c_str(), LF_FACESIZE - 1);
        font_ = CreateFontIndirectW(&lf);
        HDC dc = measuringDC();
        HGDIOBJ old = SelectObject(dc, font_);
        TEXTMETRICW tm = {};
        GetTextMetricsW(dc, &tm);
        ascent_ = float(tm.tmAscent);
        descent_ = float(tm.tmDescent);
        lineGap_ = float(tm.tmExternalLeading);
        avgChar_ = float(tm.tmAveCharWidth);
        maxChar_ = float(tm.tmMaxCharWidth);
        GLYPHMETRICS gm = {};
        // Each entry is a fraction and a whole part, so {0, 1} is 1.0 and the matrix leaves the
        // glyph unscaled.
        MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
        // The height of the x's black box is the x-height. The call fails for faces without
        // outlines, such as bitmap fonts; then 0.56 of the ascent is used, so 1854 gives about
        // 1038.
        if (GetGlyphOutlineW(dc, L'x', GGO_METRICS, &gm, 0, nullptr, &identity) != GDI_ERROR)
            xHeight_ = float(gm.gmBlackBoxY);
        else
            xHeight_ = ascent_ * 0.56f;
        SelectObject(dc, old);
    }
    ~FontFace() {
        if (font_)
            DeleteObject(font_);
    }

    const std::wstring& name() const { return name_; }
    float ascent() const { return ascent_; }
    float descent() const { return descent_; }
    float lineGap() const { return lineGap_; }
    float avgCharWidth() const { return avgChar_; }
    float maxCharWidth() const { return maxChar_; }
    float xHeight() const { return xHeight_; }

    // Advance at the reference size; < 0 when the face has no glyph.
    float advance(uint32_t cp) {
        auto it = cache_.find(cp);
        if (it != cache_.end())
            return it->second;
        // Stays -1 when no glyph is found, and that is cached too, so a missing character is
        // looked up once per face.
        float value = -1;
        HDC dc = measuringDC();
        HGDIOBJ old = SelectObject(dc, font_);
        if (cp < 0x10000) {
            wchar_t ch = wchar_t(cp);
            WORD glyph = 0xFFFF;
            // The flag makes GDI write 0xFFFF for a missing character instead of the index of the
            // default glyph, whose width would pass for a real one.
            bool present = GetGlyphIndicesW(dc, &ch, 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS) != GDI_ERROR &&
                           glyph != 0xFFFF;
            // Spaces and controls have no outline but are always "present".
            if (present || cp <= 0x20 || cp == 0xA0 || cp == 0x3000) {
                INT w = 0;
                if (GetCharWidth32W(dc, UINT(cp), UINT(cp), &w))
                    value = float(w);
            }
        } else {
            // Splits the code point into UTF-16 surrogates: U+1F600 less 0x10000 is 0xF600, which
            // gives 0xD83D and 0xDE00.
            wchar_t pair[2] = {wchar_t(0xD800 + ((cp - 0x10000) >> 10)),
                               wchar_t(0xDC00 + ((cp - 0x10000) & 0x3FF))};
            SIZE size = {};
            if (GetTextExtentPoint32W(dc, pair, 2, &size))
                value = float(size.cx);
        }
        SelectObject(dc, old);
        cache_[cp] = value;
        return value;
    }

private:
    std::wstring name_;
    HFONT font_ = nullptr;
    float ascent_ = 0, descent_ = 0, lineGap_ = 0, xHeight_ = 0, avgChar_ = 0, maxChar_ = 0;
    std::unordered_map<uint32_t, float> cache_;
};

FontCache& FontCache::instance() {
    static FontCache cache;
    return cache;
}

// The key has no size, since one face serves them all, and weights fold to two: 599 shares the 400
// face, 600 and up the 700 one. The cache owns the face, while Fonts hold the raw pointer.
FontFace* FontCache::face(const std::wstring& family, int weight, bool italic) {
    std::wstring key = family + L"|" + std::to_wstring(weight >= 600 ? 700 : 400) + (italic ? L"i" : L"");
    auto it = faces_.find(key);
    if (it != faces_.end())
        return it->second.get();
    auto face = std::make_unique<FontFace>(family, weight >= 600 ? FW_BOLD : FW_NORMAL, italic);
    FontFace* raw = face.get();
    faces_[key] = std::move(face);
    return raw;
}

const Font* FontCache::font(const ComputedStyle& style) {
    char sizeText[32];
    // Sizes equal to three decimals share a Font, so 13.3333 is keyed as 13.333. The slant and the
    // folded weight complete the key.
    snprintf(sizeText, sizeof sizeText, "|%.3f|%d|%d", style.fontSize, style.fontWeight >= 600 ? 700 : 400,
             style.italic ? 1 : 0);
    std::string key = style.fontFamilyText + sizeText;
    auto it = fonts_.find(key);
    if (it != fonts_.end())
        return it->second.get();

    auto font = std::make_unique<Font>();
    // build reads these four fields, so they must be set before it runs.
    font->size_ = style.fontSize;
    font->weight_ = style.fontWeight >= 600 ? 700 : 400;
    font->italic_ = style.italic;
    font->families_ = style.fontFamily;
    build(*font);
    FontCache::fonts_[key] = std::move(font);
    return fonts_[key].get();
}

void FontCache::webFontsChanged() {
    // Fonts are rebuilt in place: styles keep pointers to them.
    for (auto& f : fonts_) {
        // build appends to faces_ and only ever turns ranged_ on, so both start afresh. The cached
        // glyphs hold indices into the old face list and would name the wrong faces after a
        // rebuild.
        f.second->faces_.clear();
        f.second->advances_.clear();
        f.second->faceMetrics_.clear();
        f.second->ranged_ = false;
        build(*f.second);
    }
}

// Keeps the first mention of each installed candidate. For "Helvetica, Arial" without Helvetica
// but with both others installed, the list starts Liberation Sans, Arial, and the first entry
// becomes the primary face.
void FontCache::build(Font& target) {
    Font* font = &target;
    std::vector<std::wstring> names;
    for (const std::string& f : font->families_)
        for (const std::wstring& c : candidates(toUtf16(f)))
            if (std::find(names.begin(), names.end(), c) == names.end() && familyInstalled(c))
                names.push_back(c);
    // The default face when no family is installed; then the CJK fallbacks.
    for (const wchar_t* f : {L"Liberation Serif", L"Times New Roman", L"DejaVu Serif", L"Tahoma"})
        if (names.empty() && familyInstalled(f))
            names.push_back(f);
    // Must come after the default face: that one is added only while names is empty, and a CJK
    // font would otherwise become primary.
    for (const wchar_t* f : kCjkFallbacks)
        if (std::find(names.begin(), names.end(), f) == names.end() && familyInstalled(f))
            names.push_back(f);
    // Guarantees at least one face, which the uses of faces_.front() rely on. GDI substitutes
    // another font if this one is missing.
    if (names.empty())
        names.push_back(L"Tahoma");
    for (const std::wstring& n : names) {
        font->faces_.push_back(face(n, font->weight_, font->italic_));
        // A face that leaves out either end of Unicode has a limited range. Then even Latin text
        // may come from a later face, and usedExtent may not skip it.
        font->ranged_ |= !webFaceCovers(n, 0x10FFFF) || !webFaceCovers(n, 0);
    }

    // Metrics of the primary face, rounded the way browsers round them.
    FontFace* primary = font->faces_.front();
    float scale = font->size_ / kReference;
    FontMetrics& m = font->metrics_;
    float a = primary->ascent() * scale, d = primary->descent() * scale;
    m.ascent = std::round(a);
    m.descent = std::round(d);
    m.lineGap = std::round(primary->lineGap() * scale);
    // Sums the rounded parts, so the line height is whole: at 16 px, 1854, 434 and 67 units give
    // 14 + 3 + 1 = 18.
    m.lineSpacing = m.ascent + m.descent + m.lineGap;
    m.xHeight = primary->xHeight() * scale;
    m.avgCharWidth = std::round(primary->avgCharWidth() * scale);
    m.maxCharWidth = std::round(primary->maxCharWidth() * scale);
}

const Font::Glyph& Font::glyphOf(uint32_t cp) const {
    auto it = advances_.find(cp);
    if (it != advances_.end())
        return it->second;
    Glyph g{0, 0};
    bool found = false;
    for (size_t i = 0; i < faces_.size(); ++i) {
        if (!webFaceCovers(faces_[i]->name(), cp))
            continue;  // outside its rule's unicode-range
        float a = faces_[i]->advance(cp);
        // Zero counts as found, because combining marks can have no advance.
        if (a >= 0) {
            g = {a * size_ / kReference, uint8_t(std::min<size_t>(i, 255))};
            found = true;
            break;
        }
    }
    // No face took the character, so the primary is asked regardless of its range. Failing that,
    // the width is half an em, 8 px at 16 px.
    if (!found) {
        float a = faces_.front()->advance(cp);
        g = {a > 0 ? a * size_ / kReference : size_ / 2, 0};
    }
    return advances_.emplace(cp, g).first->second;
}

// Filled in on first request, with an ascent of -1 marking an entry not yet computed. The index
// must be below faces_.size(). Average and maximum character widths are not computed here.
FontMetrics Font::faceMetrics(size_t face) const {
    if (faceMetrics_.size() != faces_.size())
        faceMetrics_.assign(faces_.size(), FontMetrics{-1, 0, 0, 0, 0});
    FontMetrics& m = faceMetrics_[face];
    if (m.ascent < 0) {
        float scale = size_ / kReference;
        m.ascent = std::round(faces_[face]->ascent() * scale);
        m.descent = std::round(faces_[face]->descent() * scale);
        m.lineGap = std::round(faces_[face]->lineGap() * scale);
        m.lineSpacing = m.ascent + m.descent + m.lineGap;
        m.xHeight = faces_[face]->xHeight() * scale;
    }
    return m;
}

void Font::usedExtent(const wchar_t* text, size_t start, size_t end, float& above, float& below) const {
    auto extent = [](const FontMetrics& m, float& a, float& d) {
        // What is left of the line spacing is split evenly: 14, 3 and a gap of 1 give 14.5 above
        // and 3.5 below.
        float half = (m.lineSpacing - (m.ascent + m.descent)) / 2;
        a = m.ascent + half;
        d = m.descent + half;
    };
    // The primary face counts even for an empty range, so a line never gets less than its extent.
    extent(metrics_, above, below);
    uint32_t seen = 1;  // faces already counted (bit per face, the first 32)
    for (size_t i = start; i < end; ++i) {
        wchar_t c = text[i];
        if (c < 0x2E80 && !ranged_)
            continue;  // the primary face covers these in practice
        size_t face = glyphOf(c).face;
        // The bound of 32 comes before the shift because shifting a 32-bit value that far is
        // undefined.
        if (face == 0 || face >= 32 || (seen & (1u << face)))
            continue;
        seen |= 1u << face;
        float a, d;
        extent(faceMetrics(face), a, d);
        above = std::max(above, a);
        below = std::max(below, d);
    }
}

float Font::advance(const wchar_t* text, size_t i, size_t length) const {
    uint32_t c = text[i];
    // The first half of a pair carries the whole width, so the second adds nothing and a sum over
    // the units counts the character once. An unpaired first half is looked up as it stands.
    if (c >= 0xDC00 && c <= 0xDFFF)
        return 0;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length) {
        uint32_t lo = text[i + 1];
        if (lo >= 0xDC00 && lo <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
    }
    return advanceOf(c);
}

// A plain sum of unrounded advances, without kerning or the style's letter spacing; empty text
// gives 0.
float Font::width(const std::wstring& text) const {
    float w = 0;
    for (size_t i = 0; i < text.size(); ++i)
        w += advance(text.data(), i, text.size());
    return w;
}

const std::wstring& Font::faceName() const { return faces_.front()->name(); }

// An index past the end falls back to the primary face.
const std::wstring& Font::faceNameAt(size_t face) const {
    return faces_[face < faces_.size() ? face : 0]->name();
}

}  // namespace wke
