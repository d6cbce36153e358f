/*
 * Turns CSS colour text into a packed 0xAARRGGBB integer and back. parseColor trims the text and
 * tries its forms in order: a leading '#' means hex digits, an opening parenthesis means an rgb or
 * hsl function, and the rest is looked up as a keyword. For functions, components splits the
 * arguments into numbers, and clampByte brings each channel to 0..255. hueToRgb supplies the
 * channels of hsl colours. serializeColor goes the other way and uses the same clampByte, so that
 * its printed alpha reads back as the same byte.
 */
#include "css/Color.h"

#include "core/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wke {

namespace {

// A keyword in lower case and its 0xRRGGBB value. It holds no alpha, so parseColor adds the opaque
// 0xFF byte on a match.
struct NamedColor {
    const char* name;
    uint32_t rgb;
};

// Sorted by name for binary search.
const NamedColor kNamed[] = {
    {"aliceblue", 0xF0F8FF},
    {"antiquewhite", 0xFAEBD7},
    {"aqua", 0x00FFFF},
    {"aquamarine", 0x7FFFD4},
    {"azure", 0xF0FFFF},
    {"beige", 0xF5F5DC},
    {"bisque", 0xFFE4C4},
    {"black", 0x000000},
    {"blanchedalmond", 0xFFEBCD},
    {"blue", 0x0000FF},
    {"blueviolet", 0x8A2BE2},
    {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887},
    {"cadetblue", 0x5F9EA0},
    {"chartreuse", 0x7FFF00},
    {"chocolate", 0xD2691E},
    {"coral", 0xFF7F50},
    {"cornflowerblue", 0x6495ED},
    {"cornsilk", 0xFFF8DC},
    {"crimson", 0xDC143C},
    {"cyan", 0x00FFFF},
    {"darkblue", 0x00008B},
    {"darkcyan", 0x008B8B},
    {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xA9A9A9},
    {"darkkhaki", 0xBDB76B},
    {"darkmagenta", 0x8B008B},
    {"darkolivegreen", 0x556B2F},
    {"darkorange", 0xFF8C00},
    {"darkorchid", 0x9932CC},
    {"darkred", 0x8B0000},
    {"darksalmon", 0xE9967A},
    {"darkseagreen", 0x8FBC8F},
    {"darkslateblue", 0x483D8B},
    {"darkslategray", 0x2F4F4F},
    {"darkslategrey", 0x2F4F4F},
    {"darkturquoise", 0x00CED1},
    {"darkviolet", 0x9400D3},
    {"deeppink", 0xFF1493},
    {"deepskyblue", 0x00BFFF},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1E90FF},
    {"firebrick", 0xB22222},
    {"floralwhite", 0xFFFAF0},
    {"forestgreen", 0x228B22},
    {"fuchsia", 0xFF00FF},
    {"gainsboro", 0xDCDCDC},
    {"ghostwhite", 0xF8F8FF},
    {"gold", 0xFFD700},
    {"goldenrod", 0xDAA520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xADFF2F},
    {"grey", 0x808080},
    {"honeydew", 0xF0FFF0},
    {"hotpink", 0xFF69B4},
    {"indianred", 0xCD5C5C},
    {"indigo", 0x4B0082},
    {"ivory", 0xFFFFF0},
    {"khaki", 0xF0E68C},
    {"lavender", 0xE6E6FA},
    {"lavenderblush", 0xFFF0F5},
    {"lawngreen", 0x7CFC00},
    {"lemonchiffon", 0xFFFACD},
    {"lightblue", 0xADD8E6},
    {"lightcoral", 0xF08080},
    {"lightcyan", 0xE0FFFF},
    {"lightgoldenrodyellow", 0xFAFAD2},
    {"lightgray", 0xD3D3D3},
    {"lightgreen", 0x90EE90},
    {"lightgrey", 0xD3D3D3},
    {"lightpink", 0xFFB6C1},
    {"lightsalmon", 0xFFA07A},
    {"lightseagreen", 0x20B2AA},
    {"lightskyblue", 0x87CEFA},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xB0C4DE},
    {"lightyellow", 0xFFFFE0},
    {"lime", 0x00FF00},
    {"limegreen", 0x32CD32},
    {"linen", 0xFAF0E6},
    {"magenta", 0xFF00FF},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66CDAA},
    {"mediumblue", 0x0000CD},
    {"mediumorchid", 0xBA55D3},
    {"mediumpurple", 0x9370DB},
    {"mediumseagreen", 0x3CB371},
    {"mediumslateblue", 0x7B68EE},
    {"mediumspringgreen", 0x00FA9A},
    {"mediumturquoise", 0x48D1CC},
    {"mediumvioletred", 0xC71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xF5FFFA},
    {"mistyrose", 0xFFE4E1},
    {"moccasin", 0xFFE4B5},
    {"navajowhite", 0xFFDEAD},
    {"navy", 0x000080},
    {"oldlace", 0xFDF5E6},
    {"olive", 0x808000},
    {"olivedrab", 0x6B8E23},
    {"orange", 0xFFA500},
    {"orangered", 0xFF4500},
    {"orchid", 0xDA70D6},
    {"palegoldenrod", 0xEEE8AA},
    {"palegreen", 0x98FB98},
    {"paleturquoise", 0xAFEEEE},
    {"palevioletred", 0xDB7093},
    {"papayawhip", 0xFFEFD5},
    {"peachpuff", 0xFFDAB9},
    {"peru", 0xCD853F},
    {"pink", 0xFFC0CB},
    {"plum", 0xDDA0DD},
    {"powderblue", 0xB0E0E6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xFF0000},
    {"rosybrown", 0xBC8F8F},
    {"royalblue", 0x4169E1},
    {"saddlebrown", 0x8B4513},
    {"salmon", 0xFA8072},
    {"sandybrown", 0xF4A460},
    {"seagreen", 0x2E8B57},
    {"seashell", 0xFFF5EE},
    {"sienna", 0xA0522D},
    {"silver", 0xC0C0C0},
    {"skyblue", 0x87CEEB},
    {"slateblue", 0x6A5ACD},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xFFFAFA},
    {"springgreen", 0x00FF7F},
    {"steelblue", 0x4682B4},
    {"tan", 0xD2B48C},
    {"teal", 0x008080},
    {"thistle", 0xD8BFD8},
    {"tomato", 0xFF6347},
    {"turquoise", 0x40E0D0},
    {"violet", 0xEE82EE},
    {"wheat", 0xF5DEB3},
    {"white", 0xFFFFFF},
    {"whitesmoke", 0xF5F5F5},
    {"yellow", 0xFFFF00},
    {"yellowgreen", 0x9ACD32},
};

