// Style sheet parsing: rules, at-rules, declarations and shorthands.
#include "core/Text.h"
#include "css/Color.h"
#include "css/StyleSheet.h"
#include "css/AnimationSyntax.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace wke {

namespace {

using T = CssTokenType;
// Depth counts the blocks opened so far, from 0 at the sheet. A block is read while the depth
// outside it is below this bound; a deeper one is stepped over whole by its closing token, so
// reading resumes after it. This bounds the recursion between rules, atRule and styleRule.
constexpr int kMaxNesting = 16;

// Indexes into the token list of one Parser; a Range means nothing to another parser. Range{0, 0}
// serves in the shorthands as "not seen yet", and a begin past end counts as empty too, so an
// index stepped one past a block's end does no harm.
struct Range {
    size_t begin, end;  // token indexes, end exclusive
    bool empty() const { return begin >= end; }
};

// Compares exactly, where oneOf below ignores case, so a match needs the lower-case spelling.
// Units that are not lengths, such as deg, s or fr, are not in the table, and isLength refuses
// them.
bool isLengthUnit(const std::string& u) {
    static const char* const kUnits[] = {
        "px",    "em",    "rem", "pt",  "pc",  "in",  "cm",    "mm",    "q",     "vw",    "vh",
        "vmin",  "vmax",  "ex",  "ch",  "vi",  "vb",  "svw",   "svh",   "lvw",   "lvh",   "dvw",
        "dvh",   "svi",   "svb", "lvi", "lvb", "dvi", "dvb",   "svmin", "svmax", "lvmin", "lvmax",
        "dvmin", "dvmax", "cqw", "cqh", "cqi", "cqb", "cqmin", "cqmax"};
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

// Turns CSS text into rules and longhand declarations by recursive descent over one flat token
// list. The text is tokenized once; from then on the methods pass Ranges of token indexes, and
// text() cuts the matching source out of src_. A sheet goes from rules() to atRule() or
// styleRule(), whose blocks come back to rules() or styleRule() with a narrower Scope. A "name:
// value" goes through declaration(), declare() and expand(), which append longhands to the
// caller's list.
class Parser {
public:
    // The text is not copied: src_ views the caller's characters, which must outlive the parser.
    // The token list has to end in one token that is not content, since sheet(),
    // declarationsOnly() and parseDeclaration() leave the last one out with size() - 1.
    explicit Parser(std::string_view text) : src_(text), t_(tokenizeCss(text)) {}

    StyleSheet sheet() {
        StyleSheet out;
        // The range stops before the closing token. The last argument marks the top level, where
        // the tokens of "<!--" and "-->" are skipped between rules; inside a block they are not.
        rules(Range{0, t_.size() - 1}, out, Scope{}, 0, true);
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
        // All bracket kinds share one count, and a Function token counts as an opener because it
        // includes its "(". In "a(b[c])" the depth goes 1, 2, 1, 0 and the index of ")" is
        // returned. The token at open must itself be an opener, or the count does not come back to
        // 0 at the right place.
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
        // An unclosed block reaches to the end of the range. Callers therefore test the result
        // against end before they step past it.
        return end;
    }

    // Takes the range by value, so trimming leaves the caller's range alone. The text is cut from
    // the source between the first token's start and the last token's end, so inner spacing,
    // quotes and escapes stay as written. It works just for tokens with offsets into src_, not for
    // those built by keyword().
    std::string text(Range r) const {
        while (!r.empty() && t_[r.begin].is(T::Whitespace))
            ++r.begin;
        while (!r.empty() && t_[r.end - 1].is(T::Whitespace))
            --r.end;
        if (r.empty())
            return {};
        return std::string(src_.substr(t_[r.begin].start, t_[r.end - 1].end - t_[r.begin].start));
    }

    // Where rules being read apply: under which media (an index into the
    // sheet's media, -1 always) and in which cascade layer (an index into
    // its layers, -1 none).
    struct Scope {
        int media = -1;
        int layer = -1;
        // An index into the sheet's containers, -1 for none. A Scope is passed by value, so what a
        // nested block changes does not reach the rules after it.
        int container = -1;
    };

    // The end of a prelude: the first '{' or ';' at its own level.
    size_t preludeEnd(size_t i, size_t end) const {
        // Brackets are jumped over as a whole, so a ';' or '{' inside them ends nothing. The jump
        // may return end, hence the test before the step. The result is end when neither token is
        // found.
        size_t j = i;
        while (j < end && !t_[j].is(T::LeftBrace) && !t_[j].is(T::Semicolon)) {
            if (t_[j].is(T::LeftParen) || t_[j].is(T::Function) || t_[j].is(T::LeftBracket))
                j = matching(j, end);
            if (j < end)
                ++j;
        }
        return j;
    }

    // Reads the items of a sheet or of a conditional group's block. Each turn consumes whitespace,
    // a whole at-rule or a whole qualified rule, so i moves forward even when the rule is dropped.
    void rules(Range r, StyleSheet& out, Scope scope, int depth, bool top) {
        size_t i = r.begin;
        while (i < r.end) {
            const CssToken& tok = t_[i];
            if (tok.is(T::Whitespace) || (top && (tok.is(T::CDO) || tok.is(T::CDC)))) {
                ++i;
                continue;
            }
            if (tok.is(T::AtKeyword)) {
                i = atRule(i, r.end, out, scope, depth);
                continue;
            }
            // Qualified rule: prelude up to a block.
            size_t j = i;
            // A ';' does not end this prelude, unlike in preludeEnd: in "a; b { }" the prelude is
            // "a; b", and it is the selector parser that judges it.
            while (j < r.end && !t_[j].is(T::LeftBrace)) {
                if (t_[j].is(T::LeftParen) || t_[j].is(T::Function) || t_[j].is(T::LeftBracket))
                    j = matching(j, r.end);
                if (j < r.end)
                    ++j;
            }
            if (j >= r.end)
                return;  // a prelude without a block ends the sheet
            size_t close = matching(j, r.end);
            styleRule(text(Range{i, j}), Range{j + 1, close}, out, scope, depth);
            // For an unclosed block close equals r.end, and stepping one further would leave the
            // range.
            i = close < r.end ? close + 1 : r.end;
        }
    }

    // A style rule and the rules nested in its block, in that order: the
    // block's declarations apply where the rule stands, its nested rules
    // after it.
    void styleRule(const std::string& selector, Range block, StyleSheet& out, Scope scope, int depth) {
        // A selector that cannot be read drops the rule with its block, nested rules included. The
        // caller already knows where the block ends and goes on after it.
        auto sel = SelectorList::parse(selector);
        if (!sel)
            return;
        // Kept as an index, not a reference: nested styleRule calls push into out.rules and may
        // move its storage. The index stays right because nested calls add, and erase, just behind
        // it.
        size_t slot = out.rules.size();
        out.rules.push_back(StyleRule{std::move(*sel), {}, scope.media, scope.layer, scope.container});
        size_t i = block.begin;
        while (i < block.end) {
            if (t_[i].is(T::Whitespace) || t_[i].is(T::Semicolon)) {
                ++i;
                continue;
            }
            // The token that ends the item tells what it is: "color: red;" stops at ';' and is a
            // declaration, "&:hover {" stops at '{' and is a nested rule. A last declaration
            // without ';' stops at the block's end.
            size_t k = preludeEnd(i, block.end);
            bool nested = k < block.end && t_[k].is(T::LeftBrace);
            if (!nested) {
                // Declarations written after a nested rule land in the same slot as those before
                // it, ahead of the nested rules in the list.
                declaration(Range{i, k}, out.rules[slot].declarations);
                i = k + 1;
                continue;
            }
            size_t close = matching(k, block.end);
            // Beyond the limit the nested block is not read, but its end is still known, so the
            // declarations after it are kept.
            if (depth < kMaxNesting) {
                if (t_[i].is(T::AtKeyword)) {
                    // @media, @supports and @layer inside a rule hold
                    // declarations for the same selector.
                    Scope inner = scope;
                    // The group's contents become a style rule of their own with the same selector
                    // text and the inner scope. An at-rule that conditionalScope does not know
                    // gives false, and its block is passed over.
                    if (conditionalScope(asciiLower(t_[i].value), Range{i + 1, k}, out, inner))
                        styleRule(selector, Range{k + 1, close}, out, inner, depth + 1);
                } else {
                    std::string nested = nestedSelector(text(Range{i, k}), selector);
                    if (!nested.empty())
                        styleRule(nested, Range{k + 1, close}, out, scope, depth + 1);
                }
            }
            i = close < block.end ? close + 1 : block.end;
        }
        // A rule that kept no declarations is taken out again, so "a { b { color: red } }" leaves
        // just the nested rule. The rules behind it move down by one; the slots held by outer
        // calls lie before it and stay valid.
        if (out.rules[slot].declarations.empty())
            out.rules.erase(out.rules.begin() + std::ptrdiff_t(slot));
    }

    // A nested rule's selector as a plain one: "&" stands for the parent
    // rule's selector; without one the nested selector is a descendant
    // (or, after a leading combinator, a relative) of it.
    // Empty when the result would pass kMaxNestedSelector: every "&" repeats
    // the parent, so a few levels of them grow without bound (a 1 KiB sheet
    // asked for gigabytes).
    static std::string nestedSelector(const std::string& nested, const std::string& parent) {
        constexpr size_t kMaxNestedSelector = 64 * 1024;
        // Wrapping the parent keeps a list together: with the parent "a, b" the nested "& c"
        // becomes ":is(a, b) c", where plain insertion would give "a, b c" and match another set
        // of elements.
        std::string is = ":is(" + parent + ")";
        std::string out;
        bool tooLong = false;
        size_t start = 0;
        int depth = 0;
        // Rewrites one comma part of the nested selector and appends it to out. With the parent
        // ".a", the selector "&:hover, b" becomes ":is(.a):hover, :is(.a) b". On passing the limit
        // it sets tooLong and leaves out as it was.
        auto one = [&](std::string_view part) {
            std::string_view t = trimWhitespace(part);
            std::string piece;
            bool amp = false;
            char quote = 0;
            for (size_t k = 0; k < t.size(); ++k) {
                char c = t[k];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                    piece += c;
                } else if (c == '"' || c == '\'') {
                    // Within a string, as in [title="a&b"], the ampersand is text and is not
                    // replaced.
                    quote = c;
                    piece += c;
                } else if (c == '\\' && k + 1 < t.size()) {
                    piece += c;
                    // The character after a backslash is copied along with it, so "\&" stays part
                    // of a name and does not stand for the parent.
                    piece += t[++k];
                } else if (c == '&') {
                    // Tested before the parent is appended, so the piece does not first grow past
                    // the limit and get refused afterwards.
                    if (out.size() + piece.size() + is.size() > kMaxNestedSelector) {
                        tooLong = true;
                        return;
                    }
                    piece += is;
                    amp = true;
                } else {
                    piece += c;
                }
            }
            // The space makes it a descendant. For "> b" the same join gives ":is(.a) > b", since
            // the combinator simply follows the space.
            if (!amp)
                piece = is + " " + piece;
            // The 2 is for the ", " that joins the parts.
            if (out.size() + piece.size() + 2 > kMaxNestedSelector) {
                tooLong = true;
                return;
            }
            if (!out.empty())
                out += ", ";
            out += piece;
        };
        // One step past the end a comma is supplied, so the last part is flushed by the same
        // branch as the others. Commas inside brackets do not split: ":is(b, c) d" is one part.
        for (size_t k = 0; k <= nested.size(); ++k) {
            char c = k < nested.size() ? nested[k] : ',';
            if (c == '(' || c == '[')
                ++depth;
            else if ((c == ')' || c == ']') && depth > 0)
                --depth;
            else if (c == ',' && depth == 0) {
                one(std::string_view(nested).substr(start, k - start));
                start = k + 1;
                if (tooLong)
                    return std::string();
            }
        }
        return out;
    }

    // The scope inside a conditional group rule (@media, @supports,
    // @layer); false when its contents do not apply at all.
    bool conditionalScope(const std::string& name, Range prelude, StyleSheet& out, Scope& scope) {
        // The name must come in lower case. The scope is changed in place, so callers hand in a
        // copy and use it when the result is true.
        if (name == "media") {
            // The media text is recorded, not evaluated, so the rules inside are kept whatever the
            // view is now. @supports, below, is decided here and now, and a false one leaves no
            // trace in the sheet.
            scope.media = addMedia(out, scope.media, text(prelude));
            return true;
        }
        if (name == "supports")
            return supportsCondition(text(prelude));
        if (name == "container") {
            // An optional name, then the condition.
            ContainerQuery q;
            // Nested container queries are linked by index to the enclosing one, not joined into
            // one text as media are.
            q.outer = scope.container;
            size_t k = prelude.begin;
            while (k < prelude.end && t_[k].is(T::Whitespace))
                ++k;
            // An identifier in front is the container's name, except "not", which already belongs
            // to the condition. "side (min-width: 400px)" gives the name "side" and the condition
            // "(min-width: 400px)"; "not (width > 1px)" is condition throughout and has no name.
            if (k < prelude.end && t_[k].is(T::Ident) && !equalsIgnoringCase(t_[k].value, "not")) {
                q.name = t_[k].value;
                ++k;
            }
            q.condition = text(Range{k, prelude.end});
            // A name alone is no query; the block is then dropped.
            if (q.condition.empty())
                return false;
            out.containers.push_back(std::move(q));
            scope.container = int(out.containers.size() - 1);
            return true;
        }
        if (name == "layer") {
            std::string layerName = text(prelude);
            if (layerName.find(',') != std::string::npos)
                return false;  // a block belongs to one layer
            // An empty name gives a new anonymous layer and so a valid index. Below zero means a
            // character the name may not have, and the block does not apply.
            scope.layer = layerIndex(out, scope.layer, layerName);
            return scope.layer >= 0;
        }
        return false;
    }

    // The sheet's index of a layer named inside another ("a.b" inside
    // "x" is "x.a.b"); an empty name is a layer of its own no one else can
    // name.
    int layerIndex(StyleSheet& out, int outer, const std::string& name) {
        std::string full = outer >= 0 ? out.layers[size_t(outer)] + "." : std::string();
        if (name.empty()) {
            // An unnamed layer gets a name that the check below would refuse, so no sheet can
            // write it. The number is the count of layers so far; each unnamed layer adds at least
            // one entry, so the next one gets another number.
            full += "\x01" + std::to_string(out.layers.size());
        } else {
            // Letters, digits, '-', '_', '.' and bytes from 0x80 up, those of non-ASCII UTF-8, are
            // allowed. The cast matters: isalnum is undefined for negative values, which a plain
            // char may hold.
            for (char c : name)
                if (!(isalnum((unsigned char)c) || c == '-' || c == '_' || c == '.' ||
                      (unsigned char)c >= 0x80))
                    return -1;
            full += name;
        }
        // Naming a known layer again reopens it, and it keeps the place its first mention gave it.
        for (size_t k = 0; k < out.layers.size(); ++k)
            if (out.layers[k] == full)
                return int(k);
        // Naming "a.b" names "a" first.
        for (size_t dot = full.find('.'); dot != std::string::npos; dot = full.find('.', dot + 1)) {
            // For "x.a.b" the prefixes are "x" and then "x.a"; those not yet known are added in
            // that order, before the full name. An outer layer therefore has a lower index than
            // the layers within it.
            std::string prefix = full.substr(0, dot);
            bool known = false;
            for (auto& l : out.layers)
                known |= l == prefix;
            if (!known)
                out.layers.push_back(prefix);
        }
        out.layers.push_back(full);
        return int(out.layers.size() - 1);
    }

    // Reads one at-rule starting at its keyword and returns the index after it: past the ';' of a
    // statement, past the '}' of a block, or end. Rules with unknown names are consumed in the
    // same way.
    size_t atRule(size_t i, size_t end, StyleSheet& out, Scope scope, int depth) {
        std::string name = asciiLower(t_[i].value);
        int media = scope.media;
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
            if (name == "layer") {
                // "@layer a, b;" fixes the layers' order before their rules come.
                std::string names = text(prelude);
                size_t k = 0;
                while (k <= names.size()) {
                    size_t comma = names.find(',', k);
                    std::string one(trimWhitespace(std::string_view(names).substr(
                        k, comma == std::string::npos ? std::string::npos : comma - k)));
                    // Called for its effect of registering the name; the index is not needed here.
                    // In "a, b" the first turn takes "a" up to the comma at 1, the second takes
                    // "b" from 2 on and leaves the loop. Empty names are skipped, as they would
                    // each make an anonymous layer.
                    if (!one.empty())
                        layerIndex(out, scope.layer, one);
                    if (comma == std::string::npos)
                        break;
                    k = comma + 1;
                }
            }
            // An @import counts only while no style rule has been kept, since CSS wants imports
            // ahead of the style rules. A rule that was dropped, or erased for having no
            // declarations, does not stand in the way.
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
                        // A quoted address, url("x"), arrives as a Function token with a String
                        // inside, while an unquoted one is a single Url token, taken above.
                        size_t c = matching(k, prelude.end);
                        for (size_t m = k + 1; m < c; ++m)
                            if (t_[m].is(T::String))
                                url = t_[m].value;
                        k = c + 1;
                    }
                    // "layer" or "layer(name)": the sheet's rules go into that layer.
                    int layer = -1;
                    while (k < prelude.end && t_[k].is(T::Whitespace))
                        ++k;
                    if (k < prelude.end && t_[k].is(T::Ident) && equalsIgnoringCase(t_[k].value, "layer")) {
                        // The bare word makes a new anonymous layer. Outer is -1, so an import's
                        // layer stands at the sheet's top level.
                        layer = layerIndex(out, -1, std::string());
                        ++k;
                    } else if (k < prelude.end && t_[k].is(T::Function) &&
                               equalsIgnoringCase(t_[k].value, "layer")) {
                        size_t c = matching(k, prelude.end);
                        std::string layerName = text(Range{k + 1, c});
                        // Empty parentheses count as an invalid name and not as the anonymous
                        // layer.
                        layer = layerName.empty() ? -1 : layerIndex(out, -1, layerName);
                        if (layer < 0)
                            url.clear();  // an invalid layer name drops the rule
                        k = c + 1;
                    }
                    // What is left after the address and the layer is the media list, as in
                    // "url(a.css) layer(x) print". When nothing is left the import keeps the media
                    // it stands under.
                    std::string mediaText = text(Range{k, prelude.end});
                    int m = media;
                    if (!mediaText.empty())
                        m = addMedia(out, media, mediaText);
                    // An empty address is also how the rule is dropped after a bad layer name, so
                    // this test must stay behind the layer step.
                    if (!url.empty())
                        out.imports.push_back({url, m, layer});
                }
            }
            return j + 1;
        }
        size_t close = matching(j, end);
        Scope inner = scope;
        // The depth test comes before conditionalScope on purpose: that call adds media,
        // containers and layers to the sheet, which a block that is not read should not do.
        if ((name == "media" || name == "supports" || name == "layer" || name == "container") &&
            depth < kMaxNesting && conditionalScope(name, prelude, out, inner))
            rules(Range{j + 1, close}, out, inner, depth + 1, false);
        if (name == "font-face") {
            // Descriptors as name: value text, one per semicolon.
            FontFaceRule rule;
            size_t k = j + 1;
            while (k < close) {
                size_t e = k;
                // A descriptor runs to the next ';' outside brackets, so one within the arguments
                // of a function does not cut the value short.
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
                    // The value stays text and is not checked here: "font-weight: 400 700" is kept
                    // as the pair "font-weight" and "400 700". Entries without a name and a colon
                    // are skipped, and a repeated descriptor is kept twice, in order.
                    if (c < e && t_[c].is(T::Colon))
                        rule.descriptors.emplace_back(key, text(Range{c + 1, e}));
                }
                k = e + 1;
            }
            out.fontFaces.push_back(std::move(rule));
        }
        if ((name == "keyframes" || name == "-webkit-keyframes") && depth < kMaxNesting)
            keyframes(prelude, Range{j + 1, close}, scope, out);
        // @page and the rest: skipped.
        return close < end ? close + 1 : end;
    }

    // The keyframes of "@keyframes name { … }": selectors of from, to and
    // percentages (a rule with any other is dropped whole), each with its
    // block of declarations.
    void keyframes(Range prelude, Range block, Scope scope, StyleSheet& out) {
        trim(prelude);
        // The name has to be exactly one token. An empty prelude or two words drop the whole rule.
        if (prelude.end != prelude.begin + 1)
            return;
        // The reserved words are refused only as identifiers; written as a string, "none" is a
        // usable animation name.
        const CssToken& nameTok = t_[prelude.begin];
        if (!(nameTok.is(T::Ident) &&
              !oneOf(asciiLower(nameTok.value), {"none", "initial", "inherit", "unset", "default"})) &&
            !nameTok.is(T::String))
            return;
        KeyframesRule rule;
        rule.name = nameTok.value;
        rule.media = scope.media;
        size_t i = block.begin;
        while (i < block.end) {
            size_t j = i;
            while (j < block.end && !t_[j].is(T::LeftBrace))
                ++j;
            if (j >= block.end)
                break;
            size_t close = matching(j, block.end);
            KeyframesRule::Keyframe frame;
            // expectSelector is true at the start and after a comma, and false after a selector.
            // "0%, 50%" ends with it false and is valid; "0% 50%" fails at the second percentage.
            bool valid = true, expectSelector = true;
            for (size_t k = i; k < j && valid; ++k) {
                const CssToken& tok = t_[k];
                if (tok.is(T::Whitespace))
                    continue;
                if (tok.is(T::Comma) && !expectSelector) {
                    expectSelector = true;
                } else if (expectSelector && tok.is(T::Ident) && equalsIgnoringCase(tok.value, "from")) {
                    frame.offsets.push_back(0);
                    expectSelector = false;
                } else if (expectSelector && tok.is(T::Ident) && equalsIgnoringCase(tok.value, "to")) {
                    frame.offsets.push_back(1);
                    expectSelector = false;
                } else if (expectSelector && tok.is(T::Percentage) && tok.number >= 0 && tok.number <= 100) {
                    // Offsets run from 0 to 1, so 25% is stored as 0.25; from and to are 0 and 1.
                    frame.offsets.push_back(float(tok.number / 100));
                    expectSelector = false;
                } else {
                    valid = false;
                }
            }
            // expectSelector still set here means an empty selector or a comma at the end, and the
            // frame is dropped with its block.
            if (valid && !expectSelector) {
                std::vector<CssDeclaration> decls;
                declarations(Range{j + 1, close}, decls);
                // In a keyframe, declarations marked important are ignored, and of the animation
                // properties just the timing function is kept, as it shapes the step from this
                // frame to the next. Shorthands are already longhands here, so the test sees their
                // parts.
                for (CssDeclaration& d : decls)
                    if (!d.important && (d.property == CssProperty::AnimationTimingFunction ||
                                         !isAnimationLonghand(d.property)))
                        frame.declarations.push_back(std::move(d));
                // Frames stay in source order; they are neither sorted nor merged when offsets
                // repeat.
                rule.keyframes.push_back(std::move(frame));
            }
            i = close + 1;
        }
        // A later rule of the same name replaces an earlier one.
        for (auto& k : out.keyframes)
            if (k.name == rule.name && k.media == rule.media) {
                // The newer rule takes the older one's place in the list. Rules of one name under
                // different media indexes both stay, since which of them applies depends on the
                // view.
                k = std::move(rule);
                return;
            }
        out.keyframes.push_back(std::move(rule));
    }

    int addMedia(StyleSheet& out, int outer, const std::string& text) {
        MediaQueryList list;
        // Nested media become one text, the outer first and a newline between: "screen" around
        // "(min-width: 600px)" gives both, joined. An entry is added on every call, even for a
        // text already there, so two equal @media blocks have different indexes.
        list.text = outer >= 0 ? out.media[size_t(outer)].text + "\n" + text : text;
        out.media.push_back(std::move(list));
        return int(out.media.size() - 1);
    }

    void declarations(Range r, std::vector<CssDeclaration>& out) {
        size_t i = r.begin;
        while (i < r.end) {
            size_t j = i;
            // Here a '{' is jumped over too, unlike in preludeEnd: a declaration list has no
            // nested rules, so a braced value with semicolons inside stays one declaration.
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

    // Reads "name: value [! important]" from the range. When the name, the colon or the value is
    // missing, nothing is appended, and the caller goes on with the next declaration.
    void declaration(Range r, std::vector<CssDeclaration>& out) {
        size_t i = r.begin;
        while (i < r.end && t_[i].is(T::Whitespace))
            ++i;
        if (i >= r.end || !t_[i].is(T::Ident))
            return;
        // The token's place is remembered because custom property names keep their case, while the
        // lowered copy is used for all others: "--Main" and "--main" are two properties, "COLOR"
        // and "color" are one.
        size_t nameAt = i;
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
        // The bare "--" is no custom property, hence more than two characters.
        bool custom = name.size() > 2 && name.compare(0, 2, "--") == 0;
        // A broken string or address makes the value unusable, at any depth. A '{' is accepted in
        // a custom property alone, whose value may be nearly any run of tokens.
        for (size_t k = value.begin; k < value.end; ++k)
            if (t_[k].is(T::BadString) || t_[k].is(T::BadUrl) || (t_[k].is(T::LeftBrace) && !custom))
                return;
        // Prefixed names pages still write for these.
        for (const char* prefixed : {"-webkit-background-clip", "-webkit-filter", "-webkit-backdrop-filter",
                                     "-webkit-transform", "-webkit-transform-origin", "-webkit-text-shadow"})
            if (name == prefixed)
                name = name.substr(8);
        declare(custom ? t_[nameAt].value : name, value, important, out);
    }

public:
    // One declaration: a custom property, a value with var() (kept whole
    // for its longhands), or a value expanded into longhands now.
    bool declare(const std::string& name, Range value, bool important, std::vector<CssDeclaration>& out) {
        if (name.size() > 2 && name.compare(0, 2, "--") == 0) {
            // CssProperty::Count stands for "no known property"; the name is in d.custom, and the
            // value is kept as it is, var() or not.
            CssDeclaration d = make(CssProperty::Count, value, important);
            d.custom = name;
            out.push_back(std::move(d));
            return true;
        }
        bool variables = false;
        // The token list is flat, so a var() inside another function is found as well, as in
        // "calc(var(--a) * 2)".
        for (size_t k = value.begin; k < value.end && !variables; ++k)
            variables = t_[k].is(T::Function) && equalsIgnoringCase(t_[k].value, "var");
        if (!variables)
            return expand(name, value, important, out);
        // A value with var() cannot be split or checked before the variables are known, so it is
        // kept whole and marked usesVariables.
        CssProperty p = cssPropertyByName(name);
        if (p != CssProperty::Count) {
            CssDeclaration d = make(p, value, important);
            d.usesVariables = true;
            out.push_back(std::move(d));
            return true;
        }
        // A shorthand: its longhands are those "initial" would set.
        Parser probe("initial");
        // The probe has its own token list, in which token 0 is the word "initial", hence the
        // Range{0, 1}. A name that is no shorthand fails here and the declaration is refused.
        std::vector<CssDeclaration> longhands;
        if (!probe.expand(name, Range{0, 1}, false, longhands))
            return false;
        // For "margin: var(--m)" the probe yields the four margin longhands. Each gets the whole
        // value "var(--m)" and the shorthand's name, because which part belongs to which side
        // shows only after substitution.
        for (const CssDeclaration& l : longhands) {
            CssDeclaration d = make(l.property, value, important);
            d.usesVariables = true;
            d.shorthand = name;
            out.push_back(std::move(d));
        }
        return true;
    }

private:
public:
    // Trims the caller's range in place, where text() trims a copy.
    void trim(Range& r) const {
        while (!r.empty() && t_[r.begin].is(T::Whitespace))
            ++r.begin;
        while (!r.empty() && t_[r.end - 1].is(T::Whitespace))
            --r.end;
    }

    // Space-separated components at depth 0 (a function with its arguments
    // is one component; '/' is a component of its own).
    std::vector<Range> components(Range r) const {
        // A comma is also a component of its own, with or without spaces around it: "12px/1.5 a,b"
        // gives "12px", "/", "1.5", "a", "," and "b". Tokens with no space between them stay in
        // one component.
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
                // Jumping to the closing token keeps the commas, slashes and spaces among the
                // arguments out of the split, so "rgb(1, 2, 3)" is one component.
                if (t_[i].is(T::Function) || t_[i].is(T::LeftParen))
                    i = matching(i, r.end);
                if (i < r.end)
                    ++i;
            }
            out.push_back({start, i});
        }
        return out;
    }

    // Fills the text and the tokens from the same range, both trimmed at the ends; whitespace
    // tokens between components stay. The tokens are copied, so the declaration does not point
    // into this parser's list.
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

    // Builds a declaration for a word that is not in the source, mostly the initial value of a
    // part the shorthand left out. It is a single identifier token without source offsets.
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

    // The component must not be empty, since its first token is read without a test. Percentages
    // count as lengths, a plain number counts just when it is 0, and calc() is taken by its name,
    // with its arguments unread.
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
    // A hash and the colour functions are judged by token type and name alone; a single word is
    // looked up with parseColor. The component must not be empty.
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
        // Needed as an output argument; the colour itself is not used here.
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

