/*
 * Edits a string held as UTF-16 units, with a selection made of a fixed anchor and a moving focus,
 * which is the caret. Insertions and deletions work out a range and go through one replace step,
 * which saves the old state for undo before changing the text. Consecutive typing shares one saved
 * state until a caret move, a selection, another kind of edit, or undo or redo ends the run.
 * Movement and deletion use the same character and word boundaries, so Ctrl+Delete removes what
 * Ctrl+Right would pass over.
 */
#include "editing/TextEditor.h"

#include <algorithm>
#include <cwctype>

namespace wke {

namespace {

bool isLow(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool isHigh(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

enum class CharClass { Space, Word, Other };

CharClass classOf(wchar_t c) {
    // The ideographic space 0x3000 must be tested here, since the range from 0x2E80 below would
    // make it a word character.
    if (c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == 0x3000)
        return CharClass::Space;
    // Letters, digits, CJK ideographs and kana form words; so do the
    // halves of surrogate pairs (most are letters or ideographs).
    if (std::iswalnum(c) || c == L'_' || c >= 0x2E80 || isLow(c) || isHigh(c))
        return CharClass::Word;
    return CharClass::Other;
}

// Each undo step holds a full copy of the text, so this bounds the memory used by long editing.
constexpr size_t kUndoDepth = 100;

}  // namespace

// Normalises line breaks first, since the line functions look for LF alone: "a\r\nb\rc" becomes
// three lines in a textarea and "abc" in a single-line field.
void TextEditor::setValue(std::wstring value) {
    if (!multiLine_) {
        value.erase(
            std::remove_if(value.begin(), value.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; }),
            value.end());
    } else {
        // Line breaks are kept as LF alone.
        std::wstring out;
        out.reserve(value.size());
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == L'\r') {
                out += L'\n';
                if (i + 1 < value.size() && value[i + 1] == L'\n')
                    ++i;
            } else {
                out += value[i];
            }
        }
        value = std::move(out);
    }
    value_ = std::move(value);
    anchor_ = focus_ = value_.size();
    undo_.clear();
    redo_.clear();
    lastWasTyping_ = false;
}

// Moves a position inside a surrogate pair back to its start: in "a", a pair and "b" (4 units), 2
// becomes 1. An unpaired half counts as a character of its own.
size_t TextEditor::clampToChar(size_t pos) const {
    if (pos > value_.size())
        pos = value_.size();
    if (pos > 0 && pos < value_.size() && isLow(value_[pos]) && isHigh(value_[pos - 1]))
        --pos;
    return pos;
}

size_t TextEditor::prevChar(size_t pos) const {
    if (pos == 0)
        return 0;
    --pos;
    if (pos > 0 && isLow(value_[pos]) && isHigh(value_[pos - 1]))
        --pos;
    return pos;
}

size_t TextEditor::nextChar(size_t pos) const {
    if (pos >= value_.size())
        return value_.size();
    ++pos;
    if (pos < value_.size() && isLow(value_[pos]) && isHigh(value_[pos - 1]))
        ++pos;
    return pos;
}

// Skips spaces first, then one run of a single class: from the end of "foo bar  " it goes from 9
// to 7, then to 4. Both halves of a pair are Word, so a run cannot end inside one.
size_t TextEditor::wordLeft(size_t pos) const {
    while (pos > 0 && classOf(value_[pos - 1]) == CharClass::Space)
        --pos;
    if (pos == 0)
        return 0;
    CharClass c = classOf(value_[pos - 1]);
    while (pos > 0 && classOf(value_[pos - 1]) == c)
        --pos;
    return pos;
}

// Passes the rest of the current run and then the spaces after it, to land on the next word: in
// "foo  bar", 0 goes to 3 and then to 5.
size_t TextEditor::wordRight(size_t pos) const {
    size_t n = value_.size();
    if (pos < n) {
        CharClass c = classOf(value_[pos]);
        if (c != CharClass::Space)
            while (pos < n && classOf(value_[pos]) == c)
                ++pos;
    }
    while (pos < n && classOf(value_[pos]) == CharClass::Space && value_[pos] != L'\n')
        ++pos;
    return pos;
}

