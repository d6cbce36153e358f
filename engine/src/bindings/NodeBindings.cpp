// The document tree as script sees it: Node, Element, CharacterData, Text,
// Comment, Document and DocumentFragment on one wrapper class whose opaque
// pointer is the node.
#include "bindings/JsUtil.h"
#include "bindings/ScriptContext.h"
#include "bindings/ScriptRuntime.h"
#include "dom/Document.h"
#include "dom/Event.h"
#include "css/Selector.h"
#include "dom/Serializer.h"
#include "html/Parser.h"
#include "core/Text.h"
#include "page/WebView.h"

namespace wke {

namespace {

Node* nodeOf(JSValueConst v) { return static_cast<Node*>(JS_GetOpaque(v, ScriptRuntime::nodeClass())); }

Element* elementOf(JSValueConst v) {
    Node* n = nodeOf(v);
    return n && n->isElement() ? static_cast<Element*>(n) : nullptr;
}

void finalizeNode(JSRuntime* rt, JSValue v) {
    Node* n = nodeOf(v);
    if (!n) return;
    n->wrapperFinalized(rt);
    n->deref();
}

void markNode(JSRuntime* rt, JSValueConst v, JS_MarkFunc* mark) {
    Node* n = nodeOf(v);
    if (!n) return;
    for (auto& l : n->listeners()) JS_MarkValue(rt, l.callback, mark);
}

JSValue wrapNode(JSContext* ctx, Node* n) {
    ScriptContext* sc = ScriptContext::from(ctx);
    return sc && n ? sc->wrap(n) : JS_NULL;
}

JSValue wrapList(JSContext* ctx, const std::vector<Element*>& list) {
    JSValue arr = JS_NewArray(ctx);
    for (size_t i = 0; i < list.size(); ++i) JS_SetPropertyUint32(ctx, arr, uint32_t(i), wrapNode(ctx, list[i]));
    return arr;
}

JSValue throwNotNode(JSContext* ctx) { return JS_ThrowTypeError(ctx, "not a node"); }

void mutated(Node* n) {
    // A control's value shows in its box: layout (and paint) must catch up.
    if (n && n->document()) n->document()->setLayoutDirty();
}

// --- Node ---------------------------------------------------------------

enum NodeField {
    kNodeType, kNodeName, kNodeValue, kParentNode, kParentElement, kChildNodes, kFirstChild, kLastChild,
    kPreviousSibling, kNextSibling, kOwnerDocument, kTextContent, kIsConnected,
};

JSValue nodeGet(JSContext* ctx, JSValueConst self, int, JSValueConst*, int magic) {
    Node* n = nodeOf(self);
    if (!n) return JS_UNDEFINED;
    switch (magic) {
    case kNodeType: return JS_NewInt32(ctx, int(n->nodeType()));
    case kNodeName: return newString(ctx, n->nodeName());
    case kNodeValue:
        return n->isCharacterData() ? newString(ctx, static_cast<CharacterData*>(n)->data()) : JS_NULL;
    case kParentNode: return wrapNode(ctx, n->parent());
    case kParentElement: return wrapNode(ctx, n->parentElement());
    case kChildNodes: {
        JSValue arr = JS_NewArray(ctx);
        uint32_t i = 0;
        for (Node* c = n->firstChild(); c; c = c->nextSibling()) JS_SetPropertyUint32(ctx, arr, i++, wrapNode(ctx, c));
        return arr;
    }
    case kFirstChild: return wrapNode(ctx, n->firstChild());
    case kLastChild: return wrapNode(ctx, n->lastChild());
    case kPreviousSibling: return wrapNode(ctx, n->previousSibling());
    case kNextSibling: return wrapNode(ctx, n->nextSibling());
    case kOwnerDocument: return n->isDocument() ? JS_NULL : wrapNode(ctx, n->document());
    case kTextContent: return n->isDocument() ? JS_NULL : newString(ctx, n->textContent());
    case kIsConnected: return JS_NewBool(ctx, n->isConnected());
    }
    return JS_UNDEFINED;
}

JSValue nodeSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int magic) {
    Node* n = nodeOf(self);
    if (!n || argc < 1) return JS_UNDEFINED;
    std::string text = JS_IsNull(argv[0]) ? std::string() : toStdString(ctx, argv[0]);
    if (magic == kTextContent || (magic == kNodeValue && n->isCharacterData())) n->setTextContent(text);
    return JS_UNDEFINED;
}

JSValue nodeAppendChild(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Node* n = nodeOf(self);
    Node* child = argc > 0 ? nodeOf(argv[0]) : nullptr;
    if (!n || !child) return throwNotNode(ctx);
    if (!n->appendChild(child)) return JS_ThrowTypeError(ctx, "HierarchyRequestError");
    return JS_DupValue(ctx, argv[0]);
}

JSValue nodeInsertBefore(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Node* n = nodeOf(self);
    Node* child = argc > 0 ? nodeOf(argv[0]) : nullptr;
    Node* ref = argc > 1 ? nodeOf(argv[1]) : nullptr;
    if (!n || !child) return throwNotNode(ctx);
    if (argc > 1 && !ref && !JS_IsNull(argv[1]) && !JS_IsUndefined(argv[1])) return throwNotNode(ctx);
    if (!n->insertBefore(child, ref)) return JS_ThrowTypeError(ctx, "HierarchyRequestError");
    return JS_DupValue(ctx, argv[0]);
}

JSValue nodeRemoveChild(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Node* n = nodeOf(self);
    Node* child = argc > 0 ? nodeOf(argv[0]) : nullptr;
    if (!n || !child) return throwNotNode(ctx);
    if (!n->removeChild(child)) return JS_ThrowTypeError(ctx, "NotFoundError: not a child of this node");
    return JS_DupValue(ctx, argv[0]);
}

JSValue nodeReplaceChild(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Node* n = nodeOf(self);
    Node* fresh = argc > 0 ? nodeOf(argv[0]) : nullptr;
    Node* old = argc > 1 ? nodeOf(argv[1]) : nullptr;
    if (!n || !fresh || !old) return throwNotNode(ctx);
    if (old->parent() != n) return JS_ThrowTypeError(ctx, "NotFoundError: not a child of this node");
    if (fresh == old) return JS_DupValue(ctx, argv[1]);
    RefPtr<Node> keep(old);
    if (!n->insertBefore(fresh, old)) return JS_ThrowTypeError(ctx, "HierarchyRequestError");
    n->removeChild(old);
    return JS_DupValue(ctx, argv[1]);
}

JSValue nodeCloneNode(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Node* n = nodeOf(self);
    if (!n || n->isDocument()) return JS_NULL;
    bool deep = argc > 0 && JS_ToBool(ctx, argv[0]) > 0;
    RefPtr<Node> copy = n->cloneNode(n->document(), deep);
    return wrapNode(ctx, copy.get());
}

JSValue nodeContains(JSContext*, JSValueConst self, int argc, JSValueConst* argv) {
    Node* n = nodeOf(self);
    Node* other = argc > 0 ? nodeOf(argv[0]) : nullptr;
    return JS_NewBool(nullptr, n && other && n->contains(other));
}

JSValue nodeHasChildNodes(JSContext*, JSValueConst self, int, JSValueConst*) {
    Node* n = nodeOf(self);
    return JS_NewBool(nullptr, n && n->firstChild());
}

JSValue nodeCompareDocumentPosition(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Node* a = nodeOf(self);
    Node* b = argc > 0 ? nodeOf(argv[0]) : nullptr;
    if (!a || !b) return throwNotNode(ctx);
    if (a == b) return JS_NewInt32(ctx, 0);
    Node* ra = a; while (ra->parent()) ra = ra->parent();
    Node* rb = b; while (rb->parent()) rb = rb->parent();
    if (ra != rb) return JS_NewInt32(ctx, 1 | 32 | (a < b ? 4 : 2));
    if (a->contains(b)) return JS_NewInt32(ctx, 16 | 4);
    if (b->contains(a)) return JS_NewInt32(ctx, 8 | 2);
    for (Node* n = ra; n; n = n->nextInPreOrder(ra)) {
        if (n == a) return JS_NewInt32(ctx, 4); // b follows
        if (n == b) return JS_NewInt32(ctx, 2); // b precedes
    }
    return JS_NewInt32(ctx, 0);
}

std::vector<EventListener>* listenersOf(JSContext* ctx, JSValueConst self, bool* window) {
    ScriptContext* sc = ScriptContext::from(ctx);
    *window = false;
    if (Node* n = nodeOf(self)) return &n->listeners();
    if (!sc) return nullptr;
    *window = true;
    return &sc->windowListeners();
}

bool captureFlag(JSContext* ctx, int argc, JSValueConst* argv, bool* once) {
    *once = false;
    if (argc < 3) return false;
    if (JS_IsObject(argv[2])) {
        JSValue c = JS_GetPropertyStr(ctx, argv[2], "capture");
        JSValue o = JS_GetPropertyStr(ctx, argv[2], "once");
        bool capture = JS_ToBool(ctx, c) > 0;
        *once = JS_ToBool(ctx, o) > 0;
        JS_FreeValue(ctx, c);
        JS_FreeValue(ctx, o);
        return capture;
    }
    return JS_ToBool(ctx, argv[2]) > 0;
}

} // namespace