// The order top, right, bottom, left is that of the CSS shorthands. The tables in expand() pick
// the value for entry k by this order, so entries must not be moved.
const CssProperty kMargin[] = {CssProperty::MarginTop, CssProperty::MarginRight, CssProperty::MarginBottom,
                               CssProperty::MarginLeft};
const CssProperty kPadding[] = {CssProperty::PaddingTop, CssProperty::PaddingRight,
                                CssProperty::PaddingBottom, CssProperty::PaddingLeft};
// These three border tables run in parallel: index k is the same side in each, and "border-right"
// relies on it when it takes entry 1 of all three.
const CssProperty kBorderWidth[] = {CssProperty::BorderTopWidth, CssProperty::BorderRightWidth,
                                    CssProperty::BorderBottomWidth, CssProperty::BorderLeftWidth};
const CssProperty kBorderStyle[] = {CssProperty::BorderTopStyle, CssProperty::BorderRightStyle,
                                    CssProperty::BorderBottomStyle, CssProperty::BorderLeftStyle};
const CssProperty kBorderColor[] = {CssProperty::BorderTopColor, CssProperty::BorderRightColor,
                                    CssProperty::BorderBottomColor, CssProperty::BorderLeftColor};
// Corners go clockwise from the top left, the order in which border-radius lists them.
const CssProperty kRadius[] = {CssProperty::BorderTopLeftRadius, CssProperty::BorderTopRightRadius,
                               CssProperty::BorderBottomRightRadius, CssProperty::BorderBottomLeftRadius};
