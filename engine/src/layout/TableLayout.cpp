// Tables (CSS 2.1 §17): the grid of rows and cells with colspan/rowspan,
// column widths from the cells' intrinsic widths (auto layout) or from the
// first row (fixed layout), border-spacing, row heights and the cells'
// vertical alignment. Captions go above the grid.
#include "dom/Node.h"
#include "layout/Layouter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace wke {

namespace {

// A cell with the grid slot of its top left corner. buildGrid keeps row + rowSpan within the rows
// and col + colSpan within the columns, and the layout code indexes its arrays on that basis
// without further checks.
struct Cell {
    LayoutBox* box;
    int row, col, rowSpan, colSpan;
};

// The table's structure as pointers into the box tree; rows and groups run in parallel, one entry
// per row.
struct Grid {
    std::vector<LayoutBox*> rows;
    std::vector<LayoutBox*> groups;  // the row group of each row (or null)
    std::vector<Cell> cells;
    std::vector<LayoutBox*> captions;
    int columns = 0;
};

// Reads a span attribute. Text without a leading number parses as 0 and becomes 1, as does an
// explicit 0; 5000 becomes 1000, which bounds the size of the grid.
int spanOf(const LayoutBox* cell, const char* name) {
    if (!cell->element)
        return 1;
    const std::string* v = cell->element->attribute(name);
    if (!v)
        return 1;
    long n = strtol(v->c_str(), nullptr, 10);
    return int(std::clamp(n, 1L, 1000L));
}

// Sorts the table's children into rows and captions, then gives each cell its slot. Both
// tableIntrinsic and layoutTable call it, so they work from the same columns.
Grid buildGrid(LayoutBox* table) {
    Grid g;
    std::vector<std::pair<LayoutBox*, LayoutBox*>> rows;  // row, group
    std::vector<LayoutBox*> head, body, foot;
    auto addRows = [&](LayoutBox* group, std::vector<std::pair<LayoutBox*, LayoutBox*>>& out) {
        // The original display is tested too, so a row whose display was changed still counts as
        // one.
        for (LayoutBox* r : group->children)
            if (r->style->originalDisplay == Display::TableRow || r->style->display == Display::TableRow)
                out.push_back({r, group});
    };
    std::vector<std::pair<LayoutBox*, LayoutBox*>> headRows, bodyRows, footRows;
    for (LayoutBox* c : table->children) {
        Display d = c->style->display;
        if (d == Display::TableCaption)
            g.captions.push_back(c);
        else if (d == Display::TableHeaderGroup)
            addRows(c, headRows);
        else if (d == Display::TableFooterGroup)
            addRows(c, footRows);
        else if (d == Display::TableRowGroup)
            addRows(c, bodyRows);
        else if (d == Display::TableRow)
            bodyRows.push_back({c, nullptr});
    }
    // Header rows come first and footer rows last, wherever they stand in the document. Rows of
    // one kind keep their document order, so the rows of a group stay adjacent, which layoutTable
    // needs to measure groups.
    for (auto* list : {&headRows, &bodyRows, &footRows})
        for (auto& r : *list) {
            g.rows.push_back(r.first);
            g.groups.push_back(r.second);
        }
    // used[r][c] marks slots already taken, including those reserved in later rows by a rowspan.
    std::vector<std::vector<bool>> used;
    for (size_t ri = 0; ri < g.rows.size(); ++ri) {
        if (used.size() <= ri)
            used.resize(ri + 1);
        int col = 0;
        for (LayoutBox* c : g.rows[ri]->children) {
            if (c->style->display != Display::TableCell)
                continue;
            // Steps over slots held from above: if the first cell of row 0 has rowspan 2, the
            // first cell of row 1 lands in column 1.
            while (col < int(used[ri].size()) && used[ri][size_t(col)])
                ++col;
            int rs = spanOf(c, "rowspan"), cs = spanOf(c, "colspan");
            // A rowspan running past the last row is cut there, so later loops over the spanned
            // rows stay within the row arrays.
            rs = std::min<int>(rs, int(g.rows.size() - ri));
            for (int r = 0; r < rs; ++r) {
                if (used.size() <= ri + size_t(r))
                    used.resize(ri + size_t(r) + 1);
                auto& u = used[ri + size_t(r)];
                if (u.size() < size_t(col + cs))
                    u.resize(size_t(col + cs));
                for (int k = 0; k < cs; ++k)
                    u[size_t(col + k)] = true;
            }
            g.cells.push_back({c, int(ri), col, rs, cs});
            col += cs;
            g.columns = std::max(g.columns, col);
        }
    }
    return g;
}

}  // namespace

