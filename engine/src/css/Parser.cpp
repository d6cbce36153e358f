// Style sheet parsing: rules, at-rules, declarations and shorthands.
#include "core/Text.h"
#include "css/Color.h"
#include "css/StyleSheet.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace wke {

namespace {

using T = CssTokenType;
constexpr int kMaxNesting = 16;

struct Range {
    size_t begin, end;  // token indexes, end exclusive
    bool empty() const { return begin >= end; }
};

bool isLengthUnit(const std::string& u) {
    static const char* const kUnits[] = {"px", "em", "rem", "pt",   "pc",   "in", "cm", "mm",
                                         "q",  "vw", "vh",  "vmin", "vmax", "ex", "ch"};
    for (const char* k : kUnits)
        if (u == k)
            return true;
    return false;
}

bool oneOf(const std::string& s, std::initializer_list<const char*> list) {
    for (const char* k : list)
        if (equalsIgnoringCase(s, k))
            return true;
    return false;
}

class Parser {
public:
    explicit Parser(std::string_view text) : src_(text), t_(tokenizeCss(text)) {}

    StyleSheet sheet() {
        StyleSheet out;
        rules(Range{0, t_.size() - 1}, out, -1, 0, true);
        return out;
    }

    std::vector<CssDeclaration> declarationsOnly() {
        std::vector<CssDeclaration> out;
        declarations(Range{0, t_.size() - 1}, out);
        return out;
    }

    std::vector<CssToken>& tokens() { return t_; }
    std::string_view source() const { return src_; }

    // Shorthand expansion of one declaration whose value is r.
    bool expand(const std::string& name, Range r, bool important, std::vector<CssDeclaration>& out);

private:
    // Index of the token closing the block opened at open (or end).
    size_t matching(size_t open, size_t end) const {
        int depth = 0;
        for (size_t i = open; i < end; ++i) {
            T ty = t_[i].type;
            if (ty == T::LeftBrace || ty == T::LeftBracket || ty == T::LeftParen || ty == T::Function)
                ++depth;
            else if (ty == T::RightBrace || ty == T::RightBracket || ty == T::RightParen) {
                if (--depth == 0)
                    return i;
            }
        }
        return end;
    }

    std::string text(Range r) const {
        while (!r.empty() && t_[r.begin].is(T::Whitespace))
            ++r.begin;
        while (!r.empty() && t_[r.end - 1].is(T::Whitespace))
            --r.end;
        if (r.empty())
            return {};
        return std::string(src_.substr(t_[r.begin].start, t_[r.end - 1].end - t_[r.begin].start));
    }

    void rules(Range r, StyleSheet& out, int media, int depth, bool top) {
        size_t i = r.begin;
        while (i < r.end) {
            const CssToken& tok = t_[i];
            if (tok.is(T::Whitespace) || (top && (tok.is(T::CDO) || tok.is(T::CDC)))) {
                ++i;
                continue;
            }
            if (tok.is(T::AtKeyword)) {
                i = atRule(i, r.end, out, media, depth);
                continue;
            }
            // Qualified rule: prelude up to a block.
            size_t j = i;
            while (j < r.end && !t_[j].is(T::LeftBrace)) {
                if (t_[j].is(T::LeftParen) || t_[j].is(T::Function) || t_[j].is(T::LeftBracket))
                    j = matching(j, r.end);
                if (j < r.end)
                    ++j;
            }
            if (j >= r.end)
                return;  // a prelude without a block ends the sheet
            size_t close = matching(j, r.end);
            std::string selector = text(Range{i, j});
            if (auto sel = SelectorList::parse(selector)) {
                StyleRule rule{std::move(*sel), {}, media};
                declarations(Range{j + 1, close}, rule.declarations);
                if (!rule.declarations.empty())
                    out.rules.push_back(std::move(rule));
            }
            i = close < r.end ? close + 1 : r.end;
        }
    }

