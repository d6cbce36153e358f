// Builds the document tree from tokens: implied html/head/body, elements
// that close each other (p, li, dt/dd, option, table rows and cells,
// headings), void elements, end tags that match nothing. Nesting stops
// growing at kMaxDepth so hostile input cannot exhaust the stack of code
// that walks the tree.
#pragma once

#include "dom/Document.h"
#include "html/Tokenizer.h"

#include <unordered_map>
#include <vector>

namespace wke {

class TreeBuilder {
public:
    static constexpr size_t kMaxDepth = 512;

    // Document mode. With a context element, fragment mode (innerHTML): the
    // nodes end up as children of the fragment root.
    explicit TreeBuilder(Document* document, Node* fragmentRoot = nullptr);

    // Returns the script element whose end tag this token was, for the
    // parser to run; otherwise null.
    Element* process(Token& token);

private:
    Node* currentNode() const { return open_.back().get(); }
    void push(Node* node);
    void pop();
    void popTo(size_t size);
    void ensureHtml();
    void ensureHead();
    void ensureBody();
    void insertText(const std::string& text);
    Element* insertElement(Token& token, bool push);
    void startTag(Token& token);
    Element* endTag(const std::string& name);
    bool hasOpen(std::string_view name, std::initializer_list<const char*> boundaries) const;
    void popUntil(std::string_view name);
    void closeImpliedFor(const std::string& name);

    Document* document_;
    bool fragment_;
    std::vector<RefPtr<Node>> open_;
    // How many elements of each implied-end tag are open: most pages have
    // none open, and then no scan of the stack is needed.
    std::unordered_map<std::string, int> openCounts_;
    RefPtr<Element> html_, head_, body_;
    bool headClosed_ = false;
};

}  // namespace wke
