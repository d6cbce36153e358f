// Form controls to script: value (live, as edited), checked, the boolean
// states, the selection of text controls, focus and blur with their events,
// and scrollIntoView.
#include "bindings/NodeWrappers.h"
#include "bindings/ScriptContext.h"
#include "core/Text.h"
#include "editing/FormControls.h"
#include "editing/InputHandler.h"
#include "editing/TextSelection.h"
#include "page/Rendering.h"
#include "page/WebView.h"

#include <algorithm>
#include <cmath>

namespace wke {

namespace {

// A number attribute of progress and meter; fallback when absent or not a
// number.
double numberAttribute(const Element& e, const char* name, double fallback) {
    const std::string* v = e.attribute(name);
    if (!v || v->empty())
        return fallback;
    char* end = nullptr;
    // strtod must stop exactly at the terminating null, so "12px" falls back while "12" and "1.5"
    // pass. The isfinite test turns away "inf", "nan" and numbers too large for a double, such as
    // "1e999".
    double d = std::strtod(v->c_str(), &end);
    return end && *end == 0 && std::isfinite(d) ? d : fallback;
}

// progress.value: 0 up to max (1 by default); meter.value: clamped to
// min..max (0..1 by default).
double rangeValue(const Element& e) {
    if (e.hasTag("progress")) {
        // A zero or negative max counts as 1, so the upper bound stays positive. With max="50",
        // value="80" reads 50 and value="-3" reads 0.
        double max = numberAttribute(e, "max", 1);
        if (max <= 0)
            max = 1;
        double v = numberAttribute(e, "value", 0);
        return v < 0 ? 0 : std::min(v, max);
    }
    double min = numberAttribute(e, "min", 0), max = numberAttribute(e, "max", 1);
    // std::clamp is undefined when its low bound exceeds its high one, so max is raised to min
    // first. With min="10" and max="5" the range becomes 10..10, and the result is 10.
    if (max < min)
        max = min;
    return std::clamp(numberAttribute(e, "value", 0), min, max);
}

// progress and meter give script a number; the other elements give the string from controlValue.
JSValue valueGet(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    if (e->hasTag("progress") || e->hasTag("meter"))
        return JS_NewFloat64(ctx, rangeValue(*e));
    return newString(ctx, toUtf8(controlValue(*e)));
}

// For progress and meter the argument is converted and checked before the attribute is touched, so
// an argument that throws or is not finite leaves the old value in place. Other elements go
// through setControlValue, the counterpart of the controlValue read in valueGet.
JSValue valueSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    if (argc < 1)
        return JS_UNDEFINED;
    if (e->hasTag("progress") || e->hasTag("meter")) {
        double d = 0;
        if (JS_ToFloat64(ctx, &d, argv[0]))
            return JS_EXCEPTION;
        if (!std::isfinite(d))
            return JS_ThrowTypeError(ctx, "The provided double value is non-finite.");
        e->setAttribute("value", toStdString(ctx, argv[0]));
        return JS_UNDEFINED;
    }
    // null clears the control instead of storing the text "null".
    std::string v = JS_IsNull(argv[0]) ? std::string() : toStdString(ctx, argv[0]);
    setControlValue(*e, toUtf16(v));
    return JS_UNDEFINED;
}

// A property these accessors do not give an element stays the page's own
// (an expando on its wrapper), as on any other object.
JSValue expando(JSContext* ctx, JSValueConst self, const char* name, int argc, JSValueConst* argv) {
    // The property is defined directly on the wrapper, where it hides the prototype's accessor
    // from then on. An ordinary assignment would find that accessor again and call the same setter
    // without end. The define call consumes the value it is given, and argv is only borrowed,
    // hence the JS_DupValue.
    JS_DefinePropertyValueStr(ctx, self, name, argc >= 1 ? JS_DupValue(ctx, argv[0]) : JS_UNDEFINED,
                              JS_PROP_C_W_E);
    return JS_UNDEFINED;
}

// Selects: the chosen option's index and the list of options; options:
// whether they are chosen, their index and text.
JSValue selectedIndexGet(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    if (!e->hasTag("select"))
        return JS_UNDEFINED;
    return JS_NewInt32(ctx, selectedIndexOf(*e));
}

// On a select the index must name an existing option; anything else becomes -1, no selection. With
// three options, 2 picks the last one, while 3 and -5 both end up as -1. The check comes first so
// that setSelectedIndex receives either -1 or a valid index.
JSValue selectedIndexSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    if (!e->hasTag("select"))
        return expando(ctx, self, "selectedIndex", argc, argv);
    int32_t i = -1;
    if (argc < 1 || JS_ToInt32(ctx, &i, argv[0]))
        return JS_EXCEPTION;
    if (i < 0 || i >= int32_t(selectOptions(*e).size()))
        i = -1;
    setSelectedIndex(*e, i);
    return JS_UNDEFINED;
}