const CssProperty kInset[] = {CssProperty::Top, CssProperty::Right, CssProperty::Bottom, CssProperty::Left};

// Logical properties in horizontal, left-to-right text: the physical
// property each one is.
const std::pair<const char*, const char*> kLogicalLonghands[] = {
    {"inline-size", "width"},
    {"block-size", "height"},
    {"min-inline-size", "min-width"},
    {"min-block-size", "min-height"},
    {"max-inline-size", "max-width"},
    {"max-block-size", "max-height"},
    {"margin-inline-start", "margin-left"},
    {"margin-inline-end", "margin-right"},
    {"margin-block-start", "margin-top"},
    {"margin-block-end", "margin-bottom"},
    {"padding-inline-start", "padding-left"},
    {"padding-inline-end", "padding-right"},
    {"padding-block-start", "padding-top"},
    {"padding-block-end", "padding-bottom"},
    {"inset-inline-start", "left"},
    {"inset-inline-end", "right"},
    {"inset-block-start", "top"},
    {"inset-block-end", "bottom"},
    {"border-inline-start", "border-left"},
    {"border-inline-end", "border-right"},
    {"border-block-start", "border-top"},
    {"border-block-end", "border-bottom"},
    {"border-start-start-radius", "border-top-left-radius"},
    {"border-start-end-radius", "border-top-right-radius"},
    {"border-end-start-radius", "border-bottom-left-radius"},
    {"border-end-end-radius", "border-bottom-right-radius"},
};
// The two-sided logical shorthands: "margin-inline: a [b]" sets the start
// side to a and the end side to b (or a).
const char* const kLogicalPairs[][3] = {
    {"margin-inline", "margin-left", "margin-right"},
    {"margin-block", "margin-top", "margin-bottom"},
    {"padding-inline", "padding-left", "padding-right"},
    {"padding-block", "padding-top", "padding-bottom"},
    {"inset-inline", "left", "right"},
    {"inset-block", "top", "bottom"},
    {"border-inline-width", "border-left-width", "border-right-width"},
    {"border-block-width", "border-top-width", "border-bottom-width"},
    {"border-inline-style", "border-left-style", "border-right-style"},
    {"border-block-style", "border-top-style", "border-bottom-style"},
    {"border-inline-color", "border-left-color", "border-right-color"},
    {"border-block-color", "border-top-color", "border-bottom-color"},
};

