/*
 * Evaluates media query lists against a view's size, resolution and user preferences.
 * MediaQueryList::matches requires each line of its text to match, and mediaQueryListMatches
 * splits a line at its commas and needs one query that is true. Each query gets its own
 * QueryReader, which parses and evaluates in a single pass over a lower-cased copy, moving the
 * cursor i_ forward. Parenthesised parts go to inParens, which either recurses through a nested
 * reader or evaluates one feature. Syntax errors set bad_ and make the query false, while features
 * that are not understood travel upwards as Unknown.
 */
#include "css/MediaQuery.h"

#include "core/Text.h"
#include "css/StyleSheet.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace wke {

namespace {

// Kleene logic: a feature the engine does not know, or a query it cannot
// read, is unknown, which "not" keeps unknown and the list counts as false.
enum class Truth { False, True, Unknown };

// Lifts a definite comparison result into the three-valued logic; Unknown has to be returned
// explicitly.
Truth truthOf(bool b) { return b ? Truth::True : Truth::False; }

// Unknown stays Unknown, so "not (some-unknown-feature)" does not match either.
Truth negate(Truth t) { return t == Truth::Unknown ? t : t == Truth::True ? Truth::False : Truth::True; }

// A parsed feature value, already converted to the unit its kind is compared in. Kind None means
// the text could not be read, which callers turn into Unknown.
struct Value {
    enum Kind { None, Number, Length, Resolution, Ratio, Ident } kind = None;
    double number = 0;  // px for lengths, dppx for resolutions, w/h for ratios
    std::string ident;
};

// A recursive-descent reader for one query. The text is copied, but the environment is held by
// reference and must outlive the reader. The word and ident helpers skip the space on both sides
// of what they take, so the cursor rests on the next token.
class QueryReader {
public:
    QueryReader(std::string_view text, const MediaEnvironment& env) : s_(asciiLower(text)), env_(env) {}

    // One query, up to the end of the text.
    Truth query() {
        skip();
        Truth t;
        // "not" is ambiguous: before a parenthesis it negates a condition, as in "not (hover)",
        // and before a name it negates a whole typed query, as in "not print and (color)". Hence
        // the look-ahead before anything is consumed.
        if (peek() == '(' || (startsWord("not") && nextIsParen())) {
            t = condition(true);
        } else {
            bool negated = false;
            if (word("not"))
                negated = true;
            else
                word("only");
            std::string type = ident();
            // Keywords cannot serve as media types. Returning here, before negation, keeps a
            // malformed "not and" from becoming true.
            if (type.empty() || type == "not" || type == "only" || type == "and" || type == "or" ||
                type == "layer")
                return Truth::False;
            // The view is a screen, so another type such as "print" is false, and "not print" is
            // true.
            t = truthOf(type == "all" || type == "screen");
            if (word("and")) {
                Truth c = condition(false);
                // A three-valued "and". If the type matched, the condition decides; if it did not,
                // the result remains False even when the condition is Unknown.
                if (t == Truth::True || c == Truth::False)
                    t = c == Truth::False ? Truth::False : c;
            }
            if (negated)
                t = negate(t);
        }
        skip();
        // Leftover text or a syntax error overrides the result after any negation, so "not" cannot
        // turn a broken query into a match. This is also what rejects "screen and (color) or
        // (hover)", whose "or" is left unread.
        return atEnd() && !bad_ ? t : Truth::False;
    }

private:
    bool atEnd() const { return i_ >= s_.size(); }
    char peek() const { return atEnd() ? 0 : s_[i_]; }
    void skip() {
        while (!atEnd() && isHtmlSpace(s_[i_]))
            ++i_;
    }
    static bool isNameChar(char c) {
        return isalnum((unsigned char)c) || c == '-' || c == '_' || (unsigned char)c >= 0x80;
    }
    // Matches a whole word at the cursor without moving it. The next character must not belong to
    // a name, so "and(" passes and "android" does not.
    bool startsWord(const char* w) const {
        size_t n = strlen(w);
        return s_.compare(i_, n, w) == 0 && (i_ + n >= s_.size() || !isNameChar(s_[i_ + n]));
    }
    // Assumes the cursor is on "not", whose three letters it steps over; call it after
    // startsWord("not") has succeeded.
    bool nextIsParen() const {
        size_t j = i_ + 3;
        while (j < s_.size() && isHtmlSpace(s_[j]))
            ++j;
        return j < s_.size() && s_[j] == '(';
    }
    // Consumes the word if it is there. On failure just leading space has been skipped, so callers
    // can try one keyword after another.
    bool word(const char* w) {
        skip();
        if (!startsWord(w))
            return false;
        i_ += strlen(w);
        skip();
        return true;
    }
    std::string ident() {
        skip();
        size_t start = i_;
        while (!atEnd() && isNameChar(s_[i_]))
            ++i_;
        std::string out = s_.substr(start, i_ - start);
        skip();
        return out;
    }