// Builds a new array on each read, so it is a snapshot: options added later do not appear in it,
// and two reads give different objects. JS_SetPropertyUint32 takes over the reference returned by
// wrap, so nothing is freed here.
JSValue optionsGet(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Element* e = thisElement(ctx, self);
    ScriptContext* sc = ScriptContext::from(ctx);
    if (!e || !sc)
        return JS_EXCEPTION;
    if (!e->hasTag("select"))
        return JS_UNDEFINED;
    JSValue list = JS_NewArray(ctx);
    uint32_t i = 0;
    for (Element* o : selectOptions(*e))
        JS_SetPropertyUint32(ctx, list, i++, sc->wrap(o));
    return list;
}

JSValue optionSelectedGet(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    if (!e->hasTag("option"))
        return JS_UNDEFINED;
    // In a single-choice select the answer comes from the select's current index, so at most one
    // of its options reads true whatever attributes they carry. With multiple, or outside a
    // select, options are independent and the attribute decides.
    Element* select = selectOf(*e);
    if (!select || select->hasAttribute("multiple"))
        return JS_NewBool(ctx, e->hasAttribute("selected"));
    std::vector<Element*> options = selectOptions(*select);
    int i = selectedIndexOf(*select);
    // The index from selectedIndexOf must count in the same order as selectOptions, and -1 has to
    // be ruled out before it is used as a subscript.
    return JS_NewBool(ctx, i >= 0 && options[size_t(i)] == e);
}

JSValue optionSelectedSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    if (!e->hasTag("option"))
        return expando(ctx, self, "selected", argc, argv);
    if (argc < 1)
        return JS_UNDEFINED;
    // JS_ToBool returns -1 when it fails, so comparing with 0 keeps a failure from counting as
    // true.
    bool on = JS_ToBool(ctx, argv[0]) > 0;
    Element* select = selectOf(*e);
    // In a single-choice select, choosing goes through setSelectedIndex with the option's
    // position, so the third option passes 2. The position comes from std::find, which relies on
    // selectOptions listing this option whenever selectOf names the select. With multiple, or
    // outside a select, the attribute is set and the other options are left alone.
    if (on && select && !select->hasAttribute("multiple")) {
        std::vector<Element*> options = selectOptions(*select);
        setSelectedIndex(*select, int(std::find(options.begin(), options.end(), e) - options.begin()));
    } else if (on) {
        e->setAttribute("selected", "");
    } else if (e->hasAttribute("selected")) {
        e->removeAttribute("selected");
    }
    return JS_UNDEFINED;
}

// option.defaultSelected: the selected attribute (which is also the
// option's selectedness here).
JSValue defaultSelectedGet(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    if (!e->hasTag("option"))
        return JS_UNDEFINED;
    return JS_NewBool(ctx, e->hasAttribute("selected"));
}

JSValue defaultSelectedSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    if (!e->hasTag("option"))
        return expando(ctx, self, "defaultSelected", argc, argv);
    // A call without an argument counts as false and removes the attribute.
    if (argc >= 1 && JS_ToBool(ctx, argv[0]))
        e->setAttribute("selected", "");
    else
        e->removeAttribute("selected");
    return JS_UNDEFINED;
}

// select.selectedOptions: the chosen options in order.
JSValue selectedOptionsGet(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    if (!e->hasTag("select"))
        return JS_UNDEFINED;
    // This follows the same split as optionSelectedGet: with multiple, the options carrying the
    // attribute, otherwise the one at the current index. An index of -1 gives an empty list.
    std::vector<Element*> options = selectOptions(*e), chosen;
    if (e->hasAttribute("multiple")) {
        for (Element* o : options)
            if (o->hasAttribute("selected"))
                chosen.push_back(o);
    } else if (int i = selectedIndexOf(*e); i >= 0) {
        chosen.push_back(options[size_t(i)]);
    }
    return wrapList(ctx, chosen);
}

// Forms: their controls (form.elements, by index, id and name), the
// submission attributes with their defaults, submit(), requestSubmit(),
// reset(). Forms are not sent anywhere: submit() does nothing more.
InputHandler* inputFor(ScriptContext* sc, Element* e) {
    // The view is looked up from the top view by the element's document, not taken from the
    // calling script. A script reaching into another frame's form thus gets the handler of the
    // view that shows that form, or null when there is none.
    WebView* v = sc && sc->view() ? sc->view()->topView()->viewOf(e->document()) : nullptr;
    return v ? &v->input() : nullptr;
}

// Passed as the magic number of formCall, which serves three methods of a form.
enum { kSubmit, kRequestSubmit, kReset };

