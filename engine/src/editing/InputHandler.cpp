/*
 * Turns the mouse, wheel, key, character and focus input of one view into DOM events, then
 * performs the default actions: focus, caret and text selection, clicks, links, forms, scrolling
 * and drop-down lists. Most entry points follow one path: find the target, build an Event, pass it
 * to dispatchAt, then act only if it was not prevented and the view still shows the same document.
 * Listeners run inside dispatchAt and can remove nodes, move the focus or replace the page, so
 * state is checked again after a dispatch. A press leaves state (downTarget_, selecting_,
 * selectingText_, barDrag_, swallowUp_) that later moves and the release use up, and
 * documentReplaced clears it. An open select list is offered mouse, wheel and key input before the
 * page.
 */
#include "editing/InputHandler.h"

#include "css/Selector.h"

#include "bindings/ScriptContext.h"
#include "bindings/ScriptRuntime.h"
#include "core/Text.h"
#include "dom/Event.h"
#include "editing/ExternalLinks.h"
#include "editing/FormControls.h"
#include "editing/TextSelection.h"
#include "loader/EventLoop.h"
#include "page/Rendering.h"
#include "page/WebView.h"
#include "painting/ScrollbarGeometry.h"
#include "text/Font.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace wke {

namespace {

// The caret is on for this long and then off for as long, so a full cycle takes 1060 ms.
constexpr unsigned kBlinkMs = 530;
constexpr float kWheelStep = 100;  // px per notch (120 units)

// The focused element while it is still in the document.
Element* liveFocus(Document* d) {
    // The document can still name an element that script has taken out of the tree; that counts as
    // no focus at all.
    Element* f = d->focusedElement();
    return f && f->isConnected() ? f : nullptr;
}

// Where key events go: the focused element, else the body, the root
// element, the document.
Node* keyTarget(Document* d) {
    if (Element* f = liveFocus(d))
        return f;
    if (d->body())
        return d->body();
    if (d->documentElement())
        return d->documentElement();
    return d;
}

// A bubbling, cancelable keyboard event.
Event* newKeyboardEvent(const char* type, unsigned keyCode, bool alt, bool ctrl, bool shift) {
    // The caller gets a raw pointer and hands it to dispatchAt, which takes it over. Key name,
    // code and repeat are filled in between the two.
    auto* e = new Event;
    e->type = type;
    e->interface = EventInterface::KeyboardEvent;
    e->bubbles = e->cancelable = true;
    e->keyboard.keyCode = keyCode;
    e->altKey = alt;
    e->ctrlKey = ctrl;
    e->shiftKey = shift;
    return e;
}

// Dispatches e at target (null: the window); reports whether a listener ran and whether the
// default was prevented.
struct Outcome {
    // Kept apart from prevented because callers report input as handled when a listener merely
    // ran, while only prevented stops the default action.
    bool ran = false;
    bool prevented = false;
};

// Whether any listener or handler could see an event of this type at
// target (and, when it bubbles, its ancestors and the window). Pointer
// moves make many events nobody listens to; they cost nothing then.
bool anyoneListens(ScriptContext* sc, Node* target, const std::string& type, bool bubbles) {
    // Walks from the target to the root, then asks the window. A bubbling event counts listeners
    // and on<type> handlers on the whole path; a non-bubbling one counts both at the target, but
    // on ancestors only capture listeners. For mouseenter on a span, a plain listener on its
    // parent div does not count, a capture one does.
    JSContext* ctx = sc->js();
    std::string on = "on" + type;
    auto hasHandler = [&](JSValueConst obj) {
        // JS_GetPropertyStr returns a reference of our own, so it is released after the test,
        // whatever kind of value it was.
        JSValue h = JS_GetPropertyStr(ctx, obj, on.c_str());
        bool fn = JS_IsFunction(ctx, h);
        JS_FreeValue(ctx, h);
        return fn;
    };
    // Capture listeners of ancestors see even events that do not bubble.
    for (Node* n = target; n; n = n->parent()) {
        bool atTarget = n == target;
        for (const EventListener& l : n->listeners())
            if (!l.removed && l.type == type && (atTarget || bubbles || l.capture))
                return true;
        if (!atTarget && !bubbles)
            continue;
        // The attribute's presence is enough here; whether its text compiles to a handler is not
        // tested.
        if (n->isElement() && static_cast<Element*>(n)->hasAttribute(on))
            return true;
        // Only a wrapper that already exists is looked at. A node without one has no place where
        // script could have put a handler property.
        if (JS_IsObject(n->wrapper()) && hasHandler(n->wrapper()))
            return true;
    }
    // The window is an ancestor for node events, so non-bubbling ones reach its capture listeners
    // only. With no target the window itself is the target and each listener of that type counts.
    for (const EventListener& l : sc->windowListeners())
        if (!l.removed && l.type == type && (bubbles || !target || l.capture))
            return true;
    // A non-bubbling event aimed at a node does not run the window's on<type> handler, so there is
    // nothing left to ask.
    if (!bubbles && target)
        return false;
    JSValue global = JS_GetGlobalObject(ctx);
    bool window = hasHandler(global);
    JS_FreeValue(ctx, global);
    if (window)
        return true;
    // The body's on<type> attribute stands for the window's.
    Document* d = sc->document();
    // Only for events aimed at the window. With a node target the walk above has already tested
    // the attributes on its path.
    return !target && d && d->body() && d->body()->hasAttribute(on);
}

// Takes over e: when the context is missing or dead, or nobody listens, e is deleted and both
// results stay false, so the caller goes on with its default action. A caller must not touch e
// after this call. A null target means the window, which is asked as if the event bubbled.
Outcome dispatchAt(ScriptContext* sc, Node* target, Event* e) {
    Outcome out;
    if (!sc || !sc->alive() || !anyoneListens(sc, target, e->type, e->bubbles || !target)) {
        delete e;
        return out;
    }
    JSValue ev = sc->newEvent(e);
    if (JS_IsException(ev))
        return out;
    out.ran = target ? sc->dispatch(target, ev) : sc->dispatchToWindow(ev);
    // Read before ev is released, since that may drop the last reference to the object that holds
    // e.
    out.prevented = e->defaultPrevented;
    // Released through the runtime, not the context, so it does not depend on what the listeners
    // did to the context.
    JS_FreeValueRT(ScriptRuntime::runtime(), ev);
    return out;
}

// Leaves the event's interface at its default; setFocus sets FocusEvent on its events afterwards.
// As with the other makers, dispatchAt takes the result over.
Event* simpleEvent(const char* type, bool bubbles, bool cancelable) {
    auto* e = new Event;
    e->type = type;
    e->bubbles = bubbles;
    e->cancelable = cancelable;
    return e;
}

// x and y are view positions in device pixels, pageX and pageY the same point with the document's
// scroll added. The event is filled in those units first and divided by the zoom at the end, so
// offsets must be worked out before that step. Clicks made by keys pass zeros.
Event* mouseEventFor(const char* type, Node* target, int x, int y, double pageX, double pageY, int button,
                     unsigned flags, bool ctrl, bool shift, bool alt) {
    auto* e = new Event;
    e->type = type;
    e->interface = EventInterface::MouseEvent;
    // These two tell one element about the pointer crossing its own edge, so they neither bubble
    // nor can be cancelled. updateHover sends them separately to each element concerned.
    bool boundary = !strcmp(type, "mouseenter") || !strcmp(type, "mouseleave");
    e->bubbles = !boundary;
    e->cancelable = !boundary;
    MouseEventData& m = e->mouse;
    m.clientX = x, m.clientY = y, m.pageX = pageX, m.pageY = pageY, m.screenX = x, m.screenY = y;
    m.offsetX = x, m.offsetY = y;
    if (target && target->isElement() && target->document()) {
        LayoutTree& t = Rendering::of(target->document()).layout();
        if (LayoutBox* box = t.boxFor(target)) {
            // Offsets count from the padding edge of a block. Other boxes use the border box, or
            // their first fragment when they have fragments, since text broken over lines has no
            // single rectangle.
            Rect r = box->kind == BoxKind::Block ? box->paddingBox() : box->borderBox();
            if (box->kind != BoxKind::Block && !box->fragments.empty())
                r = box->fragments.front().rect;
            // The box's place in the view (its scroll offsets include the
            // document's) against the pointer's.
            float sx, sy;
            t.scrollOffsetAbove(box, sx, sy);
            m.offsetX = x - (r.x - sx);
            m.offsetY = y - (r.y - sy);
        }
    }
    // The view's input is in device pixels; script sees CSS pixels.
    if (target && target->document()) {
        // At zoom 1.5 a pointer at x = 300 gives clientX 200. pageX and offsetX are divided too,
        // so that the values stay comparable with each other.
        double z = Rendering::of(target->document()).zoom();
        if (z != 1) {
            m.clientX /= z, m.clientY /= z, m.pageX /= z, m.pageY /= z;
            m.screenX /= z, m.screenY /= z, m.offsetX /= z, m.offsetY /= z;
        }
    }
    m.button = button;
    // A bit mask of the buttons held, unlike button, which names the one that changed (0 left, 1
    // middle, 2 right). Left and middle held together give 1 | 4 = 5.
    m.buttons = (flags & MK_LBUTTON ? 1 : 0) | (flags & MK_RBUTTON ? 2 : 0) | (flags & MK_MBUTTON ? 4 : 0);
    // Either source sets the key: the message's own flags or the state the handler passed in. Alt
    // has no flag in the message, so it comes from the argument alone.
    e->ctrlKey = (flags & MK_CONTROL) || ctrl;
    e->shiftKey = (flags & MK_SHIFT) || shift;
    e->altKey = alt;
    return e;
}

// For a text node this is the element around it. A document, or null, gives null.
Element* elementOf(Node* n) {
    while (n && !n->isElement())
        n = n->parent();
    return static_cast<Element*>(n);
}

// Climbs from a, so the first match is the nearest one; it may be a itself when b lies inside it.
// Null when the two share no tree.
Node* commonAncestor(Node* a, Node* b) {
    for (Node* n = a; n; n = n->parent())
        if (n->contains(b))
            return n;
    return nullptr;
}

// Null when nothing on the way up can take the focus; mouseDown then clears the focus.
Element* focusableAncestor(Node* n) {
    for (Element* e = elementOf(n); e; e = e->parentElement())
        if (isFocusable(*e))
            return e;
    return nullptr;
}

// The caret code's single test for whether there is a caret to show. It accepts a null document,
// so the blink timer can call it at any time.
Element* focusedTextControl(Document* d) {
    if (!d)
        return nullptr;
    Element* f = d->focusedElement();
    return f && f->isConnected() && isTextControl(*f) ? f : nullptr;
}

// A control's look changed (caret, selection, checkedness): only what it
// covers is repainted.
void repaint(Document* d) {
    if (d)
        d->noteVisualChange();
}

// Guards changes to the value only. Moving the caret, selecting and copying go on in a read-only
// control.
bool editable(const Element& e) { return !isDisabled(e) && !isReadOnly(e); }

// Where a text control draws its text: the font and the content box (page
// coordinates, the control's scroll containers accounted for).
struct TextGeometry {
    const Font* font = nullptr;
    Rect content;
    float lineHeight = 0;
};

// False when the control has no document, no box or no font, for instance when it is not
// displayed. Callers then leave caret and scroll position as they are.
bool textGeometry(Element* control, TextGeometry& g) {
    Document* d = control->document();
    if (!d)
        return false;
    LayoutTree& t = Rendering::of(d).layout();
    LayoutBox* box = t.boxFor(control);
    if (!box || !box->style)
        return false;
    g.font = FontCache::instance().font(*box->style);
    if (!g.font)
        return false;
    g.content = box->contentBox();
    float sx, sy;
    t.scrollOffsetAbove(box, sx, sy);
    g.content.x -= sx;
    g.content.y -= sy;
    // Lines of a text control are the font's line spacing apart.
    g.lineHeight = std::max(1.0f, g.font->metrics().lineSpacing);
    return true;
}

// The shown text of a control (passwords masked).
std::wstring shownText(const Element& control, const TextEditor& ed) {
    // One bullet for each unit of the value, so an index into the shown text is also an index into
    // the value and caret positions need no conversion.
    if (textControlKind(control) == TextControlKind::Password)
        return std::wstring(ed.value().size(), L'\u2022');
    return ed.value();
}

// Sums the advances in [from, to). An end past the text is cut off at the text's length, and an
// empty range gives 0.
float widthOf(const Font* font, const std::wstring& text, size_t from, size_t to) {
    float w = 0;
    for (size_t i = from; i < to && i < text.size(); ++i)
        w += font->advance(text.c_str(), i, text.size());
    return w;
}

// A half-open range of indexes into the shown text. A line feed belongs to no line: "ab\ncd" gives
// {0,2} and {3,5}. At a wrap the end of one line equals the start of the next, which lineOfCaret
// relies on to tell the two cases apart.
struct TextLine {
    size_t start, end;
};

// The lines a control shows its text in: one for fields; textareas break
// at line feeds and wrap at the content width (after a space when there is
// one), as they are drawn.
std::vector<TextLine> linesOf(const Font* font, const std::wstring& t, bool multi, float width) {
    // The result has at least one line, so callers may index it without a test: empty text gives
    // {0,0}, and "a\n" gives {0,1} and an empty {2,2}.
    std::vector<TextLine> lines;
    if (!multi) {
        lines.push_back({0, t.size()});
        return lines;
    }
    size_t start = 0, lastSpace = std::wstring::npos;
    float w = 0;
    // Runs one step past the last character so that the final line is closed by the same branch as
    // a line feed.
    for (size_t i = 0; i <= t.size(); ++i) {
        if (i == t.size() || t[i] == L'\n') {
            lines.push_back({start, i});
            start = i + 1;
            w = 0;
            lastSpace = std::wstring::npos;
            continue;
        }
        float a = font->advance(t.data(), i, t.size());
        // i > start lets a line hold one character even when that alone is wider than the box;
        // otherwise empty lines would be produced in front of it.
        if (w + a > width && i > start) {
            size_t cut = lastSpace != std::wstring::npos && lastSpace > start ? lastSpace + 1 : i;
            lines.push_back({start, cut});
            start = cut;
            // Characters between the cut and i move to the new line, so their width has to be
            // counted again. With advances of 10 and a width of 50, "ab cde" overflows at e (i =
            // 5): the cut is 3, the line {0,3} is stored and w restarts at 20 for "cd".
            w = widthOf(font, t, start, i);
            lastSpace = std::wstring::npos;
        }
        if (t[i] == L' ')
            lastSpace = i;
        w += a;
    }
    return lines;
}

// The line the caret at pos is drawn on (at a wrap, the later line).
size_t lineOfCaret(const std::vector<TextLine>& lines, size_t pos) {
    // At a wrap, position 4 may be both the end of {0,4} and the start of {4,7}; the next line's
    // start is not greater, so the later line wins. At a line feed the next line starts one
    // further on, and the caret stays at the end of the earlier line.
    for (size_t i = 0; i < lines.size(); ++i)
        if (pos >= lines[i].start && pos <= lines[i].end &&
            (pos < lines[i].end || i + 1 == lines.size() || lines[i + 1].start > pos))
            return i;
    // A position outside the lines falls back to the last one, so the result can be used as an
    // index.
    return lines.empty() ? 0 : lines.size() - 1;
}

// Caret position inside the control's text: x from its line's start, and
// the line.
void caretOffset(const TextGeometry& g, const std::wstring& text, bool multi, size_t pos, float& x,
                 int& line) {
    // Wraps the text anew on each call, since width, font or value may have changed. linesOf
    // returns at least one line, so lines[li] exists.
    std::vector<TextLine> lines = linesOf(g.font, text, multi, g.content.w);
    size_t li = lineOfCaret(lines, pos);
    line = int(li);
    x = widthOf(g.font, text, lines[li].start, pos);
}

// The DOM key value for a Windows virtual key code. Codes without an entry give "Unidentified",
// which keyCodeName turns into an empty string. The space bar's value is the character itself, not
// a word.
std::string keyName(unsigned code, bool shift) {
    switch (code) {
    case VK_BACK:
        return "Backspace";
    case VK_TAB:
        return "Tab";
    case VK_RETURN:
        return "Enter";
    case VK_SHIFT:
        return "Shift";
    case VK_CONTROL:
        return "Control";
    case VK_MENU:
        return "Alt";
    case VK_PAUSE:
        return "Pause";
    case VK_CAPITAL:
        return "CapsLock";
    case VK_ESCAPE:
        return "Escape";
    case VK_SPACE:
        return " ";
    case VK_PRIOR:
        return "PageUp";
    case VK_NEXT:
        return "PageDown";
    case VK_END:
        return "End";
    case VK_HOME:
        return "Home";
    case VK_LEFT:
        return "ArrowLeft";
    case VK_UP:
        return "ArrowUp";
    case VK_RIGHT:
        return "ArrowRight";
    case VK_DOWN:
        return "ArrowDown";
    case VK_INSERT:
        return "Insert";
    case VK_DELETE:
        return "Delete";
    case VK_PROCESSKEY:
        return "Process";
    }
    // Letter codes are the capitals, and adding 32 gives the small letter: 65 is 'A', 97 is 'a'.
    if (code >= 'A' && code <= 'Z')
        return std::string(1, char(shift ? code : code + 32));
    if (code >= '0' && code <= '9')
        return std::string(1, char(code));
    // Relies on the function key codes being consecutive: VK_F1 + 4 gives "F5".
    if (code >= VK_F1 && code <= VK_F24)
        return "F" + std::to_string(code - VK_F1 + 1);
    return "Unidentified";
}

// Names the key rather than the character, so Shift plays no part. Modifiers are reported as the
// left ones, because these virtual codes do not tell the sides apart. Keys not listed here share
// the name keyName gives them, such as "Enter" or "ArrowLeft".
std::string keyCodeName(unsigned code) {
    if (code >= 'A' && code <= 'Z')
        return std::string("Key") + char(code);
    if (code >= '0' && code <= '9')
        return std::string("Digit") + char(code);
    switch (code) {
    case VK_SPACE:
        return "Space";
    case VK_SHIFT:
        return "ShiftLeft";
    case VK_CONTROL:
        return "ControlLeft";
    case VK_MENU:
        return "AltLeft";
    }
    std::string k = keyName(code, false);
    return k == "Unidentified" ? std::string() : k;
}

// Elements that Enter and Space click. A button element counts whatever its type; an input counts
// with these four types only.
bool isButtonLike(const Element& e) {
    if (e.hasTag("button"))
        return true;
    if (!e.hasTag("input"))
        return false;
    std::string t = asciiLower(e.attributeOr("type"));
    return t == "button" || t == "submit" || t == "reset" || t == "image";
}

// The clipboard, as Unicode text with CR LF line breaks.
bool copyToClipboard(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size() + 8);
    for (wchar_t c : text) {
        // Turns "a\nb" into "a\r\nb", the line break that Windows programs expect in this format.
        if (c == L'\n')
            out += L'\r';
        out += c;
    }
    if (!OpenClipboard(nullptr))
        return false;
    EmptyClipboard();
    // The extra unit is the terminating zero, which CF_UNICODETEXT requires and c_str() supplies.
    size_t bytes = (out.size() + 1) * sizeof(wchar_t);
    // SetClipboardData needs a moveable block, which is why it is locked to be filled and unlocked
    // before it is handed over.
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
    bool ok = false;
    if (mem) {
        if (void* p = GlobalLock(mem)) {
            memcpy(p, out.c_str(), bytes);
            GlobalUnlock(mem);
            ok = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
        }
        // On success the system owns the block and it must not be freed here; only a block that
        // was not accepted is still ours.
        if (!ok)
            GlobalFree(mem);
    }
    // Reached on each path after a successful open. A clipboard left open would shut out other
    // programs.
    CloseClipboard();
    return ok;
}

