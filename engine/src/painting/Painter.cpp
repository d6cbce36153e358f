#include "painting/Painter.h"

#include "core/Text.h"

#include <cstdlib>
#include <cstring>

namespace wke {

namespace {

struct NamedColor {
    const char* name;
    uint32_t argb;
};

const NamedColor kColors[] = {
    {"black", 0xFF000000}, {"white", 0xFFFFFFFF}, {"red", 0xFFFF0000},   {"green", 0xFF008000},
    {"blue", 0xFF0000FF},  {"gray", 0xFF808080},  {"grey", 0xFF808080},  {"silver", 0xFFC0C0C0},
    {"yellow", 0xFFFFFF00}, {"orange", 0xFFFFA500}, {"purple", 0xFF800080}, {"transparent", 0x00000000},
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of one property in an inline style attribute.
std::string styleProperty(const std::string& style, std::string_view property) {
    size_t i = 0;
    std::string result;
    while (i < style.size()) {
        size_t end = style.find(';', i);
        if (end == std::string::npos) end = style.size();
        std::string_view decl = std::string_view(style).substr(i, end - i);
        size_t colon = decl.find(':');
        if (colon != std::string_view::npos && equalsIgnoringCase(trimWhitespace(decl.substr(0, colon)), property))
            result = std::string(trimWhitespace(decl.substr(colon + 1)));
        i = end + 1;
    }
    return result;
}

bool elementBackground(const Element* e, uint32_t& argb) {
    if (!e) return false;
    std::string style = e->attributeOr("style");
    for (const char* prop : {"background-color", "background"}) {
        std::string v = styleProperty(style, prop);
        if (v.empty()) continue;
        // "background" may carry more than a colour: try each word.
        size_t i = 0;
        while (i < v.size()) {
            size_t j = v.find(' ', i);
            if (v.compare(i, 4, "rgb(") == 0 || v.compare(i, 5, "rgba(") == 0) j = v.find(')', i) + 1;
            if (j == std::string::npos || j == 0) j = v.size();
            if (parseColor(std::string_view(v).substr(i, j - i), argb)) return true;
            i = j + 1;
        }
    }
    if (const std::string* bg = e->attribute("bgcolor")) return parseColor(*bg, argb);
    return false;
}

} // namespace

bool parseColor(std::string_view text, uint32_t& argb) {
    text = trimWhitespace(text);
    if (text.empty()) return false;
    if (text[0] == '#') {
        text.remove_prefix(1);
        int d[6];
        if (text.size() == 3 || text.size() == 6) {
            for (size_t i = 0; i < text.size(); ++i)
                if ((d[i] = hexDigit(text[i])) < 0) return false;
            if (text.size() == 3) argb = 0xFF000000u | (d[0] * 17u << 16) | (d[1] * 17u << 8) | (d[2] * 17u);
            else argb = 0xFF000000u | ((d[0] * 16u + d[1]) << 16) | ((d[2] * 16u + d[3]) << 8) | (d[4] * 16u + d[5]);
            return true;
        }
        return false;
    }
    std::string lower = asciiLower(text);
    if (lower.compare(0, 4, "rgb(") == 0 || lower.compare(0, 5, "rgba(") == 0) {
        const char* p = strchr(lower.c_str(), '(') + 1;
        double c[4] = {0, 0, 0, 1};
        for (int i = 0; i < 4; ++i) {
            char* end;
            c[i] = strtod(p, &end);
            if (end == p) {
                if (i < 3) return false;
                c[3] = 1;
                break;
            }
            p = end;
            while (*p == ' ' || *p == ',') ++p;
            if (*p == ')') break;
        }
        auto clamp = [](double v) { return v < 0 ? 0u : v > 255 ? 255u : unsigned(v + 0.5); };
        unsigned a = clamp(c[3] * 255);
        argb = (a << 24) | (clamp(c[0]) << 16) | (clamp(c[1]) << 8) | clamp(c[2]);
        return true;
    }
    for (auto& named : kColors)
        if (lower == named.name) {
            argb = named.argb;
            return true;
        }
    return false;
}

uint32_t documentBackground(const Document* document, bool transparentView) {
    uint32_t argb;
    if (document) {
        if (elementBackground(document->body(), argb) && (argb >> 24)) return argb;
        if (elementBackground(document->documentElement(), argb) && (argb >> 24)) return argb;
    }
    return transparentView ? 0x00000000u : 0xFFFFFFFFu;
}

void paintDocument(const Document* document, bool transparentView, const PaintTarget& t) {
    if (!t.bits || t.width <= 0 || t.height <= 0 || t.pitch < t.width * 4) return;
    uint32_t argb = documentBackground(document, transparentView);
    // Premultiply.
    uint32_t a = argb >> 24;
    uint32_t r = ((argb >> 16) & 0xFF) * a / 255, g = ((argb >> 8) & 0xFF) * a / 255, b = (argb & 0xFF) * a / 255;
    uint32_t pixel = (a << 24) | (r << 16) | (g << 8) | b;
    for (int y = 0; y < t.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<char*>(t.bits) + size_t(y) * size_t(t.pitch));
        if (pixel == 0) {
            memset(row, 0, size_t(t.width) * 4);
        } else {
            for (int x = 0; x < t.width; ++x) row[x] = pixel;
        }
    }
}

} // namespace wke
