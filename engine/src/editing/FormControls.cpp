/*
 * Keeps what users and scripts have changed about form controls and answers questions about value,
 * checkedness, ownership and focus. The changes sit in a FormControlData owned by the element and
 * made on first need; while its dirty flags are unset, the markup still decides. textControl
 * brings a text field's editor up to date before handing it out, so controlValue and
 * setControlValue both start there. Selects store their choice in the selected attributes of their
 * options instead. The caret's blink phase sits in a similar slot on the document.
 */
#include "editing/FormControls.h"

#include "core/Text.h"
#include "css/Selector.h"
#include "style/ComputedStyle.h"

#include <algorithm>
#include <cstdlib>

namespace wke {

TextControlKind textControlKind(const Element& e) {
    if (e.hasTag("textarea"))
        return TextControlKind::TextArea;
    if (!e.hasTag("input"))
        return TextControlKind::None;
    std::string type = asciiLower(e.attributeOr("type", "text"));
    if (type == "password")
        return TextControlKind::Password;
    if (type == "number")
        return TextControlKind::Number;
    if (type == "text" || type == "search" || type == "email" || type == "url" || type == "tel" ||
        type.empty())
        return TextControlKind::Text;
    // Unknown types are text fields too.
    if (type == "checkbox" || type == "radio" || type == "button" || type == "submit" || type == "reset" ||
        type == "hidden" || type == "image" || type == "file" || type == "range" || type == "color")
        return TextControlKind::None;
    return TextControlKind::Text;
}

bool isTextControl(const Element& e) { return textControlKind(e) != TextControlKind::None; }

bool isCheckable(const Element& e) {
    if (!e.hasTag("input"))
        return false;
    std::string type = asciiLower(e.attributeOr("type"));
    return type == "checkbox" || type == "radio";
}

// The attribute counts only on the tags listed here; on a div it means nothing. The walk goes all
// the way up because an outer disabled fieldset disables controls inside an enabled inner one.
bool isDisabled(const Element& e) {
    if (!(e.hasTag("input") || e.hasTag("button") || e.hasTag("select") || e.hasTag("textarea") ||
          e.hasTag("option") || e.hasTag("fieldset")))
        return false;
    if (e.hasAttribute("disabled"))
        return true;
    for (Element* p = e.parentElement(); p; p = p->parentElement())
        if (p->hasTag("fieldset") && p->hasAttribute("disabled"))
            return true;
    return false;
}

bool isReadOnly(const Element& e) { return e.hasAttribute("readonly"); }

// The whole attribute has to be a number: 12 gives 12, while 12px, -3 and an empty value all give
// -1, no limit.
long maxLengthOf(const Element& e) {
    const std::string* v = e.attribute("maxlength");
    if (!v || v->empty())
        return -1;
    char* end = nullptr;
    long n = std::strtol(v->c_str(), &end, 10);
    return end && *end == 0 && n >= 0 ? n : -1;
}

namespace {

std::wstring defaultValue(const Element& e) {
    if (e.hasTag("textarea")) {
        std::wstring t = toUtf16(e.textContent());
        // A line break right after the start tag is not part of the value.
        if (!t.empty() && t[0] == L'\n')
            t.erase(0, 1);
        return t;
    }
    return toUtf16(e.attributeOr("value"));
}

// A number field keeps only what could be part of a number.
std::wstring sanitize(const Element& e, std::wstring v) {
    if (textControlKind(e) != TextControlKind::Number)
        return v;
    // strtod has to consume the entire text: 1e3 passes, 12a becomes empty. The original text is
    // returned rather than the parsed number, so 1.50 keeps its final zero.
    std::string s = toUtf8(v);
    char* end = nullptr;
    std::strtod(s.c_str(), &end);
    return s.empty() || (end && *end == 0) ? v : std::wstring();
}

}  // namespace

// Until valueDirty is set, each call compares the editor with the default and overwrites it when
// they differ. Code that edits through the returned pointer must therefore set the flag, or the
// next call discards the edit. The selection is read before setValue and put back after it. The
// element keeps ownership of the data.
FormControlData* textControl(const Element& e) {
    if (!isTextControl(e))
        return nullptr;
    auto& slot = e.controlData();
    auto* data = static_cast<FormControlData*>(slot.get());
    if (!data) {
        slot = std::make_unique<FormControlData>(e.hasTag("textarea"));
        data = static_cast<FormControlData*>(slot.get());
    }
    if (!data->valueDirty) {
        std::wstring def = sanitize(e, defaultValue(e));
        if (def != data->editor.value()) {
            // Keep the selection where it can stay.
            size_t s = data->editor.selectionStart(), en = data->editor.selectionEnd();
            bool back = data->editor.backward();
            data->editor.setValue(def);
            data->editor.setSelection(s, en, back);
        }
    }
    return data;
}

// Selectors (:placeholder-shown, :valid and the like) see the value as
// edited, not the attribute it started from.
const bool kSelectorsReadEditedValues = [] {
    // The constant exists for this side effect: its initialiser registers the reader during static
    // initialisation. Since controlValue goes through textControl, matching a selector can create
    // an element's control data.
    SelectorList::setControlValueReader([](const Element& e) { return toUtf8(controlValue(e)); });
    return true;
}();

std::wstring controlValue(const Element& e) {
    if (FormControlData* d = textControl(e))
        return d->editor.value();
    if (e.hasTag("input") && isCheckable(e) && !e.hasAttribute("value"))
        return L"on";
    if (e.hasTag("select")) {
        std::vector<Element*> options = selectOptions(e);
        int i = selectedIndexOf(e);
        return i >= 0 ? optionValue(*options[size_t(i)]) : std::wstring();
    }
    if (e.hasTag("option"))
        return optionValue(e);
    // Reached by elements that are not text controls now. One that was edited as a text field
    // before its type changed still carries a dirty value, and that value wins over the attribute.
    auto* data = static_cast<FormControlData*>(e.controlData().get());
    if (data && data->valueDirty)
        return data->editor.value();
    return toUtf16(e.attributeOr("value"));
}

void setControlValue(Element& e, std::wstring value) {
    FormControlData* d = textControl(e);
    if (!d) {
        if (e.hasTag("select")) {
            // No match selects nothing.
            std::vector<Element*> options = selectOptions(e);
            // The loop ends at the first match, so of several options with the same value the
            // earliest is chosen.
            int index = -1;
            for (size_t i = 0; i < options.size() && index < 0; ++i)
                if (optionValue(*options[i]) == value)
                    index = int(i);
            setSelectedIndex(e, index);
            return;
        }
        // Other inputs (buttons, checkboxes): the value is the attribute.
        e.setAttribute("value", toUtf8(value));
        return;
    }
    value = sanitize(e, std::move(value));
    // Set even when the new value equals the old one, because from now on a change of the value
    // attribute must not show through. The attribute itself is left alone; the document is still
    // notified under its name.
    d->valueDirty = true;
    if (value != d->editor.value())
        d->editor.setValue(std::move(value));
    if (Document* doc = e.document())
        doc->attributeChanged(&e, "value");
}

Element* formOwner(const Element& control) {
    // A form attribute settles the matter: if its id is unknown, names something other than a
    // form, or the control is not connected, the result is null and the forms around the control
    // are not tried.
    if (const std::string* id = control.attribute("form")) {
        Document* d = control.document();
        Element* f = d && control.isConnected() ? d->getElementById(*id) : nullptr;
        return f && f->hasTag("form") ? f : nullptr;
    }
    for (Element* p = control.parentElement(); p; p = p->parentElement())
        if (p->hasTag("form"))
            return p;
    return nullptr;
}

std::vector<Element*> formControls(const Element& form) {
    static const char* const kListed[] = {"button", "fieldset", "input",   "object",
                                          "output", "select",   "textarea"};
    std::vector<Element*> out;
    // The search starts from the top of the tree, not from the form, because a form attribute can
    // tie a control outside the form to it. Each call walks that whole tree.
    const Node* root = &form;
    while (root->parent())
        root = root->parent();
    for (Node* n = root->firstChild(); n; n = n->nextInPreOrder(root)) {
        if (!n->isElement())
            continue;
        auto* e = static_cast<Element*>(n);
        bool listed = false;
        for (const char* t : kListed)
            listed = listed || e->hasTag(t);
        if (listed && !(e->hasTag("input") && asciiLower(e->attributeOr("type")) == "image") &&
            formOwner(*e) == &form)
            out.push_back(e);
    }
    return out;
}

void resetFormControls(Element& form) {
    for (Element* e : formControls(form)) {
        auto* data = static_cast<FormControlData*>(e->controlData().get());
        if (!data)
            continue;
        // The flags must be cleared before textControl runs, since it restores the default only
        // while the value is not dirty. For checkboxes and radios it returns null, and clearing
        // checkedDirty is enough to bring the checked attribute back into force.
        data->valueDirty = false;
        data->checkedDirty = false;
        textControl(*e);  // back to the default value
        if (Document* d = e->document())
            d->attributeChanged(e, "value");
    }
}

// Looks at direct children and one level of optgroup; options nested deeper are left out. Option
// indexes in this code are positions in this list, so optgroups do not count.
std::vector<Element*> selectOptions(const Element& select) {
    std::vector<Element*> out;
    for (Element* o = select.firstElementChild(); o; o = o->nextElementSibling()) {
        if (o->hasTag("option"))
            out.push_back(o);
        else if (o->hasTag("optgroup"))
            for (Element* g = o->firstElementChild(); g; g = g->nextElementSibling())
                if (g->hasTag("option"))
                    out.push_back(g);
    }
    return out;
}

int selectedIndexOf(const Element& select) {
    std::vector<Element*> options = selectOptions(select);
    // With options 1 and 3 marked selected, a multiple select answers 1 and a single one 3. With
    // none marked, a multiple select or one with size above 1 answers -1.
    int chosen = -1;
    bool multiple = select.hasAttribute("multiple");
    // A list of many choices answers its first; a drop-down shows its last.
    for (size_t i = 0; i < options.size() && !(multiple && chosen >= 0); ++i)
        if (options[i]->hasAttribute("selected"))
            chosen = int(i);
    if (chosen >= 0 || multiple || std::atol(select.attributeOr("size", "0").c_str()) > 1)
        return chosen;
    // A drop-down always shows something: the first option that can be chosen.
    for (size_t i = 0; i < options.size(); ++i)
        if (!isDisabled(*options[i]))
            return int(i);
    // When each option is disabled, a drop-down still shows the first; only an empty one gives -1.
    return options.empty() ? -1 : 0;
}

// Compares the selected attributes, not what is shown. Picking the option that a drop-down shows
// merely by default writes its attribute and returns true. Options already in the wanted state are
// not touched.
bool setSelectedIndex(Element& select, int index) {
    std::vector<Element*> options = selectOptions(select);
    bool changed = false;
    for (size_t i = 0; i < options.size(); ++i) {
        bool want = int(i) == index;
        if (want != options[i]->hasAttribute("selected")) {
            changed = true;
            if (want)
                options[i]->setAttribute("selected", "");
            else
                options[i]->removeAttribute("selected");
        }
    }
    return changed;
}

// An empty label falls back to the text, whereas optionValue accepts an empty value attribute as
// the value.
std::wstring optionLabel(const Element& option) {
    if (option.hasAttribute("label") && !option.attributeOr("label").empty())
        return toUtf16(option.attributeOr("label"));
    return optionText(option);
}

std::wstring optionText(const Element& option) {
    // A blank is only remembered, then written before the next visible character, so leading and
    // trailing blanks vanish: "  Red \n wine " becomes "Red wine". The blanks tested are ASCII, so
    // bytes of longer UTF-8 characters pass unchanged.
    std::string text = option.textContent(), out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += c;
    }
    return toUtf16(out);
}

