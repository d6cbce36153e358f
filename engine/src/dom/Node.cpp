/*
 * Holds the tree together: parent and sibling links, attributes and text, cloning, and the ties
 * between nodes and their script wrappers. A parent owns one counted reference to each child,
 * while the links to parent, siblings and document own nothing. When a child is inserted or
 * removed, the links change first, then the wrapper ties follow, the mutation count rises and the
 * document is told last, since its observers may run script that changes the tree again. Wrappers
 * of parent and child hold each other, and markWrapperEdges shows these cycles to the collector.
 */
#include "dom/Node.h"

#include "dom/Document.h"

#include <algorithm>

namespace wke {

JSRuntime* currentRuntime();  // bindings/ScriptRuntime.cpp

namespace {
Node::WrapperMaker g_wrapperMaker = nullptr;
// g_mutations is one counter for all documents and only goes up. The tree, attribute and text
// changes below each raise it, so two equal readings mean that none of them happened in between.
uint64_t g_liveNodes = 0, g_liveDocuments = 0, g_mutations = 1;
}  // namespace

uint64_t Node::liveCount() { return g_liveNodes; }
uint64_t Node::liveDocumentCount() { return g_liveDocuments; }
uint64_t Node::mutationCount() { return g_mutations; }
void Node::noteMutation() { ++g_mutations; }

Node::Node(Document* document, NodeType type) : type_(type), document_(document) {
    ++g_liveNodes;
    if (type_ == NodeType::Document)
        ++g_liveDocuments;
    // A document does not count itself: its nodes_ field is not constructed yet while this base
    // constructor runs, and a count of zero has to mean that only the document is left.
    if (document_ && type_ != NodeType::Document)
        document_->nodeCreated();
}

Node::~Node() {
    // Children are released one level at a time; RefCounted::deref queues
    // them, so deep trees do not recurse. A child still linked to this
    // node's wrapper can only be here while the collector frees both.
    Node* child = first_;
    while (child) {
        // The next link is read before deref, which may give the child up for deletion.
        Node* next = child->next_;
        child->parent_ = child->prev_ = child->next_ = nullptr;
        if (child->heldByParent_)
            child->unlinkWrapper(currentRuntime());
        child->deref();
        child = next;
    }
    first_ = last_ = nullptr;
    if (JS_IsObject(upWrapper_)) {
        JS_FreeValueRT(currentRuntime(), upWrapper_);
        upWrapper_ = JS_UNDEFINED;
    }
    --g_liveNodes;
    if (type_ == NodeType::Document)
        --g_liveDocuments;
    // Comes last, since it may be the last node a released document was waiting for, and the
    // document can then be queued for deletion.
    if (document_ && type_ != NodeType::Document)
        document_->nodeDestroyed();
}

Element* Node::parentElement() const {
    return parent_ && parent_->isElement() ? static_cast<Element*>(parent_) : nullptr;
}

bool Node::isConnected() const {
    const Node* n = this;
    while (n->parent_)
        n = n->parent_;
    return n->isDocument();
}

// Counts the node itself as contained, and gives false for null.
bool Node::contains(const Node* other) const {
    for (; other; other = other->parent_)
        if (other == this)
            return true;
    return false;
}

int Node::childCount() const {
    int n = 0;
    for (Node* c = first_; c; c = c->next_)
        ++n;
    return n;
}

// Steps through the subtree of root without a stack. In R(A(B), C) with root R the order from R is
// A, B, C: B has no sibling, so the walk climbs to A and takes C; from C it climbs to R and ends
// with null. Without the stop at root it would run on into the siblings of R.
Node* Node::nextInPreOrder(const Node* root) const {
    if (first_)
        return first_;
    return nextSkippingChildren(root);
}

Node* Node::nextSkippingChildren(const Node* root) const {
    for (const Node* n = this; n && n != root; n = n->parent_)
        if (n->next_)
            return n->next_;
    return nullptr;
}

// Keeps the tree free of cycles: a node may go neither into itself nor into its own descendant.
// Documents are never children.
bool Node::canInsert(const Node* child) const {
    if (!child || !isContainer() || child->isDocument())
        return false;
    // Only a node with children can be an ancestor of this one.
    if (child == this || (child->first_ && child->contains(this)))
        return false;
    return true;
}

bool Node::insertBefore(Node* child, Node* reference) {
    if (reference && reference->parent_ != this)
        return false;
    if (!canInsert(child))
        return false;
    if (child->type_ == NodeType::DocumentFragment) {
        RefPtr<Node> keep(child);
        // Each nested call takes the first child out of the fragment, so the loop ends with the
        // fragment empty. All go before the same reference, which keeps their order. An empty
        // fragment succeeds without any change.
        while (Node* c = child->first_) {
            if (!insertBefore(c, reference))
                return false;
        }
        return true;
    }
    // A node put before itself keeps its place. With children A, B, C and both arguments B, the
    // reference becomes C, and B is taken out and put back before C; otherwise B would be linked
    // to itself.
    if (reference == child)
        reference = child->next_;
    // Leaving the old parent drops that parent's reference, which may be the last one.
    RefPtr<Node> keep(child);
    if (child->parent_)
        child->parent_->removeChild(child);
    child->ref();  // the parent's reference
    child->parent_ = this;
    child->next_ = reference;
    child->prev_ = reference ? reference->prev_ : last_;
    if (child->prev_)
        child->prev_->next_ = child;
    else
        first_ = child;
    if (reference)
        reference->prev_ = child;
    else
        last_ = child;
    // The wrapper ties must match the new parent before the document hears of the child, because
    // its script observer may run at once and use both nodes.
    child->adopted();
    ++g_mutations;
    if (document_)
        document_->childListChanged(this, child);
    return true;
}

bool Node::removeChild(Node* child) {
    if (!child || child->parent_ != this)
        return false;
    if (child->prev_)
        child->prev_->next_ = child->next_;
    else
        first_ = child->next_;
    if (child->next_)
        child->next_->prev_ = child->prev_;
    else
        last_ = child->prev_;
    // The parent link is cleared before the document is told: childListChanged compares it with
    // the parent to tell an insertion from a removal, and looks for scripts only after an
    // insertion.
    child->parent_ = child->prev_ = child->next_ = nullptr;
    child->adopted();
    ++g_mutations;
    if (document_)
        document_->childListChanged(this, child);
    // Gives back the reference taken by insertBefore. It may be the last, so a caller that still
    // needs the child must hold its own.
    child->deref();
    return true;
}

void Node::removeAllChildren() {
    while (first_)
        removeChild(first_);
}

std::string Node::textContent() const {
    if (isCharacterData())
        return static_cast<const CharacterData*>(this)->data();
    std::string out;
    for (Node* n = first_; n; n = n->nextInPreOrder(this))
        if (n->isText())
            out += static_cast<Text*>(n)->data();
    return out;
}

void Node::setTextContent(std::string_view text) {
    if (isCharacterData()) {
        static_cast<CharacterData*>(this)->setData(text);
        return;
    }
    if (!isContainer())
        return;
    removeAllChildren();
    // Empty text leaves the node without children rather than with an empty text node.
    if (!text.empty())
        appendChild(new Text(document_, text));
}

// Gives null when the node cannot be copied, as for a document. A descendant that gives no copy is
// skipped with its whole subtree.
RefPtr<Node> Node::cloneNode(Document* into, bool deep) const {
    RefPtr<Node> copy = cloneSelf(into);
    if (!deep || !copy)
        return copy;
    // Copy the subtree without recursion: walk the source in pre-order and
    // keep the copy's parent for each level.
    std::vector<std::pair<const Node*, Node*>> stack;  // source parent, copy parent
    stack.push_back({this, copy.get()});
    for (const Node* n = first_; n;) {
        // Finds the copy that belongs to n's parent. For A(B(C), D), the stack holds A and B while
        // C is copied; D's parent is A, so B is popped and the copy of D goes under the copy of A.
        while (stack.back().first != n->parent_)
            stack.pop_back();
        RefPtr<Node> c = n->cloneSelf(into);
        if (c) {
            stack.back().second->appendChild(c.get());
            if (n->first_) {
                stack.push_back({n, c.get()});
                n = n->first_;
                continue;
            }
        }
        n = n->nextSkippingChildren(this);
    }
    return copy;
}

void Node::setNeedsStyle() {
    styleFlags_ |= kNeedsStyle;
    // Stops at the first ancestor that is already marked, counting on all those above it being
    // marked too. If the mark were cleared on an upper node but left on a lower one, later changes
    // below would not show at the top.
    for (Node* p = parent_; p && !(p->styleFlags_ & kChildNeedsStyle); p = p->parent_)
        p->styleFlags_ |= kChildNeedsStyle;
}

void Node::setWrapperMaker(WrapperMaker maker) { g_wrapperMaker = maker; }

void Node::setWrapper(JSRuntime* rt, JSValue obj) {
    // No reference is taken here, so the field alone does not keep the wrapper alive;
    // wrapperFinalized resets it when the wrapper goes.
    wrapper_ = obj;
    linkWrapper(rt);
    // Children wrapped while this node had no wrapper (only where no
    // script could make one) join now.
    for (Node* c = first_; c; c = c->next_)
        if (JS_IsObject(c->wrapper_) && !c->heldByParent_)
            c->relinkWrapper(rt);
}

// Ties the wrapper to the parent's, or to the document's when the node has no parent. With a
// parent the tie goes both ways; a node without one holds the document's wrapper but is not held
// in return. Each tie is a counted reference that unlinkWrapper must give back.
void Node::linkWrapper(JSRuntime* rt) {
    if (!rt || !JS_IsObject(wrapper_) || type_ == NodeType::Document)
        return;
    Node* up = parent_ ? parent_ : document_;
    if (!up || up == this)
        return;
    // Only a parent is wrapped here: a document without a wrapper may be
    // one being released (its tree is let go from the collector's
    // finalizers, where no script object may be made).
    if (!JS_IsObject(up->wrapper_) && g_wrapperMaker && parent_) {
        g_wrapperMaker(up);  // may link this node already, as a child of up
        // Going on after the node was linked by that call would take both references a second time
        // and lose track of the first ones.
        if (JS_IsObject(upWrapper_))
            return;
    }
    if (!JS_IsObject(up->wrapper_))
        return;
    upWrapper_ = JS_DupValueRT(rt, up->wrapper_);
    if (parent_) {
        JS_DupValueRT(rt, wrapper_);
        heldByParent_ = true;
    }
}

void Node::unlinkWrapper(JSRuntime* rt) {
    // The fields are cleared before anything is freed: freeing may finalize this very wrapper, and
    // wrapperFinalized would otherwise free upWrapper_ again.
    JSValue up = upWrapper_;
    bool held = heldByParent_;
    upWrapper_ = JS_UNDEFINED;
    heldByParent_ = false;
    if (!rt)
        return;
    // Letting go of the wrapper may free it, and with it this node.
    RefPtr<Node> keep(this);
    JS_FreeValueRT(rt, up);
    if (held)
        JS_FreeValueRT(rt, wrapper_);
}

// Moved: the references follow the new parent (or the document). The
// wrapper is held across the switch so that it cannot go in between.
void Node::relinkWrapper(JSRuntime* rt) {
    if (!rt || !JS_IsObject(wrapper_))
        return;
    RefPtr<Node> keep(this);
    JSValue own = JS_DupValueRT(rt, wrapper_);
    unlinkWrapper(rt);
    linkWrapper(rt);
    JS_FreeValueRT(rt, own);
}

void Node::wrapperFinalized(JSRuntime* rt) {
    // The wrapper is being freed: a reference this node held to it goes
    // with it (only the collector frees a wrapper that is held).
    heldByParent_ = false;
    if (JS_IsObject(upWrapper_))
        JS_FreeValueRT(rt, upWrapper_);
    upWrapper_ = JS_UNDEFINED;
    wrapper_ = JS_UNDEFINED;
    // The callbacks are owned by the node but end with the wrapper, so a node that outlives its
    // wrapper has no listeners left.
    for (auto& l : listeners_)
        JS_FreeValueRT(rt, l.callback);
    listeners_.clear();
}

// Must report exactly the references that linkWrapper took. The collector finds dead cycles by
// subtracting reported edges from the reference counts: a missing edge keeps a dead tree alive,
// and one too many could free a tree still in use.
void Node::markWrapperEdges(JSRuntime* rt, JS_MarkFunc* mark) const {
    if (JS_IsObject(upWrapper_))
        JS_MarkValue(rt, upWrapper_, mark);
    for (const Node* c = first_; c; c = c->next_)
        if (c->heldByParent_)
            JS_MarkValue(rt, c->wrapper_, mark);
}

void Node::adopted() { relinkWrapper(currentRuntime()); }

// Element

Element::Element(Document* document, std::string_view localName, Namespace ns, std::string_view namespaceUri)
    : Node(document, NodeType::Element), localName_(localName), ns_(ns), otherNs_(namespaceUri) {}

std::string Element::namespaceUri() const {
    switch (ns_) {
    case Namespace::Html:
        return "http://www.w3.org/1999/xhtml";
    case Namespace::Svg:
        return "http://www.w3.org/2000/svg";
    case Namespace::MathMl:
        return "http://www.w3.org/1998/Math/MathML";
    case Namespace::None:
        return std::string();
    case Namespace::Other:
        break;
    }
    return otherNs_;
}

Node* Element::templateContent() {
    if (!hasTag("template"))
        return nullptr;
    // Made on first request. The fragment is not a child of the template, so tree walks over the
    // document do not enter it.
    if (!content_)
        content_ = RefPtr<Node>(new DocumentFragment(document()));
    return content_.get();
}

std::string Element::nodeName() const {
    std::string n = qualifiedName();
    if (ns_ != Namespace::Html || (document() && document()->isXml()))
        return n;
    // Only ASCII letters change, so "div" gives "DIV" and the bytes of other characters stay as
    // they are.
    for (char& c : n)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return n;
}

// The pointer leads into the attribute list and holds only until an attribute is added, removed or
// changed. Names are compared exactly, case included.
const std::string* Element::attribute(std::string_view name) const {
    for (auto& a : attributes_)
        if (a.name == name)
            return &a.value;
    return nullptr;
}

std::string Element::attributeOr(std::string_view name, std::string_view fallback) const {
    const std::string* v = attribute(name);
    return v ? *v : std::string(fallback);
}

void Element::setAttribute(std::string_view name, std::string_view value) {
    for (auto& a : attributes_)
        if (a.name == name) {
            // Setting the same value again is no change: nothing is counted or marked dirty.
            if (a.value == value)
                return;
            a.value = value;
            ++g_mutations;
            if (document())
                document()->attributeChanged(this, name);
            return;
        }
    attributes_.push_back({std::string(name), std::string(value)});
    ++g_mutations;
    if (document())
        document()->attributeChanged(this, name);
}

void Element::removeAttribute(std::string_view name) {
    auto it = std::find_if(attributes_.begin(), attributes_.end(),
                           [&](const Attribute& a) { return a.name == name; });
    if (it == attributes_.end())
        return;
    attributes_.erase(it);
    ++g_mutations;
    // Told after the removal, so that attributeChanged finds no src left and does not take a
    // removed one for a script to run.
    if (document())
        document()->attributeChanged(this, name);
}

// The first of several equal names wins: class="a" class="b" keeps "a". The document is not told,
// so no dirty bits are set and no script observer runs.
void Element::appendParsedAttribute(std::string name, std::string value) {
    if (attribute(name))
        return;
    attributes_.push_back({std::move(name), std::move(value)});
    ++g_mutations;
}

// Matches whole words only. In "btn primary" the words are cut at 0 to 3 and 4 to 11, so "prim"
// does not match, nor does a name that itself holds white space.
bool Element::hasClass(std::string_view cls) const {
    const std::string* v = attribute("class");
    if (!v || cls.empty())
        return false;
    std::string_view s = *v;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f'))
            ++i;
        size_t j = i;
        while (j < s.size() && !(s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r' || s[j] == '\f'))
            ++j;
        if (j > i && s.substr(i, j - i) == cls)
            return true;
        i = j;
    }
    return false;
}

Element* Element::firstElementChild() const {
    for (Node* c = firstChild(); c; c = c->nextSibling())
        if (c->isElement())
            return static_cast<Element*>(c);
    return nullptr;
}

Element* Element::nextElementSibling() const {
    for (Node* c = nextSibling(); c; c = c->nextSibling())
        if (c->isElement())
            return static_cast<Element*>(c);
    return nullptr;
}

Element* Element::previousElementSibling() const {
    for (Node* c = previousSibling(); c; c = c->previousSibling())
        if (c->isElement())
            return static_cast<Element*>(c);
    return nullptr;
}

bool Element::isVoid() const {
    static const char* const kVoid[] = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                        "input", "link", "meta", "param", "source", "track", "wbr"};
    for (const char* v : kVoid)
        if (localName_ == v)
            return ns_ == Namespace::Html;
    return false;
}

bool Element::isRawText() const {
    return ns_ == Namespace::Html &&
           (localName_ == "script" || localName_ == "style" || localName_ == "xmp" ||
            localName_ == "iframe" || localName_ == "noembed" || localName_ == "noframes" ||
            localName_ == "noscript" || localName_ == "plaintext");
}

RefPtr<Node> Element::cloneSelf(Document* into) const {
    auto* e = new Element(into, localName_, ns_, otherNs_);
    // The prefix, attributes and flags are written directly, so the document gets no report for a
    // copy still being built. The parser flag is dropped: a copied script that has not started can
    // run once it is inserted.
    e->prefix_ = prefix_;
    for (auto& a : attributes_)
        e->attributes_.push_back(a);
    // A copy of a script that ran does not run again.
    e->scriptFlags_ = scriptFlags_ & kScriptStarted;
    // A template's contents are copied with it.
    if (content_) {
        Node* to = e->templateContent();
        for (Node* c = content_->firstChild(); c; c = c->nextSibling())
            to->appendChild(c->cloneNode(into, true).get());
    }
    return RefPtr<Node>(e);
}

// Unlike setAttribute, this reports even when the new text equals the old.
void CharacterData::setData(std::string_view data) {
    data_ = data;
    ++g_mutations;
    if (document())
        document()->textChanged(this);
}

RefPtr<Node> Text::cloneSelf(Document* into) const { return RefPtr<Node>(new Text(into, data())); }
RefPtr<Node> Comment::cloneSelf(Document* into) const { return RefPtr<Node>(new Comment(into, data())); }
CDATASection::CDATASection(Document* document, std::string_view data)
    : Text(document, NodeType::CDATASection, data) {}
// Needs its own version, as the one inherited from Text would turn the section into a plain text
// node.
RefPtr<Node> CDATASection::cloneSelf(Document* into) const {
    return RefPtr<Node>(new CDATASection(into, data()));
}
RefPtr<Node> ProcessingInstruction::cloneSelf(Document* into) const {
    return RefPtr<Node>(new ProcessingInstruction(into, target_, data()));
}
RefPtr<Node> DocumentType::cloneSelf(Document* into) const {
    return RefPtr<Node>(new DocumentType(into, name_, publicId_, systemId_));
}
// The copy is empty; cloneNode fills in the children when the copy is deep.
RefPtr<Node> DocumentFragment::cloneSelf(Document* into) const {
    return RefPtr<Node>(new DocumentFragment(into));
}

}  // namespace wke
