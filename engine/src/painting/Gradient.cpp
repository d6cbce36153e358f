/*
 * Parses CSS gradient text and paints the result into a tile on a canvas. The parser cuts the
 * arguments at top-level commas, reads an optional first one as geometry and the others as colour
 * stops, and keeps pixels and percentages apart because the tile's size is not known yet. Painting
 * settles the geometry for the tile, turns stops into fractions of the gradient's length and
 * samples them into a colour table. Each pixel is then mapped to a parameter t, looked up and
 * blended. Painting relies on the parser's final checks, which guarantee a colour at both ends of
 * the stop list.
 */
#include "painting/Gradient.h"

#include "css/Color.h"
#include "css/Units.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace wke {

namespace {

constexpr float kPi = 3.14159265358979f;

std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n\f");
    // Text of nothing but whitespace has no first character to find and comes back empty.
    if (a == std::string::npos)
        return std::string();
    size_t b = s.find_last_not_of(" \t\r\n\f");
    return s.substr(a, b - a + 1);
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// A number with its unit ("50%", "12px", "0", "45deg").
bool numberUnit(const std::string& t, float& v, std::string& unit) { return numberWithUnit(t, v, unit); }

bool angleOf(const std::string& t, float& degrees) {
    float radians;
    return angleValue(t, degrees, radians);
}

// A length or percentage: px (device pixels) + pct.
bool lengthOf(const std::string& t, float zoom, float& px, float& pct) {
    float v;
    std::string u;
    if (!numberUnit(t, v, u))
        return false;
    // At most one of the two ends up non-zero; the caller adds the percentage's share once it
    // knows the size it refers to. At zoom 1, "12pt" gives 12 * 96 / 72 = 16 px.
    px = pct = 0;
    if (u == "%")
        pct = v;
    else if (u == "px")
        px = v * zoom;
    else if (u == "em" || u == "rem")
        px = v * 16 * zoom;
    else if (u == "pt")
        px = v * zoom * 96 / 72;
    else if (u.empty() && v == 0)
        px = 0;
    else
        return false;
    return true;
}

std::vector<std::string> words(const std::string& text) { return splitTopLevel(text, ' '); }

// "at <position>": one or two parts, keywords in either order.
bool positionOf(const std::vector<std::string>& parts, float zoom, Gradient& g) {
    if (parts.empty() || parts.size() > 2)
        return false;
    // A single part leaves the other axis at the centre.
    std::string a = lower(parts[0]), b = parts.size() > 1 ? lower(parts[1]) : "center";
    // Puts the horizontal part first: "top left" becomes left, top, and a lone "top" becomes
    // center, top. A pair such as "left right" still fails, since part accepts only the keywords
    // of its own axis.
    if (a == "top" || a == "bottom" || b == "left" || b == "right")
        std::swap(a, b);
    auto part = [&](const std::string& t, float& px, float& pct, const char* lo, const char* hi) {
        if (t == "center") {
            px = 0, pct = 50;
            return true;
        }
        if (t == lo) {
            px = 0, pct = 0;
            return true;
        }
        if (t == hi) {
            px = 0, pct = 100;
            return true;
        }
        return lengthOf(t, zoom, px, pct);
    };
    return part(a, g.atX, g.atXPct, "left", "right") && part(b, g.atY, g.atYPct, "top", "bottom");
}

// Appends the stops of one argument to out: one for a plain colour, a colour with one position or
// a hint, and two for a colour with two positions.
bool parseStop(const std::string& text, uint32_t currentColor, float zoom, bool conic,
               std::vector<Gradient::Stop>& out) {
    std::vector<std::string> w = words(text);
    if (w.empty())
        return false;
    auto position = [&](const std::string& t, Gradient::Stop& s) {
        // Conic stops hold a percentage of the turn or an angle in degrees. The angle goes into
        // pos and is later divided by a length of 360, so 90deg becomes 0.25.
        if (conic) {
            float v;
            std::string u;
            if (numberUnit(t, v, u) && u == "%") {
                s.pct = v;
                s.pos = 0;
                return true;
            }
            return angleOf(t, s.pos);
        }
        return lengthOf(t, zoom, s.pos, s.pct);
    };
    Gradient::Stop s;
    uint32_t c;
    std::string first = lower(w[0]);
    if (first == "currentcolor") {
        s.argb = currentColor;
    } else if (parseColor(w[0], c)) {
        s.argb = c;
    } else {
        // A colour hint: a position alone.
        if (w.size() != 1 || !position(w[0], s))
            return false;
        // A hint carries no colour of its own; it stays in the list only so that its place between
        // two colours is kept.
        s.hint = s.hasPos = true;
        out.push_back(s);
        return true;
    }
    if (w.size() > 3)
        return false;
    // Without a position hasPos stays false, and resolveStops works one out from the neighbours.
    if (w.size() == 1) {
        out.push_back(s);
        return true;
    }
    for (size_t i = 1; i < w.size(); ++i) {
        // Each position gets its own copy of the colour, so "red 10% 30%" becomes two red stops
        // with a flat band between them.
        Gradient::Stop p = s;
        if (!position(w[i], p))
            return false;
        p.hasPos = true;
        out.push_back(p);
    }
    return true;
}

// Premultiplied colour as floats, for interpolation.
struct Rgba {
    float r, g, b, a;
};

Rgba toRgba(uint32_t argb) {
    // Weighting channels by alpha keeps a transparent stop from tinting the blend: halfway from
    // opaque red to transparent black is r 0.5, a 0.5, which is still pure red.
    float a = float(argb >> 24) / 255;
    return {float((argb >> 16) & 255) / 255 * a, float((argb >> 8) & 255) / 255 * a,
            float(argb & 255) / 255 * a, a};
}

uint32_t packPremultiplied(const Rgba& c) {
    auto ch = [](float v) { return uint32_t(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f); };
    uint32_t a = ch(c.a);
    // Capping each channel at alpha keeps the pixel validly premultiplied; blendPixel adds
    // channels without clamping and could otherwise carry into the next one.
    uint32_t r = std::min(a, ch(c.r)), g = std::min(a, ch(c.g)), b = std::min(a, ch(c.b));
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// t is a fraction of the gradient's length and may lie outside 0..1, as with a stop at -20% or
// 150%.
struct ResolvedStop {
    float t;
    Rgba c;
    bool hint;
};

// Stop positions as fractions of the gradient's length (CSS Images 3 §3.5.1).
std::vector<ResolvedStop> resolveStops(const Gradient& g, float length) {
    std::vector<ResolvedStop> out;
    size_t n = g.stops.size();
    std::vector<float> pos(n, 0);
    std::vector<bool> known(n, false);
    for (size_t i = 0; i < n; ++i) {
        const Gradient::Stop& s = g.stops[i];
        if (s.hasPos) {
            // Both units meet here: over a length of 200, 50% gives 0.5 and 50px gives 0.25. A
            // zero length drops the pixel part and avoids the division.
            pos[i] = s.pct / 100 + (length > 0 ? s.pos / length : 0);
            known[i] = true;
        }
    }
    // Ends without a position default to 0 and 1. This also gives the spacing loop below a known
    // neighbour on either side of a gap.
    if (n && !known[0])
        pos[0] = 0, known[0] = true;
    if (n > 1 && !known[n - 1])
        pos[n - 1] = 1, known[n - 1] = true;
    // A stop may not lie before an earlier one, so it is raised to the highest position so far:
    // 40% then 20% both become 0.4, a hard edge. The very low start lets negative positions
    // through.
    float highest = -1e30f;
    for (size_t i = 0; i < n; ++i)
        if (known[i]) {
            pos[i] = std::max(pos[i], highest);
            highest = pos[i];
        }
    for (size_t i = 0; i < n;) {
        if (known[i]) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && !known[j])
            ++j;
        // The gap i..j-1 is spaced evenly between its known neighbours, which exist because both
        // ends are known. Two open stops between 0 and 0.9 get 0.3 and 0.6.
        float a = pos[i - 1], b = pos[j];
        for (size_t k = i; k < j; ++k)
            pos[k] = a + (b - a) * float(k - i + 1) / float(j - i + 1);
        i = j;
    }
    for (size_t i = 0; i < n; ++i)
        out.push_back({pos[i], toRgba(g.stops[i].argb), g.stops[i].hint});
    return out;
}

// The colour at t among resolved stops (t clamped to the first and last).
Rgba colorAt(const std::vector<ResolvedStop>& s, float t) {
    // Colour stops only; hints bend the interpolation between two of them.
    size_t first = 0, last = s.size() - 1;
    // The list must not be empty, as last was computed from its size minus one.
    while (first < s.size() && s[first].hint)
        ++first;
    while (last > first && s[last].hint)
        --last;
    if (t <= s[first].t)
        return s[first].c;
    if (t >= s[last].t)
        return s[last].c;
    size_t a = first;
    for (size_t i = first + 1; i <= last; ++i) {
        if (s[i].hint)
            continue;
        // The strict comparison lets the later of two stops at one position win: with red and blue
        // both at 0.5 and green at 1, t = 0.5 passes the red-blue pair and starts from blue.
        if (t < s[i].t || (t == s[i].t && i == last)) {
            float span = s[i].t - s[a].t;
            float x = span > 0 ? (t - s[a].t) / span : 1;
            // A hint between them: its position gets half of each colour.
            for (size_t h = a + 1; h < i; ++h)
                if (s[h].hint && span > 0) {
                    // The hint's place within the span sets an exponent that maps it to one half.
                    // A hint at 0.25 gives log 0.5 / log 0.25 = 0.5, so x = 0.25 becomes 0.5.
                    float hp = std::clamp((s[h].t - s[a].t) / span, 0.0f, 1.0f);
                    // At 0 or 1 the logarithms would be infinite or a zero divisor, so the blend
                    // jumps straight to one of the two colours.
                    if (hp <= 0)
                        x = 1;
                    else if (hp >= 1)
                        x = 0;
                    else
                        x = std::pow(x, std::log(0.5f) / std::log(hp));
                    break;
                }
            const Rgba& p = s[a].c;
            const Rgba& q = s[i].c;
            return {p.r + (q.r - p.r) * x, p.g + (q.g - p.g) * x, p.b + (q.b - p.b) * x,
                    p.a + (q.a - p.a) * x};
        }
        // Hints were skipped above, so a is the index of the last colour stop passed.
        a = i;
    }
    return s[last].c;
}

}  // namespace

