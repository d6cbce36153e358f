/*
 * Parses CSS selector text into lists of compounds and tests elements against them.
 * SelectorList::parse runs a recursive-descent parser, then packs a specificity for each top-level
 * selector; an unreadable selector fails the whole text unless it sits in a forgiving argument
 * list. Matching goes right to left: the last compound is checked on the element, then each
 * combinator leads on to parents or earlier siblings, and pseudo-classes with arguments recurse
 * into their own lists. The reader for control values and the flag for focus moved by pointer are
 * process-wide and read at match time, so changing them affects lists already parsed.
 */
#include "css/Selector.h"

#include "dom/Document.h"

#include <algorithm>
#include <cstdlib>

#include "core/Text.h"

namespace wke {

namespace {
// Read when :focus-visible is matched. It starts false, so any focused element shows its focus
// until a caller reports a pointer.
bool gFocusByPointer = false;
}  // namespace

void setFocusMovedByPointer(bool byPointer) { gFocusByPointer = byPointer; }

namespace {

using Simple = SelectorList::Simple;
using Compound = SelectorList::Compound;
using Complex = SelectorList::Complex;

// The default reader for control values. A textarea keeps its text as content, not in an
// attribute, so it has its own case.
std::string attributeValue(const Element& e) {
    if (e.hasTag("textarea"))
        return e.textContent();
    return e.attributeOr("value");
}

// What :placeholder-shown, :valid and :invalid ask for a control's value. It is called without a
// null test, so it must always point to a reader.
SelectorList::ControlValueReader controlValue = attributeValue;

// Recursive-descent parser over one text. i_ is the single read position; it moves forward except
// where a forgiving list rewinds to skip an argument. Each parse function leaves it just past what
// it read and returns false on text it can't read. The text is held as a view, so it must outlive
// the parser.
class SelectorParser {
public:
    explicit SelectorParser(std::string_view s) : s_(s) {}

    // Empty text fails, because parseComplex needs at least one compound, and so does a trailing
    // comma as in "a,". On false, out may still hold the selectors read before the bad one.
    bool parseList(std::vector<SelectorList::Complex>& out) {
        for (;;) {
            SelectorList::Complex complex;
            if (!parseComplex(complex))
                return false;
            out.push_back(std::move(complex));
            skipSpace();
            if (atEnd())
                return true;
            if (s_[i_] != ',')
                return false;
            ++i_;
        }
    }

private:
    bool atEnd() const { return i_ >= s_.size(); }
    // Where one selector of a list ends: a comma, the end, or the ')' of
    // the pseudo-class whose arguments are being read.
    bool atListEnd() const { return atEnd() || s_[i_] == ',' || (parens_ > 0 && s_[i_] == ')'); }

    // Skips one unreadable argument of a forgiving list, up to its ',' or
    // the list's ')'; false when the text ends first.
    bool skipArgument() {
        // Brackets opened inside the argument hide their commas: for ":is(x(1,2), b)" the scan
        // from x passes the first comma at depth 1, returns to depth 0 and stops at the comma
        // before b.
        int depth = 0;
        while (!atEnd()) {
            char c = s_[i_];
            if (c == '"' || c == '\'') {
                size_t close = s_.find(c, i_ + 1);
                if (close == std::string_view::npos)
                    return false;
                i_ = close + 1;
                continue;
            }
            if (c == '\\') {
                // Steps over the escaped character too, so "\)" doesn't end the argument. The
                // position may pass the end here, which atEnd() allows for with its >= test.
                i_ += 2;
                continue;
            }
            if (c == '(' || c == '[')
                ++depth;
            else if ((c == ')' || c == ']') && depth > 0)
                --depth;
            else if (depth == 0 && (c == ',' || c == ')'))
                return true;
            ++i_;
        }
        return false;
    }

    // The selector list in a pseudo-class's parentheses, through its ')'.
    // Relative lists (:has) may start with a combinator; forgiving ones
    // (:is, :where) drop the arguments they cannot read.
    bool parseArguments(std::vector<Complex>& out, bool relative, bool forgiving) {
        if (++depth_ > kMaxNesting)
            return false;
        ++parens_;
        // Takes both counters back on every way out from here, as the loop below returns from
        // several places.
        struct Leave {
            int& d;
            int& p;
            ~Leave() { --d, --p; }
        } leave{depth_, parens_};
        for (;;) {
            skipSpace();
            // Kept so that a forgiving list can go back and skip the argument as a whole, wherever
            // in it the parse gave up.
            size_t start = i_;
            Complex complex;
            bool ok = relative ? parseRelative(complex) : parseComplex(complex);
            // Pseudo-elements are refused inside arguments: ":not(::before)" fails, while
            // ":is(::before, a)" keeps just a.
            ok = ok && complex.pseudo == PseudoElement::None;
            if (ok) {
                skipSpace();
                ok = !atEnd() && (s_[i_] == ',' || s_[i_] == ')');
            }
            if (ok) {
                out.push_back(std::move(complex));
            } else {
                if (!forgiving)
                    return false;
                i_ = start;
                // An empty ":is()" comes through here: the scan stops at once on the ')' and the
                // list stays empty, which matches no element.
                if (!skipArgument())
                    return false;
            }
            // Both paths above leave i_ on a ',' or a ')', so this read is in range.
            if (s_[i_] == ')') {
                ++i_;
                return true;
            }
            ++i_;
        }
    }

