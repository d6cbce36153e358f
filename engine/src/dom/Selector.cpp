/*
 * Parses CSS selector text into lists of compounds and tests elements against them. The parser is
 * a one-pass recursive descent over the text with a single cursor, and one bad selector fails the
 * whole list. Matching runs the other way, right to left: an element must satisfy the last
 * compound, then the combinators lead to its ancestors or earlier siblings for the compounds
 * before it. The tree searches walk the subtree in document order and run that test on every
 * element they meet.
 */
#include "dom/Selector.h"

#include "core/Text.h"

namespace wke {

namespace {

using Simple = SelectorList::Simple;
using Compound = SelectorList::Compound;
using Complex = SelectorList::Complex;

class SelectorParser {
public:
    explicit SelectorParser(std::string_view s) : s_(s) {}

    // Reads comma-separated selectors until the text ends. On failure, out may already hold the
    // selectors read before the bad one, so the caller must drop it.
    bool parseList(std::vector<Complex>& out) {
        for (;;) {
            Complex complex;
            if (!parseComplex(complex)) return false;
            out.push_back(std::move(complex));
            skipSpace();
            if (atEnd()) return true;
            if (s_[i_] != ',') return false;
            ++i_;
        }
    }

private:
    bool atEnd() const { return i_ >= s_.size(); }
    void skipSpace() {
        while (!atEnd() && isHtmlSpace(s_[i_])) ++i_;
    }
    // The casts matter: isalnum is undefined for negative char values. Bytes from 0x80 up count as
    // name characters, so non-ASCII names pass through byte by byte.
    static bool isNameChar(char c) {
        return isalnum((unsigned char)c) || c == '-' || c == '_' || (unsigned char)c >= 0x80;
    }
    // Returns an empty string, without moving the cursor, when no name starts here; callers test
    // for that. A backslash takes the next character literally, so a\.b reads as the name a.b.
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

    // Each compound stores the combinator on its left, and the first stores 0. "a > b c" gives a
    // with 0, b with '>' and c with ' '. On success at least one compound has been pushed, which
    // matches() relies on.
    bool parseComplex(Complex& complex) {
        skipSpace();
        char combinator = 0;
        for (;;) {
            Compound compound;
            compound.combinator = combinator;
            if (!parseCompound(compound.simples)) return false;
            complex.push_back(std::move(compound));
            // Remembers where the compound ended, so that skipped white space can be told from
            // none: in "a b" the space is itself the combinator, while in "a > b" it only
            // surrounds one.
            size_t before = i_;
            skipSpace();
            if (atEnd() || s_[i_] == ',') return true;
            char c = s_[i_];
            if (c == '>' || c == '+' || c == '~') {
                combinator = c;
                ++i_;
                skipSpace();
            } else if (i_ > before) {
                combinator = ' ';
            } else {
                // Two compounds cannot touch: in "a*" the star follows with no space or
                // combinator, so the selector is refused.
                return false;
            }
        }
    }

