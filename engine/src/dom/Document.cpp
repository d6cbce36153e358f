#include "dom/Document.h"

#include "core/Text.h"

namespace wke {

Document::Document(const Url& url) : Node(this, NodeType::Document), url_(url) {}

Document::~Document() { rendering_.reset(); }

Element* Document::documentElement() const {
    for (Node* c = firstChild(); c; c = c->nextSibling())
        if (c->isElement())
            return static_cast<Element*>(c);
    return nullptr;
}

static Element* childByTag(const Element* parent, std::string_view tag) {
    if (!parent)
        return nullptr;
    for (Node* c = parent->firstChild(); c; c = c->nextSibling())
        if (c->isElement() && static_cast<Element*>(c)->hasTag(tag))
            return static_cast<Element*>(c);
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
                    if (space)
                        out += ' ';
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
    if (id.empty())
        return nullptr;
    for (Node* n = firstChild(); n; n = n->nextInPreOrder(this))
        if (n->isElement()) {
            const std::string* v = static_cast<Element*>(n)->attribute("id");
            if (v && *v == id)
                return static_cast<Element*>(n);
        }
    return nullptr;
}

const char* Document::readyStateName() const {
    switch (readyState_) {
    case ReadyState::Loading:
        return "loading";
    case ReadyState::Interactive:
        return "interactive";
    default:
        return "complete";
    }
}

namespace {

// Whether a change inside node can change the set of style sheets.
bool affectsStyleSheets(const Node* node) {
    for (const Node* n = node; n; n = n->parent())
        if (n->isElement()) {
            auto* e = static_cast<const Element*>(n);
            if (e->hasTag("style") || e->hasTag("link"))
                return true;
            if (n != node)
                return false;  // only a style's own text counts
        }
    return false;
}

bool containsSheetOwner(const Node* root) {
    if (root->isElement() && (static_cast<const Element*>(root)->hasTag("style") ||
                              static_cast<const Element*>(root)->hasTag("link")))
        return true;
    for (const Node* n = root->firstChild(); n; n = n->nextInPreOrder(root))
        if (n->isElement() && (static_cast<const Element*>(n)->hasTag("style") ||
                               static_cast<const Element*>(n)->hasTag("link")))
            return true;
    return false;
}

}  // namespace

void Document::invalidate(Node* node, bool layoutToo) {
    if (node && descendantRules_ && documentElement())
        node = documentElement();
    if (node)
        node->setNeedsStyle();
    if (layoutToo)
        layoutDirty_ = true;
    ++version_;
}

void Document::markFramesDirty() {
    if (framesDirty_)
        return;
    framesDirty_ = true;
    if (framesObserver_)
        framesObserver_();
}

void Document::childListChanged(Node* parent, Node* child) {
    if (!child || child->isElement())
        markFramesDirty();
    if (affectsStyleSheets(parent) || (child && containsSheetOwner(child)))
        sheetsDirty_ = true;
    // Structural pseudo-classes and inheritance: the parent's subtree.
    invalidate(parent->isElement() ? parent
               : documentElement() ? static_cast<Node*>(documentElement())
                                   : this,
               true);
    if (scriptsObserver_ && child && child->parent() == parent)
        noteScripts(parent, child);
}

namespace {
bool isWaitingScript(const Node* n) {
    if (!n->isElement())
        return false;
    auto* e = static_cast<const Element*>(n);
    return e->hasTag("script") && !e->scriptFlag(Element::kScriptStarted) &&
           !e->scriptFlag(Element::kScriptFromParser);
}
}  // namespace

void Document::noteScripts(Node* parent, Node* child) {
    // A script that became connected (the inserted node or one inside it),
    // or a connected script that got a child. The observer may run script
    // that changes the tree: the list is made first. Most insertions hold
    // no script: the walk to the root (is it connected?) comes after.
    std::vector<RefPtr<Element>> scripts;
    if (isWaitingScript(parent))
        scripts.emplace_back(static_cast<Element*>(parent));
    for (Node* n = child; n; n = n->nextInPreOrder(child))
        if (isWaitingScript(n))
            scripts.emplace_back(static_cast<Element*>(n));
    if (scripts.empty())
        return;
    const Node* root = parent;
    while (root->parent())
        root = root->parent();
    if (root != this)
        return;
    std::function<void(Element*)> observer = scriptsObserver_;
    for (auto& s : scripts)
        observer(s.get());
}

void Document::attributeChanged(Element* element, std::string_view name) {
    if (element->hasTag("link") && (name == "href" || name == "rel"))
        sheetsDirty_ = true;
    if ((element->hasTag("iframe") || element->hasTag("frame")) && (name == "src" || name == "srcdoc"))
        markFramesDirty();
    if (scriptsObserver_ && name == "src" && isWaitingScript(element) && element->isConnected() &&
        element->hasAttribute("src")) {
        RefPtr<Element> keep(element);
        std::function<void(Element*)> observer = scriptsObserver_;
        observer(element);
    }
    Node* scope = element;
    if (siblingRules_ && element->parent() && element->parent()->isElement())
        scope = element->parent();
    // class, id and style act through style alone; other attributes may
    // change a box's content (src, width, colspan, value...).
    invalidate(scope, !(name == "class" || name == "id" || name == "style"));
}

void Document::textChanged(CharacterData* node) {
    if (node->parent() && affectsStyleSheets(node->parent()))
        sheetsDirty_ = true;
    layoutDirty_ = true;
    ++version_;
}

void Document::styleSheetsChanged() {
    sheetsDirty_ = true;
    invalidate(this, false);
}

void Document::setState(RefPtr<Element>& slot, Element* e, bool withAncestors) {
    Element* old = slot.get();
    if (old == e)
        return;
    // The highest element whose state changes, and its subtree.
    auto mark = [&](Element* from) {
        if (!from)
            return;
        Node* top = from;
        if (withAncestors) {
            while (top->parent() && top->parent()->isElement() &&
                   !(e && top->parent()->contains(e) && old && top->parent()->contains(old)))
                top = top->parent();
        }
        invalidate(top, false);
    };
    RefPtr<Element> keep(old);
    slot = RefPtr<Element>(e);
    // Without :hover/:active/:focus rules a state change restyles nothing.
    if (!stateRules_)
        return;
    mark(old);
    mark(e);
}

void Document::close(JSRuntime*) {
    framesObserver_ = nullptr;
    rendering_.reset();
    editing_.reset();
    hover_ = active_ = focus_ = RefPtr<Element>();
    styleSheets_.clear();
}

bool Document::releaseLastReference() {
    // Nobody holds the document any more: the tree goes (its nodes point
    // back here, which would keep both forever); the document itself waits
    // for its last node.
    released_ = true;
    close(nullptr);
    removeAllChildren();
    return nodes_ == 0;
}

void Document::nodeDestroyed() {
    if (--nodes_ == 0 && released_ && refCount() == 0) {
        ref();
        deref();  // back to the work list, to be deleted
    }
}

RefPtr<Node> Document::cloneSelf(Document*) const { return RefPtr<Node>(); }

}  // namespace wke
