// The DOM's list interfaces: NodeList, HTMLCollection, NamedNodeMap (with
// Attr) and DOMTokenList. A list is an object of one script class whose
// indices (and the names of collections and attribute maps) are read
// through the class's own-property hook, so list[i], "i" in list,
// Object.keys and the Array methods see them; live lists compute their
// contents again after any change to any tree. A list holds its root's
// wrapper, which keeps the root's tree alive for script.
#include "bindings/NodeWrappers.h"
#include "core/Text.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace wke {

namespace {

// Class ids are process-wide and handed out once; installCollectionBindings registers the classes
// per runtime. listOf and attrOf use the ids as a type check, as JS_GetOpaque gives null for an
// object of another class.
JSClassID g_listClass = 0, g_attrClass = 0;

// Where a list's contents come from. Static is fixed at creation, Attributes is read from the
// element on each access, and the others are caches that refresh fills.
enum class ListKind : uint8_t { Static, ChildNodes, Children, Filter, Attributes, Tokens };

// The native state behind one script list object, which owns it and deletes it in finalizeList.
// root holds the native node and rootWrapper its script object. kind picks how refresh fills nodes
// or tokens, proto which interface script sees; the two vary separately, as a Filter list can be a
// NodeList or an HTMLCollection.
struct List {
    ListKind kind = ListKind::Static;
    Proto proto = Proto::NodeList;
    RefPtr<Node> root;
    JSValue rootWrapper = JS_UNDEFINED;
    std::function<bool(const Element*)> match;           // Filter: descendants of root it takes
    std::vector<RefPtr<Node>> nodes;                     // Static: the nodes; live: the cache
    std::vector<std::string> tokens;                     // Tokens: the cache
    std::vector<std::pair<std::string, JSValue>> attrs;  // Attributes: Attr objects made so far
    uint64_t stamp = 0;
    bool cached = false;
};

// Either attached or detached. Attached, owner and ownerWrapper are both set and the value is read
// from the element; detached, owner is null, ownerWrapper is undefined and value holds the text.
// Code that changes one of the two owner fields has to change the other as well.
struct Attr {
    RefPtr<Element> owner;
    JSValue ownerWrapper = JS_UNDEFINED;
    std::string name;
    std::string value;  // when it has no owner
};

List* listOf(JSValueConst v) { return static_cast<List*>(JS_GetOpaque(v, g_listClass)); }
Attr* attrOf(JSValueConst v) { return static_cast<Attr*>(JS_GetOpaque(v, g_attrClass)); }

Element* rootElement(const List* l) {
    return l->root && l->root->isElement() ? static_cast<Element*>(l->root.get()) : nullptr;
}

// Splits on HTML space and keeps the first of equal tokens in order of appearance: " b  a b" gives
// b, a. Empty or all-space input gives an empty vector, as j then never passes i.
std::vector<std::string> splitTokens(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isHtmlSpace(s[i]))
            ++i;
        size_t j = i;
        while (j < s.size() && !isHtmlSpace(s[j]))
            ++j;
        if (j > i) {
            std::string t(s.substr(i, j - i));
            bool seen = false;
            for (auto& o : out)
                seen = seen || o == t;
            if (!seen)
                out.push_back(std::move(t));
        }
        i = j;
    }
    return out;
}

// Fills the cache again if the mutation count has moved since the last fill. The count is global,
// so a change in an unrelated tree also forces a refill, but no list has to be told about changes.
// Readers call this before they touch nodes or tokens.
void refresh(List* l) {
    if (l->kind == ListKind::Static || (l->cached && l->stamp == Node::mutationCount()))
        return;
    l->nodes.clear();
    l->tokens.clear();
    Node* root = l->root.get();
    switch (l->kind) {
    case ListKind::Static:
        break;
    case ListKind::ChildNodes:
        for (Node* c = root->firstChild(); c; c = c->nextSibling())
            l->nodes.push_back(RefPtr<Node>(c));
        break;
    case ListKind::Children:
        for (Node* c = root->firstChild(); c; c = c->nextSibling())
            if (c->isElement())
                l->nodes.push_back(RefPtr<Node>(c));
        break;
    case ListKind::Filter:
        // The walk starts at the first child, so root itself is not offered to match, and
        // nextInPreOrder(root) keeps it inside root's subtree. The result is in document order.
        for (Node* n = root->firstChild(); n; n = n->nextInPreOrder(root))
            if (n->isElement() && l->match(static_cast<Element*>(n)))
                l->nodes.push_back(RefPtr<Node>(n));
        break;
    // Nothing to cache: length and items are read from the element's own attributes.
    case ListKind::Attributes:
        break;
    case ListKind::Tokens:
        if (Element* e = rootElement(l))
            l->tokens = splitTokens(e->attributeOr("class"));
        break;
    }
    l->stamp = Node::mutationCount();
    l->cached = true;
}

uint32_t listLength(List* l) {
    refresh(l);
    if (l->kind == ListKind::Attributes) {
        Element* e = rootElement(l);
        return e ? uint32_t(e->attributes().size()) : 0;
    }
    return uint32_t(l->kind == ListKind::Tokens ? l->tokens.size() : l->nodes.size());
}