// Shared with the window (WindowBindings.cpp): the global object is the
// window, nodes carry their own lists.
JSValue addEventListenerImpl(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    if (argc < 2 || !JS_IsObject(argv[1])) return JS_UNDEFINED;
    bool window, once;
    auto* list = listenersOf(ctx, self, &window);
    if (!list) return JS_UNDEFINED;
    std::string type = toStdString(ctx, argv[0]);
    bool capture = captureFlag(ctx, argc, argv, &once);
    for (auto& l : *list)
        if (!l.removed && l.type == type && l.capture == capture &&
            JS_VALUE_GET_PTR(l.callback) == JS_VALUE_GET_PTR(argv[1]))
            return JS_UNDEFINED;
    // Drop entries removed earlier, now that no dispatch holds positions.
    std::vector<EventListener> kept;
    for (auto& l : *list) {
        if (l.removed) JS_FreeValue(ctx, l.callback);
        else kept.push_back(l);
    }
    *list = std::move(kept);
    list->push_back({type, JS_DupValue(ctx, argv[1]), capture, once, false});
    return JS_UNDEFINED;
}

JSValue removeEventListenerImpl(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    if (argc < 2) return JS_UNDEFINED;
    bool window, once;
    auto* list = listenersOf(ctx, self, &window);
    if (!list) return JS_UNDEFINED;
    std::string type = toStdString(ctx, argv[0]);
    bool capture = captureFlag(ctx, argc, argv, &once);
    for (auto& l : *list)
        if (!l.removed && l.type == type && l.capture == capture &&
            JS_VALUE_GET_PTR(l.callback) == JS_VALUE_GET_PTR(argv[1]))
            l.removed = true;
    return JS_UNDEFINED;
}