// False when there is no text or the clipboard cannot be opened; text is emptied in any case. Line
// breaks are returned as the clipboard holds them.
bool pasteFromClipboard(std::wstring& text) {
    text.clear();
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(nullptr))
        return false;
    bool ok = false;
    // The handle stays the clipboard's property: it is locked, copied from and unlocked, but not
    // freed.
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
            // Bounded by the block's size: clipboard data need not end in 0.
            size_t max = GlobalSize(h) / sizeof(wchar_t);
            size_t n = 0;
            while (n < max && p[n])
                ++n;
            text.assign(p, n);
            GlobalUnlock(h);
            ok = true;
        }
    }
    CloseClipboard();
    return ok;
}

}  // namespace

InputHandler::InputHandler(WebView& view, bool focused) : view_(view), viewFocused_(focused) {}

// Updates the hover state without a hit test, as the caller already names the element under the
// pointer. A null frameOwner means nothing in this document is hovered, so the old element gets
// its mouseout and mouseleave; page coordinates then stay equal to view coordinates.
void InputHandler::pointerOver(Element* frameOwner, int x, int y, unsigned flags) {
    Document* d = document();
    if (!d)
        return;
    double pageX = x, pageY = y;
    if (frameOwner) {
        view_.updateLayout();
        float sx, sy;
        Rendering::of(d).layout().scroll(nullptr, sx, sy);
        pageX += sx;
        pageY += sy;
    }
    updateHover(frameOwner, x, y, pageX, pageY, flags);
}

// Enters this view's focus order at its first field, or at its last when going backward. False
// when nothing here can take the focus, so the caller can look further.
bool InputHandler::tabInto(bool backward) {
    Document* d = document();
    Element* next = d ? nextFocusable(d, nullptr, backward) : nullptr;
    if (!next)
        return false;
    // Set before setFocus, because listeners run during that call and should already see how the
    // focus was moved.
    setFocusMovedByPointer(false);
    setFocus(view_.context(), next);
    if (isTextControl(*next))
        if (FormControlData* data = textControl(*next)) {
            // A field reached by Tab has its whole text selected, so typing replaces it. A press
            // with the mouse places the caret instead.
            data->editor.selectAll();
            keepCaretVisible(next);
        }
    return true;
}

void InputHandler::tabFrom(bool backward) {
    Document* d = document();
    if (!d)
        return;
    Element* focused = liveFocus(d);
    Element* next = nextFocusable(d, focused, backward);
    if (!next && view_.parentView()) {
        // A frame's order ends at its last field; the parent goes on.
        setFocus(view_.context(), nullptr);
        // Records that the order ran off this frame's end, and in which direction: -1 backward, 1
        // forward. The focus was cleared just before, so the frame keeps no focused field.
        tabExit_ = backward ? -1 : 1;
        return;
    }
    // Past the last field the order starts over (the page is the whole
    // window).
    if (!next)
        next = nextFocusable(d, nullptr, backward);
    // next is still null when the document has nothing focusable; setFocus then clears the focus.
    setFocusMovedByPointer(false);
    setFocus(view_.context(), next);
    if (next && isTextControl(*next)) {
        if (FormControlData* data = textControl(*next)) {
            data->editor.selectAll();
            keepCaretVisible(next);
        }
    }
}