// The Attr object of an element's attribute, the same one each time.
JSValue attrObject(JSContext* ctx, List* l, const std::string& name) {
    // An entry counts just while its Attr still belongs to this element. One that was removed or
    // replaced has a null owner, so it is passed over and a new Attr is made.
    for (auto& a : l->attrs)
        if (a.first == name) {
            Attr* at = attrOf(a.second);
            if (at && at->owner.get() == rootElement(l))
                return JS_DupValue(ctx, a.second);
        }
    ScriptContext* sc = ScriptContext::from(ctx);
    if (!sc)
        return JS_NULL;
    JSValue obj = JS_NewObjectProtoClass(ctx, sc->proto(Proto::Attr), g_attrClass);
    if (JS_IsException(obj))
        return obj;
    auto* at = new Attr;
    at->owner = RefPtr<Element>(rootElement(l));
    at->ownerWrapper = JS_DupValue(ctx, l->rootWrapper);
    at->name = name;
    JS_SetOpaque(obj, at);
    // A stale entry of that name is overwritten rather than joined by a second one, so attrs keeps
    // one entry per name. The list holds one reference and the caller gets the other.
    for (auto& a : l->attrs)
        if (a.first == name) {
            JS_FreeValue(ctx, a.second);
            a.second = JS_DupValue(ctx, obj);
            return obj;
        }
    l->attrs.push_back({name, JS_DupValue(ctx, obj)});
    return obj;
}

JSValue listItem(JSContext* ctx, List* l, uint32_t i) {
    // listLength refreshes the cache, so the index is tested against current contents. Passing the
    // test also means that an attribute list has an element root, since without one its length is
    // 0.
    if (i >= listLength(l))
        return JS_NULL;
    if (l->kind == ListKind::Tokens)
        return newString(ctx, l->tokens[i]);
    if (l->kind == ListKind::Attributes)
        return attrObject(ctx, l, rootElement(l)->attributes()[i].name);
    return wrapNode(ctx, l->nodes[i].get());
}

// A collection's element of that id or name; an attribute map's attribute
// of that name.
JSValue listNamed(JSContext* ctx, List* l, const std::string& name) {
    if (name.empty())
        return JS_NULL;
    if (l->kind == ListKind::Attributes) {
        Element* e = rootElement(l);
        // On HTML elements the name is looked up in lower case, so getNamedItem("ID") finds id; on
        // other elements the case has to match.
        std::string key = e && e->isHtml() ? asciiLower(name) : name;
        return e && e->hasAttribute(key) ? attrObject(ctx, l, key) : JS_NULL;
    }
    if (l->proto != Proto::HTMLCollection)
        return JS_NULL;
    refresh(l);
    // The first match in list order wins. The cast relies on HTMLCollection being used just with
    // the kinds that collect elements, Children and Filter.
    for (auto& n : l->nodes) {
        auto* e = static_cast<Element*>(n.get());
        if (e->attributeOr("id") == name || (e->isHtml() && e->attributeOr("name") == name))
            return wrapNode(ctx, e);
    }
    return JS_NULL;
}

// The own-property hooks: indices, then names the prototype chain lacks.
// An array index property key ("0", "17"; not "01" or "-1").
bool indexKey(const char* s, uint32_t& out) {
    // Each index has one spelling: "0" passes, since nothing follows the zero, while "01" stops
    // here.
    if (!s || !*s || (s[0] == '0' && s[1]))
        return false;
    uint64_t v = 0;
    for (const char* p = s; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + uint64_t(*p - '0');
        // Tested after each digit, so v can't grow far enough to overflow 64 bits. The largest
        // index taken is 4294967294; "4294967295" reaches 0xFFFFFFFF and is treated as a name.
        if (v >= 0xFFFFFFFFull)
            return false;
    }
    out = uint32_t(v);
    return true;
}

// Tells QuickJS whether the object has this own property: 1 with desc filled, 0 for no, -1 with an
// exception pending. A string is tried as an index first, then as a name; a symbol is reported as
// absent.
int listGetOwnProperty(JSContext* ctx, JSPropertyDescriptor* desc, JSValueConst obj, JSAtom prop) {
    List* l = listOf(obj);
    if (!l)
        return 0;
    JSValue key = JS_AtomToValue(ctx, prop);
    JSValue v = JS_UNDEFINED;
    bool enumerable = true;
    if (JS_IsString(key)) {
        const char* s = JS_ToCString(ctx, key);
        uint32_t i = 0;
        if (indexKey(s, i)) {
            if (i < listLength(l))
                v = listItem(ctx, l, i);
        } else if (l->proto == Proto::HTMLCollection || l->kind == ListKind::Attributes) {
            // Prototype members win over names: an element with the id "length" or "item" doesn't
            // hide the collection's own member. inProto is -1 when the lookup threw, and the name
            // is skipped then too.
            JSValue proto = JS_GetPrototype(ctx, obj);
            int inProto = JS_IsObject(proto) ? JS_HasProperty(ctx, proto, prop) : 0;
            JS_FreeValue(ctx, proto);
            if (inProto == 0 && s) {
                v = listNamed(ctx, l, s);
                if (JS_IsNull(v))
                    v = JS_UNDEFINED;
                // Named members are readable but not enumerable, and listGetOwnPropertyNames
                // leaves them out, so Object.keys gives the list's indices without them.
                enumerable = false;
            }
        }
        JS_FreeCString(ctx, s);
    }
    JS_FreeValue(ctx, key);
    if (JS_IsException(v))
        return -1;
    if (JS_IsUndefined(v))
        return 0;
    // desc is null when QuickJS asks just for existence; the value then has to be freed here, as
    // nobody takes it. Otherwise its reference passes to desc.
    if (desc) {
        desc->flags = enumerable ? JS_PROP_ENUMERABLE : 0;
        desc->value = v;
        desc->getter = desc->setter = JS_UNDEFINED;
    } else {
        JS_FreeValue(ctx, v);
    }
    return 1;
}

