/*
 * Turns a page's @font-face rules into faces that GDI can use, and answers the questions font
 * lookup asks about them. loadFontFace picks a source, gets its bytes by a local read or a
 * background download, and passes them to registerFont, which unpacks WOFF data, renames subsets
 * and loads the result into the process. addFace then records the face under the CSS family, and
 * the lookup functions at the end read those records. The state lives in function-local static
 * maps without locks, so calls, the download's callback included, must not overlap.
 */
#include "text/WebFonts.h"

#include "core/Text.h"
#include "loader/FileSystem.h"
#include "loader/HttpClient.h"
#include "text/Font.h"

#include <windows.h>
#include <zlib.h>

#ifdef WKE_HAVE_WOFF2
#include <woff2/decode.h>
#endif

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace wke {

namespace {

uint32_t be16(const unsigned char* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const unsigned char* p) { return be16(p) << 16 | be16(p + 2); }
void put16(std::string& s, size_t at, uint32_t v) {
    s[at] = char(v >> 8);
    s[at + 1] = char(v);
}
void put32(std::string& s, size_t at, uint32_t v) {
    put16(s, at, v >> 16);
    put16(s, at + 2, v & 0xFFFF);
}

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
struct WebFace {
    std::wstring face;  // the system's name of the loaded face
    Ranges ranges;      // unicode-range; empty: every character
};
// The page's family names (lower case) and their faces in the order the
// rules came.
std::map<std::wstring, std::vector<WebFace>>& aliases() {
    static std::map<std::wstring, std::vector<WebFace>> m;
    return m;
}
// Rules already loaded (family, sources, range, style).
std::set<std::string>& rulesLoaded() {
    static std::set<std::string> s;
    return s;
}
// The characters a loaded face is used for.
std::map<std::wstring, Ranges>& faceRanges() {
    static std::map<std::wstring, Ranges> m;
    return m;
}
// Private names for faces of one family and one range set (subsets of one
// family share their file's family name; the system could not tell them
// apart by it).
std::map<std::string, std::wstring>& subsetNames() {
    static std::map<std::string, std::wstring> m;
    return m;
}

// Families whose font is on its way: when it was asked for and how long
// text in it stays invisible (font-display's block period).
struct Pending {
    ULONGLONG asked;
    double blockMs;
};
std::map<std::wstring, Pending>& pending() {
    static std::map<std::wstring, Pending> m;
    return m;
}

// unicode-range: "U+0-7F, U+0100-024F, U+4??" (hex, ranges, wildcards).
Ranges parseUnicodeRange(const std::string& text) {
    Ranges out;
    std::string item;
    // Turns one comma-separated item into a range. An item that does not parse is dropped and the
    // others stay; when none is left the result is empty, which loadFontFace takes as an invalid
    // rule.
    auto flush = [&] {
        std::string t = asciiLower(std::string(trimWhitespace(item)));
        item.clear();
        if (t.size() < 3 || t[0] != 'u' || t[1] != '+')
            return;
        t = t.substr(2);
        std::string a = t, b;
        size_t dash = t.find('-');
        if (dash != std::string::npos)
            a = t.substr(0, dash), b = t.substr(dash + 1);
        auto hex = [](std::string h, char wild, uint32_t& v) {
            if (h.empty() || h.size() > 6)
                return false;
            v = 0;
            for (char c : h) {
                if (c == '?')
                    c = wild;
                int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
                if (d < 0)
                    return false;
                v = v * 16 + uint32_t(d);
            }
            return true;
        };
        uint32_t lo, hi;
        if (!hex(a, '0', lo) || !hex(b.empty() ? a : b, b.empty() ? 'f' : '0', hi))
            return;
        // The high end is cut to the last Unicode code point. U+110000 then has lo above hi and is
        // dropped, as is a reversed range such as 7f-0.
        hi = std::min<uint32_t>(hi, 0x10FFFF);
        if (lo <= hi)
            out.emplace_back(lo, hi);
    };
    for (char c : text) {
        if (c == ',')
            flush();
        else
            item += c;
    }
    flush();
    return out;
}
// Files already loaded (by content), and the face each holds.
std::map<std::string, std::wstring>& loaded() {
    static std::map<std::string, std::wstring> m;
    return m;
}

// Family names are compared without regard to case: the keys of aliases() and pending() and the
// lookups in them all pass through here.
std::wstring lowered(std::wstring s) {
    for (auto& c : s)
        c = wchar_t(towlower(c));
    return s;
}

std::string unquote(std::string s) {
    s = std::string(trimWhitespace(s));
    if (s.size() >= 2 && (s[0] == '"' || s[0] == '\'') && s.back() == s[0])
        s = s.substr(1, s.size() - 2);
    return s;
}

}  // namespace

// Rebuilds the plain font file: a 12-byte header, a 16-byte directory record per table, then the
// tables, each padded to four bytes. Input that fails a check gives an empty string, never a
// partial file.
std::string unpackWoff(std::string_view w) {
    auto* p = reinterpret_cast<const unsigned char*>(w.data());
    if (w.size() < 44 || w.substr(0, 4) != "wOFF")
        return std::string();
    uint32_t flavor = be32(p + 4), length = be32(p + 8), numTables = be16(p + 12), total = be32(p + 16);
    // The 44-byte header and its 20-byte entries must fit before the loop reads them. The caps on
    // table count and total size bound the memory a small file can ask for.
    if (length != w.size() || numTables == 0 || numTables > 1024 || total > (64u << 20) ||
        44 + size_t(numTables) * 20 > w.size())
        return std::string();
    size_t head = 12 + size_t(numTables) * 16;
    std::string out(head, '\0');
    put32(out, 0, flavor);
    put16(out, 4, numTables);
    // The header's binary search fields, from the largest power of two not above numTables. For 10
    // tables pow2 is 8 and log2 is 3, so the fields are 128, 3 and 160 - 128 = 32.
    uint32_t pow2 = 1, log2 = 0;
    while (pow2 * 2 <= numTables)
        pow2 *= 2, ++log2;
    put16(out, 6, pow2 * 16);
    put16(out, 8, log2);
    put16(out, 10, numTables * 16 - pow2 * 16);
    for (uint32_t i = 0; i < numTables; ++i) {
        const unsigned char* e = p + 44 + i * 20;
        uint32_t tag = be32(e), offset = be32(e + 4), compLength = be32(e + 8), origLength = be32(e + 12),
                 checksum = be32(e + 16);
        // The sum is made in 64 bits so a large offset cannot wrap past the check. Packed data may
        // not be longer than the table it holds, and the output may pass the declared total only
        // by the header and four bytes of padding per table.
        if (uint64_t(offset) + compLength > w.size() || compLength > origLength || origLength > (64u << 20) ||
            out.size() + origLength > size_t(total) + 4 * numTables + head)
            return std::string();
        size_t at = out.size();
        if (compLength == origLength) {
            out.append(w.substr(offset, compLength));
        } else {
            out.resize(at + origLength);
            uLongf n = origLength;
            // n goes in as the room available and comes back as the bytes written; a table that
            // unpacks short is refused.
            if (uncompress(reinterpret_cast<Bytef*>(&out[at]), &n, p + offset, compLength) != Z_OK ||
                n != origLength)
                return std::string();
        }
        while (out.size() % 4)
            out.push_back('\0');
        size_t rec = 12 + size_t(i) * 16;
        put32(out, rec, tag);
        put32(out, rec + 4, checksum);
        put32(out, rec + 8, uint32_t(at));
        put32(out, rec + 12, origLength);
    }
    return out;
}

// Finds the name table through the directory and reads its family entry. registerFont needs this
// name because AddFontMemResourceEx loads a face without telling what it is called.
std::wstring fontFamilyName(std::string_view f) {
    auto* p = reinterpret_cast<const unsigned char*>(f.data());
    if (f.size() < 12)
        return std::wstring();
    uint32_t numTables = be16(p + 4);
    if (12 + size_t(numTables) * 16 > f.size())
        return std::wstring();
    for (uint32_t i = 0; i < numTables; ++i) {
        const unsigned char* r = p + 12 + i * 16;
        if (memcmp(r, "name", 4) != 0)
            continue;
        uint32_t off = be32(r + 8), len = be32(r + 12);
        if (uint64_t(off) + len > f.size() || len < 6)
            return std::wstring();
        const unsigned char* t = p + off;
        uint32_t count = be16(t + 2), strings = be16(t + 4);
        std::wstring best;
        for (uint32_t k = 0; k < count && 6 + (k + 1) * 12 <= len; ++k) {
            const unsigned char* n = t + 6 + k * 12;
            uint32_t platform = be16(n), nameId = be16(n + 6), nlen = be16(n + 8), noff = be16(n + 10);
            if (nameId != 1 || platform != 3 || uint64_t(strings) + noff + nlen > len)
                continue;
            std::wstring s;
            for (uint32_t c = 0; c + 1 < nlen; c += 2)
                s += wchar_t(be16(t + strings + noff + c));
            // The first family name found stands until one in US English (0x409) replaces it.
            uint32_t language = be16(n + 4);
            if (best.empty() || language == 0x409)
                best = s;
        }
        return best;
    }
    return std::wstring();
}

std::string unpackWoff2(std::string_view data) {
#ifdef WKE_HAVE_WOFF2
    // The decoder rebuilds the tables (glyf/loca, hmtx transforms) and
    // checks every length against the file; its output stays within the
    // size the header declares, and we take fonts up to 32 MiB.
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    // The size the header declares serves for the limit and the reservation; the length of the
    // result comes from the writer.
    size_t size = woff2::ComputeWOFF2FinalSize(bytes, data.size());
    if (size < 12 || size > (32u << 20))
        return std::string();
    std::string out;
    out.reserve(size);
    woff2::WOFF2StringOut writer(&out);
    writer.SetMaxSize(32u << 20);
    if (!woff2::ConvertWOFF2ToTTF(bytes, data.size(), &writer))
        return std::string();
    out.resize(writer.Size());
    return out;
#else
    (void)data;
    return std::string();
#endif
}

// Gives the file a new family name without moving its tables. The new name table goes at the end
// and only its directory record changes, so the other tables' offsets stay right and the old names
// are just no longer pointed at.
std::string renameFontFamily(std::string_view sfnt, const std::wstring& family) {
    auto* p = reinterpret_cast<const unsigned char*>(sfnt.data());
    if (sfnt.size() < 12 || sfnt.substr(0, 4) == "ttcf")
        return std::string();
    uint32_t numTables = be16(p + 4);
    if (12 + size_t(numTables) * 16 > sfnt.size())
        return std::string();
    // Zero stands for not found, since a record starts at byte 12 at the earliest.
    size_t record = 0;
    for (uint32_t i = 0; i < numTables && !record; ++i)
        if (memcmp(p + 12 + i * 16, "name", 4) == 0)
            record = 12 + size_t(i) * 16;
    if (!record)
        return std::string();
    // A new name table (Windows, Unicode, US English): family, style,
    // full and PostScript names; appended, and the directory pointed at it.
    std::wstring postscript;
    for (wchar_t c : family)
        if (c != ' ')
            postscript += c;
    // In ascending order of name ID, the order a name table's records must have.
    const std::pair<uint32_t, std::wstring> names[] = {
        {1, family}, {2, L"Regular"}, {4, family}, {6, postscript}};
    std::string table(6 + 12 * 4, '\0');
    put16(table, 2, 4);
    put16(table, 4, uint32_t(table.size()));
    std::string strings;
    for (size_t i = 0; i < 4; ++i) {
        size_t r = 6 + i * 12;
        put16(table, r, 3);
        put16(table, r + 2, 1);
        put16(table, r + 4, 0x409);
        put16(table, r + 6, names[i].first);
        // Lengths and offsets are in bytes, two per character. For QvWebFont 1 (11 characters) the
        // family starts at 0, Regular at 22, the full name at 36 and the PostScript name at 58.
        put16(table, r + 8, uint32_t(names[i].second.size() * 2));
        put16(table, r + 10, uint32_t(strings.size()));
        for (wchar_t c : names[i].second) {
            strings += char(uint32_t(c) >> 8);
            strings += char(c & 0xFF);
        }
    }
    table += strings;
    std::string out(sfnt);
    while (out.size() % 4)
        out.push_back('\0');
    size_t at = out.size();
    out += table;
    while (out.size() % 4)
        out.push_back('\0');
    // A table's checksum is the sum of its big-endian 32-bit words, wrapping on overflow. The
    // padding above makes the last word whole, while the record holds the length without it.
    uint32_t sum = 0;
    for (size_t i = at; i < out.size(); i += 4)
        sum += be32(reinterpret_cast<const unsigned char*>(out.data()) + i);
    put32(out, record + 4, sum);
    put32(out, record + 8, uint32_t(at));
    put32(out, record + 12, uint32_t(table.size()));
    return out;
}

namespace {

// Both maps are filled together here: one tells which faces a family has, the other which
// characters a face is for.
void addFace(const std::wstring& cssFamily, const std::wstring& face, const Ranges& ranges) {
    aliases()[cssFamily].push_back({face, ranges});
    faceRanges().emplace(face, ranges);
}

// A font file's bytes decoded and loaded into the process: the face's
// name, empty when the data is no font the system takes.
std::wstring registerFont(const std::string& data, const std::wstring& cssFamily,
                          const std::string* rangeText) {
    if (data.empty() || data.size() > (32u << 20))
        return std::wstring();
    std::string sfnt = data.substr(0, 4) == "wOFF"   ? unpackWoff(data)
                       : data.substr(0, 4) == "wOF2" ? unpackWoff2(data)
                                                     : data;
    if (sfnt.size() < 12)
        return std::wstring();
    if (rangeText) {
        // A subset: its faces (of any weight) under a name of their own.
        std::string subsetKey = toUtf8(cssFamily) + '\n' + *rangeText;
        // Files with the same family and range text share one private name, so the system can see
        // a regular and a bold subset as one family. The count rises only when a rename succeeds,
        // so no two keys get the same name.
        auto named = subsetNames().find(subsetKey);
        std::wstring name = named != subsetNames().end()
                                ? named->second
                                : L"QvWebFont " + std::to_wstring(subsetNames().size() + 1);
        std::string renamed = renameFontFamily(sfnt, name);
        if (!renamed.empty()) {
            sfnt = std::move(renamed);
            subsetNames().emplace(subsetKey, name);
        }
    }
    // Looked up after decoding and renaming, so the same font from a second address is not loaded
    // twice.
    auto known = loaded().find(sfnt);
    if (known != loaded().end())
        return known->second;
    std::wstring face = fontFamilyName(sfnt);
    DWORD count = 0;
    // The system makes its own copy of the data, so sfnt may go away after the call.
    if (face.empty() || !AddFontMemResourceEx(sfnt.data(), DWORD(sfnt.size()), nullptr, &count) || count == 0)
        return std::wstring();
    loaded()[sfnt] = face;
    return face;
}

}  // namespace

// Tries the sources in order and stops at the first that gives a face or starts a download.
// Nothing happens when the family or src is absent, the range is invalid or the rule was taken
// before. arrived is called for a download alone.
void loadFontFace(const FontFaceRule& rule, const Url& base, std::function<void()> arrived) {
    const std::string* family = rule.get("font-family");
    const std::string* src = rule.get("src");
    if (!family || !src)
        return;
    std::wstring cssFamily = lowered(toUtf16(unquote(*family)));
    if (cssFamily.empty())
        return;
    const std::string* rangeText = rule.get("unicode-range");
    Ranges ranges = rangeText ? parseUnicodeRange(*rangeText) : Ranges();
    if (rangeText && ranges.empty())
        return;  // an invalid range: the rule is ignored
    // Weight and style are in the key, so rules that differ only there are both taken. The key is
    // stored before anything loads, so a repeated rule does nothing, even while the first one's
    // download runs.
    std::string ruleKey = toUtf8(cssFamily) + '\n' + *src + '\n' + (rangeText ? *rangeText : "");
    for (const char* d : {"font-weight", "font-style"})
        if (const std::string* v = rule.get(d))
            ruleKey += '\n' + *v;
    if (!rulesLoaded().insert(ruleKey).second)
        return;
    // src: url(...) [format(...)], local(...), ... in order of preference.
    std::vector<std::string> sources;
    std::string cur;
    int depth = 0;
    // Only commas outside parentheses separate sources; the one inside a data: URL stays in its
    // item.
    for (char c : *src) {
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        if (c == ',' && depth == 0) {
            sources.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    sources.push_back(cur);
    for (const std::string& s : sources) {
        // The lower-case copy is for matching keywords; addresses and face names come from the
        // original, where case can count.
        std::string item = asciiLower(std::string(trimWhitespace(s)));
        std::string original(trimWhitespace(s));
        if (item.rfind("local(", 0) == 0) {
            std::string face = unquote(original.substr(6, original.find(')') - 6));
            if (!face.empty()) {
                addFace(cssFamily, toUtf16(face), ranges);
                return;
            }
            continue;
        }
        if (item.rfind("url(", 0) != 0)
            continue;
        // For url("a.woff") format("woff") the first closing parenthesis is at 12, so the eight
        // characters from 4 are the quoted address and unquote leaves a.woff. The format hint is
        // not read.
        size_t close = original.find(')');
        std::string address =
            unquote(original.substr(4, close == std::string::npos ? std::string::npos : close - 4));
        Url url = base.resolve(address);
        if (url.isNetwork()) {
            // Over HTTP, in the background: text shows in the fallback face
            // until the font arrives (font-display swap), then lays out
            // again; "optional" takes a font only if it came within 100 ms.
            std::string display = asciiLower(std::string(
                trimWhitespace(rule.get("font-display") ? *rule.get("font-display") : std::string())));
            // A copy, because rangeText points into the rule, which may be gone when the callback
            // runs.
            std::optional<std::string> range;
            if (rangeText)
                range = *rangeText;
            ULONGLONG asked = GetTickCount64();
            // Text waits invisible for the font: 3 s (auto, block), 100 ms
            // (fallback, optional), not at all (swap).
            double block = display == "swap"                                ? 0
                           : display == "fallback" || display == "optional" ? 100
                                                                            : 3000;
            // A family that already has a face can draw with it, so its text does not wait for a
            // further file.
            if (!aliases().count(cssFamily))
                pending()[cssFamily] = {asked, block};
            HttpRequest request;
            request.url = url;
            startHttp(
                std::move(request), [cssFamily, ranges, range, display, asked, arrived](HttpResponse& r) {
                    // Cleared whatever the result, so a failed download also ends the wait.
                    pending().erase(cssFamily);
                    bool ok =
                        r.ok && r.status < 400 && !(display == "optional" && GetTickCount64() - asked > 100);
                    std::wstring face =
                        ok ? registerFont(r.body, cssFamily, range ? &*range : nullptr) : std::wstring();
                    if (!face.empty()) {
                        // The order matters: the face is recorded, then the fonts take their faces
                        // again, and only then does arrived let the page lay out with them.
                        addFace(cssFamily, face, ranges);
                        FontCache::instance().webFontsChanged();
                    }
                    // Loaded or not, text in the family shows now.
                    if (arrived)
                        arrived();
                });
            return;
        }
        if (!url.isLocal())
            continue;
        auto local = readLocal(url);  // the host's files and data: fonts
        if (!local)
            continue;
        std::wstring face = registerFont(local->body, cssFamily, rangeText);
        if (face.empty())
            continue;
        addFace(cssFamily, face, ranges);
        return;
    }
}

// Only the first family of the list counts. With a block of 3000 ms and a request 1200 ms old the
// result is 1800; once the period is over, or for swap from the start, it is 0.
double webFontBlockMs(const std::vector<std::string>& families) {
    if (families.empty() || pending().empty())
        return 0;
    auto it = pending().find(lowered(toUtf16(unquote(families.front()))));
    if (it == pending().end())
        return 0;
    double left = it->second.blockMs - double(GetTickCount64() - it->second.asked);
    return left > 0 ? left : 0;
}

// Also true for a face named by local(), since addFace records those too.
bool isWebFontFace(const std::wstring& face) { return faceRanges().count(face) != 0; }

std::wstring webFontFace(const std::wstring& cssFamily) {
    auto it = aliases().find(lowered(cssFamily));
    return it == aliases().end() || it->second.empty() ? std::wstring() : it->second.front().face;
}

// A face recorded by several rules is listed once, at the place of its latest rule.
std::vector<std::wstring> webFontFaces(const std::wstring& cssFamily) {
    std::vector<std::wstring> out;
    auto it = aliases().find(lowered(cssFamily));
    if (it == aliases().end())
        return out;
    // Of rules whose ranges overlap, the last one is tried first.
    for (auto f = it->second.rbegin(); f != it->second.rend(); ++f)
        if (std::find(out.begin(), out.end(), f->face) == out.end())
            out.push_back(f->face);
    return out;
}

// An empty range list means the rule had no unicode-range, so the face covers everything. Both
// ends of a range are included.
bool webFaceCovers(const std::wstring& face, uint32_t cp) {
    auto it = faceRanges().find(face);
    if (it == faceRanges().end() || it->second.empty())
        return true;
    for (auto& r : it->second)
        if (cp >= r.first && cp <= r.second)
            return true;
    return false;
}

}  // namespace wke
