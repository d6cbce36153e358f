/*
 * Builds a DOM tree from XML text through expat callbacks. The two entry points make a Builder,
 * connect it to a parser with setUp and push the text through feed; the callbacks then add nodes
 * under the top of the Builder's stack. Character data is gathered first, so the callbacks for
 * tags, CDATA, comments and processing instructions call flushText before they act. A document is
 * built in place and keeps what came before an error, with an error box added; a fragment is built
 * apart and joined to the tree only when the whole text parsed.
 */
#include "xml/XmlParser.h"

#include <expat.h>

#include <vector>

namespace wke {

namespace {

// Namespace URIs, local names and prefixes arrive joined by this character,
// which no XML name or URI can hold.
constexpr char kSep = '\x01';
constexpr const char* kXhtml = "http://www.w3.org/1999/xhtml";

// The state the callbacks share during one parse. The stack is never empty while parsing: the
// caller pushes its bottom entry first and onEnd leaves it there. Its pointers own nothing; the
// tree keeps the nodes alive.
struct Builder {
    Document* doc;
    XML_Parser parser = nullptr;
    std::vector<Node*> stack;                                    // open containers, the document first
    std::vector<std::pair<std::string, std::string>> pendingNs;  // xmlns of the next element
    bool inCdata = false;
    bool wrapperPending = false;  // a fragment's wrapping element is yet to come
    // Character data arrives in pieces (each entity reference, each line);
    // it becomes one node when something else comes.
    std::string text;
    Node* top() const { return stack.back(); }
    void flushText();
};

// An empty CDATA section still makes a node, while empty plain text does not: the letter a, an
// empty section and the letter b give three nodes.
void Builder::flushText() {
    if (text.empty() && !inCdata)
        return;
    Node* parent = top();
    if (parent->isDocument()) {
        text.clear();  // white space around the root element (expat refuses the rest)
        return;
    }
    RefPtr<Node> t(inCdata ? static_cast<Node*>(new CDATASection(doc, text))
                           : static_cast<Node*>(new Text(doc, text)));
    parent->appendChild(t.get());
    text.clear();
}

struct QName {
    std::string uri, local, prefix;
};

// The name has one to three parts joined by kSep: local, then uri and local, or uri, local and
// prefix. Without a separator it is in no namespace. For svg:rect the parts are the SVG URI, rect
// and svg.
QName splitName(const char* raw) {
    QName q;
    std::string_view s(raw);
    size_t a = s.find(kSep);
    if (a == std::string_view::npos) {
        q.local = std::string(s);
        return q;
    }
    q.uri = std::string(s.substr(0, a));
    size_t b = s.find(kSep, a + 1);
    if (b == std::string_view::npos) {
        q.local = std::string(s.substr(a + 1));
    } else {
        q.local = std::string(s.substr(a + 1, b - a - 1));
        q.prefix = std::string(s.substr(b + 1));
    }
    return q;
}

Namespace namespaceOf(const std::string& uri) {
    if (uri == kXhtml)
        return Namespace::Html;
    if (uri == "http://www.w3.org/2000/svg")
        return Namespace::Svg;
    if (uri == "http://www.w3.org/1998/Math/MathML")
        return Namespace::MathMl;
    return uri.empty() ? Namespace::None : Namespace::Other;
}

RefPtr<Element> makeElement(Document* doc, const QName& q) {
    Namespace ns = namespaceOf(q.uri);
    RefPtr<Element> e(new Element(doc, q.local, ns, ns == Namespace::Other ? q.uri : std::string()));
    e->setPrefix(q.prefix);
    return e;
}

// expat reports an element's declarations before the element itself, so they wait in pendingNs for
// onStart. A null prefix means the default namespace, and a null uri comes from an xmlns with an
// empty value.
void XMLCALL onNamespace(void* user, const XML_Char* prefix, const XML_Char* uri) {
    auto* b = static_cast<Builder*>(user);
    b->pendingNs.emplace_back(prefix ? std::string("xmlns:") + prefix : std::string("xmlns"), uri ? uri : "");
}

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** atts) {
    auto* b = static_cast<Builder*>(user);
    b->flushText();
    if (b->wrapperPending) {
        // A fragment's wrapper stands for the fragment itself.
        b->wrapperPending = false;
        b->pendingNs.clear();
        // The same node is pushed again, so that children land in the fragment and the wrapper's
        // end tag has an entry to pop.
        b->stack.push_back(b->top());
        return;
    }
    RefPtr<Element> e = makeElement(b->doc, splitName(name));
    // expat refuses duplicated attributes and declarations.
    for (auto& ns : b->pendingNs)
        e->appendUniqueParsedAttribute(std::move(ns.first), std::move(ns.second));
    b->pendingNs.clear();
    // atts holds names and values in turn and ends with a null name.
    for (int i = 0; atts[i]; i += 2) {
        QName q = splitName(atts[i]);
        e->appendUniqueParsedAttribute(q.prefix.empty() ? q.local : q.prefix + ":" + q.local, atts[i + 1]);
    }
    // Past the limit an element is added but not opened, so what it contains becomes its sibling
    // and the tree stops getting deeper. With a limit of 3 and a, b and c open, the stack holds 4
    // entries; d goes under c, and so does an e inside d.
    if (b->stack.size() > kXmlMaxDepth) {
        b->top()->appendChild(e.get());
        b->stack.push_back(b->top());  // the end tag pops this again
        return;
    }
    // Appended before it is pushed: the tree must hold the element once e goes out of scope, as
    // the stack keeps a bare pointer.
    b->top()->appendChild(e.get());
    b->stack.push_back(e.get());
}

void XMLCALL onEnd(void* user, const XML_Char*) {
    auto* b = static_cast<Builder*>(user);
    b->flushText();
    if (b->stack.size() > 1)
        b->stack.pop_back();
}

void XMLCALL onText(void* user, const XML_Char* s, int len) {
    static_cast<Builder*>(user)->text.append(s, size_t(len));
}

void XMLCALL onCdataStart(void* user) {
    auto* b = static_cast<Builder*>(user);
    b->flushText();
    b->inCdata = true;
}

// The section is a node of its own, empty or not.
void XMLCALL onCdataEnd(void* user) {
    // Flushed while inCdata is still set, so the text becomes a CDATA node. onCdataStart flushes
    // before setting it, so the text in front stays plain.
    auto* b = static_cast<Builder*>(user);
    b->flushText();
    b->inCdata = false;
}

void XMLCALL onComment(void* user, const XML_Char* data) {
    auto* b = static_cast<Builder*>(user);
    b->flushText();
    RefPtr<Node> c(new Comment(b->doc, data));
    b->top()->appendChild(c.get());
}

void XMLCALL onPi(void* user, const XML_Char* target, const XML_Char* data) {
    auto* b = static_cast<Builder*>(user);
    b->flushText();
    RefPtr<Node> p(new ProcessingInstruction(b->doc, target, data ? data : ""));
    b->top()->appendChild(p.get());
}

// expat hands over the system identifier before the public one; the node takes them the other way
// round. Either may be null.
void XMLCALL onDoctype(void* user, const XML_Char* name, const XML_Char* sysid, const XML_Char* pubid, int) {
    auto* b = static_cast<Builder*>(user);
    RefPtr<Node> d(new DocumentType(b->doc, name ? name : "", pubid ? pubid : "", sysid ? sysid : ""));
    b->doc->appendChild(d.get());
}

void XMLCALL onXmlDecl(void* user, const XML_Char* version, const XML_Char* encoding, int standalone) {
    auto* b = static_cast<Builder*>(user);
    if (version)  // null for a text declaration of an external entity
        b->doc->setXmlDeclaration(version, encoding ? encoding : "", standalone);
}

// The error document browsers build: an XHTML <parsererror> with the
// message, first in the root element (or alone in an <html><body>).
void addParserError(Document* doc, const std::string& message) {
    auto html = [&](const char* tag) { return RefPtr<Element>(new Element(doc, tag, Namespace::Html)); };
    RefPtr<Element> box = html("parsererror");
    box->appendParsedAttribute("style",
                               "display: block; white-space: pre; border: 2px solid #c77; padding: "
                               "0 1em 0 1em; margin: 1em; background-color: #fdd; color: black");
    RefPtr<Element> h1 = html("h3");
    h1->setTextContent("This page contains the following errors:");
    RefPtr<Element> div = html("div");
    div->appendParsedAttribute("style", "font-family:monospace;font-size:12px");
    div->setTextContent(message);
    RefPtr<Element> h2 = html("h3");
    h2->setTextContent("Below is a rendering of the page up to the first error.");
    box->appendChild(h1.get());
    box->appendChild(div.get());
    box->appendChild(h2.get());
    if (Element* root = doc->documentElement()) {
        root->insertBefore(box.get(), root->firstChild());
        return;
    }
    RefPtr<Element> top = html("html");
    top->appendParsedAttribute("xmlns", kXhtml);
    RefPtr<Element> body = html("body");
    top->appendChild(body.get());
    body->appendChild(box.get());
    doc->appendChild(top.get());
}

// Must run before feed. The parser keeps the address of b, so b has to live as long as the parser
// is in use. The triplet setting makes expat add the prefix as the third part that splitName
// reads.
void setUp(XML_Parser p, Builder& b) {
    XML_SetUserData(p, &b);
    XML_SetReturnNSTriplet(p, 1);
    XML_SetStartNamespaceDeclHandler(p, onNamespace);
    XML_SetElementHandler(p, onStart, onEnd);
    XML_SetCharacterDataHandler(p, onText);
    XML_SetCdataSectionHandler(p, onCdataStart, onCdataEnd);
    XML_SetCommentHandler(p, onComment);
    XML_SetProcessingInstructionHandler(p, onPi);
    XML_SetStartDoctypeDeclHandler(p, onDoctype);
    XML_SetXmlDeclHandler(p, onXmlDecl);
    // External entities and the external DTD subset are never read.
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    // Entity expansion: refuse more than 100 times the input once the
    // expanded text passes 1 MiB (expat's default threshold is 8 MiB).
    XML_SetBillionLaughsAttackProtectionActivationThreshold(p, 1 << 20);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, 100.0f);
}

