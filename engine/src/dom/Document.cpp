#include "dom/Document.h"

#include "core/Text.h"

namespace wke {

Document::Document(const Url& url) : Node(this, NodeType::Document), url_(url) {}

Document::~Document() = default;

Element* Document::documentElement() const {
    for (Node* c = firstChild(); c; c = c->nextSibling())
        if (c->isElement()) return static_cast<Element*>(c);
    return nullptr;
}

static Element* childByTag(const Element* parent, std::string_view tag) {
    if (!parent) return nullptr;
    for (Node* c = parent->firstChild(); c; c = c->nextSibling())
        if (c->isElement() && static_cast<Element*>(c)->hasTag(tag)) return static_cast<Element*>(c);
    return nullptr;
}

Element* Document::head() const { return childByTag(documentElement(), "head"); }
Element* Document::body() const { return childByTag(documentElement(), "body"); }

std::string Document::title() const {
    for (Node* n = firstChild(); n; n = n->nextInPreOrder(this))
        if (n->isElement() && static_cast<Element*>(n)->hasTag("title")) {
            // Collapse white space as browsers do.
            std::string raw = n->textContent(), out;
            bool space = false;
            for (char c : raw) {
                if (isHtmlSpace(c)) {
                    space = !out.empty();
                } else {
                    if (space) out += ' ';
                    space = false;
                    out += c;
                }
            }
            return out;
        }
    return {};
}

void Document::setTitle(std::string_view title) {
    for (Node* n = firstChild(); n; n = n->nextInPreOrder(this))
        if (n->isElement() && static_cast<Element*>(n)->hasTag("title")) {
            n->setTextContent(title);
            return;
        }
    if (Element* h = head()) {
        auto* t = new Element(this, "title");
        h->appendChild(t);
        t->setTextContent(title);
    }
}

Element* Document::getElementById(std::string_view id) const {
    if (id.empty()) return nullptr;
    for (Node* n = firstChild(); n; n = n->nextInPreOrder(this))
        if (n->isElement()) {
            const std::string* v = static_cast<Element*>(n)->attribute("id");
            if (v && *v == id) return static_cast<Element*>(n);
        }
    return nullptr;
}

const char* Document::readyStateName() const {
    switch (readyState_) {
    case ReadyState::Loading: return "loading";
    case ReadyState::Interactive: return "interactive";
    default: return "complete";
    }
}

void Document::close(JSRuntime* rt) {
    observer_ = nullptr;
    styleSheets_.clear();
    for (Node* n = firstChild(); n; n = n->nextInPreOrder(this)) n->releaseWrapperHold(rt);
    removeAllChildren();
}

RefPtr<Node> Document::cloneSelf(Document*) const { return RefPtr<Node>(); }

} // namespace wke