JSValue dispatchEventImpl(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    ScriptContext* sc = ScriptContext::from(ctx);
    if (!sc || argc < 1 || !JS_GetOpaque(argv[0], ScriptRuntime::eventClass()))
        return JS_ThrowTypeError(ctx, "dispatchEvent: not an event");
    Node* n = nodeOf(self);
    JSValue ev = JS_DupValue(ctx, argv[0]);
    if (n) sc->dispatch(n, ev);
    else sc->dispatchToWindow(ev);
    auto* e = static_cast<Event*>(JS_GetOpaque(ev, ScriptRuntime::eventClass()));
    bool notCancelled = !(e && e->defaultPrevented);
    JS_FreeValue(ctx, ev);
    return JS_NewBool(ctx, notCancelled);
}

namespace {

// --- Element ------------------------------------------------------------

enum ElementField {
    kTagName, kLocalName, kId, kClassName, kInnerHTML, kOuterHTML, kChildren, kFirstElementChild,
    kLastElementChild, kNextElementSibling, kPreviousElementSibling, kChildElementCount, kAttributes,
};

JSValue elementGet(JSContext* ctx, JSValueConst self, int, JSValueConst*, int magic) {
    Element* e = elementOf(self);
    Node* n = nodeOf(self);
    if (!n) return JS_UNDEFINED;
    switch (magic) {
    case kTagName: return e ? newString(ctx, e->nodeName()) : JS_UNDEFINED;
    case kLocalName: return e ? newString(ctx, e->localName()) : JS_UNDEFINED;
    case kId: return e ? newString(ctx, e->attributeOr("id")) : JS_UNDEFINED;
    case kClassName: return e ? newString(ctx, e->attributeOr("class")) : JS_UNDEFINED;
    case kInnerHTML: return newString(ctx, serializeChildren(n));
    case kOuterHTML: return newString(ctx, serializeNode(n));
    case kChildren: {
        std::vector<Element*> list;
        for (Node* c = n->firstChild(); c; c = c->nextSibling())
            if (c->isElement()) list.push_back(static_cast<Element*>(c));
        return wrapList(ctx, list);
    }
    case kFirstElementChild:
        for (Node* c = n->firstChild(); c; c = c->nextSibling())
            if (c->isElement()) return wrapNode(ctx, c);
        return JS_NULL;
    case kLastElementChild:
        for (Node* c = n->lastChild(); c; c = c->previousSibling())
            if (c->isElement()) return wrapNode(ctx, c);
        return JS_NULL;
    case kNextElementSibling: return e ? wrapNode(ctx, e->nextElementSibling()) : JS_NULL;
    case kPreviousElementSibling: return e ? wrapNode(ctx, e->previousElementSibling()) : JS_NULL;
    case kChildElementCount: {
        int count = 0;
        for (Node* c = n->firstChild(); c; c = c->nextSibling()) count += c->isElement();
        return JS_NewInt32(ctx, count);
    }
    case kAttributes: {
        JSValue arr = JS_NewArray(ctx);
        if (e) {
            uint32_t i = 0;
            for (auto& a : e->attributes()) {
                JSValue attr = JS_NewObject(ctx);
                setValue(ctx, attr, "name", newString(ctx, a.name));
                setValue(ctx, attr, "value", newString(ctx, a.value));
                setValue(ctx, attr, "nodeName", newString(ctx, a.name));
                setValue(ctx, attr, "specified", JS_TRUE);
                JS_SetPropertyUint32(ctx, arr, i++, attr);
            }
        }
        return arr;
    }
    }
    return JS_UNDEFINED;
}

JSValue elementSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int magic) {
    Node* n = nodeOf(self);
    Element* e = elementOf(self);
    if (!n || argc < 1) return JS_UNDEFINED;
    std::string value = toStdString(ctx, argv[0]);
    switch (magic) {
    case kId:
        if (e) e->setAttribute("id", value);
        break;
    case kClassName:
        if (e) e->setAttribute("class", value);
        break;
    case kInnerHTML: {
        if (!n->isContainer()) break;
        RefPtr<Node> fragment(new DocumentFragment(n->document()));
        parseFragment(n->document(), fragment.get(), value);
        n->removeAllChildren();
        n->appendChild(fragment.get());
        break;
    }
    }
    return JS_UNDEFINED;
}