JSValue formCall(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int magic) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    if (!e->hasTag("form"))
        return JS_UNDEFINED;
    InputHandler* input = inputFor(ScriptContext::from(ctx), e);
    if (!input)
        return JS_UNDEFINED;
    // Holds a reference through the call, so the form stays alive even if the reset or submission
    // leads to its removal from the tree.
    RefPtr<Element> keep(e);
    if (magic == kReset) {
        input->resetForm(e);
    } else if (magic == kRequestSubmit) {
        // A submitter has to belong to this form according to formOwner; one from another form
        // throws before anything is submitted. When no element is given, null is passed on and the
        // ownership test is skipped.
        Element* submitter = argc > 0 ? elementOf(argv[0]) : nullptr;
        if (submitter && formOwner(*submitter) != e)
            return JS_ThrowTypeError(ctx, "The specified element is not owned by this form element.");
        input->submitForm(e, submitter);
    }
    return JS_UNDEFINED;
}

JSValue collectionItem(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    uint32_t i = 0;
    if (argc < 1 || JS_ToUint32(ctx, &i, argv[0]))
        return JS_NULL;
    // A plain object answers a missing index with undefined, which item() has to report as null.
    // With two controls, item(1) gives the second and item(2) gives null. The value returned is
    // already an owned reference.
    JSValue v = JS_GetPropertyUint32(ctx, self, i);
    if (JS_IsUndefined(v))
        return JS_NULL;
    return v;
}

JSValue collectionNamedItem(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    if (argc < 1)
        return JS_NULL;
    std::string name = toStdString(ctx, argv[0]);
    JSAtom atom = JS_NewAtom(ctx, name.c_str());
    JSValue v = JS_UNDEFINED;
    // Looking for an own property first keeps names inherited from Object.prototype, such as
    // "toString", from being taken for controls. The null descriptor asks just whether the
    // property exists.
    if (JS_GetOwnProperty(ctx, nullptr, self, atom) > 0)
        v = JS_GetProperty(ctx, self, atom);
    JS_FreeAtom(ctx, atom);
    return JS_IsUndefined(v) ? JS_NULL : v;
}

JSValue formElementsGet(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Element* e = thisElement(ctx, self);
    ScriptContext* sc = ScriptContext::from(ctx);
    if (!e || !sc)
        return JS_EXCEPTION;
    if (!e->hasTag("form"))
        return JS_UNDEFINED;
    // The result is a plain object filled at the time of the read: controls by index, then by id
    // and name, then length and the two lookup methods. It does not follow later changes to the
    // form.
    std::vector<Element*> controls = formControls(*e);
    JSValue list = JS_NewObject(ctx);
    for (size_t i = 0; i < controls.size(); ++i)
        JS_SetPropertyUint32(ctx, list, uint32_t(i), sc->wrap(controls[i]));
    // By id and name: one control, or the list of all that carry it.
    std::vector<std::pair<std::string, std::vector<Element*>>> named;
    for (Element* c : controls) {
        for (const char* attr : {"id", "name"}) {
            std::string key = c->attributeOr(attr);
            // These keys would collide with the collection's own members or, when made of digits
            // alone, with its indexed entries. A control named "0" could otherwise replace the
            // first control.
            if (key.empty() || key == "length" || key == "item" || key == "namedItem" ||
                key.find_first_not_of("0123456789") == std::string::npos)
                continue;
            // Keys are kept in the order they first appear, and a control is added once per key.
            // One with id="q" and name="q" is therefore a single entry and comes back as the
            // control itself, while three radio buttons named "size" come back as a list of three.
            auto it = std::find_if(named.begin(), named.end(), [&](auto& n) { return n.first == key; });
            if (it == named.end())
                named.push_back({key, {c}});
            else if (std::find(it->second.begin(), it->second.end(), c) == it->second.end())
                it->second.push_back(c);
        }
    }
    for (auto& [key, list2] : named)
        setValue(ctx, list, key.c_str(), list2.size() == 1 ? sc->wrap(list2[0]) : wrapList(ctx, list2));
    // With flags of 0 these three members cannot be written, deleted or enumerated, so a for-in
    // loop over the collection does not meet them.
    JS_DefinePropertyValueStr(ctx, list, "length", JS_NewInt32(ctx, int32_t(controls.size())), 0);
    JS_DefinePropertyValueStr(ctx, list, "item", JS_NewCFunction(ctx, collectionItem, "item", 1), 0);
    JS_DefinePropertyValueStr(ctx, list, "namedItem",
                              JS_NewCFunction(ctx, collectionNamedItem, "namedItem", 1), 0);
    return list;
}

// A control's form (its form attribute's, else the form around it).
JSValue controlFormGet(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    // Elements outside this list read undefined, which controlFormSet takes to mean that the
    // element is free to keep its own "form". Adding a tag here therefore also makes its form
    // property read-only.
    static const char* const kListed[] = {"button", "fieldset", "input",   "object",
                                          "output", "select",   "textarea"};
    bool listed = false;
    for (const char* t : kListed)
        listed = listed || e->hasTag(t);
    if (!listed)
        return JS_UNDEFINED;
    return wrapNode(ctx, formOwner(*e));
}