int listGetOwnPropertyNames(JSContext* ctx, JSPropertyEnum** ptab, uint32_t* plen, JSValueConst obj) {
    List* l = listOf(obj);
    uint32_t n = l ? listLength(l) : 0;
    // At least one entry is allocated, so an empty list doesn't depend on what a zero-byte request
    // returns. QuickJS frees the table and its atoms.
    auto* tab = static_cast<JSPropertyEnum*>(js_malloc(ctx, sizeof(JSPropertyEnum) * (n ? n : 1)));
    if (!tab)
        return -1;
    for (uint32_t i = 0; i < n; ++i) {
        tab[i].is_enumerable = 1;
        tab[i].atom = JS_NewAtomUInt32(ctx, i);
    }
    *ptab = tab;
    *plen = n;
    return 0;
}

JSClassExoticMethods g_listExotic = {};

void finalizeList(JSRuntime* rt, JSValue v) {
    List* l = listOf(v);
    if (!l)
        return;
    JS_FreeValueRT(rt, l->rootWrapper);
    for (auto& a : l->attrs)
        JS_FreeValueRT(rt, a.second);
    delete l;
}

// The root's wrapper can hold this list through cachedList while the list holds the wrapper, a
// cycle that reference counts alone can't free. Reporting the held values lets the collector find
// it. A JSValue added to List has to be marked here and freed in finalizeList.
void markList(JSRuntime* rt, JSValueConst v, JS_MarkFunc* mark) {
    List* l = listOf(v);
    if (!l)
        return;
    JS_MarkValue(rt, l->rootWrapper, mark);
    for (auto& a : l->attrs)
        JS_MarkValue(rt, a.second, mark);
}

void finalizeAttr(JSRuntime* rt, JSValue v) {
    Attr* a = attrOf(v);
    if (!a)
        return;
    JS_FreeValueRT(rt, a->ownerWrapper);
    delete a;
}

// An attached Attr is part of a cycle as well: from the Attr to the wrapper, to its attribute list
// and back to the Attr.
void markAttr(JSRuntime* rt, JSValueConst v, JS_MarkFunc* mark) {
    if (Attr* a = attrOf(v))
        JS_MarkValue(rt, a->ownerWrapper, mark);
}

// Takes ownership of l: it is deleted on failure, and otherwise belongs to the returned object
// until finalizeList. The prototype is looked up by l->proto, so that field has to be set before
// the call.
JSValue newList(JSContext* ctx, List* l) {
    ScriptContext* sc = ScriptContext::from(ctx);
    if (!sc) {
        delete l;
        return JS_NULL;
    }
    JSValue obj = JS_NewObjectProtoClass(ctx, sc->proto(l->proto), g_listClass);
    if (JS_IsException(obj)) {
        delete l;
        return obj;
    }
    if (l->root)
        l->rootWrapper = wrapNode(ctx, l->root.get());
    JS_SetOpaque(obj, l);
    return obj;
}

// A DOMException-like error: an Error whose name tells the kind.
JSValue throwDomError(JSContext* ctx, const char* name, const char* message) {
    JSValue e = JS_NewError(ctx);
    setValue(ctx, e, "name", JS_NewString(ctx, name));
    setValue(ctx, e, "message", JS_NewString(ctx, message));
    return JS_Throw(ctx, e);
}

// Script can call a method on any object, so self is checked by class. Null means that a TypeError
// is already pending and the caller has to return JS_EXCEPTION.
List* thisList(JSContext* ctx, JSValueConst self) {
    List* l = listOf(self);
    if (!l)
        JS_ThrowTypeError(ctx, "Illegal invocation");
    return l;
}

JSValue listLengthGet(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    List* l = thisList(ctx, self);
    return l ? JS_NewUint32(ctx, listLength(l)) : JS_EXCEPTION;
}

JSValue listItemMethod(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    List* l = thisList(ctx, self);
    if (!l)
        return JS_EXCEPTION;
    uint32_t i = 0;
    if (argc > 0 && JS_ToUint32(ctx, &i, argv[0]) < 0)
        return JS_EXCEPTION;
    if (argc > 0) {
        // JS_ToUint32 wraps, so item(4294967296) would come out as index 0. The argument is
        // compared as a double as well, and numbers out of range give null. NaN fails both
        // comparisons and keeps its converted index, 0.
        double d = 0;
        JS_ToFloat64(ctx, &d, argv[0]);
        if (d < 0 || d >= 4294967296.0)
            return JS_NULL;
    }
    return listItem(ctx, l, i);
}

JSValue listNamedMethod(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    List* l = thisList(ctx, self);
    if (!l)
        return JS_EXCEPTION;
    return listNamed(ctx, l, argc > 0 ? toStdString(ctx, argv[0]) : std::string("undefined"));
}

// NamedNodeMap