    // "> a b", "+ a", "a": compounds after an anchor compound standing for
    // the element :has() is tested on.
    bool parseRelative(Complex& complex) {
        skipSpace();
        char combinator = ' ';
        if (!atEnd() && (s_[i_] == '>' || s_[i_] == '+' || s_[i_] == '~')) {
            combinator = s_[i_++];
            skipSpace();
        }
        Compound anchor;
        // The anchor sits at index 0, so a relative selector has at least two compounds, and
        // matching ends when it reaches this one.
        anchor.anchor = true;
        complex.compounds.push_back(std::move(anchor));
        if (!parseComplex(complex) || complex.compounds.size() < 2)
            return false;
        // parseComplex gives its first compound combinator 0, which is replaced here by the one
        // that ties it to the anchor. "> a b" becomes anchor, a with '>', b with ' '. With no
        // leading sign the tie is a descendant one.
        complex.compounds[1].combinator = combinator;
        return true;
    }

    void skipSpace() {
        while (!atEnd() && isHtmlSpace(s_[i_]))
            ++i_;
    }
    // Bytes from 0x80 up count as name characters, so UTF-8 names pass whole. The cast matters:
    // isalnum on a negative value is undefined.
    static bool isNameChar(char c) {
        return isalnum((unsigned char)c) || c == '-' || c == '_' || (unsigned char)c >= 0x80;
    }
    // A backslash takes the next character as it stands, so "a\:b" reads as a:b. The result is
    // empty when no name starts here, and callers that need one test for that.
    std::string name() {
        std::string out;
        while (!atEnd()) {
            char c = s_[i_];
            if (c == '\\' && i_ + 1 < s_.size()) {
                out += s_[i_ + 1];
                i_ += 2;
            } else if (isNameChar(c)) {
                out += c;
                ++i_;
            } else {
                break;
            }
        }
        return out;
    }

    // Reads one selector from left to right, storing each compound with the combinator that stands
    // before it, 0 for the first. Compounds are appended, so parseRelative can put its anchor in
    // beforehand.
    bool parseComplex(SelectorList::Complex& complex) {
        skipSpace();
        char combinator = 0;
        for (;;) {
            Compound compound;
            compound.combinator = combinator;
            if (!parseCompound(compound.simples, &complex.pseudo))
                return false;
            complex.compounds.push_back(std::move(compound));
            // Matching recurses once per compound.
            if (complex.compounds.size() > 256)
                return false;
            // The position before the spaces tells a descendant combinator from nothing at all. In
            // "a b" spaces were skipped and the next character is no combinator, so ' ' is used;
            // "a > b" finds the '>' after its spaces.
            size_t before = i_;
            skipSpace();
            // Nothing may follow a pseudo-element.
            if (complex.pseudo != PseudoElement::None)
                return atListEnd();
            if (atListEnd())
                return true;
            char c = s_[i_];
            if (c == '>' || c == '+' || c == '~') {
                combinator = c;
                ++i_;
                skipSpace();
            } else if (i_ > before) {
                combinator = ' ';
            } else {
                // Reached when something follows a compound directly that can't continue it, such
                // as a ')' outside any argument list.
                return false;
            }
        }
    }

    // The arguments of :nth-*(): an+b, "odd" or "even", then for
    // :nth-child and :nth-last-child an optional "of S"; through the ')'.
    bool parseNth(Simple& s, bool allowOf) {
        skipSpace();
        // The first ')' bounds the search for "of". If S has parentheses of its own this cuts S
        // short, but only the part before "of" is used from the copy; parseArguments reads S from
        // s_.
        size_t close = s_.find(')', i_);
        if (close == std::string_view::npos)
            return false;
        std::string lowered = asciiLower(s_.substr(i_, close - i_));
        size_t of = std::string::npos;
        for (size_t k = lowered.find("of"); allowOf && k != std::string::npos; k = lowered.find("of", k + 1))
            if (k > 0 && isHtmlSpace(lowered[k - 1]) && k + 2 < lowered.size() &&
                isHtmlSpace(lowered[k + 2])) {
                of = k;
                break;
            }
        // Spaces are dropped, so "2n + 1" is read as "2n+1". Without allowOf the word "of" stays
        // in the text, and the checks below refuse it.
        std::string t;
        for (char c : std::string_view(lowered).substr(0, of))
            if (!isHtmlSpace(c))
                t += c;
        if (of != std::string::npos) {
            // An offset in the lowered copy is used on s_, which relies on asciiLower keeping the
            // length. The closing ')' is left for parseArguments to take.
            i_ += of + 2;
            if (!parseArguments(s.list, false, false) || s.list.empty())
                return false;
        } else {
            i_ = close + 1;
        }
        if (t == "odd") {
            s.a = 2;
            s.b = 1;
            return true;
        }
        // The keywords are tested before the search for 'n', since "even" contains one.
        if (t == "even") {
            s.a = 2;
            s.b = 0;
            return true;
        }
        size_t n = t.find('n');
        // The whole text must be a number. The limits keep it inside an int: strtol clamps huge
        // input to the range of a long, and that is then refused here.
        auto number = [](const std::string& x, int& out) {
            if (x.empty())
                return false;
            char* end;
            long v = strtol(x.c_str(), &end, 10);
            if (*end || v > 1000000000L || v < -1000000000L)
                return false;
            out = int(v);
            return true;
        };
        if (n == std::string::npos) {
            s.a = 0;
            return number(t, s.b);
        }
        // Splits at the 'n': "-n+3" gives "-" and "+3", so a is -1 and b is 3, which picks the
        // first three children. An empty or bare '+' factor means 1.
        std::string a = t.substr(0, n), b = t.substr(n + 1);
        if (a.empty() || a == "+")
            s.a = 1;
        else if (a == "-")
            s.a = -1;
        else if (!number(a, s.a))
            return false;
        if (b.empty()) {
            s.b = 0;
            return true;
        }
        // What follows the 'n' must carry a sign, so "2n1" is refused.
        if (b[0] != '+' && b[0] != '-')
            return false;
        if (b[0] == '+')
            b.erase(0, 1);
        return number(b, s.b);
    }

