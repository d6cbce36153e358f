#include "style/Interpolation.h"

#include "layout/Transform.h"
#include "style/PropertyTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace wke {

namespace {

using P = CssProperty;
using A = AnimationType;

double lerp(double a, double b, double t) { return a + (b - a) * t; }

bool lengthsInterpolate(const Length& a, const Length& b) {
    return a.isFixed() && b.isFixed() && !a.expr && !b.expr && a.intrinsic == Length::Intrinsic::None &&
           b.intrinsic == Length::Intrinsic::None;
}

Length lerpLength(const Length& a, const Length& b, double t, bool nonNegative) {
    Length l = Length::make(Length::Type::Fixed, float(lerp(a.px, b.px, t)),
                            float(lerp(a.hasPct ? a.pct : 0, b.hasPct ? b.pct : 0, t)), a.hasPct || b.hasPct);
    if (nonNegative && !l.hasPct)
        l.px = std::max(0.0f, l.px);
    if (nonNegative && l.hasPct && l.px <= 0 && l.pct < 0)
        l.pct = 0, l.px = std::max(0.0f, l.px);
    return l;
}

std::string num(double v) {
    char buf[48];
    snprintf(buf, sizeof buf, "%.6g", std::fabs(v) < 1e-6 ? 0.0 : v);
    return buf;
}

// --- Transforms -----------------------------------------------------------

struct Arg {
    double v = 0;
    std::string unit;  // px, %, deg or "" (numbers)
};
struct Function {
    std::string name;  // translate, scale, rotate, skew, matrix
    std::vector<Arg> args;
};

bool parseArg(const std::string& t, bool angle, Arg& out) {
    char* end = nullptr;
    out.v = strtod(t.c_str(), &end);
    if (end == t.c_str())
        return false;
    std::string u = end;
    if (angle) {
        if (u == "rad")
            out.v *= 180 / 3.14159265358979;
        else if (u == "turn")
            out.v *= 360;
        else if (u == "grad")
            out.v *= 0.9;
        else if (u != "deg" && !(u.empty() && out.v == 0))
            return false;
        out.unit = "deg";
        return true;
    }
    if (u == "%" || u == "px" || u.empty()) {
        out.unit = u.empty() && out.v == 0 ? "px" : u;
        return true;
    }
    return false;
}

// A transform list as functions of a normal form: translate(x, y),
// scale(x, y), rotate(a), skew(x, y), matrix(6); false when it does not
// parse (none is an empty list).
bool parseFunctions(const std::string& text, std::vector<Function>& out) {
    out.clear();
    if (text.empty() || text == "none")
        return true;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= text.size())
            break;
        size_t open = text.find('(', i), close = text.find(')', i);
        if (open == std::string::npos || close == std::string::npos || close < open)
            return false;
        std::string name = text.substr(i, open - i);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        std::vector<std::string> raw;
        std::string cur;
        for (char ch : text.substr(open + 1, close - open - 1)) {
            if (ch == ',' || ch == ' ' || ch == '\t') {
                if (!cur.empty())
                    raw.push_back(cur);
                cur.clear();
            } else {
                cur += ch;
            }
        }
        if (!cur.empty())
            raw.push_back(cur);
        i = close + 1;
        bool angle = name.compare(0, 6, "rotate") == 0 || name.compare(0, 4, "skew") == 0;
        std::vector<Arg> a;
        for (const std::string& r : raw) {
            Arg x;
            if (!parseArg(r, angle, x))
                return false;
            if (name.compare(0, 5, "scale") == 0 || name == "matrix") {
                if (x.unit == "%")
                    x.v /= 100;
                x.unit.clear();
            }
            a.push_back(x);
        }
        Function f;
        auto zero = [](const char* unit) { return Arg{0, unit}; };
        if (name == "translate" && (a.size() == 1 || a.size() == 2)) {
            f = {"translate", {a[0], a.size() > 1 ? a[1] : zero("px")}};
        } else if (name == "translatex" && a.size() == 1) {
            f = {"translate", {a[0], zero("px")}};
        } else if (name == "translatey" && a.size() == 1) {
            f = {"translate", {zero("px"), a[0]}};
        } else if (name == "scale" && (a.size() == 1 || a.size() == 2)) {
            f = {"scale", {a[0], a.size() > 1 ? a[1] : a[0]}};
        } else if (name == "scalex" && a.size() == 1) {
            f = {"scale", {a[0], Arg{1, ""}}};
        } else if (name == "scaley" && a.size() == 1) {
            f = {"scale", {Arg{1, ""}, a[0]}};
        } else if ((name == "rotate" || name == "rotatez") && a.size() == 1) {
            f = {"rotate", {a[0]}};
        } else if (name == "skew" && (a.size() == 1 || a.size() == 2)) {
            f = {"skew", {a[0], a.size() > 1 ? a[1] : zero("deg")}};
        } else if (name == "skewx" && a.size() == 1) {
            f = {"skew", {a[0], zero("deg")}};
        } else if (name == "skewy" && a.size() == 1) {
            f = {"skew", {zero("deg"), a[0]}};
        } else if (name == "matrix" && a.size() == 6) {
            f = {"matrix", a};
        } else {
            return false;
        }
        out.push_back(std::move(f));
    }
    return true;
}

