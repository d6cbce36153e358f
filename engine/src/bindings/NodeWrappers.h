// Wrappers of document nodes: one script class whose opaque pointer is the
// node, shared by the Node, Element, CharacterData and Document bindings.
#pragma once

#include "bindings/JsUtil.h"
#include "bindings/ScriptContext.h"
#include "bindings/ScriptRuntime.h"
#include "dom/Document.h"

#include <quickjs.h>

#include <functional>
#include <vector>

namespace wke {

// The node behind a wrapper, or null for any other value.
inline Node* nodeOf(JSValueConst v) {
    return static_cast<Node*>(JS_GetOpaque(v, ScriptRuntime::nodeClass()));
}

inline Element* elementOf(JSValueConst v) {
    Node* n = nodeOf(v);
    return n && n->isElement() ? static_cast<Element*>(n) : nullptr;
}

inline Document* documentOf(JSValueConst v) {
    Node* n = nodeOf(v);
    return n && n->isDocument() ? static_cast<Document*>(n) : nullptr;
}

// "this" of a method or accessor: null with a TypeError pending when it is
// not of the interface.
inline Node* thisNode(JSContext* ctx, JSValueConst self) {
    return static_cast<Node*>(JS_GetOpaque2(ctx, self, ScriptRuntime::nodeClass()));
}

inline Element* thisElement(JSContext* ctx, JSValueConst self) {
    Element* e = elementOf(self);
    if (!e)
        JS_ThrowTypeError(ctx, "Illegal invocation: not an Element");
    return e;
}

inline Document* thisDocument(JSContext* ctx, JSValueConst self) {
    Document* d = documentOf(self);
    if (!d)
        JS_ThrowTypeError(ctx, "Illegal invocation: not a Document");
    return d;
}

// "this" of a method or accessor as the interface's native object: null
// with a TypeError pending when it is not one.
template <typename T>
T* unwrapThis(JSContext* ctx, JSValueConst self);
template <>
inline Node* unwrapThis<Node>(JSContext* ctx, JSValueConst self) {
    return thisNode(ctx, self);
}
template <>
inline Element* unwrapThis<Element>(JSContext* ctx, JSValueConst self) {
    return thisElement(ctx, self);
}
template <>
inline Document* unwrapThis<Document>(JSContext* ctx, JSValueConst self) {
    return thisDocument(ctx, self);
}

// A method (or, with magic, an accessor) whose body takes the checked
// "this": withThis<Element, body> is the function the tables take, so no
// binding repeats the unwrapping.
template <typename T, JSValue (*Body)(JSContext*, JSValueConst, T*, int, JSValueConst*)>
JSValue withThis(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    T* t = unwrapThis<T>(ctx, self);
    return t ? Body(ctx, self, t, argc, argv) : JS_EXCEPTION;
}

template <typename T, JSValue (*Body)(JSContext*, JSValueConst, T*, int, JSValueConst*, int)>
JSValue withThisMagic(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int magic) {
    T* t = unwrapThis<T>(ctx, self);
    return t ? Body(ctx, self, t, argc, argv, magic) : JS_EXCEPTION;
}

inline JSValue wrapNode(JSContext* ctx, Node* n) {
    ScriptContext* sc = ScriptContext::from(ctx);
    return sc && n ? sc->wrap(n) : JS_NULL;
}

inline JSValue wrapList(JSContext* ctx, const std::vector<Element*>& list) {
    JSValue arr = JS_NewArray(ctx);
    for (size_t i = 0; i < list.size(); ++i)
        JS_SetPropertyUint32(ctx, arr, uint32_t(i), wrapNode(ctx, list[i]));
    return arr;
}

// The list interfaces (CollectionBindings.cpp). A static NodeList; a live
// HTMLCollection (or NodeList) of root's descendant elements that match;
// the live childNodes / children of a node and the NamedNodeMap of an
// element, the same object each time for one wrapper.
JSValue newStaticNodeList(JSContext* ctx, const std::vector<Node*>& nodes);
JSValue newLiveCollection(JSContext* ctx, Node* root, std::function<bool(const Element*)> match,
                          bool nodeList = false);
JSValue childNodesOf(JSContext* ctx, JSValueConst wrapper, Node* n, bool elementsOnly);
JSValue attributesOf(JSContext* ctx, JSValueConst wrapper, Element* e);

inline JSValue throwNotNode(JSContext* ctx) { return JS_ThrowTypeError(ctx, "not a node"); }

// Prototypes of the interfaces, each from its own file.
JSValue makeElementPrototype(JSContext* ctx, JSValueConst nodeProto);
JSValue makeCharacterDataPrototype(JSContext* ctx, JSValueConst nodeProto);
JSValue makeDocumentPrototype(JSContext* ctx, JSValueConst nodeProto);
// ParentNode members (children, querySelector...) of elements, documents
// and fragments.
void defineParentNodeMembers(JSContext* ctx, JSValueConst proto);
// EventTarget methods of nodes (the window has its own).
void defineEventTargetMembers(JSContext* ctx, JSValueConst proto);
// on<event> accessors of elements, documents and (window true) the window.
void defineEventHandlerAttributes(JSContext* ctx, JSValueConst obj, bool window);

}  // namespace wke
