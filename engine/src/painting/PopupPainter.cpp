// The drop-down list of a select, in the plain theme of the other controls:
// a white list with a thin border, the highlighted row in the accent colour.
#include "editing/SelectPopup.h"
#include "painting/Painter.h"
#include "painting/TextPainter.h"
#include "painting/Theme.h"
#include "style/ComputedStyle.h"
#include "text/Font.h"

#include <algorithm>

namespace wke {

namespace {

constexpr float kRowPadX = 6, kIndent = 12;

}  // namespace

// Layers go down back to front: white fill, rows, scroll thumb, then the border. Everything is
// placed from the popup's full rect, so repainting a small area gives the same pixels as painting
// the whole list.
void paintSelectPopup(const SelectPopup& popup, const PaintTarget& t, const IntRect& area) {
    const Element* select = popup.select();
    const ComputedStyle* style = select ? select->computedStyle() : nullptr;
    // The pitch is in bytes and a pixel takes 4, so a smaller or negative pitch is turned away
    // before the canvas is built.
    if (!style || !t.bits || t.width <= 0 || t.height <= 0 || t.pitch < t.width * 4)
        return;
    IntRect r = popup.rect();
    IntRect clip = area.intersected({0, 0, t.width, t.height}).intersected(r);
    if (clip.empty())
        return;
    Canvas canvas(static_cast<uint32_t*>(t.bits), t.pitch, t.width, t.height);
    canvas.setClip(clip);
    Rect outer{float(r.x0), float(r.y0), float(r.x1 - r.x0), float(r.y1 - r.y0)};
    canvas.fillRect(outer, 0xFFFFFFFF);
    const Font* font = FontCache::instance().font(*style);
    const FontMetrics& m = font->metrics();
    int h = popup.rowHeight();
    const std::vector<PopupRow>& rows = popup.rows();
    bool scrolls = int(rows.size()) > popup.visibleRows();
    // Rows stay inside the 1-pixel border; a scrolling list gives up 8 more, so rows end 2 pixels
    // left of the thumb.
    float rowW = outer.w - 2 - (scrolls ? 8 : 0);
    TextStyle ts{style->color, 0, 0};
    for (int i = 0; i < popup.visibleRows(); ++i) {
        int index = popup.firstRow() + i;
        if (index >= int(rows.size()))
            break;
        const PopupRow& row = rows[size_t(index)];
        Rect rr{outer.x + 1, outer.y + 1 + float(i * h), rowW, float(h)};
        TextStyle rs = ts;
        // The highlight is tested first, so a highlighted disabled row still gets white text on
        // the accent.
        if (index == popup.highlighted()) {
            canvas.fillRect(rr, kAccent);
            rs.color = 0xFFFFFFFF;
        } else if (row.disabled && row.option >= 0) {
            rs.color = kDisabledText;
        }
        IntRect saved = canvas.clip();
        // Intersecting with the saved clip keeps a long label inside both its row and the repaint
        // area. The clip must be restored after each row, or later rows and the border would be
        // cut away.
        canvas.setClip(saved.intersected(IntRect::enclosing(rr)));
        float x = rr.x + kRowPadX + (row.indented ? kIndent : 0);
        // Centres the text's height in the row: height 20, ascent 12 and descent 4 put the
        // baseline 14 below the row's top.
        float base = rr.y + (rr.h - (m.ascent + m.descent)) / 2 + m.ascent;
        float end = drawText(canvas, *font, row.label.data(), 0, row.label.size(), x, base, rs);
        if (row.option < 0)  // a group's label: drawn once more a pixel over, as bold
            drawText(canvas, *font, row.label.data(), 0, row.label.size(), x + 0.6f, base, rs, end + 1);
        canvas.setClip(saved);
    }
    if (scrolls) {
        float trackH = outer.h - 2;
        // With a track of 200 and 10 of 40 rows visible, the thumb is 50 tall; at first row 30 it
        // starts 150 down and ends at the track's bottom.
        float thumbH = std::max(12.0f, trackH * popup.visibleRows() / float(rows.size()));
        int most = int(rows.size()) - popup.visibleRows();
        float thumbY = outer.y + 1 + (trackH - thumbH) * popup.firstRow() / float(std::max(1, most));
        canvas.fillRect({outer.right() - 7, thumbY + 1, 5, thumbH - 2}, kThumb);
    }
    float w1[4] = {1, 1, 1, 1};
    uint32_t edge[4] = {kControlBorder, kControlBorder, kControlBorder, kControlBorder};
    int pattern[4] = {};
    Rect inner{outer.x + 1, outer.y + 1, outer.w - 2, outer.h - 2};
    canvas.fillBorder(outer, Radii(), inner, Radii(), edge, pattern, w1);
}

}  // namespace wke
