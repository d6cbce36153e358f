// CSS selectors: one matcher for style sheets, querySelector(All) and
// matches. Type, universal, #id, .class, attribute tests ([a], =, ~=, |=,
// ^=, $=, *=, with an "i" flag), structural pseudo-classes (:first-child,
// :last-child, :only-child, :nth-child(an+b [of S]), :nth-last-child, the
// *-of-type forms, :empty, :root), the logical ones taking selector lists
// (:is(), :where(), :not(), :has() with relative selectors), user-action
// states (:hover, :active, :focus, :focus-within), form states (:checked,
// :disabled, :enabled, :required, :optional, :read-only, :read-write,
// :placeholder-shown, :valid, :invalid), :link, :lang(), the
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

    struct Complex;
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
            Is,     // :is(), :matches(), :-webkit-any(): specificity of the most specific argument
            Where,  // :where(): as :is(), with no specificity
            Has,    // :has(): relative selectors anchored at the element
            FocusWithin,
            Required,
            Optional,
            ReadOnly,
            ReadWrite,
            PlaceholderShown,
            Valid,
            Invalid,
            Defined,
            Lang,
        };
        Kind kind;
        std::string name;  // tag, id, class, attribute name
        char op = 0;       // 0: presence; '=', '~', '|', '^', '$', '*'
        std::string value;
        bool ignoreCase = false;
        int a = 0, b = 0;           // an+b
        std::vector<Complex> list;  // :is(), :where(), :not(), :has(), the "of S" of :nth-child()
    };
    struct Compound {
        std::vector<Simple> simples;
        char combinator = 0;  // how this compound relates to the one on its left: ' ', '>', '+', '~'
        bool anchor = false;  // the element a relative selector of :has() is tested from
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
    // Whether an element's match depends on its descendants (:has(),
    // :focus-within), so a change anywhere must restyle the whole tree.
    bool usesDescendants() const;

    // Form states read the value a control holds as edited, which lives
    // with editing; until a reader is installed the value attribute counts.
    using ControlValueReader = std::string (*)(const Element& control);
    static void setControlValueReader(ControlValueReader reader);

private:
    std::vector<Complex> selectors_;
};

// :focus-visible: whether the focus last moved by the pointer (then only
// text fields show it) rather than by keys or script.
void setFocusMovedByPointer(bool byPointer);

}  // namespace wke