    // <media-condition>: "not (…)", or "(…)" joined by "and" or by "or"
    // (a query's condition after "type and" may not use "or").
    Truth condition(bool orAllowed) {
        skip();
        // A "not" takes a single parenthesised operand. A following "and" or "or" stays unread and
        // makes the caller's end-of-text check fail.
        if (word("not"))
            return negate(inParens());
        Truth t = inParens();
        bool sawAnd = false, sawOr = false;
        for (;;) {
            if (word("and")) {
                sawAnd = true;
                // The operand is read even if t is already False, because inParens also advances
                // the cursor past it. False wins over Unknown here.
                Truth u = inParens();
                t = t == Truth::False || u == Truth::False ? Truth::False
                    : t == Truth::True && u == Truth::True ? Truth::True
                                                           : Truth::Unknown;
            } else if (orAllowed && word("or")) {
                sawOr = true;
                Truth u = inParens();
                // The mirror image of "and": one True operand settles it, even beside an Unknown
                // one.
                t = t == Truth::True || u == Truth::True     ? Truth::True
                    : t == Truth::False && u == Truth::False ? Truth::False
                                                             : Truth::Unknown;
            } else {
                break;
            }
        }
        if (sawAnd && sawOr)
            bad_ = true;  // mixing needs parentheses
        return t;
    }

    // "(" condition ")" or "(" feature ")"; anything else in parentheses is
    // unknown.
    Truth inParens() {
        skip();
        if (peek() != '(') {
            bad_ = true;
            return Truth::False;
        }
        size_t close = matchingParen(i_);
        if (close == std::string::npos) {
            bad_ = true;
            return Truth::False;
        }
        std::string inner = s_.substr(i_ + 1, close - i_ - 1);
        // The cursor moves past the whole group before its content is examined, so an inner
        // problem does not disturb the parsing of what follows.
        i_ = close + 1;
        skip();
        std::string_view trimmed = trimWhitespace(inner);
        // A nested condition starts with '(' or with the word "not"; the character after "not" is
        // checked so that a feature name beginning with those letters is not taken for it.
        if (!trimmed.empty() && (trimmed[0] == '(' || (trimmed.compare(0, 3, "not") == 0 &&
                                                       trimmed.size() > 3 && !isNameChar(trimmed[3])))) {
            QueryReader nested(trimmed, env_);
            Truth t = nested.condition(true);
            nested.skip();
            // Broken content inside balanced parentheses makes this group Unknown and does not set
            // the outer bad_, so "(color) or ((hover) and)" can still be true through its first
            // part.
            return nested.atEnd() && !nested.bad_ ? t : Truth::Unknown;
        }
        return feature(trimmed);
    }

    // Expects open to be the index of a '('. Nested pairs are counted, so for "((a) and (b))" the
    // last character is found; npos means the group is never closed.
    size_t matchingParen(size_t open) const {
        int depth = 0;
        for (size_t j = open; j < s_.size(); ++j) {
            if (s_[j] == '(')
                ++depth;
            else if (s_[j] == ')' && --depth == 0)
                return j;
        }
        return std::string::npos;
    }