// Read-only on controls; any other element may keep its own "form".
JSValue controlFormSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    // Asking the getter keeps the list of tags in one place. Its result is an owned reference, so
    // it is freed once the undefined test is done.
    JSValue current = controlFormGet(ctx, self, 0, nullptr);
    bool control = !JS_IsUndefined(current);
    JS_FreeValue(ctx, current);
    return control ? JS_UNDEFINED : expando(ctx, self, "form", argc, argv);
}

// These values index kFormAttributes and are also the magic numbers handed out at installation, so
// both must keep the same order.
enum { kEnctype, kMethod, kAction };
const char* const kFormAttributes[] = {"enctype", "method", "action"};

JSValue formAttributeGet(JSContext* ctx, JSValueConst self, int, JSValueConst*, int magic) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    if (!e->hasTag("form"))
        return JS_UNDEFINED;
    // A missing or empty action means the document's own address; anything else is resolved
    // against that address, so script reads an absolute one.
    if (magic == kAction) {
        std::string a = e->attributeOr("action");
        Document* d = e->document();
        Url base = d ? d->url() : Url();
        return newString(ctx, a.empty() ? base.toString() : base.resolve(a).toString());
    }
    // Case and surrounding spaces are dropped, and unknown words fall back to the default: " POST
    // " reads "post", "put" reads "get".
    std::string v = asciiLower(trimWhitespace(e->attributeOr(kFormAttributes[magic])));
    if (magic == kEnctype)
        return newString(
            ctx, v == "multipart/form-data" || v == "text/plain" ? v : "application/x-www-form-urlencoded");
    return newString(ctx, v == "post" || v == "dialog" ? v : "get");
}

JSValue formAttributeSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int magic) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    if (!e->hasTag("form"))
        return expando(ctx, self, kFormAttributes[magic], argc, argv);
    // The text is stored as given and normalised by formAttributeGet on reading. After method =
    // "PUT" the attribute holds "PUT" while the property reads "get".
    if (argc >= 1)
        e->setAttribute(kFormAttributes[magic], toStdString(ctx, argv[0]));
    return JS_UNDEFINED;
}

JSValue optionIndexGet(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    if (!e->hasTag("option"))
        return JS_UNDEFINED;
    // An option outside a select has index 0. Inside one, the index is its position in
    // selectOptions, the same numbering that selectedIndex uses.
    Element* select = selectOf(*e);
    if (!select)
        return JS_NewInt32(ctx, 0);
    std::vector<Element*> options = selectOptions(*select);
    return JS_NewInt32(ctx, int32_t(std::find(options.begin(), options.end(), e) - options.begin()));
}

JSValue optionTextGet(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    // The property is shared by four kinds of element: options use optionText, while links,
    // scripts and titles return their text content unchanged.
    if (e->hasTag("option"))
        return newString(ctx, toUtf8(optionText(*e)));
    if (e->hasTag("a") || e->hasTag("script") || e->hasTag("title"))
        return newString(ctx, e->textContent());
    return JS_UNDEFINED;
}

JSValue optionTextSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    if (!(e->hasTag("option") || e->hasTag("a") || e->hasTag("script") || e->hasTag("title")))
        return expando(ctx, self, "text", argc, argv);
    if (argc >= 1)
        e->setTextContent(toStdString(ctx, argv[0]));
    return JS_UNDEFINED;
}

// script.async: a script made by script is asynchronous until script says
// otherwise; a parser's script only with the attribute.
JSValue scriptAsyncGet(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    if (!e->hasTag("script"))
        return JS_UNDEFINED;
    // A new script from createElement has no attribute and neither flag, so it reads true. Setting
    // async to false raises kScriptInOrder, after which it reads false. A parser's script starts
    // false and turns true once the attribute is there.
    return JS_NewBool(ctx, e->hasAttribute("async") || !(e->scriptFlag(Element::kScriptFromParser) ||
                                                         e->scriptFlag(Element::kScriptInOrder)));
}

JSValue scriptAsyncSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    if (!e->hasTag("script"))
        return expando(ctx, self, "async", argc, argv);
    bool on = argc >= 1 && JS_ToBool(ctx, argv[0]);
    // The flag is needed beside the attribute: removing the attribute alone would leave a script
    // made by script reading true, as it had no attribute to begin with.
    e->setScriptFlag(Element::kScriptInOrder, !on);
    if (on)
        e->setAttribute("async", "");
    else
        e->removeAttribute("async");
    return JS_UNDEFINED;
}

