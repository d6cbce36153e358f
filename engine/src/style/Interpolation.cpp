#include "style/Interpolation.h"

#include "css/Color.h"
#include "layout/Transform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace wke {

namespace {

using P = CssProperty;

// How a property's computed value interpolates, and where it lives.
enum class Kind : uint8_t { Length, Number, Integer, Color, Radius, LineHeight, Visibility, Transform, Shadow };

struct Animatable {
    P property;
    Kind kind;
    bool nonNegative;
};

// The animatable properties this engine computes (every other property
// animates discretely).
const Animatable kAnimatable[] = {
    {P::Top, Kind::Length, false},
    {P::Right, Kind::Length, false},
    {P::Bottom, Kind::Length, false},
    {P::Left, Kind::Length, false},
    {P::Width, Kind::Length, true},
    {P::Height, Kind::Length, true},
    {P::MinWidth, Kind::Length, true},
    {P::MinHeight, Kind::Length, true},
    {P::MaxWidth, Kind::Length, true},
    {P::MaxHeight, Kind::Length, true},
    {P::MarginTop, Kind::Length, false},
    {P::MarginRight, Kind::Length, false},
    {P::MarginBottom, Kind::Length, false},
    {P::MarginLeft, Kind::Length, false},
    {P::PaddingTop, Kind::Length, true},
    {P::PaddingRight, Kind::Length, true},
    {P::PaddingBottom, Kind::Length, true},
    {P::PaddingLeft, Kind::Length, true},
    {P::BorderTopWidth, Kind::Number, true},
    {P::BorderRightWidth, Kind::Number, true},
    {P::BorderBottomWidth, Kind::Number, true},
    {P::BorderLeftWidth, Kind::Number, true},
    {P::BorderTopColor, Kind::Color, false},
    {P::BorderRightColor, Kind::Color, false},
    {P::BorderBottomColor, Kind::Color, false},
    {P::BorderLeftColor, Kind::Color, false},
    {P::BorderTopLeftRadius, Kind::Radius, true},
    {P::BorderTopRightRadius, Kind::Radius, true},
    {P::BorderBottomRightRadius, Kind::Radius, true},
    {P::BorderBottomLeftRadius, Kind::Radius, true},
    {P::Visibility, Kind::Visibility, false},
    {P::Opacity, Kind::Number, true},
    {P::ZIndex, Kind::Integer, false},
    {P::Color, Kind::Color, false},
    {P::BackgroundColor, Kind::Color, false},
    {P::FontSize, Kind::Number, true},
    {P::FontWeight, Kind::Integer, true},
    {P::LineHeight, Kind::LineHeight, true},
    {P::TextIndent, Kind::Length, false},
    {P::LetterSpacing, Kind::Number, false},
    {P::WordSpacing, Kind::Number, false},
    {P::BoxShadow, Kind::Shadow, false},
    {P::TextShadow, Kind::Shadow, false},
    {P::FlexGrow, Kind::Number, true},
    {P::FlexShrink, Kind::Number, true},
    {P::FlexBasis, Kind::Length, true},
    {P::Order, Kind::Integer, false},
    {P::RowGap, Kind::Length, true},
    {P::ColumnGap, Kind::Length, true},
    {P::OutlineWidth, Kind::Number, true},
    {P::OutlineColor, Kind::Color, false},
    {P::OutlineOffset, Kind::Number, false},
    {P::Transform, Kind::Transform, false},
};

const Animatable* find(P p) {
    static const std::vector<const Animatable*> byId = [] {
        std::vector<const Animatable*> v(size_t(kCssPropertyCount) + 1, nullptr);
        for (const Animatable& a : kAnimatable)
            v[size_t(a.property)] = &a;
        return v;
    }();
    return size_t(p) < byId.size() ? byId[size_t(p)] : nullptr;
}

// The field of a property of each kind.
Length* lengthOf(P p, ComputedStyle& s) {
    switch (p) {
    case P::Top:
    case P::Right:
    case P::Bottom:
    case P::Left:
        return &s.offset[int(p) - int(P::Top)];
    case P::Width:
        return &s.width;
    case P::Height:
        return &s.height;
    case P::MinWidth:
        return &s.minWidth;
    case P::MinHeight:
        return &s.minHeight;
    case P::MaxWidth:
        return &s.maxWidth;
    case P::MaxHeight:
        return &s.maxHeight;
    case P::MarginTop:
    case P::MarginRight:
    case P::MarginBottom:
    case P::MarginLeft:
        return &s.margin[int(p) - int(P::MarginTop)];
    case P::PaddingTop:
    case P::PaddingRight:
    case P::PaddingBottom:
    case P::PaddingLeft:
        return &s.padding[int(p) - int(P::PaddingTop)];
    case P::TextIndent:
        return &s.textIndent;
    case P::FlexBasis:
        return &s.flexBasis;
    case P::RowGap:
        return &s.rowGap;
    case P::ColumnGap:
        return &s.columnGap;
    default:
        return nullptr;
    }
}

float* numberOf(P p, ComputedStyle& s) {
    switch (p) {
    case P::BorderTopWidth:
    case P::BorderRightWidth:
    case P::BorderBottomWidth:
    case P::BorderLeftWidth:
        return &s.borderWidth[int(p) - int(P::BorderTopWidth)];
    case P::Opacity:
        return &s.opacity;
    case P::FontSize:
        return &s.fontSize;
    case P::LetterSpacing:
        return &s.letterSpacing;
    case P::WordSpacing:
        return &s.wordSpacing;
    case P::FlexGrow:
        return &s.flexGrow;
    case P::FlexShrink:
        return &s.flexShrink;
    case P::OutlineWidth:
        return &s.outlineWidth;
    case P::OutlineOffset:
        return &s.outlineOffset;
    default:
        return nullptr;
    }
}

int* integerOf(P p, ComputedStyle& s) {
    switch (p) {
    case P::ZIndex:
        return &s.zIndex;
    case P::FontWeight:
        return &s.fontWeight;
    case P::Order:
        return &s.order;
    default:
        return nullptr;
    }
}

uint32_t* colorOf(P p, ComputedStyle& s) {
    switch (p) {
    case P::BorderTopColor:
    case P::BorderRightColor:
    case P::BorderBottomColor:
    case P::BorderLeftColor:
        return &s.borderColor[int(p) - int(P::BorderTopColor)];
    case P::Color:
        return &s.color;
    case P::BackgroundColor:
        return &s.backgroundColor;
    case P::OutlineColor:
        return &s.outlineColor;
    default:
        return nullptr;
    }
}

std::string* textOf(P p, ComputedStyle& s) {
    switch (p) {
    case P::BoxShadow:
        return &s.boxShadow;
    case P::TextShadow:
        return &s.textShadow;
    case P::Transform:
        return &s.transform;
    default:
        return nullptr;
    }
}

template <class F>
auto field(F f, P p, const ComputedStyle& s) {
    return f(p, const_cast<ComputedStyle&>(s));
}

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
    return "matrix(" + num(m.a) + ", " + num(m.b) + ", " + num(m.c) + ", " + num(m.d) + ", " + num(m.e) + ", " +
           num(m.f) + ")";
}

