// The text of one editable control (input or textarea) with its selection
// and undo history, independent of the page: what keys and clipboard
// commands do to a string. Positions are UTF-16 units; the caret never
// stops inside a surrogate pair.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace wke {

class TextEditor {
public:
    enum class Move { Left, Right, WordLeft, WordRight, LineStart, LineEnd, Up, Down, Start, End };

    explicit TextEditor(bool multiLine = false) : multiLine_(multiLine) {}

    bool multiLine() const { return multiLine_; }
    const std::wstring& value() const { return value_; }
    // Replaces the text (script or reset): caret at the end, history gone.
    void setValue(std::wstring value);

    size_t selectionStart() const { return anchor_ < focus_ ? anchor_ : focus_; }
    size_t selectionEnd() const { return anchor_ < focus_ ? focus_ : anchor_; }
    size_t caret() const { return focus_; }
    bool hasSelection() const { return anchor_ != focus_; }
    bool backward() const { return focus_ < anchor_; }
    // Clamped to the text and to whole characters.
    void setSelection(size_t start, size_t end, bool backward = false);
    void selectAll() { setSelection(0, value_.size()); }
    // The word (or run of spaces, or single punctuation) around pos.
    void selectWord(size_t pos);
    std::wstring selectedText() const;

    // Edits; each returns whether the text changed. Text replaces the
    // selection; a single-line editor turns line breaks into nothing and a
    // positive maxLength caps the length (the inserted text is cut, never
    // the text already there).
    bool insert(std::wstring text, long maxLength = -1);
    bool deleteBackward(bool word = false);
    bool deleteForward(bool word = false);
    bool deleteSelection();
    void move(Move how, bool extend);

    bool undo();
    bool redo();

private:
    struct Snapshot {
        std::wstring value;
        size_t anchor, focus;
    };
    size_t clampToChar(size_t pos) const;
    size_t prevChar(size_t pos) const;
    size_t nextChar(size_t pos) const;
    size_t wordLeft(size_t pos) const;
    size_t wordRight(size_t pos) const;
    size_t lineStart(size_t pos) const;
    size_t lineEnd(size_t pos) const;
    // Records the state before an edit; typing merges into one step.
    void remember(bool typing);
    bool replaceRange(size_t from, size_t to, const std::wstring& with, bool typing);

    bool multiLine_;
    std::wstring value_;
    size_t anchor_ = 0, focus_ = 0;
    std::vector<Snapshot> undo_, redo_;
    bool lastWasTyping_ = false;
};

}  // namespace wke