    size_t atRule(size_t i, size_t end, StyleSheet& out, int media, int depth) {
        std::string name = t_[i].value;
        size_t j = i + 1;
        while (j < end && !t_[j].is(T::LeftBrace) && !t_[j].is(T::Semicolon)) {
            if (t_[j].is(T::LeftParen) || t_[j].is(T::Function) || t_[j].is(T::LeftBracket))
                j = matching(j, end);
            if (j < end)
                ++j;
        }
        Range prelude{i + 1, j};
        if (j >= end)
            return end;
        if (t_[j].is(T::Semicolon)) {
            if (name == "import" && out.rules.empty()) {
                size_t k = prelude.begin;
                while (k < prelude.end && t_[k].is(T::Whitespace))
                    ++k;
                if (k < prelude.end) {
                    std::string url;
                    if (t_[k].is(T::Url) || t_[k].is(T::String)) {
                        url = t_[k].value;
                        ++k;
                    } else if (t_[k].is(T::Function) && t_[k].value == "url") {
                        size_t c = matching(k, prelude.end);
                        for (size_t m = k + 1; m < c; ++m)
                            if (t_[m].is(T::String))
                                url = t_[m].value;
                        k = c + 1;
                    }
                    std::string mediaText = text(Range{k, prelude.end});
                    int m = media;
                    if (!mediaText.empty())
                        m = addMedia(out, media, mediaText);
                    if (!url.empty())
                        out.imports.push_back({url, m});
                }
            }
            return j + 1;
        }
        size_t close = matching(j, end);
        if (name == "media" && depth < kMaxNesting) {
            int m = addMedia(out, media, text(prelude));
            rules(Range{j + 1, close}, out, m, depth + 1, false);
        }
        if (name == "font-face") {
            // Descriptors as name: value text, one per semicolon.
            FontFaceRule rule;
            size_t k = j + 1;
            while (k < close) {
                size_t e = k;
                while (e < close && !t_[e].is(T::Semicolon)) {
                    if (t_[e].is(T::LeftParen) || t_[e].is(T::Function) || t_[e].is(T::LeftBracket))
                        e = matching(e, close);
                    if (e < close)
                        ++e;
                }
                size_t n = k;
                while (n < e && t_[n].is(T::Whitespace))
                    ++n;
                if (n < e && t_[n].is(T::Ident)) {
                    std::string key = asciiLower(t_[n].value);
                    size_t c = n + 1;
                    while (c < e && t_[c].is(T::Whitespace))
                        ++c;
                    if (c < e && t_[c].is(T::Colon))
                        rule.descriptors.emplace_back(key, text(Range{c + 1, e}));
                }
                k = e + 1;
            }
            out.fontFaces.push_back(std::move(rule));
        }
        // @keyframes, @supports, @page and the rest: skipped.
        return close < end ? close + 1 : end;
    }

    int addMedia(StyleSheet& out, int outer, const std::string& text) {
        MediaQueryList list;
        list.text = outer >= 0 ? out.media[size_t(outer)].text + "\n" + text : text;
        out.media.push_back(std::move(list));
        return int(out.media.size() - 1);
    }

    void declarations(Range r, std::vector<CssDeclaration>& out) {
        size_t i = r.begin;
        while (i < r.end) {
            size_t j = i;
            while (j < r.end && !t_[j].is(T::Semicolon)) {
                if (t_[j].is(T::LeftParen) || t_[j].is(T::Function) || t_[j].is(T::LeftBracket) ||
                    t_[j].is(T::LeftBrace))
                    j = matching(j, r.end);
                if (j < r.end)
                    ++j;
            }
            declaration(Range{i, j}, out);
            i = j + 1;
        }
    }

    void declaration(Range r, std::vector<CssDeclaration>& out) {
        size_t i = r.begin;
        while (i < r.end && t_[i].is(T::Whitespace))
            ++i;
        if (i >= r.end || !t_[i].is(T::Ident))
            return;
        std::string name = asciiLower(t_[i].value);
        ++i;
        while (i < r.end && t_[i].is(T::Whitespace))
            ++i;
        if (i >= r.end || !t_[i].is(T::Colon))
            return;
        ++i;
        Range value{i, r.end};
        trim(value);
        bool important = false;
        // "! important" at the end.
        if (value.end - value.begin >= 2) {
            size_t k = value.end - 1;
            if (t_[k].is(T::Ident) && equalsIgnoringCase(t_[k].value, "important")) {
                size_t b = k;
                while (b > value.begin && t_[b - 1].is(T::Whitespace))
                    --b;
                if (b > value.begin && t_[b - 1].isDelim('!')) {
                    important = true;
                    value.end = b - 1;
                    trim(value);
                }
            }
        }
        if (value.empty())
            return;
        for (size_t k = value.begin; k < value.end; ++k)
            if (t_[k].is(T::BadString) || t_[k].is(T::BadUrl) || t_[k].is(T::LeftBrace))
                return;
        // Prefixed names pages still write for these.
        for (const char* prefixed : {"-webkit-background-clip", "-webkit-filter", "-webkit-backdrop-filter",
                                     "-webkit-transform", "-webkit-transform-origin", "-webkit-text-shadow"})
            if (name == prefixed)
                name = name.substr(8);
        expand(name, value, important, out);
    }

public:
    void trim(Range& r) const {
        while (!r.empty() && t_[r.begin].is(T::Whitespace))
            ++r.begin;
        while (!r.empty() && t_[r.end - 1].is(T::Whitespace))
            --r.end;
    }