// --- Shadows --------------------------------------------------------------

struct Shadow {
    double x = 0, y = 0, blur = 0, spread = 0;
    uint32_t color = 0;
    bool inset = false;
};

bool parseShadowList(const std::string& text, uint32_t currentColor, std::vector<Shadow>& out) {
    out.clear();
    if (text.empty() || text == "none")
        return true;
    std::vector<std::vector<std::string>> layers(1);
    std::string token;
    int depth = 0;
    auto flush = [&] {
        if (!token.empty())
            layers.back().push_back(token);
        token.clear();
    };
    for (char c : text) {
        if (c == '(')
            ++depth;
        if (c == ')')
            --depth;
        if (depth == 0 && c == ',') {
            flush();
            layers.emplace_back();
        } else if (depth == 0 && (c == ' ' || c == '\t')) {
            flush();
        } else {
            token += c;
        }
    }
    flush();
    for (auto& tokens : layers) {
        Shadow s;
        s.color = currentColor;
        std::vector<double> lengths;
        for (auto& t : tokens) {
            if (t == "inset") {
                s.inset = true;
                continue;
            }
            char* end = nullptr;
            double v = strtod(t.c_str(), &end);
            if (end != t.c_str() && (std::string(end) == "px" || (*end == 0 && v == 0))) {
                lengths.push_back(v);
                continue;
            }
            uint32_t c;
            if (!parseColor(t, c))
                return false;
            s.color = c;
        }
        if (lengths.size() < 2 || lengths.size() > 4)
            return false;
        s.x = lengths[0];
        s.y = lengths[1];
        s.blur = lengths.size() > 2 ? lengths[2] : 0;
        s.spread = lengths.size() > 3 ? lengths[3] : 0;
        out.push_back(s);
    }
    return true;
}