JSValue mapGetNamedItemNS(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    List* l = thisList(ctx, self);
    if (!l)
        return JS_EXCEPTION;
    Element* e = rootElement(l);
    if (!e || argc < 2)
        return JS_NULL;
    // Attributes here carry no namespace: only the null namespace matches.
    if (!JS_IsNull(argv[0]) && !JS_IsUndefined(argv[0]) && !toStdString(ctx, argv[0]).empty())
        return JS_NULL;
    std::string name = toStdString(ctx, argv[1]);
    return e->hasAttribute(name) ? attrObject(ctx, l, name) : JS_NULL;
}

// Attaches a detached Attr and returns the one it replaces, or null. An Attr of another element is
// refused, and one that already belongs to this element comes back as it is.
JSValue mapSetNamedItem(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    List* l = thisList(ctx, self);
    if (!l)
        return JS_EXCEPTION;
    Attr* a = argc > 0 ? attrOf(argv[0]) : nullptr;
    Element* e = rootElement(l);
    if (!a || !e)
        return JS_ThrowTypeError(ctx, "setNamedItem: not an Attr");
    if (a->owner && a->owner.get() != e)
        return throwDomError(ctx, "InUseAttributeError", "The attribute is in use by another element.");
    if (a->owner.get() == e)
        return JS_DupValue(ctx, argv[0]);
    // The Attr replaced, detached with its value.
    JSValue old = JS_NULL;
    if (const std::string* v = e->attribute(a->name)) {
        // The old Attr has to get its value before setAttribute below, since v points at the
        // element's own text. attrObject makes an Attr here if script has not asked for one yet.
        old = attrObject(ctx, l, a->name);
        if (Attr* o = attrOf(old)) {
            o->value = *v;
            o->owner = RefPtr<Element>();
            JS_FreeValue(ctx, o->ownerWrapper);
            o->ownerWrapper = JS_UNDEFINED;
        }
    }
    e->setAttribute(a->name, a->value);
    a->owner = RefPtr<Element>(e);
    a->ownerWrapper = JS_DupValue(ctx, l->rootWrapper);
    // The entry of that name now has to lead to the new Attr, so that later lookups return the
    // object script passed in.
    for (auto& entry : l->attrs)
        if (entry.first == a->name) {
            JS_FreeValue(ctx, entry.second);
            entry.second = JS_DupValue(ctx, argv[0]);
            return old;
        }
    l->attrs.push_back({a->name, JS_DupValue(ctx, argv[0])});
    return old;
}

JSValue mapRemoveNamedItem(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    List* l = thisList(ctx, self);
    if (!l)
        return JS_EXCEPTION;
    Element* e = rootElement(l);
    std::string name = argc > 0 ? toStdString(ctx, argv[0]) : std::string();
    if (e && e->isHtml())
        name = asciiLower(name);
    const std::string* v = e ? e->attribute(name) : nullptr;
    if (!v)
        return throwDomError(ctx, "NotFoundError", "No item with that name was found.");
    // The value is copied out before removeAttribute, as v points into the element. Clearing the
    // owner detaches the Attr, and attrObject will then not hand it out again for a later
    // attribute of the same name.
    JSValue attr = attrObject(ctx, l, name);
    if (Attr* a = attrOf(attr)) {
        a->value = *v;
        a->owner = RefPtr<Element>();
        JS_FreeValue(ctx, a->ownerWrapper);
        a->ownerWrapper = JS_UNDEFINED;
    }
    e->removeAttribute(name);
    return attr;
}

// Attr

enum AttrField {
    kAttrName,
    kAttrValue,
    kAttrOwner,
    kAttrNamespace,
    kAttrPrefix,
    kAttrSpecified,
    kAttrType,
    kAttrNone,  // tree members an Attr has not (parentNode...)
    kAttrDocument,
};

Attr* thisAttr(JSContext* ctx, JSValueConst self) {
    Attr* a = attrOf(self);
    if (!a)
        JS_ThrowTypeError(ctx, "Illegal invocation: not an Attr");
    return a;
}

// The counterpart of attrSet: while the element has the attribute its text counts, otherwise the
// Attr's own. So an Attr held by script follows later setAttribute calls.
std::string attrValue(const Attr* a) {
    if (a->owner) {
        if (const std::string* v = a->owner->attribute(a->name))
            return *v;
    }
    return a->value;
}

JSValue attrGet(JSContext* ctx, JSValueConst self, int, JSValueConst*, int magic) {
    Attr* a = thisAttr(ctx, self);
    if (!a)
        return JS_EXCEPTION;
    switch (magic) {
    case kAttrName:
        return newString(ctx, a->name);
    case kAttrValue:
        return newString(ctx, attrValue(a));
    case kAttrOwner:
        // owner can still be set after the attribute has gone from the element by a way other than
        // the map, so both are tested before an owner is reported.
        return a->owner && a->owner->hasAttribute(a->name) ? wrapNode(ctx, a->owner.get()) : JS_NULL;
    case kAttrNamespace:
    case kAttrPrefix:
        return JS_NULL;
    case kAttrSpecified:
        return JS_TRUE;
    case kAttrType:
        return JS_NewInt32(ctx, 2);
    case kAttrNone:
        return JS_NULL;
    case kAttrDocument:
        return a->owner ? wrapNode(ctx, a->owner->document()) : JS_NULL;
    }
    return JS_UNDEFINED;
}

