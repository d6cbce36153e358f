// XML in script: DOMParser, XMLSerializer, document.implementation, the XML
// node interfaces (XMLDocument, CDATASection, ProcessingInstruction) and
// their factories, and XMLHttpRequest's responseXML and responseType.
#include "bindings/NodeWrappers.h"
#include "core/Text.h"
#include "html/Parser.h"
#include "xml/XmlParser.h"
#include "xml/XmlSerializer.h"

namespace wke {

namespace {

constexpr const char* kXhtmlNs = "http://www.w3.org/1999/xhtml";
constexpr const char* kSvgNs = "http://www.w3.org/2000/svg";

// A missing argument, null and undefined all come back as the empty string, so callers treat a
// null namespace and an empty one alike.
std::string optionalString(JSContext* ctx, int argc, JSValueConst* argv, int i) {
    if (i >= argc || JS_IsNull(argv[i]) || JS_IsUndefined(argv[i]))
        return {};
    return toStdString(ctx, argv[i]);
}

// A document of script's own, at the address of the calling page.
RefPtr<Document> newDocument(JSContext* ctx, bool xml, std::string contentType) {
    // Without a script context or a document behind it, the new document gets an empty Url instead
    // of the page's address.
    ScriptContext* sc = ScriptContext::from(ctx);
    RefPtr<Document> d(new Document(sc && sc->document() ? sc->document()->url() : Url()));
    d->setXml(xml);
    d->setContentType(std::move(contentType));
    // The text is parsed in one go before script sees the document, so no loading state is ever
    // reported for it.
    d->setReadyState(Document::ReadyState::Complete);
    return d;
}

void parseHtmlInto(Document* d, std::string text) {
    HtmlParser parser(d, std::move(text));
    // A true result means the parser has stopped at a script. Calling it again carries on past
    // that script without running it, and false ends the loop.
    while (parser.parseUntilScript()) {
        // Scripts of a parsed document never run.
    }
}

// A qualified name as createElementNS and createDocument take it: a name
// with at most one colon, neither end empty. False with an exception set
// otherwise.
bool splitQualifiedName(JSContext* ctx, const std::string& name, std::string& prefix, std::string& local) {
    // An empty name is refused here too, so callers that allow one, as createDocument does, must
    // test for it before calling.
    if (name.empty() || name.find_first_of(" \t\n\r\f<>\"'/=&") != std::string::npos) {
        JS_ThrowTypeError(ctx, "InvalidCharacterError: '%s' is not a valid name", name.c_str());
        return false;
    }
    size_t colon = name.find(':');
    if (colon == std::string::npos) {
        prefix.clear();
        local = name;
        return true;
    }
    // For "svg:rect" the colon is at 3, giving prefix "svg" and local "rect". ":a", "a:" and
    // "a:b:c" are refused, and on a refusal prefix and local keep what they held.
    if (colon == 0 || colon + 1 == name.size() || name.find(':', colon + 1) != std::string::npos) {
        JS_ThrowTypeError(ctx, "InvalidCharacterError: '%s' is not a valid qualified name", name.c_str());
        return false;
    }
    prefix = name.substr(0, colon);
    local = name.substr(colon + 1);
    return true;
}

// Does no checking of its own: the name must already have been through splitQualifiedName, and the
// pairing of prefix and namespace must have been settled by the caller.
RefPtr<Element> newElementNs(Document* d, const std::string& uri, const std::string& prefix,
                             const std::string& local) {
    Namespace ns = uri == kXhtmlNs                               ? Namespace::Html
                   : uri == kSvgNs                               ? Namespace::Svg
                   : uri == "http://www.w3.org/1998/Math/MathML" ? Namespace::MathMl
                   : uri.empty()                                 ? Namespace::None
                                                                 : Namespace::Other;
    // The URI is stored as text only for Namespace::Other, since the enum value alone stands for
    // the known ones.
    RefPtr<Element> e(new Element(d, local, ns, ns == Namespace::Other ? uri : std::string()));
    e->setPrefix(prefix);
    return e;
}

// --- DOMParser ----------------------------------------------------------

JSValue newOfPrototype(JSContext* ctx, JSValueConst newTarget, const char* what) {
    if (JS_IsUndefined(newTarget))
        return JS_ThrowTypeError(ctx, "%s: use 'new'", what);
    // The prototype is read from newTarget rather than from a fixed object, so a script class that
    // extends the interface gets instances with its own prototype. The read can run script and so
    // can throw.
    JSValue proto = JS_GetPropertyStr(ctx, newTarget, "prototype");
    if (JS_IsException(proto))
        return proto;
    JSValue obj = JS_NewObjectProto(ctx, proto);
    // JS_NewObjectProto takes its own reference to proto, so the one from the property read has to
    // be dropped here.
    JS_FreeValue(ctx, proto);
    return obj;
}

JSValue domParserConstruct(JSContext* ctx, JSValueConst newTarget, int, JSValueConst*) {
    return newOfPrototype(ctx, newTarget, "DOMParser");
}

JSValue domParserParse(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    if (argc < 2)
        return JS_ThrowTypeError(ctx, "parseFromString: two arguments are required");
    std::string text = toStdString(ctx, argv[0]);
    std::string type = toStdString(ctx, argv[1]);
    // Types are compared exactly, so "Text/HTML" or "text/html; charset=utf-8" ends in the
    // TypeError below.
    if (type == "text/html") {
        RefPtr<Document> d = newDocument(ctx, false, type);
        parseHtmlInto(d.get(), std::move(text));
        return wrapNode(ctx, d.get());
    }
    if (type != "text/xml" && type != "application/xml" && type != "application/xhtml+xml" &&
        type != "image/svg+xml")
        return JS_ThrowTypeError(ctx, "parseFromString: '%s' is not a supported type", type.c_str());
    RefPtr<Document> d = newDocument(ctx, true, type);
    // The parse result is not looked at, so text that is not well-formed still returns a document
    // holding whatever the parser put there. This differs from responseXML, which gives null in
    // that case.
    parseXmlDocument(d.get(), text);
    return wrapNode(ctx, d.get());
}

// --- XMLSerializer ------------------------------------------------------

JSValue xmlSerializerConstruct(JSContext* ctx, JSValueConst newTarget, int, JSValueConst*) {
    return newOfPrototype(ctx, newTarget, "XMLSerializer");
}

JSValue xmlSerializerSerialize(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    // nodeOf gives null for a value that is not a node wrapper, which covers the missing argument
    // as well.
    Node* n = argc > 0 ? nodeOf(argv[0]) : nullptr;
    if (!n)
        return JS_ThrowTypeError(ctx, "serializeToString: the argument is not a Node");
    return newString(ctx, serializeXml(n));
}

// --- DOMImplementation --------------------------------------------------

JSValue implCreateDocumentType(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    std::string name = optionalString(ctx, argc, argv, 0), prefix, local;
    // Only the check matters here. The split parts are dropped and the doctype keeps the whole
    // qualified name.
    if (!splitQualifiedName(ctx, name, prefix, local))
        return JS_EXCEPTION;
    ScriptContext* sc = ScriptContext::from(ctx);
    if (!sc || !sc->document())
        return JS_NULL;
    // The two identifiers are optional and become empty strings when left out or null.
    RefPtr<Node> d(new DocumentType(sc->document(), name, optionalString(ctx, argc, argv, 1),
                                    optionalString(ctx, argc, argv, 2)));
    return wrapNode(ctx, d.get());
}

JSValue implCreateDocument(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    std::string uri = optionalString(ctx, argc, argv, 0);
    std::string name = optionalString(ctx, argc, argv, 1), prefix, local;
    // An empty name is allowed and means a document without a root element. prefix then stays
    // empty, so the namespace check below passes.
    if (!name.empty() && !splitQualifiedName(ctx, name, prefix, local))
        return JS_EXCEPTION;
    if (!prefix.empty() && uri.empty())
        return JS_ThrowTypeError(ctx, "NamespaceError: a prefix needs a namespace");
    Node* doctype = argc > 2 ? nodeOf(argv[2]) : nullptr;
    // Null and undefined mean no doctype, while any other value must be a DocumentType node. All
    // argument checks come before the first change, so a call that throws leaves the passed
    // doctype in its tree.
    if (argc > 2 && !JS_IsNull(argv[2]) && !JS_IsUndefined(argv[2]) &&
        (!doctype || doctype->nodeType() != NodeType::DocumentType))
        return JS_ThrowTypeError(ctx, "createDocument: the third argument is not a DocumentType");
    // The content type follows the root's namespace, and any URI other than the XHTML and SVG ones
    // gives application/xml.
    RefPtr<Document> d = newDocument(ctx, true,
                                     uri == kXhtmlNs ? "application/xhtml+xml"
                                     : uri == kSvgNs ? "image/svg+xml"
                                                     : "application/xml");
    if (doctype) {
        // The doctype moves into the new document.
        auto* dt = static_cast<DocumentType*>(doctype);
        // The node that goes in is a new DocumentType belonging to d with the same name and
        // identifiers. The one script passed is only detached from its parent, so the two are
        // different objects.
        RefPtr<Node> copy(new DocumentType(d.get(), dt->nodeName(), dt->publicId(), dt->systemId()));
        if (dt->parent())
            dt->parent()->removeChild(dt);
        d->appendChild(copy.get());
    }
    // The root is appended after the doctype, which puts the doctype first among the children. The
    // temporary RefPtr lasts until the end of the statement, so the element is alive while
    // appendChild takes it.
    if (!name.empty())
        d->appendChild(newElementNs(d.get(), uri, prefix, local).get());
    return wrapNode(ctx, d.get());
}

JSValue implCreateHtmlDocument(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    RefPtr<Document> d = newDocument(ctx, false, "text/html");
    std::string markup = "<!DOCTYPE html><html><head>";
    // The empty title element is there for setTitle to fill. The text itself is kept out of the
    // markup, because a title such as "</title><p>" would otherwise be parsed as tags.
    if (argc > 0 && !JS_IsUndefined(argv[0]))
        markup += "<title></title>";
    markup += "</head><body></body></html>";
    parseHtmlInto(d.get(), markup);
    if (argc > 0 && !JS_IsUndefined(argv[0]))
        d->setTitle(toStdString(ctx, argv[0]));
    return wrapNode(ctx, d.get());
}

JSValue implHasFeature(JSContext*, JSValueConst, int, JSValueConst*) { return JS_TRUE; }

// document.implementation: one object per script context.
JSValue documentImplementation(JSContext* ctx, JSValueConst self, int, JSValueConst*, int, JSValue* data) {
    // The getter sits on the prototype, so it can be called on any value. Only a document gets
    // past this check.
    if (!thisDocument(ctx, self))
        return JS_EXCEPTION;
    // The object is the one bound to the getter at installation. The caller receives a reference
    // of its own, hence the duplicate.
    return JS_DupValue(ctx, data[0]);
}

// --- Document members of XML ----------------------------------------------

JSValue documentCreateCdata(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Document* d = thisDocument(ctx, self);
    if (!d)
        return JS_EXCEPTION;
    if (!d->isXml())
        return JS_ThrowTypeError(ctx,
                                 "NotSupportedError: CDATA sections are not supported in HTML documents");
    std::string data = argc > 0 ? toStdString(ctx, argv[0]) : std::string();
    // "]]>" ends a CDATA section, so data containing it could not be written out as a single
    // section.
    if (data.find("]]>") != std::string::npos)
        return JS_ThrowTypeError(ctx, "InvalidCharacterError: the data contains ']]>'");
    RefPtr<Node> c(new CDATASection(d, data));
    return wrapNode(ctx, c.get());
}

JSValue documentCreatePi(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Document* d = thisDocument(ctx, self);
    if (!d)
        return JS_EXCEPTION;
    if (argc < 2)
        return JS_ThrowTypeError(ctx, "createProcessingInstruction: two arguments are required");
    std::string target = toStdString(ctx, argv[0]), data = toStdString(ctx, argv[1]), prefix, local;
    // The target follows the same rules as an element name. Only the verdict is used, and the node
    // is given the unsplit target.
    if (!splitQualifiedName(ctx, target, prefix, local))
        return JS_EXCEPTION;
    // "?>" closes a processing instruction in markup, so the data must not contain it.
    if (data.find("?>") != std::string::npos)
        return JS_ThrowTypeError(ctx, "InvalidCharacterError: the data contains '?>'");
    RefPtr<Node> p(new ProcessingInstruction(d, target, data));
    return wrapNode(ctx, p.get());
}

// These values travel as the magic number of the accessors set up in installXmlBindings, and
// documentXmlGet switches on them.
enum DocumentXmlField { kContentType, kCharacterSet, kXmlEncoding, kXmlVersion, kXmlStandalone };

JSValue documentXmlGet(JSContext* ctx, JSValueConst self, int, JSValueConst*, int magic) {
    Document* d = thisDocument(ctx, self);
    if (!d)
        return JS_EXCEPTION;
    // Null when the document has no XML declaration, so each case that uses it has to test it
    // first.
    const Document::XmlDeclaration* decl = d->xmlDeclaration();
    switch (magic) {
    case kContentType:
        return newString(ctx, d->contentType());
    case kCharacterSet:
        return JS_NewString(ctx, "UTF-8");
    case kXmlEncoding:
        // A declaration may leave out its encoding, and that reads as null just like a missing
        // declaration.
        return decl && !decl->encoding.empty() ? newString(ctx, decl->encoding) : JS_NULL;
    case kXmlVersion:
        // An XML document without a declaration counts as version 1.0. An HTML document without
        // one gives null.
        return decl ? newString(ctx, decl->version) : d->isXml() ? JS_NewString(ctx, "1.0") : JS_NULL;
    case kXmlStandalone:
        return JS_NewBool(ctx, decl && decl->standalone == 1);
    }
    return JS_UNDEFINED;
}

// ProcessingInstruction.target
JSValue piTarget(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Node* n = thisNode(ctx, self);
    if (!n)
        return JS_EXCEPTION;
    // The accessor can be reached with some other kind of node as its receiver, so the type is
    // checked before the cast.
    if (n->nodeType() != NodeType::ProcessingInstruction)
        return JS_UNDEFINED;
    return newString(ctx, static_cast<ProcessingInstruction*>(n)->target());
}

// --- Namespace lookups, getElementsByTagNameNS, importNode ----------------

constexpr const char* kXmlNs = "http://www.w3.org/XML/1998/namespace";
constexpr const char* kXmlnsNs = "http://www.w3.org/2000/xmlns/";

// The element a node's lookups start from.
const Element* lookupStart(const Node* n) {
    // A document without a root gives null here, and the loops that start from it then end at
    // once.
    if (n->isDocument())
        return static_cast<const Document*>(n)->documentElement();
    if (n->isElement())
        return static_cast<const Element*>(n);
    return n->parentElement();
}

// The namespace bound to prefix (empty: the default) where n is; false if
// none.
bool locateNamespace(const Node* n, const std::string& prefix, std::string& uri) {
    // The prefixes xml and xmlns are bound by the namespaces standard itself and need no
    // declaration in the tree.
    if (prefix == "xml") {
        uri = kXmlNs;
        return true;
    }
    if (prefix == "xmlns") {
        uri = kXmlnsNs;
        return true;
    }
    for (const Element* e = lookupStart(n); e; e = e->parentElement()) {
        std::string ns = e->namespaceUri();
        // The element's own name counts as a binding even without an xmlns attribute, as for
        // elements made by createElementNS. It is looked at before the attributes.
        if (!ns.empty() && e->prefix() == prefix) {
            uri = ns;
            return true;
        }
        if (const std::string* v = e->attribute(prefix.empty() ? "xmlns" : "xmlns:" + prefix)) {
            uri = *v;
            // An empty declaration ends the search instead of passing it on to the ancestors. In
            // <a xmlns="u"><b xmlns=""/></a>, looking up the default from b gives false, although
            // a binds "u".
            return !uri.empty();
        }
    }
    return false;
}

JSValue nodeLookupNamespaceUri(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Node* n = thisNode(ctx, self);
    if (!n)
        return JS_EXCEPTION;
    std::string uri;
    return locateNamespace(n, optionalString(ctx, argc, argv, 0), uri) ? newString(ctx, uri) : JS_NULL;
}

JSValue nodeIsDefaultNamespace(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Node* n = thisNode(ctx, self);
    if (!n)
        return JS_EXCEPTION;
    std::string uri;
    bool found = locateNamespace(n, std::string(), uri);
    // No default namespace is treated as the empty string, so isDefaultNamespace(null) is true
    // where none is bound.
    return JS_NewBool(ctx, (found ? uri : std::string()) == optionalString(ctx, argc, argv, 0));
}

JSValue nodeLookupPrefix(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Node* n = thisNode(ctx, self);
    if (!n)
        return JS_EXCEPTION;
    std::string ns = optionalString(ctx, argc, argv, 0);
    // No prefix can stand for the absence of a namespace, so an empty argument has no answer.
    if (ns.empty())
        return JS_NULL;
    for (const Element* e = lookupStart(n); e; e = e->parentElement()) {
        if (!e->prefix().empty() && e->namespaceUri() == ns)
            return newString(ctx, e->prefix());
        // For xmlns:xlink the first six characters match and substr(6) leaves "xlink". A plain
        // xmlns attribute does not match, as it declares no prefix.
        for (auto& a : e->attributes())
            if (a.name.compare(0, 6, "xmlns:") == 0 && a.value == ns)
                return newString(ctx, a.name.substr(6));
    }
    return JS_NULL;
}

// getElementsByTagNameNS(namespace, localName): "*" matches any of either.
JSValue getElementsByTagNameNs(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Node* root = thisNode(ctx, self);
    if (!root)
        return JS_EXCEPTION;
    std::string ns = optionalString(ctx, argc, argv, 0);
    std::string local = argc > 1 ? toStdString(ctx, argv[1]) : std::string();
    // The collection is live and runs this test after the call has returned, so ns and local are
    // captured by value. A null namespace became the empty string above and matches elements that
    // have none.
    return newLiveCollection(ctx, root, [ns, local](const Element* e) {
        return (ns == "*" || e->namespaceUri() == ns) && (local == "*" || e->localName() == local);
    });
}

// importNode(node, deep): a copy of node made for this document.
JSValue documentImportNode(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Document* d = thisDocument(ctx, self);
    if (!d)
        return JS_EXCEPTION;
    Node* n = argc > 0 ? nodeOf(argv[0]) : nullptr;
    if (!n)
        return JS_ThrowTypeError(ctx, "importNode: the argument is not a Node");
    if (n->isDocument())
        return JS_ThrowTypeError(ctx, "NotSupportedError: a document cannot be imported");
    // deep is false when left out. JS_ToBool gives -1 on an exception, which the comparison also
    // turns into false.
    bool deep = argc > 1 && JS_ToBool(ctx, argv[1]) > 0;
    // The node passed in stays where it is. Only the copy belongs to d, and it has no parent until
    // script inserts it.
    RefPtr<Node> copy = n->cloneNode(d, deep);
    return wrapNode(ctx, copy.get());
}

// --- XMLHttpRequest -----------------------------------------------------
// The request's own bindings give the text, the state and the headers; the
// parsed document is kept on the request object with the text it came from.

std::string stringProperty(JSContext* ctx, JSValueConst obj, const char* name) {
    JSValue v = JS_GetPropertyStr(ctx, obj, name);
    // A property that is missing or is not a string reads as empty, so an unset __responseType is
    // the same as ''.
    std::string s = JS_IsString(v) ? toStdString(ctx, v) : std::string();
    JS_FreeValue(ctx, v);
    return s;
}

// The response's MIME type, lower case, without parameters.
std::string responseMime(JSContext* ctx, JSValueConst xhr) {
    // The header is fetched through the object's own method, as script would fetch it, so this
    // file needs no access to the request's internals.
    JSValue fn = JS_GetPropertyStr(ctx, xhr, "getResponseHeader");
    JSValue name = JS_NewString(ctx, "Content-Type");
    JSValue v = JS_Call(ctx, fn, xhr, 1, &name);
    JS_FreeValue(ctx, name);
    JS_FreeValue(ctx, fn);
    std::string type;
    if (JS_IsException(v))
        JS_FreeValue(ctx, JS_GetException(ctx));
    else if (JS_IsString(v))
        type = toStdString(ctx, v);
    JS_FreeValue(ctx, v);
    // " Text/HTML; charset=utf-8" becomes "text/html". Without a semicolon find gives npos and
    // substr keeps the whole string.
    return asciiLower(trimWhitespace(type.substr(0, type.find(';'))));
}

bool isXmlMime(const std::string& type) {
    // Any type ending in "+xml" counts, such as image/svg+xml. The length test keeps the bare
    // suffix from passing as a type.
    return type == "text/xml" || type == "application/xml" ||
           (type.size() > 4 && type.compare(type.size() - 4, 4, "+xml") == 0);
}

// Shared by responseXML and by response when responseType is "document". It returns a new
// reference to a wrapper, null when there is no document, or an exception.
JSValue xhrDocument(JSContext* ctx, JSValueConst xhr) {
    JSValue state = JS_GetPropertyStr(ctx, xhr, "readyState");
    int32_t readyState = 0;
    JS_ToInt32(ctx, &readyState, state);
    JS_FreeValue(ctx, state);
    // 4 is the DONE state. Before it the text may still be growing, so nothing is parsed or
    // cached.
    if (readyState != 4)
        return JS_NULL;
    std::string responseType = stringProperty(ctx, xhr, "__responseType");
    if (!responseType.empty() && responseType != "document")
        return JS_ThrowTypeError(ctx, "InvalidStateError: responseXML needs responseType '' or 'document'");
    std::string text = stringProperty(ctx, xhr, "responseText");
    JSValue cached = JS_GetPropertyStr(ctx, xhr, "__responseDocument");
    if (JS_IsObject(cached)) {
        JSValue from = JS_GetPropertyStr(ctx, cached, "text");
        // The cached document is reused while the response text is the same, so repeated reads
        // give script the same object with any changes it made. A new response with other text is
        // parsed afresh.
        bool same = JS_IsString(from) && toStdString(ctx, from) == text;
        JS_FreeValue(ctx, from);
        if (same) {
            JSValue doc = JS_GetPropertyStr(ctx, cached, "doc");
            JS_FreeValue(ctx, cached);
            return doc;
        }
    }
    JS_FreeValue(ctx, cached);
    // HTML only when a document was asked for; any other type is read as
    // XML (as Chromium does, text/plain included).
    std::string mime = responseMime(ctx, xhr);
    RefPtr<Document> d;
    // With responseType '' an HTML response leaves d empty, and the result is null.
    if (mime == "text/html") {
        if (responseType == "document") {
            d = newDocument(ctx, false, mime);
            parseHtmlInto(d.get(), text);
        }
    } else {
        // A type that is not XML is recorded as text/xml on the document, so contentType does not
        // repeat the response header in that case.
        d = newDocument(ctx, true, isXmlMime(mime) ? mime : "text/xml");
        // A response that is not well-formed gives no document. The text is
        // read as the request decoded it (UTF-8), whatever it declares.
        if (!parseXmlDocument(d.get(), text).ok)
            d = RefPtr<Document>();
    }
    JSValue doc = d ? wrapNode(ctx, d.get()) : JS_NULL;
    // A null result is stored as well, so text that failed to parse is not parsed again on the
    // next read.
    JSValue entry = JS_NewObject(ctx);
    JS_SetPropertyStr(ctx, entry, "text", newString(ctx, text));
    // JS_SetPropertyStr takes over the reference it is given. The duplicate goes to the cache and
    // the original is returned.
    JS_SetPropertyStr(ctx, entry, "doc", JS_DupValue(ctx, doc));
    // Defined without the enumerable flag, so the cache does not show up when script loops over
    // the request's properties.
    JS_DefinePropertyValueStr(ctx, xhr, "__responseDocument", entry, JS_PROP_CONFIGURABLE | JS_PROP_WRITABLE);
    return doc;
}

JSValue xhrResponseXml(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    if (!JS_IsObject(self))
        return JS_ThrowTypeError(ctx, "Illegal invocation");
    return xhrDocument(ctx, self);
}

JSValue xhrResponseTypeGet(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    return newString(ctx, JS_IsObject(self) ? stringProperty(ctx, self, "__responseType") : std::string());
}

JSValue xhrResponseTypeSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    if (!JS_IsObject(self) || argc < 1)
        return JS_UNDEFINED;
    std::string type = toStdString(ctx, argv[0]);
    // Types we cannot give are ignored, as browsers ignore unknown ones.
    if (type == "" || type == "text" || type == "document" || type == "json")
        JS_DefinePropertyValueStr(ctx, self, "__responseType", newString(ctx, type),
                                  JS_PROP_CONFIGURABLE | JS_PROP_WRITABLE);
    return JS_UNDEFINED;
}

// response: the text, or by responseType the document or the parsed JSON.
JSValue xhrResponse(JSContext* ctx, JSValueConst self, int, JSValueConst*, int, JSValue* data) {
    // data[0] holds the responseText getter captured at installation, which serves every type
    // other than "document" and "json".
    if (!JS_IsObject(self))
        return JS_ThrowTypeError(ctx, "Illegal invocation");
    std::string type = stringProperty(ctx, self, "__responseType");
    if (type == "document")
        return xhrDocument(ctx, self);
    if (type == "json") {
        JSValue state = JS_GetPropertyStr(ctx, self, "readyState");
        int32_t readyState = 0;
        JS_ToInt32(ctx, &readyState, state);
        JS_FreeValue(ctx, state);
        if (readyState != 4)
            return JS_NULL;
        std::string text = stringProperty(ctx, self, "responseText");
        // JS_ParseJSON needs a zero byte after the text, which c_str() provides. The value is not
        // cached, so each read parses again and returns a new object.
        JSValue v = JS_ParseJSON(ctx, text.c_str(), text.size(), "<response>");
        // Text that is not valid JSON gives null instead of an exception, so the pending one is
        // cleared first.
        if (JS_IsException(v)) {
            JS_FreeValue(ctx, JS_GetException(ctx));
            return JS_NULL;
        }
        return v;
    }
    // The request's own getter of the text.
    return JS_Call(ctx, data[0], self, 0, nullptr);
}

void defineGetter(JSContext* ctx, JSValueConst obj, const char* name, JSValue getter,
                  JSValue setter = JS_UNDEFINED) {
    JSAtom atom = JS_NewAtom(ctx, name);
    // JS_DefinePropertyGetSet takes over getter and setter, so callers must not free them
    // afterwards. Only the atom is still owned here.
    JS_DefinePropertyGetSet(ctx, obj, atom, getter, setter, JS_PROP_CONFIGURABLE | JS_PROP_ENUMERABLE);
    JS_FreeAtom(ctx, atom);
}

JSValue illegalConstructor(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    return JS_ThrowTypeError(ctx, "Illegal constructor");
}

// String(obj) names the interface: "[object XMLDocument]".
void setToStringTag(JSContext* ctx, JSValueConst proto, const char* name) {
    static const char kTag[] = "Symbol.toStringTag";
    // The symbol is obtained by evaluating its name in the global scope, so this has to run while
    // Symbol is still the built-in. The length leaves out the terminating zero.
    JSValue symbol = JS_Eval(ctx, kTag, sizeof kTag - 1, "<xml>", JS_EVAL_TYPE_GLOBAL);
    JSAtom atom = JS_ValueToAtom(ctx, symbol);
    JS_DefinePropertyValue(ctx, proto, atom, JS_NewString(ctx, name), JS_PROP_CONFIGURABLE);
    JS_FreeAtom(ctx, atom);
    JS_FreeValue(ctx, symbol);
}

void makeInterface(JSContext* ctx, JSValueConst global, const char* name, JSValueConst proto,
                   JSCFunction* construct = illegalConstructor) {
    setToStringTag(ctx, proto, name);
    JSValue ctor = JS_NewCFunction2(
        ctx, construct, name, 0,
        construct == illegalConstructor ? JS_CFUNC_constructor_or_func : JS_CFUNC_constructor, 0);
    // Links the two both ways: ctor.prototype is proto and proto.constructor is ctor. proto is
    // only borrowed, so the caller still frees its own reference.
    JS_SetConstructor(ctx, ctor, proto);
    setValue(ctx, global, name, ctor);
}

}  // namespace