// Appends the longhands of one declaration to out, and returns false when the name or value is
// refused. Known longhands are taken first, logical names are translated to physical ones and
// expanded again, and the shorthands follow. The value must hold no var(); declare() keeps those
// back.
bool Parser::expand(const std::string& name, Range r, bool important, std::vector<CssDeclaration>& out) {
    std::vector<Range> c = components(r);
    if (c.empty())
        return false;
    // A longhand (most declarations) needs none of the shorthands' tests.
    if (CssProperty p = cssPropertyByName(name); p != CssProperty::Count) {
        out.push_back(make(p, r, important));
        return true;
    }
    // A name in this table turns into a physical one, which may be a shorthand itself:
    // "border-inline-start: 1px solid" goes on as "border-left" and ends as a width, a style and a
    // colour. The physical names are not in the table, so the recursion ends.
    for (auto& logical : kLogicalLonghands)
        if (name == logical.first)
            return expand(logical.second, r, important, out);
    for (auto& pair : kLogicalPairs)
        if (name == pair[0]) {
            // "margin-inline: 1px 2px" sets margin-left to 1px and margin-right to 2px; with one
            // value both sides get it, and three are refused.
            if (c.size() > 2)
                return false;
            return expand(pair[1], c[0], important, out) &&
                   expand(pair[2], c.size() > 1 ? c[1] : c[0], important, out);
        }
    if (name == "border-inline" || name == "border-block") {
        bool inl = name == "border-inline";
        return expand(inl ? "border-left" : "border-top", r, important, out) &&
               expand(inl ? "border-right" : "border-bottom", r, important, out);
    }
    // inherit / initial / unset apply to every longhand of a shorthand.
    bool global = c.size() == 1 && isIdent(c[0], {"inherit", "initial", "unset"});
    // Gives the single global word to the four longhands of each group and to those listed in
    // more. A group must have four entries, as the loop does not know its length.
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
        // The lengths flag asks for each value to be a length or "auto". The border shorthands
        // pass false, since their values are words, colours or widths such as "thin".
        size_t n = c.size();
        if (n > 4)
            return false;
        for (auto& x : c)
            if (lengths && !isLength(x) && !isIdent(x, {"auto"}))
                return false;
        // Row n - 1 tells which value each side takes. Three values use row {0, 1, 2, 1}: "1px 2px
        // 3px" gives top 1px, right 2px, bottom 3px and left 2px, so the left side copies the
        // right one.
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
        // One to four lengths are needed before the slash, and as many again after it once there
        // is a slash; "10px /" is refused.
        if (h.empty() || h.size() > 4 || (slash && (v.empty() || v.size() > 4)))
            return false;
        for (auto* list : {&h, &v})
            for (auto& x : *list)
                if (!isLength(x))
                    return false;
        static const int kMap[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
        // The two lists are spread over the corners separately. For "10px 20px / 5px" the corners
        // from the top left get "10px 5px", "20px 5px", "10px 5px" and "20px 5px". Without a slash
        // a corner gets its one length alone.
        for (int k = 0; k < 4; ++k) {
            CssDeclaration d = make(kRadius[k], h[size_t(kMap[h.size() - 1][k])], important);
            if (!v.empty()) {
                CssDeclaration dv = make(kRadius[k], v[size_t(kMap[v.size() - 1][k])], important);
                // The space goes between the two lengths in the tokens as well, so the tokens and
                // the text read the same.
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
    // border, border-<side> and outline: a width, a style and a colour in
    // any order, each at most once; what is left out takes its initial
    // value. outline takes "auto" for a style (not "hidden") and "invert"
    // for a colour.
    auto line = [&](CssProperty widthProperty, CssProperty styleProperty, CssProperty colorProperty,
                    bool outline) {
        if (global) {
            for (CssProperty p : {widthProperty, styleProperty, colorProperty})
                out.push_back(make(p, c[0], important));
            return true;
        }
        // These point into c, which is not changed while they are in use. Nothing is appended
        // until the components have all been placed, so a refused value adds nothing for this
        // side.
        const Range* width = nullptr;
        const Range* style = nullptr;
        const Range* color = nullptr;
        for (auto& x : c) {
            // The first free slot that fits takes the component. A second one of a kind finds its
            // slot taken and matches no other, so "1px solid 2px" is refused.
            if (!width && (isLength(x) || isIdent(x, {"thin", "medium", "thick"})))
                width = &x;
            else if (!style && (isIdent(x, {"none", "dotted", "dashed", "solid", "double", "groove", "ridge",
                                            "inset", "outset"}) ||
                                isIdent(x, {outline ? "auto" : "hidden"})))
                style = &x;
            else if (!color && (isColor(x) || (outline && isIdent(x, {"invert"}))))
                color = &x;
            else
                return false;
        }
        // Each of the three is written even when left out, so an earlier declaration cannot show
        // through: "border: solid" gives medium, solid and currentcolor, and "border: 0" sets the
        // style to none.
        out.push_back(width ? make(widthProperty, *width, important)
                            : keyword(widthProperty, "medium", important));
        out.push_back(style ? make(styleProperty, *style, important)
                            : keyword(styleProperty, "none", important));
        out.push_back(color ? make(colorProperty, *color, important)
                            : keyword(colorProperty, "currentcolor", important));
        return true;
    };
    if (name == "border" || name == "border-top" || name == "border-right" || name == "border-bottom" ||
        name == "border-left") {
        int side = name == "border-top"      ? 0
                   : name == "border-right"  ? 1
                   : name == "border-bottom" ? 2
                   : name == "border-left"   ? 3
                                             : -1;
        // Plain "border" has side -1 and runs over 0 to 3; "border-right" has side 1 and runs from
        // 1 to 2, which is one turn.
        int from = side < 0 ? 0 : side, to = side < 0 ? 4 : side + 1;
        for (int k = from; k < to; ++k)
            if (!line(kBorderWidth[k], kBorderStyle[k], kBorderColor[k], false))
                return false;
        return true;
    }
    if (name == "outline")
        return line(CssProperty::OutlineWidth, CssProperty::OutlineStyle, CssProperty::OutlineColor, true);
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
        // A comma counts only as a component of its own, so those inside rgb() or a gradient do
        // not make a layered background.
        for (auto& x : c)
            layered |= t_[x.begin].is(T::Comma);
        if (layered) {
            size_t lastComma = 0;
            for (size_t i = 0; i < c.size(); ++i)
                if (t_[c[i].begin].is(T::Comma))
                    lastComma = i;
            // The search starts behind the last comma; without a colour there the background
            // colour is transparent.
            const Range* colour = nullptr;
            for (size_t i = lastComma + 1; i < c.size(); ++i)
                if (isColor(c[i]))
                    colour = &c[i];
            out.push_back(colour ? make(CssProperty::BackgroundColor, *colour, important)
                                 : keyword(CssProperty::BackgroundColor, "transparent", important));
            // The whole value goes here, positions, sizes and the colour included. The longhands
            // after it get their initial values, which clears what earlier declarations had set
            // for them.
            out.push_back(make(CssProperty::BackgroundImage, r, important));
            out.push_back(keyword(CssProperty::BackgroundRepeat, "repeat", important));
            // keyword() makes one token, but the initial position is two values. The text is
            // therefore replaced and the tokens emptied, so a reader of this declaration has to go
            // by the text.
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
            // In "center / cover no-repeat" the slash sets the flag and "cover" becomes the size;
            // "no-repeat" fits no size, clears the flag and falls through to the tests below.
            // Without the flag a length after the slash would count as a position.
            if (afterSlash) {
                // The size is one or two values; what follows is another part.
                if (isLength(x) || isIdent(x, {"auto", "cover", "contain"})) {
                    if (size.empty())
                        size = x;
                    else
                        size.end = x.end;
                    continue;
                }
                afterSlash = false;
            }
            // The first free part that fits takes the component. Images are a url, any function
            // with "gradient" in its name, or "none".
            if (isColor(x) && color.empty()) {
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
                // Neighbouring position values grow one range, so "left 10px" stays together as a
                // single position.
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
        // From here on each part is written, with its initial value when it was not given, so the
        // shorthand resets what it does not mention.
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
        // With one box, as in "content-box", origin and clip both take it; with two the first is
        // the origin and the second the clip. With none the two differ: padding-box for the
        // origin, border-box for the clip.
        out.push_back(box1.empty() ? keyword(CssProperty::BackgroundOrigin, "padding-box", important)
                                   : make(CssProperty::BackgroundOrigin, box1, important));
        out.push_back(!box2.empty()   ? make(CssProperty::BackgroundClip, box2, important)
                      : !box1.empty() ? make(CssProperty::BackgroundClip, box1, important)
                                      : keyword(CssProperty::BackgroundClip, "border-box", important));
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
        // Style, variant and weight come in any order before the size. "normal" may mean any of
        // them and can be skipped, since a part not seen becomes normal anyway. The loop stops at
        // the first other component, which must be the size: in "italic 700 12px/1.5 Arial" that
        // is "12px", a dimension and no plain number.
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
        // components() splits "12px/1.5" at the slash even without spaces, so the slash is a
        // component here and the line height is the next one.
        if (k < c.size() && t_[c[k].begin].isDelim('/')) {
            if (k + 1 >= c.size())
                return false;
            lineHeight = c[k + 1];
            k += 2;
        }
        if (k >= c.size())
            return false;
        // The family is the rest of the value by tokens, not one component, so "Arial, sans-serif"
        // keeps its commas and spaces. It is required: a size alone is refused above.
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
        // keyword() makes an identifier token, so the type and number are set afterwards and the
        // word removed, to give the token a written number would have. The text keeps the digits.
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
            // A plain 0 is both a number and a length, and this order settles it: in "1 1 0" the
            // two number slots are full, so 0 becomes the basis, while in "1 0" it is the shrink
            // factor. Numbers after the basis are taken by the third branch.
            if (isNumber(x) && numbers.size() < 2 && !basis)
                numbers.push_back(x);
            else if ((isLength(x) || isIdent(x, {"auto", "content"})) && !basis)
                basis = &x;
            else if (isNumber(x) && numbers.size() < 2)
                numbers.push_back(x);
            else
                return false;
        }
        // Left-out parts take the shorthand's own defaults: "flex: 2" gives 2, 1 and 0%, and
        // "flex: 10px" gives 1, 1 and 10px.
        out.push_back(numbers.size() > 0 ? make(CssProperty::FlexGrow, numbers[0], important)
                                         : num(CssProperty::FlexGrow, "1"));
        out.push_back(numbers.size() > 1 ? make(CssProperty::FlexShrink, numbers[1], important)
                                         : num(CssProperty::FlexShrink, "1"));
        if (basis) {
            out.push_back(make(CssProperty::FlexBasis, *basis, important));
        } else {
            // Rewritten as a percentage token, since keyword() would leave an identifier named
            // "0%".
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
            // The position words must be tested first, because the last branch takes any
            // identifier as the list's type, "none" among them.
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
        // The first value is for the x axis, the second for y: "hidden auto" hides sideways and
        // scrolls down. One value serves both.
        out.push_back(make(CssProperty::OverflowX, c[0], important));
        out.push_back(make(CssProperty::OverflowY, c.size() > 1 ? c[1] : c[0], important));
        return true;
    }
    // grid-row / grid-column: "start [/ end]"; grid-area: "row-start [/
    // column-start [/ row-end [/ column-end]]]". A missing end is the start
    // when that is a name, auto otherwise.
    if (name == "grid-row" || name == "grid-column" || name == "grid-area") {
        std::vector<Range> parts;
        size_t begin = r.begin;
        // Split by tokens and not by components, because a part may have several, as in "span 2 /
        // 5". The turn at r.end closes the last part, and an empty part, as in "1 /", refuses the
        // value.
        for (size_t k = r.begin; k <= r.end; ++k)
            if (k == r.end || t_[k].isDelim('/')) {
                Range part{begin, k};
                trim(part);
                if (part.empty())
                    return false;
                parts.push_back(part);
                begin = k + 1;
            }
        size_t most = name == "grid-area" ? 4 : 2;
        if (parts.size() > most)
            return false;
        // Gives the value for a line that was left out, taken from the part at from.
        // CssProperty::Count is a placeholder in these declarations, replaced by the real property
        // before they are appended.
        auto missing = [&](size_t from) {
            Range f = parts[from];
            bool nameOnly = f.end - f.begin == 1 && t_[f.begin].is(T::Ident) &&
                            !equalsIgnoringCase(t_[f.begin].value, "auto") &&
                            !equalsIgnoringCase(t_[f.begin].value, "span");
            return nameOnly ? make(CssProperty::Count, f, important)
                            : keyword(CssProperty::Count, "auto", important);
        };
        std::vector<CssDeclaration> values;
        for (auto& part : parts)
            values.push_back(make(CssProperty::Count, part, important));
        if (name == "grid-area") {
            if (values.size() < 2)
                values.push_back(missing(0));
            if (values.size() < 3)
                values.push_back(missing(0));
            // The column end follows the column start when there is one, else the single part. "a"
            // gives a for all four lines; "a / b" gives the rows a and the columns b; "1 / 2"
            // leaves both ends at auto, as a number is not a name.
            if (values.size() < 4)
                values.push_back(missing(std::min<size_t>(1, parts.size() - 1)));
            const CssProperty order[] = {CssProperty::GridRowStart, CssProperty::GridColumnStart,
                                         CssProperty::GridRowEnd, CssProperty::GridColumnEnd};
            for (int k = 0; k < 4; ++k) {
                values[size_t(k)].property = order[k];
                out.push_back(values[size_t(k)]);
            }
            return true;
        }
        if (values.size() < 2)
            values.push_back(missing(0));
        bool row = name == "grid-row";
        values[0].property = row ? CssProperty::GridRowStart : CssProperty::GridColumnStart;
        values[1].property = row ? CssProperty::GridRowEnd : CssProperty::GridColumnEnd;
        out.push_back(values[0]);
        out.push_back(values[1]);
        return true;
    }
    // grid-template: "rows / columns", or "none"; the areas form
    // ("'a a' 40px 'b c' auto / 1fr 2fr") gives areas and both track lists.
    if (name == "grid-template") {
        if (global || isIdent(c[0], {"none"})) {
            if (c.size() != 1)
                return false;
            for (CssProperty p : {CssProperty::GridTemplateRows, CssProperty::GridTemplateColumns,
                                  CssProperty::GridTemplateAreas})
                out.push_back(make(p, c[0], important));
            return true;
        }
        // Without a slash it stays at r.end, and cols comes out empty.
        size_t slash = r.end;
        for (size_t k = r.begin; k < r.end; ++k)
            if (t_[k].isDelim('/'))
                slash = k;
        Range rows{r.begin, slash}, cols{slash < r.end ? slash + 1 : r.end, r.end};
        trim(rows);
        trim(cols);
        if (rows.empty())
            return false;
        // One string among the rows is enough to choose the areas form; otherwise both track lists
        // are required.
        bool areas = false;
        for (size_t k = rows.begin; k < rows.end; ++k)
            areas |= t_[k].is(T::String);
        if (!areas) {
            if (cols.empty())
                return false;
            out.push_back(make(CssProperty::GridTemplateRows, rows, important));
            out.push_back(make(CssProperty::GridTemplateColumns, cols, important));
            out.push_back(keyword(CssProperty::GridTemplateAreas, "none", important));
            return true;
        }
        // The strings make the areas; the size after each string, its row.
        CssDeclaration a, rowSizes;
        a.property = CssProperty::GridTemplateAreas;
        rowSizes.property = CssProperty::GridTemplateRows;
        a.important = rowSizes.important = important;
        // Tells whether the latest string has had its row size. It starts true so that the first
        // string adds nothing. In "'a' 'b' 40px" the second string finds it false and adds auto
        // for the first row, so the sizes are auto and 40px.
        bool sized = true;
        for (size_t k = rows.begin; k < rows.end; ++k) {
            const CssToken& x = t_[k];
            if (x.is(T::Whitespace))
                continue;
            if (x.is(T::String)) {
                if (!sized) {
                    CssToken autoToken;
                    autoToken.type = T::Ident;
                    autoToken.value = "auto";
                    rowSizes.tokens.push_back(autoToken);
                }
                if (!a.tokens.empty()) {
                    CssToken space;
                    space.type = T::Whitespace;
                    a.tokens.push_back(space);
                }
                a.tokens.push_back(x);
                sized = false;
            } else {
                if (!rowSizes.tokens.empty()) {
                    CssToken space;
                    space.type = T::Whitespace;
                    rowSizes.tokens.push_back(space);
                }
                // A function such as minmax() or a bracketed list of line names is copied up to
                // its closing token. When that is missing, matching returns rows.end and the sum
                // lies one past it, hence the std::min.
                size_t end = k + 1;
                if (x.is(T::Function) || x.is(T::LeftBracket))
                    end = matching(k, rows.end) + 1;
                rowSizes.tokens.insert(rowSizes.tokens.end(), t_.begin() + long(k),
                                       t_.begin() + long(std::min(end, rows.end)));
                k = end - 1;
                sized = true;
            }
        }
        // The last string has no string after it to add its size, so a missing one is filled in
        // here.
        if (!sized) {
            CssToken space, autoToken;
            space.type = T::Whitespace;
            autoToken.type = T::Ident;
            autoToken.value = "auto";
            if (!rowSizes.tokens.empty())
                rowSizes.tokens.push_back(space);
            rowSizes.tokens.push_back(autoToken);
        }
        // Both declarations carry the whole text before the slash, strings and sizes mixed; what
        // belongs to each is told apart in their tokens.
        a.text = text(rows);
        rowSizes.text = a.text;
        out.push_back(a);
        out.push_back(rowSizes);
        if (!cols.empty())
            out.push_back(make(CssProperty::GridTemplateColumns, cols, important));
        else
            out.push_back(keyword(CssProperty::GridTemplateColumns, "none", important));
        return true;
    }
    // container: "name [/ type]".
    if (name == "container") {
        // "side / inline-size" gives the name "side" and the type inline-size. Without a slash the
        // type range is empty and becomes normal, which resets an earlier type.
        size_t slash = r.end;
        for (size_t k = r.begin; k < r.end; ++k)
            if (t_[k].isDelim('/'))
                slash = k;
        Range names{r.begin, slash}, type{slash < r.end ? slash + 1 : r.end, r.end};
        trim(names);
        trim(type);
        if (names.empty())
            return false;
        out.push_back(make(CssProperty::ContainerName, names, important));
        if (type.empty())
            out.push_back(keyword(CssProperty::ContainerType, "normal", important));
        else
            out.push_back(make(CssProperty::ContainerType, type, important));
        return true;
    }
    // place-items / place-self / place-content: "align [justify]".
    if (name == "place-items" || name == "place-self" || name == "place-content") {
        if (c.size() > 2)
            return false;
        CssProperty align = name == "place-items"  ? CssProperty::AlignItems
                            : name == "place-self" ? CssProperty::AlignSelf
                                                   : CssProperty::AlignContent;
        CssProperty justify = name == "place-items"  ? CssProperty::JustifyItems
                              : name == "place-self" ? CssProperty::JustifySelf
                                                     : CssProperty::JustifyContent;
        // One value sets both axes: "center" centres in both, and "start end" aligns to the start
        // and justifies to the end.
        out.push_back(make(align, c[0], important));
        out.push_back(make(justify, c.size() > 1 ? c[1] : c[0], important));
        return true;
    }
    if (name == "gap" || name == "grid-gap") {
        if (c.size() > 2)
            return false;
        // The row gap comes first: "10px 20px" puts 10px between rows and 20px between columns,
        // and a single value serves both.
        out.push_back(make(CssProperty::RowGap, c[0], important));
        out.push_back(make(CssProperty::ColumnGap, c.size() > 1 ? c[1] : c[0], important));
        return true;
    }
    if (name == "transition" || name == "animation" || name == "-webkit-transition" ||
        name == "-webkit-animation")
        return expandAnimationShorthand(name, text(r), important, out);
    CssProperty p = cssPropertyByName(name);
    if (p == CssProperty::Count)
        return false;
    if (isAnimationLonghand(p) && !validAnimationLonghand(p, text(r)))
        return false;
    out.push_back(make(p, r, important));
    return true;
}

}  // namespace

StyleSheet parseStyleSheet(std::string_view text) { return Parser(text).sheet(); }

std::vector<CssDeclaration> parseDeclarations(std::string_view text) {
    return Parser(text).declarationsOnly();
}

bool parseDeclaration(std::string_view name, std::string_view value, bool important,
                      std::vector<CssDeclaration>& out) {
    // The value is tokenized by itself, and the name and the important flag come from the caller,
    // so no "name:" is looked for in the text.
    Parser p(value);
    auto& toks = p.tokens();
    // A sheet would end or break the declaration at these tokens. Here they refuse the value, at
    // any depth and for custom properties too.
    for (auto& t : toks)
        if (t.is(T::BadString) || t.is(T::BadUrl) || t.is(T::LeftBrace) || t.is(T::Semicolon))
            return false;
    Range r{0, toks.size() - 1};
    p.trim(r);
    if (r.empty())
        return false;
    // The same rule as in declaration(): a custom property keeps its case, other names are
    // lowered.
    std::string n(trimWhitespace(name));
    return p.declare(n.compare(0, 2, "--") == 0 ? n : asciiLower(n), r, important, out);
}

namespace {

bool anyValue(CssProperty, const std::string&) { return true; }
// Until setSupportedValueCheck is called each keyword is accepted. The pointer is shared by the
// whole program, so one call changes the answer of all later @supports tests.
SupportedValueCheck supportedValue = anyValue;

}  // namespace

// Expands the declaration as a sheet would and then tests the longhands one by one; a single one
// that fails makes the answer false. An "!important" at the end is cut off first, as it does not
// bear on support.
bool supportsDeclaration(std::string_view name, std::string_view value) {
    std::string n = asciiLower(trimWhitespace(name));
    std::string_view v = trimWhitespace(value);
    // "!important" may follow any value.
    if (v.size() >= 10 && equalsIgnoringCase(std::string(v.substr(v.size() - 10)), "!important"))
        v = trimWhitespace(v.substr(0, v.size() - 10));
    std::string lowered = asciiLower(v);
    // Looked for anywhere in the lowered value, inside other functions as well. The test comes
    // before the one for custom properties, so it applies to them too.
    static const char* const kFunctions[] = {"env(", "attr("};
    for (const char* f : kFunctions)
        if (lowered.find(f) != std::string::npos)
            return false;
    std::vector<CssDeclaration> out;
    if (n.size() > 2 && n.compare(0, 2, "--") == 0)
        return true;  // a custom property takes any value
    if (n.empty() || v.empty() || !parseDeclaration(n, v, false, out))
        return false;
    for (const CssDeclaration& d : out) {
        // What var() stands for is not known here, so such a declaration counts as supported once
        // its property is known.
        if (d.usesVariables)
            continue;
        // Set for a value of exactly one word, else empty. Values of several tokens are therefore
        // not put to the keyword check below.
        std::string keyword =
            d.tokens.size() == 1 && d.tokens[0].is(T::Ident) ? asciiLower(d.tokens[0].value) : "";
        bool global =
            keyword == "inherit" || keyword == "initial" || keyword == "unset" || keyword == "revert";
        // The global words reach this check too, so an installed check has to accept "inherit",
        // "initial" and their like for the properties it knows.
        if (!keyword.empty() && !supportedValue(d.property, keyword))
            return false;
        uint32_t argb;
        // Expanding a longhand does not look at its value, so a word that is no colour is caught
        // here. "currentcolor" is let through by name, having no fixed value to parse.
        bool colour =
            d.property == CssProperty::Color || d.property == CssProperty::BackgroundColor ||
            d.property == CssProperty::BorderTopColor || d.property == CssProperty::BorderRightColor ||
            d.property == CssProperty::BorderBottomColor || d.property == CssProperty::BorderLeftColor;
        if (colour && !global && keyword != "currentcolor" && !parseColor(d.text, argb))
            return false;
    }
    return true;
}

// The check must not be null, as supportsDeclaration calls it without a test.
void setSupportedValueCheck(SupportedValueCheck check) { supportedValue = check; }

namespace {

// Reads one @supports condition: "not X", "X and Y …", "X or Y …", where
// each X is "(condition)", "(declaration)" or a function such as
// "selector(…)"; anything unreadable is false.
class SupportsReader {
public:
    explicit SupportsReader(std::string_view s, int depth = 0) : s_(s), depth_(depth) {}

    // Two results come back: the value, and ok, which goes false when the text cannot be read. ok
    // is never set to true in here, so the caller starts it so and must look at both.
    bool condition(bool& ok) {
        skip();
        // For an unreadable operand inParens gives false and the negation makes it true; ok being
        // false is what keeps the whole condition from holding.
        if (word("not"))
            return !inParens(ok);
        bool value = inParens(ok);
        std::string joiner;
        for (;;) {
            skip();
            std::string w = atEnd() ? std::string() : peekWord();
            if (w != "and" && w != "or")
                break;
            // One joiner is remembered for the whole chain, so no precedence is needed: "a and b
            // and c" is read from left to right, and a change of joiner makes the text unreadable.
            if (!joiner.empty() && joiner != w)
                ok = false;  // "and" and "or" mix only in parentheses
            joiner = w;
            i_ += w.size();
            // Evaluated before it is combined, not inside the expression: the operand must be read
            // even when the value is already settled, to move i_ past it and to notice a syntax
            // error.
            bool next = inParens(ok);
            value = w == "and" ? value && next : value || next;
        }
        skip();
        // Text after the last operand that is no joiner makes the condition unreadable.
        if (!atEnd())
            ok = false;
        return value;
    }

private:
    bool atEnd() const { return i_ >= s_.size(); }
    void skip() {
        while (!atEnd() && isHtmlSpace(s_[i_]))
            ++i_;
    }
    std::string peekWord() const {
        size_t j = i_;
        while (j < s_.size() && (isalnum((unsigned char)s_[j]) || s_[j] == '-'))
            ++j;
        return asciiLower(s_.substr(i_, j - i_));
    }
    // Steps over the word when it is the next one. peekWord gives lower case, so w must be written
    // so; it stops at '(' and therefore also finds the "not" of "not(".
    bool word(const char* w) {
        if (peekWord() != w)
            return false;
        i_ += strlen(w);
        return true;
    }
    // The position must be that of a '('. Parentheses in strings do not count, and a backslash
    // there skips the next character, so "(content: ')')" closes at its last character. Gives npos
    // when nothing closes it.
    size_t closing(size_t open) const {
        int depth = 0;
        char quote = 0;
        for (size_t j = open; j < s_.size(); ++j) {
            char c = s_[j];
            if (quote) {
                if (c == '\\')
                    ++j;
                else if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                return j;
            }
        }
        return std::string_view::npos;
    }

    bool inParens(bool& ok) {
        skip();
        // A word right before the parenthesis is a function's name and stays empty for a plain
        // "(". Text with no parenthesis at all, such as "display: grid", is unreadable.
        std::string fn;
        if (!atEnd() && s_[i_] != '(') {
            fn = peekWord();
            i_ += fn.size();
        }
        if (atEnd() || s_[i_] != '(') {
            ok = false;
            return false;
        }
        size_t close = closing(i_);
        // Each nested condition makes a new reader one deeper, so this bounds the recursion for
        // long runs of parentheses.
        if (close == std::string_view::npos || depth_ > 16) {
            ok = false;
            return false;
        }
        std::string_view inner = trimWhitespace(s_.substr(i_ + 1, close - i_ - 1));
        // Moved before the contents are judged, so that the caller goes on behind the parenthesis
        // on whichever path this returns.
        i_ = close + 1;
        if (fn == "selector")
            return SelectorList::parse(inner).has_value();
        if (!fn.empty())
            return false;  // font-tech(), font-format() and the unknown: false
        // A leading '(' or "not" marks a nested condition, anything else a declaration. The
        // opening characters decide, as both forms may hold a colon further in.
        if (!inner.empty() && (inner[0] == '(' || asciiLower(inner.substr(0, 4)) == "not " ||
                               asciiLower(inner.substr(0, 4)) == "not(")) {
            // The nested reader has its own flag, so an unreadable inner condition is just false
            // and leaves the outer one readable: "((color: red) x) or (color: red)" still holds by
            // its second operand.
            bool innerOk = true;
            bool v = SupportsReader(inner, depth_ + 1).condition(innerOk);
            return innerOk && v;
        }
        // The first colon splits the name from the value; later ones belong to the value. Without
        // one the operand is false but readable, so "not (foo)" is true.
        size_t colon = inner.find(':');
        if (colon == std::string_view::npos)
            return false;
        return supportsDeclaration(inner.substr(0, colon), inner.substr(colon + 1));
    }

    std::string_view s_;
    int depth_;
    // The reading position in s_, which moves forward only; a reader is therefore good for one
    // call of condition().
    size_t i_ = 0;
};

}  // namespace

// Both must hold: an unreadable condition can still come out with a true value, after "not" for
// one. An empty condition has no operand and is false.
bool supportsCondition(std::string_view condition) {
    bool ok = true;
    bool value = SupportsReader(condition).condition(ok);
    return ok && value;
}

}  // namespace wke