JSValue attrSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int) {
    Attr* a = thisAttr(ctx, self);
    if (!a)
        return JS_EXCEPTION;
    std::string v = argc > 0 ? toStdString(ctx, argv[0]) : std::string();
    if (a->owner && a->owner->hasAttribute(a->name))
        a->owner->setAttribute(a->name, v);
    else
        a->value = v;
    return JS_UNDEFINED;
}

// DOMTokenList (classList)

Element* tokensElement(JSContext* ctx, JSValueConst self, List** out) {
    List* l = thisList(ctx, self);
    if (!l)
        return nullptr;
    // All lists share one script class, so passing thisList isn't enough: DOMTokenList's add
    // called on a NodeList stops here with a TypeError.
    Element* e = l->kind == ListKind::Tokens ? rootElement(l) : nullptr;
    if (!e)
        JS_ThrowTypeError(ctx, "Illegal invocation: not a DOMTokenList");
    *out = l;
    return e;
}

// Checks every argument as a token; false with the error thrown.
bool readTokens(JSContext* ctx, int argc, JSValueConst* argv, std::vector<std::string>& out) {
    // All arguments are checked before the caller changes anything, so add("a", "b c") throws
    // without adding a.
    for (int i = 0; i < argc; ++i) {
        std::string t = toStdString(ctx, argv[i]);
        if (t.empty()) {
            throwDomError(ctx, "SyntaxError", "The token provided must not be empty.");
            return false;
        }
        for (char c : t)
            if (isHtmlSpace(c)) {
                throwDomError(
                    ctx, "InvalidCharacterError",
                    "The token provided contains HTML space characters, which are not valid in tokens.");
                return false;
            }
        out.push_back(std::move(t));
    }
    return true;
}

// Written back after every change, as Chromium does (class="" even when
// there was no attribute and nothing to add).
void writeTokens(Element* e, const std::vector<std::string>& tokens) {
    std::string s;
    for (auto& t : tokens) {
        if (!s.empty())
            s += ' ';
        s += t;
    }
    e->setAttribute("class", s);
}

enum TokenOp { kAdd, kRemove, kToggle, kContains, kReplace, kSupports };

// Shared body of the classList methods, told apart by magic. The changing ones check their
// arguments, refresh, edit a copy of the tokens and write the whole attribute back through
// writeTokens.
JSValue tokensMethod(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int magic) {
    List* l = nullptr;
    Element* e = tokensElement(ctx, self, &l);
    if (!e)
        return JS_EXCEPTION;
    if (magic == kSupports)
        return JS_ThrowTypeError(ctx, "DOMTokenList has no supported tokens.");
    if (magic == kContains)
        argc = argc > 0 ? 1 : 0;
    if (magic == kToggle && argc < 1)
        return JS_ThrowTypeError(ctx, "toggle: 1 argument required");
    if (magic == kReplace && argc < 2)
        return JS_ThrowTypeError(ctx, "replace: 2 arguments required");
    if (magic == kContains) {
        if (argc < 1)
            return JS_ThrowTypeError(ctx, "contains: 1 argument required");
        std::string t = toStdString(ctx, argv[0]);
        refresh(l);
        for (auto& o : l->tokens)
            if (o == t)
                return JS_TRUE;
        return JS_FALSE;
    }
    std::vector<std::string> given;
    // toggle reads just its first argument as a token, since the second is its force flag; replace
    // takes two, and add and remove take all they are given.
    if (!readTokens(ctx, magic == kToggle ? 1 : magic == kReplace ? 2 : argc, argv, given))
        return JS_EXCEPTION;
    // Refreshed after the arguments were converted, so a class change made during the conversion
    // isn't lost when the attribute is written back.
    refresh(l);
    std::vector<std::string> tokens = l->tokens;
    auto find = [&](const std::string& t) { return std::find(tokens.begin(), tokens.end(), t); };
    switch (magic) {
    case kAdd:
        // Searching the same vector that grows also drops repeats among the arguments: add("x",
        // "x") adds one x.
        for (auto& t : given)
            if (find(t) == tokens.end())
                tokens.push_back(t);
        writeTokens(e, tokens);
        return JS_UNDEFINED;
    case kRemove:
        // splitTokens left no duplicates, so one erase per name is enough.
        for (auto& t : given)
            if (find(t) != tokens.end())
                tokens.erase(find(t));
        writeTokens(e, tokens);
        return JS_UNDEFINED;
    case kToggle: {
        bool has = find(given[0]) != tokens.end();
        // A force argument of undefined counts as absent. With class "a", toggle("a") finds has
        // true and want false and removes it; toggle("a", true) has both true and writes nothing.
        // The result is want, the state after the call.
        bool forced = argc > 1 && !JS_IsUndefined(argv[1]);
        bool want = forced ? JS_ToBool(ctx, argv[1]) > 0 : !has;
        if (has && !want) {
            tokens.erase(find(given[0]));
            writeTokens(e, tokens);
        } else if (!has && want) {
            tokens.push_back(given[0]);
            writeTokens(e, tokens);
        }
        return JS_NewBool(ctx, want);
    }
    case kReplace: {
        auto it = find(given[0]);
        if (it == tokens.end())
            return JS_FALSE;
        if (find(given[1]) != tokens.end()) {
            // The new token is there already: the old one goes, where it
            // comes first it takes the new one's place.
            auto other = find(given[1]);
            if (it < other) {
                *it = given[1];
                // With [a, b, c], replace(a, c) first gives [c, b, c]. The search starts after it
                // so that it finds the old c, not the one just written, and leaves [c, b].
                tokens.erase(std::find(it + 1, tokens.end(), given[1]));
            } else {
                tokens.erase(it);
            }
        } else {
            *it = given[1];
        }
        writeTokens(e, tokens);
        return JS_TRUE;
    }
    }
    return JS_UNDEFINED;
}