// The blink timer repeats until it is cancelled, so it has to end together with the handler.
InputHandler::~InputHandler() { stopBlink(); }

Document* InputHandler::document() const { return view_.document(); }

// Reads the modifier keys once for the duration of one mouse message. The events made meanwhile
// then report the same keys, however long the listeners take. Snapshots nest: each remembers the
// one before it and puts it back when it ends.
InputHandler::ModifierSnapshot::ModifierSnapshot(const InputHandler& handler)
    : handler_(handler), outer_(handler.modifiers_) {
    BYTE keys[256];
    // The high bit of a key's byte means it is down. GetKeyState, used when the array cannot be
    // read, reports the same as a negative number.
    if (GetKeyboardState(keys))
        mine_ = {(keys[VK_CONTROL] & 0x80) != 0, (keys[VK_SHIFT] & 0x80) != 0, (keys[VK_MENU] & 0x80) != 0};
    else
        mine_ = {GetKeyState(VK_CONTROL) < 0, GetKeyState(VK_SHIFT) < 0, GetKeyState(VK_MENU) < 0};
    handler_.modifiers_ = &mine_;
}

InputHandler::ModifierSnapshot::~ModifierSnapshot() { handler_.modifiers_ = outer_; }

// Either source is enough. ctrlDown_ follows the calls to keyDown and keyUp, so a key reported
// only that way still counts; the other part is the running snapshot or, outside of one, the
// thread's key state.
bool InputHandler::ctrl() const {
    return ctrlDown_ || (modifiers_ ? modifiers_->ctrl : GetKeyState(VK_CONTROL) < 0);
}
bool InputHandler::shift() const {
    return shiftDown_ || (modifiers_ ? modifiers_->shift : GetKeyState(VK_SHIFT) < 0);
}
// There is no tracked flag for Alt as there is for Ctrl and Shift. keyDown and keyUp add the
// system-key marker of their message instead.
bool InputHandler::alt() const { return modifiers_ ? modifiers_->alt : GetKeyState(VK_MENU) < 0; }

// Drops what refers to the old document, so that a release or a move arriving later cannot act on
// its nodes. With clickCount_ at 0, a quick ordinary press on the new page counts as 0 + 1 = 1 and
// not as part of a double-click.
void InputHandler::documentReplaced() {
    popup_.close();
    swallowUp_ = false;
    selectingText_ = false;
    downTarget_ = RefPtr<Node>();
    selecting_ = RefPtr<Element>();
    barDrag_ = false;
    barOwner_ = RefPtr<Element>();
    downButton_ = -1;
    clickCount_ = 0;
    pendingHigh_ = 0;
    stopBlink();
}

// Brings the layout up to date before the hit test, so that changes made by script count. Falls
// back to the root element and then the document, so null means there is no document. With the
// page scrolled down by 300, a view y of 50 gives pageY 350.
Node* InputHandler::targetAt(int x, int y, double& pageX, double& pageY) {
    Document* d = document();
    pageX = x;
    pageY = y;
    if (!d)
        return nullptr;
    view_.updateLayout();
    LayoutTree& layout = Rendering::of(d).layout();
    float sx, sy;
    layout.scroll(nullptr, sx, sy);
    pageX = x + sx;
    pageY = y + sy;
    if (Element* e = layout.hitTest(float(pageX), float(pageY)))
        return e;
    if (Element* r = d->documentElement())
        return r;
    return d;
}

// Sends mouseout and the mouseleaves from the inside outward, then mouseover and the mouseenters
// from the outside inward. Elements that contain both the old and the new one get no leave or
// enter: moving between two items of a list says nothing to the list. Nothing is sent while the
// element stays the same.
void InputHandler::updateHover(Node* target, int x, int y, double pageX, double pageY, unsigned flags) {
    Document* d = document();
    ScriptContext* sc = view_.context();
    if (!d)
        return;
    Element* now = elementOf(target);
    // Holds the old element while listeners run, since replacing the hover element below may drop
    // the document's hold on it.
    RefPtr<Element> old(d->hoverElement());
    if (old.get() == now)
        return;
    // Stored before any event goes out, so a listener that causes another hover update starts from
    // the new state.
    d->setHoverElement(now);
    // An element already taken out of the document gets no farewell events and is not named as
    // relatedTarget.
    if (old && !old->isConnected())
        old = RefPtr<Element>();
    Node* common = old && now ? commonAncestor(old.get(), now) : nullptr;
    if (old) {
        Event* e = mouseEventFor("mouseout", old.get(), x, y, pageX, pageY, 0, flags, ctrl(), shift(), alt());
        e->relatedTarget = RefPtr<Node>(now);
        dispatchAt(sc, old.get(), e);
        // The chain is collected first, with references, because a listener may move or remove
        // nodes while it is being worked through.
        std::vector<RefPtr<Node>> left;
        for (Node* n = old.get(); n && n != common && n->isElement(); n = n->parent())
            left.push_back(RefPtr<Node>(n));
        for (auto& n : left) {
            Event* l =
                mouseEventFor("mouseleave", n.get(), x, y, pageX, pageY, 0, flags, ctrl(), shift(), alt());
            l->relatedTarget = RefPtr<Node>(now);
            dispatchAt(sc, n.get(), l);
        }
    }
    // The listeners above may have removed the new element; it then gets no events.
    if (now && now->isConnected()) {
        RefPtr<Element> keep(now);
        Event* e = mouseEventFor("mouseover", now, x, y, pageX, pageY, 0, flags, ctrl(), shift(), alt());
        e->relatedTarget = old;
        dispatchAt(sc, now, e);
        std::vector<RefPtr<Node>> entered;
        for (Node* n = now; n && n != common && n->isElement(); n = n->parent())
            entered.push_back(RefPtr<Node>(n));
        // Counts down with an unsigned index: the test is made before the decrement, so the loop
        // ends after index 0. If the pointer only moved out to an ancestor, entered is empty and
        // mouseover alone is sent.
        for (size_t i = entered.size(); i-- > 0;) {
            Event* en = mouseEventFor("mouseenter", entered[i].get(), x, y, pageX, pageY, 0, flags, ctrl(),
                                      shift(), alt());
            en->relatedTarget = old;
            dispatchAt(sc, entered[i].get(), en);
        }
    }
}

// The entry for mouse messages: an open list first, then the page under the pointer. The result
// tells the caller whether the message was used by a listener or a default action; messages not
// listed in the switch return false untouched.
bool InputHandler::mouseEvent(unsigned message, int x, int y, unsigned flags) {
    ModifierSnapshot modifiers(*this);
    int button = 0;
    bool down = false, up = false, dbl = false;
    switch (message) {
    case WM_MOUSEMOVE:
        break;
    case WM_LBUTTONDOWN:
        down = true;
        break;
    case WM_LBUTTONUP:
        up = true;
        break;
    // Windows sends this in place of the second button-down message, so it has to count as a press
    // as well.
    case WM_LBUTTONDBLCLK:
        down = dbl = true;
        break;
    case WM_RBUTTONDOWN:
        down = true, button = 2;
        break;
    case WM_RBUTTONUP:
        up = true, button = 2;
        break;
    case WM_RBUTTONDBLCLK:
        down = dbl = true, button = 2;
        break;
    case WM_MBUTTONDOWN:
        down = true, button = 1;
        break;
    case WM_MBUTTONUP:
        up = true, button = 1;
        break;
    case WM_MBUTTONDBLCLK:
        down = dbl = true, button = 1;
        break;
    default:
        return false;
    }
    // swallowUp_ matters even when the list is closed: the press that closed it still has a
    // release to come, which popupMouse must take.
    if (popup_.isOpen() || swallowUp_) {
        if (popupMouse(message, x, y))
            return true;
    }
    double pageX, pageY;
    // A reference, since listeners run while the target is in use.
    RefPtr<Node> target(targetAt(x, y, pageX, pageY));
    if (!target)
        return false;
    if (down)
        return mouseDown(target.get(), button, x, y, pageX, pageY, flags, dbl);
    if (up)
        return mouseUp(target.get(), button, x, y, pageX, pageY, flags);
    bool handled = false;
    // A drag lasts only while the message says the left button is held. A release that happened
    // outside the view is thus noticed at the next move.
    if (barDrag_ && (flags & MK_LBUTTON)) {
        dragScrollbar(x, y);
        handled = true;
    } else {
        barDrag_ = false;
    }
    updateHover(target.get(), x, y, pageX, pageY, flags);
    // Dragging a selection in a text control follows the pointer even
    // outside it.
    if (selecting_ && (flags & MK_LBUTTON) && selecting_->isConnected()) {
        // Extends from the anchor that the press set. The pointer may be anywhere, as placeCaret
        // clamps to the nearest line and character boundary.
        placeCaret(selecting_.get(), pageX, pageY, true);
        handled = true;
    } else if (!(flags & MK_LBUTTON)) {
        selecting_ = RefPtr<Element>();
    }
    if (selectingText_ && (flags & MK_LBUTTON))
        handled |= dragText(x, y);
    else if (!(flags & MK_LBUTTON))
        selectingText_ = false;
    Outcome o = dispatchAt(
        view_.context(), target.get(),
        mouseEventFor("mousemove", target.get(), x, y, pageX, pageY, 0, flags, ctrl(), shift(), alt()));
    return o.ran || handled;
}