std::string px(double v) { return num(v) + "px"; }

std::string serializeShadows(const std::vector<Shadow>& list, bool text) {
    if (list.empty())
        return "none";
    std::string s;
    for (const Shadow& sh : list) {
        if (!s.empty())
            s += ", ";
        s += serializeColor(sh.color) + " " + px(sh.x) + " " + px(sh.y) + " " + px(sh.blur);
        if (!text)
            s += " " + px(sh.spread) + (sh.inset ? " inset" : "");
    }
    return s;
}

bool shadowsInterpolate(const std::vector<Shadow>& a, const std::vector<Shadow>& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i].inset != b[i].inset)
            return false;
    return true;
}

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

std::string interpolateShadows(const std::string& a, uint32_t colorA, const std::string& b, uint32_t colorB,
                               double t, bool text) {
    std::vector<Shadow> sa, sb;
    if (!parseShadowList(a, colorA, sa) || !parseShadowList(b, colorB, sb) || !shadowsInterpolate(sa, sb))
        return t < 0.5 ? a : b;
    // The shorter list grows by transparent shadows of nothing.
    while (sa.size() < sb.size()) {
        Shadow z;
        z.inset = sb[sa.size()].inset;
        sa.push_back(z);
    }
    while (sb.size() < sa.size()) {
        Shadow z;
        z.inset = sa[sb.size()].inset;
        sb.push_back(z);
    }
    std::vector<Shadow> out(sa.size());
    for (size_t i = 0; i < out.size(); ++i) {
        out[i].x = lerp(sa[i].x, sb[i].x, t);
        out[i].y = lerp(sa[i].y, sb[i].y, t);
        out[i].blur = std::max(0.0, lerp(sa[i].blur, sb[i].blur, t));
        out[i].spread = lerp(sa[i].spread, sb[i].spread, t);
        out[i].color = interpolateColor(sa[i].color, sb[i].color, t);
        out[i].inset = sa[i].inset;
    }
    return serializeShadows(out, text);
}

bool isInterpolableProperty(CssProperty p) { return find(p) != nullptr; }

const std::vector<CssProperty>& interpolableProperties() {
    static const std::vector<CssProperty> all = [] {
        std::vector<CssProperty> v;
        for (const Animatable& a : kAnimatable)
            v.push_back(a.property);
        return v;
    }();
    return all;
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
         {P::BorderTopLeftRadius, P::BorderTopRightRadius, P::BorderBottomRightRadius, P::BorderBottomLeftRadius}},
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

bool sameValue(CssProperty p, const ComputedStyle& a, const ComputedStyle& b) {
    const Animatable* info = find(p);
    if (!info) {
        ComputedStyle c = a;
        copyPropertyValue(p, c, b);
        return c == a;
    }
    switch (info->kind) {
    case Kind::Length:
        return *field(lengthOf, p, a) == *field(lengthOf, p, b);
    case Kind::Number:
        return *field(numberOf, p, a) == *field(numberOf, p, b);
    case Kind::Integer:
        return *field(integerOf, p, a) == *field(integerOf, p, b) &&
               (p != P::ZIndex || a.zIndexAuto == b.zIndexAuto);
    case Kind::Color:
        return *field(colorOf, p, a) == *field(colorOf, p, b);
    case Kind::Radius: {
        int k = int(p) - int(P::BorderTopLeftRadius);
        return a.borderRadius[k] == b.borderRadius[k] && a.borderRadiusY[k] == b.borderRadiusY[k];
    }
    case Kind::LineHeight:
        return a.lineHeightNormal == b.lineHeightNormal && a.lineHeightIsNumber == b.lineHeightIsNumber &&
               a.lineHeight == b.lineHeight;
    case Kind::Visibility:
        return a.visibility == b.visibility;
    case Kind::Transform:
    case Kind::Shadow:
        if (*field(textOf, p, a) != *field(textOf, p, b))
            return false;
        // A shadow without a colour follows currentColor.
        return info->kind != Kind::Shadow || a.color == b.color || *field(textOf, p, a) == "none";
    }
    return false;
}

