/*
 * Picks the address an image element shows, together with its density. A srcset is parsed into
 * candidates, width descriptors are turned into densities through the slot width that sizes gives,
 * and the candidates are sorted so that the first one dense enough for the zoom wins. Sources of a
 * picture parent are tried before the element's own srcset, and the plain src comes last. An empty
 * url from pick means nothing was usable and lets the caller go on to the next choice.
 */
#include "loader/ImageSource.h"

#include "core/Text.h"
#include "css/StyleSheet.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace wke {

namespace {

struct Candidate {
    std::string url;
    float density = 0;  // 0 until resolved
    float width = 0;    // a width descriptor, when given
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// srcset: candidates separated by commas; each a URL and at most one
// descriptor (HTML's parsing, without its error cases for odd URLs).
std::vector<Candidate> parseSrcset(const std::string& text) {
    std::vector<Candidate> out;
    size_t i = 0, n = text.size();
    while (i < n) {
        while (i < n && (isSpace(text[i]) || text[i] == ','))
            ++i;
        if (i >= n)
            break;
        // The URL runs to whitespace, so commas inside it are kept; only trailing ones separate.
        // "a.png, b.png 2x" gives a.png at density 1 and b.png at 2, while "a.png,b.png 2x" is a
        // single URL.
        size_t start = i;
        while (i < n && !isSpace(text[i]))
            ++i;
        std::string url = text.substr(start, i - start);
        bool endsWithComma = false;
        while (!url.empty() && url.back() == ',') {
            url.pop_back();
            endsWithComma = true;
        }
        std::string descriptor;
        if (!endsWithComma) {
            while (i < n && text[i] != ',')
                descriptor += text[i++];
        }
        Candidate c;
        c.url = url;
        std::string d(trimWhitespace(descriptor));
        char* end = nullptr;
        double v = d.empty() ? 1 : strtod(d.c_str(), &end);
        if (d.empty()) {
            c.density = 1;
        } else if (end && (*end == 'x' || *end == 'X') && end[1] == 0 && v > 0) {
            c.density = float(v);
        } else if (end && (*end == 'w' || *end == 'W') && end[1] == 0 && v > 0) {
            c.width = float(v);
        } else {
            continue;  // a descriptor we do not take (or an invalid one)
        }
        if (!c.url.empty())
            out.push_back(c);
    }
    return out;
}

// A length in CSS pixels, or -1 when it cannot be read. A bare number counts only if it is 0, and
// em and rem are taken as 16 pixels. With vw 1200, "50vw" gives 600.
float lengthOf(const std::string& t, float vw) {
    char* end = nullptr;
    double v = strtod(t.c_str(), &end);
    if (end == t.c_str())
        return -1;
    std::string u = asciiLower(end);
    if (u == "px" || (u.empty() && v == 0))
        return float(v);
    if (u == "vw")
        return float(v * vw / 100);
    if (u == "em" || u == "rem")
        return float(v * 16);
    return -1;
}

// sizes: "(max-width: 600px) 100vw, 50vw": the first condition that holds.
float slotWidth(const std::string& sizes, float vw, float vh) {
    size_t i = 0;
    while (i <= sizes.size()) {
        size_t comma = sizes.find(',', i);
        std::string entry(
            trimWhitespace(sizes.substr(i, comma == std::string::npos ? std::string::npos : comma - i)));
        // One past the end stops the loop after the last entry.
        i = comma == std::string::npos ? sizes.size() + 1 : comma + 1;
        if (entry.empty())
            continue;
        size_t cut = entry.find_last_of(" \t)");
        std::string media, length = entry;
        if (entry[0] == '(' && cut != std::string::npos) {
            // Splitting at the last ')' keeps a condition made of several brackets whole:
            // "(max-width: 600px) 100vw" becomes the bracketed part and "100vw".
            size_t close = entry.rfind(')');
            media = entry.substr(0, close + 1);
            length = std::string(trimWhitespace(entry.substr(close + 1)));
        }
        float w = lengthOf(length, vw);
        // An unreadable or negative length drops its entry, even if the condition would hold.
        if (w < 0)
            continue;
        if (media.empty() || MediaQueryList{media}.matches(vw, vh))
            return w;
    }
    // With no usable entry the slot is the full viewport width.
    return vw;
}

// An empty type is accepted, so a source that states none is still tried.
bool decodableType(const std::string& type) {
    std::string t = asciiLower(std::string(trimWhitespace(type)));
    return t.empty() || t == "image/png" || t == "image/jpeg" || t == "image/jpg" || t == "image/gif" ||
           t == "image/webp" || t == "image/bmp" || t == "image/x-icon" || t == "image/vnd.microsoft.icon";
}

ImageSource pick(std::vector<Candidate> candidates, const std::string& sizes, const std::string* src,
                 float zoom, float vw, float vh) {
    float slot = 0;
    for (Candidate& c : candidates)
        if (c.width > 0) {
            // Computed once, at the first width descriptor, and kept at 1 or more so the division
            // is sound: 640w in a 320 pixel slot has density 2.
            if (slot <= 0)
                slot = std::max(1.0f, slotWidth(sizes, vw, vh));
            c.density = c.width / slot;
        }
    bool has1x = false;
    // A width candidate does not count here, even if its density works out to 1.
    for (const Candidate& c : candidates)
        has1x |= c.width <= 0 && c.density == 1;
    if (src && !src->empty() && !has1x)
        candidates.push_back({*src, 1, 0});
    if (candidates.empty())
        return {};
    // A stable sort keeps equal densities in written order, so the earlier one is met first below.
    // For densities 1, 2 and 3, zoom 1.5 takes 2 and zoom 4 falls back to 3. The 0.001 absorbs
    // rounding in the computed densities.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.density < b.density; });
    // The smallest density that covers the view's scale, else the largest.
    for (const Candidate& c : candidates)
        if (c.density >= zoom - 0.001f)
            return {c.url, c.density};
    return {candidates.back().url, candidates.back().density};
}

}  // namespace

ImageSource chooseImageSource(const Element& img, float zoom, float vw, float vh) {
    const Element* parent = img.parentElement();
    if (parent && parent->hasTag("picture")) {
        // The walk stops at the image, so sources placed after it have no effect.
        for (const Node* n = parent->firstChild(); n && n != &img; n = n->nextSibling()) {
            if (!n->isElement())
                continue;
            const auto* s = static_cast<const Element*>(n);
            if (!s->hasTag("source"))
                continue;
            const std::string* srcset = s->attribute("srcset");
            if (!srcset || !decodableType(s->attributeOr("type")))
                continue;
            if (const std::string* media = s->attribute("media"))
                if (!trimWhitespace(*media).empty() && !MediaQueryList{*media}.matches(vw, vh, zoom))
                    continue;
            // The image's src is withheld here; otherwise it could win over later sources.
            ImageSource chosen = pick(parseSrcset(*srcset), s->attributeOr("sizes"), nullptr, zoom, vw, vh);
            if (!chosen.url.empty())
                return chosen;
        }
    }
    const std::string* src = img.attribute("src");
    if (const std::string* srcset = img.attribute("srcset")) {
        ImageSource chosen = pick(parseSrcset(*srcset), img.attributeOr("sizes"), src, zoom, vw, vh);
        if (!chosen.url.empty())
            return chosen;
    }
    // The url is empty when there is no src attribute.
    return {src ? *src : std::string(), 1};
}

}  // namespace wke