Function identityOf(const Function& f) {
    Function id = f;
    for (Arg& a : id.args)
        a.v = 0;
    if (f.name == "scale")
        id.args[0].v = id.args[1].v = 1;
    if (f.name == "matrix")
        id.args[0].v = id.args[3].v = 1;
    return id;
}

std::string serialize(const std::vector<Function>& list) {
    if (list.empty())
        return "none";
    std::string s;
    for (const Function& f : list) {
        if (!s.empty())
            s += ' ';
        s += f.name + "(";
        for (size_t k = 0; k < f.args.size(); ++k)
            s += (k ? ", " : "") + num(f.args[k].v) + f.args[k].unit;
        s += ')';
    }
    return s;
}

struct Decomposed {
    double tx = 0, ty = 0, sx = 1, sy = 1, angle = 0, skew = 0;
};

// A 2D matrix as translate * rotate * skewX * scale (the unmatrix of
// CSS Transforms 1 for two dimensions).
Decomposed decompose(const Affine& m) {
    Decomposed d;
    double r0x = m.a, r0y = m.b, r1x = m.c, r1y = m.d;
    d.tx = m.e, d.ty = m.f;
    d.sx = std::sqrt(r0x * r0x + r0y * r0y);
    d.sy = std::sqrt(r1x * r1x + r1y * r1y);
    if (r0x * r1y - r0y * r1x < 0) {
        if (r0x < r1y)
            d.sx = -d.sx;
        else
            d.sy = -d.sy;
    }
    if (d.sx != 0)
        r0x /= d.sx, r0y /= d.sx;
    if (d.sy != 0)
        r1x /= d.sy, r1y /= d.sy;
    d.skew = r0x * r1x + r0y * r1y;
    r1x -= d.skew * r0x;
    r1y -= d.skew * r0y;
    double ny = std::sqrt(r1x * r1x + r1y * r1y);
    if (ny != 0) {
        d.sy *= ny;
        d.skew /= ny;
    }
    d.angle = std::atan2(r0y, r0x) * 180 / 3.14159265358979;
    return d;
}

Affine recompose(const Decomposed& d) {
    double r = d.angle * 3.14159265358979 / 180;
    Affine t{1, 0, 0, 1, float(d.tx), float(d.ty)};
    Affine rot{float(std::cos(r)), float(std::sin(r)), float(-std::sin(r)), float(std::cos(r)), 0, 0};
    Affine k{1, 0, float(d.skew), 1, 0, 0};
    Affine s{float(d.sx), 0, 0, float(d.sy), 0, 0};
    return t * rot * k * s;
}

std::string matrixText(const Affine& m) {
    return "matrix(" + num(m.a) + ", " + num(m.b) + ", " + num(m.c) + ", " + num(m.d) + ", " + num(m.e) +
           ", " + num(m.f) + ")";
}

