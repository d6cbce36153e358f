// CSS selectors for querySelector(All) and matches: type, universal, #id,
// .class, attribute tests ([a], =, ~=, |=, ^=, $=, *=), :first-child,
// :last-child, :only-child, :empty, :not(compound), and the four
// combinators. Selector lists are separated by commas.
#pragma once

#include "dom/Node.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wke {

class SelectorList {
public:
    // nullopt when the text is not a selector this engine understands.
    static std::optional<SelectorList> parse(std::string_view text);

    bool matches(const Element* element) const;
    Element* first(const Node* root) const;
    std::vector<Element*> all(const Node* root) const;

    struct Simple {
        enum class Kind { Tag, Universal, Id, Class, Attribute, FirstChild, LastChild, OnlyChild, Empty, Not };
        Kind kind;
        std::string name;  // tag, id, class, attribute name
        char op = 0;       // 0: presence; '=', '~', '|', '^', '$', '*'
        std::string value;
        std::vector<Simple> inner; // :not(...)
    };
    struct Compound {
        std::vector<Simple> simples;
        char combinator = 0; // how this compound relates to the one on its left: ' ', '>', '+', '~'
    };
    using Complex = std::vector<Compound>;

private:
    std::vector<Complex> selectors_;
};

} // namespace wke