    // Reads one compound: an optional '*' or tag name, then ids, classes, attributes and
    // pseudo-classes in any order. It stops at the first character that starts none of these and
    // leaves that for parseComplex to judge.
    bool parseCompound(std::vector<Simple>& simples, PseudoElement* pseudo) {
        // :not() inside :not() only so deep, so hostile text cannot exhaust
        // the stack.
        if (++depth_ > kMaxNesting)
            return false;
        struct Leave {
            int& d;
            ~Leave() { --d; }
        } leave{depth_};
        size_t start = i_;
        if (!atEnd() && s_[i_] == '*') {
            ++i_;
            simples.push_back({Simple::Kind::Universal});
        } else if (!atEnd() && isNameChar(s_[i_])) {
            // The name as written too: it is matched case-sensitively on
            // elements other than HTML ones of HTML documents.
            std::string given = name();
            simples.push_back({Simple::Kind::Tag, asciiLower(given), 0, given});
        }
        while (!atEnd()) {
            char c = s_[i_];
            if (c == '#' || c == '.') {
                ++i_;
                std::string n = name();
                if (n.empty())
                    return false;
                simples.push_back({c == '#' ? Simple::Kind::Id : Simple::Kind::Class, n});
            } else if (c == '[') {
                ++i_;
                Simple a{Simple::Kind::Attribute};
                skipSpace();
                a.name = asciiLower(name());
                if (a.name.empty())
                    return false;
                skipSpace();
                if (atEnd())
                    return false;
                if (s_[i_] != ']') {
                    char op = s_[i_];
                    if (op == '=') {
                        a.op = '=';
                        ++i_;
                    } else if ((op == '~' || op == '|' || op == '^' || op == '$' || op == '*') &&
                               i_ + 1 < s_.size() && s_[i_ + 1] == '=') {
                        a.op = op;
                        i_ += 2;
                    } else {
                        return false;
                    }
                    skipSpace();
                    if (atEnd())
                        return false;
                    if (s_[i_] == '"' || s_[i_] == '\'') {
                        char q = s_[i_++];
                        // A quoted value runs to the next quote of the same kind, so the other
                        // kind may appear inside it.
                        size_t close = s_.find(q, i_);
                        if (close == std::string_view::npos)
                            return false;
                        a.value = std::string(s_.substr(i_, close - i_));
                        i_ = close + 1;
                    } else {
                        a.value = name();
                    }
                    skipSpace();
                    // The flag follows the value, as in [type="a" i], and makes matchAttribute
                    // lower both sides.
                    if (!atEnd() && (s_[i_] == 'i' || s_[i_] == 'I')) {
                        a.ignoreCase = true;
                        ++i_;
                        skipSpace();
                    }
                    if (atEnd() || s_[i_] != ']')
                        return false;
                }
                ++i_;
                simples.push_back(std::move(a));
            } else if (c == ':') {
                ++i_;
                // Both ":before" and "::before" are taken; for other names the double colon is
                // refused further down.
                bool element = !atEnd() && s_[i_] == ':';
                if (element)
                    ++i_;
                std::string p = asciiLower(name());
                using K = Simple::Kind;
                // Pseudo-classes without arguments. Those of kind Never parse but match no
                // element, which keeps a list such as "a:link, a:visited" usable: an unknown name
                // would fail the whole list.
                static const struct {
                    const char* name;
                    K kind;
                } kPlain[] = {
                    {"first-child", K::FirstChild},
                    {"last-child", K::LastChild},
                    {"only-child", K::OnlyChild},
                    {"empty", K::Empty},
                    {"root", K::Root},
                    {"hover", K::Hover},
                    {"active", K::Active},
                    {"focus", K::Focus},
                    {"focus-visible", K::FocusVisible},
                    {"checked", K::Checked},
                    {"disabled", K::Disabled},
                    {"enabled", K::Enabled},
                    {"link", K::Link},
                    {"any-link", K::Link},
                    {"visited", K::Never},
                    {"target", K::Never},
                    {"focus-within", K::FocusWithin},
                    {"required", K::Required},
                    {"optional", K::Optional},
                    {"read-only", K::ReadOnly},
                    {"read-write", K::ReadWrite},
                    {"placeholder-shown", K::PlaceholderShown},
                    {"valid", K::Valid},
                    {"invalid", K::Invalid},
                    {"defined", K::Defined},
                    {"scope", K::Root},
                };
                if (p == "before" || p == "after") {
                    // Pseudo-elements end the compound; not inside :not().
                    if (!pseudo)
                        return false;
                    *pseudo = p == "before" ? PseudoElement::Before : PseudoElement::After;
                    break;
                }
                if (element)
                    return false;
                bool found = false;
                for (auto& k : kPlain)
                    if (p == k.name) {
                        simples.push_back({k.kind});
                        found = true;
                    }
                if (found)
                    continue;
                // These become an+b tests with a 0 and b 1, which is index 1 from the front or
                // from the back. "only-of-type" adds both to the compound, so the element must be
                // first and last of its type at once.
                if (p == "first-of-type" || p == "last-of-type" || p == "only-of-type") {
                    Simple s{p == "last-of-type" ? K::NthLastOfType : K::NthOfType};
                    s.a = 0;
                    s.b = 1;
                    simples.push_back(s);
                    if (p == "only-of-type") {
                        s.kind = K::NthLastOfType;
                        simples.push_back(s);
                    }
                    continue;
                }
                if (atEnd() || s_[i_] != '(')
                    return false;
                ++i_;
                if (p == "not" || p == "is" || p == "matches" || p == "-webkit-any" || p == "where" ||
                    p == "has") {
                    // Names not picked out here fall through to Is, so "matches" and "-webkit-any"
                    // act as ":is".
                    Simple n{p == "not" ? K::Not : p == "where" ? K::Where : p == "has" ? K::Has : K::Is};
                    bool forgiving = n.kind == K::Is || n.kind == K::Where;
                    // :has() takes relative selectors and, like :not(), fails as a whole on one
                    // bad argument.
                    if (!parseArguments(n.list, n.kind == K::Has, forgiving))
                        return false;
                    if (n.kind == K::Has && n.list.empty())
                        return false;
                    simples.push_back(std::move(n));
                } else if (p == "nth-child" || p == "nth-last-child" || p == "nth-of-type" ||
                           p == "nth-last-of-type") {
                    Simple n{p == "nth-child"        ? K::NthChild
                             : p == "nth-last-child" ? K::NthLastChild
                             : p == "nth-of-type"    ? K::NthOfType
                                                     : K::NthLastOfType};
                    if (!parseNth(n, n.kind == K::NthChild || n.kind == K::NthLastChild))
                        return false;
                    simples.push_back(std::move(n));
                } else if (p == "lang") {
                    // :lang(en, "zh-CN"): language ranges, matched by prefix.
                    size_t close = s_.find(')', i_);
                    if (close == std::string_view::npos)
                        return false;
                    Simple n{K::Lang};
                    // The ranges are stored as one lower-case text without spaces or quotes. The
                    // example above becomes "en,zh-cn", which langMatches splits at the commas.
                    for (char ch : s_.substr(i_, close - i_))
                        if (!isHtmlSpace(ch) && ch != '"' && ch != '\'')
                            n.value += char(tolower((unsigned char)ch));
                    if (n.value.empty())
                        return false;
                    i_ = close + 1;
                    simples.push_back(std::move(n));
                } else {
                    return false;
                }
            } else {
                break;
            }
        }
        // Something must have been read, but a pseudo-element alone is enough: "::before" gives a
        // compound with no simple selectors.
        return i_ > start && (!simples.empty() || (pseudo && *pseudo != PseudoElement::None));
    }