// Sums the columns' min and max widths plus the spacing; the table's own borders and padding are
// not included. Single-column cells go first, so that a spanning cell only adds what its columns
// still lack.
IntrinsicWidths Layouter::tableIntrinsic(LayoutBox* b) {
    const ComputedStyle& s = *b->style;
    Grid g = buildGrid(b);
    float spacing = s.borderCollapse ? 0 : s.borderSpacingH;
    std::vector<float> mins(size_t(g.columns), 0), maxs(size_t(g.columns), 0);
    for (const Cell& c : g.cells) {
        if (c.colSpan != 1)
            continue;
        IntrinsicWidths w = intrinsic(c.box);
        // The minimum is the smaller of the cell's width with and without its own width
        // properties, so a wide declared width does not keep the column from shrinking to its
        // content. The maximum does honour the declared width.
        mins[size_t(c.col)] = std::max(mins[size_t(c.col)], std::min(w.min, intrinsic(c.box, true).min));
        maxs[size_t(c.col)] = std::max(maxs[size_t(c.col)], w.max);
    }
    for (const Cell& c : g.cells) {
        if (c.colSpan == 1)
            continue;
        IntrinsicWidths w = intrinsic(c.box);
        float haveMin = 0, haveMax = 0;
        for (int k = 0; k < c.colSpan; ++k)
            haveMin += mins[size_t(c.col + k)], haveMax += maxs[size_t(c.col + k)];
        // The gaps between the spanned columns also hold part of the cell, so only the rest has to
        // come from the columns.
        float inner = spacing * float(c.colSpan - 1);
        // The excess goes to the spanned columns in proportion to their
        // max-content widths (evenly when they have none).
        std::vector<float> oldMax(size_t(c.colSpan));
        for (int k = 0; k < c.colSpan; ++k)
            oldMax[size_t(k)] = maxs[size_t(c.col + k)];
        if (w.min > haveMin + inner)
            for (int k = 0; k < c.colSpan; ++k)
                mins[size_t(c.col + k)] +=
                    (w.min - haveMin - inner) *
                    (haveMax > 0 ? oldMax[size_t(k)] / haveMax : 1.0f / float(c.colSpan));
        // For example, columns with maxima 30 and 90 under a cell that needs 160, without spacing,
        // lack 40; they get 10 and 30 and end at 40 and 120.
        if (w.max > haveMax + inner)
            for (int k = 0; k < c.colSpan; ++k)
                maxs[size_t(c.col + k)] +=
                    (w.max - haveMax - inner) *
                    (haveMax > 0 ? oldMax[size_t(k)] / haveMax : 1.0f / float(c.colSpan));
    }
    IntrinsicWidths r;
    for (int k = 0; k < g.columns; ++k)
        r.min += mins[size_t(k)], r.max += maxs[size_t(k)];
    // There is a gap before, between and after the columns: three columns with spacing 2 add 8.
    float extra = g.columns > 0 ? spacing * float(g.columns + 1) : 0;
    r.min += extra;
    r.max += extra;
    // A caption raises only the minimum, so a long caption line does not widen the table's
    // preferred width.
    for (LayoutBox* cap : g.captions)
        r.min = std::max(r.min, intrinsic(cap).min);
    return r;
}

