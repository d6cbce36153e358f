// Document: its parts, title, cookie, readiness, element lookup, node
// factories and document.write.
#include "bindings/NodeWrappers.h"
#include "core/Text.h"
#include "dom/Event.h"
#include "loader/DocumentLoader.h"
#include "page/WebView.h"

namespace wke {

namespace {

// These values travel as the magic number from the accessor table in makeDocumentPrototype to
// documentGet and documentSet, so one getter and one setter serve all the properties.
enum DocumentField {
    kDocumentElement,
    kHead,
    kBody,
    kTitle,
    kReadyState,
    kUrl,
    kCookie,
    kDefaultView,
    kLocation,
    kCompatMode,
    kDoctype,
};

// When self yields no document, JS_EXCEPTION goes back to QuickJS, which treats the call as having
// thrown. Otherwise magic picks the property.
JSValue documentGet(JSContext* ctx, JSValueConst self, int, JSValueConst*, int magic) {
    Document* d = thisDocument(ctx, self);
    if (!d)
        return JS_EXCEPTION;
    switch (magic) {
    case kDocumentElement:
        return wrapNode(ctx, d->documentElement());
    case kHead:
        return wrapNode(ctx, d->head());
    case kBody:
        return wrapNode(ctx, d->body());
    case kTitle:
        return newString(ctx, d->title());
    case kReadyState:
        return JS_NewString(ctx, d->readyStateName());
    case kUrl:
        return newString(ctx, d->url().toString());
    // With no view, or with cookies turned off in it, scripts read an empty string rather than get
    // an error.
    case kCookie: {
        ScriptContext* sc = ScriptContext::from(ctx);
        bool enabled = sc && sc->view() && sc->view()->cookiesEnabled();
        return newString(ctx, enabled ? d->cookie() : std::string());
    }
    // This is the global object of the calling context, returned as a new reference that the
    // caller owns.
    case kDefaultView:
        return JS_GetGlobalObject(ctx);
    // Only Quirks reports BackCompat; any other mode counts as CSS1Compat.
    case kCompatMode:
        return JS_NewString(ctx, d->mode() == Document::Mode::Quirks ? "BackCompat" : "CSS1Compat");
    // Only direct children of the document are searched, and the first doctype wins. Without one
    // the result is null.
    case kDoctype:
        for (Node* c = d->firstChild(); c; c = c->nextSibling())
            if (c->nodeType() == NodeType::DocumentType)
                return wrapNode(ctx, c);
        return JS_NULL;
    // The value is read from the global object, so both share one location. The property read
    // returns its own reference, which stays valid after g is freed.
    case kLocation: {
        JSValue g = JS_GetGlobalObject(ctx);
        JSValue l = JS_GetPropertyStr(ctx, g, "location");
        JS_FreeValue(ctx, g);
        return l;
    }
    }
    return JS_UNDEFINED;
}

// Only kTitle and kCookie have an effect; any other field falls through and is silently ignored.
JSValue documentSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int magic) {
    Document* d = thisDocument(ctx, self);
    if (!d)
        return JS_EXCEPTION;
    if (argc < 1)
        return JS_UNDEFINED;
    std::string v = toStdString(ctx, argv[0]);
    if (magic == kTitle)
        d->setTitle(v);
    ScriptContext* sc = ScriptContext::from(ctx);
    if (magic == kCookie && sc && sc->view() && sc->view()->cookiesEnabled()) {
        // Keeps name=value pairs; attributes after ";" are dropped.
        std::string pair = std::string(trimWhitespace(v.substr(0, v.find(';'))));
        // Without "=" find gives npos, so the whole pair serves as the name.
        std::string name = pair.substr(0, pair.find('='));
        // The jar is a reference to the document's own string. The new list is built apart in
        // result because the loop still reads the old one.
        std::string& jar = d->cookie();
        std::string result;
        size_t i = 0;
        // Copies each cookie except the one being replaced. With the jar "a=1; b=2" and the input
        // "a=3; path=/", the pair is "a=3", "a=1" is skipped, "b=2" is kept, and the jar ends as
        // "b=2; a=3". A replaced cookie thus moves to the end.
        while (i < jar.size()) {
            size_t end = jar.find("; ", i);
            // The last item has no separator after it. Taking the jar's size as its end puts i
            // past the size below, which ends the loop.
            if (end == std::string::npos)
                end = jar.size();
            std::string item = jar.substr(i, end - i);
            if (item.substr(0, item.find('=')) != name)
                result += (result.empty() ? "" : "; ") + item;
            i = end + 2;
        }
        // Empty input adds nothing, so no stray separator is left in the jar.
        if (!pair.empty())
            result += (result.empty() ? "" : "; ") + pair;
        jar = result;
    }
    return JS_UNDEFINED;
}

// Called without an id, it returns null rather than throwing.
JSValue documentGetElementById(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Document* d = thisDocument(ctx, self);
    if (!d)
        return JS_EXCEPTION;
    if (!d || argc < 1)
        return JS_NULL;
    return wrapNode(ctx, d->getElementById(toStdString(ctx, argv[0])));
}

JSValue documentCreateElement(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Document* d = thisDocument(ctx, self);
    if (!d)
        return JS_EXCEPTION;
    if (!d || argc < 1)
        return JS_ThrowTypeError(ctx, "createElement: a name is required");
    // An XML document keeps the name's case; its elements are in no
    // namespace unless it is an XHTML document.
    std::string name = toStdString(ctx, argv[0]);
    // In a document that isn't XML, "DIV" and "div" create the same element name.
    if (!d->isXml())
        name = asciiLower(name);
    // Rejects an empty name and characters that would break the tag when written as markup. The
    // error is a TypeError carrying the DOM error's name as its message.
    if (name.empty() || name.find_first_of(" <>\"'/=") != std::string::npos)
        return JS_ThrowTypeError(ctx, "InvalidCharacterError");
    bool xhtml = !d->isXml() || d->contentType() == "application/xhtml+xml";
    // The RefPtr keeps the new element alive while wrapNode works and drops its reference on
    // return, so from then on the wrapper must keep the node alive. The other factories here
    // follow the same pattern.
    RefPtr<Node> e(new Element(d, name, xhtml ? Namespace::Html : Namespace::None));
    return wrapNode(ctx, e.get());
}

// createElementNS(namespace, qualifiedName).
JSValue documentCreateElementNs(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Document* d = thisDocument(ctx, self);
    if (!d)
        return JS_EXCEPTION;
    if (argc < 2)
        return JS_ThrowTypeError(ctx, "createElementNS: two arguments are required");
    // Null and undefined are tested before conversion, since JavaScript would turn them into the
    // words "null" and "undefined". Both mean no namespace, as does an empty string.
    std::string uri =
        JS_IsNull(argv[0]) || JS_IsUndefined(argv[0]) ? std::string() : toStdString(ctx, argv[0]);
    std::string name = toStdString(ctx, argv[1]);
    if (name.empty() || name.find_first_of(" <>\"'/=") != std::string::npos)
        return JS_ThrowTypeError(ctx, "InvalidCharacterError");
    // Splits at the first colon: "svg:rect" gives prefix "svg" and name "rect". The prefix is only
    // stored; the namespace comes from the URI alone. Unlike createElement, the case of the name
    // is kept.
    size_t colon = name.find(':');
    std::string prefix;
    if (colon != std::string::npos) {
        prefix = name.substr(0, colon);
        name = name.substr(colon + 1);
    }
    Namespace ns = uri == "http://www.w3.org/1999/xhtml"         ? Namespace::Html
                   : uri == "http://www.w3.org/2000/svg"         ? Namespace::Svg
                   : uri == "http://www.w3.org/1998/Math/MathML" ? Namespace::MathMl
                   : uri.empty()                                 ? Namespace::None
                                                                 : Namespace::Other;
    // The URI text is passed on only for Other, because the enum value already identifies the
    // known namespaces.
    RefPtr<Element> e(new Element(d, name, ns, ns == Namespace::Other ? uri : std::string()));
    e->setPrefix(prefix);
    return wrapNode(ctx, e.get());
}

JSValue documentGetElementsByName(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Document* d = thisDocument(ctx, self);
    if (!d)
        return JS_EXCEPTION;
    std::string name = argc > 0 ? toStdString(ctx, argv[0]) : std::string();
    // The lambda captures the name by value, since the collection can run it after this function
    // has returned.
    return newLiveCollection(
        ctx, d,
        [name](const Element* e) {
            // Elements outside the HTML namespace never match, and neither do those lacking the
            // attribute. Searching for an empty name therefore finds only elements whose name
            // attribute is present and empty.
            const std::string* v = e->isHtml() ? e->attribute("name") : nullptr;
            return v && *v == name;
        },
        true);
}

JSValue documentCreateText(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Document* d = thisDocument(ctx, self);
    if (!d)
        return JS_EXCEPTION;
    if (!d)
        return JS_NULL;
    // A missing argument gives an empty text node, not an error.
    RefPtr<Node> t(new Text(d, argc > 0 ? toStdString(ctx, argv[0]) : std::string()));
    return wrapNode(ctx, t.get());
}

JSValue documentCreateComment(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Document* d = thisDocument(ctx, self);
    if (!d)
        return JS_EXCEPTION;
    if (!d)
        return JS_NULL;
    RefPtr<Node> c(new Comment(d, argc > 0 ? toStdString(ctx, argv[0]) : std::string()));
    return wrapNode(ctx, c.get());
}

JSValue documentCreateFragment(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Document* d = thisDocument(ctx, self);
    if (!d)
        return JS_EXCEPTION;
    if (!d)
        return JS_NULL;
    RefPtr<Node> f(new DocumentFragment(d));
    return wrapNode(ctx, f.get());
}

// The argument isn't read: whatever interface name is passed, the script gets a plain Event.
JSValue documentCreateEvent(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    ScriptContext* sc = ScriptContext::from(ctx);
    if (!sc)
        return JS_NULL;
    return sc->newEvent(new Event);
}

// Magic numbers that let documentStream serve four methods.
enum { kOpen, kWrite, kWriteln, kClose };

// document.open/write/writeln/close act on the document's own page (a
// frame's document written from its parent too): while its parser runs,
// writes go into the source after the running script; afterwards they
// replace the document's content.
JSValue documentStream(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int magic) {
    ScriptContext* sc = ScriptContext::from(ctx);
    Document* d = documentOf(self);
    if (!sc || !d)
        return JS_UNDEFINED;
    // The search starts at the top view, so a document in another frame is found as well. From
    // here on owner, the context of the page showing d, matters rather than the calling one.
    WebView* v = sc->view() ? sc->view()->topView()->viewOf(d) : nullptr;
    ScriptContext* owner = v ? v->context() : nullptr;
    // The second test catches a page whose context now holds a different document, so late writes
    // through an old reference don't land in the new content.
    if (!owner || owner->document() != d) {
        if (magic == kOpen)
            return JS_DupValue(ctx, self);
        return JS_UNDEFINED;  // a document without a page (DOMParser's) takes no writes
    }
    // A set documentWriter means the parser is running. Opening then leaves the content alone, and
    // only a document past parsing is reopened through the loader.
    if (magic == kOpen) {
        if (!owner->documentWriter())
            v->loader()->documentOpen();
        // self is borrowed, while a returned value belongs to the caller, hence the duplicate.
        return JS_DupValue(ctx, self);
    }
    // Does nothing while the parser is running; otherwise it ends what documentOpen or
    // documentWrite began in the loader.
    if (magic == kClose) {
        if (!owner->documentWriter())
            v->loader()->documentClose();
        return JS_UNDEFINED;
    }
    // All arguments are joined with no separator before being sent, so write("a", 1) delivers "a1"
    // in one piece and markup split between arguments stays together. writeln adds a single
    // newline after the last one.
    std::string text;
    for (int i = 0; i < argc; ++i)
        text += toStdString(ctx, argv[i]);
    if (magic == kWriteln)
        text += "\n";
    // documentWriter() returns a callable, which is tested and then called with the text.
    if (owner->documentWriter())
        owner->documentWriter()(text);
    else
        v->loader()->documentWrite(text);
    return JS_UNDEFINED;
}

}  // namespace

