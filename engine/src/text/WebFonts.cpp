#include "text/WebFonts.h"

#include "core/Text.h"
#include "loader/FileSystem.h"

#include <windows.h>
#include <zlib.h>

#ifdef WKE_HAVE_WOFF2
#include <woff2/decode.h>
#endif

#include <algorithm>
#include <map>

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

std::map<std::wstring, std::wstring>& aliases() {
    static std::map<std::wstring, std::wstring> m;
    return m;
}
// Files already loaded (by content), and the face each holds.
std::map<std::string, std::wstring>& loaded() {
    static std::map<std::string, std::wstring> m;
    return m;
}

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

std::string unpackWoff(std::string_view w) {
    auto* p = reinterpret_cast<const unsigned char*>(w.data());
    if (w.size() < 44 || w.substr(0, 4) != "wOFF")
        return std::string();
    uint32_t flavor = be32(p + 4), length = be32(p + 8), numTables = be16(p + 12), total = be32(p + 16);
    if (length != w.size() || numTables == 0 || numTables > 1024 || total > (64u << 20) ||
        44 + size_t(numTables) * 20 > w.size())
        return std::string();
    size_t head = 12 + size_t(numTables) * 16;
    std::string out(head, '\0');
    put32(out, 0, flavor);
    put16(out, 4, numTables);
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
        if (uint64_t(offset) + compLength > w.size() || compLength > origLength || origLength > (64u << 20) ||
            out.size() + origLength > size_t(total) + 4 * numTables + head)
            return std::string();
        size_t at = out.size();
        if (compLength == origLength) {
            out.append(w.substr(offset, compLength));
        } else {
            out.resize(at + origLength);
            uLongf n = origLength;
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

void loadFontFace(const FontFaceRule& rule, const Url& base) {
    const std::string* family = rule.get("font-family");
    const std::string* src = rule.get("src");
    if (!family || !src)
        return;
    std::wstring cssFamily = lowered(toUtf16(unquote(*family)));
    if (cssFamily.empty() || aliases().count(cssFamily))
        return;
    // src: url(...) [format(...)], local(...), ... in order of preference.
    std::vector<std::string> sources;
    std::string cur;
    int depth = 0;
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
        std::string item = asciiLower(std::string(trimWhitespace(s)));
        std::string original(trimWhitespace(s));
        if (item.rfind("local(", 0) == 0) {
            std::string face = unquote(original.substr(6, original.find(')') - 6));
            if (!face.empty()) {
                aliases()[cssFamily] = toUtf16(face);
                return;
            }
            continue;
        }
        if (item.rfind("url(", 0) != 0)
            continue;
        size_t close = original.find(')');
        std::string address =
            unquote(original.substr(4, close == std::string::npos ? std::string::npos : close - 4));
        Url url = base.resolve(address);
        if (!url.isLocal())
            continue;
        auto local = readLocal(url);  // the host's files and data: fonts
        std::optional<std::string> data;
        if (local)
            data = std::move(local->body);
        if (!data || data->empty() || data->size() > (32u << 20))
            continue;
        std::string sfnt = data->substr(0, 4) == "wOFF"   ? unpackWoff(*data)
                           : data->substr(0, 4) == "wOF2" ? unpackWoff2(*data)
                                                          : *data;
        if (sfnt.size() < 12)
            continue;
        auto known = loaded().find(sfnt);
        std::wstring face;
        if (known != loaded().end()) {
            face = known->second;
        } else {
            face = fontFamilyName(sfnt);
            DWORD count = 0;
            if (face.empty() || !AddFontMemResourceEx(sfnt.data(), DWORD(sfnt.size()), nullptr, &count) ||
                count == 0)
                continue;
            loaded()[sfnt] = face;
        }
        aliases()[cssFamily] = face;
        return;
    }
}

bool isWebFontFace(const std::wstring& face) {
    for (auto& a : aliases())
        if (a.second == face)
            return true;
    return false;
}

std::wstring webFontFace(const std::wstring& cssFamily) {
    auto it = aliases().find(lowered(cssFamily));
    return it == aliases().end() ? std::wstring() : it->second;
}

}  // namespace wke
