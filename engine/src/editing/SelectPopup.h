// The list a drop-down <select> opens: its rows (options, and the labels of
// their groups), the row under the pointer or the keyboard, the rows scrolled
// into sight and where the list sits in the view. The engine draws it over
// the page, clipped to the view; it is no part of the document.
#pragma once

#include "dom/Node.h"
#include "painting/Canvas.h"

#include <string>
#include <vector>

namespace wke {

class LayoutTree;

struct PopupRow {
    std::wstring label;
    int option = -1;  // index among the select's options; -1 for a group's label
    bool disabled = false;
    bool indented = false;  // inside a group
};

class SelectPopup {
public:
    static constexpr int kMaxRows = 20;

    bool isOpen() const { return bool(select_); }
    Element* select() const { return select_.get(); }

    // Opens below the select's box (above when there is more room there),
    // as wide as the box or its widest row, inside a view of the given size.
    // False when the select has no box or nothing to show.
    bool open(Element* select, LayoutTree& layout, int viewWidth, int viewHeight);
    void close();

    const std::vector<PopupRow>& rows() const { return rows_; }
    const IntRect& rect() const { return rect_; }
    int rowHeight() const { return rowHeight_; }
    int firstRow() const { return first_; }
    int visibleRows() const { return visible_; }
    int highlighted() const { return highlighted_; }  // a row, or -1

    // The row at a view point (-1: none, or a row that cannot be chosen).
    int rowAt(int x, int y) const;
    bool contains(int x, int y) const;
    void highlight(int row);
    // Moves the highlight by `by` choosable rows (clamped at the ends);
    // `by` beyond the count goes to the first or last.
    void moveHighlight(int by);
    // The next choosable row whose label starts with what was typed
    // (repeating one letter cycles through the rows it starts).
    void typeAhead(wchar_t c, uint32_t nowMs);
    void scrollRows(int by);

    // What changed on screen since the last call (view coordinates).
    IntRect takeDamage();
    bool hasDamage() const { return !damage_.empty(); }

private:
    void changed();
    void keepVisible(int row);
    bool choosable(int row) const;

    RefPtr<Element> select_;
    std::vector<PopupRow> rows_;
    IntRect rect_;
    int rowHeight_ = 0;
    int first_ = 0, visible_ = 0;
    int highlighted_ = -1;
    IntRect damage_;
    std::wstring typed_;
    uint32_t typedAt_ = 0;
};

}  // namespace wke