JSValue tokensValueGet(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    List* l = nullptr;
    Element* e = tokensElement(ctx, self, &l);
    // Gives the attribute text as it stands, spaces and repeats included, not the split tokens.
    return e ? newString(ctx, e->attributeOr("class")) : JS_EXCEPTION;
}

JSValue tokensValueSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    List* l = nullptr;
    Element* e = tokensElement(ctx, self, &l);
    if (!e)
        return JS_EXCEPTION;
    e->setAttribute("class", argc > 0 ? toStdString(ctx, argv[0]) : std::string());
    return JS_UNDEFINED;
}

JSValue illegalListConstructor(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    return JS_ThrowTypeError(ctx, "Illegal constructor");
}

void defineInterface(JSContext* ctx, JSValueConst global, const char* name, JSValueConst proto) {
    JSValue ctor = JS_NewCFunction2(ctx, illegalListConstructor, name, 0, JS_CFUNC_constructor_or_func, 0);
    JS_SetConstructor(ctx, ctor, proto);
    setValue(ctx, global, name, ctor);
}

// Array.prototype's iteration members, shared as browsers share them.
void defineArrayIteration(JSContext* ctx, JSValueConst proto, bool withForEach) {
    JSValue global = JS_GetGlobalObject(ctx);
    JSValue array = JS_GetPropertyStr(ctx, global, "Array");
    JSValue ap = JS_GetPropertyStr(ctx, array, "prototype");
    const char* names[] = {"entries", "keys", "values", "forEach"};
    for (const char* n : names) {
        if (!withForEach && std::string_view(n) != "values")
            continue;
        // The define call takes over the fetched function, so it isn't freed here. These array
        // functions work on any object with a length and indices, which the accessor and the
        // own-property hook provide.
        JS_DefinePropertyValueStr(ctx, proto, n, JS_GetPropertyStr(ctx, ap, n),
                                  JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE | JS_PROP_ENUMERABLE);
    }
    JSValue symbol = JS_GetPropertyStr(ctx, global, "Symbol");
    JSValue sym = JS_GetPropertyStr(ctx, symbol, "iterator");
    JS_FreeValue(ctx, symbol);
    JSAtom iter = JS_ValueToAtom(ctx, sym);
    // The iterator is the same function as values, so for...of walks the list by index and sees a
    // live list change under it.
    JS_DefinePropertyValue(ctx, proto, iter, JS_GetPropertyStr(ctx, ap, "values"),
                           JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
    JS_FreeAtom(ctx, iter);
    JS_FreeValue(ctx, sym);
    JS_FreeValue(ctx, ap);
    JS_FreeValue(ctx, array);
    JS_FreeValue(ctx, global);
}

// Object.prototype.toString names the interface.
void defineTag(JSContext* ctx, JSValueConst proto, const char* name) {
    JSValue global = JS_GetGlobalObject(ctx);
    JSValue symbol = JS_GetPropertyStr(ctx, global, "Symbol");
    JSValue sym = JS_GetPropertyStr(ctx, symbol, "toStringTag");
    JSAtom tag = JS_ValueToAtom(ctx, sym);
    JS_DefinePropertyValue(ctx, proto, tag, JS_NewString(ctx, name), JS_PROP_CONFIGURABLE);
    JS_FreeAtom(ctx, tag);
    JS_FreeValue(ctx, sym);
    JS_FreeValue(ctx, symbol);
    JS_FreeValue(ctx, global);
}

JSValue makeListPrototype(JSContext* ctx, const char* name, bool named, bool forEach) {
    JSValue p = JS_NewObject(ctx);
    defineTag(ctx, p, name);
    defineAccessor(ctx, p, "length", listLengthGet);
    defineFunction(ctx, p, "item", listItemMethod, 1);
    if (named)
        defineFunction(ctx, p, "namedItem", listNamedMethod, 1);
    defineArrayIteration(ctx, p, forEach);
    return p;
}

// The lists an element's wrapper keeps, the same object each time.
JSAtom cacheAtom(JSContext* ctx, int which) {
    // The slots follow the order of names: 0 childNodes, 1 children, 2 attributes, 3 classList.
    // Callers pass these numbers.
    static JSAtom atoms[4] = {};
    if (!atoms[which]) {
        static const char* const names[] = {"Symbol('childNodes')", "Symbol('children')",
                                            "Symbol('attributes')", "Symbol('classList')"};
        // Each slot is keyed by a symbol of its own, so the cached list can't clash with a
        // property that script sets by name. The atom keeps the symbol after sym is freed.
        JSValue sym = JS_Eval(ctx, names[which], strlen(names[which]), "<lists>", 0);
        atoms[which] = JS_ValueToAtom(ctx, sym);
        JS_FreeValue(ctx, sym);
    }
    return atoms[which];
}

JSValue cachedList(JSContext* ctx, JSValueConst wrapper, int which, const std::function<List*()>& make) {
    JSAtom atom = cacheAtom(ctx, which);
    JSValue v = JS_GetProperty(ctx, wrapper, atom);
    if (listOf(v))
        return v;
    JS_FreeValue(ctx, v);
    JSValue list = newList(ctx, make());
    // One reference goes to the wrapper's property and one to the caller. A null or an exception
    // from newList is passed on without being stored.
    if (JS_IsObject(list))
        JS_DefinePropertyValue(ctx, wrapper, atom, JS_DupValue(ctx, list), JS_PROP_CONFIGURABLE);
    return list;
}

}  // namespace