// The text in slices: XML_Parse takes an int length.
XML_Status feed(XML_Parser p, std::string_view text) {
    constexpr size_t kSlice = 1 << 20;
    size_t at = 0;
    for (;;) {
        // A slice may end inside a tag or a character; expat carries the rest over to the next
        // call. Text of 2.5 MiB goes in as 1, 1 and 0.5 MiB, the last marked final. Empty text
        // still makes one final call, so expat can report that there is no element.
        size_t n = std::min(kSlice, text.size() - at);
        bool last = at + n == text.size();
        XML_Status status = XML_Parse(p, text.data() + at, int(n), last);
        at += n;
        if (status != XML_STATUS_OK || last)
            return status;
    }
}

}  // namespace

XmlParseResult parseXmlDocument(Document* document, std::string_view text, bool fromString) {
    document->setXml(true);
    Builder b{document};
    b.stack.push_back(document);
    // Text from a string is read as UTF-8 whatever its declaration says; otherwise expat finds the
    // encoding from the byte order mark or the declaration.
    XML_Parser p = XML_ParserCreateNS(fromString ? "UTF-8" : nullptr, kSep);
    XmlParseResult result;
    if (!p) {
        result.ok = false;
        result.message = "error on line 1 at column 1: out of memory";
        addParserError(document, result.message);
        return result;
    }
    b.parser = p;
    setUp(p, b);
    XML_Status status = feed(p, text);
    if (status != XML_STATUS_OK) {
        result.ok = false;
        // Read before the parser is freed. expat counts columns from 0, the message from 1.
        result.message = "error on line " + std::to_string(XML_GetCurrentLineNumber(p)) + " at column " +
                         std::to_string(XML_GetCurrentColumnNumber(p) + 1) + ": " +
                         XML_ErrorString(XML_GetErrorCode(p));
    }
    XML_ParserFree(p);
    b.flushText();  // what an error cut short
    if (!result.ok)
        addParserError(document, result.message);
    return result;
}

