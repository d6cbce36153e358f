// The document tree: nodes, elements, character data. Parents hold their
// children; a child knows its parent; every node points at its document
// without owning it (see Document).
//
// A node that script has seen has one wrapper object, which owns the node.
// Wrappers mirror the tree for the garbage collector: a wrapped node keeps
// a reference to the wrapper of its parent (of its document when it has no
// parent), reported by its own wrapper; and while it has a parent it keeps
// a reference to its own wrapper, reported by the parent's wrapper. So
// script that holds any node keeps all of its ancestors and its document,
// a wrapper keeps its properties and listeners while its tree is reachable,
// and the collector sees every edge: a tree nobody reaches goes whole,
// cycles through listeners included. A wrapped node's parent is always
// wrapped (wrapping a node wraps its ancestors).
#pragma once

#include "core/RefCounted.h"

#include <quickjs.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wke {

class Document;
class Element;
struct ComputedStyle;

enum class NodeType {
    Element = 1,
    Text = 3,
    CDATASection = 4,
    ProcessingInstruction = 7,
    Comment = 8,
    Document = 9,
    DocumentType = 10,
    DocumentFragment = 11,
};

struct EventListener {
    std::string type;
    JSValue callback;
    bool capture = false;
    bool once = false;
    bool removed = false;
};

class Node : public RefCounted {
public:
    ~Node() override;

    NodeType nodeType() const { return type_; }
    bool isElement() const { return type_ == NodeType::Element; }
    // A CDATA section is a text node of XML documents.
    bool isText() const { return type_ == NodeType::Text || type_ == NodeType::CDATASection; }
    bool isCharacterData() const {
        return isText() || type_ == NodeType::Comment || type_ == NodeType::ProcessingInstruction;
    }
    bool isDocument() const { return type_ == NodeType::Document; }
    bool isContainer() const {
        return type_ == NodeType::Element || type_ == NodeType::Document ||
               type_ == NodeType::DocumentFragment;
    }

    Document* document() const { return document_; }
    Node* parent() const { return parent_; }
    Node* firstChild() const { return first_; }
    Node* lastChild() const { return last_; }
    Node* previousSibling() const { return prev_; }
    Node* nextSibling() const { return next_; }
    Element* parentElement() const;
    bool isConnected() const;
    bool contains(const Node* other) const;
    int childCount() const;

    // Pre-order walk inside the subtree of root (root itself excluded).
    Node* nextInPreOrder(const Node* root) const;
    Node* nextSkippingChildren(const Node* root) const;

    // Tree changes. They return false (and change nothing) when the change
    // would make a cycle or put a node where it cannot go.
    bool appendChild(Node* child) { return insertBefore(child, nullptr); }
    bool insertBefore(Node* child, Node* reference);
    bool removeChild(Node* child);
    void removeAllChildren();
    bool canInsert(const Node* child) const;

    virtual std::string nodeName() const = 0;
    std::string textContent() const;
    void setTextContent(std::string_view text);
    virtual RefPtr<Node> cloneNode(Document* into, bool deep) const;

    // Script side.
    JSValue wrapper() const { return wrapper_; }
    void setWrapper(JSRuntime* rt, JSValue obj);
    void wrapperFinalized(JSRuntime* rt);
    // The wrapper's share of the references above, for its gc_mark.
    void markWrapperEdges(JSRuntime* rt, JS_MarkFunc* mark) const;
    // Makes the wrapper of a node that has none (set by the bindings); used
    // when a wrapped node is put under an unwrapped parent.
    using WrapperMaker = void (*)(Node*);
    static void setWrapperMaker(WrapperMaker maker);
    // Nodes (and documents) alive, for leak checks.
    static uint64_t liveCount();
    static uint64_t liveDocumentCount();
    // Grows with every change to any tree (children, attributes, text):
    // live lists compare it with what they saw.
    static uint64_t mutationCount();
    static void noteMutation();
    std::vector<EventListener>& listeners() { return listeners_; }