// The kind stays Static, so refresh returns at once and the list keeps the nodes it was given even
// after they leave the tree.
JSValue newStaticNodeList(JSContext* ctx, const std::vector<Node*>& nodes) {
    auto* l = new List;
    for (Node* n : nodes)
        l->nodes.push_back(RefPtr<Node>(n));
    return newList(ctx, l);
}

// match is stored and called again on each refill, so whatever it captures has to stay valid as
// long as the list does. nodeList picks just the interface; the contents are computed the same
// way.
JSValue newLiveCollection(JSContext* ctx, Node* root, std::function<bool(const Element*)> match,
                          bool nodeList) {
    auto* l = new List;
    l->kind = ListKind::Filter;
    l->proto = nodeList ? Proto::NodeList : Proto::HTMLCollection;
    l->root = RefPtr<Node>(root);
    l->match = std::move(match);
    return newList(ctx, l);
}

JSValue childNodesOf(JSContext* ctx, JSValueConst wrapper, Node* n, bool elementsOnly) {
    return cachedList(ctx, wrapper, elementsOnly ? 1 : 0, [&] {
        auto* l = new List;
        l->kind = elementsOnly ? ListKind::Children : ListKind::ChildNodes;
        l->proto = elementsOnly ? Proto::HTMLCollection : Proto::NodeList;
        l->root = RefPtr<Node>(n);
        return l;
    });
}

JSValue attributesOf(JSContext* ctx, JSValueConst wrapper, Element* e) {
    return cachedList(ctx, wrapper, 2, [&] {
        auto* l = new List;
        l->kind = ListKind::Attributes;
        l->proto = Proto::NamedNodeMap;
        l->root = RefPtr<Node>(e);
        return l;
    });
}

namespace {

JSValue classListGet(JSContext* ctx, JSValueConst self, Element* e, int, JSValueConst*) {
    return cachedList(ctx, self, 3, [&] {
        auto* l = new List;
        l->kind = ListKind::Tokens;
        l->proto = Proto::DOMTokenList;
        l->root = RefPtr<Node>(e);
        return l;
    });
}

JSValue classListSet(JSContext* ctx, JSValueConst, Element* e, int argc, JSValueConst* argv) {
    // Assigning to classList sets the class attribute and leaves the cached list object in place;
    // that list picks up the new text at its next refresh.
    e->setAttribute("class", argc > 0 ? toStdString(ctx, argv[0]) : std::string());
    return JS_UNDEFINED;
}

// element.getAttributeNode(name), document.createAttribute(name).
JSValue elementGetAttributeNode(JSContext* ctx, JSValueConst self, Element* e, int argc, JSValueConst* argv) {
    // Going through the cached map gives the same Attr object as el.attributes does. The reference
    // to map is this function's own and is freed once the result is in hand.
    JSValue map = attributesOf(ctx, self, e);
    List* l = listOf(map);
    JSValue r = l ? listNamed(ctx, l, argc > 0 ? toStdString(ctx, argv[0]) : std::string()) : JS_NULL;
    JS_FreeValue(ctx, map);
    return r;
}

JSValue elementSetAttributeNode(JSContext* ctx, JSValueConst self, Element* e, int argc, JSValueConst* argv) {
    JSValue map = attributesOf(ctx, self, e);
    JSValue r = mapSetNamedItem(ctx, map, argc, argv);
    JS_FreeValue(ctx, map);
    return r;
}

JSValue documentCreateAttribute(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Document* d = thisDocument(ctx, self);
    ScriptContext* sc = ScriptContext::from(ctx);
    if (!d || !sc)
        return JS_EXCEPTION;
    std::string name = argc > 0 ? toStdString(ctx, argv[0]) : std::string("undefined");
    if (name.empty())
        return throwDomError(ctx, "InvalidCharacterError", "The name provided is not a valid name.");
    JSValue obj = JS_NewObjectProtoClass(ctx, sc->proto(Proto::Attr), g_attrClass);
    if (JS_IsException(obj))
        return obj;
    // Starts detached: value is empty and holds what script sets until setNamedItem attaches the
    // Attr to an element.
    auto* a = new Attr;
    a->name = asciiLower(name);
    JS_SetOpaque(obj, a);
    return obj;
}

}  // namespace

