/*
 * Turns style sheets, style attributes and presentational attributes into a ComputedStyle for each
 * element. update() rebuilds the rule indexes when the viewport or the sheets changed, then
 * recalc() walks the tree downwards; for each element compute() collects the matching rules, picks
 * one winning declaration per property, fills in variables and has apply() write the values. A
 * parent's style must be in place before its children's, because inheritance, em lengths and
 * container lookups read it. The indexes point into the parsed sheets, so both are dropped and
 * rebuilt together. Container sizes come from the last layout and are noted as they are used, so
 * that a later layout can be compared with them.
 */
#include "style/StyleEngine.h"

#include "core/Text.h"
#include "css/Color.h"
#include "text/WebFonts.h"
#include "css/MediaQuery.h"
#include "css/AnimationSyntax.h"
#include "style/Animations.h"
#include "style/Interpolation.h"
#include "style/PropertyTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>

namespace wke {

namespace {

using T = CssTokenType;
// Bounds the recursion of addSheet(). A sheet of the document has depth 0, so imports are followed
// eight levels down, and two sheets that import each other still come to an end.
constexpr int kMaxImportDepth = 8;

// What lengths are relative to while one element's style is computed.
struct LengthContext {
    float fontSize;  // the element's (the parent's while computing font-size)
    float rootFontSize;
    float vw, vh;
    // The nearest size container's content box, for the cq* units (the
    // viewport's when there is none).
    float cqw = -1, cqh = -1;
    // Device pixels per CSS pixel: absolute lengths are kept in device
    // pixels, so layout and painting work at the view's scale.
    float zoom = 1;
};

// Converts v in the given unit to device pixels. The zoom factor goes into the physical units
// only, because font sizes, viewport and container sizes in c are in device pixels already: 1in at
// zoom 2 gives 1 * 2 * 96 = 192, while 2em of a 32 pixel font is 64 at any zoom. The unit has to
// be in lower case to match; an unknown one clears ok and returns 0.
float absoluteUnit(const std::string& unit, double v, const LengthContext& c, bool& ok) {
    ok = true;
    const double z = c.zoom;
    // The view has no bars that come and go: the small, large and dynamic
    // viewport units are the plain ones, and in horizontal text the inline
    // axis is the width.
    std::string_view u = unit;
    // svh, lvw and dvmin lose their first letter and become vh, vw and vmin. The test for the v
    // behind it keeps other units that start with the same letters out.
    if (u.size() >= 3 && (u[0] == 's' || u[0] == 'l' || u[0] == 'd') && u[1] == 'v')
        u.remove_prefix(1);
    // Comes after the prefix is gone, so that dvi and svb end up as vw and vh too.
    if (u == "vi")
        u = "vw";
    else if (u == "vb")
        u = "vh";
    if (u.size() >= 3 && u.compare(0, 2, "cq") == 0) {
        // A negative container size means there is none to use. The two axes are tested apart,
        // since an inline-size container gives a width and leaves the height negative: there 10cqw
        // follows the container and 10cqh the viewport.
        float w = c.cqw >= 0 ? c.cqw : c.vw, h = c.cqh >= 0 ? c.cqh : c.vh;
        std::string_view rest = u.substr(2);
        if (rest == "w" || rest == "i")
            return float(v * w / 100);
        if (rest == "h" || rest == "b")
            return float(v * h / 100);
        // The smaller of the two sizes chosen above, which may come from different boxes: a
        // container 300 wide in a viewport 800 high gives 300, so 50cqmin is 150.
        if (rest == "min")
            return float(v * std::min(w, h) / 100);
        if (rest == "max")
            return float(v * std::max(w, h) / 100);
    }
    if (u == "px")
        return float(v * z);
    if (u == "em")
        return float(v * c.fontSize);
    if (u == "rem")
        return float(v * c.rootFontSize);
    // 72 points make an inch of 96 pixels: 12pt at zoom 1 is 12 * 96 / 72 = 16.
    if (u == "pt")
        return float(v * z * 96 / 72);
    if (u == "pc")
        return float(v * z * 16);
    if (u == "in")
        return float(v * z * 96);
    if (u == "cm")
        return float(v * z * 96 / 2.54);
    if (u == "mm")
        return float(v * z * 96 / 25.4);
    // A quarter of a millimetre, so 101.6 of them make an inch.
    if (u == "q")
        return float(v * z * 96 / 101.6);
    if (u == "vw")
        return float(v * c.vw / 100);
    if (u == "vh")
        return float(v * c.vh / 100);
    if (u == "vmin")
        return float(v * std::min(c.vw, c.vh) / 100);
    if (u == "vmax")
        return float(v * std::max(c.vw, c.vh) / 100);
    // ex and ch take fixed shares of the font size without asking the font: at 16 pixels 1ex is 8
    // and 1ch is 8.8.
    if (u == "ex")
        return float(v * c.fontSize * 0.5);
    if (u == "ch")
        return float(v * c.fontSize * 0.55);
    ok = false;
    return 0;
}

// NaN and infinities become 0 and everything else is held within ten million either way, so values
// computed from huge input still fit an int and keep sums finite.
float clampFinite(double v) {
    if (!std::isfinite(v))
        return 0;
    return float(std::clamp(v, -1e7, 1e7));
}

// calc(): sums and differences of lengths and percentages, products and
// quotients with numbers.
class Calc {
public:
    // Reads the tokens from i up to end. The tokens and the context are kept by reference, so both
    // must outlive the object.
    Calc(const std::vector<CssToken>& t, size_t i, size_t end, const LengthContext& c)
        : t_(t), i_(i), end_(end), c_(c) {}
    // A partial result: a plain number in num, or a length of px pixels plus pct percent. isNumber
    // says which half counts. The default is the number 0.
    struct V {
        double px = 0, pct = 0, num = 0;
        bool isNumber = true, ok = true;
        RefPtr<LengthExpr> expr;  // min()/max() over percentages: no longer px + pct%
    };
    // Reads products joined by + and -, from left to right: 100% - 2 * 8px ends with pct 100 and
    // px -16. It stops at the first token that is neither operator, which the caller has to check.
    // depth counts the nesting for the limit in term().
    V sum(int depth = 0) {
        V a = product(depth);
        for (;;) {
            skip();
            if (i_ >= end_ || !(t_[i_].isDelim('+') || t_[i_].isDelim('-')))
                return a;
            bool minus = t_[i_].isDelim('-');
            ++i_;
            V b = product(depth);
            // A number and a length do not add up (1 + 2px fails). The result of a min() over
            // percentages has no px and pct to add to, so it can only be a whole value or an
            // argument of another comparison.
            if (a.isNumber != b.isNumber || a.expr || b.expr)
                a.ok = false;
            double s = minus ? -1 : 1;
            a.px += s * b.px, a.pct += s * b.pct, a.num += s * b.num;
            a.ok &= b.ok;
        }
    }
    // Where reading stopped, so that toLength() can see whether the expression ended where it
    // should.
    size_t position() const { return i_; }

private:
    void skip() {
        while (i_ < end_ && t_[i_].is(T::Whitespace))
            ++i_;
    }
    // Reads terms joined by * and /, which thereby bind tighter than the sums around them.
    V product(int depth) {
        V a = term(depth);
        for (;;) {
            skip();
            if (i_ >= end_ || !(t_[i_].isDelim('*') || t_[i_].isDelim('/')))
                return a;
            bool divide = t_[i_].isDelim('/');
            ++i_;
            V b = term(depth);
            // At most one factor may be a length and a divisor must be a number: 2 * 10px and 10px
            // / 2 pass, 10px * 10px and 2 / 10px do not.
            if ((!b.isNumber && (divide || !a.isNumber)) || a.expr || b.expr)
                a.ok = false;
            if (b.isNumber) {
                // A division by zero gets the factor 0 and is marked as failed, so no infinity
                // gets into the parts.
                double f = divide ? (b.num == 0 ? 0 : 1 / b.num) : b.num;
                if (divide && b.num == 0)
                    a.ok = false;
                a.px *= f, a.pct *= f, a.num *= f;
            } else {
                // Here b is the length and a the number before it, so b is scaled and takes over
                // as the running value: 2 * (10px + 5%) becomes 20px and 10%.
                b.px *= a.num, b.pct *= a.num;
                b.ok &= a.ok;
                a = b;
            }
        }
    }
    // Reads one operand: a number, percentage, dimension, comparison function or bracketed sum.
    V term(int depth) {
        skip();
        V v;
        // Each bracket or function adds one to depth, so a value nested more than 32 deep fails
        // instead of using up the stack.
        if (i_ >= end_ || depth > 32) {
            v.ok = false;
            return v;
        }
        const CssToken& k = t_[i_++];
        if (k.is(T::Number)) {
            v.num = k.number;
        } else if (k.is(T::Percentage)) {
            v.pct = k.number;
            v.isNumber = false;
        } else if (k.is(T::Dimension)) {
            bool ok;
            // Units are resolved at once, so the result carries pixels only. That is why the
            // context must hold the right font size when parsing starts.
            v.px = absoluteUnit(k.value, k.number, c_, ok);
            v.isNumber = false;
            v.ok = ok;
        } else if (k.is(T::Function) && (k.value == "min" || k.value == "max" || k.value == "clamp")) {
            v = comparison(k.value, depth);
        } else if (k.is(T::LeftParen) ||
                   (k.is(T::Function) && (k.value == "calc" || k.value == "-webkit-calc"))) {
            // A nested calc() is no more than a pair of brackets. sum() stops in front of the
            // closing one, which is consumed here; when it is missing the term fails.
            v = sum(depth + 1);
            skip();
            if (i_ < end_ && t_[i_].is(T::RightParen))
                ++i_;
            else
                v.ok = false;
        } else {
            v.ok = false;
        }
        return v;
    }
    // min(), max(), clamp(): the arguments up to the ')'. Numbers, or
    // lengths without percentages, give a value now; with percentages the
    // expression stays for layout.
    V comparison(const std::string& fn, int depth) {
        std::vector<V> args;
        for (;;) {
            // An argument is a full sum, so min(10px + 5%, 50%) needs no inner calc(). The sum
            // stops at the comma or bracket that is tested next.
            V a = sum(depth + 1);
            if (!a.ok)
                return a;
            args.push_back(std::move(a));
            skip();
            if (i_ < end_ && t_[i_].is(T::Comma)) {
                ++i_;
                continue;
            }
            if (i_ < end_ && t_[i_].is(T::RightParen)) {
                ++i_;
                break;
            }
            V bad;
            bad.ok = false;
            return bad;
        }
        V out;
        // clamp() takes exactly three arguments, while min() and max() take one or more.
        if (args.empty() || (fn == "clamp" && args.size() != 3)) {
            out.ok = false;
            return out;
        }
        // linear means that no argument depends on a percentage, so the pixels can be compared
        // right away.
        bool numbers = true, linear = true;
        for (auto& a : args) {
            numbers &= a.isNumber;
            linear &= !a.expr && a.pct == 0;
            // All arguments have to be of one kind: min(1, 2px) fails.
            if (a.isNumber != args[0].isNumber)
                out.ok = false;
        }
        if (!out.ok)
            return out;
        using Op = LengthExpr::Op;
        // Returns the smallest or largest argument by its number or its pixels. The comparison is
        // strict, so the first of equal arguments stays.
        auto pick = [](Op op, const std::vector<V>& list) {
            V best = list[0];
            for (auto& a : list) {
                double x = a.isNumber ? a.num : a.px, y = best.isNumber ? best.num : best.px;
                if (op == Op::Min ? x < y : x > y)
                    best = a;
            }
            return best;
        };
        // Builds the expression that layout works out later. An argument that is itself a
        // comparison is linked through sub, so the nesting is kept.
        auto node = [](Op op, const std::vector<V>& list) {
            RefPtr<LengthExpr> e(new LengthExpr);
            e->op = op;
            for (auto& a : list) {
                LengthExpr::Arg arg;
                arg.px = float(a.px), arg.pct = float(a.pct), arg.sub = a.expr;
                e->args.push_back(arg);
            }
            return e;
        };
        if (numbers || linear) {
            if (fn == "clamp") {
                // clamp(low, value, high) is max(low, min(value, high)), so the lower bound wins
                // when the bounds cross: clamp(20px, 50px, 10px) first gives 10 and then 20.
                V hi = pick(Op::Min, {args[1], args[2]});
                return pick(Op::Max, {args[0], hi});
            }
            return pick(fn == "min" ? Op::Min : Op::Max, args);
        }
        out.isNumber = false;
        if (fn == "clamp") {
            // The same order as above, kept as two nested nodes. inner carries nothing but its
            // expression; its own px and pct stay 0.
            V inner;
            inner.isNumber = false;
            inner.expr = node(Op::Min, {args[1], args[2]});
            out.expr = node(Op::Max, {args[0], inner});
        } else {
            out.expr = node(fn == "min" ? Op::Min : Op::Max, args);
        }
        // What code reading px and pct directly sees: the first argument.
        out.px = args[0].px, out.pct = args[0].pct;
        return out;
    }