size_t TextEditor::lineStart(size_t pos) const {
    if (!multiLine_)
        return 0;
    while (pos > 0 && value_[pos - 1] != L'\n')
        --pos;
    return pos;
}

// The result is the position of the LF itself, not the one after it, or the text's length on the
// last line.
size_t TextEditor::lineEnd(size_t pos) const {
    if (!multiLine_)
        return value_.size();
    while (pos < value_.size() && value_[pos] != L'\n')
        ++pos;
    return pos;
}

void TextEditor::setSelection(size_t start, size_t end, bool backward) {
    start = clampToChar(start);
    end = clampToChar(end);
    // Reversed bounds collapse to the end given, so (5, 2) puts the caret at 2. Direction comes
    // only from the backward flag.
    if (start > end)
        start = end;
    anchor_ = backward ? end : start;
    focus_ = backward ? start : end;
    lastWasTyping_ = false;
}

void TextEditor::selectWord(size_t pos) {
    pos = clampToChar(pos);
    if (value_.empty())
        return setSelection(0, 0);
    // At the very end there is no character to the right, so the last one decides: position 3 in
    // "foo" selects the whole word.
    size_t at = pos < value_.size() ? pos : prevChar(pos);
    CharClass c = classOf(value_[at]);
    size_t start = at, end = at;
    if (c == CharClass::Other) {
        end = nextChar(at);
    } else {
        while (start > 0 && classOf(value_[start - 1]) == c && value_[start - 1] != L'\n')
            --start;
        while (end < value_.size() && classOf(value_[end]) == c && value_[end] != L'\n')
            ++end;
    }
    setSelection(start, end);
}

std::wstring TextEditor::selectedText() const {
    return value_.substr(selectionStart(), selectionEnd() - selectionStart());
}

// Must run before the text changes. Typing "abc" saves a state only before "a", so one undo
// removes all three letters.
void TextEditor::remember(bool typing) {
    if (!(typing && lastWasTyping_)) {
        undo_.push_back({value_, anchor_, focus_});
        if (undo_.size() > kUndoDepth)
            undo_.erase(undo_.begin());
    }
    // A new edit makes the undone states unreachable, as they no longer follow from the current
    // text.
    redo_.clear();
    lastWasTyping_ = typing;
}

// Expects from <= to within the text, both on character boundaries. An empty replacement of an
// empty range returns before touching the history, so Backspace at the start adds no undo step and
// keeps redo.
bool TextEditor::replaceRange(size_t from, size_t to, const std::wstring& with, bool typing) {
    if (from == to && with.empty())
        return false;
    remember(typing);
    value_.replace(from, to - from, with);
    anchor_ = focus_ = from + with.size();
    if (!typing)
        lastWasTyping_ = false;
    return true;
}

bool TextEditor::insert(std::wstring text, long maxLength) {
    // Line breaks: CR LF and CR become LF; single-line fields drop them.
    std::wstring clean;
    clean.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c == L'\r') {
            // The CR is skipped here and the LF behind it is added on the next round, so the pair
            // yields one break.
            if (i + 1 < text.size() && text[i + 1] == L'\n')
                continue;
            c = L'\n';
        }
        if (c == L'\n' && !multiLine_)
            continue;
        if (c < 0x20 && c != L'\n' && c != L'\t')
            continue;
        clean += c;
    }
    size_t from = selectionStart(), to = selectionEnd();
    if (maxLength >= 0) {
        // Selected text is about to go, so it doesn't count: with 5 units, 2 of them selected and
        // a limit of 6, 3 are kept and 3 more fit. Text already over the limit leaves room for
        // nothing.
        size_t kept = value_.size() - (to - from);
        size_t room = size_t(maxLength) > kept ? size_t(maxLength) - kept : 0;
        if (clean.size() > room) {
            clean.resize(room);
            // Never leave half of a surrogate pair.
            if (!clean.empty() && isHigh(clean.back()))
                clean.pop_back();
        }
    }
    // With a selection the call goes on even if nothing is left to insert, and the selection is
    // deleted.
    if (clean.empty() && from == to)
        return false;
    // Typing (a character or a pair at a time) makes one undo step.
    return replaceRange(from, to, clean, clean.size() <= 2);
}

