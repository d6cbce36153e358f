// Grid layout (CSS Grid Layout §7–§11): explicit tracks with their automatic
// repetitions, line names and named areas, placement of items by lines,
// spans and areas, auto-placement (row or column flow, sparse or dense) into
// implicit tracks, track sizing (fixed, intrinsic, minmax(), fit-content()
// and flexible tracks), gaps, the content distribution of tracks and the
// alignment of items in their areas.
#include "layout/Layouter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace wke {

namespace {

// Places the items of a grid container into tracks, sizes and positions the tracks and lays the
// items out in their areas. Both the intrinsic width query and the layout proper build the two
// axes, place the items and run the same track sizing, the query for columns only. The layout has
// to finish the columns first, because the row heights come from items laid out at their column
// widths. In the paired arrays, index 0 stands for rows and 1 for columns. Lines are resolved in
// explicit numbering, then placement shifts them by each axis's offset so that the first track of
// the whole grid is 0.
constexpr float kInfinite = std::numeric_limits<float>::infinity();
constexpr int kMaxTracks = 1000;  // per axis: hostile spans and line numbers stop here

// Tracks have two numberings: explicit, where 0 is the first explicit track, and grid, where 0 is
// the first track of all. They differ by offset, which stays 0 until placeItems sets it. The
// vectors here use explicit numbering, while the methods take grid numbers.
struct Axis {
    std::vector<GridTrackSize> sizes;             // the explicit tracks, repetitions expanded
    std::vector<std::vector<std::string>> names;  // per line
    const GridTrackList* autoSizes = nullptr;     // grid-auto-rows / -columns
    int explicitCount = 0;
    int offset = 0;  // implicit tracks before the explicit ones (negative lines)
    float gap = 0;
    std::vector<bool> collapsed;  // explicit tracks of an auto-fit repetition that stayed empty

    // Implicit tracks, and axes whose collapsed vector was never filled, give false.
    bool isCollapsed(int k) const {
        int e = k - offset;
        return e >= 0 && e < int(collapsed.size()) && collapsed[size_t(e)];
    }