// The object inherits from nodeProto, so documents also have the node members. The caller owns the
// returned reference.
JSValue makeDocumentPrototype(JSContext* ctx, JSValueConst nodeProto) {
    JSValue document = JS_NewObjectProto(ctx, nodeProto);
    defineParentNodeMembers(ctx, document);
    // URL and documentURI share one field. The two entries marked true, title and cookie, are the
    // ones documentSet handles, so a new writable field needs a branch there too.
    static const FieldAccessor fields[] = {{"documentElement", kDocumentElement, false},
                                           {"head", kHead, false},
                                           {"body", kBody, false},
                                           {"title", kTitle, true},
                                           {"readyState", kReadyState, false},
                                           {"URL", kUrl, false},
                                           {"documentURI", kUrl, false},
                                           {"cookie", kCookie, true},
                                           {"defaultView", kDefaultView, false},
                                           {"location", kLocation, false},
                                           {"compatMode", kCompatMode, false},
                                           {"doctype", kDoctype, false}};
    defineFieldAccessors(ctx, document, fields, documentGet, documentSet);
    // The table is static so its entries outlive this call, as QuickJS can create listed functions
    // lazily from them. The last four share documentStream and differ only in their magic number.
    static const JSCFunctionListEntry methods[] = {
        functionEntry("getElementById", 1, documentGetElementById),
        functionEntry("createElement", 1, documentCreateElement),
        functionEntry("createElementNS", 2, documentCreateElementNs),
        functionEntry("getElementsByName", 1, documentGetElementsByName),
        functionEntry("createTextNode", 1, documentCreateText),
        functionEntry("createComment", 1, documentCreateComment),
        functionEntry("createDocumentFragment", 0, documentCreateFragment),
        functionEntry("createEvent", 1, documentCreateEvent),
        functionMagicEntry("open", 0, documentStream, kOpen),
        functionMagicEntry("write", 1, documentStream, kWrite),
        functionMagicEntry("writeln", 1, documentStream, kWriteln),
        functionMagicEntry("close", 0, documentStream, kClose),
    };
    setFunctionList(ctx, document, methods);
    return document;
}

}  // namespace wke
