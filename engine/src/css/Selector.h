// CSS selectors: one matcher for style sheets, querySelector(All) and
// matches. Type, universal, #id, .class, attribute tests ([a], =, ~=, |=,
// ^=, $=, *=, with an "i" flag), structural pseudo-classes (:first-child,
// :last-child, :only-child, :nth-child(an+b), :nth-last-child, the *-of-type
// forms, :empty, :root), :not(), user-action and form states (:hover,
// :active, :focus, :checked, :disabled, :enabled, :link), the
// ::before/::after pseudo-elements and the four combinators. Lists are
// separated by commas.
#pragma once

#include "dom/Node.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wke {

enum class PseudoElement : uint8_t { None, Before, After };

class SelectorList {
public:
    // nullopt when the text is not a selector this engine understands.
    static std::optional<SelectorList> parse(std::string_view text);

    // Script-facing matching: selectors with a pseudo-element never match.
    bool matches(const Element* element) const;
    Element* first(const Node* root) const;
    std::vector<Element*> all(const Node* root) const;

    struct Simple {
        enum class Kind {
            Tag,
            Universal,
            Id,
            Class,
            Attribute,
            FirstChild,
            LastChild,
            OnlyChild,
            Empty,
            Not,
            NthChild,
            NthLastChild,
            NthOfType,
            NthLastOfType,
            Root,
            Hover,
            Active,
            Focus,
            FocusVisible,
            Checked,
            Disabled,
            Enabled,
            Link,
            Never,
        };
        Kind kind;
        std::string name;  // tag, id, class, attribute name
        char op = 0;       // 0: presence; '=', '~', '|', '^', '$', '*'
        std::string value;
        bool ignoreCase = false;
        int a = 0, b = 0;           // an+b
        std::vector<Simple> inner;  // :not(...)
    };
    struct Compound {
        std::vector<Simple> simples;
        char combinator = 0;  // how this compound relates to the one on its left: ' ', '>', '+', '~'
    };
    struct Complex {
        std::vector<Compound> compounds;
        PseudoElement pseudo = PseudoElement::None;
        uint32_t specificity = 0;  // ids << 16 | classes << 8 | types
    };

    const std::vector<Complex>& selectors() const { return selectors_; }
    // Whether element matches one complex selector (its pseudo-element aside).
    static bool matchesComplex(const Complex& selector, const Element* element);
    // Whether the list uses sibling combinators or :hover-like states, so an
    // attribute change or a state change must restyle more than the element.
    bool usesSiblings() const;
    // Whether it tests :hover, :active or :focus anywhere.
    bool usesUserActionStates() const;

private:
    std::vector<Complex> selectors_;
};

// :focus-visible: whether the focus last moved by the pointer (then only
// text fields show it) rather than by keys or script.
void setFocusMovedByPointer(bool byPointer);

}  // namespace wke
