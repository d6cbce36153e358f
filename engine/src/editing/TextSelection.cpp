/*
 * Turns pointer positions into text offsets, and a stored anchor and focus into runs and text. The
 * queries that take a layout tree flatten it into its text boxes in tree order, so two endpoints
 * compare by box index first and offset second. Endpoints are kept as node and offset in the
 * document's editing data: the word and block functions write them, selectedRuns() resolves them
 * against the tree it is given, and selectedText() joins those runs.
 */
#include "editing/TextSelection.h"

#include "painting/TextPainter.h"
#include "text/Font.h"

#include <algorithm>
#include <cwctype>
#include <limits>

namespace wke {

namespace {

// Boxes that fail this still keep their place in textBoxes(), so an endpoint inside one can be
// found; they are skipped only when hit testing or when runs are built.
bool selectable(const LayoutBox& b) {
    return b.kind == BoxKind::Text && b.node && b.style && !b.style->userSelectNone &&
           b.style->visibility == Visibility::Visible;
}

// Text boxes in the order they appear.
void collectText(const LayoutBox* b, std::vector<const LayoutBox*>& out) {
    std::vector<const LayoutBox*> stack{b};
    while (!stack.empty()) {
        const LayoutBox* n = stack.back();
        stack.pop_back();
        if (n->kind == BoxKind::Text && n->node)
            out.push_back(n);
        // Pushed last to first, so the first child is popped next and the walk stays in tree order
        // without recursion.
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
            stack.push_back(*it);
    }
}

std::vector<const LayoutBox*> textBoxes(LayoutTree& tree) {
    std::vector<const LayoutBox*> out;
    if (tree.root())
        collectText(tree.root(), out);
    return out;
}

// Starts at the parent, and gives null when no ancestor is a Block.
const LayoutBox* blockOf(const LayoutBox* b) {
    const LayoutBox* p = b->parent;
    while (p && p->kind != BoxKind::Block)
        p = p->parent;
    return p;
}

// The first box showing the node, or -1. A null node also gives -1, since collectText() takes only
// boxes that have one.
int indexOf(const std::vector<const LayoutBox*>& boxes, const Node* node) {
    for (size_t i = 0; i < boxes.size(); ++i)
        if (boxes[i]->node == node)
            return int(i);
    return -1;
}

// Any non-space character from 0x80 up counts as part of a word, whatever iswalnum says of it in
// the current locale.
bool isWordChar(wchar_t c) { return std::iswalnum(c) || c == L'_' || (c >= 0x80 && !std::iswspace(c)); }

}  // namespace

bool textPointAt(LayoutTree& tree, float x, float y, TextPoint& out) {
    const LayoutBox* best = nullptr;
    const Fragment* bestFrag = nullptr;
    float bestScore = std::numeric_limits<float>::max();
    float bestSX = 0;
    for (const LayoutBox* b : textBoxes(tree)) {
        if (!selectable(*b) || b->fragments.empty())
            continue;
        float sx, sy;
        tree.scrollOffsetAbove(b, sx, sy);
        for (const Fragment& f : b->fragments) {
            Rect r{f.rect.x - sx, f.rect.y - sy, f.rect.w, f.rect.h};
            // Rects are half open: a point exactly on the bottom or right edge is already outside,
            // at distance 1, not 0.
            float dy = y < r.y ? r.y - y : y >= r.bottom() ? y - r.bottom() + 1 : 0;
            float dx = x < r.x ? r.x - x : x >= r.right() ? x - r.right() + 1 : 0;
            // The line the point is on first, then the nearest piece on it.
            float score = dy * 100000 + dx;
            // A piece 300 to the side on the point's own line scores 300, while one straight below
            // at distance 1 scores 100000. On a tie the earlier box wins.
            if (score < bestScore) {
                bestScore = score;
                best = b;
                bestFrag = &f;
                bestSX = sx;
            }
        }
    }
    if (!best)
        return false;
    const Font* font = FontCache::instance().font(*best->style);
    TextStyle ts{0, best->style->letterSpacing, best->style->wordSpacing};
    float pen = bestFrag->rect.x - bestSX;
    size_t offset = bestFrag->start;
    // The position flips at the middle of each character: with a 10 wide character starting at 0,
    // x = 4 stays before it and x = 6 goes after it. A point left of the piece gives its start,
    // one past the right its end.
    for (size_t i = bestFrag->start; i < bestFrag->end; ++i) {
        float a = textWidth(*font, best->text.data(), i, i + 1, ts);
        if (x < pen + a / 2)
            break;
        pen += a;
        offset = i + 1;
    }
    out.node = RefPtr<Node>(best->node);
    out.offset = offset;
    return true;
}

std::vector<SelectedRun> selectedRuns(Document* d, LayoutTree& tree) {
    std::vector<SelectedRun> runs;
    if (!d || !hasTextSelection(d))
        return runs;
    DocumentEditingData& data = editingData(d);
    std::vector<const LayoutBox*> boxes = textBoxes(tree);
    int a = indexOf(boxes, data.anchor.node.get()), f = indexOf(boxes, data.focus.node.get());
    if (a < 0 || f < 0)
        return runs;
    size_t ao = data.anchor.offset, fo = data.focus.offset;
    // A selection dragged backwards has its focus first; swapping index and offset together lets
    // the loop run forwards only.
    if (f < a || (f == a && fo < ao)) {
        std::swap(a, f);
        std::swap(ao, fo);
    }
    for (int i = a; i <= f; ++i) {
        const LayoutBox* b = boxes[size_t(i)];
        size_t n = b->text.size();
        // Only the end boxes are cut; those between are taken whole. From box 1 offset 5 to box 3
        // offset 2 gives box 1 from 5, all of box 2 and box 3 up to 2. Stored offsets are clamped
        // in case a box's text is shorter.
        size_t start = i == a ? std::min(ao, n) : 0, end = i == f ? std::min(fo, n) : n;
        if (end > start && selectable(*b))
            runs.push_back({b, start, end});
    }
    return runs;
}

std::wstring selectedText(Document* d, LayoutTree& tree) {
    std::wstring out;
    const LayoutBox* lastBlock = nullptr;
    for (const SelectedRun& r : selectedRuns(d, tree)) {
        const LayoutBox* block = blockOf(r.box);
        // No second break is added when the text so far already ends in one.
        if (lastBlock && block != lastBlock && (out.empty() || out.back() != L'\n'))
            out += L'\n';
        lastBlock = block;
        out.append(r.box->text, r.start, r.end - r.start);
    }
    return out;
}

bool hasTextSelection(Document* d) {
    if (!d || !d->editing())
        return false;
    DocumentEditingData& data = editingData(d);
    return data.anchor.node && data.focus.node &&
           (data.anchor.node.get() != data.focus.node.get() || data.anchor.offset != data.focus.offset);
}

bool clearTextSelection(Document* d) {
    if (!d || !d->editing())
        return false;
    // Read before the reset. A collapsed pair is reset too, but reports false.
    bool had = hasTextSelection(d);
    DocumentEditingData& data = editingData(d);
    data.anchor = TextPoint();
    data.focus = TextPoint();
    return had;
}

void selectWordAt(Document* d, LayoutTree& tree, const TextPoint& at) {
    std::vector<const LayoutBox*> boxes = textBoxes(tree);
    int i = indexOf(boxes, at.node.get());
    if (i < 0)
        return;
    const std::wstring& t = boxes[size_t(i)]->text;
    size_t pos = std::min(at.offset, t.size());
    // The character under the point decides the kind of run.
    size_t probe = pos < t.size() ? pos : pos > 0 ? pos - 1 : 0;
    if (t.empty())
        return;
    bool word = isWordChar(t[probe]);
    auto same = [&](wchar_t c) { return word ? isWordChar(c) : !isWordChar(c) && std::iswspace(c); };
    // Neither word nor space, such as a comma: it is selected alone. In "a, b" at offset 1 that
    // gives [1, 2).
    if (!same(t[probe])) {
        editingData(d).anchor = {at.node, probe};
        editingData(d).focus = {at.node, probe + 1};
        return;
    }
    // Grows both ways within this one box: offset 5 in "one two" gives [4, 7). At the very end of
    // the text the probe is the last character, so offset 7 gives the same.
    size_t s = probe, e = probe + 1;
    while (s > 0 && same(t[s - 1]))
        --s;
    while (e < t.size() && same(t[e]))
        ++e;
    editingData(d).anchor = {at.node, s};
    editingData(d).focus = {at.node, e};
}

void selectBlockAt(Document* d, LayoutTree& tree, const TextPoint& at) {
    std::vector<const LayoutBox*> boxes = textBoxes(tree);
    int i = indexOf(boxes, at.node.get());
    if (i < 0)
        return;
    const LayoutBox* block = blockOf(boxes[size_t(i)]);
    int first = i, last = i;
    // Takes in neighbouring boxes while they share the block, so text split by inline elements is
    // covered whole; a box of another block ends the run.
    while (first > 0 && blockOf(boxes[size_t(first - 1)]) == block)
        --first;
    while (last + 1 < int(boxes.size()) && blockOf(boxes[size_t(last + 1)]) == block)
        ++last;
    editingData(d).anchor = {RefPtr<Node>(boxes[size_t(first)]->node), 0};
    editingData(d).focus = {RefPtr<Node>(boxes[size_t(last)]->node), boxes[size_t(last)]->text.size()};
}

}  // namespace wke