// One setter for two properties, magic 0 for options and 1 for index, matching the loop in
// installFormBindings. On the element that owns the property the assignment is silently ignored;
// elsewhere it becomes an expando.
JSValue readOnlyExpando(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int magic) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    const char* name = magic == 0 ? "options" : "index";
    if ((magic == 0 && e->hasTag("select")) || (magic == 1 && e->hasTag("option")))
        return JS_UNDEFINED;  // read-only here
    return expando(ctx, self, name, argc, argv);
}

JSValue checkedGet(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    return JS_NewBool(ctx, controlChecked(*e));
}

// This changes the control's state through setControlChecked. The checked attribute itself is
// reached as defaultChecked, through booleanSet.
JSValue checkedSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    if (argc >= 1)
        setControlChecked(*e, JS_ToBool(ctx, argv[0]) > 0);
    return JS_UNDEFINED;
}

// Boolean attributes reflected as properties.
const char* const kBooleans[] = {"disabled", "readonly", "defaultChecked",
                                 "multiple", "required", "autofocus"};
// Runs parallel to kBooleans: the magic number is an index into both, so entries must be added at
// the same position. The names differ where defaultChecked stands for the checked attribute.
const char* const kBooleanAttributes[] = {"disabled", "readonly", "checked",
                                          "multiple", "required", "autofocus"};

JSValue booleanGet(JSContext* ctx, JSValueConst self, int, JSValueConst*, int magic) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    // Presence alone counts, so disabled="false" still reads true.
    return JS_NewBool(ctx, e->hasAttribute(kBooleanAttributes[magic]));
}

JSValue booleanSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int magic) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    if (argc < 1)
        return JS_UNDEFINED;
    if (JS_ToBool(ctx, argv[0]) > 0)
        e->setAttribute(kBooleanAttributes[magic], "");
    else
        e->removeAttribute(kBooleanAttributes[magic]);
    return JS_UNDEFINED;
}

JSValue maxLengthGet(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    return JS_NewInt32(ctx, int32_t(maxLengthOf(*e)));
}

JSValue maxLengthSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    int32_t n = 0;
    if (argc < 1 || JS_ToInt32(ctx, &n, argv[0]))
        return JS_EXCEPTION;
    // Negative lengths throw before the attribute is written, leaving the old limit in force; 5 is
    // stored as "5".
    if (n < 0)
        return JS_ThrowRangeError(ctx, "IndexSizeError: maxLength must not be negative");
    e->setAttribute("maxlength", std::to_string(n));
    return JS_UNDEFINED;
}

// The selection of a text control; null for other elements.
JSValue selectionGet(JSContext* ctx, JSValueConst self, int, JSValueConst*, int magic) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    // magic picks the part: 0 is the start, 1 the end, 2 the direction. The direction is one of
    // two words, so an editor that is not backward reads "forward".
    FormControlData* d = textControl(*e);
    if (!d)
        return JS_NULL;
    const TextEditor& ed = d->editor;
    if (magic == 2)
        return newString(ctx, ed.backward() ? "backward" : "forward");
    return JS_NewInt64(ctx, int64_t(magic == 0 ? ed.selectionStart() : ed.selectionEnd()));
}

// Called after script changes an editor's selection, so that the document learns of the visual
// change. An element without a document has nothing to notify.
void changedSelection(JSContext*, Element* e) {
    if (Document* d = e->document())
        d->noteVisualChange();
}

JSValue selectionSet(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv, int magic) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    FormControlData* d = textControl(*e);
    if (!d || argc < 1)
        return JS_UNDEFINED;
    TextEditor& ed = d->editor;
    if (magic == 2) {
        // Changing the direction keeps both ends where they are; any word other than "backward"
        // means forward.
        ed.setSelection(ed.selectionStart(), ed.selectionEnd(), toStdString(ctx, argv[0]) == "backward");
    } else {
        double v = 0;
        if (JS_ToFloat64(ctx, &v, argv[0]))
            return JS_EXCEPTION;
        // NaN, infinities and negative numbers become 0. The cap of 1e9 keeps the conversion from
        // double to size_t in range; it is unrelated to the length of the text, which is not
        // consulted here.
        size_t n = std::isfinite(v) && v > 0 ? size_t(std::min(v, 1e9)) : 0;
        size_t start = ed.selectionStart(), end = ed.selectionEnd();
        // The end being set wins and drags the other along when they would cross. From 2..5, a
        // start of 3 gives 3..5, a start of 8 gives 8..8, and an end of 1 gives 1..1. The
        // direction is kept.
        if (magic == 0) {
            start = n;
            end = std::max(end, n);
        } else {
            end = n;
            start = std::min(start, n);
        }
        ed.setSelection(start, end, ed.backward());
    }
    changedSelection(ctx, e);
    return JS_UNDEFINED;
}

