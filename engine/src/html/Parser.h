// The HTML parser: gumbo's tokenizer and tree construction (the WHATWG
// algorithm: insertion modes, active formatting elements, foster parenting,
// foreign content, templates). gumbo builds its whole tree at once; our
// tree is built from it in document order, pausing after each script
// element so the loader runs the script seeing the document built so far.
// document.write during a script puts its text into the source right after
// that script's end tag; the source is then parsed again and the walk goes
// on, keeping every node already built (nodes are known by their place in
// the source).
#pragma once

#include "dom/Document.h"

#include <memory>
#include <string>
#include <string_view>

namespace wke {

class HtmlParser {
public:
    // Nesting stops growing at kMaxDepth (deeper nodes join the element at
    // that depth), so hostile input cannot exhaust the stack of code that
    // walks the tree.
    static constexpr size_t kMaxDepth = 512;

    HtmlParser(Document* document, std::string text);
    ~HtmlParser();

    // Builds up to the next script element (returned, its text complete) or
    // to the end (null; finished() is then true).
    RefPtr<Element> parseUntilScript();
    bool finished() const;
    // Markup written by the script last returned: parsed after its end tag.
    void write(std::string_view text);

    struct State;

private:
    std::unique_ptr<State> state_;
};

// innerHTML and the like: parses text as the children of context (an element
// or null for a body), appending them to root. Scripts are inserted, not run.
void parseFragment(Document* document, Node* root, std::string text, const Element* context = nullptr);

}  // namespace wke