    // Style invalidation: a node whose style must be recomputed (with its
    // subtree), and the ancestors on the way to it.
    bool needsStyle() const { return styleFlags_ & kNeedsStyle; }
    bool childNeedsStyle() const { return styleFlags_ & kChildNeedsStyle; }
    void setNeedsStyle();
    void clearStyleFlags() { styleFlags_ = 0; }

protected:
    Node(Document* document, NodeType type);
    virtual RefPtr<Node> cloneSelf(Document* into) const = 0;

private:
    void adopted();
    // The references described at the top, taken and let go as the node
    // moves.
    void linkWrapper(JSRuntime* rt);
    void unlinkWrapper(JSRuntime* rt);
    void relinkWrapper(JSRuntime* rt);

    NodeType type_;
    Document* document_;
    Node* parent_ = nullptr;
    Node* first_ = nullptr;
    Node* last_ = nullptr;
    Node* prev_ = nullptr;
    Node* next_ = nullptr;
    JSValue wrapper_ = JS_UNDEFINED;
    JSValue upWrapper_ = JS_UNDEFINED;  // the parent's (or document's) wrapper
    bool heldByParent_ = false;         // this node holds its wrapper for its parent's
    uint8_t styleFlags_ = 0;
    static constexpr uint8_t kNeedsStyle = 1, kChildNeedsStyle = 2;
    std::vector<EventListener> listeners_;
};

// The namespaces the HTML parser puts elements in; Other keeps its URI.
enum class Namespace : uint8_t { Html, Svg, MathMl, None, Other };

struct Attribute {
    std::string name;  // lower case
    std::string value;
};

class Element : public Node {
public:
    Element(Document* document, std::string_view localName, Namespace ns = Namespace::Html,
            std::string_view namespaceUri = {});

    const std::string& localName() const { return localName_; }
    // The namespace prefix of an XML document's (or createElementNS's)
    // element; empty for none.
    const std::string& prefix() const { return prefix_; }
    void setPrefix(std::string_view prefix) { prefix_ = prefix; }
    // prefix:localName, or localName.
    std::string qualifiedName() const { return prefix_.empty() ? localName_ : prefix_ + ":" + localName_; }
    // The qualified name, upper-cased for HTML elements of HTML documents.
    std::string nodeName() const override;
    // An HTML element of this (lower case) name: an <svg:a> is no link.
    bool hasTag(std::string_view name) const { return ns_ == Namespace::Html && localName_ == name; }
    Namespace ns() const { return ns_; }
    bool isHtml() const { return ns_ == Namespace::Html; }
    // The namespace's URI; empty for none.
    std::string namespaceUri() const;
    // A <template>'s contents: a fragment of its own, made on first use.
    Node* templateContent();

    const std::vector<Attribute>& attributes() const { return attributes_; }
    const std::string* attribute(std::string_view name) const;
    std::string attributeOr(std::string_view name, std::string_view fallback = {}) const;
    bool hasAttribute(std::string_view name) const { return attribute(name) != nullptr; }
    void setAttribute(std::string_view name, std::string_view value);
    void removeAttribute(std::string_view name);
    // Parser form: the first of duplicated attributes wins.
    void appendParsedAttribute(std::string name, std::string value);
    // Parser form for a parser that refused duplicates itself.
    void appendUniqueParsedAttribute(std::string name, std::string value) {
        attributes_.push_back({std::move(name), std::move(value)});
    }

    std::string id() const { return attributeOr("id"); }
    bool hasClass(std::string_view cls) const;

    Element* firstElementChild() const;
    Element* nextElementSibling() const;
    Element* previousElementSibling() const;

    bool isVoid() const;
    bool isRawText() const;  // script, style: children serialised verbatim

    // The computed style of the element and of its ::before/::after boxes,
    // owned by the element; set by the style system.
    const ComputedStyle* computedStyle() const { return style_.get(); }
    const ComputedStyle* pseudoStyle(int which) const { return pseudo_[which].get(); }
    void setComputedStyle(std::shared_ptr<const ComputedStyle> style) { style_ = std::move(style); }
    void setPseudoStyle(int which, std::shared_ptr<const ComputedStyle> style) {
        pseudo_[which] = std::move(style);
    }