// Works in a fixed order: hover, click count, scroll bars, the mousedown event, then focus and
// what the focused element does with the press. A prevented event or another button than the left
// stops before the focus step. True means the press was used.
bool InputHandler::mouseDown(Node* target, int button, int x, int y, double pageX, double pageY,
                             unsigned flags, bool forcedDouble) {
    Document* d = document();
    // A press ends a run of Up and Down keys, so the next one starts from the new caret column.
    goalX_ = -1;
    updateHover(target, x, y, pageX, pageY, flags);
    // Click counting: the system's double-click time and distance.
    uint32_t nowMs = GetTickCount();
    // The system gives the size of the whole area around the first press, so half of it is allowed
    // to each side, and at least 2 pixels.
    int cx = GetSystemMetrics(SM_CXDOUBLECLK) / 2, cy = GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    bool again = button == lastDownButton_ && nowMs - lastDownTime_ <= GetDoubleClickTime() &&
                 std::abs(x - lastDownX_) <= std::max(cx, 2) && std::abs(y - lastDownY_) <= std::max(cy, 2);
    // A quick series counts up without limit: the first press gives 1, the double-click message
    // max(2, 1 + 1) = 2, a third press 3. A double-click message after a reset count still gives
    // 2.
    clickCount_ = forcedDouble ? std::max(2, clickCount_ + 1) : again ? clickCount_ + 1 : 1;
    lastDownTime_ = nowMs;
    lastDownX_ = x, lastDownY_ = y, lastDownButton_ = button;
    downTarget_ = RefPtr<Node>(target);
    downButton_ = button;
    // Tested before the page sees the press, and it may already scroll. The mousedown that follows
    // tells the page about it but cannot cancel it, and focus and text selection are left alone.
    if (button == 0 && pressScrollbar(target, x, y)) {
        // The press belongs to the scrolled box, not to what lies under
        // its bar.
        Node* owner = barOwner_                   ? static_cast<Node*>(barOwner_.get())
                      : d && d->documentElement() ? static_cast<Node*>(d->documentElement())
                                                  : target;
        RefPtr<Node> keep(owner);
        // Replaces the target stored above, so the release is matched against the scrolled box
        // too.
        downTarget_ = RefPtr<Node>(owner);
        Event* e =
            mouseEventFor("mousedown", owner, x, y, pageX, pageY, button, flags, ctrl(), shift(), alt());
        e->mouse.detail = clickCount_;
        dispatchAt(view_.context(), owner, e);
        return true;
    }

    Event* e = mouseEventFor("mousedown", target, x, y, pageX, pageY, button, flags, ctrl(), shift(), alt());
    e->mouse.detail = clickCount_;
    Outcome o = dispatchAt(view_.context(), target, e);
    // A listener may have loaded another page. d is then only compared and not used any more.
    if (view_.document() != d || !d)
        return true;
    bool handled = o.ran;
    // The pressed state is shown even if the listener prevented the default; mouseUp takes it
    // away.
    if (button == 0) {
        if (Element* el = elementOf(target))
            if (el->isConnected())
                d->setActiveElement(el);
    }
    if (o.prevented || button != 0)
        return handled;
    // Focus goes to the focusable element clicked, or nowhere.
    Element* focusTarget = focusableAncestor(target);
    if (focusTarget != d->focusedElement()) {
        setFocusMovedByPointer(true);
        setFocus(view_.context(), focusTarget);
        handled = true;
    }
    // Focus and blur listeners ran inside setFocus and may have replaced the document as well.
    if (view_.document() != d)
        return true;
    // The focus is compared again because a listener may have passed it on; caret and selection
    // belong only to the element that really has it.
    if (focusTarget && isTextControl(*focusTarget) && d->focusedElement() == focusTarget &&
        !isDisabled(*focusTarget)) {
        FormControlData* data = textControl(*focusTarget);
        // One press places the caret and starts a drag, two select the word under it, three or
        // more select the whole text. Shift makes the first two extend the existing selection
        // before that.
        if (clickCount_ >= 3) {
            data->editor.selectAll();
        } else {
            placeCaret(focusTarget, pageX, pageY, (flags & MK_SHIFT) != 0);
            // The word is found from the caret that placeCaret has just put under the pointer, so
            // the order of the two matters.
            if (clickCount_ == 2)
                data->editor.selectWord(data->editor.caret());
            else
                selecting_ = RefPtr<Element>(focusTarget);
        }
        keepCaretVisible(focusTarget);
        restartBlink();
        handled = true;
    }
    if (focusTarget && focusTarget->hasTag("select") && d->focusedElement() == focusTarget &&
        clickCount_ == 1)
        handled |= openPopup(focusTarget);
    handled |= pressText(target, focusTarget, x, y, flags);
    return handled;
}

// Ends the drags before any listener runs, sends mouseup, and then works out whether press and
// release form a click. Only the left button makes one.
bool InputHandler::mouseUp(Node* target, int button, int x, int y, double pageX, double pageY,
                           unsigned flags) {
    Document* d = document();
    updateHover(target, x, y, pageX, pageY, flags);
    selecting_ = RefPtr<Element>();
    selectingText_ = false;
    barDrag_ = false;
    if (d && button == 0)
        d->setActiveElement(nullptr);
    Event* e = mouseEventFor("mouseup", target, x, y, pageX, pageY, button, flags, ctrl(), shift(), alt());
    e->mouse.detail = clickCount_;
    Outcome o = dispatchAt(view_.context(), target, e);
    bool handled = o.ran;
    // Taken into locals and cleared, so that a further release without a press of its own cannot
    // click again.
    RefPtr<Node> down = downTarget_;
    int downButton = downButton_;
    downTarget_ = RefPtr<Node>();
    downButton_ = -1;
    if (view_.document() != d || !d || button != 0 || downButton != 0 || !down)
        return handled;
    // A click goes to the nearest element that held both the press and the
    // release.
    Node* clickTarget = down->isConnected() ? commonAncestor(down.get(), target) : nullptr;
    // Press on an icon and release on the text of the same button, and the button gets the click;
    // press on one list item and release on the next, and the list gets it. A press target that
    // left the document gives no click.
    Element* clickElement = elementOf(clickTarget);
    if (!clickElement)
        return handled;
    RefPtr<Element> keep(clickElement);
    // Saved because listeners run inside activate and may lead to documentReplaced, which sets
    // clickCount_ to 0.
    int detail = clickCount_;
    handled |= activate(clickElement, x, y, pageX, pageY, flags, detail);
    // Sent after the second click and only at exactly 2, so a third quick press adds no other
    // dblclick.
    if (detail == 2 && view_.document() == d && clickElement->isConnected()) {
        Event* dbl =
            mouseEventFor("dblclick", clickElement, x, y, pageX, pageY, 0, flags, ctrl(), shift(), alt());
        dbl->mouse.detail = 2;
        handled |= dispatchAt(view_.context(), clickElement, dbl).ran;
    }
    return handled;
}

// A click (by mouse, Enter or Space) with its default actions: checkboxes
// and radios toggle (undone when the click is cancelled), labels pass the
// click to their control, links navigate.
bool InputHandler::submitForm(Element* form, Element* submitter) {
    // Returns whether the submit event went uncancelled; false also for a null form, no context,
    // or a form that is not in the view's document.
    ScriptContext* sc = view_.context();
    if (!form || !sc || form->document() != view_.document())
        return false;
    RefPtr<Element> keep(form);
    Event* e = simpleEvent("submit", true, true);
    (void)submitter;  // SubmitEvent.submitter is not offered yet
    return !dispatchAt(sc, form, e).prevented;
}

void InputHandler::resetForm(Element* form) {
    ScriptContext* sc = view_.context();
    if (!form || !sc || form->document() != view_.document())
        return;
    // The form is used again after the listeners have run, so it is held until the end.
    RefPtr<Element> keep(form);
    if (!dispatchAt(sc, form, simpleEvent("reset", true, true)).prevented)
        resetFormControls(*form);
    repaint(form->document());
}

// Enter in a one-line field submits its form: by a click on its first
// submit button, or without one when the field is the form's only one.
bool InputHandler::implicitSubmit(Element* field) {
    // True means the Enter key is used up, even where nothing is submitted. False is returned only
    // for a field without a form, and keyDown then goes on with its editing keys.
    Element* form = formOwner(*field);
    if (!form)
        return false;
    int fields = 0;
    for (Element* c : formControls(*form)) {
        std::string type = asciiLower(c->attributeOr("type"));
        // A button element submits unless its type says reset or button, so one without a type
        // counts. An input needs the type submit or image.
        bool submits = c->hasTag("button") ? type != "reset" && type != "button"
                                           : c->hasTag("input") && (type == "submit" || type == "image");
        if (submits) {
            // Only the first submit button decides. If it is disabled the form is not submitted,
            // and later buttons are not tried.
            if (!isDisabled(*c))
                activate(c, 0, 0, 0, 0, 0, 0);
            return true;
        }
        if (c->hasTag("input") && textControlKind(*c) != TextControlKind::None)
            ++fields;
    }
    // Without a submit button, a form with one text field submits and a form with two does nothing
    // on Enter.
    if (fields == 1)
        submitForm(form, nullptr);
    return true;
}

// Runs a click from start to end: toggle, click event, then the first default action that fits
// (toggle events, form button, label, link). Mouse, keys, implicit submission and labels all come
// through here; the keys pass zeros for position and detail. True means the click was used.
bool InputHandler::activate(Element* target, int x, int y, double pageX, double pageY, unsigned flags,
                            int detail) {
    Document* d = document();
    ScriptContext* sc = view_.context();
    RefPtr<Element> keep(target);
    // A disabled checkbox is not toggled, but the click event below is still dispatched for it.
    Element* checkable = isCheckable(*target) && !isDisabled(*target) ? target : nullptr;
    bool wasChecked = checkable && controlChecked(*checkable);
    bool isRadio = checkable && asciiLower(checkable->attributeOr("type")) == "radio";
    // The radio that was checked in the group, to restore on cancel.
    RefPtr<Element> previousRadio;
    // Looked up before the new radio is checked, while the old one still reads as checked. A radio
    // that is already on needs no undo and skips the search.
    if (isRadio && !wasChecked && checkable->hasAttribute("name")) {
        std::string name = checkable->attributeOr("name");
        for (Node* n = d->firstChild(); n; n = n->nextInPreOrder(d))
            if (n->isElement() && static_cast<Element*>(n)->hasTag("input") &&
                static_cast<Element*>(n)->attributeOr("name") == name &&
                controlChecked(*static_cast<Element*>(n)))
                previousRadio = RefPtr<Element>(static_cast<Element*>(n));
    }
    // Changed before the event, so a click listener reads the new state. A radio can only be
    // switched on by a click, a checkbox flips.
    if (checkable)
        setControlChecked(*checkable, isRadio ? true : !wasChecked);
    Event* e = mouseEventFor("click", target, x, y, pageX, pageY, 0, flags, ctrl(), shift(), alt());
    e->mouse.detail = detail;
    Outcome o = dispatchAt(sc, target, e);
    bool handled = o.ran || checkable;
    if (view_.document() != d)
        return true;
    if (checkable) {
        // Cancelling puts both back: the control to its earlier state and, in a radio group, the
        // one that was on before.
        if (o.prevented) {
            setControlChecked(*checkable, wasChecked);
            if (previousRadio)
                setControlChecked(*previousRadio, true);
        } else if (controlChecked(*checkable) != wasChecked) {
            // Sent only if the state really differs from before the click. Clicking a radio that
            // was already on gives neither event.
            dispatchAt(sc, checkable, simpleEvent("input", true, false));
            dispatchAt(sc, checkable, simpleEvent("change", true, false));
        }
        repaint(d);
        // Checkboxes and radios end here, so a checkbox inside a label is not clicked a second
        // time by the label step below.
        return handled;
    }
    if (o.prevented)
        return handled;
    // Submit and reset buttons act on their form.
    if (Element* form = isButtonLike(*target) && !isDisabled(*target) ? formOwner(*target) : nullptr) {
        std::string type = asciiLower(target->attributeOr("type"));
        bool isButton = target->hasTag("button");
        // A button element without a type submits its form; an input does so only if its type says
        // submit or image.
        if (isButton ? type != "reset" && type != "button" : type == "submit" || type == "image") {
            submitForm(form, target);
            return true;
        }
        if (type == "reset") {
            resetForm(form);
            return true;
        }
    }
    // A label clicks its control (not when the click came from inside it).
    for (Element* l = target; l; l = l->parentElement()) {
        // Only the nearest label counts: the loop leaves at the first one found, whether or not it
        // has a control to click.
        if (!l->hasTag("label"))
            continue;
        Element* control = nullptr;
        if (l->hasAttribute("for")) {
            control = d->getElementById(l->attributeOr("for"));
        } else {
            // Without a for attribute the label belongs to the first control inside it, in
            // document order.
            for (Node* n = l->firstChild(); n && !control; n = n->nextInPreOrder(l))
                if (n->isElement() && (static_cast<Element*>(n)->hasTag("input") ||
                                       static_cast<Element*>(n)->hasTag("textarea") ||
                                       static_cast<Element*>(n)->hasTag("select") ||
                                       static_cast<Element*>(n)->hasTag("button")))
                    control = static_cast<Element*>(n);
        }
        // A target inside the control has had its own click already. Passing it on from there
        // would click the same control again.
        if (control && !control->contains(target) && control->isConnected()) {
            // Text fields and selects only take the focus. Checkboxes, radios and buttons are
            // clicked through a nested activate, with their own event and default action.
            if (isFocusable(*control) && !isCheckable(*control) && !isButtonLike(*control))
                setFocus(sc, control);
            else
                activate(control, x, y, pageX, pageY, flags, detail);
            return true;
        }
        break;
    }
    // Links: the address is resolved against the document; fragments and
    // javascript: addresses stay in the page; schemes the engine does not
    // serve go to the application registered for them.
    for (Element* a = target; a; a = a->parentElement()) {
        if (!(a->hasTag("a") || a->hasTag("area")) || !a->hasAttribute("href"))
            continue;
        std::string href = a->attributeOr("href");
        std::string scheme = schemeOf(href);
        if (scheme == "javascript") {
            // Skips the 11 characters of "javascript:" and runs the rest in the page.
            if (sc && sc->alive())
                sc->evaluate(href.substr(11), "javascript:");
            return true;
        }
        if (!href.empty() && href[0] == '#')
            return true;
        // An empty scheme is a relative address, resolved against the document's own.
        if (scheme.empty() || scheme == "http" || scheme == "https" || scheme == "file") {
            Url to = d->url().resolve(href);
            if (to.valid()) {
                Url here = d->url();
                here.fragment.clear();
                Url bare = to;
                bare.fragment.clear();
                // Compares both addresses without their fragments. On page.html a link to
                // "page.html#a" stays where it is, while one to "page.html" navigates again, since
                // it has no fragment.
                if (bare.toString() != here.toString() || to.fragment.empty())
                    view_.targetView(a->attributeOr("target"))->navigate(to, sc && sc->trusted());
            }
            return true;
        }
        // A scheme the engine serves but that has no case above is used up without any action.
        if (!isServedScheme(scheme))
            openExternally(href);
        return true;
    }
    return handled;
}