std::wstring optionValue(const Element& option) {
    return option.hasAttribute("value") ? toUtf16(option.attributeOr("value")) : optionText(option);
}

// Climbs past one optgroup at most, matching the depth that selectOptions searches.
Element* selectOf(const Element& option) {
    Element* p = option.parentElement();
    if (p && p->hasTag("optgroup"))
        p = p->parentElement();
    return p && p->hasTag("select") ? p : nullptr;
}

bool controlChecked(const Element& e) {
    // Once checkedDirty is set, adding or removing the checked attribute no longer changes the
    // answer.
    auto* data = static_cast<FormControlData*>(e.controlData().get());
    if (data && data->checkedDirty)
        return data->checked;
    return e.hasAttribute("checked");
}

namespace {

FormControlData& dataOf(Element& e) {
    auto& slot = e.controlData();
    if (!slot)
        slot = std::make_unique<FormControlData>(false);
    return *static_cast<FormControlData*>(slot.get());
}

}  // namespace

void setControlChecked(Element& e, bool checked) {
    FormControlData& d = dataOf(e);
    // Read before the flag and value below are written; afterwards controlChecked would return the
    // new state and the change would go unnoticed.
    bool was = controlChecked(e);
    d.checkedDirty = true;
    d.checked = checked;
    Document* doc = e.document();
    if (checked && asciiLower(e.attributeOr("type")) == "radio" && e.hasAttribute("name")) {
        // One radio of a group (same name, same document) is checked.
        std::string name = e.attributeOr("name");
        Node* root = doc ? static_cast<Node*>(doc) : &e;
        for (Node* n = root->firstChild(); n; n = n->nextInPreOrder(root)) {
            if (n == &e || !n->isElement())
                continue;
            auto* o = static_cast<Element*>(n);
            if (o->hasTag("input") && asciiLower(o->attributeOr("type")) == "radio" &&
                o->attributeOr("name") == name && controlChecked(*o)) {
                // Marking the other radio dirty is what unchecks it even if its markup has a
                // checked attribute. Radios that were not checked are skipped and cause no
                // notification.
                FormControlData& od = dataOf(*o);
                od.checkedDirty = true;
                od.checked = false;
                doc->attributeChanged(o, "checked");
            }
        }
    }
    if (doc && was != checked)
        doc->attributeChanged(&e, "checked");
}

