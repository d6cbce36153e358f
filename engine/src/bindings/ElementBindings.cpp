// Element and the ParentNode members: attributes, reflected properties,
// markup, selectors and element traversal.
#include "bindings/NodeWrappers.h"
#include "core/Text.h"
#include "css/Selector.h"
#include "dom/Event.h"
#include "dom/Serializer.h"
#include "html/Parser.h"
#include "xml/XmlParser.h"

#include <cstdlib>
#include <optional>

namespace wke {

namespace {

// Gives script its element prototype, plus the traversal and query members meant for any parent
// node. The accessor tables pair a property name with an enum value, which comes back as magic and
// picks the case in elementGet, elementSet or the control field functions; reflected attributes
// use their index in kReflected instead. Getters read the DOM at the time of access and setters
// write straight to attributes or children, so no element state is kept here. Selector calls parse
// their argument first and throw if that fails, while the getElementsBy calls hand a filter to a
// live collection.
enum ElementField {
    kTagName,
    kLocalName,
    kId,
    kClassName,
    kInnerHTML,
    kOuterHTML,
    kChildren,
    kFirstElementChild,
    kLastElementChild,
    kNextElementSibling,
    kPreviousElementSibling,
    kChildElementCount,
    kAttributes,
    kNamespaceUri,
    kPrefix,
    kContent,
};

// Attribute names are matched in lower case on HTML elements only.
std::string attributeName(JSContext* ctx, const Element* e, JSValueConst v) {
    // An SVG element, or any element of an XML document, keeps the given case: viewBox stays
    // viewBox, while DATA-X on a div of an HTML document becomes data-x. The get, set, has and
    // remove calls share this, so a name written by one is found by the others.
    std::string name = toStdString(ctx, v);
    return e->isHtml() && !e->document()->isXml() ? asciiLower(name) : name;
}

// Works from a Node because the child and markup cases also make sense for parents that are not
// elements. For those e is null, and the cases that need an element give undefined or null.
JSValue elementGet(JSContext* ctx, JSValueConst self, Node* n, int, JSValueConst*, int magic) {
    Element* e = elementOf(self);
    switch (magic) {
    case kTagName:
        return e ? newString(ctx, e->nodeName()) : JS_UNDEFINED;
    case kLocalName:
        return e ? newString(ctx, e->localName()) : JS_UNDEFINED;
    case kId:
        return e ? newString(ctx, e->attributeOr("id")) : JS_UNDEFINED;
    case kClassName:
        return e ? newString(ctx, e->attributeOr("class")) : JS_UNDEFINED;
    case kInnerHTML:
        return newString(ctx, serializeChildren(n));
    // Script sees null, not an empty string, when there is no namespace; prefix follows the same
    // rule.
    case kNamespaceUri: {
        std::string uri = e ? e->namespaceUri() : std::string();
        return uri.empty() ? JS_NULL : newString(ctx, uri);
    }
    case kPrefix:
        return e && !e->prefix().empty() ? newString(ctx, e->prefix()) : JS_NULL;
    // A template's contents are a separate node, the same one that setting innerHTML on the
    // template fills.
    case kContent:
        return e && e->hasTag("template") ? wrapNode(ctx, e->templateContent()) : JS_UNDEFINED;
    case kOuterHTML:
        return newString(ctx, serializeNode(n));
    case kChildren:
        return childNodesOf(ctx, self, n, true);
    case kFirstElementChild:
        for (Node* c = n->firstChild(); c; c = c->nextSibling())
            if (c->isElement())
                return wrapNode(ctx, c);
        return JS_NULL;
    case kLastElementChild:
        for (Node* c = n->lastChild(); c; c = c->previousSibling())
            if (c->isElement())
                return wrapNode(ctx, c);
        return JS_NULL;
    case kNextElementSibling:
        return e ? wrapNode(ctx, e->nextElementSibling()) : JS_NULL;
    case kPreviousElementSibling:
        return e ? wrapNode(ctx, e->previousElementSibling()) : JS_NULL;
    case kChildElementCount: {
        // isElement() adds 0 or 1, so the children text, b, comment, i count as 0+1+0+1 = 2.
        int count = 0;
        for (Node* c = n->firstChild(); c; c = c->nextSibling())
            count += c->isElement();
        return JS_NewInt32(ctx, count);
    }
    case kAttributes:
        return e ? attributesOf(ctx, self, e) : JS_UNDEFINED;
    }
    return JS_UNDEFINED;
}

// The fields with a case here are the ones marked true in makeElementPrototype. A new writable
// field needs both the mark and a case; without the case an assignment does nothing.
JSValue elementSet(JSContext* ctx, JSValueConst self, Node* n, int argc, JSValueConst* argv, int magic) {
    Element* e = elementOf(self);
    if (!n || argc < 1)
        return JS_UNDEFINED;
    std::string value = toStdString(ctx, argv[0]);
    switch (magic) {
    case kId:
        if (e)
            e->setAttribute("id", value);
        break;
    case kClassName:
        if (e)
            e->setAttribute("class", value);
        break;
    case kInnerHTML: {
        if (!n->isContainer())
            break;
        // The markup is parsed into a detached fragment before the old children are touched, so an
        // XML syntax error throws with the tree unchanged. The element goes along as context
        // because in HTML the same markup parses differently by parent: a tr tag counts inside a
        // tbody but is ignored inside a div. For a container that is not an element the context is
        // null.
        RefPtr<Node> fragment(new DocumentFragment(n->document()));
        // An XML document's markup is XML, in the namespaces in scope.
        if (n->document()->isXml()) {
            if (!parseXmlFragment(n->document(), fragment.get(), value, e))
                return JS_ThrowSyntaxError(ctx, "innerHTML: the markup is not well-formed XML");
        } else {
            parseFragment(n->document(), fragment.get(), value, e);
        }
        // A template's markup is its contents.
        Node* into = e && e->hasTag("template") ? e->templateContent() : n;
        into->removeAllChildren();
        into->appendChild(fragment.get());
        break;
    }
    }
    return JS_UNDEFINED;
}

// Attributes reflected as properties of the same name.
const char* const kReflected[] = {"name",   "type",        "href", "src", "title",  "alt",   "rel",
                                  "target", "placeholder", "lang", "dir", "action", "method"};

// A form control's type: what the control is, whatever the attribute says.
std::string controlType(const Element* e) {
    // Tags other than input are settled before the list of input types is tried. On a button,
    // type=RESET gives reset and type=foo gives submit; on an input, type=DATE gives date and
    // type=foo gives text. A select ignores its type attribute and goes by multiple.
    std::string t = asciiLower(e->attributeOr("type"));
    if (e->hasTag("select"))
        return e->hasAttribute("multiple") ? "select-multiple" : "select-one";
    if (e->hasTag("textarea"))
        return "textarea";
    if (e->hasTag("button"))
        return t == "reset" || t == "button" ? t : "submit";
    // An input with no type, or one outside this list, falls through to text. A type the engine
    // gains must be added here or script will read it as text.
    static const char* const kInputTypes[] = {
        "text",  "password", "checkbox",       "radio",  "submit", "reset",  "button", "hidden",
        "image", "file",     "email",          "number", "range",  "search", "tel",    "url",
        "color", "date",     "datetime-local", "month",  "time",   "week"};
    for (const char* k : kInputTypes)
        if (t == k)
            return t;
    return "text";
}

bool isControlWithType(const Element* e) {
    return e->hasTag("input") || e->hasTag("select") || e->hasTag("textarea") || e->hasTag("button");
}

// magic is the index into kReflected. Reading type on a form control is the one special case:
// after input.type = "foo" the property reads text while getAttribute("type") still gives foo,
// because reflectedSet stores the string unchanged.
JSValue reflectedGet(JSContext* ctx, JSValueConst, Element* e, int, JSValueConst*, int magic) {
    if (std::string_view(kReflected[magic]) == "type" && isControlWithType(e))
        return newString(ctx, controlType(e));
    return newString(ctx, e->attributeOr(kReflected[magic]));
}

enum ControlField { kTabIndex, kDefaultValue, kDefaultChecked };

JSValue controlFieldGet(JSContext* ctx, JSValueConst, Element* e, int, JSValueConst*, int magic) {
    switch (magic) {
    case kTabIndex: {
        const std::string* v = e->attribute("tabindex");
        if (v) {
            // The whole trimmed text must be a number. " 5 " gives 5; "5px" stops at the p, so
            // *end is not zero and the attribute counts as absent. Empty text needs its own test,
            // since strtol would leave end at the terminator.
            std::string t(trimWhitespace(*v));
            char* end = nullptr;
            long n = strtol(t.c_str(), &end, 10);
            if (!t.empty() && end && *end == 0)
                return JS_NewInt32(ctx, int32_t(n));
        }
        // Without a usable tabindex, form controls and links with an href report 0 and other
        // elements -1. An a without href is no link, so it gets -1.
        bool focusable = e->hasTag("input") || e->hasTag("select") || e->hasTag("textarea") ||
                         e->hasTag("button") || (e->hasTag("a") && e->hasAttribute("href")) ||
                         (e->hasTag("area") && e->hasAttribute("href"));
        return JS_NewInt32(ctx, focusable ? 0 : -1);
    }
    // A textarea's default is its text content; other elements keep it in the value attribute.
    // controlFieldSet writes to the same two places.
    case kDefaultValue:
        if (e->hasTag("textarea"))
            return newString(ctx, e->textContent());
        return newString(ctx, e->attributeOr("value"));
    case kDefaultChecked:
        return JS_NewBool(ctx, e->hasAttribute("checked"));
    }
    return JS_UNDEFINED;
}

JSValue controlFieldSet(JSContext* ctx, JSValueConst, Element* e, int argc, JSValueConst* argv, int magic) {
    if (argc < 1)
        return JS_UNDEFINED;
    switch (magic) {
    case kTabIndex: {
        int32_t n = 0;
        JS_ToInt32(ctx, &n, argv[0]);
        e->setAttribute("tabindex", std::to_string(n));
        break;
    }
    case kDefaultValue:
        if (e->hasTag("textarea"))
            e->setTextContent(toStdString(ctx, argv[0]));
        else
            e->setAttribute("value", toStdString(ctx, argv[0]));
        break;
    case kDefaultChecked:
        // A boolean attribute counts by being present, so turning it off has to remove it; the
        // text "false" would still read as checked.
        if (JS_ToBool(ctx, argv[0]))
            e->setAttribute("checked", "");
        else
            e->removeAttribute("checked");
        break;
    }
    return JS_UNDEFINED;
}

JSValue reflectedSet(JSContext* ctx, JSValueConst, Element* e, int argc, JSValueConst* argv, int magic) {
    if (e && argc > 0)
        e->setAttribute(kReflected[magic], toStdString(ctx, argv[0]));
    return JS_UNDEFINED;
}

JSValue elementGetAttribute(JSContext* ctx, JSValueConst, Element* e, int argc, JSValueConst* argv) {
    if (!e || argc < 1)
        return JS_NULL;
    // A missing attribute gives null and an empty one an empty string, so script can tell the two
    // apart.
    const std::string* v = e->attribute(attributeName(ctx, e, argv[0]));
    return v ? newString(ctx, *v) : JS_NULL;
}

JSValue elementSetAttribute(JSContext* ctx, JSValueConst, Element* e, int argc, JSValueConst* argv) {
    if (argc < 2)
        return JS_UNDEFINED;
    std::string name = attributeName(ctx, e, argv[0]);
    if (name.empty())
        return JS_ThrowTypeError(ctx, "InvalidCharacterError");
    e->setAttribute(name, toStdString(ctx, argv[1]));
    return JS_UNDEFINED;
}

JSValue elementRemoveAttribute(JSContext* ctx, JSValueConst, Element* e, int argc, JSValueConst* argv) {
    if (e && argc > 0)
        e->removeAttribute(attributeName(ctx, e, argv[0]));
    return JS_UNDEFINED;
}

JSValue elementHasAttribute(JSContext* ctx, JSValueConst, Element* e, int argc, JSValueConst* argv) {
    return JS_NewBool(ctx, e && argc > 0 && e->hasAttribute(attributeName(ctx, e, argv[0])));
}

JSValue getElementsByTagName(JSContext* ctx, JSValueConst, Node* root, int argc, JSValueConst* argv) {
    // The qualified name: HTML elements of HTML documents match it in lower
    // case, others as given.
    std::string given = argc > 0 ? toStdString(ctx, argv[0]) : std::string("undefined");
    std::string tag = asciiLower(given);
    bool xml = root->document() && root->document()->isXml();
    // The filter can run after this call has returned, so it captures its strings by value. In an
    // HTML document DIV finds an HTML div, but an SVG linearGradient is found only by its exact
    // spelling. A prefixed element is compared by prefix and name together, so rect does not find
    // svg:rect.
    return newLiveCollection(ctx, root, [given, tag, xml](const Element* e) {
        if (given == "*")
            return true;
        const std::string& want = e->isHtml() && !xml ? tag : given;
        return e->prefix().empty() ? e->localName() == want : e->qualifiedName() == want;
    });
}

JSValue getElementsByClassName(JSContext* ctx, JSValueConst, Node* root, int argc, JSValueConst* argv) {
    std::string classes = argc > 0 ? toStdString(ctx, argv[0]) : std::string("undefined");
    std::vector<std::string> wanted;
    size_t i = 0;
    // Splits at whitespace. For "a  b", i=0 and j=1 store a; the skip then moves i from 1 to 3 and
    // j=4 stores b. After trailing spaces j equals i, so no empty class is stored.
    while (i < classes.size()) {
        while (i < classes.size() && isHtmlSpace(classes[i]))
            ++i;
        size_t j = i;
        while (j < classes.size() && !isHtmlSpace(classes[j]))
            ++j;
        if (j > i)
            wanted.push_back(classes.substr(i, j - i));
        i = j;
    }
    return newLiveCollection(ctx, root, [wanted](const Element* e) {
        // Without this test a blank argument would pass the loop below and match every element.
        // Otherwise an element needs all the wanted classes, in any order.
        if (wanted.empty())
            return false;
        for (auto& w : wanted)
            if (!e->hasClass(w))
                return false;
        return true;
    });
}

// An empty result means the argument was missing or did not parse; the callers turn both into the
// same SyntaxError.
std::optional<SelectorList> selectorArg(JSContext* ctx, int argc, JSValueConst* argv) {
    if (argc < 1)
        return std::nullopt;
    return SelectorList::parse(toStdString(ctx, argv[0]));
}

JSValue throwSelector(JSContext* ctx) {
    return JS_ThrowSyntaxError(ctx, "SyntaxError: the selector is not valid or not supported");
}

JSValue querySelector(JSContext* ctx, JSValueConst, Node* root, int argc, JSValueConst* argv) {
    if (!root)
        return JS_NULL;
    auto sel = selectorArg(ctx, argc, argv);
    if (!sel)
        return throwSelector(ctx);
    return wrapNode(ctx, sel->first(root));
}

JSValue querySelectorAll(JSContext* ctx, JSValueConst, Node* root, int argc, JSValueConst* argv) {
    auto sel = selectorArg(ctx, argc, argv);
    if (!sel)
        return throwSelector(ctx);
    // The matches are copied into a fixed list, so later changes to the tree do not alter it,
    // unlike the getElementsBy collections. The range constructor is needed because a vector of
    // Element pointers does not convert to one of Node pointers.
    std::vector<Element*> found = sel->all(root);
    return newStaticNodeList(ctx, std::vector<Node*>(found.begin(), found.end()));
}

JSValue elementMatches(JSContext* ctx, JSValueConst, Element* e, int argc, JSValueConst* argv) {
    auto sel = selectorArg(ctx, argc, argv);
    if (!sel)
        return throwSelector(ctx);
    return JS_NewBool(ctx, e && sel->matches(e));
}

JSValue elementClick(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    ScriptContext* sc = ScriptContext::from(ctx);
    Node* n = thisNode(ctx, self);
    if (!n)
        return JS_EXCEPTION;
    if (!sc || !n)
        return JS_UNDEFINED;
    // newEvent takes over the Event, so it is not deleted here. Freeing ev drops this function's
    // reference once the listeners have run; if script kept the event object, it lives on.
    auto* e = new Event;
    e->type = "click";
    e->bubbles = e->cancelable = true;
    JSValue ev = sc->newEvent(e);
    sc->dispatch(n, ev);
    JS_FreeValue(ctx, ev);
    return JS_UNDEFINED;
}

}  // namespace

// Separate from makeElementPrototype so that other parent nodes can get the same members. No
// setter is passed, so the fields are read-only.
void defineParentNodeMembers(JSContext* ctx, JSValueConst p) {
    static const FieldAccessor fields[] = {{"children", kChildren},
                                           {"firstElementChild", kFirstElementChild},
                                           {"lastElementChild", kLastElementChild},
                                           {"childElementCount", kChildElementCount}};
    defineFieldAccessors(ctx, p, fields, withThisMagic<Node, elementGet>);
    static const JSCFunctionListEntry methods[] = {
        functionEntry("querySelector", 1, withThis<Node, querySelector>),
        functionEntry("querySelectorAll", 1, withThis<Node, querySelectorAll>),
        functionEntry("getElementsByTagName", 1, withThis<Node, getElementsByTagName>),
        functionEntry("getElementsByClassName", 1, withThis<Node, getElementsByClassName>),
    };
    setFunctionList(ctx, p, methods);
}

// The prototype inherits from nodeProto, so elements also find the members of nodes. The caller
// owns the returned reference.
JSValue makeElementPrototype(JSContext* ctx, JSValueConst nodeProto) {
    JSValue element = JS_NewObjectProto(ctx, nodeProto);
    defineParentNodeMembers(ctx, element);
    static const FieldAccessor fields[] = {{"tagName", kTagName, false},
                                           {"localName", kLocalName, false},
                                           {"id", kId, true},
                                           {"className", kClassName, true},
                                           {"innerHTML", kInnerHTML, true},
                                           {"outerHTML", kOuterHTML, false},
                                           {"nextElementSibling", kNextElementSibling, false},
                                           {"previousElementSibling", kPreviousElementSibling, false},
                                           {"attributes", kAttributes, false},
                                           {"namespaceURI", kNamespaceUri, false},
                                           {"prefix", kPrefix, false},
                                           {"content", kContent, false}};
    defineFieldAccessors(ctx, element, fields, withThisMagic<Node, elementGet>,
                         withThisMagic<Node, elementSet>);
    // The index becomes the magic that reflectedGet and reflectedSet look up, so adding a name to
    // kReflected is enough to add a property.
    for (int i = 0; i < int(sizeof kReflected / sizeof *kReflected); ++i)
        defineMagicAccessor(ctx, element, kReflected[i], withThisMagic<Element, reflectedGet>,
                            withThisMagic<Element, reflectedSet>, i);
    static const FieldAccessor controlFields[] = {{"tabIndex", kTabIndex, true},
                                                  {"defaultValue", kDefaultValue, true},
                                                  {"defaultChecked", kDefaultChecked, true}};
    defineFieldAccessors(ctx, element, controlFields, withThisMagic<Element, controlFieldGet>,
                         withThisMagic<Element, controlFieldSet>);
    static const JSCFunctionListEntry methods[] = {
        functionEntry("getAttribute", 1, withThis<Element, elementGetAttribute>),
        functionEntry("setAttribute", 2, withThis<Element, elementSetAttribute>),
        functionEntry("removeAttribute", 1, withThis<Element, elementRemoveAttribute>),
        functionEntry("hasAttribute", 1, withThis<Element, elementHasAttribute>),
        functionEntry("matches", 1, withThis<Element, elementMatches>),
        functionEntry("webkitMatchesSelector", 1, withThis<Element, elementMatches>),
        functionEntry("click", 0, elementClick),
    };
    setFunctionList(ctx, element, methods);
    return element;
}

}  // namespace wke
