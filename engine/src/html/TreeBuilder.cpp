/*
 * Tokens enter through process() one at a time and become nodes under the current node, the top of
 * the open_ stack. A start tag first brings any missing html, head and body into being, then
 * closeImpliedFor() ends elements that the new one closes, and insertElement() appends it and
 * usually pushes it. An end tag pops back to its match or changes nothing. push() and pop() keep
 * openCounts_ in step with open_, so stack changes after construction have to go through them.
 */
#include "html/TreeBuilder.h"

#include "core/Text.h"

namespace wke {

namespace {

bool isOneOf(std::string_view name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (name == n)
            return true;
    return false;
}

// Asked only before the body exists, to decide whether a start tag stays in the head or opens the
// body.
bool isHeadContent(std::string_view n) {
    return isOneOf(n, {"base", "basefont", "bgsound", "link", "meta", "title", "style", "script", "noscript",
                       "template"});
}

bool closesParagraph(std::string_view n) {
    return isOneOf(
        n, {"address", "article", "aside",    "blockquote", "center", "details", "dialog",   "dir",
            "div",     "dl",      "fieldset", "figcaption", "figure", "footer",  "form",     "h1",
            "h2",      "h3",      "h4",       "h5",         "h6",     "header",  "hgroup",   "hr",
            "main",    "menu",    "nav",      "ol",         "p",      "pre",     "section",  "summary",
            "table",   "ul",      "li",       "dd",         "dt",     "listing", "plaintext"});
}

bool isHeading(std::string_view n) { return isOneOf(n, {"h1", "h2", "h3", "h4", "h5", "h6"}); }

bool isAllWhitespace(std::string_view s) {
    for (char c : s)
        if (!isHtmlSpace(c))
            return false;
    return true;
}

}  // namespace

TreeBuilder::TreeBuilder(Document* document, Node* fragmentRoot)
    : document_(document), fragment_(fragmentRoot != nullptr) {
    // The bottom entry is the document or the fragment root. It bypasses push(), so openCounts_
    // does not count it, and hasOpen() and endTag() stop short of it.
    open_.push_back(RefPtr<Node>(fragmentRoot ? fragmentRoot : static_cast<Node*>(document)));
}

void TreeBuilder::ensureHtml() {
    if (fragment_ || html_)
        return;
    html_ = new Element(document_, "html");
    document_->appendChild(html_.get());
    push(html_.get());
}

void TreeBuilder::ensureHead() {
    if (fragment_ || head_)
        return;
    ensureHtml();
    head_ = new Element(document_, "head");
    html_->appendChild(head_.get());
    push(head_.get());
}

void TreeBuilder::ensureBody() {
    if (fragment_ || body_)
        return;
    // Creates html as well if needed, so a page that starts with plain text still gets all three
    // elements.
    ensureHead();
    // Leave the head (and anything left open inside it).
    while (open_.size() > 1 && currentNode() != html_.get())
        pop();
    headClosed_ = true;
    body_ = new Element(document_, "body");
    html_->appendChild(body_.get());
    push(body_.get());
}

void TreeBuilder::insertText(const std::string& text) {
    if (text.empty())
        return;
    // Before the body exists, whitespace is kept only while the head is open. A line break between
    // the doctype and the html tag, for instance, is dropped.
    if (!fragment_ && !body_) {
        if (isAllWhitespace(text)) {
            if (head_ && !headClosed_)
                currentNode()->appendChild(new Text(document_, text));
            return;
        }
        Node* cur = currentNode();
        // Text inside a raw text element or a title stays there; other text means that the body
        // has begun.
        bool inHeadRawText = cur->isElement() && static_cast<Element*>(cur)->isRawText();
        if (!inHeadRawText && !(cur->isElement() && static_cast<Element*>(cur)->hasTag("title")))
            ensureBody();
    }
    // Text that directly follows text is joined to it: "a" and then "b" give one node "ab".
    Node* parent = currentNode();
    if (Node* last = parent->lastChild(); last && last->isText()) {
        static_cast<Text*>(last)->appendData(text);
        return;
    }
    parent->appendChild(new Text(document_, text));
}

// Moves the attribute strings out of the token, so the caller cannot rely on them afterwards.
Element* TreeBuilder::insertElement(Token& token, bool push) {
    auto* e = new Element(document_, token.name);
    for (auto& a : token.attributes)
        e->appendParsedAttribute(std::move(a.first), std::move(a.second));
    currentNode()->appendChild(e);
    // Void elements, and elements met when the stack already holds kMaxDepth entries, are attached
    // but not opened, so what follows becomes their sibling. The parameter hides the method of the
    // same name, hence this->push.
    if (push && !e->isVoid() && open_.size() < kMaxDepth)
        this->push(e);
    return e;
}

void TreeBuilder::push(Node* node) {
    open_.push_back(RefPtr<Node>(node));
    if (node->isElement())
        ++openCounts_[static_cast<Element*>(node)->localName()];
}

void TreeBuilder::pop() {
    Node* node = open_.back().get();
    if (node->isElement())
        --openCounts_[static_cast<Element*>(node)->localName()];
    open_.pop_back();
}

void TreeBuilder::popTo(size_t size) {
    while (open_.size() > size)
        pop();
}

// Searches outward from the innermost open element, and the first boundary ends the search. With p
// and then button open, a search for p bounded by button fails, so a div in the button leaves the
// outer p open.
bool TreeBuilder::hasOpen(std::string_view name, std::initializer_list<const char*> boundaries) const {
    auto count = openCounts_.find(std::string(name));
    if (count == openCounts_.end() || count->second <= 0)
        return false;
    for (size_t i = open_.size(); i-- > 1;) {
        Node* n = open_[i].get();
        if (!n->isElement())
            return false;
        auto* e = static_cast<Element*>(n);
        if (e->hasTag(name))
            return true;
        if (isOneOf(e->localName(), boundaries))
            return false;
    }
    return false;
}

// Pops the match too. Without a match everything above the bottom entry would go, so callers ask
// hasOpen() first.
void TreeBuilder::popUntil(std::string_view name) {
    while (open_.size() > 1) {
        Node* n = currentNode();
        bool match = n->isElement() && static_cast<Element*>(n)->hasTag(name);
        pop();
        if (match)
            return;
    }
}

// With ul, li, p open, a new li closes the p and then the li, and so becomes the old li's sibling.
// With ul, li, ul open, the inner ul is a boundary and the outer li stays open.
void TreeBuilder::closeImpliedFor(const std::string& n) {
    static const std::initializer_list<const char*> kScope = {"html",   "body",    "table",  "td",      "th",
                                                              "button", "marquee", "object", "template"};
    if (closesParagraph(n) && hasOpen("p", kScope))
        popUntil("p");
    if (n == "li" && hasOpen("li", {"ul", "ol", "body", "html", "table", "td", "th"}))
        popUntil("li");
    if ((n == "dt" || n == "dd")) {
        if (hasOpen("dt", {"dl", "body", "html", "table"}))
            popUntil("dt");
        else if (hasOpen("dd", {"dl", "body", "html", "table"}))
            popUntil("dd");
    }
    // Only a heading that is the current node is closed; one with another element open inside it
    // stays open.
    if (isHeading(n)) {
        Node* cur = currentNode();
        if (cur->isElement() && isHeading(static_cast<Element*>(cur)->localName()))
            pop();
    }
    if (n == "option" || n == "optgroup") {
        Node* cur = currentNode();
        if (cur->isElement() && static_cast<Element*>(cur)->hasTag("option"))
            pop();
        // Read again, since popping an option may have uncovered its optgroup, which a new
        // optgroup closes as well.
        cur = currentNode();
        if (n == "optgroup" && cur->isElement() && static_cast<Element*>(cur)->hasTag("optgroup"))
            pop();
    }
    if (n == "a" && hasOpen("a", {"body", "html", "table", "td", "th"}))
        popUntil("a");
    // The search stops at tr and table, so a cell of a nested table does not close the outer cell.
    if (n == "td" || n == "th") {
        if (hasOpen("td", {"tr", "table"}))
            popUntil("td");
        else if (hasOpen("th", {"tr", "table"}))
            popUntil("th");
    }
    // A cell still open in the row is popped along with it; below, a new section closes an open
    // row in the same way.
    if (n == "tr") {
        if (hasOpen("tr", {"table"}))
            popUntil("tr");
    }
    if (n == "thead" || n == "tbody" || n == "tfoot") {
        for (const char* s : {"thead", "tbody", "tfoot"})
            if (hasOpen(s, {"table"})) {
                popUntil(s);
                break;
            }
    }
}

void TreeBuilder::startTag(Token& token) {
    const std::string& n = token.name;
    if (n == "html") {
        if (fragment_)
            return;
        // Attributes are set before html enters the document. A repeated html tag only adds its
        // attributes to the existing element.
        if (!html_) {
            html_ = new Element(document_, "html");
            for (auto& a : token.attributes)
                html_->appendParsedAttribute(a.first, a.second);
            document_->appendChild(html_.get());
            push(html_.get());
        } else {
            for (auto& a : token.attributes)
                html_->appendParsedAttribute(a.first, a.second);
        }
        return;
    }
    if (n == "head") {
        if (!fragment_ && !head_ && !body_)
            ensureHead();
        return;
    }
    if (n == "body") {
        if (fragment_)
            return;
        // Earlier text or tags may have opened the body already; the tag then contributes only its
        // attributes.
        if (!body_) {
            ensureBody();
            for (auto& a : token.attributes)
                body_->appendParsedAttribute(a.first, a.second);
        } else {
            for (auto& a : token.attributes)
                body_->appendParsedAttribute(a.first, a.second);
        }
        return;
    }
    // Head content goes into the head until headClosed_ is set. After that even a meta or script
    // tag opens the body.
    if (!fragment_ && !body_) {
        if (isHeadContent(n) && !headClosed_) {
            ensureHead();
            insertElement(token, true);
            return;
        }
        ensureBody();
    }
    closeImpliedFor(n);
    insertElement(token, true);
}

Element* TreeBuilder::endTag(const std::string& n) {
    if (n == "html" || n == "body")
        return nullptr;  // later content still goes to the body
    if (n == "head") {
        if (!fragment_ && head_ && !body_) {
            while (open_.size() > 1 && currentNode() != html_.get())
                pop();
            headClosed_ = true;
        }
        return nullptr;
    }
    // The match closes together with everything opened inside it. With document, html, body, b, i
    // on the stack, the end tag of b matches at index 3 and popTo(3) leaves document, html, body;
    // the i is not reopened. If body or html comes first, the tag is ignored.
    for (size_t i = open_.size(); i-- > 1;) {
        Node* node = open_[i].get();
        if (!node->isElement())
            break;
        auto* e = static_cast<Element*>(node);
        if (e->hasTag(n)) {
            // Holds the element while popTo() drops the stack's reference to it.
            RefPtr<Node> keep(node);
            popTo(i);
            return n == "script" ? e : nullptr;
        }
        if (e == body_.get() || e == html_.get())
            break;
    }
    return nullptr;
}

Element* TreeBuilder::process(Token& token) {
    switch (token.type) {
    case Token::Type::Doctype:
        if (!fragment_ && !document_->firstChild())
            document_->appendChild(new DocumentType(document_, token.name));
        return nullptr;
    case Token::Type::Comment:
        currentNode()->appendChild(new Comment(document_, token.data));
        return nullptr;
    case Token::Type::Text:
        insertText(token.data);
        return nullptr;
    case Token::Type::StartTag:
        startTag(token);
        return nullptr;
    case Token::Type::EndTag:
        return endTag(token.name);
    case Token::Type::EndOfFile:
        // Even an empty page ends up with html, head and body.
        if (!fragment_)
            ensureBody();
        return nullptr;
    }
    return nullptr;
}

}  // namespace wke