DocumentEditingData& editingData(Document* d) {
    auto& slot = d->editing();
    if (!slot)
        slot = std::make_unique<DocumentEditingData>();
    return *static_cast<DocumentEditingData*>(slot.get());
}

bool caretOn(const Document* d) {
    if (!d)
        return false;
    // Reads without creating the data. If there is none yet, the answer is true, the same as the
    // initial value of DocumentEditingData::caretOn.
    auto* data = static_cast<DocumentEditingData*>(const_cast<Document*>(d)->editing().get());
    return !data || data->caretOn;
}

void setCaretOn(Document* d, bool on) {
    if (!d)
        return;
    auto& slot = d->editing();
    if (!slot)
        slot = std::make_unique<DocumentEditingData>();
    static_cast<DocumentEditingData*>(slot.get())->caretOn = on;
}

bool isFocusable(const Element& e) {
    if (!e.isConnected())
        return false;
    // An element without a computed style is not taken as hidden; the checks below decide.
    const ComputedStyle* s = e.computedStyle();
    if (s && (s->display == Display::None || s->visibility != Visibility::Visible))
        return false;
    // This has to precede the tabindex test, or a disabled button with a tabindex would take
    // focus.
    if (isDisabled(e))
        return false;
    if (e.hasAttribute("tabindex"))
        return true;
    if (e.hasTag("a") || e.hasTag("area"))
        return e.hasAttribute("href");
    if (e.hasTag("input"))
        return asciiLower(e.attributeOr("type")) != "hidden";
    return e.hasTag("button") || e.hasTag("select") || e.hasTag("textarea") || e.hasTag("iframe");
}

