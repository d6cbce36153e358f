/*
 * Takes a snapshot of a form control for painting. controlPaintState sorts the element into a
 * kind, reads the flags common to all kinds, then fills in what that kind shows. Values and
 * checkedness come from the form control functions, hover, press and focus from the document.
 * Although the element is const, asking for its text data can create that data or refresh its
 * editor.
 */
#include "editing/ControlState.h"

#include "core/Text.h"
#include "dom/Document.h"
#include "dom/Node.h"
#include "editing/FormControls.h"

#include <cstdlib>

namespace wke {

namespace {

ControlKind kindOf(const Element& e) {
    if (e.hasTag("textarea"))
        return ControlKind::TextArea;
    if (e.hasTag("button"))
        return ControlKind::Button;
    if (e.hasTag("select"))
        return ControlKind::Select;
    if (e.hasTag("progress"))
        return ControlKind::Progress;
    if (!e.hasTag("input"))
        return ControlKind::None;
    std::string type = asciiLower(e.attributeOr("type", "text"));
    if (type == "hidden")
        return ControlKind::None;
    if (type == "password")
        return ControlKind::Password;
    if (type == "checkbox")
        return ControlKind::Checkbox;
    if (type == "radio")
        return ControlKind::Radio;
    if (type == "button" || type == "submit" || type == "reset")
        return ControlKind::Button;
    return ControlKind::TextField;
}

std::string childText(const Node& n) {
    std::string out;
    for (Node* c = n.firstChild(); c; c = c->nextSibling()) {
        if (c->isText())
            out += static_cast<const Text*>(c)->data();
        else if (c->isElement())
            out += childText(*c);
    }
    return out;
}

}  // namespace

bool controlPaintState(const Element& e, ControlPaintState& s) {
    // Resetting first keeps a reused struct from carrying over values of the previous control,
    // also when the result is false.
    s = ControlPaintState{};
    s.kind = kindOf(e);
    if (s.kind == ControlKind::None)
        return false;
    const Document* doc = e.document();
    s.disabled = isDisabled(e);
    s.hovered = doc && doc->hoverElement() == &e;
    s.pressed = doc && doc->activeElement() == &e;
    s.focused = doc && doc->focusedElement() == &e;
    s.checked = controlChecked(e);
    switch (s.kind) {
    case ControlKind::TextField:
    case ControlKind::Password:
    case ControlKind::TextArea: {
        // Null for types that kindOf counts as text fields but textControl does not, such as file
        // or range. The state then keeps its empty text and the flags set above.
        const FormControlData* data = textControl(e);
        if (!data)
            break;
        const TextEditor& ed = data->editor;
        // Masking puts one bullet in place of each UTF-16 unit of this local string, so the length
        // stays the same and the selection offsets still fit.
        std::wstring value = ed.value();
        if (s.kind == ControlKind::Password)
            value.assign(value.size(), L'\u2022');
        if (value.empty() && e.hasAttribute("placeholder")) {
            s.text = toUtf16(e.attributeOr("placeholder"));
            s.showsPlaceholder = true;
        } else {
            s.text = std::move(value);
            s.selectionStart = ed.selectionStart();
            s.selectionEnd = ed.selectionEnd();
        }
        s.scrollX = data->scrollX;
        s.scrollY = data->scrollY;
        // The placeholder plays no part here: an empty focused field can show both placeholder and
        // caret.
        s.caretVisible = s.focused && !s.disabled && !ed.hasSelection() && caretOn(doc);
        break;
    }
    case ControlKind::Button:
        s.text = toUtf16(e.hasTag("input") ? e.attributeOr("value") : childText(e));
        break;
    case ControlKind::Select: {
        std::vector<Element*> options = selectOptions(e);
        int i = selectedIndexOf(e);
        if (i >= 0)
            s.text = optionLabel(*options[size_t(i)]);
        break;
    }
    case ControlKind::Progress:
        if (e.hasAttribute("value")) {
            // atof yields 0 for text that is no number, so such a max ends up as 1. With max 4, a
            // value of 1 gives 0.25, 9 gives 1 and -2 gives 0. Without a value attribute progress
            // stays at -1.
            double max = std::atof(e.attributeOr("max", "1").c_str());
            double value = std::atof(e.attributeOr("value").c_str());
            if (max <= 0)
                max = 1;
            s.progress = value < 0 ? 0 : value > max ? 1 : value / max;
        }
        break;
    default:
        break;
    }
    return true;
}

}  // namespace wke