// Splits text at separators that lie outside quotes and parentheses and trims each piece. Cutting
// "rgb(1, 2, 3) 10%, blue" at commas gives "rgb(1, 2, 3) 10%" and "blue". A space separator also
// stands for tabs and line breaks.
std::vector<std::string> splitTopLevel(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string cur;
    int depth = 0;
    char quote = 0;
    for (char c : text) {
        // Inside quotes only the same quote character ends the run; parentheses and separators
        // there are plain text.
        if (quote) {
            cur += c;
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '"' || c == '\'')
            quote = c;
        if (c == '(')
            ++depth;
        // Depth stops at 0, because a stray closing bracket would otherwise make it negative and
        // prevent further splits until an opening one balanced it.
        if (c == ')')
            depth = std::max(0, depth - 1);
        bool sep = depth == 0 &&
                   (separator == ' ' ? (c == ' ' || c == '\t' || c == '\n' || c == '\r') : c == separator);
        if (sep) {
            std::string t = trimmed(cur);
            // Runs of spaces collapse, but an empty piece between other separators is kept: "a,,b"
            // gives three pieces, so the caller can reject the blank one.
            if (!t.empty() || separator != ' ')
                out.push_back(t);
            cur.clear();
        } else {
            cur += c;
        }
    }
    std::string t = trimmed(cur);
    // The same rule for the tail: "a," ends with an empty piece, while empty text gives no pieces
    // at all.
    if (!t.empty() || (separator != ' ' && !out.empty()))
        out.push_back(t);
    return out;
}