namespace {

// tabindex: absent or invalid is 0 for focusable elements.
long tabIndexOf(const Element& e) {
    const std::string* v = e.attribute("tabindex");
    if (!v)
        return 0;
    // Leading digits are enough: 3x counts as 3, while text without a number counts as 0. A
    // negative result keeps the element out of Tab order, though isFocusable still accepts it.
    char* end = nullptr;
    long n = std::strtol(v->c_str(), &end, 10);
    return end && end != v->c_str() ? n : 0;
}

}  // namespace

Element* nextFocusable(Document* d, Element* from, bool backward) {
    if (!d)
        return nullptr;
    // Sequential order: positive tabindex ascending, then 0 in tree order;
    // negative tabindex never.
    std::vector<std::pair<long, Element*>> order;
    for (Node* n = d->firstChild(); n; n = n->nextInPreOrder(d)) {
        if (!n->isElement())
            continue;
        auto* e = static_cast<Element*>(n);
        if (!isFocusable(*e))
            continue;
        long t = tabIndexOf(*e);
        if (t < 0)
            continue;
        // Zero is stored as the largest 32-bit value so that it sorts behind the positive ones,
        // and the stable sort keeps tree order among equals. Elements A to E with tabindex 0, 2,
        // 1, 2 and -1 come out as C, B, D, A.
        order.push_back({t == 0 ? 0x7fffffffL : t, e});
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (order.empty())
        return nullptr;
    // order.size() stands for not found. That happens when from is null or has a negative
    // tabindex, and the move then enters at the first element, or at the last when going backward.
    // Stepping past either end gives null, with no wrapping round.
    size_t at = order.size();
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i].second == from)
            at = i;
    if (at == order.size())
        return backward ? order.back().second : order.front().second;
    if (backward)
        return at == 0 ? nullptr : order[at - 1].second;
    return at + 1 < order.size() ? order[at + 1].second : nullptr;
}

}  // namespace wke