    const std::vector<CssToken>& t_;
    size_t i_, end_;
    const LengthContext& c_;
};

// Reads a whole value as one length, and out counts only when the result is true. The keyword auto
// is accepted whatever the flags say, so callers whose property has no auto must test isAuto()
// themselves.
bool toLength(const std::vector<CssToken>& t, const LengthContext& c, Length& out, bool allowNegative = true,
              bool allowPercent = true) {
    if (t.empty())
        return false;
    const CssToken& k = t[0];
    if (t.size() == 1) {
        // Zero is the one number that is a length without a unit; a bare 5 falls through to false.
        if (k.is(T::Number) && k.number == 0) {
            out = Length::fixed(0);
            return true;
        }
        if (k.is(T::Dimension)) {
            bool ok;
            float v = absoluteUnit(k.value, k.number, c, ok);
            if (!ok || (!allowNegative && v < 0))
                return false;
            out = Length::fixed(clampFinite(v));
            return true;
        }
        if (k.is(T::Percentage) && allowPercent) {
            if (!allowNegative && k.number < 0)
                return false;
            out = Length::percent(clampFinite(k.number));
            return true;
        }
        if (k.is(T::Ident)) {
            if (equalsIgnoringCase(k.value, "auto")) {
                out = Length::autoLength();
                return true;
            }
        }
    }
    bool comparison = k.is(T::Function) && (k.value == "min" || k.value == "max" || k.value == "clamp");
    if ((k.is(T::Function) && (k.value == "calc" || k.value == "-webkit-calc")) || comparison) {
        // calc( starts the sum inside it; min( and the like are the sum's one term.
        Calc calc(t, comparison ? 0 : 1, t.size(), c);
        // A result that is a plain number, such as calc(2 * 3), is no length and is refused below.
        Calc::V v = calc.sum();
        if (!v.ok || v.isNumber)
            return false;
        // sum() leaves the bracket of calc( unread, so it must stand at the position reached,
        // whereas comparison() has consumed its own and must have used up the tokens.
        if (comparison ? calc.position() != t.size()
                       : calc.position() >= t.size() || !t[calc.position()].is(T::RightParen))
            return false;
        out = Length::fixed(clampFinite(v.px));
        out.pct = clampFinite(v.pct);
        // An expression exists only where a percentage was among the arguments, so it counts as
        // one, and the test below refuses it where percentages are not allowed.
        out.hasPct = v.pct != 0 || v.expr;
        out.expr = v.expr;
        if (!allowPercent && out.hasPct)
            return false;
        return true;
    }
    return false;
}

// The value's single keyword in lower case, or an empty string for anything longer or of another
// kind. apply() can then compare keywords without looking at tokens.
std::string ident(const CssDeclaration& d) {
    if (d.tokens.size() != 1 || !d.tokens[0].is(T::Ident))
        return {};
    return asciiLower(d.tokens[0].value);
}

// Reads a number or a percentage as a fraction: 0.5 and 50% both give 0.5. On false out is left as
// it was.
bool toNumber(const CssDeclaration& d, float& out) {
    if (d.tokens.size() == 1 && d.tokens[0].is(T::Number)) {
        out = clampFinite(d.tokens[0].number);
        return true;
    }
    if (d.tokens.size() == 1 && d.tokens[0].is(T::Percentage)) {
        out = clampFinite(d.tokens[0].number / 100);
        return true;
    }
    return false;
}

// Looks v up in one of the tables below. When it is not there out keeps its value, so apply() can
// pass a field of the style directly and an unknown keyword changes nothing. The comparison is
// exact, so v must be in lower case already.
template <typename E, size_t N>
bool keywordOf(const std::string& v, const std::pair<const char*, E> (&table)[N], E& out) {
    for (auto& p : table)
        if (v == p.first) {
            out = p.second;
            return true;
        }
    return false;
}

// Several keywords may share a value: the two prefixed flex names are read as flex and flow-root
// as block. keywordSupported() asks the same table, so a keyword added here also makes @supports
// answer yes.
const std::pair<const char*, Display> kDisplay[] = {
    {"none", Display::None},
    {"block", Display::Block},
    {"inline", Display::Inline},
    {"inline-block", Display::InlineBlock},
    {"list-item", Display::ListItem},
    {"flex", Display::Flex},
    {"inline-flex", Display::InlineFlex},
    {"-webkit-box", Display::Flex},
    {"-webkit-flex", Display::Flex},
    {"table", Display::Table},
    {"inline-table", Display::InlineTable},
    {"table-row-group", Display::TableRowGroup},
    {"table-header-group", Display::TableHeaderGroup},
    {"table-footer-group", Display::TableFooterGroup},
    {"table-row", Display::TableRow},
    {"table-cell", Display::TableCell},
    {"table-column", Display::TableColumn},
    {"table-column-group", Display::TableColumnGroup},
    {"table-caption", Display::TableCaption},
    {"contents", Display::Contents},
    {"grid", Display::Grid},
    {"inline-grid", Display::InlineGrid},
    {"flow-root", Display::Block},
};
const std::pair<const char*, Position> kPosition[] = {
    {"static", Position::Static}, {"relative", Position::Relative}, {"absolute", Position::Absolute},
    {"fixed", Position::Fixed},   {"sticky", Position::Sticky},     {"-webkit-sticky", Position::Sticky}};
const std::pair<const char*, Float> kFloat[] = {
    {"none", Float::None}, {"left", Float::Left}, {"right", Float::Right}};
const std::pair<const char*, Clear> kClear[] = {
    {"none", Clear::None}, {"left", Clear::Left}, {"right", Clear::Right}, {"both", Clear::Both}};
// overlay is read as auto. Both overflow properties use this table, and compute() afterwards
// adjusts pairs that do not go together.
const std::pair<const char*, Overflow> kOverflow[] = {
    {"visible", Overflow::Visible}, {"hidden", Overflow::Hidden}, {"scroll", Overflow::Scroll},
    {"auto", Overflow::Auto},       {"clip", Overflow::Clip},     {"overlay", Overflow::Auto}};
const std::pair<const char*, BorderStyle> kBorderStyle[] = {
    {"none", BorderStyle::None},     {"hidden", BorderStyle::Hidden}, {"dotted", BorderStyle::Dotted},
    {"dashed", BorderStyle::Dashed}, {"solid", BorderStyle::Solid},   {"double", BorderStyle::Double},
    {"groove", BorderStyle::Groove}, {"ridge", BorderStyle::Ridge},   {"inset", BorderStyle::Inset},
    {"outset", BorderStyle::Outset}};
// The prefixed names are plain aliases here: -webkit-center gives the same value as center.
const std::pair<const char*, TextAlign> kTextAlign[] = {
    {"start", TextAlign::Start},           {"left", TextAlign::Left},
    {"right", TextAlign::Right},           {"center", TextAlign::Center},
    {"justify", TextAlign::Justify},       {"end", TextAlign::End},
    {"-webkit-center", TextAlign::Center}, {"-webkit-left", TextAlign::Left},
    {"-webkit-right", TextAlign::Right}};
const std::pair<const char*, WhiteSpace> kWhiteSpace[] = {{"normal", WhiteSpace::Normal},
                                                          {"nowrap", WhiteSpace::Nowrap},
                                                          {"pre", WhiteSpace::Pre},
                                                          {"pre-wrap", WhiteSpace::PreWrap},
                                                          {"pre-line", WhiteSpace::PreLine}};
const std::pair<const char*, WordBreak> kWordBreak[] = {{"normal", WordBreak::Normal},
                                                        {"break-all", WordBreak::BreakAll},
                                                        {"keep-all", WordBreak::KeepAll},
                                                        {"break-word", WordBreak::BreakWord}};
const std::pair<const char*, OverflowWrap> kOverflowWrap[] = {{"normal", OverflowWrap::Normal},
                                                              {"break-word", OverflowWrap::BreakWord},
                                                              {"anywhere", OverflowWrap::Anywhere}};
const std::pair<const char*, VerticalAlign> kVerticalAlign[] = {{"baseline", VerticalAlign::Baseline},
                                                                {"sub", VerticalAlign::Sub},
                                                                {"super", VerticalAlign::Super},
                                                                {"text-top", VerticalAlign::TextTop},
                                                                {"text-bottom", VerticalAlign::TextBottom},
                                                                {"middle", VerticalAlign::Middle},
                                                                {"top", VerticalAlign::Top},
                                                                {"bottom", VerticalAlign::Bottom}};
const std::pair<const char*, FlexDirection> kFlexDirection[] = {
    {"row", FlexDirection::Row},
    {"row-reverse", FlexDirection::RowReverse},
    {"column", FlexDirection::Column},
    {"column-reverse", FlexDirection::ColumnReverse}};
const std::pair<const char*, FlexWrap> kFlexWrap[] = {
    {"nowrap", FlexWrap::Nowrap}, {"wrap", FlexWrap::Wrap}, {"wrap-reverse", FlexWrap::WrapReverse}};
// One table for the six alignment properties of flex and grid. start, left and self-start all
// become FlexStart, and end, right and self-end FlexEnd, so code that reads the style cannot tell
// them apart.
const std::pair<const char*, Justify> kJustify[] = {{"normal", Justify::Normal},
                                                    {"flex-start", Justify::FlexStart},
                                                    {"start", Justify::FlexStart},
                                                    {"left", Justify::FlexStart},
                                                    {"self-start", Justify::FlexStart},
                                                    {"flex-end", Justify::FlexEnd},
                                                    {"end", Justify::FlexEnd},
                                                    {"right", Justify::FlexEnd},
                                                    {"self-end", Justify::FlexEnd},
                                                    {"center", Justify::Center},
                                                    {"space-between", Justify::SpaceBetween},
                                                    {"space-around", Justify::SpaceAround},
                                                    {"space-evenly", Justify::SpaceEvenly},
                                                    {"stretch", Justify::Stretch},
                                                    {"baseline", Justify::Baseline},
                                                    {"auto", Justify::Auto}};

// What @supports and CSS.supports hear of a keyword value: taken when the
// property's table has it and layout honours it.
bool keywordSupported(CssProperty p, const std::string& v) {
    // The CSS-wide keywords go with every property, so they are answered before the tables.
    if (v == "inherit" || v == "initial" || v == "unset" || v == "revert")
        return true;
    // These only give keywordOf() somewhere to write; the answer is whether the keyword was found.
    Display display;
    Position position;
    Float floating;
    Clear clear;
    Overflow overflow;
    BorderStyle border;
    switch (p) {
    case CssProperty::Display:
        return keywordOf(v, kDisplay, display);
    case CssProperty::Position:
        return keywordOf(v, kPosition, position);
    case CssProperty::Float:
        return keywordOf(v, kFloat, floating);
    case CssProperty::Clear:
        return keywordOf(v, kClear, clear);
    case CssProperty::OverflowX:
    case CssProperty::OverflowY:
        return keywordOf(v, kOverflow, overflow);
    case CssProperty::BorderTopStyle:
    case CssProperty::BorderRightStyle:
    case CssProperty::BorderBottomStyle:
    case CssProperty::BorderLeftStyle:
        return keywordOf(v, kBorderStyle, border);
    // Properties without a table above are not judged by their keyword.
    default:
        return true;
    }
}

// The constant exists for the call in its initialiser: keywordSupported is registered during
// static initialisation, without any engine having been created.
const bool kSupportsAsksTheStyleSystem = [] {
    setSupportedValueCheck(keywordSupported);
    return true;
}();

// Gives device pixels, or -1 when v is not one of the three keywords. No width is negative, so
// callers test for that and then try a length.
float borderWidthKeyword(const std::string& v, float zoom) {
    if (v == "thin")
        return 1 * zoom;
    if (v == "medium")
        return 3 * zoom;
    if (v == "thick")
        return 5 * zoom;
    return -1;
}

// The named sizes are CSS pixels and take the zoom here, while smaller and larger scale the
// parent's size, which has it already: larger under 20 gives 24. Anything else returns -1.
float fontSizeKeyword(const std::string& v, float parent, float zoom) {
    static const std::pair<const char*, float> kSizes[] = {
        {"xx-small", 9}, {"x-small", 10}, {"small", 13},    {"medium", 16},
        {"large", 18},   {"x-large", 24}, {"xx-large", 32}, {"xxx-large", 48}};
    for (auto& s : kSizes)
        if (v == s.first)
            return s.second * zoom;
    if (v == "smaller")
        return parent / 1.2f;
    if (v == "larger")
        return parent * 1.2f;
    return -1;
}

// Splits a font-family value at the commas outside quotes and drops the quotes: 'Some Face, Bold',
// serif gives two names, the first with its comma. Empty names are left out, and a quote that is
// never closed takes in the rest of the text.
std::vector<std::string> fontFamilies(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    char q = 0;
    for (char ch : text) {
        if (quoted) {
            if (ch == q)
                quoted = false;
            else
                cur += ch;
        } else if (ch == '"' || ch == '\'') {
            quoted = true;
            q = ch;
        } else if (ch == ',') {
            // The same steps follow after the loop for the last name, which has no comma behind
            // it.
            std::string f(trimWhitespace(cur));
            if (!f.empty())
                out.push_back(f);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    std::string f(trimWhitespace(cur));
    if (!f.empty())
        out.push_back(f);
    // Collapse inner runs of spaces of unquoted names.
    for (auto& name : out) {
        std::string c;
        for (char ch : name)
            if (!(ch == ' ' && !c.empty() && c.back() == ' '))
                c += ch;
        name = c;
    }
    return out;
}

// Copies one property from src (for inherit / initial).
// The tokens of a function's arguments, split at its top-level commas;
// i is at the function token and ends after its ')'.
bool functionArguments(const std::vector<CssToken>& t, size_t& i, std::vector<std::vector<CssToken>>& args) {
    // Counts the brackets opened inside the function; the closing one met at depth 0 is the
    // function's own.
    int depth = 0;
    // Starts with one empty list, so a function without arguments gives one empty argument rather
    // than none. Callers that need content find out when that argument fails to parse.
    args.assign(1, {});
    for (size_t k = i + 1; k < t.size(); ++k) {
        const CssToken& x = t[k];
        if (x.is(T::Function) || x.is(T::LeftParen) || x.is(T::LeftBracket))
            ++depth;
        // depth is compared before it is lowered: in minmax(calc(1px), 2px) the first closing
        // bracket finds 1 and only lowers it, the second finds 0 and ends the function.
        if ((x.is(T::RightParen) || x.is(T::RightBracket)) && depth-- == 0) {
            // i moves only once the closing bracket is found; on false it still stands at the
            // function.
            i = k + 1;
            for (auto& a : args) {
                while (!a.empty() && a.front().is(T::Whitespace))
                    a.erase(a.begin());
                while (!a.empty() && a.back().is(T::Whitespace))
                    a.pop_back();
            }
            return true;
        }
        // A comma inside a nested function belongs to that function and stays in the current
        // argument.
        if (x.is(T::Comma) && depth == 0)
            args.emplace_back();
        else
            args.back().push_back(x);
    }
    return false;
}

// Reads one side of a track size: a keyword, a share in fr or a length that is not negative.
bool parseBreadth(const std::vector<CssToken>& t, const LengthContext& lc, GridBreadth& out) {
    if (t.size() == 1 && t[0].is(T::Ident)) {
        std::string w = asciiLower(t[0].value);
        if (w == "auto")
            out.kind = GridBreadth::Kind::Auto;
        else if (w == "min-content")
            out.kind = GridBreadth::Kind::MinContent;
        else if (w == "max-content")
            out.kind = GridBreadth::Kind::MaxContent;
        else
            return false;
        return true;
    }
    // fr is a share of the free space and no length, and absoluteUnit() does not know it, so it
    // has to be caught before toLength() is tried.
    if (t.size() == 1 && t[0].is(T::Dimension) && asciiLower(t[0].value) == "fr") {
        if (t[0].number < 0)
            return false;
        out.kind = GridBreadth::Kind::Flex;
        out.fr = clampFinite(t[0].number);
        return true;
    }
    Length len;
    if (!toLength(t, lc, len, false) || len.isAuto())
        return false;
    out.kind = GridBreadth::Kind::Length;
    out.length = len;
    return true;
}

// One <track-size> starting at t[i]: a breadth, minmax(a, b) or
// fit-content(L).
bool parseTrackSize(const std::vector<CssToken>& t, size_t& i, const LengthContext& lc, GridTrackSize& out) {
    // The caller's index has to end behind whatever was read: functionArguments() moves it for
    // functions, and the single token at the end moves it by one.
    const CssToken& k = t[i];
    if (k.is(T::Function)) {
        std::string fn = asciiLower(k.value);
        if (fn == "minmax" || fn == "fit-content") {
            std::vector<std::vector<CssToken>> args;
            if (!functionArguments(t, i, args))
                return false;
            if (fn == "minmax") {
                // The lower bound must not be flexible: minmax(100px, 1fr) passes, minmax(1fr,
                // 100px) does not.
                if (args.size() != 2 || !parseBreadth(args[0], lc, out.min) ||
                    !parseBreadth(args[1], lc, out.max) || out.min.kind == GridBreadth::Kind::Flex)
                    return false;
                return true;
            }
            Length cap;
            if (args.size() != 1 || !toLength(args[0], lc, cap, false) || cap.isAuto())
                return false;
            // fit-content(200px) is stored as minmax(auto, max-content) with 200 pixels beside it
            // as the cap.
            out.min.kind = GridBreadth::Kind::Auto;
            out.max.kind = GridBreadth::Kind::MaxContent;
            out.fitContent = cap;
            return true;
        }
        // calc() and the like: one breadth.
        size_t start = i;
        std::vector<std::vector<CssToken>> ignored;
        if (!functionArguments(t, i, ignored))
            return false;
        // The function goes on with its name and closing bracket, the form toLength() expects. The
        // split arguments are not needed; the call above only found the end.
        std::vector<CssToken> fnTokens(t.begin() + long(start), t.begin() + long(i));
        if (!parseBreadth(fnTokens, lc, out.max))
            return false;
        out.min = out.max;
        return true;
    }
    if (!parseBreadth({k}, lc, out.max))
        return false;
    ++i;
    // A flexible size alone is minmax(auto, <flex>).
    out.min = out.max;
    if (out.max.kind == GridBreadth::Kind::Flex)
        out.min.kind = GridBreadth::Kind::Auto;
    return true;
}

// grid-template-columns/rows ("[a] 100px repeat(3, 1fr) [b]",
// "repeat(auto-fill, minmax(120px, 1fr))") and grid-auto-columns/rows (sizes
// only).
bool parseTrackList(const std::vector<CssToken>& t, const LengthContext& lc, GridTrackList& out,
                    bool template_) {
    // lineNames has one entry more than tracks throughout: entry k names the line before track k
    // and the last entry the line after the final one. "[a] 100px [b]" gives one track and the
    // entries a and b. Whatever adds a track must add an entry too.
    out.lineNames.assign(1, {});
    size_t i = 0;
    while (i < t.size()) {
        const CssToken& k = t[i];
        if (k.is(T::Whitespace)) {
            ++i;
            continue;
        }
        // Names go to the line reached so far, so two bracket groups in a row name the same line.
        // The lists of grid-auto-columns and grid-auto-rows take neither names nor repeat(); both
        // then reach parseTrackSize(), which refuses them.
        if (k.is(T::LeftBracket) && template_) {
            for (++i; i < t.size() && !t[i].is(T::RightBracket); ++i)
                if (t[i].is(T::Ident))
                    out.lineNames.back().push_back(t[i].value);
                else if (!t[i].is(T::Whitespace))
                    return false;
            if (i >= t.size())
                return false;
            ++i;
            continue;
        }
        if (k.is(T::Function) && asciiLower(k.value) == "repeat" && template_) {
            std::vector<std::vector<CssToken>> args;
            // repeat() takes a count of a single token and one list of tracks.
            if (!functionArguments(t, i, args) || args.size() != 2 || args[0].size() != 1)
                return false;
            const CssToken& n = args[0][0];
            bool autoRepeat =
                n.is(T::Ident) && (asciiLower(n.value) == "auto-fill" || asciiLower(n.value) == "auto-fit");
            int count = 0;
            if (autoRepeat) {
                if (out.autoRepeatAt >= 0)
                    return false;  // one automatic repeat per list
            } else if (n.is(T::Number) && n.integer && n.number >= 1) {
                // The bound also keeps the conversion to int in range.
                count = int(std::min(n.number, 1000.0));
            } else {
                return false;
            }
            GridTrackList inner;
            // The repeated part is a track list of its own and may hold further repeats, but not
            // an automatic one.
            if (!parseTrackList(args[1], lc, inner, true) || inner.tracks.empty() || inner.autoRepeatAt >= 0)
                return false;
            // How often an automatic repeat fits depends on the container's size, which is not
            // known here. Its tracks are therefore written once, and where they start and how many
            // there are is noted for layout.
            if (autoRepeat) {
                out.autoRepeatAt = int(out.tracks.size());
                out.autoRepeatCount = int(inner.tracks.size());
                out.autoFit = asciiLower(n.value) == "auto-fit";
                count = 1;
            }
            for (int r = 0; r < count; ++r)
                for (size_t k2 = 0; k2 < inner.tracks.size(); ++k2) {
                    // Where two copies meet, the last names of one and the first names of the next
                    // fall on the same line: repeat(2, [a] 1fr [b]) gives the lines a, then b and
                    // a, then b.
                    auto& names = out.lineNames.back();
                    names.insert(names.end(), inner.lineNames[k2].begin(), inner.lineNames[k2].end());
                    out.tracks.push_back(inner.tracks[k2]);
                    out.lineNames.push_back(k2 + 1 == inner.tracks.size() ? inner.lineNames.back()
                                                                          : std::vector<std::string>{});
                }
            // Nested repeats multiply, so a list is refused once it passes this number of
            // written-out tracks.
            if (out.tracks.size() > 10000)
                return false;
            continue;
        }
        // Anything else must be a track size. parseTrackSize() moves i forward on success, which
        // keeps the loop going.
        GridTrackSize size;
        if (!parseTrackSize(t, i, lc, size))
            return false;
        out.tracks.push_back(size);
        out.lineNames.emplace_back();
    }
    // A list of nothing but line names is not a track list.
    return !out.tracks.empty();
}

// grid-template-areas: one string per row, a name or '.' per cell; each
// name must cover a rectangle.
bool parseGridAreas(const std::vector<CssToken>& t, GridAreas& out) {
    // The cells are gathered first, with an empty name for an unnamed cell, and turned into areas
    // once the number of rows and columns is known.
    std::vector<std::vector<std::string>> rows;
    for (const CssToken& k : t) {
        if (k.is(T::Whitespace))
            continue;
        if (!k.is(T::String))
            return false;
        std::vector<std::string> cells;
        std::string_view s = k.value;
        size_t i = 0;
        while (i < s.size()) {
            if (isHtmlSpace(s[i])) {
                ++i;
                continue;
            }
            size_t j = i;
            // A run of dots is one unnamed cell, so "a ... b" has three cells.
            if (s[i] == '.') {
                while (j < s.size() && s[j] == '.')
                    ++j;
                cells.emplace_back();
            } else {
                // A name also ends at a dot, so "a.b" is read as three cells: a, an unnamed one
                // and b.
                while (j < s.size() && !isHtmlSpace(s[j]) && s[j] != '.')
                    ++j;
                cells.emplace_back(s.substr(i, j - i));
            }
            i = j;
        }
        // Every row must have as many cells as the first.
        if (!rows.empty() && cells.size() != rows[0].size())
            return false;
        if (cells.empty())
            return false;
        rows.push_back(std::move(cells));
    }
    if (rows.empty())
        return false;
    out.rows = int(rows.size());
    out.columns = int(rows[0].size());
    for (int r = 0; r < out.rows; ++r)
        for (int c = 0; c < out.columns; ++c) {
            const std::string& name = rows[size_t(r)][size_t(c)];
            if (name.empty())
                continue;
            auto it =
                std::find_if(out.areas.begin(), out.areas.end(), [&](auto& a) { return a.name == name; });
            if (it == out.areas.end()) {
                // Grid lines count from 1 and the end is the line behind the cell: a cell in the
                // first row and second column gets rows 1 to 2 and columns 2 to 3.
                out.areas.push_back({name, r + 1, r + 2, c + 1, c + 2});
                continue;
            }
            // The rows are visited from top to bottom, so the first cell found has fixed rowStart
            // and only the other three edges can move. This grows a bounding box; whether the name
            // really fills it is checked afterwards.
            it->rowEnd = std::max(it->rowEnd, r + 2);
            it->columnStart = std::min(it->columnStart, c + 1);
            it->columnEnd = std::max(it->columnEnd, c + 2);
        }
    // Every cell inside an area's rectangle must carry its name.
    for (auto& a : out.areas)
        for (int r = a.rowStart; r < a.rowEnd; ++r)
            for (int c = a.columnStart; c < a.columnEnd; ++c)
                if (rows[size_t(r - 1)][size_t(c - 1)] != a.name)
                    return false;
    return true;
}

// grid-row-start and friends: "auto", "3", "-1", "span 2", "span name",
// "name", "name 2".
bool parseGridLine(const std::vector<CssToken>& t, GridLine& out) {
    // The parts without white space. At most three can have a meaning: span, a number and a name.
    std::vector<const CssToken*> parts;
    for (auto& k : t)
        if (!k.is(T::Whitespace))
            parts.push_back(&k);
    if (parts.empty() || parts.size() > 3)
        return false;
    GridLine line;
    bool span = false;
    for (const CssToken* k : parts) {
        // auto stands alone and gives the default line, with no number, span or name.
        if (k->is(T::Ident) && equalsIgnoringCase(k->value, "auto") && parts.size() == 1)
            return out = GridLine{}, true;
        if (k->is(T::Ident) && equalsIgnoringCase(k->value, "span") && !span)
            span = true;
        else if (k->is(T::Number) && k->integer && k->number != 0 && line.line == 0 && line.span == 0)
            (span ? line.span : line.line) = int(std::clamp(k->number, -10000.0, 10000.0));
        else if (k->is(T::Ident) && line.name.empty())
            line.name = k->value;
        else
            return false;
    }
    // Zero was refused as a number above, so a span of 0 means that none was written: "span main"
    // counts as one. Spans cannot be negative, while a plain line such as -1 may be.
    if (span) {
        if (line.line < 0 || line.span < 0)
            return false;
        if (line.span == 0)
            line.span = 1;
    }
    if (!span && line.line == 0 && line.name.empty())
        return false;
    // out is written only here and for auto, so a refused value leaves it alone.
    out = line;
    return true;
}

// The position of a property's line among the four a style keeps, in the order setGridLine() is
// given: row start, column start, row end, column end. Any property but the first three gives 3,
// so it may only be asked for the four grid-line properties.
int gridLineIndex(CssProperty p) {
    return p == CssProperty::GridRowStart      ? 0
           : p == CssProperty::GridColumnStart ? 1
           : p == CssProperty::GridRowEnd      ? 2
                                               : 3;
}

// box-shadow and text-shadow: layers of two to four lengths (px, or 0), a
// colour and "inset"; a layer that cannot be read is left out.
ShadowList parseShadows(const std::string& text, float zoom) {
    ShadowList list;
    if (text.empty() || text == "none")
        return list;
    // The text is split twice in one pass: at commas into layers and at blanks into words. Both
    // count only outside brackets, so a colour like rgb(0, 0, 0) stays one word.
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
    // The last word has no separator behind it.
    flush();
    std::vector<Shadow> out;
    for (auto& tokens : layers) {
        Shadow s;
        std::vector<float> lengths;
        bool valid = true;
        for (auto& t : tokens) {
            // inset and the colour may stand anywhere in the layer; the lengths are told apart by
            // their order alone.
            if (t == "inset") {
                s.inset = true;
                continue;
            }
            char* end = nullptr;
            float v = strtof(t.c_str(), &end);
            // A length needs px right behind the number, or nothing when it is 0. All other words
            // are tried as a colour.
            if (end != t.c_str() && (std::string(end) == "px" || (*end == 0 && v == 0))) {
                lengths.push_back(v * zoom);
                continue;
            }
            uint32_t c;
            if (parseColor(t, c))
                s.color = c, s.currentColor = false;
            else
                valid = false;
        }
        // The two offsets are required, blur and spread are not: "2px 3px 4px red" gives x 2, y 3,
        // blur 4 and spread 0. Skipping a layer leaves the others in place.
        if (!valid || lengths.size() < 2 || lengths.size() > 4)
            continue;
        s.x = lengths[0];
        s.y = lengths[1];
        s.blur = lengths.size() > 2 ? std::max(0.0f, lengths[2]) : 0;
        s.spread = lengths.size() > 3 ? lengths[3] : 0;
        out.push_back(s);
    }
    // When no layer could be used the value stays null, the same list that none gives.
    if (!out.empty())
        list.value = std::make_shared<const std::vector<Shadow>>(std::move(out));
    return list;
}

// The generated text of content: strings, attr(), quotes; counters are not kept.
bool contentText(const CssDeclaration& d, const Element* e, std::string& out) {
    // The result says whether there is generated content at all. An empty string counts as
    // content, since it still makes a box; compute() drops a pseudo-element for which this
    // returned false.
    std::string v = ident(d);
    if (v == "none" || v == "normal")
        return false;
    out.clear();
    for (size_t i = 0; i < d.tokens.size(); ++i) {
        const CssToken& k = d.tokens[i];
        if (k.is(T::String))
            out += k.value;
        else if (k.is(T::Function) && k.value == "attr") {
            for (size_t j = i + 1; j < d.tokens.size() && !d.tokens[j].is(T::RightParen); ++j)
                if (d.tokens[j].is(T::Ident) && e)
                    out += e->attributeOr(asciiLower(d.tokens[j].value));
            // Moves to the function's closing bracket so that its arguments are not read again as
            // content of their own; the loop then steps past it.
            while (i < d.tokens.size() && !d.tokens[i].is(T::RightParen))
                ++i;
        } else if (k.is(T::Ident) && (equalsIgnoringCase(k.value, "open-quote") ||
                                      equalsIgnoringCase(k.value, "close-quote"))) {
            out += "\"";
        } else if (k.is(T::Function)) {
            while (i < d.tokens.size() && !d.tokens[i].is(T::RightParen))
                ++i;  // counter() and friends
        }
    }
    return true;
}

// Writes the winning declaration of p into s. By then the field holds the inherited or initial
// value, and many cases leave it so when the value cannot be read. Lengths are resolved through lc
// and stored in device pixels. compute() calls this for font-size first and color second, because
// the other cases read the results.
void apply(CssProperty p, const CssDeclaration& d, ComputedStyle& s, const ComputedStyle* parent,
           const ComputedStyle& initial, const LengthContext& lc, const Element* element) {
    using P = CssProperty;
    std::string v = ident(d);
    if (v == "inherit" || v == "initial" || v == "unset") {
        // unset means inherit for properties that inherit and initial for the rest. The root has
        // no parent, so inherit gives the initial value there. That style has the zoom worked in
        // already.
        bool inherit = v == "inherit" || (v == "unset" && cssPropertyInherited(p));
        copyProperty(p, s, inherit && parent ? *parent : initial);
        return;
    }
    Length len;
    float num;
    switch (p) {
    case P::Display:
        keywordOf(v, kDisplay, s.display);
        break;
    case P::Position:
        keywordOf(v, kPosition, s.position);
        break;
    // The side is found by its distance from P::Top, so the four enum values must stay adjacent
    // and in the order of the array. Margins, paddings, borders and corner radii below rely on the
    // same.
    case P::Top:
    case P::Right:
    case P::Bottom:
    case P::Left:
        if (toLength(d.tokens, lc, len))
            s.offset[int(p) - int(P::Top)] = len;
        break;
    case P::Float:
        keywordOf(v, kFloat, s.floating);
        break;
    case P::Clear:
        keywordOf(v, kClear, s.clear);
        break;
    case P::Width:
    case P::Height:
    case P::MinWidth:
    case P::MinHeight: {
        Length* target = p == P::Width      ? &s.width
                         : p == P::Height   ? &s.height
                         : p == P::MinWidth ? &s.minWidth
                                            : &s.minHeight;
        if (toLength(d.tokens, lc, len, false)) {
            *target = len;
        } else if (v == "min-content" || v == "max-content" || v == "fit-content" ||
                   v == "-webkit-fit-content" || v == "-moz-fit-content") {
            *target = Length::autoLength();
            // The content keywords are auto with a note of which one was meant. Only width keeps
            // the note; the other three properties get a plain auto.
            if (p == P::Width)
                target->intrinsic = v == "min-content"   ? Length::Intrinsic::MinContent
                                    : v == "max-content" ? Length::Intrinsic::MaxContent
                                                         : Length::Intrinsic::FitContent;
        }
        break;
    }
    case P::MaxWidth:
    case P::MaxHeight: {
        Length* target = p == P::MaxWidth ? &s.maxWidth : &s.maxHeight;
        // none is a value of its own, and auto is no maximum, so it is turned away although
        // toLength() accepts it.
        if (v == "none")
            *target = Length::none();
        else if (toLength(d.tokens, lc, len, false) && !len.isAuto())
            *target = len;
        break;
    }
    case P::MarginTop:
    case P::MarginRight:
    case P::MarginBottom:
    case P::MarginLeft:
        if (toLength(d.tokens, lc, len))
            s.margin[int(p) - int(P::MarginTop)] = len;
        break;
    case P::PaddingTop:
    case P::PaddingRight:
    case P::PaddingBottom:
    case P::PaddingLeft:
        // toLength() lets auto through whatever its flags are, and padding has no auto, hence the
        // extra test. The same pair of tests returns for other properties below.
        if (toLength(d.tokens, lc, len, false) && !len.isAuto())
            s.padding[int(p) - int(P::PaddingTop)] = len;
        break;
    case P::BorderTopWidth:
    case P::BorderRightWidth:
    case P::BorderBottomWidth:
    case P::BorderLeftWidth: {
        float w = borderWidthKeyword(v, lc.zoom);
        // Tried only when the keyword lookup gave -1. A length that fails leaves w negative and
        // the width as it was.
        if (w < 0 && toLength(d.tokens, lc, len, false, false) && !len.isAuto())
            w = len.px;
        // With zoom 1.5 a thin border comes to 1.5 and is drawn 1 wide; 0.25 becomes 1 and 0 stays
        // 0, so a border that was asked for does not vanish.
        if (w >= 0) {
            // Widths between 0 and 1 round up to a device pixel; others down.
            s.borderWidth[int(p) - int(P::BorderTopWidth)] = w > 0 && w < 1 ? 1 : std::floor(w);
        }
        break;
    }
    case P::BorderTopStyle:
    case P::BorderRightStyle:
    case P::BorderBottomStyle:
    case P::BorderLeftStyle:
        keywordOf(v, kBorderStyle, s.borderStyle[int(p) - int(P::BorderTopStyle)]);
        break;
    case P::BorderTopColor:
    case P::BorderRightColor:
    case P::BorderBottomColor:
    case P::BorderLeftColor: {
        int k = int(p) - int(P::BorderTopColor);
        uint32_t c;
        // Only the flag is set; compute() fills in the colour after all declarations have been
        // applied.
        if (v == "currentcolor")
            s.borderColorCurrent[k] = true;
        else if (parseColor(d.text, c))
            s.borderColor[k] = c, s.borderColorCurrent[k] = false;
        break;
    }
    case P::BorderTopLeftRadius:
    case P::BorderTopRightRadius:
    case P::BorderBottomRightRadius:
    case P::BorderBottomLeftRadius: {
        // "h" or "h v": an ellipse's two radii.
        std::vector<CssToken> first, second;
        // A blank divides the two radii only outside brackets, so the blanks inside calc() do not
        // count, and only once the first radius has begun, so a leading one is skipped.
        bool afterSpace = false;
        int depth = 0;
        for (auto& t : d.tokens) {
            if (t.is(T::Function) || t.is(T::LeftParen))
                ++depth;
            if (t.is(T::RightParen))
                --depth;
            if (t.is(T::Whitespace) && depth == 0) {
                afterSpace = !first.empty();
                continue;
            }
            (afterSpace ? second : first).push_back(t);
        }
        Length vert;
        int k = int(p) - int(P::BorderTopLeftRadius);
        // "10px 20px" gives 10 across and 20 down, "10px" gives 10 for both. A second radius that
        // cannot be read also falls back to the first, whereas a bad first one leaves the corner
        // unchanged.
        if (toLength(first, lc, len, false) && !len.isAuto()) {
            s.borderRadius[k] = len;
            s.borderRadiusY[k] =
                second.empty() || !toLength(second, lc, vert, false) || vert.isAuto() ? len : vert;
        }
        break;
    }
    case P::BoxSizing:
        if (v == "border-box")
            s.boxSizing = BoxSizing::BorderBox;
        else if (v == "content-box")
            s.boxSizing = BoxSizing::ContentBox;
        break;
    case P::OverflowX:
        keywordOf(v, kOverflow, s.overflowX);
        break;
    case P::OverflowY:
        keywordOf(v, kOverflow, s.overflowY);
        break;
    case P::Visibility:
        if (v == "visible")
            s.visibility = Visibility::Visible;
        else if (v == "hidden")
            s.visibility = Visibility::Hidden;
        else if (v == "collapse")
            s.visibility = Visibility::Collapse;
        break;
    case P::Opacity:
        // Numbers and percentages outside the range are brought into it: 150% becomes 1.
        if (toNumber(d, num))
            s.opacity = std::clamp(num, 0.0f, 1.0f);
        break;
    case P::ZIndex:
        // auto is a flag next to the number, because every number, 0 included, is a real z-index.
        // A number with a fraction is not taken.
        if (v == "auto")
            s.zIndexAuto = true;
        else if (d.tokens.size() == 1 && d.tokens[0].is(T::Number) && d.tokens[0].integer)
            s.zIndexAuto = false, s.zIndex = int(std::clamp(d.tokens[0].number, -2147483647.0, 2147483647.0));
        break;
    case P::Color: {
        uint32_t c;
        // For color itself currentcolor can only mean the parent's colour; without a parent the
        // initial one stays.
        if (v == "currentcolor")
            s.color = parent ? parent->color : s.color;
        else if (parseColor(d.text, c))
            s.color = c;
        break;
    }
    case P::BackgroundColor: {
        uint32_t c;
        // Resolved at once, with no flag to remember it: compute() applies color before this
        // property, so s.color is final.
        if (v == "currentcolor")
            s.backgroundColor = s.color;
        else if (parseColor(d.text, c))
            s.backgroundColor = c;
        break;
    }
    case P::BackgroundImage:
        // Both fields go together; leaving the first layer's address behind would still load an
        // image.
        if (v == "none") {
            s.backgroundImage.clear();
            s.backgroundLayers.clear();
            break;
        }
        s.backgroundLayers = d.text;
        // The first layer's address, when it is one (what loads, and what
        // the canvas background takes).
        s.backgroundImage.clear();
        // An address without quotes arrives as one Url token, a quoted one as the function url
        // followed by a string, so both shapes are looked for.
        if (!d.tokens.empty() && d.tokens[0].is(T::Url))
            s.backgroundImage = d.tokens[0].value;
        else if (d.tokens.size() >= 2 && d.tokens[0].is(T::Function) && d.tokens[0].value == "url" &&
                 d.tokens[1].is(T::String))
            s.backgroundImage = d.tokens[1].value;
        break;
    case P::BackgroundClip:
        s.backgroundClip = asciiLower(d.text);
        break;
    case P::BackgroundOrigin:
        s.backgroundOrigin = asciiLower(d.text);
        break;
    case P::OutlineStyle:
        // auto is kept as a flag with the style set to solid: with none as the style, compute()
        // would set the outline's width to 0.
        s.outlineAuto = v == "auto";
        if (s.outlineAuto)
            s.outlineStyle = BorderStyle::Solid;
        else
            keywordOf(v, kBorderStyle, s.outlineStyle);
        break;
    case P::OutlineWidth: {
        float w = borderWidthKeyword(v, lc.zoom);
        if (w < 0 && toLength(d.tokens, lc, len, false, false) && !len.isAuto())
            w = len.px;
        // The same rounding as for borders, so an outline thinner than one device pixel still
        // shows.
        if (w >= 0)
            s.outlineWidth = w > 0 && w < 1 ? 1 : std::floor(w);
        break;
    }
    case P::OutlineColor: {
        uint32_t c;
        // invert and auto are treated like currentcolor.
        if (v == "currentcolor" || v == "invert" || v == "auto")
            s.outlineColorCurrent = true;
        else if (parseColor(d.text, c))
            s.outlineColor = c, s.outlineColorCurrent = false;
        break;
    }
    case P::OutlineOffset:
        // Unlike the width the offset may be negative, and rounding goes down on both sides of
        // zero: -1.5 becomes -2.
        if (toLength(d.tokens, lc, len, true, false) && !len.isAuto())
            s.outlineOffset = std::floor(len.px);
        break;
    case P::TextShadow:
        s.textShadow = parseShadows(d.text, lc.zoom);
        break;
    case P::ObjectFit:
        s.objectFit = v;
        break;
    case P::ObjectPosition:
        s.objectPosition = asciiLower(d.text);
        break;
    // Filters, transforms and the background's placement are kept as text in lower case; the
    // lengths in them are not resolved here.
    case P::Filter:
        s.filter = asciiLower(d.text);
        break;
    case P::BackdropFilter:
        s.backdropFilter = asciiLower(d.text);
        break;
    case P::Transform:
        s.transform = asciiLower(d.text);
        break;
    case P::TransformOrigin:
        s.transformOrigin = asciiLower(d.text);
        break;
    case P::BackgroundRepeat:
        s.backgroundRepeat = asciiLower(d.text);
        break;
    case P::BackgroundPosition:
        s.backgroundPosition = asciiLower(d.text);
        break;
    case P::BackgroundSize:
        s.backgroundSize = asciiLower(d.text);
        break;
    case P::FontFamily:
        // The names are split for looking up fonts, and the text is kept as it was written.
        s.fontFamily = fontFamilies(d.text);
        s.fontFamilyText = d.text;
        break;
    case P::FontSize: {
        // em and percentages of font-size refer to the parent's size, and lc.fontSize still holds
        // that size during this call: under a parent of 20 pixels, 150% gives 30 and 1.5em as
        // well.
        float parentSize = parent ? parent->fontSize : 16 * lc.zoom;
        float k = fontSizeKeyword(v, parentSize, lc.zoom);
        // A keyword may give any size from 0 up; -1 says that v was none, and only then is a
        // length tried.
        if (k >= 0)
            s.fontSize = k;
        else if (toLength(d.tokens, lc, len, false) && !len.isAuto())
            s.fontSize = len.resolve(parentSize);
        break;
    }
    case P::FontWeight: {
        // bolder and lighter step from the parent's weight: from 400 they lead to 700 and 100,
        // from 700 to 900 and 400.
        int parentWeight = parent ? parent->fontWeight : 400;
        if (v == "normal")
            s.fontWeight = 400;
        else if (v == "bold")
            s.fontWeight = 700;
        else if (v == "bolder")
            s.fontWeight = parentWeight < 350 ? 400 : parentWeight < 550 ? 700 : 900;
        else if (v == "lighter")
            s.fontWeight = parentWeight < 550 ? 100 : parentWeight < 750 ? 400 : 700;
        else if (d.tokens.size() == 1 && d.tokens[0].is(T::Number) && d.tokens[0].number >= 1 &&
                 d.tokens[0].number <= 1000)
            s.fontWeight = int(d.tokens[0].number);
        break;
    }
    case P::FontStyle:
        if (v == "normal")
            s.italic = false;
        else if (v == "italic" || v == "oblique")
            s.italic = true;
        break;
    case P::FontVariant:
        if (v == "normal")
            s.smallCaps = false;
        else if (v == "small-caps")
            s.smallCaps = true;
        break;
    case P::LineHeight:
        if (v == "normal") {
            s.lineHeightNormal = true;
            s.lineHeightIsNumber = false;
            s.lineHeight = 0;
        } else if (d.tokens.size() == 1 && d.tokens[0].is(T::Number) && d.tokens[0].number >= 0) {
            // A plain number is kept as a factor and inherited as one, so a child with another
            // font size gets a line height of its own.
            s.lineHeightNormal = false;
            s.lineHeightIsNumber = true;
            s.lineHeight = clampFinite(d.tokens[0].number);
        } else if (toLength(d.tokens, lc, len, false) && !len.isAuto()) {
            // A length or percentage becomes pixels now and is inherited as such: 150% at a font
            // size of 20 is 30 for the children too. s.fontSize is final here because compute()
            // applies font-size before everything else.
            s.lineHeightNormal = false;
            s.lineHeightIsNumber = false;
            s.lineHeight = len.resolve(s.fontSize);
        }
        break;
    case P::TextAlign:
        keywordOf(v, kTextAlign, s.textAlign);
        break;
    case P::TextDecoration:
        s.textDecoration = asciiLower(d.text);
        break;
    case P::TextIndent:
        if (toLength(d.tokens, lc, len) && !len.isAuto())
            s.textIndent = len;
        break;
    case P::TextOverflow:
        if (v == "ellipsis")
            s.textOverflow = TextOverflow::Ellipsis;
        else if (v == "clip")
            s.textOverflow = TextOverflow::Clip;
        break;
    case P::WhiteSpace:
        keywordOf(v, kWhiteSpace, s.whiteSpace);
        break;
    case P::WordBreak:
        keywordOf(v, kWordBreak, s.wordBreak);
        break;
    case P::OverflowWrap:
        keywordOf(v, kOverflowWrap, s.overflowWrap);
        break;
    case P::LetterSpacing:
    case P::WordSpacing: {
        float* target = p == P::LetterSpacing ? &s.letterSpacing : &s.wordSpacing;
        if (v == "normal")
            *target = 0;
        else if (toLength(d.tokens, lc, len, true, false) && !len.isAuto())
            *target = len.px;
        break;
    }
    case P::VerticalAlign:
        // Keywords come first; a length or percentage is stored beside a value of the enum that
        // says to look at it.
        if (keywordOf(v, kVerticalAlign, s.verticalAlign))
            break;
        if (toLength(d.tokens, lc, len) && !len.isAuto()) {
            s.verticalAlign = VerticalAlign::Length;
            s.verticalAlignLength = len;
        }
        break;
    case P::ListStyleType:
        if (!v.empty())
            s.listStyleType = v;
        break;
    case P::ListStylePosition:
        // Every value but inside means outside, the initial value.
        s.listStyleInside = v == "inside";
        break;
    case P::ListStyleImage:
        // As with background-image, the address may come as a single Url token or as url( with a
        // string.
        if (v == "none")
            s.listStyleImage.clear();
        else if (!d.tokens.empty() && d.tokens[0].is(T::Url))
            s.listStyleImage = d.tokens[0].value;
        else if (d.tokens.size() >= 2 && d.tokens[0].is(T::Function) && d.tokens[0].value == "url" &&
                 d.tokens[1].is(T::String))
            s.listStyleImage = d.tokens[1].value;  // url("…")
        break;
    case P::Cursor:
        s.cursor = asciiLower(d.text);
        break;
    case P::BoxShadow:
        s.boxShadow = parseShadows(d.text, lc.zoom);
        break;
    case P::FlexDirection:
        keywordOf(v, kFlexDirection, s.flexDirection);
        break;
    case P::FlexWrap:
        keywordOf(v, kFlexWrap, s.flexWrap);
        break;
    case P::FlexGrow:
        if (toNumber(d, num) && num >= 0)
            s.flexGrow = num;
        break;
    case P::FlexShrink:
        if (toNumber(d, num) && num >= 0)
            s.flexShrink = num;
        break;
    case P::FlexBasis:
        // content is stored as auto.
        if (v == "content")
            s.flexBasis = Length::autoLength();
        else if (toLength(d.tokens, lc, len, false))
            s.flexBasis = len;
        break;
    case P::JustifyContent:
        keywordOf(v, kJustify, s.justifyContent);
        break;
    case P::AlignItems:
        keywordOf(v, kJustify, s.alignItems);
        break;
    case P::AlignSelf:
        keywordOf(v, kJustify, s.alignSelf);
        break;
    case P::AlignContent:
        keywordOf(v, kJustify, s.alignContent);
        break;
    case P::Order:
        // Only whole numbers count; the bounds keep the conversion to int in range.
        if (d.tokens.size() == 1 && d.tokens[0].is(T::Number) && d.tokens[0].integer)
            s.order = int(std::clamp(d.tokens[0].number, -1e9, 1e9));
        break;
    case P::RowGap:
    case P::ColumnGap: {
        Length* target = p == P::RowGap ? &s.rowGap : &s.columnGap;
        // normal is stored as auto. No other value can give that, since a written auto is refused
        // below, so layout can tell normal from a gap of 0.
        if (v == "normal")
            *target = Length::autoLength();
        else if (toLength(d.tokens, lc, len, false) && !len.isAuto())
            *target = len;
        break;
    }
    case P::TableLayout:
        // These yes-or-no properties compare with the one keyword that matters, so any other value
        // switches them off.
        s.tableLayoutFixed = v == "fixed";
        break;
    case P::BorderCollapse:
        s.borderCollapse = v == "collapse";
        break;
    case P::BorderSpacing: {
        std::vector<float> values;
        for (auto& t : d.tokens) {
            if (t.is(T::Whitespace))
                continue;
            Length l;
            // Each token is read as a length of its own, and one that fails ends the whole call,
            // leaving both spacings as they were.
            if (!toLength({t}, lc, l, false, false) || l.isAuto())
                return;
            values.push_back(l.px);
        }
        if (values.empty() || values.size() > 2)
            break;
        // The first length is the horizontal spacing and the second the vertical; a single one
        // serves for both.
        s.borderSpacingH = values[0];
        s.borderSpacingV = values.size() > 1 ? values[1] : values[0];
        break;
    }
    case P::Content:
        s.hasContent = contentText(d, element, s.content);
        break;
    case P::PointerEvents:
        s.pointerEventsNone = v == "none";
        break;
    case P::UserSelect:
        s.userSelectNone = v == "none";
        break;
    case P::TextTransform:
        if (v == "none")
            s.textTransform = TextTransform::None;
        else if (v == "uppercase")
            s.textTransform = TextTransform::Uppercase;
        else if (v == "lowercase")
            s.textTransform = TextTransform::Lowercase;
        else if (v == "capitalize")
            s.textTransform = TextTransform::Capitalize;
        break;
    case P::GridTemplateColumns:
    case P::GridTemplateRows:
    case P::GridAutoColumns:
    case P::GridAutoRows: {
        // The template properties start from none and the automatic ones from auto. Either keyword
        // leaves the list null; the other one goes to the parser like any value.
        bool autoList = p == P::GridAutoColumns || p == P::GridAutoRows;
        SharedValue<GridTrackList> list;
        if (!(v == "none" && !autoList) && !(v == "auto" && autoList)) {
            auto parsed = std::make_shared<GridTrackList>();
            // The list is parsed into a new object and stored only when it is whole, so a bad
            // value keeps the former list. Styles share the object, so it is not changed once
            // stored.
            if (!parseTrackList(d.tokens, lc, *parsed, !autoList))
                break;
            list.value = std::move(parsed);
        }
        (p == P::GridTemplateColumns ? s.gridColumns
         : p == P::GridTemplateRows  ? s.gridRows
         : p == P::GridAutoColumns   ? s.gridAutoColumns
                                     : s.gridAutoRows) = std::move(list);
        break;
    }
    case P::GridTemplateAreas: {
        if (v == "none") {
            s.gridAreas = {};
            break;
        }
        auto areas = std::make_shared<GridAreas>();
        // Names that do not form rectangles make the whole value fail, and the former areas stay.
        if (parseGridAreas(d.tokens, *areas))
            s.gridAreas.value = std::move(areas);
        break;
    }
    case P::GridAutoFlow: {
        // The words may come in any order. row is accepted but sets nothing, because it is what
        // the absence of column means; an empty or unknown value changes neither flag.
        bool column = false, dense = false, ok = !d.tokens.empty();
        for (const CssToken& t : d.tokens) {
            std::string w = t.is(T::Ident) ? asciiLower(t.value) : std::string();
            if (t.is(T::Whitespace))
                continue;
            if (w == "column")
                column = true;
            else if (w == "dense")
                dense = true;
            else if (w != "row")
                ok = false;
        }
        if (ok) {
            s.gridAutoFlowColumn = column;
            s.gridAutoFlowDense = dense;
        }
        break;
    }
    case P::GridRowStart:
    case P::GridRowEnd:
    case P::GridColumnStart:
    case P::GridColumnEnd: {
        GridLine line;
        // The four lines live in one block shared between styles, so setting one goes through
        // setGridLine(), which copies the block first.
        if (parseGridLine(d.tokens, line))
            setGridLine(s, gridLineIndex(p), line);
        break;
    }
    case P::JustifyItems:
        // legacy is read as normal.
        keywordOf(v == "legacy" ? std::string("normal") : v, kJustify, s.justifyItems);
        break;
    case P::JustifySelf:
        keywordOf(v, kJustify, s.justifySelf);
        break;
    case P::ContainerType:
        if (v == "normal")
            s.containerType = ComputedStyle::ContainerType::Normal;
        else if (v == "inline-size")
            s.containerType = ComputedStyle::ContainerType::InlineSize;
        else if (v == "size")
            s.containerType = ComputedStyle::ContainerType::Size;
        break;
    case P::TransitionProperty:
    case P::TransitionDuration:
    case P::TransitionTimingFunction:
    case P::TransitionDelay:
    case P::AnimationName:
    case P::AnimationDuration:
    case P::AnimationTimingFunction:
    case P::AnimationDelay:
    case P::AnimationIterationCount:
    case P::AnimationDirection:
    case P::AnimationFillMode:
    case P::AnimationPlayState:
        // The index is the distance from transition-property, so the twelve enum values must keep
        // the order of AnimationDeclarations::values and of the list in animationInitialValue().
        // The text is stored as written once it has been found valid.
        if (validAnimationLonghand(p, d.text))
            setAnimationDeclaration(s, int(p) - int(P::TransitionProperty), d.text);
        break;
    case P::ContainerName: {
        std::vector<std::string> names;
        bool ok = true;
        for (const CssToken& t : d.tokens)
            if (t.is(T::Ident))
                names.push_back(t.value);
            else if (!t.is(T::Whitespace))
                ok = false;
        // none by itself clears the names; any other list of identifiers replaces them. With a
        // token that is no identifier nothing changes.
        if (ok && !(names.size() == 1 && equalsIgnoringCase(names[0], "none")))
            s.containerNames = std::move(names);
        else if (ok)
            s.containerNames.clear();
        break;
    }
    case P::AspectRatio: {
        // "auto", "<ratio>", "auto && <ratio>"; a ratio is "w [/ h]".
        bool hasAuto = false, ok = true, slash = false;
        // Negative values mean not read yet; the branches below use that to tell the first number
        // from the second.
        double w = -1, h = -1;
        for (const CssToken& t : d.tokens) {
            if (t.is(T::Whitespace))
                continue;
            if (t.is(T::Ident) && equalsIgnoringCase(t.value, "auto") && !hasAuto)
                hasAuto = true;
            else if (t.is(T::Number) && t.number >= 0 && w < 0)
                w = t.number;
            else if (t.isDelim('/') && w >= 0 && !slash)
                slash = true;
            else if (t.is(T::Number) && t.number >= 0 && slash && h < 0)
                h = t.number;
            else
                ok = false;
        }
        // "16 / 9" gives w 16 and h 9. A slash without a second number fails, and so does a value
        // with neither auto nor a number.
        if (!ok || (slash && h < 0) || (!hasAuto && w < 0))
            break;
        // A single number is a ratio to 1, so "auto 2" gives 2 with the auto flag set.
        if (h < 0)
            h = 1;
        // A ratio with a zero in it counts as none, which is stored as 0.
        s.aspectRatio = w > 0 && h > 0 ? clampFinite(w / h) : 0;
        s.aspectRatioAuto = hasAuto && s.aspectRatio > 0;  // "auto" alone is the initial value
        break;
    }
    case P::Count:
        break;
    }
}

// Chooses the key a selector is filed under, always from its last compound, since that is the one
// the element itself has to match. An id is preferred to a class and a class to a tag: "div >
// p.note#top" is filed under the id top alone. The name returned belongs to the selector; for a
// universal one it is null. The selector needs at least one compound.
const std::string* rightmostKey(const SelectorList::Complex& c, int& kind) {
    // 0 id, 1 class, 2 tag, 3 universal
    const auto& simples = c.compounds.back().simples;
    for (auto& s : simples)
        if (s.kind == SelectorList::Simple::Kind::Id)
            return kind = 0, &s.name;
    for (auto& s : simples)
        if (s.kind == SelectorList::Simple::Kind::Class)
            return kind = 1, &s.name;
    for (auto& s : simples)
        if (s.kind == SelectorList::Simple::Kind::Tag)
            return kind = 2, &s.name;
    kind = 3;
    return nullptr;
}

// Gives a box its block-level form. Flex, table and grid boxes keep their kind inside and only
// stop being inline; inline boxes and the parts of a table become plain blocks. Values that are
// block-level already are left alone.
void blockify(ComputedStyle& s) {
    switch (s.display) {
    case Display::Inline:
    case Display::InlineBlock:
    case Display::TableRowGroup:
    case Display::TableHeaderGroup:
    case Display::TableFooterGroup:
    case Display::TableRow:
    case Display::TableCell:
    case Display::TableColumn:
    case Display::TableColumnGroup:
    case Display::TableCaption:
        s.display = Display::Block;
        break;
    case Display::InlineFlex:
        s.display = Display::Flex;
        break;
    case Display::InlineTable:
        s.display = Display::Table;
        break;
    case Display::InlineGrid:
        s.display = Display::Grid;
        break;
    default:
        break;
    }
}

// A dimension attribute ("100", "50%") as a CSS length.
std::string dimension(const std::string& v) {
    // Only the leading digits and dots count, followed by % or else px: "100" and "100abc" give
    // 100px, "50%" gives 50%. Text that does not start with a number gives an empty string, which
    // add() below then skips.
    std::string t(trimWhitespace(v));
    size_t n = 0;
    while (n < t.size() && (isdigit((unsigned char)t[n]) || t[n] == '.'))
        ++n;
    if (n == 0)
        return {};
    if (n < t.size() && t[n] == '%')
        return t.substr(0, n) + "%";
    return t.substr(0, n) + "px";
}

// Translates HTML attributes into declarations appended to out. compute() weighs them below every
// author rule, so any matching rule of a sheet overrides them.
void presentationalHints(const Element* e, std::vector<CssDeclaration>& out) {
    if (e->attributes().empty())
        return;
    // An empty value adds nothing, so attributes can be passed on without testing them. The text
    // takes the normal route through the declaration parser, so shorthands like margin and border
    // work here.
    auto add = [&](const char* name, const std::string& value) {
        if (!value.empty())
            parseDeclaration(name, value, false, out);
    };
    const std::string& tag = e->localName();
    // width and height are attributes of these elements only; on others they have no effect.
    bool tableish = tag == "table" || tag == "td" || tag == "th" || tag == "tr" || tag == "col" ||
                    tag == "img" || tag == "iframe" || tag == "hr" || tag == "canvas" || tag == "video" ||
                    tag == "object" || tag == "embed";
    if (tableish) {
        if (const std::string* w = e->attribute("width"))
            add("width", dimension(*w));
        if (const std::string* h = e->attribute("height"))
            add("height", dimension(*h));
    }
    if (const std::string* bg = e->attribute("bgcolor"))
        add("background-color", *bg);
    if (tag == "font") {
        if (const std::string* c = e->attribute("color"))
            add("color", *c);
        if (const std::string* f = e->attribute("face"))
            add("font-family", *f);
        if (const std::string* sz = e->attribute("size")) {
            static const char* const kSizes[] = {"x-small", "small",    "medium",   "large",
                                                 "x-large", "xx-large", "xxx-large"};
            // A sign makes the size relative to 3: "+1" is 1 + 3 = 4, which is large, and "-1" is
            // 2, which is small.
            int n = atoi(sz->c_str());
            if (!sz->empty() && ((*sz)[0] == '+' || (*sz)[0] == '-'))
                n += 3;
            // Values above 7 count as 7, while 0 and less, or text without a number, set no size.
            if (n >= 1)
                add("font-size", kSizes[std::min(n, 7) - 1]);
        }
    }
    if (const std::string* align = e->attribute("align")) {
        // align means different things: images and tables float at the sides, a centred table gets
        // automatic side margins, and on other elements the text is aligned.
        std::string a = asciiLower(*align);
        if (tag == "img" || tag == "iframe" || tag == "object") {
            if (a == "left" || a == "right")
                add("float", a);
        } else if (tag == "table") {
            if (a == "center")
                add("margin", "0 auto");
            else if (a == "left" || a == "right")
                add("float", a);
        } else if (a == "left" || a == "right" || a == "center" || a == "justify") {
            add("text-align", a);
        }
    }
    if (const std::string* v = e->attribute("valign"))
        add("vertical-align", asciiLower(*v));
    if (tag == "table") {
        if (const std::string* cs = e->attribute("cellspacing"))
            add("border-spacing", dimension(*cs));
        if (const std::string* b = e->attribute("border")) {
            std::string d = dimension(*b);
            // A border attribute with text that is no number still asks for a border, of one
            // pixel; "0" asks for none.
            if (d.empty() && !b->empty())
                d = "1px";
            if (!d.empty() && d != "0px")
                add("border", d + " outset gray");
        }
    }
    if (tag == "td" || tag == "th") {
        if (e->hasAttribute("nowrap"))
            add("white-space", "nowrap");
        // cellpadding and a bordered table reach the cells.
        for (const Node* p = e->parent(); p; p = p->parent()) {
            if (!p->isElement() || !static_cast<const Element*>(p)->hasTag("table"))
                continue;
            auto* table = static_cast<const Element*>(p);
            if (const std::string* cp = table->attribute("cellpadding"))
                add("padding", dimension(*cp));
            if (const std::string* b = table->attribute("border")) {
                std::string d = dimension(*b);
                if (d != "0px")
                    add("border", "1px inset gray");
            }
            break;
        }
    }
    // A hint like the others, so a sheet that sets display on the element shows it again.
    if (e->hasAttribute("hidden"))
        add("display", "none");
}

}  // namespace

// The initial values at zoom 1: the defaults of ComputedStyle with the border widths and the font
// family filled in. Built on first use and shared by all engines.
const ComputedStyle& StyleEngine::initialStyle() {
    static const ComputedStyle initial = [] {
        ComputedStyle s;
        for (int k = 0; k < 4; ++k)
            s.borderWidth[k] = 3;  // medium (0 once the style says none)
        s.fontFamily = {"serif"};
        s.fontFamilyText = "serif";
        return s;
    }();
    return initial;
}

StyleEngine::StyleEngine(Document* document)
    : document_(document), animations_(std::make_unique<AnimationController>(document)) {}

// The initial values at the current zoom, kept until the zoom changes. A new zoom replaces the
// object, so the reference must not be held across such a change. Sizes in pixels have to be
// scaled here because no declaration passes them through a LengthContext: at zoom 1.5 the medium
// border of 3 becomes 4.5 and is rounded down to 4.
const ComputedStyle& StyleEngine::zoomedInitialStyle() {
    if (!zoomedInitial_ || zoomedInitialZoom_ != zoom_) {
        auto s = std::make_unique<ComputedStyle>(initialStyle());
        if (zoom_ != 1) {
            s->fontSize *= zoom_;
            for (int k = 0; k < 4; ++k)
                s->borderWidth[k] = std::floor(s->borderWidth[k] * zoom_);
            s->outlineWidth = std::floor(s->outlineWidth * zoom_);
        }
        zoomedInitial_ = std::move(s);
        zoomedInitialZoom_ = zoom_;
    }
    return *zoomedInitial_;
}

// Files each selector of the sheet under its key so that collect() only tests likely ones. The
// entries point into the sheet, which must stay alive and unchanged as long as the indexes do.
void StyleEngine::index(const StyleSheet& sheet, Origin origin) {
    // The sheet's layers among the document's.
    std::vector<int> layerOf;
    for (const std::string& name : sheet.layers) {
        // Sheets that use the same layer name share one layer, so a sheet's own layer numbers are
        // mapped to the document's. When the name is new, the search ends at the size of the list,
        // which is exactly the place push_back() then fills.
        auto it = std::find(layers_.begin(), layers_.end(), name);
        layerOf.push_back(int(it - layers_.begin()));
        if (it == layers_.end())
            layers_.push_back(name);
    }
    for (const StyleRule& rule : sheet.rules) {
        // Media queries are settled here, once and in CSS pixels, and rules that do not hold are
        // left out of the indexes. That is why update() rebuilds everything when the viewport's
        // size changes.
        if (rule.media >= 0 && !sheet.media[size_t(rule.media)].matches(vw_ / zoom_, vh_ / zoom_, zoom_))
            continue;
        ++ruleCount_;
        // These flags gather what kinds of selector are in use; rebuildSheets() passes them to the
        // document at the end.
        siblingRules_ |= rule.selectors.usesSiblings();
        stateRules_ |= rule.selectors.usesUserActionStates();
        descendantRules_ |= rule.selectors.usesDescendants();
        // All selectors of a rule share one number, which settles ties between rules: the later
        // one wins.
        uint32_t order = nextOrder_++;
        for (const auto& complex : rule.selectors.selectors()) {
            int layer =
                rule.layer >= 0 && size_t(rule.layer) < layerOf.size() ? layerOf[size_t(rule.layer)] : -1;
            RuleRef ref{&rule, &complex, complex.specificity, order, origin, layer, &sheet};
            // Without any rule for a pseudo-element recalc() can skip them altogether.
            if (complex.pseudo != PseudoElement::None)
                pseudoRules_ = true;
            int kind;
            const std::string* key = rightmostKey(complex, kind);
            switch (kind) {
            case 0:
                byId_[*key].push_back(ref);
                break;
            case 1:
                byClass_[*key].push_back(ref);
                break;
            case 2:
                byTag_[*key].push_back(ref);
                break;
            default:
                universal_.push_back(ref);
                break;
            }
        }
    }
}

// The nearest ancestor of e that is a size container (named `name` when
// that is given), and its content box from the last layout; false when
// there is none, or it was never laid out.
bool StyleEngine::containerSize(const Element* e, const std::string& name, bool needsHeight, float& w,
                                float& h) const {
    // Goes outwards from the parent and reads styles that are already computed, which holds
    // because recalc() styles parents first.
    for (const Element* p = e->parentElement(); p; p = p->parentElement()) {
        const ComputedStyle* ps = p->computedStyle();
        if (!ps || ps->containerType == ComputedStyle::ContainerType::Normal)
            continue;
        // An inline-size container answers for its width only, so a question about height goes on
        // to the next ancestor.
        if (needsHeight && ps->containerType != ComputedStyle::ContainerType::Size)
            continue;
        if (!name.empty() &&
            std::find(ps->containerNames.begin(), ps->containerNames.end(), name) == ps->containerNames.end())
            continue;
        if (!containerSizes_)
            return false;
        bool known = containerSizes_(p, w, h);
        // Noted even when the size is not known yet, so that the first layout shows up as a change
        // in containerSizesChanged().
        containersUsed_[p] = {w, h, known};
        // The nearest fitting container decides: without a size the answer is false, and no outer
        // one is asked.
        if (!known)
            return false;
        if (ps->containerType == ComputedStyle::ContainerType::InlineSize)
            h = -1;
        return true;
    }
    return false;
}

namespace {

// Runs of white space as one space, none at the ends: custom property
// values compare so.
std::string collapsedValue(std::string_view v) {
    // Line breaks and tabs count as blanks too, so two values that differ only in layout compare
    // equal.
    std::string out;
    for (char c : trimWhitespace(v)) {
        bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
        if (space && !out.empty() && out.back() == ' ')
            continue;
        out += space ? ' ' : c;
    }
    return out;
}

// Replaces each style(--name[: value]) of a container condition by a
// feature that always holds or never does, as the custom property of the
// nearest ancestor (of that container name, when given) has it or not; true
// when there was one. Other properties in style() never hold.
bool evaluateStyleQueries(std::string& condition, const Element* e, const std::string& name) {
    // The copy has the same length as the condition, so positions found in it hold for both. The
    // search ignores case while names and values are taken from the original, as custom property
    // names are case-sensitive.
    std::string lowered = asciiLower(condition);
    if (lowered.find("style(") == std::string::npos)
        return false;
    const ComputedStyle* container = nullptr;
    // The nearest ancestor with a style will do, whatever its container type; a name, when given,
    // has to be among its container names.
    for (const Element* p = e->parentElement(); p && !container; p = p->parentElement()) {
        const ComputedStyle* ps = p->computedStyle();
        if (ps && (name.empty() || std::find(ps->containerNames.begin(), ps->containerNames.end(), name) !=
                                       ps->containerNames.end()))
            container = ps;
    }
    std::string out;
    size_t i = 0;
    while (i < condition.size()) {
        size_t at = lowered.find("style(", i);
        if (at == std::string::npos ||
            (at > 0 && (isalnum((unsigned char)lowered[at - 1]) || lowered[at - 1] == '-'))) {
            // A longer function name that merely ends in style( is no query. One character past
            // its start is copied, so that the next search does not find the same place again.
            size_t next = at == std::string::npos ? condition.size() : at + 1;
            out.append(condition, i, next - i);
            i = next;
            continue;
        }
        // Starts behind the six characters of style( and counts brackets, so a value with brackets
        // of its own is taken whole.
        size_t close = at + 6;
        int level = 1;
        for (; close < condition.size() && level > 0; ++close)
            level += condition[close] == '(' ? 1 : condition[close] == ')' ? -1 : 0;
        size_t innerEnd = level == 0 ? close - 1 : close;  // before the ')', or the end
        std::string_view inner(condition.data() + at + 6, innerEnd - (at + 6));
        size_t colon = inner.find(':');
        // Without a colon the position is npos, and the name is all of the inner text.
        std::string prop(trimWhitespace(inner.substr(0, colon)));
        bool holds = false;
        if (prop.size() > 2 && prop.compare(0, 2, "--") == 0 && container && container->customProperties) {
            auto it = container->customProperties->find(prop);
            // style(--a) asks only whether the property is there, style(--a: b) also compares the
            // values with their white space collapsed.
            if (it != container->customProperties->end())
                holds = colon == std::string_view::npos ||
                        collapsedValue(it->second) == collapsedValue(inner.substr(colon + 1));
        }
        out.append(condition, i, at - i);
        // The first holds for every width from 0 up and the second for none. The media query
        // parser can then work out any and, or and not around them.
        out += holds ? "(min-width: 0px)" : "(max-width: -1px)";
        i = close;
    }
    condition = out;
    return true;
}

}  // namespace

bool StyleEngine::containerQueryHolds(const StyleSheet& sheet, int index, const Element* e) const {
    // Starts at the innermost @container block and follows outer, so a rule in nested blocks needs
    // all of them to hold.
    for (int i = index, depth = 0; i >= 0 && depth < 16; i = sheet.containers[size_t(i)].outer, ++depth) {
        const ContainerQuery& q = sheet.containers[size_t(i)];
        // style() queries ask any ancestor, size features a size container.
        std::string condition = q.condition;
        if (evaluateStyleQueries(condition, e, q.name)) {
            // A copy from which the style() parts are cut out. If no bracket is left, the
            // condition asks nothing about sizes and no size container has to be found.
            std::string rest = asciiLower(q.condition);
            for (size_t at; (at = rest.find("style(")) != std::string::npos;)
                rest.erase(at, rest.find(')', at) == std::string::npos ? std::string::npos
                                                                       : rest.find(')', at) - at + 1);
            if (rest.find('(') == std::string::npos) {
                // No sizes need to be filled in, since the replaced parts do not depend on the
                // real width.
                MediaEnvironment env;
                if (!mediaQueryListMatches(condition, env))
                    return false;
                continue;
            }
        }
        // Features of the block axis, and those that compare both axes, need a container that
        // answers for its height as well.
        std::string lowered = asciiLower(condition);
        bool height = lowered.find("height") != std::string::npos ||
                      lowered.find("block-size") != std::string::npos ||
                      lowered.find("aspect-ratio") != std::string::npos ||
                      lowered.find("orientation") != std::string::npos;
        float w = 0, h = 0;
        // Without a container of a known size the condition does not hold; the first layout may
        // change that.
        if (!containerSize(e, q.name, height, w, h))
            return false;
        MediaEnvironment env;
        // Layout sizes are device pixels and conditions are written in CSS pixels: 600 at zoom 2
        // is tested as 300.
        env.width = w / zoom_;
        env.height = h < 0 ? 0 : h / zoom_;
        env.resolution = zoom_;
        if (!mediaQueryListMatches(condition, env))
            return false;
    }
    return true;
}

// Compares the container sizes that styles were computed with against the last layout's. A
// difference of up to a hundredth of a pixel is ignored, so rounding does not cause another round
// of styling; a container that becomes known or unknown counts as changed.
bool StyleEngine::containerSizesChanged() const {
    for (auto& [element, used] : containersUsed_) {
        float w = 0, h = 0;
        bool known = containerSizes_ && containerSizes_(element, w, h);
        if (known != used.known || std::fabs(w - used.w) > 0.01f || std::fabs(h - used.h) > 0.01f)
            return true;
    }
    return false;
}

void StyleEngine::invalidateContainers() {
    // Marking the containers is enough: recalc() restyles everything below an element it restyles,
    // and whoever asked for a size is a descendant.
    for (auto& entry : containersUsed_)
        const_cast<Element*>(entry.first)->setNeedsStyle();
    // The entries come back as the styles are computed again.
    containersUsed_.clear();
}

// Gives every layer its place in the cascade. With the names a, b and a.x in that order, a.x gets
// 0, a gets 1, b gets 2, and rules outside any layer get 3.
void StyleEngine::rankLayers() {
    // Post-order over the tree the dotted names make: a layer's sublayers,
    // in the order they were named, rank below the layer's own rules.
    layerRank_.assign(layers_.size(), 0);
    unsigned next = 0;
    std::vector<bool> done(layers_.size(), false);
    // The parent of a.b.c is a.b; a name without a dot belongs to the empty root.
    auto parentOf = [&](const std::string& name) {
        size_t dot = name.rfind('.');
        return dot == std::string::npos ? std::string() : name.substr(0, dot);
    };
    std::function<void(const std::string&)> visit = [&](const std::string& parent) {
        for (size_t k = 0; k < layers_.size(); ++k) {
            if (done[k] || parentOf(layers_[k]) != parent)
                continue;
            done[k] = true;
            // Sublayers take their numbers before the layer itself does, which places them below
            // its own rules.
            visit(layers_[k]);
            // The cascade key in compute() has eight bits for the rank. Layers past the 255th
            // share the last rank below that of unlayered rules.
            layerRank_[k] = uint8_t(std::min(next++, 254u));
        }
    };
    visit(std::string());
    unlayeredRank_ = uint8_t(std::min(next, 255u));
}

// Takes in a sheet and its imports. The imports are indexed before the sheet itself, so at equal
// weight its own rules win. base is the address that relative ones in the sheet refer to; media
// conditions and the depth limit decide which imports are followed.
void StyleEngine::addSheet(std::unique_ptr<StyleSheet> sheet, const Url& base, Origin origin, int depth) {
    // Imported sheets come first, in order; the layers this sheet names
    // rank first (an import's layer among them), then the imports' own.
    for (const std::string& name : sheet->layers)
        if (std::find(layers_.begin(), layers_.end(), name) == layers_.end())
            layers_.push_back(name);
    if (depth < kMaxImportDepth && reader_) {
        for (auto& imp : sheet->imports) {
            if (imp.media >= 0 && !sheet->media[size_t(imp.media)].matches(vw_ / zoom_, vh_ / zoom_, zoom_))
                continue;
            // Relative to the sheet that holds the import and not to the document, so sheets in
            // other folders find their neighbours.
            Url url = base.resolve(imp.url);
            if (!url.valid())
                continue;
            if (auto text = reader_(url)) {
                auto imported = std::make_unique<StyleSheet>(parseStyleSheet(*text));
                if (imp.layer >= 0 && size_t(imp.layer) < sheet->layers.size()) {
                    // @import ... layer(name): its layers nest in that one,
                    // its other rules are that layer's own.
                    const std::string& outer = sheet->layers[size_t(imp.layer)];
                    // Imported into layer(base), a layer reset becomes base.reset and so ranks
                    // inside it.
                    for (std::string& name : imported->layers)
                        name = outer + "." + name;
                    // The outer name is added after the renaming, so it stays as it is, and its
                    // index serves the rules that were in no layer.
                    int own = int(imported->layers.size());
                    imported->layers.push_back(outer);
                    for (StyleRule& rule : imported->rules)
                        if (rule.layer < 0)
                            rule.layer = own;
                }
                // The imported sheet's own address becomes the base for what it refers to.
                addSheet(std::move(imported), url, origin, depth + 1);
            }
        }
    }
    for (const FontFaceRule& face : sheet->fontFaces) {
        // A font from the network lays the page out again when it arrives.
        RefPtr<Document> doc(document_);
        // The callback holds a reference to the document, which therefore stays alive until the
        // font has arrived.
        loadFontFace(face, base, [doc] {
            if (doc->rendering())
                doc->styleSheetsChanged();
        });
    }
    // The entries point to the sheet object itself, which does not move when its owning pointer is
    // handed to sheets_.
    index(*sheet, origin);
    sheets_.push_back(std::move(sheet));
}

// Reads all sheets again, in document order. The indexes hold pointers into sheets_, so everything
// is cleared together and no RuleRef may be kept across this call.
void StyleEngine::rebuildSheets() {
    sheets_.clear();
    byId_.clear();
    byClass_.clear();
    byTag_.clear();
    universal_.clear();
    pseudoRules_ = false;
    nextOrder_ = 0;
    ruleCount_ = 0;
    siblingRules_ = stateRules_ = descendantRules_ = false;
    layers_.clear();
    // The built-in sheet is parsed once for the whole program and never freed, so pointers into it
    // stay good. It is indexed anew each time because its media conditions depend on the viewport.
    // Coming first it gets the lowest order numbers.
    static const StyleSheet* uaSheet = new StyleSheet(parseStyleSheet(userAgentStyleSheet()));
    index(*uaSheet, UserAgent);
    for (Node* n = document_->firstChild(); n; n = n->nextInPreOrder(document_)) {
        if (!n->isElement())
            continue;
        auto* e = static_cast<Element*>(n);
        std::string text;
        Url base = document_->url();
        // <style media> and <link media>: a sheet for other media is left out.
        if (const std::string* media = e->attribute("media");
            media && (e->hasTag("style") || e->hasTag("link"))) {
            MediaEnvironment env;
            // A negative viewport size counts as 0, as it does for lengths in compute().
            env.width = vw_ < 0 ? 0 : vw_ / zoom_;
            env.height = vh_ < 0 ? 0 : vh_ / zoom_;
            env.resolution = zoom_;
            if (!mediaQueryListMatches(*media, env))
                continue;
        }
        if (e->hasTag("style")) {
            text = e->textContent();
        } else if (e->hasTag("link")) {
            // Alternate sheets are not applied, and a link without an address has nothing to load.
            std::string rel = asciiLower(e->attributeOr("rel"));
            if (rel.find("stylesheet") == std::string::npos || rel.find("alternate") != std::string::npos ||
                !e->hasAttribute("href"))
                continue;
            Url url = document_->url().resolve(e->attributeOr("href"));
            bool found = false;
            // Both the element and the address have to agree, so a link whose href was changed
            // does not get the text of its old address.
            for (auto& s : document_->styleSheets())
                if (s.owner.get() == e && s.url == url.toString()) {
                    text = s.text;
                    found = true;
                }
            if (!found && reader_) {
                // A link script added: files are read now; network sheets
                // come through the reader's cache once fetched.
                auto read = reader_(url);
                // The text of a local file is kept with the document, even when it could not be
                // read and is empty, so the next rebuild finds it there and does not read again.
                if (url.isLocal())
                    document_->styleSheets().push_back(
                        {RefPtr<Element>(e), url.toString(), read ? *read : std::string()});
                text = read ? *read : std::string();
            } else if (!found) {
                continue;
            }
            // What a linked sheet refers to is relative to the sheet; for a style element the
            // document's address stays the base.
            base = url;
        } else {
            continue;
        }
        auto sheet = std::make_unique<StyleSheet>(parseStyleSheet(text));
        addSheet(std::move(sheet), base, Author, 0);
    }
    // Has to wait for all sheets, since any of them may add a layer. The rules hold a layer's
    // index, and its rank is looked up only when they are weighed.
    rankLayers();
    // @keyframes by name: a later rule of a name replaces an earlier one.
    AnimationController::KeyframesMap keyframes;
    // sheets_ holds imports before the sheet that names them, so that sheet's own @keyframes win
    // over imported ones.
    for (const auto& sheet : sheets_)
        for (const KeyframesRule& k : sheet->keyframes)
            if (k.media < 0 || sheet->media[size_t(k.media)].matches(vw_ / zoom_, vh_ / zoom_, zoom_))
                keyframes[k.name] = std::make_shared<KeyframesRule>(k);
    animations_->setKeyframes(std::move(keyframes));
    // Tells the document which kinds of change can affect matching at all.
    document_->setStyleDependsOnSiblings(siblingRules_);
    document_->setStyleDependsOnUserActions(stateRules_);
    document_->setStyleDependsOnDescendants(descendantRules_);
}

// Finds the selectors that match e for the given pseudo-element. The element's id, classes and tag
// lead to the lists worth testing, and the universal one is tested for every element. out points
// into those lists and is good until the sheets are rebuilt.
void StyleEngine::collect(const Element* e, PseudoElement pseudo, std::vector<const RuleRef*>& out) const {
    // The test for the pseudo-element is cheapest and comes first; the container query comes last,
    // since it walks the ancestors and notes the sizes it uses.
    auto consider = [&](const std::vector<RuleRef>& list) {
        for (const RuleRef& r : list)
            if (r.selector->pseudo == pseudo && SelectorList::matchesComplex(*r.selector, e) &&
                (r.rule->container < 0 || containerQueryHolds(*r.sheet, r.rule->container, e)))
                out.push_back(&r);
    };
    if (const std::string* id = e->attribute("id")) {
        auto it = byId_.find(*id);
        if (it != byId_.end())
            consider(it->second);
    }
    if (const std::string* cls = e->attribute("class")) {
        std::string_view s = *cls;
        std::vector<std::string_view> seen;  // a class named twice must not match twice
        size_t i = 0;
        while (i < s.size()) {
            while (i < s.size() && isHtmlSpace(s[i]))
                ++i;
            size_t j = i;
            while (j < s.size() && !isHtmlSpace(s[j]))
                ++j;
            std::string_view name = s.substr(i, j - i);
            if (!name.empty() && std::find(seen.begin(), seen.end(), name) == seen.end()) {
                seen.push_back(name);
                auto it = byClass_.find(std::string(name));
                // An index by std::string needs a key of that type, hence the copy of the name.
                if (it != byClass_.end())
                    consider(it->second);
            }
            i = j;
        }
    }
    auto it = byTag_.find(e->localName());
    if (it != byTag_.end())
        consider(it->second);
    consider(universal_);
    // Brings the matches of the separate lists back into sheet order. Selectors of one rule share
    // a number and may come out either way round, but they lead to the same declarations.
    std::sort(out.begin(), out.end(), [](const RuleRef* a, const RuleRef* b) { return a->order < b->order; });
}

namespace {

using CustomMap = std::map<std::string, std::string>;
constexpr size_t kMaxSubstitutedLength = 1 << 20;  // var() inside var() cannot grow a value past this

// Replaces each var(--name[, fallback]) of text by the variable's value (or
// its fallback, itself substituted); false when a variable without a
// fallback is missing, the nesting is too deep or the result too long.
// lookup(name, value) finds a variable.
template <class Lookup>
bool substitute(std::string_view text, Lookup& lookup, std::string& out, int depth) {
    // Limits fallbacks nested in fallbacks. On false out may already hold part of the text, so the
    // caller has to throw it away.
    if (depth > 32)
        return false;
    size_t i = 0;
    char quote = 0;
    while (i < text.size()) {
        char c = text[i];
        // Text in quotes is copied untouched, so a var( inside a string stays as it is.
        if (quote) {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string.
            if (c == '\\' && i + 1 < text.size())
                out += c, ++i;
            else if (c == quote)
                quote = 0;
            out += text[i++];
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            out += text[i++];
            continue;
        }
        // A letter, digit or hyphen in front means a longer name that only ends in var.
        bool atVar = i + 4 <= text.size() && equalsIgnoringCase(std::string(text.substr(i, 4)), "var(") &&
                     (i == 0 || !(isalnum((unsigned char)text[i - 1]) || text[i - 1] == '-'));
        if (!atVar) {
            out += text[i++];
            continue;
        }
        // The arguments, up to the matching ')'.
        size_t open = i + 3, close = open, comma = std::string_view::npos;
        int level = 0;
        for (; close < text.size(); ++close) {
            char d = text[close];
            if (d == '(')
                ++level;
            else if (d == ')' && --level == 0)
                break;
            else if (d == ',' && level == 1 && comma == std::string_view::npos)
                comma = close;
        }
        // A reference that is never closed makes the whole value invalid.
        if (close >= text.size())
            return false;
        std::string_view name = trimWhitespace(
            text.substr(open + 1, (comma == std::string_view::npos ? close : comma) - open - 1));
        std::string value;
        // A bare -- is no name. A variable that is missing or invalid leads on to the fallback.
        if (name.size() > 2 && name.compare(0, 2, "--") == 0 && lookup(std::string(name), value)) {
            out += value;
        } else if (comma != std::string_view::npos) {
            // The fallback is looked at only when it is needed, so a bad reference in an unused
            // one does no harm.
            if (!substitute(trimWhitespace(text.substr(comma + 1, close - comma - 1)), lookup, out,
                            depth + 1))
                return false;
        } else {
            return false;
        }
        if (out.size() > kMaxSubstitutedLength)
            return false;
        i = close + 1;
    }
    return true;
}

// A quick test that may say yes too often, for instance for var( within a string; substitute()
// then copies the text unchanged.
bool usesVar(std::string_view text) { return asciiLower(text).find("var(") != std::string::npos; }

}  // namespace

// Builds an element's map of custom properties: the parent's, whose values hold no references any
// more, with the element's own declarations on top, each resolved against the others and the
// parent's.
std::shared_ptr<const std::map<std::string, std::string>> StyleEngine::resolveCustomProperties(
    const std::unordered_map<std::string, std::pair<const CssDeclaration*, uint64_t>>& declared,
    const ComputedStyle* parent) {
    static const CustomMap kNone;
    const CustomMap& inherited = parent && parent->customProperties ? *parent->customProperties : kNone;
    auto out = std::make_shared<CustomMap>(inherited);
    // Each declared value resolved once; a variable reached again while it
    // is being resolved is a cycle, and every variable on it is invalid.
    enum State { Pending, Resolving, Done, Invalid };
    std::unordered_map<std::string, State> state;
    // Only names declared on this element get a state; all others are taken from the parent.
    for (auto& d : declared)
        state[d.first] = Pending;
    std::function<bool(const std::string&, std::string&)> lookup = [&](const std::string& name,
                                                                       std::string& value) {
        // No key is added to the map while resolving, so st stays valid through the nested lookups
        // further down.
        auto st = state.find(name);
        if (st == state.end()) {
            auto it = inherited.find(name);
            if (it == inherited.end())
                return false;
            value = it->second;
            return true;
        }
        // Reached again before its value is known: with --a: var(--b) and --b: var(--a), resolving
        // a asks for b, which asks for a and arrives here. a is marked, b fails for want of a, and
        // then a fails too.
        if (st->second == Resolving) {
            st->second = Invalid;
            return false;
        }
        if (st->second == Pending) {
            st->second = Resolving;
            const CssDeclaration& d = *declared.at(name).first;
            std::string text = d.text, resolved;
            bool ok = true;
            // initial leaves a custom property without any value, so it is handled like an invalid
            // one.
            if (equalsIgnoringCase(text, "initial")) {
                ok = false;
            } else if (equalsIgnoringCase(text, "inherit") || equalsIgnoringCase(text, "unset")) {
                // Custom properties inherit, so unset and inherit mean the same. Without a value
                // in the parent the property has none here either.
                auto it = inherited.find(name);
                ok = it != inherited.end();
                if (ok)
                    resolved = it->second;
            } else if (usesVar(text)) {
                ok = substitute(text, lookup, resolved, 0);
            } else {
                resolved = text;
            }
            // The state is tested beside ok because a fallback may have given a usable text
            // although the variable turned out to be part of a cycle.
            if (st->second == Invalid || !ok) {
                st->second = Invalid;
                // The map began as a copy of the parent's, so the entry has to go: an invalid
                // declaration hides the inherited value instead of letting it through.
                out->erase(name);
                return false;
            }
            st->second = Done;
            (*out)[name] = resolved;
        }
        if (st->second != Done)
            return false;
        value = (*out)[name];
        return true;
    };
    // Resolves each declaration even when nothing refers to it. The order does not matter, since a
    // lookup resolves what it needs first.
    for (auto& d : declared) {
        std::string ignored;
        lookup(d.first, ignored);
    }
    return out;
}

// Returns d with its variables filled in, parsed again as if it had been written so. The result is
// never null: when the text or the outcome is invalid it stands for unset. vars may be null, and
// then only fallbacks can help.
std::unique_ptr<CssDeclaration> StyleEngine::substituteVariables(
    const CssDeclaration& d, const std::map<std::string, std::string>* vars) {
    auto lookup = [&](const std::string& name, std::string& value) {
        if (!vars)
            return false;
        auto it = vars->find(name);
        if (it == vars->end())
            return false;
        value = it->second;
        return true;
    };
    std::string text;
    std::vector<CssDeclaration> parsed;
    // For a longhand that came from a shorthand, as in margin: var(--m), d.text is the shorthand's
    // value, so it is parsed under that name and the one longhand wanted is picked from the
    // results.
    if (substitute(d.text, lookup, text, 0) &&
        parseDeclaration(d.shorthand.empty() ? cssPropertyName(d.property) : d.shorthand, text, d.important,
                         parsed)) {
        for (CssDeclaration& p : parsed)
            if (p.property == d.property && !p.usesVariables)
                return std::make_unique<CssDeclaration>(std::move(p));
    }
    // Invalid once the variables are in: the property is as if unset.
    std::vector<CssDeclaration> unset;
    // apply() then takes the inherited or the initial value, as the property requires.
    parseDeclaration(cssPropertyName(d.property), "unset", d.important, unset);
    if (!unset.empty())
        return std::make_unique<CssDeclaration>(std::move(unset.front()));
    // If even unset gives no declaration, a copy of d serves, marked so that it is not taken for
    // one that still needs substitution.
    auto none = std::make_unique<CssDeclaration>(d);
    none->usesVariables = false;
    return none;
}

// Computes the style of e, or of its ::before or ::after. parent is the style to inherit from,
// which for a pseudo-element is that of e itself. It runs in stages that build on each other:
// cascade, custom properties, font-size, color, the rest, fix-ups, animations and finally the
// display type. Null is returned only for a pseudo-element without rules or content.
std::shared_ptr<ComputedStyle> StyleEngine::compute(const Element* e, const ComputedStyle* parent,
                                                    PseudoElement pseudo) {
    // One list serves all calls and keeps its memory between them, so compute() must not be
    // entered again while a call is under way.
    std::vector<const RuleRef*>& matched = scratch_;
    matched.clear();
    collect(e, pseudo, matched);
    if (pseudo != PseudoElement::None && matched.empty())
        return nullptr;

    // The winning declaration of each property: origin and importance,
    // then specificity, then order (later wins).
    std::array<const CssDeclaration*, kCssPropertyCount> win{};
    std::array<uint64_t, kCssPropertyCount> key{};
    // Custom properties have names instead of enum values, so their winners are kept by name under
    // the same rules.
    std::unordered_map<std::string, std::pair<const CssDeclaration*, uint64_t>> customWin;
    // Later layers win for normal declarations, earlier ones for important
    // declarations; rules outside every layer stand above (below) them all.
    auto consider = [&](const CssDeclaration& d, uint64_t level, uint64_t layer, uint64_t specificity,
                        uint64_t order) {
        // Packs the cascade's criteria into one number, the most important on top: level from bit
        // 60, layer rank in the eight bits from 52, specificity in the 24 from 28, and order in
        // the lowest 28. One comparison then decides. Each part must fit its bits or it would
        // spill into the next.
        uint64_t k = (level << 60) | (layer << 52) | (specificity << 28) | (order & 0xFFFFFFF);
        if (!d.custom.empty()) {
            auto& slot = customWin[d.custom];
            // An equal key replaces the earlier one, so the last of two declarations in the same
            // rule wins.
            if (!slot.first || k >= slot.second)
                slot = {&d, k};
            return;
        }
        size_t p = size_t(d.property);
        if (p >= kCssPropertyCount)
            return;
        if (!win[p] || k >= key[p]) {
            win[p] = &d;
            key[p] = k;
        }
    };
    for (const RuleRef* r : matched)
        for (const CssDeclaration& d : r->rule->declarations) {
            // The levels from weakest to strongest: 1 the built-in sheet, 2 author rules and
            // attributes, 3 the style attribute, 4 important author rules, 5 an important style
            // attribute, 6 important rules of the built-in sheet.
            uint64_t level = r->origin == UserAgent ? (d.important ? 6 : 1) : (d.important ? 4 : 2);
            uint64_t rank = r->layer >= 0 ? layerRank_[size_t(r->layer)] : unlayeredRank_;
            // Importance turns the order of layers round: ranks 0, 1 and 2 become 255, 254 and
            // 253, so the first layer wins and unlayered rules come last.
            if (d.important)
                rank = 255 - rank;
            consider(d, level, rank, r->specificity, r->order);
        }
    // Presentational attributes (HTML §15): author level, before every rule.
    std::vector<CssDeclaration> hints;
    // Attributes describe the element itself and not its generated content, so pseudo-elements
    // take neither these nor the style attribute.
    if (pseudo == PseudoElement::None) {
        presentationalHints(e, hints);
        for (const CssDeclaration& d : hints)
            consider(d, 2, 0, 0, 0);
    }
    // Declared outside the block, like hints above, because win points into both until the last
    // property has been applied.
    std::vector<CssDeclaration> inlineDecls;
    if (pseudo == PseudoElement::None) {
        if (const std::string* style = e->attribute("style")) {
            inlineDecls = parseDeclarations(*style);
            for (const CssDeclaration& d : inlineDecls)
                consider(d, d.important ? 5 : 3, 0, 0xFFFFFF, 0xFFFFFFF);
        }
    }

    const ComputedStyle& initial = zoomedInitialStyle();
    // Every field starts at its initial value and the inherited ones are then taken from the
    // parent, so a property without a declaration needs no further work.
    auto s = std::make_shared<ComputedStyle>(initial);
    if (parent)
        inheritFrom(*s, *parent);
    // Custom properties, then the values that use them.
    if (parent)
        s->customProperties = parent->customProperties;
    // Without custom properties of its own the element shares its parent's map; only a declaration
    // makes a new one.
    if (!customWin.empty())
        s->customProperties = resolveCustomProperties(customWin, parent);
    std::vector<std::unique_ptr<CssDeclaration>> substituted;
    // Only winning declarations are worth substituting. The new ones are owned by substituted, and
    // win is pointed at them, so the steps below need not know of variables.
    for (size_t i = 0; i < kCssPropertyCount; ++i)
        if (win[i] && win[i]->usesVariables) {
            substituted.push_back(substituteVariables(*win[i], s->customProperties.get()));
            win[i] = substituted.back().get();
        }
    // rem refers to the root's font size. While the root itself is being styled there is none yet,
    // so its own font-size counts rem from 16 pixels.
    float rootFont = 16 * zoom_;
    if (const Element* root = document_->documentElement())
        if (root != e && root->computedStyle())
            rootFont = root->computedStyle()->fontSize;
    LengthContext lc{parent ? parent->fontSize : 16 * zoom_, rootFont, vw_ < 0 ? 0 : vw_, vh_ < 0 ? 0 : vh_};
    lc.zoom = zoom_;
    // Looking for a container means walking the ancestors, so it is skipped until some style has
    // been one. Parents are styled before their children, so a container has set the flag by the
    // time its descendants get here.
    if (containersSeen_) {
        float w, h;
        if (containerSize(e, std::string(), false, w, h)) {
            // An inline-size container gives a negative height, which absoluteUnit() takes as a
            // sign to use the viewport's.
            lc.cqw = w;
            lc.cqh = h;
        }
    }
    // font-size first: em lengths of every other property depend on it.
    if (const CssDeclaration* fs = win[size_t(CssProperty::FontSize)])
        apply(CssProperty::FontSize, *fs, *s, parent, initial, lc, e);
    // For its other properties the root's rem is its own new font size.
    if (e == document_->documentElement() && pseudo == PseudoElement::None)
        rootFont = s->fontSize;
    // From here on em means the element's own size, where it was the parent's for font-size.
    lc.fontSize = s->fontSize;
    lc.rootFontSize = rootFont;
    // color before the properties whose currentColor reads it.
    if (const CssDeclaration* c = win[size_t(CssProperty::Color)])
        apply(CssProperty::Color, *c, *s, parent, initial, lc, e);
    for (int i = 0; i < kCssPropertyCount; ++i) {
        // The two that were applied ahead are passed over, along with properties nobody declared.
        if (i == int(CssProperty::FontSize) || i == int(CssProperty::Color) || !win[size_t(i)])
            continue;
        apply(CssProperty(i), *win[size_t(i)], *s, parent, initial, lc, e);
    }

    // Computed-value fix-ups.
    for (int k = 0; k < 4; ++k) {
        // Done after the loop, because style and width may be applied in either order and the
        // initial width is medium. Without a line style the border takes no room.
        if (s->borderStyle[k] == BorderStyle::None || s->borderStyle[k] == BorderStyle::Hidden)
            s->borderWidth[k] = 0;
        // Now that color is settled, the borders that follow it get their value.
        if (s->borderColorCurrent[k])
            s->borderColor[k] = s->color;
    }
    if (s->outlineStyle == BorderStyle::None || s->outlineStyle == BorderStyle::Hidden)
        s->outlineWidth = 0;
    if (s->outlineColorCurrent)
        s->outlineColor = s->color;
    // The visible/clip pairing rule of overflow (CSS Overflow §3).
    if (s->overflowX != s->overflowY) {
        auto fix = [](Overflow o) {
            return o == Overflow::Visible ? Overflow::Auto : o == Overflow::Clip ? Overflow::Hidden : o;
        };
        // hidden on one axis beside visible on the other ends as hidden and auto; hidden beside
        // scroll stays as it is.
        if (s->overflowX == Overflow::Visible || s->overflowY == Overflow::Visible ||
            s->overflowX == Overflow::Clip || s->overflowY == Overflow::Clip) {
            s->overflowX = fix(s->overflowX);
            s->overflowY = fix(s->overflowY);
        }
    }
    // Transitions and animations (of elements in the rendered tree).
    if (animating_ && pseudo == PseudoElement::None)
        animations_->apply(const_cast<Element*>(e), e->computedStyle(), *s,
                           [&](const CssDeclaration& d, ComputedStyle& target) {
                               // Declarations from keyframes go through the same apply() with this
                               // element's parent and lengths, so 2em means the same there as in a
                               // rule. Their variables are looked up in the style being written.
                               const CssDeclaration* use = &d;
                               std::unique_ptr<CssDeclaration> sub;
                               if (d.usesVariables) {
                                   sub = substituteVariables(d, target.customProperties.get());
                                   use = sub.get();
                               }
                               apply(use->property, *use, target, parent, initial, lc, e);
                           });
    // A pseudo-element makes a box only when content gave it something.
    if (pseudo != PseudoElement::None && !s->hasContent)
        return nullptr;
    // content has no effect on real elements here, so whatever was declared is switched off.
    if (pseudo == PseudoElement::None)
        s->hasContent = false;
    // Remembers the display value from before it is made block-level below.
    s->originalDisplay = s->display;
    if (s->containerType != ComputedStyle::ContainerType::Normal)
        containersSeen_ = true;
    // Blockification (CSS 2.1 §9.7, CSS Display §2.7).
    if (s->display != Display::None && s->display != Display::Contents) {
        if (s->isOutOfFlowPositioned()) {
            // A box that is positioned out of the flow does not float; the float is dropped before
            // anything reads it.
            s->floating = Float::None;
            blockify(*s);
        } else if (s->isFloating() || (e == document_->documentElement() && pseudo == PseudoElement::None) ||
                   (parent && parent->hasItems() && parent->display != Display::None &&
                    pseudo == PseudoElement::None)) {
            blockify(*s);
        }
    }
    return s;
}

void StyleEngine::recalc(Node* node, const ComputedStyle* parentStyle, bool force, bool& changed, int depth) {
    // Elements deeper than kMaxRenderDepth (only script can build such
    // trees) get no style and so no box: the stack stays bounded.
    for (Node* c = node->firstChild(); c; c = c->nextSibling()) {
        // At the limit a former style is taken away and the walk goes no deeper.
        if (depth >= kMaxRenderDepth) {
            if (c->isElement() && static_cast<Element*>(c)->computedStyle()) {
                static_cast<Element*>(c)->setComputedStyle(nullptr);
                changed = true;
            }
            // The marks are cleared although nothing was computed, or these nodes would ask for
            // styling again and again.
            c->clearStyleFlags();
            continue;
        }
        if (!c->isElement())
            continue;
        auto* e = static_cast<Element*>(c);
        // force comes from a parent that was restyled itself; otherwise only marked elements are
        // computed.
        bool self = force || e->needsStyle();
        if (self) {
            // A style that comes out the same is kept: nothing to lay out.
            auto same = [](const ComputedStyle* a, const ComputedStyle* b) {
                return a == b || (a && b && *a == *b);
            };
            auto style = compute(e, parentStyle, PseudoElement::None);
            if (!same(e->computedStyle(), style.get())) {
                if (!layoutChange_) {
                    // As long as every change is paint only the elements are collected. The first
                    // one that needs layout sets layoutChange_, and from then on the list is no
                    // longer added to. An element that gains or loses its style altogether always
                    // needs layout.
                    if (e->computedStyle() && style && paintOnlyDifference(*e->computedStyle(), *style))
                        paintChanged_.push_back(e);
                    else
                        layoutChange_ = true;
                }
                // Stored before the pseudo-elements and children are computed, since both inherit
                // from it.
                e->setComputedStyle(style);
                changed = true;
            }
            for (int which = 0; which < 2; ++which) {
                std::shared_ptr<ComputedStyle> ps;
                // When no rule is for pseudo-elements ps stays null, and the comparison below then
                // removes one left over from earlier sheets.
                if (pseudoRules_)
                    ps = compute(e, e->computedStyle(),
                                 which == 0 ? PseudoElement::Before : PseudoElement::After);
                if (!same(e->pseudoStyle(which), ps.get())) {
                    e->setPseudoStyle(which, ps);
                    changed = true;
                    // No finer distinction is made for generated content: any change to it asks
                    // for layout.
                    layoutChange_ = true;
                }
            }
        }
        // Below a restyled element everything is computed again, even when its style came out the
        // same; elsewhere only the branches with a marked descendant are entered.
        if (self || e->childNeedsStyle())
            recalc(e, e->computedStyle(), self, changed, depth + 1);
        // Cleared after the descent, which still had to read the marks.
        e->clearStyleFlags();
    }
}

// Brings all styles up to date for a viewport of w by h device pixels and says whether anything
// changed. The sheets come before the styles, because matching needs the rebuilt indexes.
bool StyleEngine::update(float w, float h) {
    bool all = false;
    if (w != vw_ || h != vh_) {
        vw_ = w;
        vh_ = h;
        all = true;  // media queries and viewport units
    }
    if (all || document_->styleSheetsDirty()) {
        rebuildSheets();
        document_->clearStyleSheetsDirty();
        all = true;
    }
    bool changed = false;
    // When everything is recomputed layout is due anyway, so starting from true spares the sorting
    // into paint-only changes.
    layoutChange_ = all;
    paintChanged_.clear();
    if (all || document_->styleDirty()) {
        // A mark on the document itself reaches every element; otherwise recalc() looks for marked
        // ones.
        bool force = all || document_->needsStyle();
        animations_->beginUpdate();
        // Only while this is set does compute() hand styles to the animation controller, so a
        // style asked for through styleFor() neither starts nor advances a transition.
        animating_ = true;
        recalc(document_, nullptr, force, changed, 0);
        animating_ = false;
        animations_->endUpdate();
        document_->clearStyleFlags();
    }
    // A full pass counts as a change even if each style came out the same.
    return changed || all;
}

// Computes a style on demand without storing it on any element. The whole chain of ancestors is
// computed afresh, so it does not need them to have styles of their own; for null it returns null.
std::shared_ptr<const ComputedStyle> StyleEngine::styleFor(const Element* element) {
    // Ancestors first, each from its parent's style.
    std::vector<const Element*> chain;
    for (const Element* e = element; e; e = e->parentElement())
        chain.push_back(e);
    std::shared_ptr<const ComputedStyle> parent;
    // The chain runs from the element up to the root, so it is walked backwards, each style
    // serving as the parent of the next.
    for (size_t i = chain.size(); i-- > 0;)
        parent = compute(chain[i], parent.get(), PseudoElement::None);
    return parent;
}

}  // namespace wke
