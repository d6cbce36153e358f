// Node: tree traversal and changes, and the wrapper class every node
// interface shares; installs the prototypes of all node interfaces.
#include "bindings/NodeWrappers.h"
#include "core/Text.h"

namespace wke {

namespace {

// Gives scripts the Node interface and sets up the prototype chain of the node types.
// registerNodeClass tells the runtime how to finalize and mark wrappers, and installNodeBindings
// then builds prototypes and constructors for one context. A script call enters through withThis
// or withThisMagic, which check "this", and reaches a body here that works on the native tree and
// hands nodes back through wrapNode. Each wrapper owns one reference to its node, given up when
// the wrapper is finalized, so a node lives at least as long as its wrapper.
void finalizeNode(JSRuntime* rt, JSValue v) {
    Node* n = nodeOf(v);
    if (!n)
        return;
    n->wrapperFinalized(rt);
    n->deref();
}

// Reports the script values reachable through the node to the cycle collector. A listener that
// refers to its own node forms a cycle (wrapper, node, callback, wrapper) that reference counts
// alone would never free; a new kind of script value kept by a node has to be reported here too.
void markNode(JSRuntime* rt, JSValueConst v, JS_MarkFunc* mark) {
    Node* n = nodeOf(v);
    if (!n)
        return;
    for (auto& l : n->listeners())
        JS_MarkValue(rt, l.callback, mark);
    n->markWrapperEdges(rt, mark);
}

// A wrapper for a node that a wrapped node was put under, in the context
// of the script that moved it.
void makeWrapper(Node* n) {
    // Without an entered script context there is nothing to make the wrapper in, and the node is
    // left as it is.
    ScriptContext* sc = ScriptRuntime::enteredContext();
    if (!sc || !sc->js())
        return;
    // The returned reference is dropped at once: the call is made for what wrap does to the node,
    // not for the value.
    JS_FreeValue(sc->js(), sc->wrap(n));
}

// --- Node ---------------------------------------------------------------

enum NodeField {
    // These values travel as the magic of the accessors: the table in installNodeBindings names
    // them and nodeGet and nodeSet switch on them. Their order means nothing, but a new one needs
    // an entry in the table and a case in nodeGet.
    kNodeType,
    kNodeName,
    kNodeValue,
    kParentNode,
    kParentElement,
    kChildNodes,
    kFirstChild,
    kLastChild,
    kPreviousSibling,
    kNextSibling,
    kOwnerDocument,
    kTextContent,
    kIsConnected,
};

// DocumentType: name, publicId, systemId.
JSValue doctypeGet(JSContext* ctx, JSValueConst, Node* n, int, JSValueConst*, int magic) {
    // withThisMagic has only checked that "this" is a node, so the type must be tested before the
    // cast below.
    if (n->nodeType() != NodeType::DocumentType)
        return JS_UNDEFINED;
    auto* d = static_cast<DocumentType*>(n);
    // The magic numbers 0, 1 and 2 are those of doctypeFields.
    return newString(ctx, magic == 0 ? d->nodeName() : magic == 1 ? d->publicId() : d->systemId());
}

JSValue nodeGet(JSContext* ctx, JSValueConst self, Node* n, int, JSValueConst*, int magic) {
    switch (magic) {
    case kNodeType:
        return JS_NewInt32(ctx, int(n->nodeType()));
    case kNodeName:
        return newString(ctx, n->nodeName());
    case kNodeValue:
        // Only character data has a value; elements, documents and the rest give null.
        return n->isCharacterData() ? newString(ctx, static_cast<CharacterData*>(n)->data()) : JS_NULL;
    case kParentNode:
        return wrapNode(ctx, n->parent());
    case kParentElement:
        return wrapNode(ctx, n->parentElement());
    case kChildNodes:
        // Passes the wrapper as well as the node, since the list object is tied to the wrapper.
        return childNodesOf(ctx, self, n, false);
    case kFirstChild:
        return wrapNode(ctx, n->firstChild());
    case kLastChild:
        return wrapNode(ctx, n->lastChild());
    case kPreviousSibling:
        return wrapNode(ctx, n->previousSibling());
    case kNextSibling:
        return wrapNode(ctx, n->nextSibling());
    case kOwnerDocument:
        // A document has no owner, so it answers null rather than itself.
        return n->isDocument() ? JS_NULL : wrapNode(ctx, n->document());
    case kTextContent:
        return n->isDocument() ? JS_NULL : newString(ctx, n->textContent());
    case kIsConnected:
        return JS_NewBool(ctx, n->isConnected());
    }
    return JS_UNDEFINED;
}

JSValue nodeSet(JSContext* ctx, JSValueConst, Node* n, int argc, JSValueConst* argv, int magic) {
    if (argc < 1)
        return JS_UNDEFINED;
    // null clears the text, while undefined goes through string conversion and becomes the word
    // "undefined".
    std::string text = JS_IsNull(argv[0]) ? std::string() : toStdString(ctx, argv[0]);
    // Setting nodeValue on a node that is not character data is silently ignored.
    if (magic == kTextContent || (magic == kNodeValue && n->isCharacterData()))
        n->setTextContent(text);
    return JS_UNDEFINED;
}

JSValue nodeAppendChild(JSContext* ctx, JSValueConst, Node* n, int argc, JSValueConst* argv) {
    Node* child = argc > 0 ? nodeOf(argv[0]) : nullptr;
    if (!n || !child)
        return throwNotNode(ctx);
    // The tree itself decides whether the child may go here; a refusal becomes a TypeError with
    // the DOM error's name as its message.
    if (!n->appendChild(child))
        return JS_ThrowTypeError(ctx, "HierarchyRequestError");
    // Arguments are borrowed from the caller, so returning one needs a reference of its own.
    return JS_DupValue(ctx, argv[0]);
}

JSValue nodeInsertBefore(JSContext* ctx, JSValueConst, Node* n, int argc, JSValueConst* argv) {
    Node* child = argc > 0 ? nodeOf(argv[0]) : nullptr;
    Node* ref = argc > 1 ? nodeOf(argv[1]) : nullptr;
    if (!n || !child)
        return throwNotNode(ctx);
    // A missing, null or undefined second argument passes a null reference node on. Anything else
    // that is not a node is an error, or it would be mistaken for null.
    if (argc > 1 && !ref && !JS_IsNull(argv[1]) && !JS_IsUndefined(argv[1]))
        return throwNotNode(ctx);
    if (!n->insertBefore(child, ref))
        return JS_ThrowTypeError(ctx, "HierarchyRequestError");
    return JS_DupValue(ctx, argv[0]);
}

JSValue nodeRemoveChild(JSContext* ctx, JSValueConst, Node* n, int argc, JSValueConst* argv) {
    Node* child = argc > 0 ? nodeOf(argv[0]) : nullptr;
    if (!n || !child)
        return throwNotNode(ctx);
    if (!n->removeChild(child))
        return JS_ThrowTypeError(ctx, "NotFoundError: not a child of this node");
    return JS_DupValue(ctx, argv[0]);
}

JSValue nodeReplaceChild(JSContext* ctx, JSValueConst, Node* n, int argc, JSValueConst* argv) {
    Node* fresh = argc > 0 ? nodeOf(argv[0]) : nullptr;
    Node* old = argc > 1 ? nodeOf(argv[1]) : nullptr;
    if (!n || !fresh || !old)
        return throwNotNode(ctx);
    // Checked before any change, so a wrong old child leaves the tree untouched.
    if (old->parent() != n)
        return JS_ThrowTypeError(ctx, "NotFoundError: not a child of this node");
    // Replacing a node with itself must stop here: the steps below would end by removing it from
    // the tree.
    if (fresh == old)
        return JS_DupValue(ctx, argv[1]);
    // Keeps the old node alive through both tree changes, whatever references the tree drops.
    RefPtr<Node> keep(old);
    // Inserting first lets the old child mark the place, and a refused insertion leaves it there.
    // With children a, old, b and a fresh x, the list becomes a, x, old, b and then a, x, b.
    if (!n->insertBefore(fresh, old))
        return JS_ThrowTypeError(ctx, "HierarchyRequestError");
    n->removeChild(old);
    return JS_DupValue(ctx, argv[1]);
}

JSValue nodeCloneNode(JSContext* ctx, JSValueConst, Node* n, int argc, JSValueConst* argv) {
    if (!n || n->isDocument())
        return JS_NULL;
    // JS_ToBool gives a negative number on failure, so only a result above zero asks for a deep
    // copy.
    bool deep = argc > 0 && JS_ToBool(ctx, argv[0]) > 0;
    // The copy has no parent; this reference keeps it alive until its wrapper is made.
    RefPtr<Node> copy = n->cloneNode(n->document(), deep);
    return wrapNode(ctx, copy.get());
}

JSValue nodeContains(JSContext* ctx, JSValueConst, Node* n, int argc, JSValueConst* argv) {
    Node* other = argc > 0 ? nodeOf(argv[0]) : nullptr;
    // A missing argument or one that is not a node gives false instead of an exception.
    return JS_NewBool(ctx, n && other && n->contains(other));
}

JSValue nodeHasChildNodes(JSContext* ctx, JSValueConst, Node* n, int, JSValueConst*) {
    return JS_NewBool(ctx, n && n->firstChild());
}

// The result describes where b lies as seen from a, as a sum of bits: 1 disconnected, 2 preceding,
// 4 following, 8 contains a, 16 contained by a, 32 implementation-specific.
JSValue nodeCompareDocumentPosition(JSContext* ctx, JSValueConst, Node* a, int argc, JSValueConst* argv) {
    Node* b = argc > 0 ? nodeOf(argv[0]) : nullptr;
    if (!a || !b)
        return throwNotNode(ctx);
    if (a == b)
        return JS_NewInt32(ctx, 0);
    // Climbs to the top of each tree; nodes with different tops share no document order.
    Node* ra = a;
    while (ra->parent())
        ra = ra->parent();
    Node* rb = b;
    while (rb->parent())
        rb = rb->parent();
    // Addresses stand in for an order between separate trees, so that the two directions disagree
    // as they should: one gives 1 + 32 + 4 = 37 and the other 1 + 32 + 2 = 35.
    if (ra != rb)
        return JS_NewInt32(ctx, 1 | 32 | (a < b ? 4 : 2));
    // An ancestor comes before its descendants, so containment carries a direction too: 20 here,
    // and 10 in the opposite case below.
    if (a->contains(b))
        return JS_NewInt32(ctx, 16 | 4);
    if (b->contains(a))
        return JS_NewInt32(ctx, 8 | 2);
    // Neither node contains the other now, so whichever the pre-order walk meets first precedes.
    // With children p, q of one parent, a = q and b = p, the walk meets b first and returns 2.
    for (Node* n = ra; n; n = n->nextInPreOrder(ra)) {
        if (n == a)
            return JS_NewInt32(ctx, 4);  // b follows
        if (n == b)
            return JS_NewInt32(ctx, 2);  // b precedes
    }
    return JS_NewInt32(ctx, 0);
}

// Stands behind the constructors made here. They exist for instanceof and for their prototype
// property, and throw with or without new.
JSValue illegalConstructor(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    return JS_ThrowTypeError(ctx, "Illegal constructor");
}

JSValue makeInterface(JSContext* ctx, JSValueConst global, const char* name, JSValue proto) {
    JSValue ctor = JS_NewCFunction2(ctx, illegalConstructor, name, 0, JS_CFUNC_constructor_or_func, 0);
    // Links the two objects both ways without consuming either reference. The constructor's goes
    // to the global in the next step, and the prototype's stays with the caller.
    JS_SetConstructor(ctx, ctor, proto);
    setValue(ctx, global, name, ctor);
    return proto;
}

}  // namespace

void registerNodeClass(JSRuntime* rt, JSClassID id) {
    // Zeroed first, so the hooks not set below stay null. QuickJS copies what it needs, so a local
    // is enough.
    JSClassDef def = {};
    def.class_name = "Node";
    def.finalizer = finalizeNode;
    def.gc_mark = markNode;
    JS_NewClass(rt, id, &def);
    // Lets the tree ask for a wrapper when it moves nodes, without depending on the script code
    // itself.
    Node::setWrapperMaker(makeWrapper);
}

// Builds the base prototype first, since the others inherit from it directly or through
// CharacterData. The locals each own one reference until the loop near the end.
void installNodeBindings(ScriptContext& sc, JSContext* ctx, JSValueConst global) {
    JSValue node = JS_NewObject(ctx);
    static const FieldAccessor nodeFields[] = {{"nodeType", kNodeType, false},
                                               {"nodeName", kNodeName, false},
                                               {"nodeValue", kNodeValue, true},
                                               {"parentNode", kParentNode, false},
                                               {"parentElement", kParentElement, false},
                                               {"childNodes", kChildNodes, false},
                                               {"firstChild", kFirstChild, false},
                                               {"lastChild", kLastChild, false},
                                               {"previousSibling", kPreviousSibling, false},
                                               {"nextSibling", kNextSibling, false},
                                               {"ownerDocument", kOwnerDocument, false},
                                               {"textContent", kTextContent, true},
                                               {"isConnected", kIsConnected, false}};
    defineFieldAccessors(ctx, node, nodeFields, withThisMagic<Node, nodeGet>, withThisMagic<Node, nodeSet>);
    // Static because QuickJS may keep pointers to the entries; the table is filled once and shared
    // by all contexts.
    static const JSCFunctionListEntry methods[] = {
        functionEntry("appendChild", 1, withThis<Node, nodeAppendChild>),
        functionEntry("insertBefore", 2, withThis<Node, nodeInsertBefore>),
        functionEntry("removeChild", 1, withThis<Node, nodeRemoveChild>),
        functionEntry("replaceChild", 2, withThis<Node, nodeReplaceChild>),
        functionEntry("cloneNode", 1, withThis<Node, nodeCloneNode>),
        functionEntry("contains", 1, withThis<Node, nodeContains>),
        functionEntry("hasChildNodes", 0, withThis<Node, nodeHasChildNodes>),
        functionEntry("compareDocumentPosition", 1, withThis<Node, nodeCompareDocumentPosition>),
        intEntry("ELEMENT_NODE", 1),
        intEntry("TEXT_NODE", 3),
        intEntry("COMMENT_NODE", 8),
        intEntry("DOCUMENT_NODE", 9),
        intEntry("DOCUMENT_TYPE_NODE", 10),
        intEntry("DOCUMENT_FRAGMENT_NODE", 11),
    };
    setFunctionList(ctx, node, methods);
    defineEventTargetMembers(ctx, node);

    JSValue element = makeElementPrototype(ctx, node);
    JSValue data = makeCharacterDataPrototype(ctx, node);
    // Text and Comment add no members here, but need separate prototypes so that instanceof can
    // tell them apart.
    JSValue text = JS_NewObjectProto(ctx, data);
    JSValue comment = JS_NewObjectProto(ctx, data);
    JSValue document = makeDocumentPrototype(ctx, node);
    JSValue doctype = JS_NewObjectProto(ctx, node);
    defineEventHandlerAttributes(ctx, element, false);
    defineEventHandlerAttributes(ctx, document, false);
    static const FieldAccessor doctypeFields[] = {
        {"name", 0, false}, {"publicId", 1, false}, {"systemId", 2, false}};
    defineFieldAccessors(ctx, doctype, doctypeFields, withThisMagic<Node, doctypeGet>);
    JSValue fragment = JS_NewObjectProto(ctx, node);
    defineParentNodeMembers(ctx, fragment);
    // The context gets a reference of its own to each prototype, apart from the local one.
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
    // HTMLElement shares Element's prototype, so an object on that prototype is an instance of
    // both. JS_SetConstructor is avoided because it would also redirect the prototype's
    // constructor property from Element to HTMLElement.
    JSValue htmlElement =
        JS_NewCFunction2(ctx, illegalConstructor, "HTMLElement", 0, JS_CFUNC_constructor_or_func, 0);
    JS_DefinePropertyValueStr(ctx, htmlElement, "prototype", JS_DupValue(ctx, element), 0);
    setValue(ctx, global, "HTMLElement", htmlElement);
    makeInterface(ctx, global, "CharacterData", data);
    makeInterface(ctx, global, "Text", text);
    makeInterface(ctx, global, "Comment", comment);
    makeInterface(ctx, global, "Document", document);
    makeInterface(ctx, global, "DocumentType", doctype);
    makeInterface(ctx, global, "DocumentFragment", fragment);
    // Drops the local references; the context and the constructors keep the prototypes alive.
    for (JSValue p : {node, element, data, text, comment, document, doctype, fragment})
        JS_FreeValue(ctx, p);
    installCollectionBindings(sc, ctx, global);
}

}  // namespace wke