// --- Shadows --------------------------------------------------------------

bool shadowsInterpolate(const ShadowList& a, const ShadowList& b) {
    size_t n = std::min(a ? a->size() : 0, b ? b->size() : 0);
    for (size_t i = 0; i < n; ++i)
        if ((*a.get())[i].inset != (*b.get())[i].inset)
            return false;
    return true;
}

// Layer by layer; the shorter list grows by transparent shadows of nothing.
ShadowList mixShadows(const ShadowList& a, uint32_t colorA, const ShadowList& b, uint32_t colorB, double t) {
    std::vector<Shadow> sa = a ? *a.get() : std::vector<Shadow>(), sb = b ? *b.get() : std::vector<Shadow>();
    auto pad = [](std::vector<Shadow>& list, const std::vector<Shadow>& other) {
        while (list.size() < other.size()) {
            Shadow z;
            z.currentColor = false;
            z.color = 0;
            z.inset = other[list.size()].inset;
            list.push_back(z);
        }
    };
    pad(sa, sb);
    pad(sb, sa);
    ShadowList out;
    if (sa.empty())
        return out;
    std::vector<Shadow> mixed(sa.size());
    for (size_t i = 0; i < mixed.size(); ++i) {
        mixed[i].x = float(lerp(sa[i].x, sb[i].x, t));
        mixed[i].y = float(lerp(sa[i].y, sb[i].y, t));
        mixed[i].blur = std::max(0.0f, float(lerp(sa[i].blur, sb[i].blur, t)));
        mixed[i].spread = float(lerp(sa[i].spread, sb[i].spread, t));
        mixed[i].currentColor = false;
        mixed[i].color = interpolateColor(sa[i].colorIn(colorA), sb[i].colorIn(colorB), t);
        mixed[i].inset = sa[i].inset;
    }
    out.value = std::make_shared<const std::vector<Shadow>>(std::move(mixed));
    return out;
}

// --- The rows' fields -----------------------------------------------------

// Calls f(field of a, field of b, field of out) for each field of p's row.
template <class F>
void eachField(P p, const ComputedStyle& a, const ComputedStyle& b, ComputedStyle& out, F&& f) {
    withPropertyRow(p, [&](auto row) {
        using R = decltype(row);
        auto fa = R::fields(a);
        auto fb = R::fields(b);
        auto fo = R::fields(out);
        std::apply(
            [&](auto&&... xa) {
                std::apply([&](auto&&... xb) { std::apply([&](auto&&... xo) { (f(xa, xb, xo), ...); }, fo); },
                           fb);
            },
            fa);
    });
}

bool smooth(A type) { return type != A::Discrete && type != A::Position && type != A::FilterList; }

bool nonNegative(P p) { return std::strstr(cssPropertyInfo(p).grammar, "[0,") != nullptr || p == P::Opacity; }

}  // namespace

uint32_t interpolateColor(uint32_t a, uint32_t b, double t) {
    double aa = double(a >> 24) / 255, ba = double(b >> 24) / 255;
    double alpha = std::clamp(lerp(aa, ba, t), 0.0, 1.0);
    if (alpha <= 0)
        return 0;
    uint32_t out = uint32_t(std::lround(alpha * 255)) << 24;
    for (int shift = 0; shift <= 16; shift += 8) {
        double ca = double((a >> shift) & 0xFF) * aa, cb = double((b >> shift) & 0xFF) * ba;
        double v = std::clamp(lerp(ca, cb, t) / alpha, 0.0, 255.0);
        out |= uint32_t(std::lround(v)) << shift;
    }
    return out;
}