// Extends prototypes that the script context already holds, so those for Node, Element, Text,
// CharacterData and Document must be set up before this is called.
void installXmlBindings(ScriptContext& sc, JSContext* ctx, JSValueConst global) {
    // Node types of XML.
    JSValue node = sc.proto(Proto::Node);
    static const JSCFunctionListEntry nodeConstants[] = {
        intEntry("CDATA_SECTION_NODE", 4),
        intEntry("PROCESSING_INSTRUCTION_NODE", 7),
    };
    setFunctionList(ctx, node, nodeConstants);
    static const JSCFunctionListEntry nodeMethods[] = {
        functionEntry("lookupNamespaceURI", 1, nodeLookupNamespaceUri),
        functionEntry("lookupPrefix", 1, nodeLookupPrefix),
        functionEntry("isDefaultNamespace", 1, nodeIsDefaultNamespace),
    };
    setFunctionList(ctx, node, nodeMethods);
    defineFunction(ctx, sc.proto(Proto::Element), "getElementsByTagNameNS", getElementsByTagNameNs, 2);
    JSValue nodeCtor = JS_GetPropertyStr(ctx, global, "Node");
    // The constants go on the constructor as well as the prototype, so both
    // Node.CDATA_SECTION_NODE and node.CDATA_SECTION_NODE work.
    if (JS_IsObject(nodeCtor))
        setFunctionList(ctx, nodeCtor, nodeConstants);
    JS_FreeValue(ctx, nodeCtor);
    // The prototype chains make a CDATA section inherit the members of Text, a processing
    // instruction those of CharacterData, and an XML document those of Document.
    JSValue cdata = JS_NewObjectProto(ctx, sc.proto(Proto::Text));
    JSValue pi = JS_NewObjectProto(ctx, sc.proto(Proto::CharacterData));
    defineAccessor(ctx, pi, "target", piTarget);
    JSValue xmlDocument = JS_NewObjectProto(ctx, sc.proto(Proto::Document));
    // The context is given a reference of its own. The local ones are needed by makeInterface
    // below and are freed after it.
    sc.setProto(Proto::CDATASection, JS_DupValue(ctx, cdata));
    sc.setProto(Proto::ProcessingInstruction, JS_DupValue(ctx, pi));
    sc.setProto(Proto::XMLDocument, JS_DupValue(ctx, xmlDocument));
    makeInterface(ctx, global, "CDATASection", cdata);
    makeInterface(ctx, global, "ProcessingInstruction", pi);
    makeInterface(ctx, global, "XMLDocument", xmlDocument);
    for (JSValue p : {cdata, pi, xmlDocument})
        JS_FreeValue(ctx, p);

    // Document members.
    JSValue document = sc.proto(Proto::Document);
    static const JSCFunctionListEntry documentMethods[] = {
        functionEntry("createCDATASection", 1, documentCreateCdata),
        functionEntry("createProcessingInstruction", 2, documentCreatePi),
        functionEntry("getElementsByTagNameNS", 2, getElementsByTagNameNs),
        functionEntry("importNode", 2, documentImportNode),
    };
    setFunctionList(ctx, document, documentMethods);
    static const FieldAccessor documentFields[] = {
        {"contentType", kContentType, false},    {"characterSet", kCharacterSet, false},
        {"charset", kCharacterSet, false},       {"inputEncoding", kCharacterSet, false},
        {"xmlEncoding", kXmlEncoding, false},    {"xmlVersion", kXmlVersion, false},
        {"xmlStandalone", kXmlStandalone, false}};
    defineFieldAccessors(ctx, document, documentFields, documentXmlGet);
    JSValue implementation = JS_NewObject(ctx);
    static const JSCFunctionListEntry implMethods[] = {
        functionEntry("createDocument", 3, implCreateDocument),
        functionEntry("createHTMLDocument", 1, implCreateHtmlDocument),
        functionEntry("createDocumentType", 3, implCreateDocumentType),
        functionEntry("hasFeature", 0, implHasFeature),
    };
    setFunctionList(ctx, implementation, implMethods);
    // The methods sit on the single implementation object itself. This prototype carries only the
    // string tag and the link to the constructor, which is what makes instanceof DOMImplementation
    // work.
    JSValue implProto = JS_NewObject(ctx);
    JS_SetPrototype(ctx, implementation, implProto);
    makeInterface(ctx, global, "DOMImplementation", implProto);
    JS_FreeValue(ctx, implProto);
    defineGetter(ctx, document, "implementation",
                 JS_NewCFunctionData(ctx, documentImplementation, 0, 0, 1, &implementation));
    // JS_NewCFunctionData has taken its own reference to the object, which lives on through the
    // getter.
    JS_FreeValue(ctx, implementation);

    // DOMParser and XMLSerializer.
    JSValue parser = JS_NewObject(ctx);
    defineFunction(ctx, parser, "parseFromString", domParserParse, 2);
    makeInterface(ctx, global, "DOMParser", parser, domParserConstruct);
    JS_FreeValue(ctx, parser);
    JSValue serializer = JS_NewObject(ctx);
    defineFunction(ctx, serializer, "serializeToString", xmlSerializerSerialize, 1);
    makeInterface(ctx, global, "XMLSerializer", serializer, xmlSerializerConstruct);
    JS_FreeValue(ctx, serializer);

    // XMLHttpRequest: responseXML, responseType and a response that follows it.
    JSValue request = sc.proto(Proto::Request);
    // A context without a request prototype skips this whole block.
    if (JS_IsObject(request)) {
        defineAccessor(ctx, request, "responseXML", xhrResponseXml);
        defineAccessor(ctx, request, "responseType", xhrResponseTypeGet, xhrResponseTypeSet);
        JSAtom atom = JS_NewAtom(ctx, "responseText");
        JSPropertyDescriptor desc;
        // response is replaced only if responseText is already an own property of the prototype,
        // because its getter is what xhrResponse falls back on. The request's own bindings must
        // therefore be installed first.
        if (JS_GetOwnProperty(ctx, &desc, request, atom) > 0) {
            defineGetter(ctx, request, "response",
                         JS_NewCFunctionData(ctx, xhrResponse, 0, 0, 1, &desc.getter));
            // The descriptor's three values are owned by this function. The getter can be released
            // because the new function holds its own reference to it.
            JS_FreeValue(ctx, desc.getter);
            JS_FreeValue(ctx, desc.setter);
            JS_FreeValue(ctx, desc.value);
        }
        JS_FreeAtom(ctx, atom);
    }
}

}  // namespace wke
