/*
 * Turns a node with its subtree, or only its children, into XML text appended to one string. walk
 * drives it with a stack of its own instead of recursion, so tree depth costs heap and not call
 * stack. Elements go to openTag, which writes the start tag with any namespace declaration still
 * missing and fills the Scope that the children are then written in; childless nodes that are no
 * containers go to leaf. When only children are wanted, scopeInside first rebuilds the scope from
 * the ancestors, so that declarations already in force there are not repeated.
 */
#include "xml/XmlSerializer.h"

#include "dom/Document.h"

#include <memory>
#include <utility>
#include <vector>

namespace wke {

namespace {

// Quotes stay as they are, since no quote delimits text. Escaping the greater-than sign keeps the
// sequence "]]>", which XML forbids in text, from appearing.
void escapeText(std::string& out, const std::string& s) {
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
}

void escapeAttribute(std::string& out, const std::string& s) {
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        // A parser turns a raw tab or line break in an attribute value into a space; a character
        // reference survives, so "a\nb" is written as "a&#10;b" and reads back unchanged.
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
}

// The namespaces in scope: the default one and the prefixes.
struct Scope {
    std::string defaultNs;
    bool defaultKnown = false;  // false at the top: nothing declared yet
    std::vector<std::pair<std::string, std::string>> prefixes;
    // Searches from the back, where the innermost declarations are, so a prefix declared again
    // hides the outer one. The pointer leads into prefixes and holds only until that vector
    // changes.
    const std::string* lookup(const std::string& prefix) const {
        for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it)
            if (it->first == prefix)
                return &it->second;
        return nullptr;
    }
};

void leaf(std::string& out, const Node* n) {
    switch (n->nodeType()) {
    case NodeType::Text:
        escapeText(out, static_cast<const Text*>(n)->data());
        break;
    case NodeType::CDATASection:
        out += "<![CDATA[" + static_cast<const CharacterData*>(n)->data() + "]]>";
        break;
    case NodeType::Comment:
        out += "<!--" + static_cast<const CharacterData*>(n)->data() + "-->";
        break;
    case NodeType::ProcessingInstruction: {
        auto* pi = static_cast<const ProcessingInstruction*>(n);
        out += "<?" + pi->target();
        if (!pi->data().empty())
            out += " " + pi->data();
        out += "?>";
        break;
    }
    case NodeType::DocumentType: {
        auto* d = static_cast<const DocumentType*>(n);
        // The SYSTEM keyword appears only without a public id; after PUBLIC the system literal
        // follows directly. Name "r" with only the system id "a.dtd" gives r SYSTEM "a.dtd".
        out += "<!DOCTYPE " + d->nodeName();
        if (!d->publicId().empty())
            out += " PUBLIC \"" + d->publicId() + "\"";
        else if (!d->systemId().empty())
            out += " SYSTEM";
        // A system literal may hold one kind of quote: it is quoted with the other.
        char q = d->systemId().find('"') == std::string::npos ? '"' : '\'';
        if (!d->systemId().empty())
            out += std::string(" ") + q + d->systemId() + q;
        out += ">";
        break;
    }
    default:
        break;
    }
}

// Writes e's start tag (or its whole empty form). For an element with
// children, inner becomes the scope of its children.
void openTag(std::string& out, const Element* e, const Scope& outer, Scope* inner) {
    // What e declares on top of outer: by its own xmlns attributes, and
    // what it needs for its own name.
    bool setDefault = false;
    std::string defaultNs;
    std::vector<std::pair<std::string, std::string>> added;
    auto lookup = [&](const std::string& prefix) -> const std::string* {
        for (auto it = added.rbegin(); it != added.rend(); ++it)
            if (it->first == prefix)
                return &it->second;
        return outer.lookup(prefix);
    };
    std::string ns = e->namespaceUri();
    const std::string& prefix = e->prefix();
    bool declaresDefault = false;
    size_t own = 0;  // added[0, own): the element's own xmlns:* attributes
    // All declarations are gathered before the element's own name is checked, because its xmlns
    // attributes may stand anywhere in the list.
    for (auto& a : e->attributes()) {
        if (a.name == "xmlns") {
            declaresDefault = setDefault = true;
            defaultNs = a.value;
        } else if (a.name.compare(0, 6, "xmlns:") == 0) {
            added.emplace_back(a.name.substr(6), a.value);
        }
    }
    own = added.size();
    std::string extra;
    if (prefix.empty()) {
        // With nothing declared yet, an element in no namespace needs no declaration. Under a
        // default of "urn:a" the same element gets xmlns="", or it would read back as part of
        // "urn:a".
        bool known = setDefault || outer.defaultKnown;
        const std::string& current = setDefault ? defaultNs : outer.defaultNs;
        // An xmlns attribute of the element's own is kept even when it differs from ns: a second
        // one would repeat an attribute name, which is not well-formed.
        if (!declaresDefault && (known ? current != ns : !ns.empty())) {
            extra += " xmlns=\"";
            escapeAttribute(extra, ns);
            extra += '"';
            setDefault = true;
            defaultNs = ns;
        }
    } else if (prefix != "xml") {
        // The prefix "xml" is left out above because it is bound without any declaration. For
        // others, a binding to a different URI counts as missing, unless the element itself
        // declares the prefix.
        const std::string* bound = lookup(prefix);
        bool declaredHere = false;
        for (size_t i = 0; i < own; ++i)
            declaredHere = declaredHere || added[i].first == prefix;
        if ((!bound || *bound != ns) && !declaredHere) {
            extra += " xmlns:" + prefix + "=\"";
            escapeAttribute(extra, ns);
            extra += '"';
            added.emplace_back(prefix, ns);
        }
    }
    out += '<';
    out += e->qualifiedName();
    out += extra;
    for (auto& a : e->attributes()) {
        out += ' ';
        out += a.name;
        out += "=\"";
        escapeAttribute(out, a.value);
        out += '"';
    }
    // A childless element is finished here and inner stays untouched, so callers must not use
    // inner for one.
    if (!e->firstChild()) {
        if (!e->isHtml())
            out += "/>";
        else if (e->isVoid())
            out += " />";
        else
            out += "></" + e->qualifiedName() + ">";
        return;
    }
    out += '>';
    if (inner) {
        *inner = outer;
        if (setDefault) {
            inner->defaultNs = defaultNs;
            inner->defaultKnown = true;
        }
        for (auto& p : added)
            inner->prefixes.push_back(std::move(p));
    }
}

void xmlDeclaration(std::string& out, const Document* d) {
    auto* decl = d->xmlDeclaration();
    if (!decl)
        return;
    out += "<?xml version=\"" + decl->version + "\"";
    if (!decl->encoding.empty())
        out += " encoding=\"" + decl->encoding + "\"";
    // A negative standalone means that none is written; 0 gives "no" and other values "yes".
    if (decl->standalone >= 0)
        out += decl->standalone ? " standalone=\"yes\"" : " standalone=\"no\"";
    out += "?>";
}

// The scope inside element e: what its ancestors and e declare.
Scope scopeInside(const Element* e) {
    // Collected from e upwards and replayed from the outermost down, since each openTag needs its
    // parent's scope. Declarations that openTag would add count too: below a root in "urn:a"
    // without an xmlns attribute, a child in "urn:a" is written without one.
    std::vector<const Element*> chain;
    for (const Node* n = e; n && n->isElement(); n = n->parent())
        chain.push_back(static_cast<const Element*>(n));
    Scope scope;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        std::string discard;
        Scope inner;
        // The tag is not kept; only the scope it opens.
        openTag(discard, *it, scope, &inner);
        // For a childless element inner is still empty, and taking it would lose the scope
        // gathered so far.
        if ((*it)->firstChild())
            scope = std::move(inner);
    }
    return scope;
}