// The path for each focus change in this code, whether by pointer, Tab or label. Events go out in
// this order: change on an edited old field, then its blur and focusout, then focus and focusin on
// the new element. A null element clears the focus; an element of another document or outside the
// tree is ignored.
void InputHandler::setFocus(ScriptContext* sc, Element* element) {
    if (!sc || !sc->alive())
        return;
    Document* d = sc->document();
    if (!d)
        return;
    if (element && (element->document() != d || !element->isConnected()))
        return;
    RefPtr<Element> old(d->focusedElement());
    // No change, no events, so calling this repeatedly does no harm.
    if (old.get() == element)
        return;
    RefPtr<Element> next(element);
    // Set before the events, so that listeners asking for the focused element get the new one.
    d->setFocusedElement(element);
    // An open list belongs to its select and must not outlive that element's focus.
    if (WebView* view = sc->view())
        if (sc == view->context() && view->input().popup_.select() == old.get())
            view->input().closePopup();
    if (old && old->isConnected()) {
        // An edited text control reports the change as it loses the focus.
        if (FormControlData* data = isTextControl(*old) ? textControl(*old) : nullptr) {
            // Compares with the value stored when the field was entered, so text typed and then
            // restored reports no change.
            if (data->editor.value() != data->valueAtFocus)
                dispatchAt(sc, old.get(), simpleEvent("change", true, false));
        }
        Event* blur = simpleEvent("blur", false, false);
        blur->interface = EventInterface::FocusEvent;
        blur->relatedTarget = RefPtr<Node>(element);
        dispatchAt(sc, old.get(), blur);
        Event* out = simpleEvent("focusout", true, false);
        out->interface = EventInterface::FocusEvent;
        out->relatedTarget = RefPtr<Node>(element);
        dispatchAt(sc, old.get(), out);
    }
    // A listener may have moved the focus elsewhere already.
    if (!sc->alive() || d->focusedElement() != element)
        return;
    if (element) {
        // Stored before the focus event, so what a listener writes into the field already counts
        // as an edit.
        if (FormControlData* data = isTextControl(*element) ? textControl(*element) : nullptr)
            data->valueAtFocus = data->editor.value();
        Event* focus = simpleEvent("focus", false, false);
        focus->interface = EventInterface::FocusEvent;
        focus->relatedTarget = old;
        dispatchAt(sc, element, focus);
        Event* in = simpleEvent("focusin", true, false);
        in->interface = EventInterface::FocusEvent;
        in->relatedTarget = old;
        dispatchAt(sc, element, in);
    }
    repaint(d);
    if (WebView* view = sc->view()) {
        // The caret blinks only for the view's current context. Being the common path, the notice
        // to the view goes out for pointer and Tab moves too.
        if (sc == view->context()) {
            view->input().restartBlink();
            if (element)
                view->focusedFromScript();
        }
    }
}

// Puts the caret at the character boundary nearest to the point or, with extend, moves the free
// end of the selection there. Points outside the text are clamped to a line and to its ends.
void InputHandler::placeCaret(Element* control, double pageX, double pageY, bool extend) {
    FormControlData* data = textControl(*control);
    TextGeometry g;
    if (!data || !textGeometry(control, g))
        return;
    TextEditor& ed = data->editor;
    std::wstring text = shownText(*control, ed);
    // The line under the point (textareas), then the nearest boundary.
    std::vector<TextLine> lines = linesOf(g.font, text, ed.multiLine(), g.content.w);
    size_t li = 0;
    if (ed.multiLine()) {
        // Rounded down, so a point above the text gives a negative number and the first line; one
        // below it is limited to the last line.
        double line = std::floor((pageY - g.content.y + data->scrollY) / g.lineHeight);
        li = line < 0 ? 0 : std::min(size_t(line), lines.size() - 1);
    }
    size_t lineStart = lines[li].start, lineEnd = lines[li].end;
    float want = float(pageX) - g.content.x + data->scrollX;
    size_t pos = lineStart;
    float x = 0;
    for (size_t i = lineStart; i < lineEnd; ++i) {
        float adv = g.font->advance(text.c_str(), i, text.size());
        if (adv == 0)
            continue;
        // The middle of a character decides. With advances of 10, want = 14 passes the first (14
        // is not below 5) and stops at the second (14 < 15), giving position 1; want = 16 gives
        // position 2.
        if (want < x + adv / 2)
            break;
        x += adv;
        pos = i + 1;
        // Steps over the second half of a surrogate pair, so the caret does not land inside one
        // character.
        if (pos < text.size() && text[pos] >= 0xDC00 && text[pos] <= 0xDFFF)
            ++pos, ++i;
    }
    if (extend) {
        // The anchor is the end that stays. With 3 to 7 selected forward it is 3; a point at 1
        // then gives the range 1 to 3, marked backward so the caret sits at 1.
        size_t anchor = ed.backward() ? ed.selectionEnd() : ed.selectionStart();
        if (pos < anchor)
            ed.setSelection(pos, anchor, true);
        else
            ed.setSelection(anchor, pos);
    } else {
        ed.setSelection(pos, pos);
    }
    keepCaretVisible(control);
    repaint(control->document());
}

// Changes the control's own scroll position by no more than is needed to show the caret. Needs a
// box and a font; without them nothing changes.
void InputHandler::keepCaretVisible(Element* control) {
    FormControlData* data = textControl(*control);
    TextGeometry g;
    if (!data || !textGeometry(control, g))
        return;
    std::wstring text = shownText(*control, data->editor);
    float x;
    int line;
    caretOffset(g, text, data->editor.multiLine(), data->editor.caret(), x, line);
    float width = std::max(1.0f, g.content.w);
    if (!data->editor.multiLine()) {
        float total = widthOf(g.font, text, 0, text.size());
        // Leaves one pixel for the caret itself: width 100 and caret at 130 give scrollX 31, so
        // the caret is drawn at 99.
        if (x - data->scrollX > width - 1)
            data->scrollX = x - width + 1;
        if (x < data->scrollX)
            data->scrollX = x;
        // After text was deleted, pulls the rest back so that no gap stays at the right: a total
        // of 60 in a width of 100 goes back to scrollX 0.
        if (total + 1 - data->scrollX < width)
            data->scrollX = std::max(0.0f, total + 1 - width);
    } else {
        float top = line * g.lineHeight;
        if (top + g.lineHeight - data->scrollY > g.content.h)
            data->scrollY = top + g.lineHeight - g.content.h;
        // Tested after the lower edge, so in a box shorter than a line the top of the line is what
        // stays visible.
        if (top < data->scrollY)
            data->scrollY = top;
        // Textareas wrap at the content width, so they do not scroll sideways.
        data->scrollX = 0;
    }
}

// The caret's rectangle, one pixel wide, for the focused text control. All zeros when no text
// control has the focus or it has no box.
wkeRect InputHandler::caret() {
    wkeRect r = {0, 0, 0, 0};
    Document* d = document();
    Element* control = focusedTextControl(d);
    if (!control)
        return r;
    view_.updateLayout();
    FormControlData* data = textControl(*control);
    TextGeometry g;
    if (!data || !textGeometry(control, g))
        return r;
    std::wstring text = shownText(*control, data->editor);
    float x;
    int line;
    caretOffset(g, text, data->editor.multiLine(), data->editor.caret(), x, line);
    float docX, docY;
    Rendering::of(d).layout().scroll(nullptr, docX, docY);
    const FontMetrics& m = g.font->metrics();
    float height = m.ascent + m.descent;
    float top;
    if (data->editor.multiLine())
        top = g.content.y + line * g.lineHeight - data->scrollY + (g.lineHeight - height) / 2;
    else
        top = g.content.y + (g.content.h - height) / 2;
    r.x = int(std::lround(g.content.x + x - data->scrollX - docX));
    r.y = int(std::lround(top - docY));
    r.w = 1;
    r.h = int(std::lround(height));
    return r;
}

// Shows the caret at once and starts a fresh interval. Called after each edit and caret move, so
// the caret stays visible while the user types. Without a focused text control, or with the view
// unfocused, the timer is stopped instead.
void InputHandler::restartBlink() {
    Document* d = document();
    setCaretOn(d, true);
    if (!focusedTextControl(d) || !viewFocused_) {
        stopBlink();
        return;
    }
    repaint(d);
    // The old timer has to go first, or two of them would toggle the same caret.
    if (blinkTimer_)
        EventLoop::instance().cancelTimer(blinkTimer_);
    // The callback keeps the view's address and asks isLive before using it, then fetches handler
    // and document anew, since the page may have changed between ticks.
    WebView* view = &view_;
    blinkTimer_ = EventLoop::instance().startTimer(kBlinkMs, true, [view]() {
        if (!WebView::isLive(view))
            return;
        InputHandler& self = view->input();
        Document* doc = view->document();
        // The field can lose its place without a focus change, for instance when script removes
        // it. The timer then ends itself.
        if (!focusedTextControl(doc) || !self.viewFocused_) {
            self.stopBlink();
            return;
        }
        setCaretOn(doc, !caretOn(doc));
        repaint(doc);
    });
}

// Zero stands for no timer, so a second call does nothing.
void InputHandler::stopBlink() {
    if (blinkTimer_)
        EventLoop::instance().cancelTimer(blinkTimer_);
    blinkTimer_ = 0;
}