bool TextEditor::deleteSelection() {
    if (!hasSelection())
        return false;
    return replaceRange(selectionStart(), selectionEnd(), std::wstring(), false);
}

// A selection is deleted as it is, whatever the word flag says. Otherwise the range runs from the
// boundary to the caret, and a surrogate pair goes as a whole.
bool TextEditor::deleteBackward(bool word) {
    if (hasSelection())
        return deleteSelection();
    size_t from = word ? wordLeft(focus_) : prevChar(focus_);
    return replaceRange(from, focus_, std::wstring(), false);
}

bool TextEditor::deleteForward(bool word) {
    if (hasSelection())
        return deleteSelection();
    size_t to = word ? wordRight(focus_) : nextChar(focus_);
    return replaceRange(focus_, to, std::wstring(), false);
}

void TextEditor::move(Move how, bool extend) {
    size_t pos = focus_;
    // Without extending, a selection collapses to its side.
    if (!extend && hasSelection() && (how == Move::Left || how == Move::Right)) {
        // The caret only jumps to the edge: with 2 to 5 selected, Left gives 2 and Right gives 5,
        // with no further step.
        pos = how == Move::Left ? selectionStart() : selectionEnd();
        anchor_ = focus_ = pos;
        lastWasTyping_ = false;
        return;
    }
    switch (how) {
    case Move::Left:
        pos = prevChar(pos);
        break;
    case Move::Right:
        pos = nextChar(pos);
        break;
    case Move::WordLeft:
        pos = wordLeft(pos);
        break;
    case Move::WordRight:
        pos = wordRight(pos);
        break;
    case Move::LineStart:
        pos = lineStart(pos);
        break;
    case Move::LineEnd:
        pos = lineEnd(pos);
        break;
    case Move::Start:
        pos = 0;
        break;
    case Move::End:
        pos = value_.size();
        break;
    case Move::Up:
    case Move::Down: {
        if (!multiLine_) {
            pos = how == Move::Up ? 0 : value_.size();
            break;
        }
        // The column counts UTF-16 units from the last LF, so lines wrapped on screen don't matter
        // here. It is worked out anew for each move and not remembered across shorter lines.
        size_t start = lineStart(pos), column = pos - start;
        if (how == Move::Up) {
            if (start == 0) {
                pos = 0;
                break;
            }
            size_t prev = lineStart(start - 1);
            // start - 1 is the LF ending the previous line, which limits the column. In
            // "abcd\nef\nghijk", Up from 11 (column 3) gives min(5 + 3, 7) = 7, the end of "ef".
            pos = std::min(prev + column, start - 1);
        } else {
            size_t end = lineEnd(pos);
            if (end == value_.size()) {
                pos = end;
                break;
            }
            size_t next = end + 1;
            pos = std::min(next + column, lineEnd(next));
        }
        // The same column on another line may fall inside a surrogate pair.
        pos = clampToChar(pos);
        break;
    }
    }
    focus_ = pos;
    if (!extend)
        anchor_ = pos;
    // Ends the typing run, so letters typed at the new place get an undo step of their own.
    lastWasTyping_ = false;
}

bool TextEditor::undo() {
    if (undo_.empty())
        return false;
    // The current state goes to the other stack with its selection, so redo restores the caret as
    // well as the text.
    redo_.push_back({value_, anchor_, focus_});
    Snapshot s = std::move(undo_.back());
    undo_.pop_back();
    value_ = std::move(s.value);
    anchor_ = s.anchor;
    focus_ = s.focus;
    // Without this, the next typed letter would join the old run and save no state to return to.
    lastWasTyping_ = false;
    return true;
}

bool TextEditor::redo() {
    if (redo_.empty())
        return false;
    // Needs no depth check: undo and redo only move entries between the stacks, and together these
    // never hold more than kUndoDepth.
    undo_.push_back({value_, anchor_, focus_});
    Snapshot s = std::move(redo_.back());
    redo_.pop_back();
    value_ = std::move(s.value);
    anchor_ = s.anchor;
    focus_ = s.focus;
    lastWasTyping_ = false;
    return true;
}

}  // namespace wke