    // Space-separated components at depth 0 (a function with its arguments
    // is one component; '/' is a component of its own).
    std::vector<Range> components(Range r) const {
        std::vector<Range> out;
        size_t i = r.begin;
        while (i < r.end) {
            if (t_[i].is(T::Whitespace)) {
                ++i;
                continue;
            }
            size_t start = i;
            if (t_[i].isDelim('/') || t_[i].is(T::Comma)) {
                out.push_back({i, i + 1});
                ++i;
                continue;
            }
            while (i < r.end && !t_[i].is(T::Whitespace) && !t_[i].isDelim('/') && !t_[i].is(T::Comma)) {
                if (t_[i].is(T::Function) || t_[i].is(T::LeftParen))
                    i = matching(i, r.end);
                if (i < r.end)
                    ++i;
            }
            out.push_back({start, i});
        }
        return out;
    }

    CssDeclaration make(CssProperty p, Range r, bool important) const {
        CssDeclaration d;
        d.property = p;
        d.important = important;
        d.text = text(r);
        Range t = r;
        trim(t);
        d.tokens.assign(t_.begin() + long(t.begin), t_.begin() + long(t.end));
        return d;
    }

    static CssDeclaration keyword(CssProperty p, const char* word, bool important) {
        CssDeclaration d;
        d.property = p;
        d.important = important;
        d.text = word;
        CssToken tok;
        tok.type = T::Ident;
        tok.value = word;
        d.tokens.push_back(tok);
        return d;
    }