bool canInterpolate(CssProperty p, const ComputedStyle& a, const ComputedStyle& b) {
    const Animatable* info = find(p);
    if (!info)
        return false;
    switch (info->kind) {
    case Kind::Length:
        return lengthsInterpolate(*field(lengthOf, p, a), *field(lengthOf, p, b));
    case Kind::Integer:
        return p != P::ZIndex || (!a.zIndexAuto && !b.zIndexAuto);
    case Kind::Radius: {
        int k = int(p) - int(P::BorderTopLeftRadius);
        return lengthsInterpolate(a.borderRadius[k], b.borderRadius[k]) &&
               lengthsInterpolate(a.borderRadiusY[k], b.borderRadiusY[k]);
    }
    case Kind::LineHeight:
        return !a.lineHeightNormal && !b.lineHeightNormal && a.lineHeightIsNumber == b.lineHeightIsNumber;
    case Kind::Transform: {
        std::vector<Function> fa, fb;
        return parseFunctions(a.transform, fa) && parseFunctions(b.transform, fb);
    }
    case Kind::Shadow: {
        std::vector<Shadow> sa, sb;
        const std::string& ta = *field(textOf, p, a);
        const std::string& tb = *field(textOf, p, b);
        return parseShadowList(ta, a.color, sa) && parseShadowList(tb, b.color, sb) && shadowsInterpolate(sa, sb);
    }
    case Kind::Number:
    case Kind::Color:
    case Kind::Visibility:
        return true;
    }
    return false;
}

void interpolateProperty(CssProperty p, const ComputedStyle& a, const ComputedStyle& b, double t,
                         ComputedStyle& out) {
    const Animatable* info = find(p);
    if (!info || !canInterpolate(p, a, b)) {
        copyPropertyValue(p, out, t < 0.5 ? a : b);
        return;
    }
    switch (info->kind) {
    case Kind::Length:
        *lengthOf(p, out) = lerpLength(*field(lengthOf, p, a), *field(lengthOf, p, b), t, info->nonNegative);
        break;
    case Kind::Number: {
        double v = lerp(*field(numberOf, p, a), *field(numberOf, p, b), t);
        if (info->nonNegative)
            v = std::max(0.0, v);
        if (p == P::Opacity)
            v = std::min(1.0, v);
        *numberOf(p, out) = float(v);
        break;
    }
    case Kind::Integer: {
        double v = lerp(*field(integerOf, p, a), *field(integerOf, p, b), t);
        if (p == P::FontWeight)
            v = std::clamp(v, 1.0, 1000.0);
        *integerOf(p, out) = int(std::lround(v));
        if (p == P::ZIndex)
            out.zIndexAuto = false;
        break;
    }
    case Kind::Color:
        *colorOf(p, out) = interpolateColor(*field(colorOf, p, a), *field(colorOf, p, b), t);
        if (p >= P::BorderTopColor && p <= P::BorderLeftColor)
            out.borderColorCurrent[int(p) - int(P::BorderTopColor)] = false;
        if (p == P::OutlineColor)
            out.outlineColorCurrent = false;
        break;
    case Kind::Radius: {
        int k = int(p) - int(P::BorderTopLeftRadius);
        out.borderRadius[k] = lerpLength(a.borderRadius[k], b.borderRadius[k], t, true);
        out.borderRadiusY[k] = lerpLength(a.borderRadiusY[k], b.borderRadiusY[k], t, true);
        break;
    }
    case Kind::LineHeight:
        out.lineHeightNormal = false;
        out.lineHeightIsNumber = a.lineHeightIsNumber;
        out.lineHeight = std::max(0.0f, float(lerp(a.lineHeight, b.lineHeight, t)));
        break;
    case Kind::Visibility:
        if (t <= 0)
            out.visibility = a.visibility;
        else if (t >= 1)
            out.visibility = b.visibility;
        else
            out.visibility = a.visibility == Visibility::Visible || b.visibility == Visibility::Visible
                                 ? Visibility::Visible
                                 : (t < 0.5 ? a.visibility : b.visibility);
        break;
    case Kind::Transform:
        out.transform = interpolateTransform(a.transform, b.transform, t);
        break;
    case Kind::Shadow: {
        bool text = p == P::TextShadow;
        *textOf(p, out) =
            interpolateShadows(*field(textOf, p, a), a.color, *field(textOf, p, b), b.color, t, text);
        break;
    }
    }
}

}  // namespace wke