JSValue setSelectionRange(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    FormControlData* d = textControl(*e);
    // Unlike selectionStart, which reads null, and select(), which does nothing, this call throws
    // on an element without a text editor.
    if (!d)
        return JS_ThrowTypeError(ctx, "InvalidStateError: not a text control");
    double s = 0, en = 0;
    if (argc < 2 || JS_ToFloat64(ctx, &s, argv[0]) || JS_ToFloat64(ctx, &en, argv[1]))
        return JS_EXCEPTION;
    auto clampIndex = [](double v) {
        return std::isfinite(v) && v > 0 ? size_t(std::min(v, 1e9)) : size_t(0);
    };
    size_t start = clampIndex(s), end = clampIndex(en);
    bool backward = argc >= 3 && toStdString(ctx, argv[2]) == "backward";
    // Here the end wins over the start: (7, 3) selects 3..3, an empty selection at 3, whereas
    // assigning selectionStart past the end would move the end instead.
    if (start > end)
        start = end;
    d->editor.setSelection(start, end, backward);
    changedSelection(ctx, e);
    return JS_UNDEFINED;
}

JSValue selectText(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    if (FormControlData* d = textControl(*e)) {
        d->editor.selectAll();
        changedSelection(ctx, e);
    }
    return JS_UNDEFINED;
}

JSValue elementFocus(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    ScriptContext* sc = ScriptContext::from(ctx);
    // Focus moves just within the calling script's own document, because setFocus is given that
    // script's context. An element of another document, or one that cannot take focus, leaves the
    // focus as it was.
    if (sc && sc->document() == e->document() && isFocusable(*e))
        InputHandler::setFocus(sc, e);
    return JS_UNDEFINED;
}

JSValue elementBlur(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    ScriptContext* sc = ScriptContext::from(ctx);
    // The test keeps blur() on an unfocused element from taking the focus away from whichever
    // element has it.
    if (sc && e->document() && e->document()->focusedElement() == e)
        InputHandler::setFocus(sc, nullptr);
    return JS_UNDEFINED;
}

// Scrolls every scroll container around the element, then the document,
// so that its top (or bottom, with false) lines up with theirs.
JSValue scrollIntoView(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    ScriptContext* sc = ScriptContext::from(ctx);
    Document* d = e->document();
    if (!sc || !d || !e->isConnected() || sc->document() != d)
        return JS_UNDEFINED;
    // true, false or an options object choose the edge. Of the object just block is read, and
    // "end" alone selects the bottom; with no usable argument the top is used.
    bool top = true;
    if (argc >= 1 && JS_IsBool(argv[0]))
        top = JS_ToBool(ctx, argv[0]) > 0;
    else if (argc >= 1 && JS_IsObject(argv[0])) {
        JSValue block = JS_GetPropertyStr(ctx, argv[0], "block");
        if (JS_IsString(block))
            top = toStdString(ctx, block) != "end";
        JS_FreeValue(ctx, block);
    }
    // Layout has to be brought up to date before any rectangle is read, since script may have
    // changed the tree or its styles just before this call.
    WebView* view = sc->view();
    Rendering& r = Rendering::of(d);
    if (view)
        r.update(view->width(), view->height());
    else
        r.update();
    LayoutTree& t = r.layout();
    // An element can have several rectangles, for instance inline text broken over lines, so they
    // are joined into one box. With none, as for an element that is not displayed, there is no
    // place to scroll to.
    std::vector<Rect> rects = t.clientRects(e);
    if (rects.empty())
        return JS_UNDEFINED;
    Rect box = rects.front();
    for (const Rect& c : rects)
        box = box.united(c);
    // The walk starts at the parent, so the element's own scroll position is left alone. The root
    // and the body are passed over because the document is scrolled separately after the loop.
    for (LayoutBox* b = t.boxFor(e) ? t.boxFor(e)->parent : nullptr; b; b = b->parent) {
        if (!b->element || !b->isScrollContainer() || b == t.root() || b->element == d->body())
            continue;
        Rect p = b->paddingBox();
        // The furthest each axis can scroll: the content's extent less the borders and the visible
        // padding box. It is held at 0 or above when the content fits, which also keeps the bounds
        // of std::clamp in order.
        float maxX = std::max(0.0f, b->contentRight - b->border[3] - b->border[1] - p.w);
        float maxY = std::max(0.0f, b->contentBottom - b->border[0] - b->border[2] - p.h);
        float sx, sy;
        t.scroll(b->element, sx, sy);
        // The element's position inside the container's scrolled content.
        float ax, ay;
        t.scrollOffsetAbove(t.boxFor(e), ax, ay);
        // For the top edge, an element at 500 in a container whose padding box starts at 100 asks
        // for an offset of 400. For the bottom edge, an element ending at 540 and a padding box
        // ending at 300 ask for 240. The result is then clamped and rounded to whole pixels.
        float y = top ? box.y - p.y : box.bottom() - p.bottom();
        float x = box.x - p.x;
        t.setScroll(b->element, std::round(std::clamp(x, 0.0f, maxX)), std::round(std::clamp(y, 0.0f, maxY)));
    }
    float maxX = std::max(0.0f, t.documentWidth() - t.viewportWidth());
    float maxY = std::max(0.0f, t.documentHeight() - t.viewportHeight());
    // Where the element is now, after its containers moved.
    float ax, ay;
    // This must follow the loop, as it reads the offsets the containers have just been given. The
    // document's own offset is taken out again, leaving the containers' share: with box.y 900, ay
    // 400 and docY 100, the element stands at 900 - 300 = 600.
    t.scrollOffsetAbove(t.boxFor(e), ax, ay);
    float docX, docY;
    t.scroll(nullptr, docX, docY);
    float y = (top ? box.y : box.bottom() - t.viewportHeight()) - (ay - docY);
    float x = box.x - (ax - docX);
    // A null element stands for the document itself, as in the t.scroll call above.
    t.setScroll(nullptr, std::round(std::clamp(x, 0.0f, maxX)), std::round(std::clamp(y, 0.0f, maxY)));
    if (view)
        view->setDirty(true);
    return JS_UNDEFINED;
}