// A quick test on the first 40 characters. Searching for a substring lets prefixed and repeating
// names match too; parseGradient may still refuse the text.
bool isGradientText(const std::string& text) {
    std::string t = lower(text.substr(0, 40));
    return t.find("gradient(") != std::string::npos;
}

// Fills g while it reads, so after a false result g may be partly filled and should not be
// painted.
bool parseGradient(const std::string& textIn, uint32_t currentColor, float zoom, Gradient& g) {
    std::string text = trimmed(textIn);
    size_t open = text.find('(');
    if (open == std::string::npos || text.empty() || text.back() != ')')
        return false;
    std::string name = lower(trimmed(text.substr(0, open)));
    bool legacy = false;
    for (const char* prefix : {"-webkit-", "-moz-", "-o-", "-ms-"})
        if (name.rfind(prefix, 0) == 0) {
            // The vendor prefix goes before the test for "repeating-", so
            // "-webkit-repeating-linear-gradient" is recognised. legacy is remembered because it
            // changes the meaning of angles and sides below.
            name = name.substr(strlen(prefix));
            legacy = true;
        }
    // Resetting g keeps the stops of an earlier parse from mixing with the new ones.
    g = Gradient();
    if (name.rfind("repeating-", 0) == 0) {
        g.repeating = true;
        name = name.substr(10);
    }
    if (name == "linear-gradient")
        g.kind = Gradient::Kind::Linear;
    else if (name == "radial-gradient")
        g.kind = Gradient::Kind::Radial;
    else if (name == "conic-gradient")
        g.kind = Gradient::Kind::Conic;
    else
        return false;
    std::vector<std::string> args = splitTopLevel(text.substr(open + 1, text.size() - open - 2), ',');
    if (args.empty())
        return false;
    size_t firstStop = 0;
    std::vector<std::string> w = words(args[0]);
    uint32_t probe;
    // The first argument is a stop if its first word is a colour; otherwise it must describe the
    // geometry. An empty one stays in the stop range, where parseStop refuses it.
    bool firstIsStop = !w.empty() && (parseColor(w[0], probe) || lower(w[0]) == "currentcolor");
    if (!firstIsStop && !w.empty()) {
        firstStop = 1;
        if (g.kind == Gradient::Kind::Linear) {
            std::vector<std::string> k;
            for (auto& x : w)
                k.push_back(lower(x));
            size_t i = 0;
            bool to = k[0] == "to";
            if (to)
                i = 1;
            // With a prefix, 0deg becomes 90 and so points right, and 90deg becomes 0 and points
            // up.
            if (!to && k.size() == 1 && angleOf(k[0], g.angle)) {
                // Legacy prefixed angles run counter-clockwise from the right.
                if (legacy)
                    g.angle = 90 - g.angle;
            } else if (i < k.size()) {
                int sx = 0, sy = 0;
                for (; i < k.size(); ++i) {
                    if (k[i] == "left")
                        sx = -1;
                    else if (k[i] == "right")
                        sx = 1;
                    else if (k[i] == "top")
                        sy = -1;
                    else if (k[i] == "bottom")
                        sy = 1;
                    else
                        return false;
                }
                // Legacy syntax names the starting side.
                if (legacy && !to)
                    sx = -sx, sy = -sy;
                // A corner is stored as signs, not as an angle, because its direction depends on
                // the tile's proportions, which are known only when painting.
                if (sx && sy) {
                    g.cornerX = sx, g.cornerY = sy;
                } else {
                    // Unprefixed angles run clockwise from up. A legacy "top" was flipped to sy =
                    // 1 above and therefore gives 180, running downwards.
                    g.angle = sy < 0 ? 0 : sx > 0 ? 90 : sy > 0 ? 180 : 270;
                }
            } else {
                // Reached by a lone "to", which names no side.
                return false;
            }
        } else if (g.kind == Gradient::Kind::Radial) {
            std::vector<float> lengths, pcts;
            for (size_t i = 0; i < w.size(); ++i) {
                std::string k = lower(w[i]);
                if (k == "at") {
                    // Everything after "at" belongs to the position, so shape and size words must
                    // come before it and the loop ends here.
                    if (!positionOf(std::vector<std::string>(w.begin() + long(i) + 1, w.end()), zoom, g))
                        return false;
                    break;
                }
                if (k == "circle")
                    g.circle = true;
                else if (k == "ellipse")
                    g.circle = false;
                else if (k == "closest-side" || k == "contain")
                    g.extent = Gradient::Extent::ClosestSide;
                else if (k == "farthest-side")
                    g.extent = Gradient::Extent::FarthestSide;
                else if (k == "closest-corner")
                    g.extent = Gradient::Extent::ClosestCorner;
                else if (k == "farthest-corner" || k == "cover")
                    g.extent = Gradient::Extent::FarthestCorner;
                else {
                    float px, pct;
                    if (!lengthOf(w[i], zoom, px, pct))
                        return false;
                    lengths.push_back(px), pcts.push_back(pct);
                }
            }
            if (lengths.size() == 1) {
                g.circle = true;
                g.extent = Gradient::Extent::Explicit;
                g.radiusX = g.radiusY = lengths[0];
            } else if (lengths.size() == 2) {
                g.extent = Gradient::Extent::Explicit;
                // A percentage is kept as a number with a flag, since it refers to the tile's
                // width here and to its height for radiusY. "0%" falls through to the pixel value,
                // which is also 0.
                g.radiusX = pcts[0] != 0 ? pcts[0] : lengths[0];
                g.radiusXPct = pcts[0] != 0;
                g.radiusY = pcts[1] != 0 ? pcts[1] : lengths[1];
                g.radiusYPct = pcts[1] != 0;
            } else if (lengths.size() > 2) {
                return false;
            }
        } else {
            for (size_t i = 0; i < w.size(); ++i) {
                std::string k = lower(w[i]);
                // The increment inside the call consumes the angle along with the keyword. A
                // "from" with nothing after it ends in the refusing branch.
                if (k == "from" && i + 1 < w.size()) {
                    if (!angleOf(w[++i], g.from))
                        return false;
                } else if (k == "at") {
                    if (!positionOf(std::vector<std::string>(w.begin() + long(i) + 1, w.end()), zoom, g))
                        return false;
                    break;
                } else {
                    return false;
                }
            }
        }
    }
    for (size_t i = firstStop; i < args.size(); ++i)
        if (!parseStop(args[i], currentColor, zoom, g.kind == Gradient::Kind::Conic, g.stops))
            return false;
    size_t colours = 0;
    for (auto& s : g.stops)
        colours += !s.hint;
    // The count is tested first, so front and back are not called on an empty list. A hint needs a
    // colour on each side; a single colour is enough to pass.
    if (colours < 1 || g.stops.front().hint || g.stops.back().hint)
        return false;
    // Two hints in a row are refused, as colorAt bends the blend by only the first hint it finds
    // between two colours.
    for (size_t i = 1; i < g.stops.size(); ++i)
        if (g.stops[i].hint && g.stops[i - 1].hint)
            return false;
    return true;
}