// Attributes reflected as properties of the same name.
const char* const kReflected[] = {"name", "type", "href", "src", "title", "alt", "rel", "target",
                                  "placeholder", "lang", "dir", "action", "method"};

JSValue reflectedGet(JSContext* ctx, JSValueConst self, int, JSValueConst*, int magic) {
    Element* e = elementOf(self);
    return e ? newString(ctx, e->attributeOr(kReflected[magic])) : JS_UNDEFINED;
}

JSValue reflectedSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int magic) {
    Element* e = elementOf(self);
    if (e && argc > 0) e->setAttribute(kReflected[magic], toStdString(ctx, argv[0]));
    return JS_UNDEFINED;
}

// value and checked live on the element wrapper once script sets them;
// until then they come from the attributes.
JSValue valueGet(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Element* e = elementOf(self);
    if (!e) return JS_UNDEFINED;
    JSValue own = JS_GetPropertyStr(ctx, self, "__value");
    if (!JS_IsUndefined(own)) return own;
    if (e->hasTag("textarea")) return newString(ctx, e->textContent());
    return newString(ctx, e->attributeOr("value"));
}

JSValue valueSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    if (argc < 1) return JS_UNDEFINED;
    JS_DefinePropertyValueStr(ctx, self, "__value", newString(ctx, toStdString(ctx, argv[0])),
                              JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
    mutated(nodeOf(self));
    return JS_UNDEFINED;
}

JSValue elementGetAttribute(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Element* e = elementOf(self);
    if (!e || argc < 1) return JS_NULL;
    const std::string* v = e->attribute(asciiLower(toStdString(ctx, argv[0])));
    return v ? newString(ctx, *v) : JS_NULL;
}

JSValue elementSetAttribute(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Element* e = elementOf(self);
    if (!e || argc < 2) return JS_UNDEFINED;
    std::string name = asciiLower(toStdString(ctx, argv[0]));
    if (name.empty()) return JS_ThrowTypeError(ctx, "InvalidCharacterError");
    e->setAttribute(name, toStdString(ctx, argv[1]));
    return JS_UNDEFINED;
}

JSValue elementRemoveAttribute(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Element* e = elementOf(self);
    if (e && argc > 0) e->removeAttribute(asciiLower(toStdString(ctx, argv[0])));
    return JS_UNDEFINED;
}

JSValue elementHasAttribute(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Element* e = elementOf(self);
    return JS_NewBool(ctx, e && argc > 0 && e->hasAttribute(asciiLower(toStdString(ctx, argv[0]))));
}