    // The size of track k of the grid (implicit ones cycle through the
    // auto sizes).
    GridTrackSize sizeOf(int k) const {
        int e = k - offset;
        if (e >= 0 && e < explicitCount)
            return sizes[size_t(e)];
        GridTrackSize autoSize;
        if (autoSizes && !autoSizes->tracks.empty()) {
            int n = int(autoSizes->tracks.size());
            // Cycles in both directions from the explicit tracks. With three auto sizes, the first
            // track after them takes size 0 and the one just before them size 2; adding n before
            // the second modulo keeps the index from going negative.
            int i = e >= explicitCount ? (e - explicitCount) % n : ((e % n) + n) % n;
            return autoSizes->tracks[size_t(i)];
        }
        return autoSize;
    }
};

struct Item {
    LayoutBox* box;
    int span[2] = {1, 1};     // rows, columns
    int start[2] = {-1, -1};  // first track; -1 until placed
    // Intrinsic widths without margins; the contribution functions add those.
    IntrinsicWidths widths;
    // Height with margins, known only after the item has been laid out at its column width.
    float outerHeight = 0;
};

struct Track {
    GridTrackSize size;
    // base is the working size and ends up as the final one. limit is how far it may grow, and is
    // infinite for a flexible maximum.
    float base = 0, limit = 0;
    float position = 0;
    bool collapsed = false;  // no size and no gutters
};

// The gutters between the tracks that are not collapsed.
float gutters(const std::vector<Track>& t, float gap) {
    // A collapsed track takes its gutter with it: three tracks with one collapsed and a gap of 10
    // have 10 of gutters.
    int n = 0;
    for (auto& tr : t)
        n += !tr.collapsed;
    return gap * float(std::max(0, n - 1));
}

// Returns -1 when the breadth is not a usable length, which includes a percentage of an indefinite
// size. Callers test for a negative result, so real lengths are clamped to 0 or more.
float fixedBreadth(const GridBreadth& b, float available) {
    if (b.kind != GridBreadth::Kind::Length)
        return -1;
    if (b.length.hasPct && available < 0)
        return -1;
    return std::max(0.0f, b.length.resolve(available));
}

// Expands the track list of one axis for the available size: repeat(auto-fill)
// repeats as often as the tracks fit.
Axis makeAxis(const GridTrackList* list, const GridTrackList* autoSizes, float available, float gap,
              int areaTracks) {
    Axis a;
    a.autoSizes = autoSizes;
    a.gap = gap;
    if (list) {
        int repeats = 1;
        // A negative index means that the list has no automatic repetition.
        if (list->autoRepeatAt >= 0) {
            float fixedOther = 0, fixedRepeat = 0;
            for (size_t k = 0; k < list->tracks.size(); ++k) {
                const GridTrackSize& t = list->tracks[k];
                // To count repetitions, a track is measured by its maximum if that is fixed, else
                // by its minimum, else as 0.
                float v = fixedBreadth(t.max, available);
                if (v < 0)
                    v = fixedBreadth(t.min, available);
                v = std::max(v, 0.0f);
                bool inRepeat =
                    int(k) >= list->autoRepeatAt && int(k) < list->autoRepeatAt + list->autoRepeatCount;
                (inRepeat ? fixedRepeat : fixedOther) += v;
            }
            int others = int(list->tracks.size()) - list->autoRepeatCount;
            // Without a definite size or a fixed width to repeat there is nothing to count
            // against, and the tracks appear once.
            if (available >= 0 && fixedRepeat > 0) {
                repeats = 1;
                auto width = [&](int n) {
                    int count = others + n * list->autoRepeatCount;
                    return fixedOther + float(n) * fixedRepeat + gap * float(std::max(0, count - 1));
                };
                // Tracks of 100 with a gap of 10 in 500: four need 430 and five need 540, so there
                // are four. Counting starts at 1, so the repetition appears once even where it
                // overflows.
                while (repeats < kMaxTracks && width(repeats + 1) <= available + 0.01f)
                    ++repeats;
            }
        }
        a.names.push_back(list->lineNames.empty() ? std::vector<std::string>{} : list->lineNames[0]);
        for (size_t k = 0; k < list->tracks.size(); ++k) {
            // On reaching the repeated group, the whole group is written out for every repetition
            // and k then jumps past it; other tracks are written once.
            bool repeatStart = int(k) == list->autoRepeatAt;
            int times = repeatStart ? repeats : 1;
            size_t n = repeatStart ? size_t(list->autoRepeatCount) : 1;
            for (int r = 0; r < times; ++r)
                for (size_t j = 0; j < n; ++j) {
                    a.sizes.push_back(list->tracks[k + j]);
                    auto& next = list->lineNames[k + j + 1];
                    // The line between two repetitions both ends one and starts the next, so it
                    // carries the names of both.
                    if (r > 0 && j == 0 && k < list->lineNames.size())
                        a.names.back().insert(a.names.back().end(), list->lineNames[k].begin(),
                                              list->lineNames[k].end());
                    a.names.push_back(next);
                }
            k += n - 1;
        }
    }
    // Named areas may span more tracks than the list has. Negative line numbers count back from
    // the larger of the two.
    a.explicitCount = std::max(int(a.sizes.size()), areaTracks);
    while (int(a.sizes.size()) < a.explicitCount) {
        a.sizes.push_back(a.sizeOf(int(a.sizes.size())));
        a.names.emplace_back();
    }
    if (a.names.empty())
        a.names.emplace_back();
    return a;
}

// The line (0-based, in explicit numbering) a line reference names; false
// when it names none.
bool lineOf(const GridLine& l, const Axis& a, const GridAreas* areas, bool rows, bool end, int& out) {
    if (!l.name.empty()) {
        // A named area's edge, then the lines named "name-start"/"name-end",
        // then the lines named "name" (the n-th with a number).
        if (areas)
            for (auto& area : areas->areas)
                if (area.name == l.name) {
                    // Area edges are stored as one-based lines and are converted to zero-based
                    // here.
                    out = (rows ? (end ? area.rowEnd : area.rowStart)
                                : (end ? area.columnEnd : area.columnStart)) -
                          1;
                    // A number above 1 asks for a further line of that name, so the search goes on
                    // through the line names.
                    if (l.line <= 1)
                        return true;
                }
        int want = l.line == 0 ? 1 : l.line;
        // The suffixed name is tried first, then the plain one. Matches are counted afresh for
        // each, so the two never add up to reach the wanted number.
        for (const std::string& candidate : {l.name + (end ? "-end" : "-start"), l.name}) {
            int seen = 0;
            if (want > 0) {
                for (size_t k = 0; k < a.names.size(); ++k)
                    if (std::find(a.names[k].begin(), a.names[k].end(), candidate) != a.names[k].end() &&
                        ++seen == want)
                        return out = int(k), true;
            } else {
                // Negative numbers search from the last line backwards, so -1 is the last line
                // with that name.
                for (size_t k = a.names.size(); k-- > 0;)
                    if (std::find(a.names[k].begin(), a.names[k].end(), candidate) != a.names[k].end() &&
                        ++seen == -want)
                        return out = int(k), true;
            }
        }
        return false;
    }
    // One-based to zero-based, limited so that a huge number can't create a huge grid.
    if (l.line > 0)
        return out = std::min(l.line - 1, kMaxTracks), true;
    if (l.line < 0)
        return out = std::max(a.explicitCount + 1 + l.line, -kMaxTracks), true;
    return false;
}

// An item's position on one axis from its start and end lines: start
// (explicit numbering, may be negative) and span; false when auto.
bool resolvePlacement(const GridLine& s, const GridLine& e, const Axis& a, const GridAreas* areas, bool rows,
                      int& start, int& span) {
    int sl = 0, el = 0;
    // A span is not a position, and a name that lineOf can't find counts as none, so both leave
    // this side open.
    bool hasStart = !s.isAuto() && s.span == 0 && lineOf(s, a, areas, rows, false, sl);
    bool hasEnd = !e.isAuto() && e.span == 0 && lineOf(e, a, areas, rows, true, el);
    if (hasStart && hasEnd) {
        // Two equal lines would enclose nothing, so the end moves on by one.
        if (el == sl)
            el = sl + 1;
        // Lines given in the wrong order are swapped: 4 / 2 becomes start 1 with span 2.
        start = std::min(sl, el);
        span = std::abs(el - sl);
        return true;
    }
    if (hasStart) {
        start = sl;
        span = e.span > 0 ? e.span : 1;
        return true;
    }
    if (hasEnd) {
        span = s.span > 0 ? s.span : 1;
        start = el - span;
        return true;
    }
    // Neither side gives a line, so only the span is set. start is left unwritten and may be read
    // only after a true result.
    span = std::max(s.span, e.span);
    if (span <= 0)
        span = 1;
    return false;
}

// Occupied cells while auto-placing: rows × columns, growing as needed.
struct Occupancy {
    // The major axis is the one that auto-placement extends, rows in row flow. The minor axis has
    // a fixed number of tracks for the whole placement.
    std::vector<std::vector<bool>> cells;  // [major][minor]
    int minorCount;
    explicit Occupancy(int minor) : minorCount(minor) {}
    // A span that leaves the minor axis is never free, which is what sends the searches on to the
    // next major track.
    bool free(int major, int minor, int majorSpan, int minorSpan) const {
        if (minor < 0 || minor + minorSpan > minorCount)
            return false;
        for (int r = major; r < major + majorSpan; ++r) {
            // Major tracks not stored yet hold no items, so they count as free.
            if (r >= int(cells.size()))
                continue;
            for (int c = minor; c < minor + minorSpan; ++c)
                if (cells[size_t(r)][size_t(c)])
                    return false;
        }
        return true;
    }
    // Adds major tracks as needed but clips at the end of the minor axis, so a span reaching past
    // it marks only the cells that exist.
    void take(int major, int minor, int majorSpan, int minorSpan) {
        while (int(cells.size()) < major + majorSpan)
            cells.emplace_back(size_t(minorCount), false);
        for (int r = major; r < major + majorSpan; ++r)
            for (int c = minor; c < minor + minorSpan && c < minorCount; ++c)
                cells[size_t(r)][size_t(c)] = true;
    }
};

// Normal stretches ordinary boxes but puts replaced ones at the start, where they keep their own
// size.
Justify selfAlignment(Justify self, Justify items, bool replaced) {
    Justify a = self == Justify::Auto ? items : self;
    if (a == Justify::Normal)
        a = replaced ? Justify::FlexStart : Justify::Stretch;
    return a;
}

}  // namespace

