// The HTML parser: tokenizer and tree builder together. A document parse
// pauses after each script end tag so the loader can run the script before
// the rest of the page is parsed.
#pragma once

#include "html/TreeBuilder.h"

namespace wke {

class HtmlParser {
public:
    HtmlParser(Document* document, std::string text) : tokenizer_(std::move(text)), builder_(document) {}

    // Parses up to the next script end tag (returned) or to the end (null;
    // finished() is then true).
    RefPtr<Element> parseUntilScript();
    bool finished() const { return finished_; }
    void write(std::string_view text) { tokenizer_.insert(text); }

private:
    Tokenizer tokenizer_;
    TreeBuilder builder_;
    bool finished_ = false;
};

// innerHTML: parses text into children of root (scripts are inserted, not run).
void parseFragment(Document* document, Node* root, std::string text);

}  // namespace wke