std::string interpolateTransform(const std::string& a, const std::string& b, double t) {
    std::vector<Function> fa, fb;
    if (!parseFunctions(a, fa) || !parseFunctions(b, fb))
        return t < 0.5 ? a : b;
    if (fa.empty() && fb.empty())
        return "none";
    if (fa.empty())
        for (const Function& f : fb)
            fa.push_back(identityOf(f));
    if (fb.empty())
        for (const Function& f : fa)
            fb.push_back(identityOf(f));
    bool match = fa.size() == fb.size();
    for (size_t i = 0; match && i < fa.size(); ++i) {
        match = fa[i].name == fb[i].name && fa[i].name != "matrix";
        for (size_t k = 0; match && k < fa[i].args.size(); ++k)
            match = fa[i].args[k].unit == fb[i].args[k].unit;
    }
    if (match) {
        std::vector<Function> out = fa;
        for (size_t i = 0; i < out.size(); ++i)
            for (size_t k = 0; k < out[i].args.size(); ++k)
                out[i].args[k].v = lerp(fa[i].args[k].v, fb[i].args[k].v, t);
        return serialize(out);
    }
    // Lists that do not match interpolate as matrices (percentages of
    // translations count as nothing here: the box is not known).
    Affine ma, mb;
    std::string sa = serialize(fa), sb = serialize(fb);
    if (!parseTransform(sa, "0px 0px", 0, 0, 1, ma) || !parseTransform(sb, "0px 0px", 0, 0, 1, mb))
        return t < 0.5 ? a : b;
    Decomposed da = decompose(ma), db = decompose(mb);
    if ((da.sx < 0 && db.sy < 0) || (da.sy < 0 && db.sx < 0)) {
        da.sx = -da.sx;
        da.sy = -da.sy;
        da.angle += da.angle < 0 ? 180 : -180;
    }
    if (std::fabs(da.angle - db.angle) > 180) {
        if (da.angle > db.angle)
            da.angle -= 360;
        else
            db.angle -= 360;
    }
    Decomposed r;
    r.tx = lerp(da.tx, db.tx, t);
    r.ty = lerp(da.ty, db.ty, t);
    r.sx = lerp(da.sx, db.sx, t);
    r.sy = lerp(da.sy, db.sy, t);
    r.angle = lerp(da.angle, db.angle, t);
    r.skew = lerp(da.skew, db.skew, t);
    return matrixText(recompose(r));
}

std::vector<CssProperty> transitionLonghands(const std::string& name) {
    struct Group {
        const char* name;
        std::vector<P> longhands;
    };
    static const Group kGroups[] = {
        {"margin", {P::MarginTop, P::MarginRight, P::MarginBottom, P::MarginLeft}},
        {"padding", {P::PaddingTop, P::PaddingRight, P::PaddingBottom, P::PaddingLeft}},
        {"inset", {P::Top, P::Right, P::Bottom, P::Left}},
        {"border-width", {P::BorderTopWidth, P::BorderRightWidth, P::BorderBottomWidth, P::BorderLeftWidth}},
        {"border-color", {P::BorderTopColor, P::BorderRightColor, P::BorderBottomColor, P::BorderLeftColor}},
        {"border-radius",
         {P::BorderTopLeftRadius, P::BorderTopRightRadius, P::BorderBottomRightRadius,
          P::BorderBottomLeftRadius}},
        {"border",
         {P::BorderTopWidth, P::BorderRightWidth, P::BorderBottomWidth, P::BorderLeftWidth, P::BorderTopColor,
          P::BorderRightColor, P::BorderBottomColor, P::BorderLeftColor}},
        {"border-top", {P::BorderTopWidth, P::BorderTopColor}},
        {"border-right", {P::BorderRightWidth, P::BorderRightColor}},
        {"border-bottom", {P::BorderBottomWidth, P::BorderBottomColor}},
        {"border-left", {P::BorderLeftWidth, P::BorderLeftColor}},
        {"background", {P::BackgroundColor}},
        {"outline", {P::OutlineWidth, P::OutlineColor}},
        {"font", {P::FontSize, P::FontWeight, P::LineHeight}},
        {"flex", {P::FlexGrow, P::FlexShrink, P::FlexBasis}},
        {"gap", {P::RowGap, P::ColumnGap}},
        {"grid-gap", {P::RowGap, P::ColumnGap}},
    };
    for (const Group& g : kGroups)
        if (name == g.name)
            return g.longhands;
    CssProperty p = cssPropertyByName(name);
    if (p == CssProperty::Count)
        return {};
    return {p};
}

