/*
 * Flattens a select's options and group labels into one list of rows, then fits that list into the
 * view above or below the box. Opening fixes the rows, the rectangle and the number of visible
 * rows; highlighting, type-ahead and scrolling afterwards only move an index or the first visible
 * row within those. Pointer positions are turned into rows from the same rectangle and row height.
 * Changes on screen add the list's rectangle to a pending damage area, which builds up until it is
 * taken.
 */
#include "editing/SelectPopup.h"

#include "core/Text.h"
#include "editing/FormControls.h"
#include "layout/LayoutTree.h"
#include "style/ComputedStyle.h"
#include "text/Font.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

namespace wke {

namespace {

constexpr int kRowPadX = 6;              // text inset of a row
constexpr int kIndent = 12;              // options inside a group
constexpr uint32_t kTypeAheadMs = 1000;  // typed letters belong together this long

}  // namespace

// The view size and the select's layout are read once, here. A false return leaves the popup
// closed, because any earlier list has already been closed by then.
bool SelectPopup::open(Element* select, LayoutTree& layout, int viewWidth, int viewHeight) {
    close();
    const LayoutBox* box = select ? layout.boxFor(select) : nullptr;
    const ComputedStyle* style = select ? select->computedStyle() : nullptr;
    if (!box || !style)
        return false;
    const Font* font = FontCache::instance().font(*style);
    std::vector<Element*> options = selectOptions(*select);
    if (options.empty())
        return false;
    rows_.clear();
    size_t next = 0;
    float widest = 0;
    for (Element* c = select->firstElementChild(); c; c = c->nextElementSibling()) {
        // Finds the option's index by walking forward through the options list. The index never
        // goes back, so both walks must run in the same document order.
        auto add = [&](Element* option, bool indented) {
            while (next < options.size() && options[next] != option)
                ++next;
            if (next == options.size())
                return;
            PopupRow row{optionLabel(*option), int(next), isDisabled(*option), indented};
            // The parent is the select or the group, so disabling either one disables the options
            // directly inside it.
            if (option->parentElement()->hasAttribute("disabled"))
                row.disabled = true;
            widest = std::max(widest, font->width(row.label) + (indented ? kIndent : 0));
            rows_.push_back(std::move(row));
        };
        if (c->hasTag("option")) {
            add(c, false);
        } else if (c->hasTag("optgroup")) {
            // The label gets index -1 and counts as disabled, so it takes up a row but can never
            // be highlighted or chosen.
            PopupRow label{toUtf16(c->attributeOr("label")), -1, true, false};
            widest = std::max(widest, font->width(label.label));
            rows_.push_back(std::move(label));
            for (Element* o = c->firstElementChild(); o; o = o->nextElementSibling())
                if (o->hasTag("option"))
                    add(o, true);
        }
    }
    // Line spacing is rounded up and padded: 17.2 gives 18 + 4 = 22 pixels. The minimum of 8 also
    // keeps the divisions by the row height valid.
    rowHeight_ = std::max(8, int(std::ceil(font->metrics().lineSpacing)) + 4);
    // Where the select is in the view.
    Rect b = box->borderBox();
    float sx, sy;
    layout.scrollOffsetAbove(box, sx, sy);
    int left = int(std::lround(b.x - sx)), top = int(std::lround(b.y - sy));
    int bottom = int(std::lround(b.bottom() - sy));
    int below = viewHeight - bottom, above = top;
    int wanted = std::min<int>(int(rows_.size()), kMaxRows);
    int room = std::max(below, above) - 2;
    // The 2 pixels are the list's top and bottom edges. With 10 rows of 20 pixels, 100 pixels
    // below and 480 above, 98 is less than 200 and below is the smaller side, so the list opens
    // upwards.
    bool down = below - 2 >= wanted * rowHeight_ || below >= above;
    if (!down)
        room = above - 2;
    else
        room = below - 2;
    // One row is shown even when the room is smaller than a row or negative.
    visible_ = std::max(1, std::min(wanted, room / rowHeight_));
    int height = visible_ * rowHeight_ + 2;
    int scrollBar = int(rows_.size()) > visible_ ? 8 : 0;
    int width = std::max(int(std::lround(b.w)), int(std::ceil(widest)) + 2 * kRowPadX + 2 + scrollBar);
    // A narrow view limits the width, but the list never gets narrower than the select's own box.
    width = std::min(width, std::max(viewWidth, int(std::lround(b.w))));
    int x = std::max(0, std::min(left, viewWidth - width));
    int y = down ? bottom : top - height;
    rect_ = {x, y, x + width, y + height};
    select_ = RefPtr<Element>(select);
    first_ = 0;
    // The highlight starts on the chosen option.
    int chosen = selectedIndexOf(*select);
    highlighted_ = -1;
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].option == chosen && chosen >= 0)
            highlighted_ = int(i);
    // Needs visible_ and the reset first_ from above to scroll the chosen row into sight.
    if (highlighted_ >= 0)
        keepVisible(highlighted_);
    typed_.clear();
    changed();
    return true;
}