JSValue getElementsByTagName(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Node* root = nodeOf(self);
    if (!root || argc < 1) return JS_NewArray(ctx);
    std::string tag = asciiLower(toStdString(ctx, argv[0]));
    std::vector<Element*> list;
    for (Node* n = root->firstChild(); n; n = n->nextInPreOrder(root))
        if (n->isElement() && (tag == "*" || static_cast<Element*>(n)->localName() == tag))
            list.push_back(static_cast<Element*>(n));
    return wrapList(ctx, list);
}

JSValue getElementsByClassName(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Node* root = nodeOf(self);
    if (!root || argc < 1) return JS_NewArray(ctx);
    std::string classes = toStdString(ctx, argv[0]);
    std::vector<std::string> wanted;
    size_t i = 0;
    while (i < classes.size()) {
        while (i < classes.size() && isHtmlSpace(classes[i])) ++i;
        size_t j = i;
        while (j < classes.size() && !isHtmlSpace(classes[j])) ++j;
        if (j > i) wanted.push_back(classes.substr(i, j - i));
        i = j;
    }
    std::vector<Element*> list;
    if (!wanted.empty())
        for (Node* n = root->firstChild(); n; n = n->nextInPreOrder(root)) {
            if (!n->isElement()) continue;
            bool all = true;
            for (auto& w : wanted) all = all && static_cast<Element*>(n)->hasClass(w);
            if (all) list.push_back(static_cast<Element*>(n));
        }
    return wrapList(ctx, list);
}

std::optional<SelectorList> selectorArg(JSContext* ctx, int argc, JSValueConst* argv) {
    if (argc < 1) return std::nullopt;
    return SelectorList::parse(toStdString(ctx, argv[0]));
}

JSValue throwSelector(JSContext* ctx) {
    return JS_ThrowSyntaxError(ctx, "SyntaxError: the selector is not valid or not supported");
}

JSValue querySelector(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Node* root = nodeOf(self);
    if (!root) return JS_NULL;
    auto sel = selectorArg(ctx, argc, argv);
    if (!sel) return throwSelector(ctx);
    return wrapNode(ctx, sel->first(root));
}

JSValue querySelectorAll(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Node* root = nodeOf(self);
    if (!root) return JS_NewArray(ctx);
    auto sel = selectorArg(ctx, argc, argv);
    if (!sel) return throwSelector(ctx);
    return wrapList(ctx, sel->all(root));
}

JSValue elementMatches(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Element* e = elementOf(self);
    auto sel = selectorArg(ctx, argc, argv);
    if (!sel) return throwSelector(ctx);
    return JS_NewBool(ctx, e && sel->matches(e));
}

JSValue elementClick(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    ScriptContext* sc = ScriptContext::from(ctx);
    Node* n = nodeOf(self);
    if (!sc || !n) return JS_UNDEFINED;
    auto* e = new Event;
    e->type = "click";
    e->bubbles = e->cancelable = true;
    JSValue ev = sc->newEvent(e);
    sc->dispatch(n, ev);
    JS_FreeValue(ctx, ev);
    return JS_UNDEFINED;
}

JSValue elementNoop(JSContext*, JSValueConst, int, JSValueConst*) { return JS_UNDEFINED; }

// --- CharacterData --------------------------------------------------------

JSValue dataGet(JSContext* ctx, JSValueConst self, int, JSValueConst*, int magic) {
    Node* n = nodeOf(self);
    if (!n || !n->isCharacterData()) return JS_UNDEFINED;
    const std::string& d = static_cast<CharacterData*>(n)->data();
    if (magic == 1) {
        JSValue s = newString(ctx, d);
        JSValue len = JS_GetPropertyStr(ctx, s, "length");
        JS_FreeValue(ctx, s);
        return len;
    }
    return newString(ctx, d);
}

JSValue dataSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int) {
    Node* n = nodeOf(self);
    if (n && n->isCharacterData() && argc > 0) static_cast<CharacterData*>(n)->setData(toStdString(ctx, argv[0]));
    return JS_UNDEFINED;
}

// --- Document -------------------------------------------------------------

Document* documentOf(JSValueConst v) {
    Node* n = nodeOf(v);
    return n && n->isDocument() ? static_cast<Document*>(n) : nullptr;
}

enum DocumentField { kDocumentElement, kHead, kBody, kTitle, kReadyState, kUrl, kCookie, kDefaultView, kLocation };