    // Live state editing keeps for a form control (value as edited,
    // selection, checkedness); made on first use, it goes with the element.
    struct ControlData {
        virtual ~ControlData() = default;
    };
    std::unique_ptr<ControlData>& controlData() const { return control_; }

    // A script element's state: started (it ran or was given to the
    // parser; inserting it again runs nothing), parser-inserted, and
    // whether script turned its default asynchrony off (async = false).
    enum ScriptFlag : uint8_t { kScriptStarted = 1, kScriptFromParser = 2, kScriptInOrder = 4 };
    bool scriptFlag(ScriptFlag f) const { return scriptFlags_ & f; }
    void setScriptFlag(ScriptFlag f, bool on) {
        scriptFlags_ = on ? (scriptFlags_ | f) : (scriptFlags_ & ~f);
    }

protected:
    RefPtr<Node> cloneSelf(Document* into) const override;

private:
    uint8_t scriptFlags_ = 0;
    std::string localName_;
    Namespace ns_;
    std::string otherNs_;  // Namespace::Other's URI
    std::string prefix_;
    RefPtr<Node> content_;  // a template's contents
    std::vector<Attribute> attributes_;
    std::shared_ptr<const ComputedStyle> style_;
    std::shared_ptr<const ComputedStyle> pseudo_[2];  // before, after
    mutable std::unique_ptr<ControlData> control_;
};

class CharacterData : public Node {
public:
    const std::string& data() const { return data_; }
    void setData(std::string_view data);
    void appendData(std::string_view data) { setData(data_ + std::string(data)); }

protected:
    CharacterData(Document* document, NodeType type, std::string_view data)
        : Node(document, type), data_(data) {}

private:
    std::string data_;
};

class Text : public CharacterData {
public:
    Text(Document* document, std::string_view data) : CharacterData(document, NodeType::Text, data) {}
    std::string nodeName() const override { return "#text"; }

protected:
    Text(Document* document, NodeType type, std::string_view data) : CharacterData(document, type, data) {}
    RefPtr<Node> cloneSelf(Document* into) const override;
};

class Comment : public CharacterData {
public:
    Comment(Document* document, std::string_view data) : CharacterData(document, NodeType::Comment, data) {}
    std::string nodeName() const override { return "#comment"; }

protected:
    RefPtr<Node> cloneSelf(Document* into) const override;
};

// <![CDATA[...]]> of XML documents.
class CDATASection : public Text {
public:
    CDATASection(Document* document, std::string_view data);
    std::string nodeName() const override { return "#cdata-section"; }

protected:
    RefPtr<Node> cloneSelf(Document* into) const override;
};

// <?target data?>
class ProcessingInstruction : public CharacterData {
public:
    ProcessingInstruction(Document* document, std::string_view target, std::string_view data)
        : CharacterData(document, NodeType::ProcessingInstruction, data), target_(target) {}
    std::string nodeName() const override { return target_; }
    const std::string& target() const { return target_; }

protected:
    RefPtr<Node> cloneSelf(Document* into) const override;

private:
    std::string target_;
};

class DocumentType : public Node {
public:
    DocumentType(Document* document, std::string_view name, std::string_view publicId = {},
                 std::string_view systemId = {})
        : Node(document, NodeType::DocumentType), name_(name), publicId_(publicId), systemId_(systemId) {}
    std::string nodeName() const override { return name_; }
    const std::string& publicId() const { return publicId_; }
    const std::string& systemId() const { return systemId_; }

protected:
    RefPtr<Node> cloneSelf(Document* into) const override;

private:
    std::string name_, publicId_, systemId_;
};

class DocumentFragment : public Node {
public:
    explicit DocumentFragment(Document* document) : Node(document, NodeType::DocumentFragment) {}
    std::string nodeName() const override { return "#document-fragment"; }

protected:
    RefPtr<Node> cloneSelf(Document* into) const override;
};

}  // namespace wke