    // Reads an identifier, a ratio, a bare number or a number with a unit, in that order. Units
    // are compared in lower case, which the reader's lower-cased text provides.
    static Value parseValue(std::string_view text) {
        Value v;
        std::string t(trimWhitespace(text));
        if (t.empty())
            return v;
        // Words are taken before strtod is tried, since it would read "inf" or "nan" as numbers. A
        // minus followed by a letter also begins an identifier.
        if (isalpha((unsigned char)t[0]) || (t[0] == '-' && t.size() > 1 && isalpha((unsigned char)t[1]))) {
            for (char c : t)
                if (!isNameChar(c))
                    return v;
            v.kind = Value::Ident;
            v.ident = t;
            return v;
        }
        size_t slash = t.find('/');
        if (slash != std::string::npos) {
            char* end;
            std::string a(trimWhitespace(std::string_view(t).substr(0, slash)));
            std::string b(trimWhitespace(std::string_view(t).substr(slash + 1)));
            double x = strtod(a.c_str(), &end);
            if (a.empty() || *end)
                return v;
            double y = strtod(b.c_str(), &end);
            // The negated comparisons refuse NaN as well as negative terms, which a plain "x < 0"
            // would let through.
            if (b.empty() || *end || !(x >= 0) || !(y >= 0))
                return v;
            v.kind = Value::Ratio;
            // "16/9" becomes about 1.778. A zero second term gives infinity, the same value
            // rangeFeature reports for a view without height.
            v.number = y == 0 ? INFINITY : x / y;
            return v;
        }
        char* end;
        double n = strtod(t.c_str(), &end);
        if (end == t.c_str() || !std::isfinite(n))
            return v;
        std::string unit = end;
        // Factors to px or dppx. An inch is 96px, so 2.54cm and 72pt are also 96px, and 96dpi is
        // 1dppx. Font-relative units use fixed sizes, 16px for em and rem and 8px for ex and ch,
        // so no element's font affects a query.
        static const struct {
            const char* unit;
            Value::Kind kind;
            double factor;
        } kUnits[] = {
            {"px", Value::Length, 1},
            {"em", Value::Length, 16},
            {"rem", Value::Length, 16},
            {"in", Value::Length, 96},
            {"cm", Value::Length, 96 / 2.54},
            {"mm", Value::Length, 9.6 / 2.54},
            {"q", Value::Length, 2.4 / 2.54},
            {"pt", Value::Length, 96.0 / 72},
            {"pc", Value::Length, 16},
            {"ex", Value::Length, 8},
            {"ch", Value::Length, 8},
            {"dppx", Value::Resolution, 1},
            {"x", Value::Resolution, 1},
            {"dpi", Value::Resolution, 1.0 / 96},
            {"dpcm", Value::Resolution, 2.54 / 96},
        };
        if (unit.empty()) {
            v.kind = Value::Number;
            v.number = n;
            return v;
        }
        // A unit that is not in the table leaves the kind at None.
        for (auto& u : kUnits)
            if (unit == u.unit) {
                v.kind = u.kind;
                v.number = n * u.factor;
            }
        return v;
    }

    // Compares with a small tolerance, because unit factors such as 96 / 2.54 are inexact and a
    // length equal to the view's width could otherwise miss by a rounding error. The strict
    // operators are tightened by the same amount, so "<" and ">=" stay exact opposites. Any other
    // operator text means equality.
    static bool compare(double a, const std::string& op, double b) {
        const double e = 1e-9;
        if (op == "<")
            return a < b - e;
        if (op == "<=")
            return a <= b + e;
        if (op == ">")
            return a > b + e;
        if (op == ">=")
            return a >= b - e;
        return std::fabs(a - b) <= e;
    }

    // The view's value of a range feature, and the kind of value it takes.
    bool rangeFeature(const std::string& name, double& actual, Value::Kind& kind) const {
        // The device-* and logical names are answered with the view's own size. actual and kind
        // are written when the name is known and left untouched on a false return.
        double w = env_.width, h = env_.height;
        if (name == "width" || name == "device-width" || name == "inline-size") {
            actual = w, kind = Value::Length;
        } else if (name == "height" || name == "device-height" || name == "block-size") {
            actual = h, kind = Value::Length;
        } else if (name == "aspect-ratio" || name == "device-aspect-ratio") {
            actual = h > 0 ? w / h : INFINITY, kind = Value::Ratio;
        } else if (name == "resolution") {
            actual = env_.resolution, kind = Value::Resolution;
        } else if (name == "-webkit-device-pixel-ratio") {
            // The same quantity as "resolution" but typed as a plain number, so it takes "2" and
            // not "2dppx".
            actual = env_.resolution, kind = Value::Number;
        } else if (name == "color") {
            actual = 8, kind = Value::Number;
        } else if (name == "color-index" || name == "monochrome") {
            actual = 0, kind = Value::Number;
        } else {
            return false;
        }
        return true;
    }

    // Whether v fits a feature taking `kind`: lengths also take a bare 0,
    // ratios a bare number.
    static bool fits(Value& v, Value::Kind kind) {
        if (v.kind == kind)
            return true;
        if (kind == Value::Length && v.kind == Value::Number && v.number == 0)
            return v.kind = Value::Length, true;
        if (kind == Value::Ratio && v.kind == Value::Number && v.number >= 0)
            return v.kind = Value::Ratio, true;
        return false;
    }