JSValue elementClick(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Element* e = thisElement(ctx, self);
    if (!e)
        return JS_EXCEPTION;
    ScriptContext* sc = ScriptContext::from(ctx);
    // The click goes ahead if the calling context is the one its view currently runs and the
    // element is not disabled; otherwise the call quietly does nothing.
    if (!sc || !sc->view() || sc->view()->context() != sc || isDisabled(*e))
        return JS_UNDEFINED;
    // A click handler may remove the element, so a reference is held until clickFromScript
    // returns.
    RefPtr<Element> keep(e);
    sc->view()->input().clickFromScript(e);
    return JS_UNDEFINED;
}

// The focused element, else the body.
JSValue activeElementGet(JSContext* ctx, JSValueConst self, int, JSValueConst*) {
    Node* n = thisNode(ctx, self);
    ScriptContext* sc = ScriptContext::from(ctx);
    if (!n || !n->isDocument() || !sc)
        return JS_NULL;
    auto* d = static_cast<Document*>(n);
    Element* f = d->focusedElement();
    // A focused element that has left the tree no longer counts, and the body takes its place. A
    // document without a body gives null.
    if (!f || !f->isConnected())
        f = d->body();
    return f ? sc->wrap(f) : JS_NULL;
}

// window.getSelection(): the page's text selection (not a text control's).
Document* selectionDocument(JSContext* ctx, bool layout) {
    ScriptContext* sc = ScriptContext::from(ctx);
    Document* d = sc ? sc->document() : nullptr;
    if (d && layout) {
        if (WebView* view = sc->view())
            Rendering::of(d).update(view->width(), view->height());
        else
            Rendering::of(d).update();
    }
    return d;
}

JSValue selectionToString(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    Document* d = selectionDocument(ctx, true);
    if (!d || !hasTextSelection(d))
        return newString(ctx, "");
    return newString(ctx, toUtf8(selectedText(d, Rendering::of(d).layout())));
}

JSValue selectionRemoveAll(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    Document* d = selectionDocument(ctx, false);
    // A visual change is noted just when clearTextSelection reports that it cleared something, so
    // repeated calls cause no needless repaint.
    if (d && clearTextSelection(d))
        d->noteVisualChange();
    return JS_UNDEFINED;
}

JSValue selectionCollapsed(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    Document* d = selectionDocument(ctx, false);
    // No document counts as no selection, hence collapsed; rangeCount and type answer 0 and "None"
    // in the same case.
    return JS_NewBool(ctx, !d || !hasTextSelection(d));
}

JSValue selectionRangeCount(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    Document* d = selectionDocument(ctx, false);
    return JS_NewInt32(ctx, d && hasTextSelection(d) ? 1 : 0);
}

JSValue selectionType(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    Document* d = selectionDocument(ctx, false);
    return newString(ctx, d && hasTextSelection(d) ? "Range" : "None");
}

JSValue getSelection(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    // A new object is made on each call, but it stores no selection. Its members look up the
    // current document when used, so an object kept by script still reports the selection as it is
    // later.
    JSValue o = JS_NewObject(ctx);
    defineFunction(ctx, o, "toString", selectionToString, 0);
    defineFunction(ctx, o, "removeAllRanges", selectionRemoveAll, 0);
    defineFunction(ctx, o, "empty", selectionRemoveAll, 0);
    defineAccessor(ctx, o, "isCollapsed", selectionCollapsed);
    defineAccessor(ctx, o, "rangeCount", selectionRangeCount);
    defineAccessor(ctx, o, "type", selectionType);
    return o;
}