// The grid of a container: items placed, the axes' tracks.
struct GridLayoutState {
    Axis axes[2];  // rows, columns
    std::vector<Item> items;
    // Tracks per axis, with the implicit ones on both sides included.
    int counts[2] = {0, 0};
};

// Gives every in-flow item a start and span on both axes. Definite lines are resolved first, as
// they fix how many tracks lie before the explicit ones; then fully placed items reserve their
// cells, and the rest are fitted around them. The axes must have been made already, because line
// names and counts are read from them.
static void placeItems(const ComputedStyle& s, LayoutBox* b, GridLayoutState& g) {
    const GridAreas* areas = s.gridAreas.get();
    for (LayoutBox* c : b->children)
        if (!c->isOutOfFlow())
            g.items.push_back(Item{c});
    std::stable_sort(g.items.begin(), g.items.end(),
                     [](const Item& x, const Item& y) { return x.box->style->order < y.box->style->order; });
    // Definite lines first; lines before the first explicit one make
    // implicit tracks at the start.
    bool definite[2];
    // Starting at 0 means the offset can only be zero or positive.
    int lowest[2] = {0, 0};
    // Remembers which axes had definite lines, since start is overwritten later. It is indexed
    // like the items, so it has to be filled after the sort.
    std::vector<std::array<bool, 2>> fixedAxis(g.items.size());
    for (size_t i = 0; i < g.items.size(); ++i) {
        Item& it = g.items[i];
        const ComputedStyle& cs = *it.box->style;
        for (int ax = 0; ax < 2; ++ax) {
            int start, span;
            definite[ax] = resolvePlacement(cs.gridLine(ax == 0 ? 0 : 1), cs.gridLine(ax == 0 ? 2 : 3),
                                            g.axes[ax], areas, ax == 0, start, span);
            it.span[ax] = std::min(span, kMaxTracks);
            if (definite[ax]) {
                it.start[ax] = start;
                lowest[ax] = std::min(lowest[ax], start);
            }
            fixedAxis[i][size_t(ax)] = definite[ax];
        }
    }
    for (int ax = 0; ax < 2; ++ax) {
        // An item starting at -2 on an axis with three explicit tracks gives an offset of 2 and
        // five tracks; that item moves to 0 and the first explicit track to 2.
        g.axes[ax].offset = -std::max(lowest[ax], -kMaxTracks);
        g.counts[ax] = g.axes[ax].explicitCount + g.axes[ax].offset;
    }
    for (size_t i = 0; i < g.items.size(); ++i)
        for (int ax = 0; ax < 2; ++ax)
            if (fixedAxis[i][size_t(ax)]) {
                // Only definite starts are shifted; the others still hold -1 and get grid numbers
                // directly when they are placed.
                g.items[i].start[ax] += g.axes[ax].offset;
                g.counts[ax] = std::max(g.counts[ax], g.items[i].start[ax] + g.items[i].span[ax]);
            }
    // The minor axis (columns in row flow) has the tracks the explicit grid
    // and the items give it; auto-placement adds major tracks.
    int major = s.gridAutoFlowColumn ? 1 : 0, minor = 1 - major;
    // The minor axis can't grow during the search, so it has to hold the widest automatic span
    // beforehand: an item spanning 5 in a grid of 3 columns makes 5 columns.
    for (const Item& it : g.items)
        if (!fixedAxis[size_t(&it - g.items.data())][size_t(minor)])
            g.counts[minor] = std::max(g.counts[minor], it.span[minor]);
    g.counts[minor] = std::min(g.counts[minor], kMaxTracks);
    Occupancy occ(g.counts[minor]);
    // Items with definite lines on both axes take their cells before any search, wherever they
    // come in the order. They are not checked against each other, so they may overlap.
    for (size_t i = 0; i < g.items.size(); ++i)
        if (fixedAxis[i][0] && fixedAxis[i][1])
            occ.take(g.items[i].start[major], g.items[i].start[minor], g.items[i].span[major],
                     g.items[i].span[minor]);
    // Items locked to a major track, then the rest, in order.
    for (int pass = 0; pass < 2; ++pass) {
        int cursorMajor = 0, cursorMinor = 0;
        std::vector<int> lockedCursor;  // sparse placement per major track
        for (size_t i = 0; i < g.items.size(); ++i) {
            Item& it = g.items[i];
            bool fMajor = fixedAxis[i][size_t(major)], fMinor = fixedAxis[i][size_t(minor)];
            if (fMajor && fMinor)
                continue;
            if (pass == 0 && !fMajor)
                continue;
            if (pass == 1 && fMajor)
                continue;
            if (fMajor) {
                int m = it.start[major];
                if (int(lockedCursor.size()) <= m)
                    lockedCursor.resize(size_t(m) + 1, 0);
                // Sparse placement goes on after the last item placed in this major track, while
                // dense placement starts from 0 again to fill holes.
                int c = s.gridAutoFlowDense ? 0 : lockedCursor[size_t(m)];
                while (c + it.span[minor] <= occ.minorCount &&
                       !occ.free(m, c, it.span[major], it.span[minor]))
                    ++c;
                if (c + it.span[minor] > occ.minorCount)
                    c = std::max(0, occ.minorCount - it.span[minor]);
                it.start[minor] = c;
                lockedCursor[size_t(m)] = c + it.span[minor];
            } else if (fMinor) {
                int c = it.start[minor];
                int m = s.gridAutoFlowDense ? 0 : cursorMajor;
                // Sparse placement never steps backwards: if the fixed minor track lies before the
                // cursor, the search starts one major track later. With the cursor at row 2,
                // column 3, an item fixed to column 1 starts looking at row 3.
                if (!s.gridAutoFlowDense && c < cursorMinor)
                    ++m;
                while (!occ.free(m, c, it.span[major], it.span[minor]) && m < 100000)
                    ++m;
                it.start[major] = m;
                cursorMajor = m;
                cursorMinor = c + it.span[minor];
            } else {
                int m = s.gridAutoFlowDense ? 0 : cursorMajor;
                int c = s.gridAutoFlowDense ? 0 : cursorMinor;
                // Scans the minor tracks from the cursor and starts again at 0 on each new major
                // track. With 3 columns and the cursor at column 2, a span of 2 doesn't fit and
                // moves to column 0 of the next row.
                for (;; ++m, c = 0) {
                    for (; c + it.span[minor] <= occ.minorCount; ++c)
                        if (occ.free(m, c, it.span[major], it.span[minor]))
                            break;
                    // The inner loop stops either at a free place or past the last possible one;
                    // this test tells the two apart.
                    if (c + it.span[minor] <= occ.minorCount || m > 100000)
                        break;
                }
                it.start[major] = m;
                it.start[minor] = std::min(c, std::max(0, occ.minorCount - it.span[minor]));
                cursorMajor = m;
                cursorMinor = it.start[minor] + it.span[minor];
            }
            // Done for each item right away, so that the next search sees these cells as taken.
            occ.take(it.start[major], it.start[minor], it.span[major], it.span[minor]);
        }
    }
    // Auto-placement may have added major tracks, so the count is raised to cover every item
    // before it is capped.
    for (const Item& it : g.items)
        g.counts[major] = std::max(g.counts[major], it.start[major] + it.span[major]);
    for (int ax = 0; ax < 2; ++ax)
        g.counts[ax] = std::min(g.counts[ax], kMaxTracks);
}

