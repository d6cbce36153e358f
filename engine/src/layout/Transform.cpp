/*
 * Turns a list of CSS transform functions into one affine matrix for a box of w by h pixels.
 * parseTransform() walks the lowercased text function by function, splits each argument list,
 * fills a matrix f from it and multiplies that into the running product m. The small helpers turn
 * one token each into a number, a length or an angle, and report failure by returning false. One
 * bad function rejects the whole list, whereas a bad origin falls back to the centre.
 */
#include "layout/Transform.h"

#include "css/Units.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace wke {

namespace {

std::string lower(std::string s) {
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z')
            ch = char(ch - 'A' + 'a');
    return s;
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    // Blank input needs its own case: substr() at npos would throw.
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

bool number(const std::string& t, float& v, std::string& unit) { return numberWithUnit(t, v, unit); }

// Percentages are taken of base as given, without zoom; other units are scaled by it. Both em and
// rem count as 16 CSS pixels, so 2em at zoom 1.5 is 48. A bare number passes if it is zero. On
// failure v may already be overwritten.
bool length(const std::string& t, float base, float zoom, float& v) {
    std::string u;
    if (!number(t, v, u))
        return false;
    if (u == "%")
        v = v * base / 100;
    else if (u == "px" || (u.empty() && v == 0))
        v *= zoom;
    else if (u == "em" || u == "rem")
        v *= 16 * zoom;
    else
        return false;
    return true;
}

bool angle(const std::string& t, float& radians) {
    float degrees;
    return angleValue(t, degrees, radians);
}

std::vector<std::string> args(const std::string& inner) {
    std::vector<std::string> out;
    std::string cur;
    for (char ch : inner) {
        // A comma and a blank both end an argument, and empty pieces are dropped, so "10px, 20px"
        // gives two arguments, not three.
        if (ch == ',' || ch == ' ' || ch == '\t') {
            if (!trim(cur).empty())
                out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!trim(cur).empty())
        out.push_back(trim(cur));
    return out;
}

// One origin coordinate: a keyword, a length or a percentage.
bool originPart(const std::string& t, float base, float zoom, float& v) {
    if (t == "left" || t == "top") {
        v = 0;
        return true;
    }
    if (t == "center") {
        v = base / 2;
        return true;
    }
    if (t == "right" || t == "bottom") {
        v = base;
        return true;
    }
    return length(t, base, zoom, v);
}

}  // namespace

// Writes out just before returning true, so on false the caller's matrix is as it was.
bool parseTransform(const std::string& transform, const std::string& origin, float w, float h, float zoom,
                    Affine& out) {
    std::string text = lower(trim(transform));
    if (text.empty() || text == "none")
        return false;
    Affine m;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= text.size())
            break;
        size_t open = text.find('(', i), close = text.find(')', i);
        if (open == std::string::npos || close == std::string::npos || close < open)
            return false;
        std::string name = trim(text.substr(i, open - i));
        std::vector<std::string> a = args(text.substr(open + 1, close - open - 1));
        i = close + 1;
        Affine f;
        float x = 0, y = 0;
        if (name == "translate" || name == "translatex" || name == "translatey") {
            if (a.empty() || a.size() > 2)
                return false;
            // Vertical offsets take their percentages from h, horizontal ones from w.
            if (name == "translatey") {
                if (a.size() != 1 || !length(a[0], h, zoom, y))
                    return false;
            } else {
                if (!length(a[0], w, zoom, x) || (a.size() > 1 && !length(a[1], h, zoom, y)))
                    return false;
                if (name == "translatex" && a.size() != 1)
                    return false;
            }
            f.e = x, f.f = y;
        } else if (name == "scale" || name == "scalex" || name == "scaley") {
            std::string u;
            float sx = 1, sy = 1;
            if (a.empty() || a.size() > 2 || !number(a[0], sx, u) || !(u.empty() || u == "%"))
                return false;
            if (u == "%")
                sx /= 100;
            // One factor serves both axes: scale(50%) gives 0.5 and 0.5. A second argument then
            // overwrites sy, and u holds that argument's unit.
            sy = sx;
            if (a.size() > 1 && (!number(a[1], sy, u) || !(u.empty() || u == "%")))
                return false;
            if (a.size() > 1 && u == "%")
                sy /= 100;
            if (name == "scalex")
                sy = 1;
            // sy must take the factor before sx is set back to 1.
            if (name == "scaley")
                sy = sx, sx = 1;
            f.a = sx, f.d = sy;
        } else if (name == "rotate" || name == "rotatez") {
            float r;
            if (a.size() != 1 || !angle(a[0], r))
                return false;
            // With y pointing down, a positive angle turns clockwise: at 90 degrees (1, 0) goes to
            // (0, 1).
            f.a = std::cos(r), f.b = std::sin(r), f.c = -std::sin(r), f.d = std::cos(r);
        } else if (name == "skew" || name == "skewx" || name == "skewy") {
            float ax = 0, ay = 0;
            if (a.empty() || a.size() > 2 || !angle(a[0], ax) || (a.size() > 1 && !angle(a[1], ay)))
                return false;
            if (name == "skewy")
                ay = ax, ax = 0;
            f.c = std::tan(ax), f.b = std::tan(ay);
        } else if (name == "matrix") {
            if (a.size() != 6)
                return false;
            float v[6];
            for (int k = 0; k < 6; ++k) {
                std::string u;
                if (!number(a[size_t(k)], v[k], u) || !u.empty())
                    return false;
            }
            // Zoom applies to the two offsets alone; the other four are ratios.
            f = {v[0], v[1], v[2], v[3], v[4] * zoom, v[5] * zoom};
        } else {
            return false;
        }
        // The rightmost function acts on a point first: under "translate(10px) scale(2)" at zoom
        // 1, x = 5 becomes 10, then 20.
        m = m * f;
    }
    // About the origin (default: the centre).
    std::vector<std::string> o = args(lower(origin));
    float ox = w / 2, oy = h / 2;
    if (!o.empty()) {
        std::string px = o[0], py = o.size() > 1 ? o[1] : "center";
        // Keywords may come in either order. A lone "top" becomes the pair top, center and is
        // swapped to center, top.
        if (px == "top" || px == "bottom" || py == "left" || py == "right")
            std::swap(px, py);
        // Both are reset, since the failing call or the one before it may have changed ox or oy.
        if (!originPart(px, w, zoom, ox) || !originPart(py, h, zoom, oy))
            ox = w / 2, oy = h / 2;
    }
    Affine to{1, 0, 0, 1, ox, oy}, back{1, 0, 0, 1, -ox, -oy};
    // Read right to left: move the origin to zero, transform, move back. For scale(2) with ox =
    // 50, x = 0 goes to -50, -100, then -50.
    out = to * m * back;
    return true;
}

}  // namespace wke