JSValue documentGet(JSContext* ctx, JSValueConst self, int, JSValueConst*, int magic) {
    Document* d = documentOf(self);
    if (!d) return JS_UNDEFINED;
    switch (magic) {
    case kDocumentElement: return wrapNode(ctx, d->documentElement());
    case kHead: return wrapNode(ctx, d->head());
    case kBody: return wrapNode(ctx, d->body());
    case kTitle: return newString(ctx, d->title());
    case kReadyState: return JS_NewString(ctx, d->readyStateName());
    case kUrl: return newString(ctx, d->url().toString());
    case kCookie: {
        ScriptContext* sc = ScriptContext::from(ctx);
        bool enabled = sc && sc->view() && sc->view()->cookiesEnabled();
        return newString(ctx, enabled ? d->cookie() : std::string());
    }
    case kDefaultView: return JS_GetGlobalObject(ctx);
    case kLocation: {
        JSValue g = JS_GetGlobalObject(ctx);
        JSValue l = JS_GetPropertyStr(ctx, g, "location");
        JS_FreeValue(ctx, g);
        return l;
    }
    }
    return JS_UNDEFINED;
}

JSValue documentSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int magic) {
    Document* d = documentOf(self);
    if (!d || argc < 1) return JS_UNDEFINED;
    std::string v = toStdString(ctx, argv[0]);
    if (magic == kTitle) d->setTitle(v);
    ScriptContext* sc = ScriptContext::from(ctx);
    if (magic == kCookie && sc && sc->view() && sc->view()->cookiesEnabled()) {
        // Keeps name=value pairs; attributes after ";" are dropped.
        std::string pair = std::string(trimWhitespace(v.substr(0, v.find(';'))));
        std::string name = pair.substr(0, pair.find('='));
        std::string& jar = d->cookie();
        std::string result;
        size_t i = 0;
        while (i < jar.size()) {
            size_t end = jar.find("; ", i);
            if (end == std::string::npos) end = jar.size();
            std::string item = jar.substr(i, end - i);
            if (item.substr(0, item.find('=')) != name) result += (result.empty() ? "" : "; ") + item;
            i = end + 2;
        }
        if (!pair.empty()) result += (result.empty() ? "" : "; ") + pair;
        jar = result;
    }
    return JS_UNDEFINED;
}

JSValue documentGetElementById(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Document* d = documentOf(self);
    if (!d || argc < 1) return JS_NULL;
    return wrapNode(ctx, d->getElementById(toStdString(ctx, argv[0])));
}

JSValue documentCreateElement(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Document* d = documentOf(self);
    if (!d || argc < 1) return JS_ThrowTypeError(ctx, "createElement: a name is required");
    std::string name = asciiLower(toStdString(ctx, argv[0]));
    if (name.empty() || name.find_first_of(" <>\"'/=") != std::string::npos)
        return JS_ThrowTypeError(ctx, "InvalidCharacterError");
    RefPtr<Node> e(new Element(d, name));
    return wrapNode(ctx, e.get());
}

JSValue documentCreateText(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Document* d = documentOf(self);
    if (!d) return JS_NULL;
    RefPtr<Node> t(new Text(d, argc > 0 ? toStdString(ctx, argv[0]) : std::string()));
    return wrapNode(ctx, t.get());
}

JSValue documentCreateComment(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Document* d = documentOf(self);
    if (!d) return JS_NULL;
    RefPtr<Node> c(new Comment(d, argc > 0 ? toStdString(ctx, argv[0]) : std::string()));
    return wrapNode(ctx, c.get());
}

JSValue documentCreateFragment(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Document* d = documentOf(self);
    if (!d) return JS_NULL;
    RefPtr<Node> f(new DocumentFragment(d));
    return wrapNode(ctx, f.get());
}

JSValue documentCreateEvent(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    ScriptContext* sc = ScriptContext::from(ctx);
    if (!sc) return JS_NULL;
    return sc->newEvent(new Event);
}

JSValue documentWrite(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int newline) {
    ScriptContext* sc = ScriptContext::from(ctx);
    if (!sc || !documentOf(self)) return JS_UNDEFINED;
    std::string text;
    for (int i = 0; i < argc; ++i) text += toStdString(ctx, argv[i]);
    if (newline) text += "\n";
    if (sc->documentWriter()) sc->documentWriter()(text);
    else sc->console("warn", "document.write after the page was parsed is ignored");
    return JS_UNDEFINED;
}

JSValue illegalConstructor(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    return JS_ThrowTypeError(ctx, "Illegal constructor");
}