// Track sizing for one axis (§11.4–§11.8, simplified where spans cross
// flexible tracks): bases and limits from fixed sizes and the items'
// contributions, growth to the limits, flexible tracks, stretched auto tracks.
// contribution(item, min) gives an item's outer min- or max-content size.
template <class Contribution>
static std::vector<Track> sizeTracks(const Axis& axis, int count, const std::vector<Item>& items, int ax,
                                     float available, bool stretch, Contribution contribution) {
    // Sizes pass through four steps: starting values from fixed breadths, increases from the
    // items' contributions, growth up to the limits, and then either flexible tracks or stretched
    // auto tracks. Each step only raises a base, so what an earlier step granted is kept.
    std::vector<Track> t(size_t(std::max(count, 0)));
    for (int k = 0; k < count; ++k) {
        Track& tr = t[size_t(k)];
        tr.size = axis.sizeOf(k);
        tr.collapsed = axis.isCollapsed(k);
        float fmin = fixedBreadth(tr.size.min, available), fmax = fixedBreadth(tr.size.max, available);
        tr.base = fmin >= 0 ? fmin : 0;
        // An intrinsic maximum starts at 0 and is raised by the items; a flexible one has no
        // limit.
        tr.limit = fmax >= 0 ? fmax : tr.size.max.kind == GridBreadth::Kind::Flex ? kInfinite : 0;
        if (tr.size.max.kind == GridBreadth::Kind::Length && fmax < 0)
            tr.limit = 0;  // a percentage of an indefinite size acts as auto
    }
    auto isFlex = [&](int k) { return t[size_t(k)].size.max.kind == GridBreadth::Kind::Flex; };
    // A percentage minimum of an indefinite size can't be resolved, so it is sized from the
    // content like auto.
    auto intrinsicMin = [&](const Track& tr) {
        return tr.size.min.kind == GridBreadth::Kind::Auto ||
               tr.size.min.kind == GridBreadth::Kind::MinContent ||
               tr.size.min.kind == GridBreadth::Kind::MaxContent ||
               (tr.size.min.kind == GridBreadth::Kind::Length && fixedBreadth(tr.size.min, available) < 0);
    };
    auto intrinsicMax = [&](const Track& tr) {
        return tr.size.max.kind == GridBreadth::Kind::Auto ||
               tr.size.max.kind == GridBreadth::Kind::MinContent ||
               tr.size.max.kind == GridBreadth::Kind::MaxContent ||
               (tr.size.max.kind == GridBreadth::Kind::Length && fixedBreadth(tr.size.max, available) < 0);
    };
    // Items by span, shortest first; those crossing a flexible track wait
    // for the flexible sizing.
    std::vector<const Item*> order;
    for (const Item& it : items)
        order.push_back(&it);
    // Narrow items go first, so that a spanning item only adds what they have not already
    // provided.
    std::stable_sort(order.begin(), order.end(),
                     [&](const Item* a, const Item* b) { return a->span[ax] < b->span[ax]; });
    for (const Item* it : order) {
        int s0 = it->start[ax], n = it->span[ax];
        // Items that reach past the capped track count contribute nothing.
        if (s0 < 0 || s0 + n > count)
            continue;
        bool crossesFlex = false;
        for (int k = s0; k < s0 + n; ++k)
            crossesFlex |= isFlex(k);
        // An item within a single flexible track still sets that track's base, below which the fr
        // sizing won't take it.
        if (crossesFlex && n > 1)
            continue;
        // A spanning item also covers the gutters between its tracks, so they are taken off what
        // the tracks must supply.
        float gaps = axis.gap * float(n - 1);
        float minC = contribution(*it, true), maxC = contribution(*it, false);
        // Bases of tracks with an intrinsic minimum.
        std::vector<int> mins, maxes;
        float baseSum = 0, limitSum = 0;
        for (int k = s0; k < s0 + n; ++k) {
            const Track& tr = t[size_t(k)];
            baseSum += tr.base;
            limitSum += std::isinf(tr.limit) ? tr.base : std::max(tr.limit, tr.base);
            if (intrinsicMin(tr))
                mins.push_back(k);
            if (intrinsicMax(tr) && !isFlex(k))
                maxes.push_back(k);
        }
        auto minWant = [&](const Track& tr) {
            return tr.size.min.kind == GridBreadth::Kind::MaxContent ? maxC : minC;
        };
        if (!mins.empty()) {
            float want = minWant(t[size_t(mins[0])]) - gaps;
            // Only the shortfall is shared. An item needing 250 across a fixed 100 and an auto
            // track with a gap of 10 wants 240 from the tracks, so the auto track gets 140.
            float extra = want - baseSum;
            if (extra > 0)
                for (int k : mins)
                    t[size_t(k)].base += extra / float(mins.size());
        }
        if (!maxes.empty()) {
            // Summed again because the bases may just have grown, and a limit counts for at least
            // its base.
            limitSum = 0;
            for (int k = s0; k < s0 + n; ++k) {
                const Track& tr = t[size_t(k)];
                limitSum += std::isinf(tr.limit) ? tr.base : std::max(tr.limit, tr.base);
            }
            float want = maxC - gaps;
            for (int k : maxes) {
                Track& tr = t[size_t(k)];
                // One min-content maximum among the tracks makes the whole item ask for its
                // min-content size.
                if (tr.size.max.kind == GridBreadth::Kind::MinContent)
                    want = minC - gaps;
            }
            float extra = want - limitSum;
            if (extra > 0)
                for (int k : maxes) {
                    Track& tr = t[size_t(k)];
                    tr.limit = std::max(tr.limit, tr.base) + extra / float(maxes.size());
                }
        }
    }
    for (int k = 0; k < count; ++k) {
        Track& tr = t[size_t(k)];
        if (!tr.size.fitContent.isNone()) {
            float cap = tr.size.fitContent.resolve(available < 0 ? 0 : available);
            // fit-content() caps the growth but never cuts into the base: a cap of 200 turns a
            // limit of 300 into 200, while a base of 250 stays 250.
            tr.limit = std::max(tr.base, std::min(tr.limit, cap));
        }
        if (!std::isinf(tr.limit))
            tr.limit = std::max(tr.limit, tr.base);
    }
    float gaps = gutters(t, axis.gap);
    auto used = [&] {
        float sum = gaps;
        for (auto& tr : t)
            sum += tr.base;
        return sum;
    };
    // Grow the tracks towards their limits (all the way when the space is
    // indefinite: max-content sizing).
    float free = available < 0 ? kInfinite : available - used();
    // Tracks share the space equally, and what one can't use goes to the next round. With 100 free
    // and room for 20 and 200, the first round gives 20 and 50, and the 30 left go to the second
    // track.
    for (int round = 0; round < 8 && free > 0.01f; ++round) {
        std::vector<Track*> growing;
        for (int k = 0; k < count; ++k)
            if (!isFlex(k) && !std::isinf(t[size_t(k)].limit) &&
                t[size_t(k)].limit > t[size_t(k)].base + 0.01f)
                growing.push_back(&t[size_t(k)]);
        if (growing.empty())
            break;
        float share = free / float(growing.size());
        for (Track* tr : growing) {
            float add = std::min(share, tr->limit - tr->base);
            tr->base += add;
            free -= add;
        }
    }
    // Flexible tracks: one fr is the leftover divided by the fr sum, never
    // below what a track's base needs; with indefinite space, what the
    // items in them want.
    float frSum = 0;
    for (int k = 0; k < count; ++k)
        if (isFlex(k))
            frSum += t[size_t(k)].size.max.fr;
    if (frSum > 0) {
        float frSize = 0;
        if (available >= 0) {
            // A track whose fr share is smaller than its base keeps the base and leaves the
            // sharing, and the rest is divided again. In 300 with two 1fr tracks of bases 200 and
            // 0, a share of 150 is too small for the first, so the second gets the remaining 100.
            std::vector<bool> inflexible(size_t(count), false);
            for (int round = 0; round < 8; ++round) {
                float leftover = available - gaps, sum = 0;
                for (int k = 0; k < count; ++k) {
                    if (!isFlex(k) || inflexible[size_t(k)])
                        leftover -= t[size_t(k)].base;
                    else
                        sum += t[size_t(k)].size.max.fr;
                }
                // Dividing by at least 1 keeps small factors from filling the space: a single
                // 0.5fr track with 200 left over becomes 100.
                frSize = sum > 0 ? std::max(0.0f, leftover) / std::max(sum, 1.0f) : 0;
                if (sum < 1 && sum > 0)
                    frSize = std::max(0.0f, leftover) / 1.0f;  // fr sums below 1 take that share only
                bool changed = false;
                for (int k = 0; k < count; ++k)
                    if (isFlex(k) && !inflexible[size_t(k)] &&
                        frSize * t[size_t(k)].size.max.fr < t[size_t(k)].base) {
                        inflexible[size_t(k)] = true;
                        changed = true;
                    }
                if (!changed)
                    break;
            }
        } else {
            // Without a definite size, one fr starts out large enough to cover the base of every
            // flexible track.
            for (int k = 0; k < count; ++k)
                if (isFlex(k))
                    frSize = std::max(frSize, t[size_t(k)].base / std::max(t[size_t(k)].size.max.fr, 1.0f));
            for (const Item& it : items) {
                float spanFr = 0, fixed = axis.gap * float(it.span[ax] - 1);
                for (int k = it.start[ax]; k < it.start[ax] + it.span[ax] && k < count; ++k) {
                    if (isFlex(k))
                        spanFr += t[size_t(k)].size.max.fr;
                    else
                        fixed += t[size_t(k)].base;
                }
                if (spanFr > 0)
                    frSize = std::max(frSize, (contribution(it, false) - fixed) / std::max(spanFr, 1.0f));
            }
        }
        for (int k = 0; k < count; ++k)
            if (isFlex(k))
                t[size_t(k)].base = std::max(t[size_t(k)].base, frSize * t[size_t(k)].size.max.fr);
    } else if (stretch && available >= 0) {
        // Auto tracks share what is left.
        float left = available - used();
        std::vector<Track*> autos;
        for (auto& tr : t)
            if (tr.size.max.kind == GridBreadth::Kind::Auto)
                autos.push_back(&tr);
        if (left > 0 && !autos.empty())
            for (Track* tr : autos)
                tr->base += left / float(autos.size());
    }
    return t;
}

