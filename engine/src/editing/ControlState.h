// What a form control shows: the one place the painter asks, so drawing
// never needs to know how editing keeps its state. Editing fills it from
// the live control (value, selection, caret blink); until a control has been
// edited it reflects the element's attributes.
#pragma once

#include <cstddef>
#include <string>

namespace wke {

class Element;

enum class ControlKind { None, TextField, Password, TextArea, Button, Checkbox, Radio, Select, Progress };

struct ControlPaintState {
    ControlKind kind = ControlKind::None;
    std::wstring text;  // shown text: the value (masked for passwords), a button's label, the selected option
    bool showsPlaceholder = false;                // text is the placeholder, drawn dimmed
    size_t selectionStart = 0, selectionEnd = 0;  // UTF-16 units (wchar_t) in text; equal = caret only
    bool caretVisible = false;                    // focused and in the blink's on phase
    float scrollX = 0, scrollY = 0;               // text scrolled inside the control, px
    bool checked = false, hovered = false, pressed = false, disabled = false, focused = false;
    double progress = -1;  // 0..1 for <progress>; -1 indeterminate
};

// Fills `state` for input, textarea, button, select and progress elements;
// false for anything else.
bool controlPaintState(const Element& element, ControlPaintState& state);

}  // namespace wke