// The damage is recorded while rect_ still describes the list, so the page beneath gets repainted.
// Closing a closed popup does nothing.
void SelectPopup::close() {
    if (!select_)
        return;
    changed();
    select_ = RefPtr<Element>();
    rows_.clear();
    highlighted_ = -1;
}

bool SelectPopup::contains(int x, int y) const {
    return select_ && x >= rect_.x0 && x < rect_.x1 && y >= rect_.y0 && y < rect_.y1;
}

// Leaves out the one-pixel edges. With the top at 100, rows of 20 and first_ at 3, y = 141 gives 3
// + 40 / 20 = row 5.
int SelectPopup::rowAt(int x, int y) const {
    if (!contains(x, y) || y < rect_.y0 + 1 || y >= rect_.y1 - 1)
        return -1;
    int row = first_ + (y - rect_.y0 - 1) / rowHeight_;
    return row < int(rows_.size()) && choosable(row) ? row : -1;
}

bool SelectPopup::choosable(int row) const {
    return row >= 0 && row < int(rows_.size()) && rows_[size_t(row)].option >= 0 &&
           !rows_[size_t(row)].disabled;
}

// Passing -1 clears the highlight. A label or disabled row is ignored and the old highlight stays.
void SelectPopup::highlight(int row) {
    if (row == highlighted_ || (row >= 0 && !choosable(row)))
        return;
    highlighted_ = row;
    if (row >= 0)
        keepVisible(row);
    changed();
}

void SelectPopup::moveHighlight(int by) {
    int n = int(rows_.size());
    int row = highlighted_;
    if (by <= -n || by >= n) {
        // Home and End: the first or last row that can be chosen.
        int step = by < 0 ? 1 : -1;
        for (int r = by < 0 ? 0 : n - 1; r >= 0 && r < n; r += step)
            if (choosable(r))
                return highlight(r);
        return;
    }
    int step = by < 0 ? -1 : 1;
    int left = std::abs(by);
    // Starting from the current row keeps the highlight in place when nothing choosable lies
    // ahead.
    int best = row;
    for (int r = row + step; r >= 0 && r < n && left > 0; r += step)
        if (choosable(r)) {
            best = r;
            --left;
        }
    // Nothing was highlighted and the walk found no row, as when moving up from -1. Passing the
    // full count takes the branch above, so this recurses only once.
    if (best < 0)
        return moveHighlight(by < 0 ? -n : n);
    highlight(best);
}

void SelectPopup::typeAhead(wchar_t c, uint32_t nowMs) {
    if (c < 32)
        return;
    // Unsigned subtraction gives the right interval even when the millisecond counter wraps
    // around.
    if (nowMs - typedAt_ > kTypeAheadMs)
        typed_.clear();
    typedAt_ = nowMs;
    typed_ += wchar_t(std::towlower(c));
    // One letter again and again: cycle through its rows.
    bool cycle = typed_.size() > 1 &&
                 std::all_of(typed_.begin(), typed_.end(), [&](wchar_t t) { return t == typed_[0]; });
    std::wstring prefix = cycle ? typed_.substr(0, 1) : typed_;
    int n = int(rows_.size());
    // A single or repeated letter starts after the highlighted row so that it advances. A longer
    // prefix starts on the row itself: after "b" has found "Berlin", adding "e" stays there.
    int start = highlighted_ < 0 ? 0 : highlighted_ + (typed_.size() == 1 || cycle ? 1 : 0);
    // Wraps around and tries each row once, the highlighted one included. Without a match the
    // highlight stays, but the typed letters are kept.
    for (int k = 0; k < n; ++k) {
        int r = (start + k) % n;
        if (!choosable(r))
            continue;
        const std::wstring& label = rows_[size_t(r)].label;
        if (label.size() < prefix.size())
            continue;
        bool match = true;
        for (size_t i = 0; i < prefix.size() && match; ++i)
            match = wchar_t(std::towlower(label[i])) == prefix[i];
        if (match)
            return highlight(r);
    }
}

// Moves only the visible part; the highlight may scroll out of sight.
void SelectPopup::scrollRows(int by) {
    int most = std::max(0, int(rows_.size()) - visible_);
    int first = std::clamp(first_ + by, 0, most);
    if (first != first_) {
        first_ = first;
        changed();
    }
}

// Scrolls as little as possible: with 5 visible rows from row 0, asking for row 7 makes row 3 the
// first. It records no damage, so callers must call changed() themselves.
void SelectPopup::keepVisible(int row) {
    if (row < first_)
        first_ = row;
    else if (row >= first_ + visible_)
        first_ = row - visible_ + 1;
}

// Adds to the damage instead of replacing it, so a list closed and reopened elsewhere repaints
// both places.
void SelectPopup::changed() { damage_ = damage_.united(rect_); }

IntRect SelectPopup::takeDamage() {
    IntRect d = damage_;
    damage_ = IntRect();
    return d;
}

}  // namespace wke