    bool isLength(Range c) const {
        if (c.end - c.begin == 1) {
            const CssToken& k = t_[c.begin];
            if (k.is(T::Dimension))
                return isLengthUnit(k.value);
            if (k.is(T::Number))
                return k.number == 0;
            if (k.is(T::Percentage))
                return true;
        }
        return t_[c.begin].is(T::Function) && oneOf(t_[c.begin].value, {"calc", "-webkit-calc"});
    }
    bool isColor(Range c) const {
        const CssToken& k = t_[c.begin];
        if (k.is(T::Hash))
            return true;
        if (k.is(T::Function))
            return oneOf(k.value, {"rgb", "rgba", "hsl", "hsla"});
        if (!k.is(T::Ident) || c.end - c.begin != 1)
            return false;
        if (equalsIgnoringCase(k.value, "currentcolor"))
            return true;
        uint32_t argb;
        return parseColor(k.value, argb);
    }
    bool isIdent(Range c, std::initializer_list<const char*> words) const {
        return c.end - c.begin == 1 && t_[c.begin].is(T::Ident) && oneOf(t_[c.begin].value, words);
    }
    bool isNumber(Range c) const { return c.end - c.begin == 1 && t_[c.begin].is(T::Number); }

private:
    std::string_view src_;
    std::vector<CssToken> t_;
};

const CssProperty kMargin[] = {CssProperty::MarginTop, CssProperty::MarginRight, CssProperty::MarginBottom,
                               CssProperty::MarginLeft};
const CssProperty kPadding[] = {CssProperty::PaddingTop, CssProperty::PaddingRight,
                                CssProperty::PaddingBottom, CssProperty::PaddingLeft};
const CssProperty kBorderWidth[] = {CssProperty::BorderTopWidth, CssProperty::BorderRightWidth,
                                    CssProperty::BorderBottomWidth, CssProperty::BorderLeftWidth};
const CssProperty kBorderStyle[] = {CssProperty::BorderTopStyle, CssProperty::BorderRightStyle,
                                    CssProperty::BorderBottomStyle, CssProperty::BorderLeftStyle};
const CssProperty kBorderColor[] = {CssProperty::BorderTopColor, CssProperty::BorderRightColor,
                                    CssProperty::BorderBottomColor, CssProperty::BorderLeftColor};
const CssProperty kRadius[] = {CssProperty::BorderTopLeftRadius, CssProperty::BorderTopRightRadius,
                               CssProperty::BorderBottomRightRadius, CssProperty::BorderBottomLeftRadius};
const CssProperty kInset[] = {CssProperty::Top, CssProperty::Right, CssProperty::Bottom, CssProperty::Left};

bool Parser::expand(const std::string& name, Range r, bool important, std::vector<CssDeclaration>& out) {
    std::vector<Range> c = components(r);
    if (c.empty())
        return false;
    // inherit / initial / unset apply to every longhand of a shorthand.
    bool global = c.size() == 1 && isIdent(c[0], {"inherit", "initial", "unset"});
    auto all = [&](std::initializer_list<const CssProperty*> groups,
                   std::initializer_list<CssProperty> more = {}) {
        for (auto* g : groups)
            for (int k = 0; k < 4; ++k)
                out.push_back(make(g[k], c[0], important));
        for (CssProperty p : more)
            out.push_back(make(p, c[0], important));
        return true;
    };
    // Four sides from one to four values.
    auto sides = [&](const CssProperty* props, bool lengths) {
        size_t n = c.size();
        if (n > 4)
            return false;
        for (auto& x : c)
            if (lengths && !isLength(x) && !isIdent(x, {"auto"}))
                return false;
        static const int kMap[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
        for (int k = 0; k < 4; ++k)
            out.push_back(make(props[k], c[size_t(kMap[n - 1][k])], important));
        return true;
    };
    if (name == "margin")
        return global ? all({kMargin}) : sides(kMargin, true);
    if (name == "padding")
        return global ? all({kPadding}) : sides(kPadding, true);
    if (name == "inset")
        return global ? all({kInset}) : sides(kInset, true);
    if (name == "border-width")
        return global ? all({kBorderWidth}) : sides(kBorderWidth, false);
    if (name == "border-style")
        return global ? all({kBorderStyle}) : sides(kBorderStyle, false);
    if (name == "border-color")
        return global ? all({kBorderColor}) : sides(kBorderColor, false);
    if (name == "border-radius" || name == "-webkit-border-radius") {
        if (global)
            return all({kRadius});
        // "h1 h2 h3 h4 / v1 v2 v3 v4": each corner gets "h v".
        std::vector<Range> h, v;
        bool slash = false;
        for (auto& x : c) {
            if (t_[x.begin].isDelim('/')) {
                if (slash)
                    return false;
                slash = true;
                continue;
            }
            (slash ? v : h).push_back(x);
        }
        if (h.empty() || h.size() > 4 || (slash && (v.empty() || v.size() > 4)))
            return false;
        for (auto* list : {&h, &v})
            for (auto& x : *list)
                if (!isLength(x))
                    return false;
        static const int kMap[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
        for (int k = 0; k < 4; ++k) {
            CssDeclaration d = make(kRadius[k], h[size_t(kMap[h.size() - 1][k])], important);
            if (!v.empty()) {
                CssDeclaration dv = make(kRadius[k], v[size_t(kMap[v.size() - 1][k])], important);
                CssToken space;
                space.type = T::Whitespace;
                d.tokens.push_back(space);
                d.tokens.insert(d.tokens.end(), dv.tokens.begin(), dv.tokens.end());
                d.text += " " + dv.text;
            }
            out.push_back(std::move(d));
        }
        return true;
    }
    if (name == "border" || name == "border-top" || name == "border-right" || name == "border-bottom" ||
        name == "border-left") {
        int side = name == "border-top"      ? 0
                   : name == "border-right"  ? 1
                   : name == "border-bottom" ? 2
                   : name == "border-left"   ? 3
                                             : -1;
        int from = side < 0 ? 0 : side, to = side < 0 ? 4 : side + 1;
        if (global) {
            for (int k = from; k < to; ++k) {
                out.push_back(make(kBorderWidth[k], c[0], important));
                out.push_back(make(kBorderStyle[k], c[0], important));
                out.push_back(make(kBorderColor[k], c[0], important));
            }
            return true;
        }
        const Range* width = nullptr;
        const Range* style = nullptr;
        const Range* color = nullptr;
        for (auto& x : c) {
            if (!width && (isLength(x) || isIdent(x, {"thin", "medium", "thick"})))
                width = &x;
            else if (!style && isIdent(x, {"none", "hidden", "dotted", "dashed", "solid", "double", "groove",
                                           "ridge", "inset", "outset"}))
                style = &x;
            else if (!color && isColor(x))
                color = &x;
            else
                return false;
        }
        for (int k = from; k < to; ++k) {
            out.push_back(width ? make(kBorderWidth[k], *width, important)
                                : keyword(kBorderWidth[k], "medium", important));
            out.push_back(style ? make(kBorderStyle[k], *style, important)
                                : keyword(kBorderStyle[k], "none", important));
            out.push_back(color ? make(kBorderColor[k], *color, important)
                                : keyword(kBorderColor[k], "currentcolor", important));
        }
        return true;
    }
    if (name == "background") {
        const CssProperty kAll[] = {CssProperty::BackgroundColor, CssProperty::BackgroundImage,
                                    CssProperty::BackgroundRepeat, CssProperty::BackgroundPosition,
                                    CssProperty::BackgroundSize};
        if (global) {
            for (CssProperty p : kAll)
                out.push_back(make(p, c[0], important));
            return true;
        }
        // Several layers: the images with their own positions, sizes and
        // repeats stay one text (the painter reads it layer by layer); the
        // colour comes from the last layer.
        bool layered = false;
        for (auto& x : c)
            layered |= t_[x.begin].is(T::Comma);
        if (layered) {
            size_t lastComma = 0;
            for (size_t i = 0; i < c.size(); ++i)
                if (t_[c[i].begin].is(T::Comma))
                    lastComma = i;
            const Range* colour = nullptr;
            for (size_t i = lastComma + 1; i < c.size(); ++i)
                if (isColor(c[i]))
                    colour = &c[i];
            out.push_back(colour ? make(CssProperty::BackgroundColor, *colour, important)
                                 : keyword(CssProperty::BackgroundColor, "transparent", important));
            out.push_back(make(CssProperty::BackgroundImage, r, important));
            out.push_back(keyword(CssProperty::BackgroundRepeat, "repeat", important));
            CssDeclaration d = keyword(CssProperty::BackgroundPosition, "0%", important);
            d.text = "0% 0%";
            d.tokens.clear();
            out.push_back(d);
            out.push_back(keyword(CssProperty::BackgroundSize, "auto", important));
            out.push_back(keyword(CssProperty::BackgroundClip, "border-box", important));
            out.push_back(keyword(CssProperty::BackgroundOrigin, "padding-box", important));
            return true;
        }
        Range color{0, 0}, image{0, 0}, repeat{0, 0}, position{0, 0}, size{0, 0}, box1{0, 0}, box2{0, 0};
        bool afterSlash = false;
        for (auto& x : c) {
            const CssToken& k = t_[x.begin];
            if (k.isDelim('/')) {
                afterSlash = true;
                continue;
            }
            if (k.is(T::Comma))
                return false;  // several layers: not supported
            if (afterSlash) {
                if (size.empty())
                    size = x;
                else
                    size.end = x.end;
            } else if (isColor(x) && color.empty()) {
                color = x;
            } else if ((k.is(T::Url) ||
                        (k.is(T::Function) &&
                         (k.value == "url" || k.value.find("gradient") != std::string::npos)) ||
                        isIdent(x, {"none"})) &&
                       image.empty()) {
                image = x;
            } else if (isIdent(x, {"repeat", "repeat-x", "repeat-y", "no-repeat", "space", "round"})) {
                if (repeat.empty())
                    repeat = x;
                else
                    repeat.end = x.end;
            } else if (isLength(x) || isIdent(x, {"left", "right", "top", "bottom", "center"})) {
                if (position.empty())
                    position = x;
                else
                    position.end = x.end;
            } else if (isIdent(x, {"border-box", "padding-box", "content-box", "text"})) {
                // origin, then clip (one box: both)
                if (box1.empty())
                    box1 = x;
                else
                    box2 = x;
            } else if (isIdent(x, {"scroll", "fixed", "local"})) {
                // attachment: not kept
            } else {
                return false;
            }
        }
        out.push_back(color.empty() ? keyword(CssProperty::BackgroundColor, "transparent", important)
                                    : make(CssProperty::BackgroundColor, color, important));
        out.push_back(image.empty() ? keyword(CssProperty::BackgroundImage, "none", important)
                                    : make(CssProperty::BackgroundImage, image, important));
        out.push_back(repeat.empty() ? keyword(CssProperty::BackgroundRepeat, "repeat", important)
                                     : make(CssProperty::BackgroundRepeat, repeat, important));
        if (position.empty()) {
            CssDeclaration d = keyword(CssProperty::BackgroundPosition, "0%", important);
            d.text = "0% 0%";
            d.tokens.clear();
            out.push_back(d);
        } else {
            out.push_back(make(CssProperty::BackgroundPosition, position, important));
        }
        out.push_back(size.empty() ? keyword(CssProperty::BackgroundSize, "auto", important)
                                   : make(CssProperty::BackgroundSize, size, important));
        out.push_back(box1.empty() ? keyword(CssProperty::BackgroundOrigin, "padding-box", important)
                                   : make(CssProperty::BackgroundOrigin, box1, important));
        out.push_back(!box2.empty()   ? make(CssProperty::BackgroundClip, box2, important)
                      : !box1.empty() ? make(CssProperty::BackgroundClip, box1, important)
                                      : keyword(CssProperty::BackgroundClip, "border-box", important));
        return true;
    }
    if (name == "outline") {
        const CssProperty kAll[] = {CssProperty::OutlineWidth, CssProperty::OutlineStyle,
                                    CssProperty::OutlineColor};
        if (global) {
            for (CssProperty p : kAll)
                out.push_back(make(p, c[0], important));
            return true;
        }
        const Range* width = nullptr;
        const Range* style = nullptr;
        const Range* color = nullptr;
        for (auto& x : c) {
            if (!width && (isLength(x) || isIdent(x, {"thin", "medium", "thick"})))
                width = &x;
            else if (!style && isIdent(x, {"none", "auto", "dotted", "dashed", "solid", "double", "groove",
                                           "ridge", "inset", "outset"}))
                style = &x;
            else if (!color && (isColor(x) || isIdent(x, {"invert"})))
                color = &x;
            else
                return false;
        }
        out.push_back(width ? make(CssProperty::OutlineWidth, *width, important)
                            : keyword(CssProperty::OutlineWidth, "medium", important));
        out.push_back(style ? make(CssProperty::OutlineStyle, *style, important)
                            : keyword(CssProperty::OutlineStyle, "none", important));
        out.push_back(color ? make(CssProperty::OutlineColor, *color, important)
                            : keyword(CssProperty::OutlineColor, "currentcolor", important));
        return true;
    }
    if (name == "font") {
        const CssProperty kAll[] = {CssProperty::FontStyle,  CssProperty::FontVariant,
                                    CssProperty::FontWeight, CssProperty::FontSize,
                                    CssProperty::LineHeight, CssProperty::FontFamily};
        if (global) {
            for (CssProperty p : kAll)
                out.push_back(make(p, c[0], important));
            return true;
        }
        Range style{0, 0}, variant{0, 0}, weight{0, 0};
        size_t k = 0;
        for (; k < c.size(); ++k) {
            Range x = c[k];
            if (isIdent(x, {"normal"}))
                continue;
            if (isIdent(x, {"italic", "oblique"}) && style.empty())
                style = x;
            else if (isIdent(x, {"small-caps"}) && variant.empty())
                variant = x;
            else if ((isIdent(x, {"bold", "bolder", "lighter"}) || isNumber(x)) && weight.empty())
                weight = x;
            else
                break;
        }
        if (k >= c.size())
            return false;
        Range size = c[k++];
        if (!isLength(size) && !isIdent(size, {"xx-small", "x-small", "small", "medium", "large", "x-large",
                                               "xx-large", "smaller", "larger"}))
            return false;
        Range lineHeight{0, 0};
        if (k < c.size() && t_[c[k].begin].isDelim('/')) {
            if (k + 1 >= c.size())
                return false;
            lineHeight = c[k + 1];
            k += 2;
        }
        if (k >= c.size())
            return false;
        Range family{c[k].begin, r.end};
        out.push_back(style.empty() ? keyword(CssProperty::FontStyle, "normal", important)
                                    : make(CssProperty::FontStyle, style, important));
        out.push_back(variant.empty() ? keyword(CssProperty::FontVariant, "normal", important)
                                      : make(CssProperty::FontVariant, variant, important));
        out.push_back(weight.empty() ? keyword(CssProperty::FontWeight, "normal", important)
                                     : make(CssProperty::FontWeight, weight, important));
        out.push_back(make(CssProperty::FontSize, size, important));
        out.push_back(lineHeight.empty() ? keyword(CssProperty::LineHeight, "normal", important)
                                         : make(CssProperty::LineHeight, lineHeight, important));
        out.push_back(make(CssProperty::FontFamily, family, important));
        return true;
    }
    if (name == "flex") {
        if (global)
            return all({}, {CssProperty::FlexGrow, CssProperty::FlexShrink, CssProperty::FlexBasis});
        auto num = [&](CssProperty p, const char* v) {
            CssDeclaration d = keyword(p, v, important);
            d.tokens[0].type = T::Number;
            d.tokens[0].number = atof(v);
            d.tokens[0].value.clear();
            return d;
        };
        if (c.size() == 1 && isIdent(c[0], {"none"})) {
            out.push_back(num(CssProperty::FlexGrow, "0"));
            out.push_back(num(CssProperty::FlexShrink, "0"));
            out.push_back(keyword(CssProperty::FlexBasis, "auto", important));
            return true;
        }
        if (c.size() == 1 && isIdent(c[0], {"auto"})) {
            out.push_back(num(CssProperty::FlexGrow, "1"));
            out.push_back(num(CssProperty::FlexShrink, "1"));
            out.push_back(keyword(CssProperty::FlexBasis, "auto", important));
            return true;
        }
        std::vector<Range> numbers;
        const Range* basis = nullptr;
        for (auto& x : c) {
            if (isNumber(x) && numbers.size() < 2 && !basis)
                numbers.push_back(x);
            else if ((isLength(x) || isIdent(x, {"auto", "content"})) && !basis)
                basis = &x;
            else if (isNumber(x) && numbers.size() < 2)
                numbers.push_back(x);
            else
                return false;
        }
        out.push_back(numbers.size() > 0 ? make(CssProperty::FlexGrow, numbers[0], important)
                                         : num(CssProperty::FlexGrow, "1"));
        out.push_back(numbers.size() > 1 ? make(CssProperty::FlexShrink, numbers[1], important)
                                         : num(CssProperty::FlexShrink, "1"));
        if (basis) {
            out.push_back(make(CssProperty::FlexBasis, *basis, important));
        } else {
            CssDeclaration d = keyword(CssProperty::FlexBasis, "0%", important);
            d.tokens[0].type = T::Percentage;
            d.tokens[0].number = 0;
            d.tokens[0].value.clear();
            out.push_back(d);
        }
        return true;
    }
    if (name == "flex-flow") {
        if (global)
            return all({}, {CssProperty::FlexDirection, CssProperty::FlexWrap});
        for (auto& x : c) {
            if (isIdent(x, {"row", "row-reverse", "column", "column-reverse"}))
                out.push_back(make(CssProperty::FlexDirection, x, important));
            else if (isIdent(x, {"wrap", "nowrap", "wrap-reverse"}))
                out.push_back(make(CssProperty::FlexWrap, x, important));
            else
                return false;
        }
        return true;
    }
    if (name == "list-style") {
        if (global)
            return all({}, {CssProperty::ListStyleType, CssProperty::ListStylePosition,
                            CssProperty::ListStyleImage});
        for (auto& x : c) {
            if (isIdent(x, {"inside", "outside"}))
                out.push_back(make(CssProperty::ListStylePosition, x, important));
            else if (t_[x.begin].is(T::Url) || t_[x.begin].is(T::Function))
                out.push_back(make(CssProperty::ListStyleImage, x, important));
            else if (t_[x.begin].is(T::Ident))
                out.push_back(make(CssProperty::ListStyleType, x, important));
            else
                return false;
        }
        return true;
    }
    if (name == "overflow") {
        if (c.size() > 2)
            return false;
        out.push_back(make(CssProperty::OverflowX, c[0], important));
        out.push_back(make(CssProperty::OverflowY, c.size() > 1 ? c[1] : c[0], important));
        return true;
    }
    if (name == "gap" || name == "grid-gap") {
        if (c.size() > 2)
            return false;
        out.push_back(make(CssProperty::RowGap, c[0], important));
        out.push_back(make(CssProperty::ColumnGap, c.size() > 1 ? c[1] : c[0], important));
        return true;
    }
    CssProperty p = cssPropertyByName(name);
    if (p == CssProperty::Count)
        return false;
    out.push_back(make(p, r, important));
    return true;
}

// One media query: "[only|not] type [and (feature: value)]*" or "(feature)...".
bool queryMatches(std::string_view q, double w, double h) {
    std::string s = asciiLower(trimWhitespace(q));
    bool negate = false;
    if (s.compare(0, 4, "not ") == 0) {
        negate = true;
        s = s.substr(4);
    } else if (s.compare(0, 5, "only ") == 0) {
        s = s.substr(5);
    }
    bool result = true;
    size_t i = 0;
    while (i < s.size() && result) {
        while (i < s.size() && isHtmlSpace(s[i]))
            ++i;
        if (i >= s.size())
            break;
        if (s.compare(i, 4, "and ") == 0 || s.compare(i, 4, "and(") == 0) {
            i += 3;
            continue;
        }
        if (s[i] == '(') {
            size_t close = s.find(')', i);
            if (close == std::string::npos)
                return false;
            std::string feature = s.substr(i + 1, close - i - 1);
            i = close + 1;
            size_t colon = feature.find(':');
            std::string fname(trimWhitespace(std::string_view(feature).substr(0, colon)));
            if (colon == std::string::npos) {
                result = fname == "color" || fname == "min-width" || fname == "width" || fname == "height";
                continue;
            }
            std::string value(trimWhitespace(std::string_view(feature).substr(colon + 1)));
            char* end;
            double v = strtod(value.c_str(), &end);
            std::string unit = end;
            if (unit == "em" || unit == "rem")
                v *= 16;
            if (fname == "orientation") {
                result = value == (h >= w ? "portrait" : "landscape");
            } else if (fname == "min-width")
                result = w >= v;
            else if (fname == "max-width")
                result = w <= v;
            else if (fname == "width")
                result = w == v;
            else if (fname == "min-height")
                result = h >= v;
            else if (fname == "max-height")
                result = h <= v;
            else if (fname == "height")
                result = h == v;
            else if (fname == "-webkit-min-device-pixel-ratio" || fname == "min-resolution")
                result = v <= 1;
            else
                result = false;
            continue;
        }
        size_t j = i;
        while (j < s.size() && !isHtmlSpace(s[j]) && s[j] != '(')
            ++j;
        std::string type = s.substr(i, j - i);
        i = j;
        result = type == "all" || type == "screen";
    }
    return negate ? !result : result;
}

}  // namespace

bool MediaQueryList::matches(double w, double h) const {
    // Lines are nested conditions (all must hold); commas separate queries.
    size_t start = 0;
    std::string_view all = text;
    while (start <= all.size()) {
        size_t nl = all.find('\n', start);
        std::string_view line =
            all.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!trimWhitespace(line).empty()) {
            bool any = false;
            size_t i = 0;
            while (i <= line.size()) {
                size_t comma = line.find(',', i);
                std::string_view q =
                    line.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i);
                if (queryMatches(q, w, h))
                    any = true;
                if (comma == std::string_view::npos)
                    break;
                i = comma + 1;
            }
            if (!any)
                return false;
        }
        if (nl == std::string_view::npos)
            break;
        start = nl + 1;
    }
    return true;
}

StyleSheet parseStyleSheet(std::string_view text) { return Parser(text).sheet(); }

std::vector<CssDeclaration> parseDeclarations(std::string_view text) {
    return Parser(text).declarationsOnly();
}

bool parseDeclaration(std::string_view name, std::string_view value, bool important,
                      std::vector<CssDeclaration>& out) {
    Parser p(value);
    auto& toks = p.tokens();
    for (auto& t : toks)
        if (t.is(T::BadString) || t.is(T::BadUrl) || t.is(T::LeftBrace) || t.is(T::Semicolon))
            return false;
    Range r{0, toks.size() - 1};
    p.trim(r);
    if (r.empty())
        return false;
    return p.expand(asciiLower(name), r, important, out);
}

}  // namespace wke