// Track positions with the content distribution of justify-content or
// align-content; returns the extent of the tracks.
static float positionTracks(std::vector<Track>& t, float gap, float available, Justify distribution) {
    float sum = gutters(t, gap);
    size_t n = 0;
    for (auto& tr : t) {
        sum += tr.base;
        // Collapsed tracks are left out of the count, so that no distributed space is set aside
        // for them.
        n += !tr.collapsed;
    }
    // An indefinite size has no free space to distribute, so the tracks start at 0 with plain
    // gaps.
    float free = available >= 0 ? available - sum : 0;
    float start, between;
    distributeContent(distribution, free, n, start, between);
    float cursor = start;
    bool first = true;
    for (auto& tr : t) {
        if (tr.collapsed) {
            // A collapsed track sits at the end of the previous one without moving the cursor, so
            // it adds neither size nor gutter.
            tr.position = cursor;
            continue;
        }
        if (!first)
            cursor += gap + between;
        first = false;
        tr.position = cursor;
        cursor += tr.base;
    }
    // The space before the first track is left out; the extra spacing between tracks counts.
    return sum + (n > 1 ? between * float(n - 1) : 0);
}

// An auto gap means none, and the clamp keeps a negative result from pulling tracks over each
// other.
static float gapOf(const Length& gap, float base) {
    return gap.isAuto() ? 0 : std::max(0.0f, gap.resolve(base));
}