// Registers the two script classes and builds this context's prototypes and interface objects. The
// Node, Element and Document prototypes have to be in sc already, as Attr inherits from the first
// and the other two get members here.
void installCollectionBindings(ScriptContext& sc, JSContext* ctx, JSValueConst global) {
    JSRuntime* rt = JS_GetRuntime(ctx);
    if (!g_listClass)
        JS_NewClassID(&g_listClass);
    if (!g_attrClass)
        JS_NewClassID(&g_attrClass);
    // Ids last for the process, a class registration for one runtime, so a second context in the
    // same runtime skips this block. Both classes are registered together, which lets the test of
    // one stand for both.
    if (!JS_IsRegisteredClass(rt, g_listClass)) {
        // g_listExotic is a global because the registered class keeps a pointer to it, not a copy.
        g_listExotic.get_own_property = listGetOwnProperty;
        g_listExotic.get_own_property_names = listGetOwnPropertyNames;
        JSClassDef def = {};
        def.class_name = "List";
        def.finalizer = finalizeList;
        def.gc_mark = markList;
        def.exotic = &g_listExotic;
        JS_NewClass(rt, g_listClass, &def);
        JSClassDef attr = {};
        attr.class_name = "Attr";
        attr.finalizer = finalizeAttr;
        attr.gc_mark = markAttr;
        JS_NewClass(rt, g_attrClass, &attr);
    }
    JSValue nodeList = makeListPrototype(ctx, "NodeList", false, true);
    JSValue collection = makeListPrototype(ctx, "HTMLCollection", true, false);
    JSValue map = makeListPrototype(ctx, "NamedNodeMap", false, false);
    static const JSCFunctionListEntry mapMethods[] = {
        functionEntry("getNamedItem", 1, listNamedMethod),
        functionEntry("getNamedItemNS", 2, mapGetNamedItemNS),
        functionEntry("setNamedItem", 1, mapSetNamedItem),
        functionEntry("setNamedItemNS", 1, mapSetNamedItem),
        functionEntry("removeNamedItem", 1, mapRemoveNamedItem),
    };
    setFunctionList(ctx, map, mapMethods);
    JSValue tokens = makeListPrototype(ctx, "DOMTokenList", false, true);
    static const JSCFunctionListEntry tokenMethods[] = {
        functionMagicEntry("add", 0, tokensMethod, kAdd),
        functionMagicEntry("remove", 0, tokensMethod, kRemove),
        functionMagicEntry("toggle", 1, tokensMethod, kToggle),
        functionMagicEntry("contains", 1, tokensMethod, kContains),
        functionMagicEntry("replace", 2, tokensMethod, kReplace),
        functionMagicEntry("supports", 1, tokensMethod, kSupports),
        functionEntry("toString", 0, tokensValueGet),
    };
    setFunctionList(ctx, tokens, tokenMethods);
    defineAccessor(ctx, tokens, "value", tokensValueGet, tokensValueSet);

    // Attr inherits Node's prototype without being a native Node, so the Node members listed below
    // are overridden. The last column marks those that script can set.
    JSValue attr = JS_NewObjectProto(ctx, sc.proto(Proto::Node));
    defineTag(ctx, attr, "Attr");
    static const FieldAccessor attrFields[] = {
        {"name", kAttrName, false},          {"localName", kAttrName, false},
        {"nodeName", kAttrName, false},      {"value", kAttrValue, true},
        {"nodeValue", kAttrValue, true},     {"textContent", kAttrValue, true},
        {"ownerElement", kAttrOwner, false}, {"namespaceURI", kAttrNamespace, false},
        {"prefix", kAttrPrefix, false},      {"specified", kAttrSpecified, false},
        {"nodeType", kAttrType, false},      {"parentNode", kAttrNone, false},
        {"parentElement", kAttrNone, false}, {"firstChild", kAttrNone, false},
        {"lastChild", kAttrNone, false},     {"previousSibling", kAttrNone, false},
        {"nextSibling", kAttrNone, false},   {"ownerDocument", kAttrDocument, false},
    };
    defineFieldAccessors(ctx, attr, attrFields, attrGet, attrSet);

    JSValue element = sc.proto(Proto::Element);
    defineAccessor(ctx, element, "classList", withThis<Element, classListGet>,
                   withThis<Element, classListSet>);
    defineFunction(ctx, element, "getAttributeNode", withThis<Element, elementGetAttributeNode>, 1);
    defineFunction(ctx, element, "setAttributeNode", withThis<Element, elementSetAttributeNode>, 1);
    defineFunction(ctx, sc.proto(Proto::Document), "createAttribute", documentCreateAttribute, 1);

    // Both sc and the interface objects need the prototypes, so sc gets duplicates and the local
    // references are dropped in the loop at the end.
    sc.setProto(Proto::NodeList, JS_DupValue(ctx, nodeList));
    sc.setProto(Proto::HTMLCollection, JS_DupValue(ctx, collection));
    sc.setProto(Proto::NamedNodeMap, JS_DupValue(ctx, map));
    sc.setProto(Proto::DOMTokenList, JS_DupValue(ctx, tokens));
    sc.setProto(Proto::Attr, JS_DupValue(ctx, attr));
    defineInterface(ctx, global, "NodeList", nodeList);
    defineInterface(ctx, global, "HTMLCollection", collection);
    defineInterface(ctx, global, "NamedNodeMap", map);
    defineInterface(ctx, global, "DOMTokenList", tokens);
    defineInterface(ctx, global, "Attr", attr);
    for (JSValue p : {nodeList, collection, map, tokens, attr})
        JS_FreeValue(ctx, p);
}

}  // namespace wke
