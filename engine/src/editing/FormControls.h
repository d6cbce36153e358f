// Form controls as the user and script see them: the live value of text
// fields and textareas (the attribute or the element's text until someone
// edits it), their selection, checkedness of checkboxes and radios, and
// which controls take focus and in what order Tab visits them.
#pragma once

#include "dom/Document.h"
#include "editing/TextEditor.h"

#include <string>
#include <vector>

namespace wke {

enum class TextControlKind { None, Text, Password, Number, TextArea };

struct FormControlData : Element::ControlData {
    explicit FormControlData(bool multiLine) : editor(multiLine) {}
    TextEditor editor;
    bool valueDirty = false;  // edited or set by script: the default no longer counts
    bool checkedDirty = false;
    bool checked = false;
    std::wstring valueAtFocus;       // for change on blur
    float scrollX = 0, scrollY = 0;  // text scrolled inside the control
};

// A place in the page's text: a text node and an offset into the text its
// box shows (white space already processed).
struct TextPoint {
    RefPtr<Node> node;
    size_t offset = 0;
};

// What editing keeps for a whole document.
struct DocumentEditingData : Document::EditingData {
    bool caretOn = true;  // the blink's phase
    // The selection in ordinary text: where it started and where it ends
    // now (either may come first); empty when both are the same.
    TextPoint anchor, focus;
};
DocumentEditingData& editingData(Document* d);

TextControlKind textControlKind(const Element& e);
bool isTextControl(const Element& e);
bool isCheckable(const Element& e);  // checkbox or radio
bool isDisabled(const Element& e);
bool isReadOnly(const Element& e);
long maxLengthOf(const Element& e);  // -1 when none

// Text controls: their editor, synchronised with the default value until
// the value is dirty. Null for other elements.
FormControlData* textControl(const Element& e);
std::wstring controlValue(const Element& e);
void setControlValue(Element& e, std::wstring value);
bool controlChecked(const Element& e);
// Checks e; a radio unchecks the others of its group.
void setControlChecked(Element& e, bool checked);
bool caretOn(const Document* d);
// The form a control belongs to (its form attribute's, else the nearest
// form around it), and the controls of a form in tree order.
Element* formOwner(const Element& control);
std::vector<Element*> formControls(const Element& form);
// A form's reset: each control's value and checkedness go back to their
// defaults.
void resetFormControls(Element& form);

// Selects: their options in order (those inside an optgroup included), the
// one shown (the last marked selected, else the first that is enabled;
// -1 when there is none) and what an option shows and submits.
std::vector<Element*> selectOptions(const Element& select);
int selectedIndexOf(const Element& select);
// Makes index the only selected option (-1: none); false when that was
// already so.
bool setSelectedIndex(Element& select, int index);
std::wstring optionLabel(const Element& option);
std::wstring optionText(const Element& option);  // its text, white space collapsed
std::wstring optionValue(const Element& option);
// The select an option belongs to, if any.
Element* selectOf(const Element& option);
void setCaretOn(Document* d, bool on);

// Focus: what may be focused (by click or script; by Tab when
// sequentially), and the next element Tab or Shift+Tab moves to (null:
// leave the document).
bool isFocusable(const Element& e);
Element* nextFocusable(Document* d, Element* from, bool backward);

}  // namespace wke