// Settles the column widths, stacks the captions, lays out the cells once to find the row heights,
// then positions rows and groups and lays out the cells again at their final heights. The returned
// height covers captions and grid, without the table's own edges.
float Layouter::layoutTable(LayoutBox* b, float contentWidth, bool) {
    const ComputedStyle& s = *b->style;
    Grid g = buildGrid(b);
    float hs = s.borderCollapse ? 0 : s.borderSpacingH, vsp = s.borderCollapse ? 0 : s.borderSpacingV;
    // Captions, groups and ungrouped rows are positioned from the table's border-box corner, so
    // they start past its border and padding.
    const float left0 = b->border[3] + b->padding[3], top0 = b->border[0] + b->padding[0];
    size_t nc = size_t(g.columns);

    // Column widths.
    std::vector<float> mins(nc, 0), maxs(nc, 0), fixed(nc, -1), percent(nc, 0);
    for (const Cell& c : g.cells) {
        // Measured without the cell's own width, which is handled separately below as a percentage
        // or fixed width.
        IntrinsicWidths w = intrinsic(c.box, true);
        const Length& cw = c.box->style->width;
        if (c.colSpan == 1) {
            mins[size_t(c.col)] = std::max(mins[size_t(c.col)], w.min);
            maxs[size_t(c.col)] = std::max(maxs[size_t(c.col)], w.max);
            // Only a pure percentage or a pure length counts. A width that mixes both sets
            // neither, and the column is sized as auto.
            if (cw.isFixed() && cw.hasPct && cw.px == 0) {
                percent[size_t(c.col)] = std::max(percent[size_t(c.col)], cw.pct);
            } else if (cw.isFixed() && !cw.hasPct) {
                // The cell is not laid out until later, so its edges have to be resolved here
                // before they are read. Column widths are border-box widths, hence the edges added
                // to a content-box width.
                resolveBoxEdges(c.box, contentWidth);
                float edges = c.box->border[1] + c.box->border[3] + c.box->padding[1] + c.box->padding[3];
                float v = cw.px + (c.box->style->boxSizing == BoxSizing::BorderBox ? 0 : edges);
                fixed[size_t(c.col)] = std::max(fixed[size_t(c.col)], v);
            }
        }
    }
    // As in tableIntrinsic, spanning cells come second and spread only their excess. Their own
    // width property is not used.
    for (const Cell& c : g.cells) {
        if (c.colSpan == 1)
            continue;
        IntrinsicWidths w = intrinsic(c.box, true);
        float haveMin = 0, haveMax = 0;
        for (int k = 0; k < c.colSpan; ++k)
            haveMin += mins[size_t(c.col + k)], haveMax += maxs[size_t(c.col + k)];
        float inner = hs * float(c.colSpan - 1);
        std::vector<float> oldMax(size_t(c.colSpan));
        for (int k = 0; k < c.colSpan; ++k)
            oldMax[size_t(k)] = maxs[size_t(c.col + k)];
        if (w.min > haveMin + inner)
            for (int k = 0; k < c.colSpan; ++k)
                mins[size_t(c.col + k)] +=
                    (w.min - haveMin - inner) *
                    (haveMax > 0 ? oldMax[size_t(k)] / haveMax : 1.0f / float(c.colSpan));
        if (w.max > haveMax + inner)
            for (int k = 0; k < c.colSpan; ++k)
                maxs[size_t(c.col + k)] +=
                    (w.max - haveMax - inner) *
                    (haveMax > 0 ? oldMax[size_t(k)] / haveMax : 1.0f / float(c.colSpan));
    }
    float spacingTotal = nc > 0 ? hs * float(nc + 1) : 0;
    // Percentages are taken from the width left after all gaps, which stops at 0 in a very narrow
    // table.
    float avail = std::max(0.0f, contentWidth - spacingTotal);
    // Each column's preferred width: percentages of the table, fixed widths,
    // else its max-content width; never below its min-content width.
    enum Kind { Auto, Fixed, Percent };
    std::vector<Kind> kind(nc, Auto);
    std::vector<float> widths(nc, 0);
    // A percentage wins over a fixed width in the same column. With 400 available, 25% gives 100,
    // but a column whose minimum is 120 gets 120.
    for (size_t k = 0; k < nc; ++k) {
        if (percent[k] > 0)
            kind[k] = Percent, widths[k] = std::max(mins[k], percent[k] * avail / 100);
        else if (fixed[k] >= 0)
            kind[k] = Fixed, widths[k] = std::max(mins[k], fixed[k]);
        else
            widths[k] = std::max(mins[k], maxs[k]);
    }
    // Here the minimum widths are ignored. Columns with a fixed width keep it and the others,
    // percentage ones included, share the rest evenly: of 600 with one column at 200, two open
    // columns get 200 each.
    if (s.tableLayoutFixed && !s.width.isAuto() && nc > 0) {
        float given = 0;
        int open = 0;
        for (size_t k = 0; k < nc; ++k) {
            if (fixed[k] >= 0)
                given += fixed[k];
            else
                ++open;
        }
        for (size_t k = 0; k < nc; ++k)
            widths[k] = fixed[k] >= 0 ? fixed[k] : open ? std::max(0.0f, (avail - given) / float(open)) : 0;
    } else {
        float sum = 0;
        for (float w : widths)
            sum += w;
        if (sum < avail && (!s.width.isAuto() || true)) {
            // Extra space: auto columns first (by max-content width), then
            // fixed ones, then percentage ones.
            float extra = avail - sum;
            // Only the first kind that has columns receives the space, all of it. An extra 60 over
            // auto columns with maxima 100 and 200 adds 20 and 40; if the maxima are all 0 it is
            // split evenly.
            for (Kind want : {Auto, Fixed, Percent}) {
                float weight = 0;
                int count = 0;
                for (size_t k = 0; k < nc; ++k)
                    if (kind[k] == want)
                        weight += maxs[k], ++count;
                if (count == 0)
                    continue;
                for (size_t k = 0; k < nc; ++k)
                    if (kind[k] == want)
                        widths[k] += weight > 0 ? extra * maxs[k] / weight : extra / float(count);
                break;
            }
        } else if (sum > avail) {
            // Too wide: auto columns give way toward their minimum first.
            float over = sum - avail;
            // Each column gives in proportion to its room above the minimum. Widths 200 and 100
            // with minima 100 and 50 that must lose 60 give 40 and 20. As take never exceeds room,
            // no column drops below its minimum; if all room is used up, the grid stays too wide.
            for (Kind give : {Auto, Fixed, Percent}) {
                float room = 0;
                for (size_t k = 0; k < nc; ++k)
                    if (kind[k] == give)
                        room += widths[k] - mins[k];
                if (room <= 0)
                    continue;
                float take = std::min(over, room);
                for (size_t k = 0; k < nc; ++k)
                    if (kind[k] == give)
                        widths[k] -= take * (widths[k] - mins[k]) / room;
                over -= take;
                if (over <= 0)
                    break;
            }
        }
    }
    float gridWidth = spacingTotal;
    for (float w : widths)
        gridWidth += w;
    if (s.width.isAuto()) {
        // Shrink-to-fit already chose the width; the grid may still be wider.
        float edges = b->border[1] + b->border[3] + b->padding[1] + b->padding[3];
        // This has to happen before the captions are laid out, as they take their width from b->w.
        b->w = std::max(b->w, gridWidth + edges);
    }
    // Left edges of the columns, with a final entry for the full grid width. Spacing 2 and widths
    // 50 and 30 give 2, 54 and 86.
    std::vector<float> colX(nc + 1, hs);
    for (size_t k = 0; k < nc; ++k)
        colX[k + 1] = colX[k] + widths[k] + hs;

    float y = 0;
    // Captions stack downwards with their margins added in full, and the grid starts below the
    // last one.
    for (LayoutBox* cap : g.captions) {
        layout(cap, b->w - (b->border[1] + b->border[3] + b->padding[1] + b->padding[3]), -1);
        cap->x = left0 + cap->margin[3];
        cap->y = top0 + y + cap->margin[0];
        y += cap->h + cap->margin[0] + cap->margin[2];
    }
    float gridTop = y;

    // Cells at their widths; then row heights.
    size_t nr = g.rows.size();
    std::vector<float> rowH(nr, 0);
    // A row's own height is a lower limit that its cells can raise; a percentage height is
    // ignored.
    for (size_t r = 0; r < nr; ++r) {
        const Length& h = g.rows[r]->style->height;
        if (h.isFixed() && !h.hasPct)
            rowH[r] = h.px;
    }
    for (const Cell& c : g.cells) {
        // The difference of two column edges includes the gap after the cell, so one gap comes
        // off. A cell over both columns of the example above gets 86 - 2 - 2 = 82.
        float w = colX[size_t(c.col + c.colSpan)] - colX[size_t(c.col)] - hs;
        // This first pass forces only the width, to learn the cell's natural height.
        layout(c.box, w, -1, w, -1);
        if (c.rowSpan == 1)
            rowH[size_t(c.row)] = std::max(rowH[size_t(c.row)], c.box->h);
    }
    // Runs after the single-row cells have set their rows. The missing height goes to the last
    // spanned row: a cell of 100 over rows of 30 and 40 with spacing 2 has 72, so the second row
    // grows by 28 to 68.
    for (const Cell& c : g.cells) {
        if (c.rowSpan == 1)
            continue;
        float have = vsp * float(c.rowSpan - 1);
        for (int k = 0; k < c.rowSpan; ++k)
            have += rowH[size_t(c.row + k)];
        if (c.box->h > have)
            rowH[size_t(c.row + c.rowSpan - 1)] += c.box->h - have;
    }
    // Top edges of the rows below gridTop, built like colX with a final entry past the last gap.
    std::vector<float> rowY(nr + 1, vsp);
    for (size_t r = 0; r < nr; ++r)
        rowY[r + 1] = rowY[r] + rowH[r] + vsp;

    // Rows and groups as boxes spanning the grid.
    float gridInner = colX[nc] - hs;
    for (size_t r = 0; r < nr; ++r) {
        LayoutBox* row = g.rows[r];
        resolveBoxEdges(row, contentWidth);
        // Rows run from the left edge of the first column to the right edge of the last, without
        // the outer gaps.
        row->w = std::max(0.0f, gridInner - hs);
        row->h = rowH[r];
    }
    for (size_t r = 0; r < nr; ++r) {
        LayoutBox* group = g.groups[r];
        LayoutBox* row = g.rows[r];
        float rowTop = gridTop + rowY[r];
        if (group) {
            // The group spans its first to its last row.
            size_t last = r;
            while (last + 1 < nr && g.groups[last + 1] == group)
                ++last;
            // Only the group's first row sets its geometry. Its later rows read group->y below, so
            // rows must be visited in order.
            if (r == 0 || g.groups[r - 1] != group) {
                resolveBoxEdges(group, contentWidth);
                group->x = left0 + hs;
                group->y = top0 + rowTop;
                group->w = std::max(0.0f, gridInner - hs);
                group->h = std::max(0.0f, rowY[last + 1] - rowY[r] - vsp);
            }
            // A grouped row is positioned relative to its group, an ungrouped one relative to the
            // table.
            row->x = 0;
            row->y = rowTop - (group->y - top0);
        } else {
            row->x = left0 + hs;
            row->y = top0 + rowTop;
        }
    }
    for (const Cell& c : g.cells) {
        float h = rowY[size_t(c.row + c.rowSpan)] - rowY[size_t(c.row)] - vsp;
        float natural = c.box->h;
        float w = c.box->w;
        // The second pass forces the height so that the cell fills its rows. It must come before
        // the alignment, which reads the content height this pass leaves behind.
        layout(c.box, w, -1, w, std::max(h, natural));
        // Vertical alignment of the cell's content: the room between its
        // content and the cell's content box (a cell with a height of its
        // own has room even in a row no taller than it).
        VerticalAlign va = c.box->style->verticalAlign;
        LayoutBox* cell = c.box;
        float slack = cell->contentHeight() - cell->laidOutContentHeight;
        float dy = va == VerticalAlign::Middle ? slack / 2 : va == VerticalAlign::Bottom ? slack : 0;
        // A slack of 30 moves middle-aligned content down 15 and bottom-aligned content 30.
        // Content taller than its cell stays at the top.
        if (dy > 0)
            for (LayoutBox* child : c.box->children)
                translate(child, 0, dy);
        // Relative to the row box.
        c.box->x = colX[size_t(c.col)] - hs;
        // A cell starts at the top of its own row; one with a rowspan extends past that row's box
        // into the rows below.
        c.box->y = rowY[size_t(c.row)] - rowY[size_t(c.row)];
        if (c.rowSpan > 1)
            c.box->y = 0;
    }
    // Without rows only the captions count; otherwise the last entry includes the gap below the
    // final row.
    float height = gridTop + (nr ? rowY[nr] : 0);
    return height;
}

}  // namespace wke