// Follows the view gaining or losing the keyboard. The document's focused element stays as it is;
// only the caret stops, and focus or blur goes to the window.
void InputHandler::viewFocused(bool focused) {
    viewFocused_ = focused;
    if (!focused) {
        closePopup();
        // The release of a key held now will go to another window, so a flag left set would make
        // later keys look like Ctrl or Shift combinations.
        ctrlDown_ = shiftDown_ = false;
        pendingHigh_ = 0;
        stopBlink();
        setCaretOn(document(), false);
        repaint(document());
    } else {
        restartBlink();
    }
    ScriptContext* sc = view_.context();
    if (sc && sc->alive())
        dispatchAt(sc, nullptr, simpleEvent(focused ? "focus" : "blur", false, false));
}

// The common end of editing and caret keys. changed is false for mere caret moves, which send no
// input event. The event comes last, because its listeners may remove the control.
void InputHandler::edited(Element* control, bool changed) {
    keepCaretVisible(control);
    restartBlink();
    repaint(control->document());
    if (changed) {
        if (Document* d = control->document())
            d->attributeChanged(control, "value");
        dispatchAt(view_.context(), control, simpleEvent("input", true, false));
    }
}

// False when the control cannot be edited. True otherwise, even if the length limit let nothing
// in, since the key was still meant for this control.
bool InputHandler::insertText(Element* control, const std::wstring& text) {
    FormControlData* data = textControl(*control);
    if (!data || !editable(*control))
        return false;
    goalX_ = -1;
    bool changed = data->editor.insert(text, maxLengthOf(*control));
    // Marked before edited runs, so listeners of the input event already find the value flagged as
    // changed.
    if (changed)
        data->valueDirty = true;
    edited(control, changed);
    return true;
}

// Editing keys on a focused text control; false when the key is not one.
bool InputHandler::editKey(Element* control, unsigned code) {
    FormControlData* data = textControl(*control);
    if (!data)
        return false;
    TextEditor& ed = data->editor;
    bool c = ctrl(), s = shift();
    bool canEdit = editable(*control);
    bool password = textControlKind(*control) == TextControlKind::Password;
    using M = TextEditor::Move;
    // Shift held extends the selection with the move; without it the caret just goes there.
    auto moveBy = [&](M how) {
        ed.move(how, s);
        edited(control, false);
        return true;
    };
    auto change = [&](bool changed) {
        if (changed)
            data->valueDirty = true;
        edited(control, changed);
        return true;
    };
    bool vertical = (code == VK_UP || code == VK_DOWN) && ed.multiLine();
    float goal = goalX_;
    goalX_ = -1;
    if (vertical) {
        // Up and Down go by the lines the textarea shows (wrapped), keeping
        // to the column where a run of them started.
        view_.updateLayout();
        TextGeometry g;
        if (textGeometry(control, g)) {
            std::wstring text = shownText(*control, ed);
            std::vector<TextLine> lines = linesOf(g.font, text, true, g.content.w);
            float x;
            int line;
            caretOffset(g, text, true, ed.caret(), x, line);
            if (goal >= 0)
                x = goal;
            // Up from the first line goes to the start of the text, and Down from the last one to
            // its end.
            int to = line + (code == VK_UP ? -1 : 1);
            if (to < 0 || to >= int(lines.size())) {
                moveBy(code == VK_UP ? M::Start : M::End);
            } else {
                placeCaret(control, g.content.x - data->scrollX + x,
                           g.content.y - data->scrollY + (float(to) + 0.5f) * g.lineHeight, s);
                edited(control, false);
            }
            // Stores the wanted column, not the one reached, so short lines in between do not
            // shift it.
            goalX_ = x;
            return true;
        }
    }
    switch (code) {
    case VK_LEFT:
        return moveBy(c ? M::WordLeft : M::Left);
    case VK_RIGHT:
        return moveBy(c ? M::WordRight : M::Right);
    case VK_HOME:
        return moveBy(c ? M::Start : M::LineStart);
    case VK_END:
        return moveBy(c ? M::End : M::LineEnd);
    // Reached by one-line fields, and by textareas whose geometry could not be had.
    case VK_UP:
        return moveBy(M::Up);
    case VK_DOWN:
        return moveBy(M::Down);
    case VK_BACK:
        // In a read-only control the key is still used up, only without effect. Ctrl is passed on
        // to the editor.
        return canEdit ? change(ed.deleteBackward(c)) : true;
    case VK_DELETE:
        // Shift+Delete cuts, like Ctrl+X. In a password field it deletes without copying.
        if (s && !c && canEdit && ed.hasSelection() && !password) {
            copyToClipboard(ed.selectedText());
            return change(ed.deleteSelection());
        }
        return canEdit ? change(ed.deleteForward(c)) : true;
    }
    // The keys below are commands only together with Ctrl. Without it they are text and arrive
    // through keyPress.
    if (!c)
        return false;
    switch (code) {
    case 'A':
        ed.selectAll();
        edited(control, false);
        return true;
    case 'C':
    case VK_INSERT:
        // Passwords are never copied out.
        if (ed.hasSelection() && !password)
            copyToClipboard(ed.selectedText());
        return true;
    case 'X':
        if (ed.hasSelection() && !password) {
            copyToClipboard(ed.selectedText());
            // In a read-only control a cut copies the text and leaves it in place.
            if (canEdit)
                return change(ed.deleteSelection());
        }
        return true;
    case 'V': {
        std::wstring text;
        // insertText makes its own check for editability, so none is needed here.
        if (pasteFromClipboard(text))
            insertText(control, text);
        return true;
    }
    case 'Z':
        if (canEdit)
            return change(s ? ed.redo() : ed.undo());
        return true;
    case 'Y':
        if (canEdit)
            return change(ed.redo());
        return true;
    }
    return false;
}

// Order of claims: an open list, the page's listeners, Tab, copying page text, then the focused
// element. Each step that uses the key ends the way. The tracked Ctrl and Shift flags are set
// first, even without a document, so that they match the keyboard.
bool InputHandler::keyDown(unsigned code, unsigned flags, bool systemKey) {
    if (code == VK_CONTROL)
        ctrlDown_ = true;
    if (code == VK_SHIFT)
        shiftDown_ = true;
    Document* d = document();
    if (!d)
        return false;
    // A key sent as a system key counts as pressed with Alt, even if the thread's key state does
    // not show it.
    bool alt = systemKey || GetKeyState(VK_MENU) < 0;
    // An open list takes the keys; the page sees none of them.
    if (popup_.isOpen() && popupValid() && popupKey(code, alt))
        return true;
    RefPtr<Node> target(keyTarget(d));
    Event* e = newKeyboardEvent("keydown", code, alt, ctrl(), shift());
    e->keyboard.key = keyName(code, shift());
    e->keyboard.code = keyCodeName(code);
    e->keyboard.repeat = flags & 0x4000;
    Outcome o = dispatchAt(view_.context(), target.get(), e);
    // When the page cancelled the key or was replaced, none of the default actions below may run.
    if (o.prevented || view_.document() != d)
        return o.ran || o.prevented;
    // Read after the dispatch, because a listener may have moved the focus; the default action
    // belongs to the element that has it now.
    Element* focused = liveFocus(d);
    if (code == VK_TAB && !ctrl()) {
        tabFrom(shift());
        return true;
    }
    // A focused text control keeps Ctrl+C and Ctrl+A for its own text, which editKey handles.
    // Otherwise they apply to the page.
    if (!focused || !isTextControl(*focused)) {
        if (textSelectionKey(code))
            return true;
    }
    if (!focused)
        return o.ran;
    if (code == VK_RETURN && focused->hasTag("input") && isTextControl(*focused) && implicitSubmit(focused))
        return true;
    if (isTextControl(*focused))
        return editKey(focused, code) || o.ran;
    if (focused->hasTag("select") && !isDisabled(*focused))
        return selectKey(focused, code, alt) || o.ran;
    // Enter clicks when the key goes down, while Space clicks on release in keyUp.
    if (code == VK_RETURN && (isButtonLike(*focused) || focused->hasTag("a"))) {
        activate(focused, 0, 0, 0, 0, 0, 0);
        return true;
    }
    return o.ran;
}

bool InputHandler::keyUp(unsigned code, unsigned /*flags*/, bool systemKey) {
    // Cleared before anything can return, so a flag does not stay set because there was no
    // document.
    if (code == VK_CONTROL)
        ctrlDown_ = false;
    if (code == VK_SHIFT)
        shiftDown_ = false;
    Document* d = document();
    if (!d)
        return false;
    Element* focused = liveFocus(d);
    RefPtr<Node> target(keyTarget(d));
    Event* e = newKeyboardEvent("keyup", code, systemKey || GetKeyState(VK_MENU) < 0, ctrl(), shift());
    e->keyboard.key = keyName(code, shift());
    e->keyboard.code = keyCodeName(code);
    Outcome o = dispatchAt(view_.context(), target.get(), e);
    if (o.prevented || view_.document() != d)
        return o.ran;
    // Space activates buttons and toggles checkboxes on release.
    if (code == VK_SPACE && focused && focused->isConnected() &&
        (isButtonLike(*focused) || isCheckable(*focused)) && !isDisabled(*focused)) {
        activate(focused, 0, 0, 0, 0, 0, 0);
        return true;
    }
    return o.ran;
}

// Takes characters, not keys: an open list uses them for its type-ahead, otherwise keypress is
// sent and the text goes into the focused control. Halves of a surrogate pair arrive in two calls
// and make a single event.
bool InputHandler::keyPress(unsigned code, unsigned flags, bool systemKey) {
    Document* d = document();
    if (!d)
        return false;
    if (popup_.isOpen() && popupValid()) {
        // typeAhead takes one unit at a time, so halves of a pair are left out; control characters
        // are as well.
        if (code >= 32 && !(code >= 0xD800 && code <= 0xDFFF))
            popup_.typeAhead(wchar_t(code), GetTickCount());
        return true;
    }
    // Characters beyond the BMP come as two WM_CHARs: wait for the second.
    if (code >= 0xD800 && code <= 0xDBFF) {
        // No event yet: it is sent with the full character once the second half comes.
        pendingHigh_ = wchar_t(code);
        return true;
    }
    std::wstring text;
    uint32_t cp = code;
    if (code >= 0xDC00 && code <= 0xDFFF) {
        // A second half without its first cannot form a character and is dropped.
        if (!pendingHigh_)
            return false;
        text = {pendingHigh_, wchar_t(code)};
        // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        cp = 0x10000 + ((uint32_t(pendingHigh_) - 0xD800) << 10) + (code - 0xDC00);
        pendingHigh_ = 0;
    } else {
        // Any other character drops a first half that was left waiting, so it cannot join a later,
        // unrelated one.
        pendingHigh_ = 0;
        // Control characters (Ctrl+letter, Backspace, Tab, Escape) are
        // handled as keys, not text.
        if (code < 32 && code != VK_RETURN)
            return false;
        // Ctrl+Backspace arrives as this character; editKey has already deleted for it.
        if (code == 127)
            return false;
        text = std::wstring(1, wchar_t(code));
    }
    Element* focused = liveFocus(d);
    RefPtr<Node> target(keyTarget(d));
    Event* e = newKeyboardEvent("keypress", cp, systemKey, ctrl(), shift());
    e->keyboard.charCode = cp;
    e->keyboard.key = code == VK_RETURN ? std::string("Enter") : toUtf8(text);
    e->keyboard.repeat = flags & 0x4000;
    Outcome o = dispatchAt(view_.context(), target.get(), e);
    if (o.prevented || view_.document() != d)
        return o.ran || o.prevented;
    // Asked again after the listeners ran, as text must go to the control that has the focus now.
    focused = liveFocus(d);
    if (!focused || !isTextControl(*focused))
        return o.ran;
    // Ctrl+key combinations are commands, not text (AltGr is Ctrl+Alt).
    if (ctrl() && !(GetKeyState(VK_MENU) < 0))
        return o.ran;
    if (code == VK_RETURN) {
        if (!focused->hasTag("textarea")) {
            // Enter commits a field: change fires now if it was edited.
            FormControlData* data = textControl(*focused);
            if (data && data->editor.value() != data->valueAtFocus) {
                // The stored value moves along, so setFocus does not report the same change again
                // when the field is left. It is updated before the event, in case a listener moves
                // the focus.
                data->valueAtFocus = data->editor.value();
                dispatchAt(view_.context(), focused, simpleEvent("change", true, false));
            }
            return true;
        }
        // Enter arrives as a carriage return, but the lines of a textarea are split at line feeds.
        text = L"\n";
    }
    return insertText(focused, text) || o.ran;
}