    // Stops at the first character that cannot continue the compound and leaves it to the caller:
    // a space, comma or combinator for parseComplex, the closing parenthesis for :not.
    bool parseCompound(std::vector<Simple>& simples) {
        size_t start = i_;
        if (!atEnd() && s_[i_] == '*') {
            ++i_;
            simples.push_back({Simple::Kind::Universal});
        } else if (!atEnd() && isNameChar(s_[i_])) {
            simples.push_back({Simple::Kind::Tag, asciiLower(name())});
        }
        while (!atEnd()) {
            char c = s_[i_];
            if (c == '#' || c == '.') {
                ++i_;
                std::string n = name();
                if (n.empty()) return false;
                simples.push_back({c == '#' ? Simple::Kind::Id : Simple::Kind::Class, n});
            } else if (c == '[') {
                ++i_;
                Simple a{Simple::Kind::Attribute};
                skipSpace();
                a.name = asciiLower(name());
                if (a.name.empty()) return false;
                skipSpace();
                if (atEnd()) return false;
                // A bare [name] skips this block and leaves op as it was initialised;
                // matchAttribute takes 0 to mean that presence is enough.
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
                    if (atEnd()) return false;
                    if (s_[i_] == '"' || s_[i_] == '\'') {
                        char q = s_[i_++];
                        size_t close = s_.find(q, i_);
                        if (close == std::string_view::npos) return false;
                        a.value = std::string(s_.substr(i_, close - i_));
                        i_ = close + 1;
                    } else {
                        a.value = name();
                    }
                    skipSpace();
                    if (atEnd() || s_[i_] != ']') return false;
                }
                ++i_;
                simples.push_back(std::move(a));
            } else if (c == ':') {
                ++i_;
                std::string p = asciiLower(name());
                if (p == "first-child") simples.push_back({Simple::Kind::FirstChild});
                else if (p == "last-child") simples.push_back({Simple::Kind::LastChild});
                else if (p == "only-child") simples.push_back({Simple::Kind::OnlyChild});
                else if (p == "empty") simples.push_back({Simple::Kind::Empty});
                else if (p == "not" && !atEnd() && s_[i_] == '(') {
                    ++i_;
                    skipSpace();
                    Simple n{Simple::Kind::Not};
                    // The argument is one compound, which may itself hold another :not. "div.x" is
                    // accepted, but "a b" is refused because b stands where the parenthesis must
                    // close.
                    if (!parseCompound(n.inner)) return false;
                    skipSpace();
                    if (atEnd() || s_[i_] != ')') return false;
                    ++i_;
                    simples.push_back(std::move(n));
                } else {
                    // An unknown pseudo-class fails the parse instead of matching nothing, and so
                    // does "::", since the name after the first colon is then empty.
                    return false;
                }
            } else {
                break;
            }
        }
        // An empty compound must not get through, because matchCompound would accept every element
        // for it. This also refuses empty text, a trailing comma and a dangling combinator such as
        // "a >".
        return i_ > start && !simples.empty();
    }