// Iterative walk over node's subtree (node included unless childrenOnly).
// A frame is a container whose children are being written, with the scope
// they are in and the next of them to write.
void walk(std::string& out, const Node* node, bool childrenOnly) {
    struct Frame {
        const Node* node;
        Scope scope;
        const Node* next;
    };
    std::vector<Frame> stack;
    // Opens n; a container with children gets a frame.
    auto visit = [&](const Node* n, const Scope& scope) {
        if (n->isElement()) {
            auto* e = static_cast<const Element*>(n);
            if (!n->firstChild()) {
                openTag(out, e, scope, nullptr);
                return;
            }
            // The frame is built outside the stack because scope may refer to the top frame, which
            // a growing stack can move.
            Frame f{n, Scope(), n->firstChild()};
            openTag(out, e, scope, &f.scope);
            stack.push_back(std::move(f));
            return;
        }
        if (n->isDocument())
            xmlDeclaration(out, static_cast<const Document*>(n));
        // Containers that are not elements write no tags and pass their scope on unchanged.
        if (n->isContainer()) {
            if (n->firstChild()) {
                Frame f{n, scope, n->firstChild()};
                stack.push_back(std::move(f));
            }
            return;
        }
        leaf(out, n);
    };
    if (childrenOnly) {
        if (!node->firstChild())
            return;
        // Pushed directly instead of through visit, so the node's own start tag is not written.
        stack.push_back({node, node->isElement() ? scopeInside(static_cast<const Element*>(node)) : Scope(),
                         node->firstChild()});
    } else {
        visit(node, Scope());
    }
    while (!stack.empty()) {
        const Node* c = stack.back().next;
        if (!c) {
            const Node* done = stack.back().node;
            stack.pop_back();
            // Only elements with children have frames, so childless ones, closed by openTag, get
            // no second end tag. The starting node of a children-only walk gets none, having had
            // no start tag.
            if (done->isElement() && (!childrenOnly || done != node))
                out += "</" + static_cast<const Element*>(done)->qualifiedName() + ">";
            continue;
        }
        // Advanced before the visit, which may push a frame and so change what back() refers to.
        stack.back().next = c->nextSibling();
        // visit reads the scope before it grows the stack.
        visit(c, stack.back().scope);
    }
}

}  // namespace

std::string serializeXml(const Node* node) {
    std::string out;
    // Starts from an empty scope, so a node taken from inside a tree carries the declarations its
    // own name needs, even where an ancestor already has them.
    walk(out, node, false);
    return out;
}

std::string serializeXmlChildren(const Node* node) {
    std::string out;
    // For a template the children are taken from its content node instead of the element.
    if (node->isElement() && static_cast<const Element*>(node)->hasTag("template"))
        node = const_cast<Element*>(static_cast<const Element*>(node))->templateContent();
    walk(out, node, true);
    return out;
}

}  // namespace wke