bool isInterpolableProperty(CssProperty p) {
    return p < CssProperty::Count && smooth(cssPropertyInfo(p).animation);
}

const std::vector<CssProperty>& interpolableProperties() {
    static const std::vector<CssProperty> all = [] {
        std::vector<CssProperty> v;
        for (int i = 0; i < kCssPropertyCount; ++i)
            if (isInterpolableProperty(CssProperty(i)))
                v.push_back(CssProperty(i));
        return v;
    }();
    return all;
}

bool sameValue(CssProperty p, const ComputedStyle& a, const ComputedStyle& b) {
    return propertyEqual(p, a, b);
}

bool canInterpolate(CssProperty p, const ComputedStyle& a, const ComputedStyle& b) {
    if (!isInterpolableProperty(p))
        return false;
    A type = cssPropertyInfo(p).animation;
    bool ok = true;
    eachField(p, a, b, const_cast<ComputedStyle&>(a), [&](auto&& x, auto&& y, auto&&) {
        using T = std::remove_cvref_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Length>) {
            ok &= lengthsInterpolate(x, y);
        } else if constexpr (std::is_same_v<T, bool>) {
            // Flags that go with a value (auto, normal) must agree; a
            // colour's currentColor flag need not.
            ok &= type == A::Color || x == y;
        } else if constexpr (std::is_same_v<T, ShadowList>) {
            ok &= shadowsInterpolate(x, y);
        } else if constexpr (std::is_same_v<T, std::string>) {
            std::vector<Function> fa, fb;
            ok &= type == A::TransformList && parseFunctions(x, fa) && parseFunctions(y, fb);
        } else if constexpr (!(std::is_same_v<T, float> || std::is_same_v<T, int> ||
                               std::is_same_v<T, uint32_t> || std::is_same_v<T, Visibility>)) {
            ok = false;
        }
    });
    return ok;
}

void interpolateProperty(CssProperty p, const ComputedStyle& a, const ComputedStyle& b, double t,
                         ComputedStyle& out) {
    if (!canInterpolate(p, a, b)) {
        copyProperty(p, out, t < 0.5 ? a : b);
        return;
    }
    A type = cssPropertyInfo(p).animation;
    bool positive = nonNegative(p);
    eachField(p, a, b, out, [&](auto&& x, auto&& y, auto&& o) {
        using T = std::remove_cvref_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Length>) {
            o = lerpLength(x, y, t, positive);
        } else if constexpr (std::is_same_v<T, float>) {
            double v = lerp(x, y, t);
            if (positive)
                v = std::max(0.0, v);
            if (p == P::Opacity)
                v = std::min(1.0, v);
            o = float(v);
        } else if constexpr (std::is_same_v<T, int>) {
            double v = lerp(x, y, t);
            if (p == P::FontWeight)
                v = std::clamp(v, 1.0, 1000.0);
            o = int(std::lround(v));
        } else if constexpr (std::is_same_v<T, uint32_t>) {
            o = interpolateColor(x, y, t);
        } else if constexpr (std::is_same_v<T, bool>) {
            o = type == A::Color ? false : (t < 0.5 ? x : y);
        } else if constexpr (std::is_same_v<T, ShadowList>) {
            o = mixShadows(x, a.color, y, b.color, t);
        } else if constexpr (std::is_same_v<T, std::string>) {
            o = interpolateTransform(x, y, t);
        } else if constexpr (std::is_same_v<T, Visibility>) {
            if (t <= 0)
                o = x;
            else if (t >= 1)
                o = y;
            else
                o = x == Visibility::Visible || y == Visibility::Visible ? Visibility::Visible
                                                                         : (t < 0.5 ? x : y);
        }
    });
}

void copyPropertyValue(CssProperty p, ComputedStyle& to, const ComputedStyle& from) {
    copyProperty(p, to, from);
}

}  // namespace wke