    // The current keyword of a feature that is compared by name, or null when the name is not
    // known. The pointer refers to a string literal and stays valid.
    const char* discreteFeature(const std::string& name) const {
        static const struct {
            const char* name;
            const char* value;
        } kFixed[] = {
            {"hover", "hover"},
            {"any-hover", "hover"},
            {"pointer", "fine"},
            {"any-pointer", "fine"},
            {"scan", "progressive"},
            {"grid", "0"},
            {"update", "fast"},
            {"overflow-block", "scroll"},
            {"overflow-inline", "scroll"},
            {"color-gamut", "srgb"},
            {"display-mode", "browser"},
            {"forced-colors", "none"},
            {"prefers-contrast", "no-preference"},
            {"prefers-reduced-transparency", "no-preference"},
            {"prefers-reduced-data", "no-preference"},
            {"inverted-colors", "none"},
            {"scripting", "enabled"},
            {"dynamic-range", "standard"},
            {"video-dynamic-range", "standard"},
        };
        // A square view counts as portrait: 500 by 500 matches "orientation: portrait".
        if (name == "orientation")
            return env_.height >= env_.width ? "portrait" : "landscape";
        if (name == "prefers-color-scheme")
            return env_.darkScheme ? "dark" : "light";
        if (name == "prefers-reduced-motion")
            return env_.reducedMotion ? "reduce" : "no-preference";
        for (auto& f : kFixed)
            if (name == f.name)
                return f.value;
        return nullptr;
    }

    // Evaluates the three spellings of a feature: "name: value", a comparison such as "width >
    // 400px", and a bare name. A colon is looked for first, so text with both a colon and an
    // operator is read as a name and a value.
    Truth feature(std::string_view text) {
        size_t colon = text.find(':');
        size_t op = text.find_first_of("<>=");
        if (colon != std::string_view::npos) {
            std::string name(trimWhitespace(text.substr(0, colon)));
            Value v = parseValue(text.substr(colon + 1));
            if (v.kind == Value::None)
                return Truth::Unknown;
            std::string cmp = "=";
            // The prefix becomes the operator, which leaves the plain name to look up: "min-width:
            // 600px" asks whether width >= 600, true for a view 800 wide.
            if (name.compare(0, 4, "min-") == 0)
                cmp = ">=", name = name.substr(4);
            else if (name.compare(0, 4, "max-") == 0)
                cmp = "<=", name = name.substr(4);
            if (name == "-webkit-min-device-pixel-ratio" || name == "-webkit-max-device-pixel-ratio")
                cmp = name[8] == 'i' ? ">=" : "<=", name = "-webkit-device-pixel-ratio";
            double actual;
            Value::Kind kind;
            if (rangeFeature(name, actual, kind))
                return fits(v, kind) ? truthOf(compare(actual, cmp, v.number)) : Truth::Unknown;
            // Minimum and maximum make no sense for keyword features, so "min-hover: hover" is
            // Unknown.
            if (cmp != "=")
                return Truth::Unknown;
            if (const char* value = discreteFeature(name)) {
                // Keyword features keep their values as text, so a number such as the 0 of "grid:
                // 0" is turned into text to compare.
                std::string want = v.kind == Value::Number ? std::to_string(long(v.number)) : v.ident;
                return truthOf(want == value);
            }
            return Truth::Unknown;
        }
        if (op != std::string_view::npos)
            return range(text);
        std::string name(trimWhitespace(text));
        double actual;
        Value::Kind kind;
        // A bare range feature asks for a nonzero value: "(color)" is true with its 8 and
        // "(monochrome)" is false with its 0.
        if (rangeFeature(name, actual, kind))
            return truthOf(actual != 0);
        if (const char* value = discreteFeature(name)) {
            // These values mean that the feature is absent, so "(forced-colors)" is false while
            // "(hover)" is true.
            std::string_view off[] = {"none", "no-preference", "0"};
            for (auto o : off)
                if (o == value)
                    return Truth::False;
            return Truth::True;
        }
        return Truth::Unknown;
    }