// Saturates before rounding, so lround sees values strictly between 0 and 255 and the result fits
// a byte. Halves round up: an alpha of 0.5 gives 127.5 and so 128. Parsing and serializing must
// share this rounding for alpha to round-trip.
unsigned clampByte(double v) { return v <= 0 ? 0u : v >= 255 ? 255u : unsigned(std::lround(v)); }

// Splits "a, b, c" or "a b c / d" into up to four numeric components;
// percent[i] tells whether component i carried a '%'.
int components(std::string_view args, double out[4], bool percent[4]) {
    int n = 0;
    size_t i = 0;
    while (i < args.size()) {
        // Spaces, commas and slashes are equal separators here, in any run, so "1, 2, 3, 0.5" and
        // "1 2 3 / 0.5" give the same four values.
        while (i < args.size() && (isHtmlSpace(args[i]) || args[i] == ',' || args[i] == '/'))
            ++i;
        if (i >= args.size())
            break;
        // Tested after the separators are skipped, so a trailing space is accepted but a fifth
        // value fails instead of writing past out[3].
        if (n == 4)
            return -1;
        std::string num;
        while (i < args.size() && !isHtmlSpace(args[i]) && args[i] != ',' && args[i] != '/')
            num += args[i++];
        // strtod leaves end at the first character it did not use: the unit. If end has not moved
        // there was no number at all.
        char* end = nullptr;
        double v = strtod(num.c_str(), &end);
        if (end == num.c_str())
            return -1;
        std::string unit(end);
        percent[n] = unit == "%";
        // Degrees are the unit the hue is computed in, so "deg" needs no conversion; other units
        // such as "turn" reject the whole colour.
        if (!unit.empty() && unit != "%" && unit != "deg")
            return -1;
        // strtod also accepts "inf" and "nan" and overflows to infinity; none of these may reach
        // the fmod and rounding in parseColor.
        if (!std::isfinite(v))
            return -1;
        out[n++] = v;
    }
    return n;
}

// One channel of an HSL colour, with h in turns and m1 and m2 as the lowest and highest channel
// level. Around the circle the channel climbs from m1 to m2 over the first sixth, stays at m2 up
// to one half, falls back by two thirds and then rests at m1. A single wrap is enough because the
// caller passes a hue in [0, 1) shifted by at most a third.
double hueToRgb(double m1, double m2, double h) {
    if (h < 0)
        h += 1;
    if (h > 1)
        h -= 1;
    if (h * 6 < 1)
        return m1 + (m2 - m1) * h * 6;
    if (h * 2 < 1)
        return m2;
    if (h * 3 < 2)
        return m1 + (m2 - m1) * (2.0 / 3 - h) * 6;
    return m1;
}

}  // namespace