    std::string_view s_;
    size_t i_ = 0;
};

bool matchAttribute(const Simple& s, const Element* e) {
    const std::string* v = e->attribute(s.name);
    if (!v) return false;
    const std::string& want = s.value;
    switch (s.op) {
    case 0: return true;
    case '=': return *v == want;
    // An empty operand matches nothing here, nor for '$' and '*'. A value shorter than the operand
    // needs no size test, as compare then sees only the shorter text and reports a difference.
    case '^': return !want.empty() && v->compare(0, want.size(), want) == 0;
    // The size test comes first because the unsigned subtraction would otherwise wrap and make
    // compare throw.
    case '$': return !want.empty() && v->size() >= want.size() && v->compare(v->size() - want.size(), want.size(), want) == 0;
    case '*': return !want.empty() && v->find(want) != std::string::npos;
    // With the operand "en", the values "en" and "en-US" match but "english" does not, since the
    // character at index 2 must be '-'.
    case '|': return *v == want || (v->size() > want.size() && v->compare(0, want.size(), want) == 0 && (*v)[want.size()] == '-');
    case '~': {
        // Trailing white space yields an empty last word in the loop below, which an empty operand
        // would equal.
        if (want.empty()) return false;
        std::string_view sv = *v;
        size_t i = 0;
        while (i < sv.size()) {
            while (i < sv.size() && isHtmlSpace(sv[i])) ++i;
            size_t j = i;
            while (j < sv.size() && !isHtmlSpace(sv[j])) ++j;
            if (sv.substr(i, j - i) == want) return true;
            i = j;
        }
        return false;
    }
    }
    return false;
}

bool matchSimple(const Simple& s, const Element* e) {
    switch (s.kind) {
    case Simple::Kind::Tag: return e->localName() == s.name;
    case Simple::Kind::Universal: return true;
    case Simple::Kind::Id: {
        const std::string* v = e->attribute("id");
        return v && *v == s.name;
    }
    case Simple::Kind::Class: return e->hasClass(s.name);
    case Simple::Kind::Attribute: return matchAttribute(s, e);
    // The position tests need a parent element, so the root element of a document is neither
    // first, last nor only child.
    case Simple::Kind::FirstChild: return e->parentElement() && !e->previousElementSibling();
    case Simple::Kind::LastChild: return e->parentElement() && !e->nextElementSibling();
    case Simple::Kind::OnlyChild:
        return e->parentElement() && !e->previousElementSibling() && !e->nextElementSibling();
    // Comments, processing instructions and zero-length text do not count as content.
    case Simple::Kind::Empty: {
        for (Node* c = e->firstChild(); c; c = c->nextSibling())
            if (c->isElement() || (c->isText() && !static_cast<Text*>(c)->data().empty())) return false;
        return true;
    }
    case Simple::Kind::Not:
        // Negates the compound as a whole, so one failing part is enough: :not(div.x) matches a
        // div without class x.
        for (auto& inner : s.inner)
            if (!matchSimple(inner, e)) return true;
        return false;
    }
    return false;
}

bool matchCompound(const Compound& c, const Element* e) {
    for (auto& s : c.simples)
        if (!matchSimple(s, e)) return false;
    return true;
}

// Matches compounds [0, index] with e matching compound index.
bool matchComplex(const Complex& sel, size_t index, const Element* e) {
    if (!matchCompound(sel[index], e)) return false;
    if (index == 0) return true;
    // The combinator stored with this compound says where the element for compound index - 1 must
    // be.
    switch (sel[index].combinator) {
    case '>': {
        const Element* p = e->parentElement();
        return p && matchComplex(sel, index - 1, p);
    }
    case '+': {
        const Element* p = e->previousElementSibling();
        return p && matchComplex(sel, index - 1, p);
    }
    case '~':
        // Tries every earlier sibling, not just the nearest match, because the compounds further
        // left may hold for only one of them.
        for (const Element* p = e->previousElementSibling(); p; p = p->previousElementSibling())
            if (matchComplex(sel, index - 1, p)) return true;
        return false;
    default:
        // The same backtracking over ancestors. For "a > b c", if the nearest b around c is not a
        // child of a, the climb goes on to an outer b.
        for (const Element* p = e->parentElement(); p; p = p->parentElement())
            if (matchComplex(sel, index - 1, p)) return true;
        return false;
    }
}

} // namespace

std::optional<SelectorList> SelectorList::parse(std::string_view text) {
    SelectorList list;
    SelectorParser parser(text);
    if (!parser.parseList(list.selectors_)) return std::nullopt;
    return list;
}

bool SelectorList::matches(const Element* e) const {
    // One matching selector is enough. size() - 1 cannot wrap, since the parser stores no selector
    // without a compound.
    for (auto& sel : selectors_)
        if (matchComplex(sel, sel.size() - 1, e)) return true;
    return false;
}

// The root itself is never returned, but matching may climb past it: for "div p", the div can be
// the root or one of its ancestors.
Element* SelectorList::first(const Node* root) const {
    for (Node* n = root->firstChild(); n; n = n->nextInPreOrder(root))
        if (n->isElement() && matches(static_cast<Element*>(n))) return static_cast<Element*>(n);
    return nullptr;
}

// Each element appears once, in document order, even if several selectors of the list match it.
// The pointers hold no reference, so they last only as long as the nodes do.
std::vector<Element*> SelectorList::all(const Node* root) const {
    std::vector<Element*> out;
    for (Node* n = root->firstChild(); n; n = n->nextInPreOrder(root))
        if (n->isElement() && matches(static_cast<Element*>(n))) out.push_back(static_cast<Element*>(n));
    return out;
}

} // namespace wke