void paintGradient(Canvas& canvas, const Gradient& g, const Rect& tile, const IntRect& paintArea,
                   const Rect& clipRect, const Radii& clipRadii) {
    IntRect a = paintArea.intersected(canvas.clip()).intersected(IntRect::enclosing(tile));
    // An empty stop list has to be caught here, because the first and last resolved stops are read
    // without a check further down.
    if (a.empty() || g.stops.empty() || tile.w <= 0 || tile.h <= 0)
        return;
    const float w = tile.w, h = tile.h;
    // The gradient's parameter t at a point: t = f(x, y); its length in px.
    float length = 1;
    float dx = 0, dy = 0;  // linear: direction
    float cx = 0, cy = 0;  // radial, conic: centre (tile coordinates)
    float rx = 1, ry = 1;  // radial radii
    if (g.kind == Gradient::Kind::Linear) {
        if (g.cornerX || g.cornerY) {
            // Swapping width and height makes the direction perpendicular to the diagonal joining
            // the other two corners, so those get the middle colour. For 200 x 100 towards the
            // bottom right it is (100, 200), or about (0.447, 0.894) after normalising.
            dx = g.cornerX * h;
            dy = g.cornerY * w;
            float n = std::sqrt(dx * dx + dy * dy);
            dx /= n, dy /= n;
        } else {
            float r = g.angle * kPi / 180;
            // Angle 0 gives (0, -1), upwards as rows run down, and 90 gives (1, 0).
            dx = std::sin(r);
            dy = -std::cos(r);
        }
        // This length puts t = 0 and t = 1 exactly on the extreme corners: at 90 degrees it is the
        // width, at 0 the height.
        length = std::fabs(w * dx) + std::fabs(h * dy);
    } else {
        cx = g.atX + g.atXPct * w / 100;
        cy = g.atY + g.atYPct * h / 100;
    }
    if (g.kind == Gradient::Kind::Radial) {
        // Distances from the centre to the four sides, made absolute because the centre may lie
        // outside the tile.
        float l = std::fabs(cx), r = std::fabs(w - cx), t = std::fabs(cy), b = std::fabs(h - cy);
        switch (g.extent) {
        case Gradient::Extent::ClosestSide:
            rx = std::min(l, r), ry = std::min(t, b);
            if (g.circle)
                rx = ry = std::min(rx, ry);
            break;
        case Gradient::Extent::FarthestSide:
            rx = std::max(l, r), ry = std::max(t, b);
            if (g.circle)
                rx = ry = std::max(rx, ry);
            break;
        case Gradient::Extent::ClosestCorner:
        case Gradient::Extent::FarthestCorner: {
            bool closest = g.extent == Gradient::Extent::ClosestCorner;
            float sx = closest ? std::min(l, r) : std::max(l, r);
            float sy = closest ? std::min(t, b) : std::max(t, b);
            if (g.circle) {
                rx = ry = std::sqrt(sx * sx + sy * sy);
            } else {
                // An ellipse with the proportions sx : sy passes through the corner when both
                // radii grow by the square root of 2, as 1/2 + 1/2 = 1. Sides of 100 and 50 give
                // about 141.4 and 70.7.
                rx = sx * std::sqrt(2.0f);
                ry = sy * std::sqrt(2.0f);
            }
            break;
        }
        case Gradient::Extent::Explicit:
            rx = g.radiusXPct ? g.radiusX * w / 100 : g.radiusX;
            ry = g.radiusYPct ? g.radiusY * h / 100 : g.radiusY;
            if (g.circle)
                ry = rx;
            break;
        }
        // A centre on an edge can give a radius of 0, which the pixel loop would divide by. The
        // tiny minimum shows practically only the colour past the last stop.
        rx = std::max(rx, 0.01f);
        ry = std::max(ry, 0.01f);
        // Stop positions in pixels are measured along the horizontal radius, for ellipses too.
        length = rx;
    }
    if (g.kind == Gradient::Kind::Conic)
        length = 360;  // stop positions in degrees
    std::vector<ResolvedStop> stops = resolveStops(g, length);
    float t0 = stops.front().t, t1 = stops.back().t;
    for (auto& s : stops)
        if (!s.hint)
            t0 = std::min(t0, s.t), t1 = std::max(t1, s.t);
    float period = t1 - t0;
    // A table of the colours from t0 to t1.
    constexpr int kSteps = 1024;
    // One entry more than the steps, so that t0 and t1 each have their own. Pixels then cost a
    // table lookup instead of a search through the stops.
    uint32_t lut[kSteps + 1];
    if (g.repeating && period <= 1e-6f) {
        // A zero-length repeating gradient paints its average colour.
        Rgba sum{0, 0, 0, 0};
        for (auto& s : stops)
            sum.r += s.c.r, sum.g += s.c.g, sum.b += s.c.b, sum.a += s.c.a;
        float n = float(stops.size());
        uint32_t p = packPremultiplied({sum.r / n, sum.g / n, sum.b / n, sum.a / n});
        for (uint32_t& e : lut)
            e = p;
        // Any non-zero period will do, since the entries are all equal; it keeps fmod and the
        // scale away from a zero divisor.
        period = 1;
    } else {
        for (int i = 0; i <= kSteps; ++i)
            lut[i] = packPremultiplied(colorAt(stops, t0 + (period > 0 ? period * i / kSteps : 0)));
    }
    const float scale = period > 0 ? kSteps / period : 0;
    // Before the first stop and after the last: their colours.
    uint32_t before = lut[0], after = lut[kSteps];
    // When the stops share one position the table holds only the first colour, so the last has to
    // come from the stops: "red 50%, blue 50%" is red before the middle and blue from there on.
    if (!g.repeating) {
        for (auto& st : stops)
            if (!st.hint) {
                before = packPremultiplied(st.c);
                break;
            }
        for (size_t k = stops.size(); k-- > 0;)
            if (!stops[k].hint) {
                after = packPremultiplied(stops[k].c);
                break;
            }
    }
    auto lookup = [&](float t) -> uint32_t {
        if (g.repeating) {
            // fmod keeps the sign of its first argument, so a negative remainder is moved up by
            // one period: with t0 = 0 and a period of 0.2, t = -0.05 reads the colour at 0.15.
            t = std::fmod(t - t0, period);
            if (t < 0)
                t += period;
            return lut[std::clamp(int(t * scale + 0.5f), 0, kSteps)];
        }
        if (t < t0)
            return before;
        if (t >= t1)
            return after;
        // Rounds to the nearest entry: with t0 = 0 and a period of 1, t = 0.25 reads entry 256.
        // The clamp guards against rounding past the table.
        return lut[std::clamp(int((t - t0) * scale + 0.5f), 0, kSteps)];
    };
    bool rounded = clipRadii.any();
    // Only rows within the taller corner radius at the top or bottom need coverage. Elsewhere
    // clipRect is not consulted, so paintArea must already bound the straight sides.
    float topBand = rounded ? clipRect.y + std::max(clipRadii.maxY(0, 1), 0.0f) : -1e30f;
    float bottomBand = rounded ? clipRect.bottom() - std::max(clipRadii.maxY(3, 2), 0.0f) : 1e30f;
    for (int y = a.y0; y < a.y1; ++y) {
        uint32_t* row = canvas.row(y);
        // Samples at pixel centres, in coordinates relative to the tile.
        float py = y + 0.5f - tile.y;
        // A row counts as soon as part of it reaches into a corner. With the rectangle's top at 10
        // and a radius of 8, rows up to 17 are tested.
        bool band = rounded && (y < topBand || y + 1 > bottomBand);
        for (int x = a.x0; x < a.x1; ++x) {
            float px = x + 0.5f - tile.x;
            float t;
            if (g.kind == Gradient::Kind::Linear) {
                // The projection onto the direction is 0 at the tile's centre, hence the added
                // half: the centre lies at t = 0.5.
                t = ((px - w / 2) * dx + (py - h / 2) * dy) / length + 0.5f;
            } else if (g.kind == Gradient::Kind::Radial) {
                float ex = (px - cx) / rx, ey = (py - cy) / ry;
                // Distance in units of the radii: 1 on the ellipse's edge, more beyond it.
                t = std::sqrt(ex * ex + ey * ey);
            } else {
                // This argument order measures clockwise from straight up, so a point to the right
                // of the centre is at 90. With from = 90, a point straight above gives -90, wraps
                // to 270 and has t = 0.75.
                float deg = std::atan2(px - cx, -(py - cy)) * 180 / kPi - g.from;
                deg = std::fmod(deg, 360.0f);
                if (deg < 0)
                    deg += 360;
                t = deg / 360;
            }
            uint32_t c = lookup(t);
            if (band) {
                // Coverage takes canvas coordinates, unlike px and py, because clipRect is not
                // relative to the tile.
                float cover = roundedCoverage(clipRect, clipRadii, x + 0.5f, y + 0.5f);
                if (cover <= 0)
                    continue;
                if (cover < 1)
                    c = scalePixel(c, uint32_t(cover * 255 + 0.5f));
            }
            // Colours are premultiplied, so scaling by coverage was enough to fade the edge; an
            // opaque one simply replaces the pixel.
            blendPixel(row[x], c);
        }
    }
}

}  // namespace wke
