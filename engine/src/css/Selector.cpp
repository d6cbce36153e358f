#include "css/Selector.h"

#include "dom/Document.h"

#include <algorithm>
#include <cstdlib>

#include "core/Text.h"

namespace wke {

namespace {
bool gFocusByPointer = false;
}  // namespace

void setFocusMovedByPointer(bool byPointer) { gFocusByPointer = byPointer; }

namespace {

using Simple = SelectorList::Simple;
using Compound = SelectorList::Compound;

class SelectorParser {
public:
    explicit SelectorParser(std::string_view s) : s_(s) {}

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
    void skipSpace() {
        while (!atEnd() && isHtmlSpace(s_[i_]))
            ++i_;
    }
    static bool isNameChar(char c) {
        return isalnum((unsigned char)c) || c == '-' || c == '_' || (unsigned char)c >= 0x80;
    }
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
            size_t before = i_;
            skipSpace();
            // Nothing may follow a pseudo-element.
            if (complex.pseudo != PseudoElement::None)
                return atEnd() || s_[i_] == ',';
            if (atEnd() || s_[i_] == ',')
                return true;
            char c = s_[i_];
            if (c == '>' || c == '+' || c == '~') {
                combinator = c;
                ++i_;
                skipSpace();
            } else if (i_ > before) {
                combinator = ' ';
            } else {
                return false;
            }
        }
    }

    // an+b of :nth-*(); also "odd", "even".
    bool parseNth(Simple& s) {
        skipSpace();
        size_t close = s_.find(')', i_);
        if (close == std::string_view::npos)
            return false;
        std::string t;
        for (char c : s_.substr(i_, close - i_))
            if (!isHtmlSpace(c))
                t += char(tolower((unsigned char)c));
        i_ = close;
        if (t == "odd") {
            s.a = 2;
            s.b = 1;
            return true;
        }
        if (t == "even") {
            s.a = 2;
            s.b = 0;
            return true;
        }
        size_t n = t.find('n');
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
        if (b[0] != '+' && b[0] != '-')
            return false;
        if (b[0] == '+')
            b.erase(0, 1);
        return number(b, s.b);
    }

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
            simples.push_back({Simple::Kind::Tag, asciiLower(name())});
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
                        size_t close = s_.find(q, i_);
                        if (close == std::string_view::npos)
                            return false;
                        a.value = std::string(s_.substr(i_, close - i_));
                        i_ = close + 1;
                    } else {
                        a.value = name();
                    }
                    skipSpace();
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
                bool element = !atEnd() && s_[i_] == ':';
                if (element)
                    ++i_;
                std::string p = asciiLower(name());
                using K = Simple::Kind;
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
                if (p == "not") {
                    skipSpace();
                    Simple n{K::Not};
                    if (!parseCompound(n.inner, nullptr))
                        return false;
                    skipSpace();
                    if (atEnd() || s_[i_] != ')')
                        return false;
                    ++i_;
                    simples.push_back(std::move(n));
                } else if (p == "nth-child" || p == "nth-last-child" || p == "nth-of-type" ||
                           p == "nth-last-of-type") {
                    Simple n{p == "nth-child"        ? K::NthChild
                             : p == "nth-last-child" ? K::NthLastChild
                             : p == "nth-of-type"    ? K::NthOfType
                                                     : K::NthLastOfType};
                    if (!parseNth(n))
                        return false;
                    ++i_;
                    simples.push_back(std::move(n));
                } else {
                    return false;
                }
            } else {
                break;
            }
        }
        return i_ > start && (!simples.empty() || (pseudo && *pseudo != PseudoElement::None));
    }

    static constexpr int kMaxNesting = 32;
    std::string_view s_;
    size_t i_ = 0;
    int depth_ = 0;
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
    case 0:
        return true;
    case '=':
        return *v == want;
    case '^':
        return !want.empty() && v->compare(0, want.size(), want) == 0;
    case '$':
        return !want.empty() && v->size() >= want.size() &&
               v->compare(v->size() - want.size(), want.size(), want) == 0;
    case '*':
        return !want.empty() && v->find(want) != std::string::npos;
    case '|':
        return *v == want ||
               (v->size() > want.size() && v->compare(0, want.size(), want) == 0 && (*v)[want.size()] == '-');
    case '~': {
        if (want.empty())
            return false;
        std::string_view sv = *v;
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

bool nthMatches(long a, long b, long index) {
    if (a == 0)
        return index == b;
    long diff = index - b;
    return diff % a == 0 && diff / a >= 0;
}

bool matchSimple(const Simple& s, const Element* e) {
    switch (s.kind) {
    case Simple::Kind::Tag:
        return e->localName() == s.name;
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
        for (Node* c = e->firstChild(); c; c = c->nextSibling())
            if (c->isElement() || (c->isText() && !static_cast<Text*>(c)->data().empty()))
                return false;
        return true;
    }
    case Simple::Kind::Not:
        for (auto& inner : s.inner)
            if (!matchSimple(inner, e))
                return true;
        return false;
    case Simple::Kind::NthChild:
    case Simple::Kind::NthLastChild:
    case Simple::Kind::NthOfType:
    case Simple::Kind::NthLastOfType: {
        if (!e->parentElement())
            return false;
        bool last = s.kind == Simple::Kind::NthLastChild || s.kind == Simple::Kind::NthLastOfType;
        bool ofType = s.kind == Simple::Kind::NthOfType || s.kind == Simple::Kind::NthLastOfType;
        long index = 1;
        for (const Element* p = last ? e->nextElementSibling() : e->previousElementSibling(); p;
             p = last ? p->nextElementSibling() : p->previousElementSibling())
            if (!ofType || p->localName() == e->localName())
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
        return text || !gFocusByPointer;
    }
    case Simple::Kind::Checked:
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
        return e->hasAttribute("disabled") == (s.kind == Simple::Kind::Disabled);
    }
    case Simple::Kind::Link:
        return (e->hasTag("a") || e->hasTag("area")) && e->hasAttribute("href");
    case Simple::Kind::Never:
        return false;
    }
    return false;
}