// Runs the real placement and column sizing with an indefinite width and adds up the tracks. The
// row axis is built too, because placement needs both, but its gap is passed as 0 since no rows
// are sized.
IntrinsicWidths Layouter::gridIntrinsic(LayoutBox* b) {
    const ComputedStyle& s = *b->style;
    float columnGap = gapOf(s.columnGap, -1);
    GridLayoutState g;
    int areaRows = s.gridAreas ? s.gridAreas->rows : 0, areaColumns = s.gridAreas ? s.gridAreas->columns : 0;
    g.axes[0] = makeAxis(s.gridRows.get(), s.gridAutoRows.get(), -1, 0, areaRows);
    g.axes[1] = makeAxis(s.gridColumns.get(), s.gridAutoColumns.get(), -1, columnGap, areaColumns);
    placeItems(s, b, g);
    for (Item& it : g.items)
        it.widths = intrinsic(it.box);
    auto outer = [&](const Item& it, bool min) {
        return (min ? it.widths.min : it.widths.max) + it.box->margin[1] + it.box->margin[3];
    };
    IntrinsicWidths r;
    // The first pass answers every request with the item's min-content width, so even max-content
    // tracks give the minimum; the second uses the true maximum.
    for (int pass = 0; pass < 2; ++pass) {
        bool min = pass == 0;
        std::vector<Track> t = sizeTracks(g.axes[1], g.counts[1], g.items, 1, -1, false,
                                          [&](const Item& it, bool m) { return outer(it, min ? true : m); });
        float sum = columnGap * float(t.empty() ? 0 : t.size() - 1);
        for (auto& tr : t)
            sum += tr.base;
        (min ? r.min : r.max) = sum;
    }
    // The two passes are sized independently, so this makes sure that the maximum is not below the
    // minimum.
    r.max = std::max(r.max, r.min);
    return r;
}