JSValue makeInterface(JSContext* ctx, JSValueConst global, const char* name, JSValue proto) {
    JSValue ctor = JS_NewCFunction2(ctx, illegalConstructor, name, 0, JS_CFUNC_constructor_or_func, 0);
    JS_SetConstructor(ctx, ctor, proto);
    setValue(ctx, global, name, ctor);
    return proto;
}

} // namespace

void registerNodeClass(JSRuntime* rt, JSClassID id) {
    JSClassDef def = {};
    def.class_name = "Node";
    def.finalizer = finalizeNode;
    def.gc_mark = markNode;
    JS_NewClass(rt, id, &def);
}

void installNodeBindings(ScriptContext& sc, JSContext* ctx, JSValueConst global) {
    // Node
    JSValue node = JS_NewObject(ctx);
    static const FieldAccessor nodeFields[] = {{"nodeType", kNodeType, false},         {"nodeName", kNodeName, false},
                      {"nodeValue", kNodeValue, true},        {"parentNode", kParentNode, false},
                      {"parentElement", kParentElement, false}, {"childNodes", kChildNodes, false},
                      {"firstChild", kFirstChild, false},     {"lastChild", kLastChild, false},
                      {"previousSibling", kPreviousSibling, false}, {"nextSibling", kNextSibling, false},
                      {"ownerDocument", kOwnerDocument, false}, {"textContent", kTextContent, true},
                      {"isConnected", kIsConnected, false}};
    defineFieldAccessors(ctx, node, nodeFields, nodeGet, nodeSet);
    defineFunction(ctx, node, "appendChild", nodeAppendChild, 1);
    defineFunction(ctx, node, "insertBefore", nodeInsertBefore, 2);
    defineFunction(ctx, node, "removeChild", nodeRemoveChild, 1);
    defineFunction(ctx, node, "replaceChild", nodeReplaceChild, 2);
    defineFunction(ctx, node, "cloneNode", nodeCloneNode, 1);
    defineFunction(ctx, node, "contains", nodeContains, 1);
    defineFunction(ctx, node, "hasChildNodes", nodeHasChildNodes, 0);
    defineFunction(ctx, node, "compareDocumentPosition", nodeCompareDocumentPosition, 1);
    defineFunction(ctx, node, "addEventListener", addEventListenerImpl, 2);
    defineFunction(ctx, node, "removeEventListener", removeEventListenerImpl, 2);
    defineFunction(ctx, node, "dispatchEvent", dispatchEventImpl, 1);
    static const struct {
        const char* name;
        int value;
    } nodeTypes[] = {{"ELEMENT_NODE", 1}, {"TEXT_NODE", 3}, {"COMMENT_NODE", 8},
                     {"DOCUMENT_NODE", 9}, {"DOCUMENT_TYPE_NODE", 10}, {"DOCUMENT_FRAGMENT_NODE", 11}};
    for (auto& t : nodeTypes) setValue(ctx, node, t.name, JS_NewInt32(ctx, t.value));

    // Shared by elements, documents and fragments.
    auto addParentNode = [&](JSValueConst p) {
        static const FieldAccessor f[] = {{"children", kChildren},
                                          {"firstElementChild", kFirstElementChild},
                                          {"lastElementChild", kLastElementChild},
                                          {"childElementCount", kChildElementCount}};
        defineFieldAccessors(ctx, p, f, elementGet);
        defineFunction(ctx, p, "querySelector", querySelector, 1);
        defineFunction(ctx, p, "querySelectorAll", querySelectorAll, 1);
        defineFunction(ctx, p, "getElementsByTagName", getElementsByTagName, 1);
        defineFunction(ctx, p, "getElementsByClassName", getElementsByClassName, 1);
    };

    // Element
    JSValue element = JS_NewObjectProto(ctx, node);
    addParentNode(element);
    static const FieldAccessor elementFields[] = {{"tagName", kTagName, false},
                         {"localName", kLocalName, false},
                         {"id", kId, true},
                         {"className", kClassName, true},
                         {"innerHTML", kInnerHTML, true},
                         {"outerHTML", kOuterHTML, false},
                         {"nextElementSibling", kNextElementSibling, false},
                         {"previousElementSibling", kPreviousElementSibling, false},
                         {"attributes", kAttributes, false}};
    defineFieldAccessors(ctx, element, elementFields, elementGet, elementSet);
    for (int i = 0; i < int(sizeof kReflected / sizeof *kReflected); ++i)
        defineMagicAccessor(ctx, element, kReflected[i], reflectedGet, reflectedSet, i);
    defineAccessor(ctx, element, "value", valueGet, valueSet);
    defineFunction(ctx, element, "getAttribute", elementGetAttribute, 1);
    defineFunction(ctx, element, "setAttribute", elementSetAttribute, 2);
    defineFunction(ctx, element, "removeAttribute", elementRemoveAttribute, 1);
    defineFunction(ctx, element, "hasAttribute", elementHasAttribute, 1);
    defineFunction(ctx, element, "matches", elementMatches, 1);
    defineFunction(ctx, element, "webkitMatchesSelector", elementMatches, 1);
    defineFunction(ctx, element, "click", elementClick, 0);
    defineFunction(ctx, element, "focus", elementNoop, 0);
    defineFunction(ctx, element, "blur", elementNoop, 0);

    // Character data
    JSValue data = JS_NewObjectProto(ctx, node);
    defineMagicAccessor(ctx, data, "data", dataGet, dataSet, 0);
    defineMagicAccessor(ctx, data, "length", dataGet, nullptr, 1);
    JSValue text = JS_NewObjectProto(ctx, data);
    JSValue comment = JS_NewObjectProto(ctx, data);

    // Document
    JSValue document = JS_NewObjectProto(ctx, node);
    addParentNode(document);
    static const FieldAccessor documentFields[] = {{"documentElement", kDocumentElement, false},
                          {"head", kHead, false},
                          {"body", kBody, false},
                          {"title", kTitle, true},
                          {"readyState", kReadyState, false},
                          {"URL", kUrl, false},
                          {"documentURI", kUrl, false},
                          {"cookie", kCookie, true},
                          {"defaultView", kDefaultView, false},
                          {"location", kLocation, false}};
    defineFieldAccessors(ctx, document, documentFields, documentGet, documentSet);
    defineFunction(ctx, document, "getElementById", documentGetElementById, 1);
    defineFunction(ctx, document, "createElement", documentCreateElement, 1);
    defineFunction(ctx, document, "createTextNode", documentCreateText, 1);
    defineFunction(ctx, document, "createComment", documentCreateComment, 1);
    defineFunction(ctx, document, "createDocumentFragment", documentCreateFragment, 0);
    defineFunction(ctx, document, "createEvent", documentCreateEvent, 1);
    JS_DefinePropertyValueStr(ctx, document, "write",
                              JS_NewCFunctionMagic(ctx, documentWrite, "write", 1, JS_CFUNC_generic_magic, 0),
                              JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
    JS_DefinePropertyValueStr(ctx, document, "writeln",
                              JS_NewCFunctionMagic(ctx, documentWrite, "writeln", 1, JS_CFUNC_generic_magic, 1),
                              JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);

    JSValue doctype = JS_NewObjectProto(ctx, node);
    JSValue fragment = JS_NewObjectProto(ctx, node);
    addParentNode(fragment);

    sc.setProto(Proto::Node, JS_DupValue(ctx, node));
    sc.setProto(Proto::Element, JS_DupValue(ctx, element));
    sc.setProto(Proto::CharacterData, JS_DupValue(ctx, data));
    sc.setProto(Proto::Text, JS_DupValue(ctx, text));
    sc.setProto(Proto::Comment, JS_DupValue(ctx, comment));
    sc.setProto(Proto::Document, JS_DupValue(ctx, document));
    sc.setProto(Proto::DocumentType, JS_DupValue(ctx, doctype));
    sc.setProto(Proto::Fragment, JS_DupValue(ctx, fragment));

    makeInterface(ctx, global, "Node", node);
    makeInterface(ctx, global, "Element", element);
    JSValue htmlElement = JS_NewCFunction2(ctx, illegalConstructor, "HTMLElement", 0, JS_CFUNC_constructor_or_func, 0);
    JS_DefinePropertyValueStr(ctx, htmlElement, "prototype", JS_DupValue(ctx, element), 0);
    setValue(ctx, global, "HTMLElement", htmlElement);
    makeInterface(ctx, global, "CharacterData", data);
    makeInterface(ctx, global, "Text", text);
    makeInterface(ctx, global, "Comment", comment);
    makeInterface(ctx, global, "Document", document);
    makeInterface(ctx, global, "DocumentType", doctype);
    makeInterface(ctx, global, "DocumentFragment", fragment);
    for (JSValue p : {node, element, data, text, comment, document, doctype, fragment}) JS_FreeValue(ctx, p);
}

} // namespace wke