    // "width >= 600px", "400px < width <= 800px", "16/9 < aspect-ratio".
    Truth range(std::string_view text) {
        // Splitting gives one more part than operators: "400px < width <= 800px" becomes three
        // parts and the operators "<" and "<=".
        std::vector<std::string> parts, ops;
        size_t i = 0, start = 0;
        while (i < text.size()) {
            char c = text[i];
            if (c == '<' || c == '>' || c == '=') {
                parts.emplace_back(trimWhitespace(text.substr(start, i - start)));
                std::string o(1, c);
                // Takes "<=" and ">=" as one operator; the extra step keeps the '=' from being
                // split off as a second one.
                if (c != '=' && i + 1 < text.size() && text[i + 1] == '=')
                    o += '=', ++i;
                ops.push_back(o);
                start = ++i;
            } else {
                ++i;
            }
        }
        parts.emplace_back(trimWhitespace(text.substr(start)));
        double actual;
        Value::Kind kind;
        // Swaps the sides of a comparison, because compare expects the view's value on the left.
        auto flip = [](const std::string& o) {
            return o == "<" ? ">" : o == "<=" ? ">=" : o == ">" ? "<" : o == ">=" ? "<=" : "=";
        };
        if (parts.size() == 2) {
            // The feature may stand on either side. "600px <= width" finds it second, so the
            // operator is flipped and width >= 600 is tested.
            if (rangeFeature(parts[0], actual, kind)) {
                Value v = parseValue(parts[1]);
                return fits(v, kind) ? truthOf(compare(actual, ops[0], v.number)) : Truth::Unknown;
            }
            if (rangeFeature(parts[1], actual, kind)) {
                Value v = parseValue(parts[0]);
                return fits(v, kind) ? truthOf(compare(actual, flip(ops[0]), v.number)) : Truth::Unknown;
            }
            return Truth::Unknown;
        }
        if (parts.size() == 3 && rangeFeature(parts[1], actual, kind)) {
            // Both comparisons point the same way: a < x < b or a > x > b.
            bool less = ops[0][0] == '<', less2 = ops[1][0] == '<';
            // An equals sign in a double range, or operators that point in opposite directions,
            // give Unknown.
            if (ops[0] == "=" || ops[1] == "=" || less != less2)
                return Truth::Unknown;
            Value a = parseValue(parts[0]), b = parseValue(parts[2]);
            if (!fits(a, kind) || !fits(b, kind))
                return Truth::Unknown;
            // The first operator has the feature on its right and is flipped, the second is used
            // as written: "400px < width <= 800px" tests width > 400 and width <= 800.
            return truthOf(compare(actual, flip(ops[0]), a.number) && compare(actual, ops[1], b.number));
        }
        return Truth::Unknown;
    }

    std::string s_;
    const MediaEnvironment& env_;
    size_t i_ = 0;
    bool bad_ = false;
};

}  // namespace

// True as soon as one query is True; Unknown does not count. A blank list matches everything.
bool mediaQueryListMatches(std::string_view list, const MediaEnvironment& env) {
    if (trimWhitespace(list).empty())
        return true;
    // Commas outside parentheses separate the queries.
    int depth = 0;
    size_t start = 0;
    // Runs one step past the end with an imaginary comma, so the last query is evaluated by the
    // same branch as the others. An unclosed '(' keeps the depth above 0, and the text from that
    // query on is then never evaluated.
    for (size_t i = 0; i <= list.size(); ++i) {
        char c = i < list.size() ? list[i] : ',';
        if (c == '(')
            ++depth;
        else if (c == ')')
            depth = depth > 0 ? depth - 1 : 0;
        else if (c == ',' && depth == 0) {
            if (QueryReader(list.substr(start, i - start), env).query() == Truth::True)
                return true;
            start = i + 1;
        }
    }
    return false;
}

bool MediaQueryList::matches(double w, double h, double resolution) const {
    // Lines are nested conditions (all must hold).
    MediaEnvironment env;
    // Just these three fields are set; the colour scheme and reduced motion keep whatever a new
    // MediaEnvironment holds.
    env.width = w;
    env.height = h;
    env.resolution = resolution;
    size_t start = 0;
    std::string_view all = text;
    // The "<=" lets empty text through once as a blank line, which matches, so a list without text
    // applies to each view.
    while (start <= all.size()) {
        size_t nl = all.find('\n', start);
        std::string_view line =
            all.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!mediaQueryListMatches(line, env))
            return false;
        if (nl == std::string_view::npos)
            break;
        start = nl + 1;
    }
    return true;
}

}  // namespace wke