    // Compounds and argument lists both count towards this, so each level of nesting costs two.
    // With 15 nested ":not(" the innermost compound is at depth 31; with 16 it would be at 33 and
    // is refused.
    static constexpr int kMaxNesting = 32;
    std::string_view s_;
    size_t i_ = 0;
    int depth_ = 0;
    int parens_ = 0;  // pseudo-class argument lists open around the reader
};

bool matchAttribute(const Simple& s, const Element* e) {
    const std::string* attr = e->attribute(s.name);
    if (!attr)
        return false;
    std::string lowered;
    const std::string* v = attr;
    std::string want = s.value;
    if (s.ignoreCase) {
        lowered = asciiLower(*attr);
        v = &lowered;
        want = asciiLower(want);
    }
    switch (s.op) {
    // A bare "[name]" asks only that the attribute is present, which is settled by now.
    case 0:
        return true;
    case '=':
        return *v == want;
    case '^':
        // An empty value is ruled out for '^', '$' and '*', because every text begins with, ends
        // with and contains the empty one.
        return !want.empty() && v->compare(0, want.size(), want) == 0;
    case '$':
        return !want.empty() && v->size() >= want.size() &&
               v->compare(v->size() - want.size(), want.size(), want) == 0;
    case '*':
        return !want.empty() && v->find(want) != std::string::npos;
    case '|':
        // "en" matches "en" and "en-US" but not "english": after the prefix the next character
        // must be '-'.
        return *v == want ||
               (v->size() > want.size() && v->compare(0, want.size(), want) == 0 && (*v)[want.size()] == '-');
    case '~': {
        if (want.empty())
            return false;
        std::string_view sv = *v;
        // Walks the words between spaces. After trailing spaces the last word is empty and can't
        // equal want, which isn't empty here.
        size_t i = 0;
        while (i < sv.size()) {
            while (i < sv.size() && isHtmlSpace(sv[i]))
                ++i;
            size_t j = i;
            while (j < sv.size() && !isHtmlSpace(sv[j]))
                ++j;
            if (sv.substr(i, j - i) == want)
                return true;
            i = j;
        }
        return false;
    }
    }
    return false;
}

// Whether index, counted from 1, is a*n+b for some n of 0 or more. For 2n+1 and index 5 the
// difference 4 gives n = 2, a match; for -n+3 and index 4 the difference 1 gives n = -1, which
// fails.
bool nthMatches(long a, long b, long index) {
    if (a == 0)
        return index == b;
    long diff = index - b;
    return diff % a == 0 && diff / a >= 0;
}

// Declared ahead because argument lists call back into full matching: matchComplex, matchCompound,
// matchSimple and matchesAny form a loop.
bool matchComplex(const std::vector<Compound>& sel, size_t index, const Element* e,
                  const Element* anchor = nullptr);

// An empty list matches nothing. No anchor is passed on, since the lists given here come from
// parseComplex and hold no anchor compound at their top level.
bool matchesAny(const std::vector<Complex>& list, const Element* e) {
    for (auto& c : list)
        if (matchComplex(c.compounds, c.compounds.size() - 1, e))
            return true;
    return false;
}

// :has(): whether some element placed relative to the anchor as the
// relative selector says matches it.
bool matchRelative(const Complex& relative, const Element* anchor) {
    // Compound 0 is the anchor. The search below picks candidates for the last compound and lets
    // matchComplex work back to the anchor, so a candidate in the wrong place is turned down
    // there.
    const auto& cs = relative.compounds;
    size_t last = cs.size() - 1;
    bool descends = false;  // later combinators reach into subtrees
    for (size_t k = 2; k <= last; ++k)
        descends |= cs[k].combinator == ' ' || cs[k].combinator == '>';
    auto subtree = [&](const Element* root, bool withRoot) {
        if (withRoot && matchComplex(cs, last, root, anchor))
            return true;
        for (Node* n = root->firstChild(); n; n = n->nextInPreOrder(root))
            if (n->isElement() && matchComplex(cs, last, static_cast<Element*>(n), anchor))
                return true;
        return false;
    };
    char first = cs[1].combinator;
    // With ' ' or '>' first, whatever can match lies below the anchor, so its subtree holds all
    // candidates, also for "> a + b".
    if (first == ' ' || first == '>')
        return subtree(anchor, false);
    // With '+' or '~' first, the candidates are later siblings, or their subtrees as well when a
    // later combinator goes down, as in "+ a b".
    for (const Element* sib = anchor->nextElementSibling(); sib; sib = sib->nextElementSibling()) {
        if (descends ? subtree(sib, true) : matchComplex(cs, last, sib, anchor))
            return true;
        // Only a lone "+ a" can stop at the next sibling; in "+ a + b" the last compound sits one
        // further along.
        if (first == '+' && !descends && last == 1)
            break;
    }
    return false;
}

// An input whose type is missing or not in the list below counts as text entry, so unknown types
// do too.
bool isTextEntry(const Element* e) {
    if (e->hasTag("textarea"))
        return true;
    if (!e->hasTag("input"))
        return false;
    std::string type = asciiLower(e->attributeOr("type"));
    static const char* const kNotText[] = {"checkbox", "radio",  "button", "submit", "reset",
                                           "image",    "hidden", "file",   "range",  "color"};
    for (const char* t : kNotText)
        if (type == t)
            return false;
    return true;
}

// The controls that :required and :optional apply to; controlValid calls anything else but forms
// and fieldsets valid. Checkbox, radio and file inputs belong here, though isTextEntry leaves them
// out.
bool isRequirable(const Element* e) {
    if (e->hasTag("select") || e->hasTag("textarea"))
        return true;
    if (!e->hasTag("input"))
        return false;
    std::string type = asciiLower(e->attributeOr("type"));
    return type != "hidden" && type != "button" && type != "submit" && type != "reset" && type != "image" &&
           type != "range" && type != "color";
}

// Constraint validation as far as style can see it: required, the type's
// syntax (email, url, number), lengths and ranges.
bool controlValid(const Element* e) {
    // A form or fieldset is valid when each element below it is. A nested fieldset is walked by
    // its own call and its contents again by the outer loop.
    if (e->hasTag("form") || e->hasTag("fieldset")) {
        for (Node* n = e->firstChild(); n; n = n->nextInPreOrder(e))
            if (n->isElement() && !controlValid(static_cast<Element*>(n)))
                return false;
        return true;
    }
    // Disabled and read-only controls count as valid whatever they hold.
    if (!isRequirable(e) || e->hasAttribute("disabled") || e->hasAttribute("readonly"))
        return true;
    std::string type = asciiLower(e->attributeOr("type"));
    if (e->hasTag("input") && (type == "checkbox" || type == "radio"))
        return !e->hasAttribute("required") || e->hasAttribute("checked");
    std::string v = controlValue(*e);
    // An empty value is wrong only when one is required; the syntax and length checks below don't
    // apply to it.
    if (v.empty())
        return !e->hasAttribute("required");
    if (type == "email") {
        // Asks for exactly one '@' with text on both sides and no whitespace: "a@b" passes, "@b"
        // and "a@" don't.
        size_t at = v.find('@');
        if (at == std::string::npos || at == 0 || at + 1 >= v.size() ||
            v.find('@', at + 1) != std::string::npos || v.find_first_of(" \t\r\n") != std::string::npos)
            return false;
    } else if (type == "url") {
        // Asks for a leading letter and a colon somewhere after it, and looks at no more of the
        // syntax.
        size_t colon = v.find(':');
        if (colon == std::string::npos || colon == 0 || !isalpha((unsigned char)v[0]))
            return false;
    } else if (type == "number" || type == "range") {
        char* end;
        // The whole value must read as a number. A missing min or max sets no limit.
        double d = strtod(v.c_str(), &end);
        if (*end)
            return false;
        if (const std::string* mn = e->attribute("min"); mn && d < strtod(mn->c_str(), nullptr))
            return false;
        if (const std::string* mx = e->attribute("max"); mx && d > strtod(mx->c_str(), nullptr))
            return false;
    }
    // A negative maxlength sets no limit.
    if (const std::string* ml = e->attribute("maxlength");
        ml && long(v.size()) > atol(ml->c_str()) && atol(ml->c_str()) >= 0)
        return false;
    if (const std::string* ml = e->attribute("minlength"); ml && long(v.size()) < atol(ml->c_str()))
        return false;
    return true;
}

bool langMatches(const std::string& ranges, const Element* e) {
    // The nearest lang attribute counts, on the element itself or up its ancestors. Without one no
    // range matches, not even "*".
    const std::string* lang = nullptr;
    for (const Element* p = e; p && !lang; p = p->parentElement())
        lang = p->attribute("lang");
    if (!lang)
        return false;
    // The ranges were lowered when parsed, so the element's language is lowered to fit.
    std::string have = asciiLower(*lang);
    size_t i = 0;
    while (i <= ranges.size()) {
        size_t comma = ranges.find(',', i);
        std::string want = ranges.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
        // A range matches itself or a longer tag that goes on with '-', so "zh" takes "zh-tw" but
        // "en" doesn't take "eng".
        if (want == "*" || have == want ||
            (have.size() > want.size() && have.compare(0, want.size(), want) == 0 &&
             have[want.size()] == '-'))
            return true;
        if (comma == std::string::npos)
            break;
        i = comma + 1;
    }
    return false;
}

// Tests one simple selector on one element. Where two opposite kinds share a case, such as
// Required and Optional, the test runs once and its result is compared with the kind asked for.
bool matchSimple(const Simple& s, const Element* e) {
    switch (s.kind) {
    case Simple::Kind::Tag:
        if (e->isHtml() && !e->document()->isXml())
            return e->localName() == s.name;
        return e->localName() == s.value;
    case Simple::Kind::Universal:
        return true;
    case Simple::Kind::Id: {
        const std::string* v = e->attribute("id");
        return v && *v == s.name;
    }
    case Simple::Kind::Class:
        return e->hasClass(s.name);
    case Simple::Kind::Attribute:
        return matchAttribute(s, e);
    case Simple::Kind::FirstChild:
        return e->parentElement() && !e->previousElementSibling();
    case Simple::Kind::LastChild:
        return e->parentElement() && !e->nextElementSibling();
    case Simple::Kind::OnlyChild:
        return e->parentElement() && !e->previousElementSibling() && !e->nextElementSibling();
    case Simple::Kind::Empty: {
        // Comments and empty text nodes leave an element empty; a text node holding just a space
        // doesn't.
        for (Node* c = e->firstChild(); c; c = c->nextSibling())
            if (c->isElement() || (c->isText() && !static_cast<Text*>(c)->data().empty()))
                return false;
        return true;
    }
    case Simple::Kind::Not:
        return !matchesAny(s.list, e);
    case Simple::Kind::Is:
    case Simple::Kind::Where:
        return matchesAny(s.list, e);
    case Simple::Kind::Has:
        for (auto& relative : s.list)
            if (matchRelative(relative, e))
                return true;
        return false;
    case Simple::Kind::FocusWithin: {
        const Document* d = e->document();
        return d && d->focusedElement() && e->contains(d->focusedElement());
    }
    case Simple::Kind::Required:
    case Simple::Kind::Optional:
        return isRequirable(e) && e->hasAttribute("required") == (s.kind == Simple::Kind::Required);
    case Simple::Kind::ReadOnly:
    case Simple::Kind::ReadWrite: {
        // An element is always one or the other: whatever isn't writable, such as a plain div, is
        // read-only.
        bool writable =
            (isTextEntry(e) && !e->hasAttribute("readonly") && !e->hasAttribute("disabled")) ||
            (e->hasAttribute("contenteditable") && asciiLower(e->attributeOr("contenteditable")) != "false");
        return writable == (s.kind == Simple::Kind::ReadWrite);
    }
    case Simple::Kind::PlaceholderShown:
        return isTextEntry(e) && e->hasAttribute("placeholder") && controlValue(*e).empty();
    case Simple::Kind::Valid:
    case Simple::Kind::Invalid:
        if (!isRequirable(e) && !e->hasTag("form") && !e->hasTag("fieldset"))
            return false;
        return controlValid(e) == (s.kind == Simple::Kind::Valid);
    case Simple::Kind::Defined:
        return true;
    case Simple::Kind::Lang:
        return langMatches(s.value, e);
    case Simple::Kind::NthChild:
    case Simple::Kind::NthLastChild:
    case Simple::Kind::NthOfType:
    case Simple::Kind::NthLastOfType: {
        if (!e->parentElement())
            return false;
        bool last = s.kind == Simple::Kind::NthLastChild || s.kind == Simple::Kind::NthLastOfType;
        bool ofType = s.kind == Simple::Kind::NthOfType || s.kind == Simple::Kind::NthLastOfType;
        // "of S" counts only the siblings S matches, and e must be one.
        if (!s.list.empty() && !matchesAny(s.list, e))
            return false;
        // Counts from 1 along the earlier siblings, or the later ones for the "last" kinds, so
        // each test costs time in proportion to them. A fourth child with two siblings of its own
        // type before it gets 3 for NthOfType and 4 for NthChild.
        long index = 1;
        for (const Element* p = last ? e->nextElementSibling() : e->previousElementSibling(); p;
             p = last ? p->nextElementSibling() : p->previousElementSibling())
            if (ofType ? p->localName() == e->localName() : s.list.empty() || matchesAny(s.list, p))
                ++index;
        return nthMatches(s.a, s.b, index);
    }
    case Simple::Kind::Root:
        return e->parent() && e->parent()->isDocument();
    case Simple::Kind::Hover:
    case Simple::Kind::Active: {
        const Document* d = e->document();
        const Element* state =
            d ? (s.kind == Simple::Kind::Hover ? d->hoverElement() : d->activeElement()) : nullptr;
        // The element under the pointer and all its ancestors are hovered.
        return state && e->contains(state);
    }
    case Simple::Kind::Focus: {
        const Document* d = e->document();
        return d && d->focusedElement() == e;
    }
    case Simple::Kind::FocusVisible: {
        const Document* d = e->document();
        if (!d || d->focusedElement() != e)
            return false;
        // Text fields show their focus however it came; other elements
        // when it came by keys or script.
        bool text =
            e->hasTag("textarea") || e->hasTag("select") ||
            (e->hasTag("input") && e->attributeOr("type", "text") != "checkbox" &&
             e->attributeOr("type", "text") != "radio" && e->attributeOr("type", "text") != "button" &&
             e->attributeOr("type", "text") != "submit" && e->attributeOr("type", "text") != "reset");
        // The flag tells how focus moved, not to which element, so it is used only once e is known
        // to hold the focus.
        return text || !gFocusByPointer;
    }
    case Simple::Kind::Checked:
        // The state is taken from the checked and selected attributes.
        return (e->hasTag("input") && e->hasAttribute("checked")) ||
               (e->hasTag("option") && e->hasAttribute("selected"));
    case Simple::Kind::Disabled:
    case Simple::Kind::Enabled: {
        static const char* const kControls[] = {"input",  "button",   "select",  "textarea",
                                                "option", "optgroup", "fieldset"};
        bool control = false;
        for (const char* t : kControls)
            control |= e->hasTag(t);
        if (!control)
            return false;
        // Elements that aren't controls were dropped above, so a div is neither enabled nor
        // disabled.
        return e->hasAttribute("disabled") == (s.kind == Simple::Kind::Disabled);
    }
    case Simple::Kind::Link:
        return (e->hasTag("a") || e->hasTag("area")) && e->hasAttribute("href");
    case Simple::Kind::Never:
        return false;
    }
    return false;
}

// Every simple selector must hold, so a compound without any, as for a lone "::before", matches
// each element.
bool matchCompound(const Compound& c, const Element* e) {
    for (auto& s : c.simples)
        if (!matchSimple(s, e))
            return false;
    return true;
}

// Matches compounds [0, index] with e matching compound index; an anchor
// compound (of a relative selector) matches the anchor element only.
bool matchComplex(const std::vector<Compound>& sel, size_t index, const Element* e, const Element* anchor) {
    // Tested before the simple selectors, as an anchor compound has none and would otherwise match
    // every element.
    if (sel[index].anchor)
        return e == anchor;
    if (!matchCompound(sel[index], e))
        return false;
    // The first compound has nothing to its left, so its combinator of 0 is not looked at.
    if (index == 0)
        return true;
    switch (sel[index].combinator) {
    case '>': {
        const Element* p = e->parentElement();
        return p && matchComplex(sel, index - 1, p, anchor);
    }
    case '+': {
        const Element* p = e->previousElementSibling();
        return p && matchComplex(sel, index - 1, p, anchor);
    }
    case '~':
        // Tries each earlier sibling, not just the nearest that fits: for "a + b ~ c" the nearest
        // b may not follow an a while one further back does.
        for (const Element* p = e->previousElementSibling(); p; p = p->previousElementSibling())
            if (matchComplex(sel, index - 1, p, anchor))
                return true;
        return false;
    default:
        // The descendant case tries each ancestor for the same reason: in "a > b c" an outer b may
        // be the child of an a when the inner one isn't.
        for (const Element* p = e->parentElement(); p; p = p->parentElement()) {
            if (matchComplex(sel, index - 1, p, anchor))
                return true;
            // From above the anchor no combinator leads back down to it, so going on is pointless.
            // Outside :has() the anchor is null and the walk runs to the root.
            if (p == anchor)
                break;
        }
        return false;
    }
}

// Declared ahead, as specificityOf needs it through maxSpecificity for argument lists.
uint32_t complexSpecificity(const Complex& complex);

// The specificity of the most specific selector of a list.
uint32_t maxSpecificity(const std::vector<Complex>& list) {
    // Packed values compare as plain numbers because ids fill the highest bits. An empty list
    // gives 0.
    uint32_t most = 0;
    for (auto& c : list)
        most = std::max(most, complexSpecificity(c));
    return most;
}

// Counts ids, then classes, attributes and pseudo-classes together, then types, and packs them 8
// bits apart. "p#a.b:hover" has 1 id, 2 of the middle group and 1 type, so it gives 0x010201.
uint32_t specificityOf(const std::vector<Simple>& simples) {
    uint32_t ids = 0, classes = 0, types = 0;
    auto add = [&](uint32_t inner) {
        ids += inner >> 16, classes += (inner >> 8) & 0xFF, types += inner & 0xFF;
    };
    for (auto& s : simples) {
        switch (s.kind) {
        case Simple::Kind::Id:
            ++ids;
            break;
        case Simple::Kind::Tag:
            ++types;
            break;
        // These two add nothing, whatever :where() holds.
        case Simple::Kind::Universal:
        case Simple::Kind::Where:
            break;
        case Simple::Kind::Not:
        case Simple::Kind::Is:
        case Simple::Kind::Has:
            // The pseudo-class itself isn't counted, only its most specific argument: ":is(#a, p)"
            // counts as an id whichever argument matched.
            add(maxSpecificity(s.list));
            break;
        case Simple::Kind::NthChild:
        case Simple::Kind::NthLastChild:
            // Counts as a class, plus the most specific selector of an "of" list if there is one.
            ++classes;
            add(maxSpecificity(s.list));
            break;
        default:
            ++classes;
        }
    }
    // Each count is capped so that it can't carry into the next field: 256 classes would otherwise
    // rank as one id.
    return (std::min(ids, 255u) << 16) | (std::min(classes, 255u) << 8) | std::min(types, 255u);
}

uint32_t complexSpecificity(const Complex& complex) {
    // A pseudo-element counts as one type. The sums over the compounds are capped again below,
    // since several capped parts can exceed 255.
    uint32_t ids = 0, classes = 0, types = complex.pseudo != PseudoElement::None ? 1 : 0;
    for (auto& compound : complex.compounds) {
        uint32_t s = specificityOf(compound.simples);
        ids += s >> 16, classes += (s >> 8) & 0xFF, types += s & 0xFF;
    }
    return (std::min(ids, 255u) << 16) | (std::min(classes, 255u) << 8) | std::min(types, 255u);
}

}  // namespace

std::optional<SelectorList> SelectorList::parse(std::string_view text) {
    SelectorList list;
    SelectorParser parser(text);
    if (!parser.parseList(list.selectors_))
        return std::nullopt;
    // Only top-level selectors get their specificity stored; for those in argument lists it is
    // worked out while the selector around them is counted.
    for (auto& complex : list.selectors_)
        complex.specificity = complexSpecificity(complex);
    return list;
}

// Takes effect for all lists in the process. Null brings back the reader that uses attributes.
void SelectorList::setControlValueReader(ControlValueReader reader) {
    controlValue = reader ? reader : attributeValue;
}

// Ignores the pseudo-element, so "p::before" matches a p here, and callers that care must look at
// selector.pseudo. The parser stores at least one compound, so size() - 1 doesn't wrap.
bool SelectorList::matchesComplex(const Complex& selector, const Element* e) {
    return matchComplex(selector.compounds, selector.compounds.size() - 1, e);
}

namespace {

// Whether a selector of the list, or one nested in its arguments, has a
// simple selector `test` accepts or a combinator `combinator` accepts.
template <class SimpleTest, class CombinatorTest>
bool anyIn(const std::vector<Complex>& list, SimpleTest test, CombinatorTest combinator) {
    // Nested lists are searched too, so ":has(+ a)" reports a sibling combinator. The 0 of a first
    // compound is passed to the combinator test as well, which must not accept it.
    for (auto& c : list)
        for (auto& compound : c.compounds) {
            if (combinator(compound.combinator))
                return true;
            for (auto& s : compound.simples)
                if (test(s) || anyIn(s.list, test, combinator))
                    return true;
        }
    return false;
}

}  // namespace

// Looks at combinators only; the test for simple selectors accepts none.
bool SelectorList::usesSiblings() const {
    return anyIn(
        selectors_, [](const Simple&) { return false; }, [](char c) { return c == '+' || c == '~'; });
}

bool SelectorList::usesUserActionStates() const {
    using K = Simple::Kind;
    // These kinds depend on the document's hovered, active or focused element, so their answer can
    // change while the tree stays the same.
    return anyIn(
        selectors_,
        [](const Simple& s) {
            return s.kind == K::Hover || s.kind == K::Active || s.kind == K::Focus ||
                   s.kind == K::FocusWithin || s.kind == K::FocusVisible;
        },
        [](char) { return false; });
}

bool SelectorList::usesDescendants() const {
    using K = Simple::Kind;
    // Both kinds look beyond the element itself: :has() searches other elements, and :focus-within
    // asks whether it contains the focused one. A change further down can therefore alter whether
    // an element above matches.
    return anyIn(
        selectors_, [](const Simple& s) { return s.kind == K::Has || s.kind == K::FocusWithin; },
        [](char) { return false; });
}

// Selectors with a pseudo-element are passed over, as they stand for a part of the element and not
// the element itself: "p::before" alone matches nothing here.
bool SelectorList::matches(const Element* e) const {
    for (auto& sel : selectors_)
        if (sel.pseudo == PseudoElement::None && matchesComplex(sel, e))
            return true;
    return false;
}

// Walks the nodes below root in document order and never tests root itself. Null means that
// nothing matched.
Element* SelectorList::first(const Node* root) const {
    for (Node* n = root->firstChild(); n; n = n->nextInPreOrder(root))
        if (n->isElement() && matches(static_cast<Element*>(n)))
            return static_cast<Element*>(n);
    return nullptr;
}

// The same walk as first(), so the result is in document order, and an element appears once even
// if several selectors of the list match it.
std::vector<Element*> SelectorList::all(const Node* root) const {
    std::vector<Element*> out;
    for (Node* n = root->firstChild(); n; n = n->nextInPreOrder(root))
        if (n->isElement() && matches(static_cast<Element*>(n)))
            out.push_back(static_cast<Element*>(n));
    return out;
}

}  // namespace wke