JSValue hasFocus(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    ScriptContext* sc = ScriptContext::from(ctx);
    return JS_NewBool(ctx, sc && sc->view() && sc->view()->input().viewHasFocus());
}

}  // namespace

void installFormBindings(ScriptContext& sc, JSContext* ctx, JSValueConst) {
    // These members go on the one prototype shared by elements of every tag. That is why so many
    // accessors test the tag themselves, and why their setters fall back to expando.
    JSValue proto = sc.proto(Proto::Element);
    defineAccessor(ctx, proto, "value", valueGet, valueSet);
    defineAccessor(ctx, proto, "checked", checkedGet, checkedSet);
    defineAccessor(ctx, proto, "selectedIndex", selectedIndexGet, selectedIndexSet);
    defineAccessor(ctx, proto, "selected", optionSelectedGet, optionSelectedSet);
    defineAccessor(ctx, proto, "text", optionTextGet, optionTextSet);
    defineAccessor(ctx, proto, "async", scriptAsyncGet, scriptAsyncSet);
    defineAccessor(ctx, proto, "defaultSelected", defaultSelectedGet, defaultSelectedSet);
    defineAccessor(ctx, proto, "selectedOptions", selectedOptionsGet);
    defineAccessor(ctx, proto, "elements", formElementsGet);
    defineAccessor(ctx, proto, "form", controlFormGet, controlFormSet);
    for (int i = 0; i < 3; ++i)
        defineMagicAccessor(ctx, proto, kFormAttributes[i], formAttributeGet, formAttributeSet, i);
    // On a form this is a second name for enctype, backed by the same attribute.
    defineMagicAccessor(ctx, proto, "encoding", formAttributeGet, formAttributeSet, kEnctype);
    // The table is static because QuickJS can create listed functions on first use from the
    // entries themselves, which must then outlive this call.
    static const JSCFunctionListEntry formMethods[] = {
        functionMagicEntry("submit", 0, formCall, kSubmit),
        functionMagicEntry("requestSubmit", 0, formCall, kRequestSubmit),
        functionMagicEntry("reset", 0, formCall, kReset),
    };
    setFunctionList(ctx, proto, formMethods);
    // Defined by hand because the getters are plain functions while their common setter needs a
    // magic number. JS_DefinePropertyGetSet takes over both function values, but the atom remains
    // ours to free.
    for (int i = 0; i < 2; ++i) {
        const char* name = i == 0 ? "options" : "index";
        JSAtom atom = JS_NewAtom(ctx, name);
        JS_DefinePropertyGetSet(
            ctx, proto, atom, JS_NewCFunction(ctx, i == 0 ? optionsGet : optionIndexGet, name, 0),
            JS_NewCFunctionMagic(ctx, readOnlyExpando, name, 1, JS_CFUNC_generic_magic, i),
            JS_PROP_CONFIGURABLE | JS_PROP_ENUMERABLE);
        JS_FreeAtom(ctx, atom);
    }
    defineAccessor(ctx, proto, "maxLength", maxLengthGet, maxLengthSet);
    // Entry 1 is the exception in naming: script sees readOnly with a capital, while the attribute
    // is lower case.
    for (int i = 0; i < int(sizeof kBooleans / sizeof *kBooleans); ++i)
        defineMagicAccessor(ctx, proto, i == 1 ? "readOnly" : kBooleans[i], booleanGet, booleanSet, i);
    defineMagicAccessor(ctx, proto, "selectionStart", selectionGet, selectionSet, 0);
    defineMagicAccessor(ctx, proto, "selectionEnd", selectionGet, selectionSet, 1);
    defineMagicAccessor(ctx, proto, "selectionDirection", selectionGet, selectionSet, 2);
    defineFunction(ctx, proto, "setSelectionRange", setSelectionRange, 2);
    defineFunction(ctx, proto, "select", selectText, 0);
    defineFunction(ctx, proto, "focus", elementFocus, 0);
    defineFunction(ctx, proto, "blur", elementBlur, 0);
    defineFunction(ctx, proto, "scrollIntoView", scrollIntoView, 1);
    defineFunction(ctx, proto, "click", elementClick, 0);
    JSValue docProto = sc.proto(Proto::Document);
    defineAccessor(ctx, docProto, "activeElement", activeElementGet);
    defineFunction(ctx, docProto, "hasFocus", hasFocus, 0);
    defineFunction(ctx, docProto, "getSelection", getSelection, 0);
    // JS_GetGlobalObject returns an owned reference, freed after window.getSelection has been
    // given the same function as document.getSelection.
    JSValue global = JS_GetGlobalObject(ctx);
    defineFunction(ctx, global, "getSelection", getSelection, 0);
    JS_FreeValue(ctx, global);
}

}  // namespace wke