// Sends the event with button 2 and reports only whether a listener ran.
bool InputHandler::contextMenu(int x, int y, unsigned flags) {
    ModifierSnapshot modifiers(*this);
    double pageX, pageY;
    RefPtr<Node> target(targetAt(x, y, pageX, pageY));
    if (!target)
        return false;
    Outcome o = dispatchAt(
        view_.context(), target.get(),
        mouseEventFor("contextmenu", target.get(), x, y, pageX, pageY, 2, flags, ctrl(), shift(), alt()));
    return o.ran;
}

// Scrolls the innermost box around target that can still move in that
// direction, else the document; fires scroll where it moved.
bool InputHandler::scrollBy(Node* target, float dx, float dy) {
    // amounts are in layout pixels, positive to the right and down. Returns false when neither a
    // box nor the document could move.
    Document* d = document();
    if (!d)
        return false;
    LayoutTree& t = Rendering::of(d).layout();
    ScriptContext* sc = view_.context();
    for (Element* e = elementOf(target); e; e = e->parentElement()) {
        // The root element and the body have no scrolling of their own here; the document's, below
        // the loop, stands for theirs.
        if (e == d->documentElement() || e == d->body())
            break;
        LayoutBox* b = t.boxFor(e);
        if (!b || !b->isScrollContainer())
            continue;
        Rect p = b->paddingBox();
        // The furthest scroll position is the content's extent less both borders and the visible
        // size. For the vertical one, 504 of content with borders of 2 and 2 and a height of 200
        // gives 300.
        float maxX = std::max(0.0f, b->contentRight - b->border[3] - b->border[1] - p.w);
        float maxY = std::max(0.0f, b->contentBottom - b->border[0] - b->border[2] - p.h);
        float sx, sy;
        t.scroll(e, sx, sy);
        float nx = std::round(std::clamp(sx + dx, 0.0f, maxX));
        float ny = std::round(std::clamp(sy + dy, 0.0f, maxY));
        // A box already at its limit passes the wheel on to the next one outside: at 300 of 300,
        // another 100 down changes nothing here.
        if (nx == sx && ny == sy)
            continue;
        t.setScroll(e, nx, ny);
        view_.setDirty(true);
        dispatchAt(sc, e, simpleEvent("scroll", false, false));
        return true;
    }
    float maxX = std::max(0.0f, t.documentWidth() - t.viewportWidth());
    float maxY = std::max(0.0f, t.documentHeight() - t.viewportHeight());
    float sx, sy;
    t.scroll(nullptr, sx, sy);
    float nx = std::round(std::clamp(sx + dx, 0.0f, maxX));
    float ny = std::round(std::clamp(sy + dy, 0.0f, maxY));
    if (nx == sx && ny == sy)
        return false;
    t.setScroll(nullptr, nx, ny);
    view_.setDirty(true);
    // The document's scroll event bubbles to the window.
    dispatchAt(sc, d, simpleEvent("scroll", true, false));
    return true;
}

// Moves to an absolute position; a null owner is the document. Does no clamping of its own, so
// callers pass values in range. If the rounded position equals the old one, nothing is repainted
// and no event is sent.
void InputHandler::setScrollOf(Element* owner, float sx, float sy) {
    Document* d = document();
    if (!d)
        return;
    LayoutTree& t = Rendering::of(d).layout();
    float ox, oy;
    t.scroll(owner, ox, oy);
    sx = std::round(sx);
    sy = std::round(sy);
    if (sx == ox && sy == oy)
        return;
    t.setScroll(owner, sx, sy);
    view_.setDirty(true);
    if (owner)
        dispatchAt(view_.context(), owner, simpleEvent("scroll", false, false));
    else
        dispatchAt(view_.context(), d, simpleEvent("scroll", true, false));
}

// The bars of the boxes around the point, innermost first, then the
// document's (in view coordinates).
bool InputHandler::pressScrollbar(Node* target, int x, int y) {
    // True when the point lies on a bar's track, thumb included, even if the press moved nothing.
    // barOwner_ is set in both cases, with null for the document; barDrag_ only if the thumb was
    // hit.
    Document* d = document();
    if (!d)
        return false;
    LayoutTree& t = Rendering::of(d).layout();
    if (!t.root())
        return false;
    auto press = [&](const LayoutBox* box, Element* owner, float px, float py) {
        ScrollbarGeometry g;
        if (!scrollbarGeometry(t, *box, g))
            return false;
        for (int axis = 0; axis < 2; ++axis) {
            const ScrollbarAxis& a = axis == 0 ? g.vertical : g.horizontal;
            bool vertical = axis == 0;
            if (!a.present || !a.track.contains(px, py))
                continue;
            float along = vertical ? py : px;
            float sx, sy;
            t.scroll(owner, sx, sy);
            if (a.thumb.contains(px, py)) {
                barDrag_ = true;
                barOwner_ = RefPtr<Element>(owner);
                barVertical_ = vertical;
                // Remembers how far into the thumb it was grabbed, so it does not jump to the
                // pointer. A thumb at 40 pressed at 52 gives 12, and a pointer later at 72 puts
                // the thumb at 60.
                barGrab_ = along - (vertical ? a.thumb.y : a.thumb.x);
            } else {
                // A press on the track pages toward the point.
                barOwner_ = RefPtr<Element>(owner);
                // A page is seven eighths of the visible size, so a strip of the old content stays
                // in view: 400 gives 350. Small boxes move by at least 20.
                float page =
                    std::max(20.0f, (vertical ? box == t.root() ? t.viewportHeight() : box->paddingBox().h
                                     : box == t.root() ? t.viewportWidth()
                                                       : box->paddingBox().w) *
                                        0.875f);
                // Pressed before the thumb it pages back, otherwise forward, limited to the scroll
                // range.
                bool before = along < (vertical ? a.thumb.y : a.thumb.x);
                float delta = before ? -page : page;
                float nx = vertical ? sx : std::clamp(sx + delta, 0.0f, a.maxScroll);
                float ny = vertical ? std::clamp(sy + delta, 0.0f, a.maxScroll) : sy;
                setScrollOf(owner, nx, ny);
            }
            return true;
        }
        return false;
    };
    for (Element* e = elementOf(target); e; e = e->parentElement()) {
        LayoutBox* b = t.boxFor(e);
        // The root is left out here, because its bar belongs to the document and is tested last.
        if (!b || b == t.root() || !b->isScrollContainer())
            continue;
        float ax, ay;
        // Box rectangles do not include scrolling, so the offsets above the box are added to the
        // view point to compare the two.
        t.scrollOffsetAbove(b, ax, ay);
        if (press(b, e, x + ax, y + ay))
            return true;
    }
    return press(t.root(), nullptr, float(x), float(y));
}

// Runs on each move of a thumb drag. Works from a fresh layout, as scroll listeners may have
// changed the content, and ends the drag when the box has left the document or has no bars any
// more.
void InputHandler::dragScrollbar(int x, int y) {
    Document* d = document();
    if (!d)
        return;
    view_.updateLayout();
    LayoutTree& t = Rendering::of(d).layout();
    Element* owner = barOwner_.get();
    if (owner && !owner->isConnected()) {
        barDrag_ = false;
        return;
    }
    const LayoutBox* box = owner ? t.boxFor(owner) : t.root();
    ScrollbarGeometry g;
    if (!box || !scrollbarGeometry(t, *box, g)) {
        barDrag_ = false;
        return;
    }
    const ScrollbarAxis& a = barVertical_ ? g.vertical : g.horizontal;
    if (!a.present)
        return;
    float px = float(x), py = float(y);
    if (owner) {
        float ax, ay;
        t.scrollOffsetAbove(box, ax, ay);
        px += ax;
        py += ay;
    }
    // Takes the grab distance off again to get the place where the thumb should start, then turns
    // that into a scroll position.
    float pos = scrollForThumb(a, barVertical_, (barVertical_ ? py : px) - barGrab_);
    float sx, sy;
    t.scroll(owner, sx, sy);
    setScrollOf(owner, barVertical_ ? sx : pos, barVertical_ ? pos : sy);
}

// Over an open list the wheel moves its rows; elsewhere it closes the list and goes on to the
// page. There it becomes an event and, unless prevented, scrolls by the same amount that the event
// reports.
bool InputHandler::mouseWheel(int x, int y, int delta, unsigned flags) {
    ModifierSnapshot modifiers(*this);
    if (popup_.isOpen()) {
        if (popupValid() && popup_.contains(x, y)) {
            // Three rows for each message, whatever the size of delta.
            popup_.scrollRows(delta > 0 ? -3 : 3);
            return true;
        }
        closePopup();
    }
    double pageX, pageY;
    RefPtr<Node> target(targetAt(x, y, pageX, pageY));
    if (!target)
        return false;
    Document* d = document();
    bool horizontal = (flags & MK_SHIFT) != 0;
    // Turning away from the user is positive for Windows but means scrolling up here, hence the
    // minus: 120 gives -100, and -240 gives 200.
    float amount = -float(delta) / 120.0f * kWheelStep;
    Event* e = mouseEventFor("wheel", target.get(), x, y, pageX, pageY, 0, flags, ctrl(), shift(), alt());
    e->interface = EventInterface::WheelEvent;
    e->mouse.wheelDelta = delta;
    (horizontal ? e->mouse.deltaX : e->mouse.deltaY) = amount;
    Outcome o = dispatchAt(view_.context(), target.get(), e);
    if (view_.document() != d)
        return true;
    // The older event, for pages that listen only to it.
    Outcome l;
    // Only if no listener ran for the newer event, so a page that listens to both does not act
    // twice on one turn.
    if (!o.ran) {
        Event* legacy =
            mouseEventFor("mousewheel", target.get(), x, y, pageX, pageY, 0, flags, ctrl(), shift(), alt());
        legacy->interface = EventInterface::WheelEvent;
        legacy->mouse.wheelDelta = delta;
        (horizontal ? legacy->mouse.deltaX : legacy->mouse.deltaY) = amount;
        l = dispatchAt(view_.context(), target.get(), legacy);
    }
    // A cancelled wheel does not scroll, but still counts as handled.
    if (o.prevented || l.prevented || view_.document() != d)
        return true;
    bool scrolled = horizontal ? scrollBy(target.get(), amount, 0) : scrollBy(target.get(), 0, amount);
    return o.ran || l.ran || scrolled;
}