// Writes argb on success alone; each false return leaves the caller's value as it was.
bool parseColor(std::string_view text, uint32_t& argb) {
    text = trimWhitespace(text);
    if (text.empty())
        return false;
    if (text[0] == '#') {
        text.remove_prefix(1);
        int d[8];
        size_t n = text.size();
        // This length check also bounds the loop below to the eight slots of d.
        if (n != 3 && n != 4 && n != 6 && n != 8)
            return false;
        for (size_t i = 0; i < n; ++i)
            if ((d[i] = hexDigitValue(text[i])) < 0)
                return false;
        unsigned r, g, b, a = 255;
        if (n <= 4) {
            // A short digit stands for itself doubled, and 17 is 0x11: "#f80" gives 255, 136 and
            // 0, the same as "#ff8800".
            r = d[0] * 17u, g = d[1] * 17u, b = d[2] * 17u;
            if (n == 4)
                a = d[3] * 17u;
        } else {
            r = d[0] * 16u + d[1], g = d[2] * 16u + d[3], b = d[4] * 16u + d[5];
            if (n == 8)
                a = d[6] * 16u + d[7];
        }
        argb = (a << 24) | (r << 16) | (g << 8) | b;
        return true;
    }
    std::string lower = asciiLower(text);
    size_t open = lower.find('(');
    if (open != std::string::npos) {
        // With the last character known to be ')', it lies after the '(', so the length size -
        // open - 2 below cannot wrap, even for "rgb()".
        if (lower.back() != ')')
            return false;
        std::string fn = std::string(trimWhitespace(std::string_view(lower).substr(0, open)));
        std::string_view args = std::string_view(lower).substr(open + 1, lower.size() - open - 2);
        double c[4];
        bool pct[4] = {};
        int n = components(args, c, pct);
        if (n != 3 && n != 4)
            return false;
        // Alpha is a fraction or a percentage, so "0.5" and "50%" agree; without a fourth
        // component the colour is opaque. Values outside 0..1 are clamped in the next step.
        double alpha = n == 4 ? (pct[3] ? c[3] / 100 : c[3]) : 1;
        unsigned a = clampByte(alpha * 255);
        if (fn == "rgb" || fn == "rgba") {
            unsigned v[3];
            // A percentage scales so that 100% is 255: 20% becomes 51. Each component is converted
            // by its own flag, so numbers and percentages may be mixed.
            for (int i = 0; i < 3; ++i)
                v[i] = clampByte(pct[i] ? c[i] * 2.55 : c[i]);
            argb = (a << 24) | (v[0] << 16) | (v[1] << 8) | v[2];
            return true;
        }
        if (fn == "hsl" || fn == "hsla") {
            // fmod keeps the sign of its operand, so a full turn is added and the remainder taken
            // again: -30 becomes 330 and 390 becomes 30, then both are divided into turns.
            double h = std::fmod(std::fmod(c[0], 360) + 360, 360) / 360;
            double s = std::clamp(c[1] / 100, 0.0, 1.0), l = std::clamp(c[2] / 100, 0.0, 1.0);
            // m2 and m1 lie evenly around the lightness. For hsl(120, 100%, 50%) they are 1 and 0,
            // and the three calls below, a third of a turn apart, give 0, 255 and 0.
            double m2 = l <= 0.5 ? l * (s + 1) : l + s - l * s, m1 = l * 2 - m2;
            unsigned r = clampByte(hueToRgb(m1, m2, h + 1.0 / 3) * 255),
                     g = clampByte(hueToRgb(m1, m2, h) * 255),
                     b = clampByte(hueToRgb(m1, m2, h - 1.0 / 3) * 255);
            argb = (a << 24) | (r << 16) | (g << 8) | b;
            return true;
        }
        return false;
    }
    // Handled apart from the table because its alpha is 0, while table entries come out opaque.
    if (lower == "transparent") {
        argb = 0;
        return true;
    }
    auto it = std::lower_bound(
        std::begin(kNamed), std::end(kNamed), lower,
        [](const NamedColor& c, const std::string& n) { return strcmp(c.name, n.c_str()) < 0; });
    // lower_bound gives the first name not less than the text, which need not be equal:
    // "currentcolor" lands on "cyan" and is refused here.
    if (it != std::end(kNamed) && lower == it->name) {
        argb = 0xFF000000u | it->rgb;
        return true;
    }
    return false;
}

std::string serializeColor(uint32_t argb) {
    char buf[64];
    unsigned a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    if (a == 255) {
        snprintf(buf, sizeof buf, "rgb(%u, %u, %u)", r, g, b);
    } else {
        // Shortest decimal that round-trips to the same byte, as browsers print it.
        double alpha = a / 255.0;
        char num[16];
        for (int digits = 1; digits <= 4; ++digits) {
            snprintf(num, sizeof num, "%.*f", digits, alpha);
            // Tries more digits until the text parses back to the same byte. For 128, "0.5"
            // already does; for 127, "0.5" would give 128, so it goes on to "0.498".
            if (clampByte(atof(num) * 255) == a)
                break;
        }
        std::string s = num;
        // The loop starts at one decimal, so alpha 0 is printed as "0.0"; dropping the zeros and
        // then the point leaves "0".
        while (s.size() > 1 && s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
        snprintf(buf, sizeof buf, "rgba(%u, %u, %u, %s)", r, g, b, s.c_str());
    }
    return buf;
}

}  // namespace wke
