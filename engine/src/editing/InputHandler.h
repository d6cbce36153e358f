// What the user does to a view: mouse, wheel, keyboard and focus input
// turned into DOM events and, unless a page cancels them, into what a
// browser does by default (hover and active states, focus and Tab order,
// text editing with the clipboard, checkbox toggling, link activation,
// wheel scrolling). Also keeps the caret blinking while a text control has
// the focus.
#pragma once

#include "../../include/wke.h"
#include "dom/Node.h"
#include "editing/SelectPopup.h"

#include <cstdint>
#include <string>

namespace wke {

class WebView;
class ScriptContext;
class Document;

class InputHandler {
public:
    // A frame's handler starts without the focus; a top-level view's with.
    explicit InputHandler(WebView& view, bool focused = true);
    ~InputHandler();

    // Each returns whether the page consumed the input: a listener ran or
    // a default action happened.
    bool mouseEvent(unsigned message, int x, int y, unsigned flags);
    bool mouseWheel(int x, int y, int delta, unsigned flags);
    bool keyDown(unsigned code, unsigned flags, bool systemKey);
    bool keyUp(unsigned code, unsigned flags, bool systemKey);
    bool keyPress(unsigned code, unsigned flags, bool systemKey);
    bool contextMenu(int x, int y, unsigned flags);
    void viewFocused(bool focused);
    bool viewHasFocus() const { return viewFocused_; }
    // The caret of the focused text control in view coordinates; all zero
    // when no text control has the focus.
    wkeRect caret();
    // Frames. The pointer moved over a frame element (null: out of this
    // view): hover follows it here, without a mousemove.
    void pointerOver(Element* frameOwner, int x, int y, unsigned flags);
    // Tab arriving from the parent document: focus the first (or, going
    // backwards, the last) field. False when there is none.
    bool tabInto(bool backward);
    // Tab from the focused element, as the key does by default.
    void tabFrom(bool backward);
    // In a frame, Tab past the last field leaves the frame: this says so
    // once, with the direction (0 none, 1 forwards, -1 backwards).
    int takeTabExit() {
        int e = tabExit_;
        tabExit_ = 0;
        return e;
    }
    bool shiftHeld() const { return shift(); }
    // Modifier keys held go with the focus into or out of a frame.
    void takeModifiers(const InputHandler& from) {
        ctrlDown_ = from.ctrlDown_;
        shiftDown_ = from.shiftDown_;
    }
    // A new document replaced the old one: pointer and key state start over.
    void documentReplaced();

    // The open drop-down list of a select, if any, and the part of the view
    // it changed since the last paint (it closes when its select went away).
    const SelectPopup& popup() const { return popup_; }
    bool popupChanged() const { return popup_.hasDamage(); }
    IntRect takePopupDamage();

    // Moves the focus (null: nothing focused) with blur/focusout and
    // focus/focusin, and change for an edited text control that loses it.
    // Used by clicks, Tab and script's focus()/blur().
    static void setFocus(ScriptContext* sc, Element* element);
    // element.click(): the click event with what a real click does.
    void clickFromScript(Element* element) { activate(element, 0, 0, 0, 0, 0, 0); }
    // A form's submit event (cancellable; submitter: the button, or null)
    // and its reset (the reset event, then the controls' defaults unless
    // cancelled). Submitting does not navigate.
    bool submitForm(Element* form, Element* submitter);
    void resetForm(Element* form);

private:
    bool implicitSubmit(Element* field);
    Document* document() const;
    Node* targetAt(int x, int y, double& pageX, double& pageY);
    void updateHover(Node* target, int x, int y, double pageX, double pageY, unsigned flags);
    bool mouseDown(Node* target, int button, int x, int y, double pageX, double pageY, unsigned flags,
                   bool forcedDouble);
    bool mouseUp(Node* target, int button, int x, int y, double pageX, double pageY, unsigned flags);
    bool activate(Element* target, int x, int y, double pageX, double pageY, unsigned flags, int detail);
    bool editKey(Element* control, unsigned code);
    bool insertText(Element* control, const std::wstring& text);
    void edited(Element* control, bool changed);
    void placeCaret(Element* control, double pageX, double pageY, bool extend);
    void keepCaretVisible(Element* control);
    bool scrollBy(Node* target, float dx, float dy);
    // Scroll bars: a press on one starts a thumb drag (or pages the box),
    // moves drag the thumb.
    bool pressScrollbar(Node* target, int x, int y);
    void dragScrollbar(int x, int y);
    void setScrollOf(Element* owner, float sx, float sy);
    void restartBlink();
    void stopBlink();
    // Drop-down selects: open the list, choose an option (input and change
    // when it differs), and the keys of an open list or a closed select.
    bool openPopup(Element* select);
    void closePopup();
    bool popupValid();
    bool chooseOption(Element* select, int option);
    bool popupKey(unsigned code, bool alt);
    bool selectKey(Element* select, unsigned code, bool alt);
    bool popupMouse(unsigned message, int x, int y);
    // Ordinary text: a press starts (or with Shift extends) a selection,
    // two select a word, three a block; moves with the button held extend it.
    bool pressText(Node* target, Element* focusTarget, int x, int y, unsigned flags);
    bool dragText(int x, int y);
    bool textSelectionKey(unsigned code);
    bool ctrl() const;
    bool shift() const;
    bool alt() const;
    // The modifier keys as the system had them when an input call came in,
    // read with one call for the whole of it: every event of a pointer move
    // (out, leave, over, enter, move) would otherwise ask for each key again.
    struct Modifiers {
        bool ctrl, shift, alt;
    };
    class ModifierSnapshot {
    public:
        explicit ModifierSnapshot(const InputHandler& handler);
        ~ModifierSnapshot();

    private:
        const InputHandler& handler_;
        const Modifiers* outer_;
        Modifiers mine_;
    };

    WebView& view_;
    RefPtr<Node> downTarget_;  // where the left button went down
    int downButton_ = -1;
    int clickCount_ = 0;
    uint32_t lastDownTime_ = 0;
    int lastDownX_ = 0, lastDownY_ = 0, lastDownButton_ = -1;
    RefPtr<Element> selecting_;   // a text control selected by dragging
    bool selectingText_ = false;  // ordinary text selected by dragging
    float goalX_ = -1;            // the column Up and Down keep to in a textarea
    // A scroll bar thumb being dragged: its box (null element: the
    // document), axis, and where on the thumb it was grabbed.
    bool barDrag_ = false;
    RefPtr<Element> barOwner_;
    bool barVertical_ = true;
    float barGrab_ = 0;
    wchar_t pendingHigh_ = 0;  // first half of a surrogate pair from WM_CHAR
    bool ctrlDown_ = false, shiftDown_ = false;
    mutable const Modifiers* modifiers_ = nullptr;  // while an input call runs
    bool viewFocused_ = true;
    int tabExit_ = 0;
    uint32_t blinkTimer_ = 0;
    SelectPopup popup_;
    bool swallowUp_ = false;  // the press that closed a list: its release goes nowhere
};

}  // namespace wke