bool matchCompound(const Compound& c, const Element* e) {
    for (auto& s : c.simples)
        if (!matchSimple(s, e))
            return false;
    return true;
}

// Matches compounds [0, index] with e matching compound index.
bool matchComplex(const std::vector<Compound>& sel, size_t index, const Element* e) {
    if (!matchCompound(sel[index], e))
        return false;
    if (index == 0)
        return true;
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
        for (const Element* p = e->previousElementSibling(); p; p = p->previousElementSibling())
            if (matchComplex(sel, index - 1, p))
                return true;
        return false;
    default:
        for (const Element* p = e->parentElement(); p; p = p->parentElement())
            if (matchComplex(sel, index - 1, p))
                return true;
        return false;
    }
}

uint32_t specificityOf(const std::vector<Simple>& simples) {
    uint32_t ids = 0, classes = 0, types = 0;
    for (auto& s : simples) {
        switch (s.kind) {
        case Simple::Kind::Id:
            ++ids;
            break;
        case Simple::Kind::Tag:
            ++types;
            break;
        case Simple::Kind::Universal:
            break;
        case Simple::Kind::Not: {
            uint32_t inner = specificityOf(s.inner);
            ids += inner >> 16, classes += (inner >> 8) & 0xFF, types += inner & 0xFF;
            break;
        }
        default:
            ++classes;
        }
    }
    return (std::min(ids, 255u) << 16) | (std::min(classes, 255u) << 8) | std::min(types, 255u);
}

}  // namespace

std::optional<SelectorList> SelectorList::parse(std::string_view text) {
    SelectorList list;
    SelectorParser parser(text);
    if (!parser.parseList(list.selectors_))
        return std::nullopt;
    for (auto& complex : list.selectors_) {
        uint32_t total = complex.pseudo != PseudoElement::None ? 1 : 0;
        for (auto& compound : complex.compounds)
            total += specificityOf(compound.simples);
        complex.specificity = total;
    }
    return list;
}

bool SelectorList::matchesComplex(const Complex& selector, const Element* e) {
    return matchComplex(selector.compounds, selector.compounds.size() - 1, e);
}

bool SelectorList::usesSiblings() const {
    for (auto& c : selectors_)
        for (auto& compound : c.compounds)
            if (compound.combinator == '+' || compound.combinator == '~')
                return true;
    return false;
}

namespace {

bool statesIn(const std::vector<SelectorList::Simple>& simples) {
    using K = SelectorList::Simple::Kind;
    for (auto& s : simples)
        if (s.kind == K::Hover || s.kind == K::Active || s.kind == K::Focus || s.kind == K::FocusVisible ||
            (s.kind == K::Not && statesIn(s.inner)))
            return true;
    return false;
}

}  // namespace

bool SelectorList::usesUserActionStates() const {
    for (auto& c : selectors_)
        for (auto& compound : c.compounds)
            if (statesIn(compound.simples))
                return true;
    return false;
}

bool SelectorList::matches(const Element* e) const {
    for (auto& sel : selectors_)
        if (sel.pseudo == PseudoElement::None && matchesComplex(sel, e))
            return true;
    return false;
}

Element* SelectorList::first(const Node* root) const {
    for (Node* n = root->firstChild(); n; n = n->nextInPreOrder(root))
        if (n->isElement() && matches(static_cast<Element*>(n)))
            return static_cast<Element*>(n);
    return nullptr;
}

std::vector<Element*> SelectorList::all(const Node* root) const {
    std::vector<Element*> out;
    for (Node* n = root->firstChild(); n; n = n->nextInPreOrder(root))
        if (n->isElement() && matches(static_cast<Element*>(n)))
            out.push_back(static_cast<Element*>(n));
    return out;
}

}  // namespace wke