// Returns false with root untouched when the text is not well formed. context may be null; the
// wrapper then declares nothing.
bool parseXmlFragment(Document* document, Node* root, std::string_view text, const Element* context) {
    // The text inside an element declaring what is in scope at context.
    std::vector<const Element*> chain;
    for (const Element* e = context; e; e = e->parentElement())
        chain.push_back(e);
    std::vector<std::pair<std::string, std::string>> scope;  // prefix ("" default) and URI
    auto bind = [&](const std::string& prefix, const std::string& uri) {
        for (auto& s : scope)
            if (s.first == prefix) {
                s.second = uri;
                return;
            }
        scope.emplace_back(prefix, uri);
    };
    // The chain runs from the context outwards, so walking it backwards lets an inner declaration
    // replace an outer one for the same prefix.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        for (auto& a : (*it)->attributes()) {
            if (a.name == "xmlns")
                bind("", a.value);
            else if (a.name.compare(0, 6, "xmlns:") == 0)
                bind(a.name.substr(6), a.value);
        }
        // An element's own prefix and namespace are bound too, because an element that was not
        // parsed may have no xmlns attribute to tell them. The xml prefix is built in and needs no
        // declaration.
        if ((*it)->prefix() != "xml")
            bind((*it)->prefix(), (*it)->namespaceUri());
    }
    std::string wrapped = "<fragment";
    for (auto& s : scope) {
        if (s.second.empty() && !s.first.empty())
            continue;  // a prefix cannot be undeclared
        wrapped += s.first.empty() ? " xmlns=\"" : " xmlns:" + s.first + "=\"";
        // The URI goes into a double-quoted attribute value, where these three characters would
        // end it or be read as markup.
        for (char c : s.second)
            wrapped += c == '"'   ? std::string("&quot;")
                       : c == '&' ? std::string("&amp;")
                       : c == '<' ? std::string("&lt;")
                                  : std::string(1, c);
        wrapped += '"';
    }
    wrapped += '>';
    wrapped += text;
    wrapped += "</fragment>";

    RefPtr<Node> built(new DocumentFragment(document));
    Builder b{document};
    b.stack.push_back(built.get());
    b.wrapperPending = true;
    XML_Parser p = XML_ParserCreateNS("UTF-8", kSep);
    if (!p)
        return false;
    b.parser = p;
    setUp(p, b);
    bool ok = feed(p, wrapped) == XML_STATUS_OK;
    XML_ParserFree(p);
    if (!ok)
        return false;
    b.flushText();
    // Appending a fragment moves its children into root, so neither the fragment nor the wrapper
    // shows up in the tree.
    root->appendChild(built.get());
    return true;
}

}  // namespace wke
