/*
 * Turns a DOM subtree into markup text. serializeNode writes a node with its own tags and leaves
 * the inside to serializeChildren, which walks the descendants in document order and calls
 * openTag, leaf and closeTag on them. Both hand nodes of an XML document to the XML serializer
 * before any HTML rule applies. No state is kept between calls.
 */
#include "dom/Serializer.h"

#include "dom/Document.h"
#include "xml/XmlSerializer.h"

namespace wke {

namespace {

// The text is UTF-8, so a no-break space arrives as the bytes C2 A0; both are consumed for one
// entity, while C2 before another byte is copied through. Output is not rescanned, so the
// ampersand of an entity just written is not escaped again.
void escape(std::string& out, const std::string& s, bool attribute) {
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '&')
            out += "&amp;";
        else if ((unsigned char)c == 0xC2 && i + 1 < s.size() && (unsigned char)s[i + 1] == 0xA0) {
            out += "&nbsp;";
            ++i;
        } else if (attribute && c == '"')
            out += "&quot;";
        else if (!attribute && c == '<')
            out += "&lt;";
        else if (!attribute && c == '>')
            out += "&gt;";
        else
            out += c;
    }
}

// An element's name as written: its qualified name (createElementNS keeps
// a prefix).
void tagName(std::string& out, const Element* e) {
    if (!e->prefix().empty()) {
        out += e->prefix();
        out += ':';
    }
    out += e->localName();
}

void openTag(std::string& out, const Element* e) {
    out += '<';
    tagName(out, e);
    for (auto& a : e->attributes()) {
        out += ' ';
        out += a.name;
        out += "=\"";
        escape(out, a.value, true);
        out += '"';
    }
    out += '>';
}

// Text and comments come through here as well, so the walk can call this for whatever node it
// leaves. Void elements get no end tag.
void closeTag(std::string& out, const Node* n) {
    if (!n->isElement())
        return;
    auto* e = static_cast<const Element*>(n);
    if (e->isVoid())
        return;
    out += "</";
    tagName(out, e);
    out += '>';
}

void leaf(std::string& out, const Node* n) {
    switch (n->nodeType()) {
    case NodeType::Text: {
        // HTML parsers do not decode entities inside raw text elements, so escaping here would
        // change a script's a < b when the markup is read back.
        const Element* parent = n->parentElement();
        if (parent && parent->isRawText())
            out += static_cast<const Text*>(n)->data();
        else
            escape(out, static_cast<const Text*>(n)->data(), false);
        break;
    }
    case NodeType::CDATASection:
        out += "<![CDATA[" + static_cast<const Text*>(n)->data() + "]]>";
        break;
    case NodeType::ProcessingInstruction:
        out += "<?" + n->nodeName() + " " + static_cast<const CharacterData*>(n)->data() + ">";
        break;
    case NodeType::Comment:
        out += "<!--";
        out += static_cast<const Comment*>(n)->data();
        out += "-->";
        break;
    case NodeType::DocumentType:
        out += "<!DOCTYPE " + n->nodeName() + ">";
        break;
    default:
        break;
    }
}

}  // namespace

std::string serializeChildren(const Node* root) {
    // An XML document's markup is XML.
    if (root->document() && root->document()->isXml())
        return serializeXmlChildren(root);
    std::string out;
    // A template's children hang under its separate content node. The swap has to come before the
    // walk, because the climb below ends by comparing parents with root.
    if (root->isElement() && static_cast<const Element*>(root)->hasTag("template"))
        root = const_cast<Element*>(static_cast<const Element*>(root))->templateContent();
    // Iterative walk: open tags on the way down, close tags on the way up.
    const Node* n = root->firstChild();
    while (n) {
        if (n->isElement())
            openTag(out, static_cast<const Element*>(n));
        else
            leaf(out, n);
        if (n->isElement() && static_cast<const Element*>(n)->hasTag("template")) {
            // A template shows its contents (nested templates are bounded
            // by the parser's depth).
            out += serializeChildren(n);
        } else if (n->firstChild()) {
            n = n->firstChild();
            continue;
        }
        // Climbs from a finished node, closing each one until a next sibling turns up. If the last
        // text sits in a b at the end of a p, b closes, then p, and the climb stops at root, whose
        // own tags are left to the caller.
        while (n && n != root) {
            closeTag(out, n);
            if (n->nextSibling()) {
                n = n->nextSibling();
                break;
            }
            n = n->parent();
        }
        if (n == root)
            break;
    }
    return out;
}

std::string serializeNode(const Node* node) {
    if (node->document() && node->document()->isXml())
        return serializeXml(node);
    std::string out;
    if (node->isElement()) {
        openTag(out, static_cast<const Element*>(node));
        out += serializeChildren(node);
        closeTag(out, node);
    } else if (node->isContainer()) {
        out = serializeChildren(node);
    } else {
        leaf(out, node);
    }
    return out;
}

}  // namespace wke