// --- drop-down selects ------------------------------------------------------

namespace {

// A single-choice select showing one row. A missing or non-numeric size reads as 0 and so counts
// as a drop-down as well.
bool isDropDown(const Element& select) {
    return select.hasTag("select") && !select.hasAttribute("multiple") &&
           std::atol(select.attributeOr("size", "0").c_str()) <= 1;
}

}  // namespace

// False for selects shown as lists, disabled ones and those outside the document. The list is
// placed by the select's box, so the layout is updated first.
bool InputHandler::openPopup(Element* select) {
    Document* d = document();
    if (!d || !select || !isDropDown(*select) || isDisabled(*select) || !select->isConnected())
        return false;
    view_.updateLayout();
    return popup_.open(select, Rendering::of(d).layout(), view_.width(), view_.height());
}

void InputHandler::closePopup() { popup_.close(); }

// The list closes when its select left the document, was disabled or lost
// its box.
bool InputHandler::popupValid() {
    // Asked before each use of an open list, since script may have changed the page since it was
    // opened. When this returns false the list is already closed.
    Element* s = popup_.select();
    Document* d = document();
    if (s && d && s->document() == d && s->isConnected() && !isDisabled(*s) && s->computedStyle()) {
        view_.updateLayout();
        if (Rendering::of(d).layout().boxFor(s))
            return true;
    }
    closePopup();
    return false;
}

IntRect InputHandler::takePopupDamage() {
    // Called for its effect: a list that is no longer valid is closed before the damage is
    // collected.
    if (popup_.isOpen())
        popupValid();
    return popup_.takeDamage();
}

// Selects the option as the user's choice and sends input, then change. False, with no events,
// when setSelectedIndex reports no success.
bool InputHandler::chooseOption(Element* select, int option) {
    RefPtr<Element> keep(select);
    Document* d = document();
    if (!setSelectedIndex(*select, option))
        return false;
    repaint(d);
    ScriptContext* sc = view_.context();
    dispatchAt(sc, select, simpleEvent("input", true, false));
    // A listener of the first event may have removed the select, which then gets no second one.
    if (select->isConnected())
        dispatchAt(sc, select, simpleEvent("change", true, false));
    return true;
}

// True when the list took the message; false lets mouseEvent pass it on to the page. Choosing
// happens on release, so one can press on the select, drag to a row and let go there.
bool InputHandler::popupMouse(unsigned message, int x, int y) {
    bool down = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN ||
                message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDBLCLK;
    bool up = message == WM_LBUTTONUP || message == WM_RBUTTONUP || message == WM_MBUTTONUP;
    if (!popup_.isOpen() || !popupValid()) {
        // The release of the press that closed the list.
        if (up && swallowUp_) {
            swallowUp_ = false;
            return true;
        }
        return false;
    }
    bool inside = popup_.contains(x, y);
    if (message == WM_MOUSEMOVE) {
        // Outside the list the page still gets its hover changes and mousemove.
        if (!inside)
            return false;
        int row = popup_.rowAt(x, y);
        if (row >= 0)
            popup_.highlight(row);
        return true;
    }
    if (down) {
        // A press outside closes the list and is not the page's.
        if (!inside) {
            // The list is gone after this, so the flag is what remembers that the coming release
            // is not the page's either.
            closePopup();
            swallowUp_ = true;
        }
        return true;
    }
    if (up) {
        if (swallowUp_) {
            swallowUp_ = false;
            return true;
        }
        if (!inside)
            return false;  // the release of the press that opened it
        int row = popup_.rowAt(x, y);
        if (row >= 0 && message == WM_LBUTTONUP) {
            // Select and option are taken out before closing, because the choice is made only
            // after the list is gone and its listeners may open another.
            RefPtr<Element> select(popup_.select());
            int option = popup_.rows()[size_t(row)].option;
            closePopup();
            chooseOption(select.get(), option);
        }
        return true;
    }
    return false;
}

// Returns false for Tab alone, so keyDown moves the focus after the choice is made. Keys without a
// meaning here are used up as well, so the page does not see them while the list is open.
bool InputHandler::popupKey(unsigned code, bool alt) {
    // With nothing highlighted the list just closes and the selection stays.
    auto pick = [&] {
        RefPtr<Element> select(popup_.select());
        int row = popup_.highlighted();
        int option = row >= 0 ? popup_.rows()[size_t(row)].option : -1;
        closePopup();
        if (option >= 0)
            chooseOption(select.get(), option);
    };
    // One row less than is visible, so a row of the old view stays in sight: 10 visible rows move
    // by 9. At least 1, so that the key has an effect in a tiny list.
    int page = std::max(1, popup_.visibleRows() - 1);
    // More than the number of rows, so Home and End ask for enough to reach the end from any row.
    int all = int(popup_.rows().size()) + 1;
    switch (code) {
    case VK_UP:
    case VK_DOWN:
        if (alt) {
            pick();
            return true;
        }
        popup_.moveHighlight(code == VK_UP ? -1 : 1);
        return true;
    case VK_PRIOR:
        popup_.moveHighlight(-page);
        return true;
    case VK_NEXT:
        popup_.moveHighlight(page);
        return true;
    case VK_HOME:
        popup_.moveHighlight(-all);
        return true;
    case VK_END:
        popup_.moveHighlight(all);
        return true;
    case VK_RETURN:
    case VK_SPACE:
    case VK_F4:
        pick();
        return true;
    case VK_ESCAPE:
        closePopup();
        return true;
    case VK_TAB:
        // Tab keeps the highlighted option and moves on.
        pick();
        return false;
    case VK_CONTROL:
    case VK_SHIFT:
    case VK_MENU:
        return true;
    }
    return true;
}

// A closed drop-down: Alt+Down, F4 and Space open the list; the arrows,
// Home, End and the page keys choose directly.
bool InputHandler::selectKey(Element* select, unsigned code, bool alt) {
    // Selects shown as lists are not handled here and give false.
    if (!isDropDown(*select))
        return false;
    if (code == VK_F4 || code == VK_SPACE || (alt && (code == VK_DOWN || code == VK_UP)))
        return openPopup(select);
    std::vector<Element*> options = selectOptions(*select);
    int n = int(options.size());
    int current = selectedIndexOf(*select);
    // The search starts at from + step and goes on in that direction to the first usable option.
    // Home and Page Up start before the first option, End and Page Down behind the last.
    int step = 0, from = current;
    switch (code) {
    case VK_UP:
    case VK_LEFT:
        step = -1;
        break;
    case VK_DOWN:
    case VK_RIGHT:
        step = 1;
        break;
    case VK_PRIOR:
    case VK_HOME:
        step = 1, from = -1;
        break;
    case VK_NEXT:
    case VK_END:
        step = -1, from = n;
        break;
    default:
        return false;
    }
    // With option 1 disabled and 0 selected, Down tries 1, skips it and chooses 2. An option
    // counts as disabled through its optgroup too. If none is left in that direction, the
    // selection stays and the key is still used up.
    for (int i = from + step; i >= 0 && i < n; i += step)
        if (!isDisabled(*options[size_t(i)]) &&
            !(options[size_t(i)]->parentElement()->hasTag("optgroup") &&
              options[size_t(i)]->parentElement()->hasAttribute("disabled"))) {
            if (i != current)
                chooseOption(select, i);
            break;
        }
    return true;
}

// --- selecting ordinary text -------------------------------------------------

bool InputHandler::pressText(Node* target, Element* focusTarget, int x, int y, unsigned flags) {
    // Starts, extends or clears the selection of ordinary page text. True when a selection was
    // there before or is there now, so a plain click on text without one is not reported as
    // handled.
    Document* d = document();
    if (!d)
        return false;
    // Presses on controls and on text that cannot be selected leave the
    // page's text unselected.
    Element* el = elementOf(target);
    if ((focusTarget && (isTextControl(*focusTarget) || focusTarget->hasTag("select") ||
                         isButtonLike(*focusTarget) || isCheckable(*focusTarget))) ||
        (el && el->computedStyle() && el->computedStyle()->userSelectNone)) {
        if (clearTextSelection(d)) {
            repaint(d);
            return true;
        }
        return false;
    }
    view_.updateLayout();
    LayoutTree& t = Rendering::of(d).layout();
    bool had = hasTextSelection(d);
    TextPoint at;
    // A press where there is no text drops the old selection.
    if (!textPointAt(t, float(x), float(y), at)) {
        if (clearTextSelection(d))
            repaint(d);
        return had;
    }
    DocumentEditingData& data = editingData(d);
    // Shift keeps the anchor of the earlier press and moves only the other end.
    if ((flags & MK_SHIFT) && data.anchor.node) {
        data.focus = at;
    } else if (clickCount_ == 2) {
        selectWordAt(d, t, at);
    } else if (clickCount_ >= 3) {
        selectBlockAt(d, t, at);
    } else {
        data.anchor = at;
        data.focus = at;
    }
    // A drag follows a single press or a Shift press. After a double or triple one the word or
    // block stays selected as it is.
    selectingText_ = clickCount_ == 1 || (flags & MK_SHIFT);
    bool has = hasTextSelection(d);
    // had counts too, since the old highlight must be erased even if nothing is selected now.
    if (had || has)
        repaint(d);
    return had || has;
}

// Moves the free end of the page selection to the text at the pointer. Where no text is found the
// selection stays as it was.
bool InputHandler::dragText(int x, int y) {
    Document* d = document();
    if (!d || !d->editing())
        return false;
    DocumentEditingData& data = editingData(d);
    // Script may have removed the text where the drag began; without its anchor the selection
    // cannot be extended, so the drag ends.
    if (!data.anchor.node || !data.anchor.node->isConnected()) {
        selectingText_ = false;
        return false;
    }
    view_.updateLayout();
    TextPoint at;
    if (!textPointAt(Rendering::of(d).layout(), float(x), float(y), at))
        return false;
    // Most moves stay on the same character; these count as handled but need no repaint.
    if (at.node.get() == data.focus.node.get() && at.offset == data.focus.offset)
        return true;
    data.focus = at;
    repaint(d);
    return true;
}

// Ctrl+C copies the selected text; Ctrl+A selects all of the page's text.
bool InputHandler::textSelectionKey(unsigned code) {
    // False leaves the key to the rest of keyDown, for instance when Ctrl+C is pressed with
    // nothing selected.
    Document* d = document();
    if (!d || !ctrl())
        return false;
    if (code == 'C' || code == VK_INSERT) {
        if (!hasTextSelection(d))
            return false;
        // The selected text is read from the layout, so that has to be current.
        view_.updateLayout();
        std::wstring text = selectedText(d, Rendering::of(d).layout());
        if (text.empty())
            return false;
        copyToClipboard(text);
        return true;
    }
    if (code == 'A') {
        view_.updateLayout();
        LayoutTree& t = Rendering::of(d).layout();
        TextPoint first, last;
        // Points far beyond the top left and bottom right corners, so that textPointAt yields the
        // page's first and last text positions. A page without text makes it fail, and the key is
        // not used.
        float big = 1e7f;
        if (!textPointAt(t, -big, -big, first) || !textPointAt(t, big, big, last))
            return false;
        editingData(d).anchor = first;
        editingData(d).focus = last;
        repaint(d);
        return true;
    }
    return false;
}

}  // namespace wke