// Returns the height taken up by the rows and sets the items' positions, the container's baseline
// and its content extents. A negative definiteHeight means the height is not known, in which case
// the rows follow their content.
float Layouter::layoutGrid(LayoutBox* b, float contentWidth, float definiteHeight) {
    const ComputedStyle& s = *b->style;
    float columnGap = gapOf(s.columnGap, contentWidth), rowGap = gapOf(s.rowGap, definiteHeight);
    GridLayoutState g;
    int areaRows = s.gridAreas ? s.gridAreas->rows : 0, areaColumns = s.gridAreas ? s.gridAreas->columns : 0;
    g.axes[0] = makeAxis(s.gridRows.get(), s.gridAutoRows.get(), definiteHeight, rowGap, areaRows);
    g.axes[1] = makeAxis(s.gridColumns.get(), s.gridAutoColumns.get(), contentWidth, columnGap, areaColumns);
    placeItems(s, b, g);
    // auto-fit: repeated tracks no item landed in collapse.
    auto collapseEmpty = [&](int ax, const GridTrackList* list) {
        if (!list || !list->autoFit || list->autoRepeatAt < 0)
            return;
        Axis& a = g.axes[ax];
        int first = a.offset + list->autoRepeatAt;
        // Leaves out the tracks listed after the repetition. For a list of three whose middle
        // track is repeated four times there are 6 explicit tracks, first is 1 and last is 5, so
        // tracks 1 to 4 are checked.
        int last = a.offset + a.explicitCount -
                   (int(list->tracks.size()) - list->autoRepeatAt - list->autoRepeatCount);
        for (int k = first; k < last && k < int(a.sizes.size()) + a.offset; ++k) {
            bool used = false;
            // A track counts as used when any item's span covers it, not only when an item starts
            // there.
            for (const Item& it : g.items)
                used |= it.start[ax] <= k && k < it.start[ax] + it.span[ax];
            if (!used) {
                GridTrackSize zero;
                zero.min.kind = zero.max.kind = GridBreadth::Kind::Length;
                zero.min.length = zero.max.length = Length::fixed(0);
                // A zero size alone would still leave the gutters in place, so the track is
                // flagged as collapsed as well.
                a.sizes[size_t(k - a.offset)] = zero;
                a.collapsed.resize(a.sizes.size(), false);
                a.collapsed[size_t(k - a.offset)] = true;
            }
        }
    };
    collapseEmpty(1, s.gridColumns.get());
    for (Item& it : g.items) {
        // The column contributions below read the margins, so the edges have to be resolved for
        // the current width first.
        resolveBoxEdges(it.box, contentWidth);
        it.widths = intrinsic(it.box);
    }
    Justify justifyContent = s.justifyContent, alignContent = s.alignContent;
    // Only normal and stretch let auto columns absorb the spare width. Other values leave it for
    // positionTracks to distribute.
    bool stretchColumns = justifyContent == Justify::Normal || justifyContent == Justify::Stretch;
    std::vector<Track> columns = sizeTracks(
        g.axes[1], g.counts[1], g.items, 1, contentWidth, stretchColumns, [&](const Item& it, bool min) {
            return (min ? it.widths.min : it.widths.max) + it.box->margin[1] + it.box->margin[3];
        });
    positionTracks(columns, columnGap, contentWidth, justifyContent);
    auto areaOf = [](const std::vector<Track>& t, const Item& it, int ax, float gap, float& pos,
                     float& size) {
        // Spans reaching past the capped track count are clipped to the tracks that exist, and one
        // entirely outside gets a size of 0.
        int s0 = std::clamp(it.start[ax], 0, int(t.size()));
        int s1 = std::clamp(it.start[ax] + it.span[ax], s0, int(t.size()));
        if (s1 == s0) {
            pos = s0 < int(t.size()) ? t[size_t(s0)].position : 0;
            size = 0;
            return;
        }
        pos = t[size_t(s0)].position;
        // Measured from the first track's start to the last one's end, so inner gutters and
        // distributed space are included: tracks of 100 at 0 and 110 make an area of 210.
        size = t[size_t(s1 - 1)].position + t[size_t(s1 - 1)].base - pos;
        (void)gap;
    };
    // Items at their column widths give the rows their heights.
    for (Item& it : g.items) {
        LayoutBox* c = it.box;
        const ComputedStyle& cs = *c->style;
        float x, w;
        areaOf(columns, it, 1, columnGap, x, w);
        float mh = c->margin[1] + c->margin[3];
        Justify js = selfAlignment(cs.justifySelf, s.justifyItems, c->replaced);
        // Auto margins take the spare width themselves, so they rule out stretching.
        bool autoMargins = cs.margin[1].isAuto() || cs.margin[3].isAuto();
        // A stretched item fills its column area less its margins. The height is left open, since
        // this layout is what finds it.
        if (cs.width.isAuto() && js == Justify::Stretch && !autoMargins && !c->replaced)
            layout(c, w, definiteHeight, std::max(0.0f, w - mh), -1);
        else if (cs.width.isAuto() && !c->replaced)
            layout(c, w, definiteHeight, std::min(std::max(it.widths.min, w - mh), it.widths.max), -1);
        else
            layout(c, w, definiteHeight);
        it.outerHeight = c->h + c->margin[0] + c->margin[2];
    }
    bool stretchRows = alignContent == Justify::Normal || alignContent == Justify::Stretch;
    // Once its width is set an item has a single height, so the same value answers both the
    // minimum and the maximum request.
    std::vector<Track> rows = sizeTracks(g.axes[0], g.counts[0], g.items, 0, definiteHeight, stretchRows,
                                         [&](const Item& it, bool) { return it.outerHeight; });
    float rowsExtent = positionTracks(rows, rowGap, definiteHeight, alignContent);
    // Place each item in its area.
    float left0 = b->border[3] + b->padding[3], top0 = b->border[0] + b->padding[0];
    for (Item& it : g.items) {
        LayoutBox* c = it.box;
        const ComputedStyle& cs = *c->style;
        float x, w, y, h;
        areaOf(columns, it, 1, columnGap, x, w);
        areaOf(rows, it, 0, rowGap, y, h);
        Justify as = selfAlignment(cs.alignSelf, s.alignItems, c->replaced);
        Justify js = selfAlignment(cs.justifySelf, s.justifyItems, c->replaced);
        float mv = c->margin[0] + c->margin[2], mh = c->margin[1] + c->margin[3];
        bool autoV = cs.margin[0].isAuto() || cs.margin[2].isAuto();
        // Now that the row heights are known, items shorter than their area are laid out again at
        // its full height. The width is passed back unchanged, and an item taller than its area
        // keeps its height.
        if (as == Justify::Stretch && cs.height.isAuto() && !autoV && !c->replaced &&
            std::fabs(c->h - (h - mv)) > 0.01f && h - mv > c->h)
            layout(c, w, h, c->w, std::max(0.0f, h - mv));
        // Auto margins decide before the alignment does. With 40 free, centring or two auto
        // margins give 20, while end alignment or a lone auto margin at the start gives 40.
        auto offset = [](Justify a, float free, bool autoStart, bool autoEnd) {
            if (autoStart || autoEnd)
                return autoStart && autoEnd ? free / 2 : autoStart ? free : 0.0f;
            if (a == Justify::Center)
                return free / 2;
            if (a == Justify::FlexEnd)
                return free;
            return 0.0f;
        };
        // The space left once the margin box is placed, negative when the item overflows its area.
        float fx = w - c->w - mh, fy = h - c->h - mv;
        c->x = left0 + x + c->margin[3] + offset(js, fx, cs.margin[3].isAuto(), cs.margin[1].isAuto());
        c->y = top0 + y + c->margin[0] + offset(as, fy, cs.margin[0].isAuto(), cs.margin[2].isAuto());
        // The first item in order that has a baseline gives the container its own. This has to
        // come after y is set, because it is measured from the container's top.
        if (c->baseline >= 0 && b->baseline < 0)
            b->baseline = c->y + c->baseline;
    }
    // Items may overflow their areas, so the extents come from the items' margin boxes rather than
    // from the tracks.
    float right = 0, bottom = 0;
    for (Item& it : g.items) {
        right = std::max(right, it.box->x + it.box->w + it.box->margin[1]);
        bottom = std::max(bottom, it.box->y + it.box->h + it.box->margin[2]);
    }
    b->contentRight = right + b->padding[1] + b->border[1];
    b->contentBottom = bottom + b->padding[2] + b->border[2];
    return rowsExtent;
}

}  // namespace wke
