// Inline formatting (CSS 2.1 §9.4.2, §10.8; CSS Text 3 for white space and
// line breaking): white-space processing, break opportunities (spaces,
// between CJK characters, after hyphens, anywhere for break-all and
// overflow-wrap), line boxes, text-align, vertical-align, inline-blocks,
// <br> and floats beside lines.
#include "core/Text.h"
#include "dom/Node.h"
#include "layout/Layouter.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

namespace wke {

namespace {

// Works on UTF-16 units. The last range is the high surrogates of U+20000 to U+2FFFF, so such an
// ideograph is recognised by the first of its two units. Fullwidth forms and CJK punctuation count
// as CJK too, which is why text() also asks the two no-break tests below.
bool isCjk(wchar_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0xD840 && c <= 0xD87F);
}
// No break before these (closing punctuation) or after those (opening).
bool noBreakBefore(wchar_t c) {
    // The ASCII marks matter beside a CJK character: text() consults this list when at least one
    // of the two neighbours is CJK. The scan ends at the terminator, so a 0 character returns
    // false.
    static const wchar_t kClose[] =
        L"\u3001\u3002\uFF0C\uFF0E\uFF1A\uFF1B\uFF01\uFF1F\uFF09\u300D\u300F\u3011\u3009\u300B\u201D\u2019"
        L"\uFF5D\u3015\u30FC\u2026,.;:!?)]}%";
    for (const wchar_t* p = kClose; *p; ++p)
        if (*p == c)
            return true;
    return false;
}
bool noBreakAfter(wchar_t c) {
    static const wchar_t kOpen[] = L"\uFF08\u300C\u300E\u3010\u3008\u300A\u201C\u2018\uFF5B\u3014([{$";
    for (const wchar_t* p = kOpen; *p; ++p)
        if (*p == c)
            return true;
    return false;
}

// One step of the inline content after the box tree has been flattened. An inline box becomes an
// Open and a Close item with its contents between them, so the line filler can work on a plain
// list and break inside nested boxes.
struct Item {
    enum Type { Text, Open, Close, Atomic, Break, Float, OutOfFlow } type;
    LayoutBox* box;
    // Half-open range into box->text, used by Text items and by the Break made from a preserved
    // newline. The offsets refer to the processed text that text() stores in the box, not to the
    // node's data.
    size_t start = 0, end = 0;
    // For Open and Close this is the margin, border and padding of that one side; for an atomic
    // box it includes both side margins.
    float width = 0;
    float spaceWidth = 0;      // trailing collapsible space included in width
    bool breakAfter = false;   // a break opportunity follows
    bool breakBefore = false;  // a break opportunity precedes
    bool content = false;      // makes the line non-empty
};

// Converts unit by unit with towupper and towlower, so the length does not change. With
// capitalize, a letter is raised when the flag is set, and each character then sets the flag to
// whether it is white space: "big red" becomes "Big Red". The flag is passed by reference so the
// caller chooses the state at the start.
std::wstring transformText(const std::wstring& t, TextTransform tt, bool& capitalizeNext) {
    if (tt == TextTransform::None)
        return t;
    std::wstring out = t;
    for (auto& c : out) {
        if (tt == TextTransform::Uppercase)
            c = wchar_t(towupper(c));
        else if (tt == TextTransform::Lowercase)
            c = wchar_t(towlower(c));
        else {
            if (capitalizeNext && iswalpha(c))
                c = wchar_t(towupper(c));
            capitalizeNext = iswspace(c) != 0;
        }
    }
    return out;
}

// Flattens the inline content under root into items, depth first and in document order. Construct
// it, call run() once, then read items. In normal mode atomic boxes are laid out on the way; in
// intrinsic mode they are measured instead, by their min or max width depending on minMode. The
// text of each visited text box is rewritten in both modes.
class InlineCollector {
public:
    InlineCollector(Layouter& l, LayoutBox* root, float contentWidth, bool intrinsicMode, bool minMode)
        : l_(l), root_(root), width_(contentWidth), intrinsic_(intrinsicMode), min_(minMode) {}

    std::vector<Item> items;

    void run() { walk(root_); }

private:
    void walk(LayoutBox* parent) {
        for (LayoutBox* c : parent->children) {
            switch (c->kind) {
            case BoxKind::Text:
                text(c);
                break;
            case BoxKind::LineBreak: {
                Item it{Item::Break, c};
                it.content = true;
                items.push_back(it);
                // A forced break counts as a preceding space, so collapsible spaces at the start
                // of the next line are dropped.
                lastSpace_ = true;
                break;
            }
            case BoxKind::Inline: {
                // The edges must be resolved before they are read here. Index 3 is the left side
                // and 1 the right, with 0 the top and 2 the bottom.
                l_.resolveBoxEdges(c, width_);
                Item open{Item::Open, c};
                open.width = c->margin[3] + c->border[3] + c->padding[3];
                // Left border or padding makes a line non-empty even without text, while a margin
                // alone does not.
                open.content = c->border[3] + c->padding[3] > 0;
                items.push_back(open);
                walk(c);
                Item close{Item::Close, c};
                close.width = c->margin[1] + c->border[1] + c->padding[1];
                close.content = c->border[1] + c->padding[1] > 0;
                items.push_back(close);
                break;
            }
            case BoxKind::Block: {
                // Out of flow is tested before float, so a box that is both becomes OutOfFlow and
                // takes no room on the line.
                Item it{c->isOutOfFlow() ? Item::OutOfFlow : c->isFloat() ? Item::Float : Item::Atomic, c};
                if (it.type == Item::Atomic) {
                    if (intrinsic_) {
                        IntrinsicWidths iw = l_.intrinsic(c);
                        l_.resolveBoxEdges(c, -1);
                        it.width = (min_ ? iw.min : iw.max) + c->margin[1] + c->margin[3];
                    } else {
                        // Layout has to happen now because the line filler needs the final width,
                        // and later the height and baseline, of the box.
                        l_.layout(c, width_, -1);
                        it.width = c->w + c->margin[1] + c->margin[3];
                    }
                    it.content = true;
                    it.breakBefore = it.breakAfter = true;
                    // A space after an atomic box is significant and must be kept. Floats and
                    // positioned boxes leave the flag alone, so white space collapses across them
                    // as if they were not there.
                    lastSpace_ = false;
                } else if (it.type == Item::Float && intrinsic_) {
                    IntrinsicWidths iw = l_.intrinsic(c);
                    it.width = min_ ? iw.min : iw.max;
                }
                items.push_back(it);
                break;
            }
            }
        }
    }

    // Works in two steps: it builds the processed text and stores it in the box, then cuts that
    // text into items at break opportunities. Measuring comes after processing because both the
    // widths and the item offsets refer to the final text.
    void text(LayoutBox* t) {
        const ComputedStyle& s = *t->style;
        // Raw text: the node's data (generated content keeps its own).
        // Generated content keeps its text in the box (processing it again
        // changes nothing).
        std::wstring raw;
        if (t->pseudo >= 0)
            raw = t->text;
        else if (t->node && t->node->isText())
            raw = toUtf16(static_cast<const wke::Text*>(t->node)->data());
        bool capitalize = true;
        raw = transformText(raw, s.textTransform, capitalize);
        std::wstring out;
        out.reserve(raw.size());
        // The two flags are separate so that newlines can be kept while spaces collapse. With both
        // set, "a", two spaces, a newline, a space and "b" become "a", one space, the newline and
        // "b".
        bool collapse = !s.preservesSpaces();
        bool keepNewlines = s.preservesNewlines();
        for (wchar_t ch : raw) {
            if (ch == L'\r')
                continue;
            if (ch == L'\n' && keepNewlines) {
                out += L'\n';
                lastSpace_ = true;
                continue;
            }
            bool space = ch == L' ' || ch == L'\t' || ch == L'\n' || ch == L'\f';
            if (collapse && space) {
                // lastSpace_ outlives this call, so spaces collapse across box borders: when one
                // text box ends with a space and the next, inside another inline box, starts with
                // one, the second is dropped. It starts out true, which removes spaces at the very
                // beginning of the content.
                if (lastSpace_)
                    continue;
                out += L' ';
                lastSpace_ = true;
                continue;
            }
            // Reached only when spaces are preserved, since a collapsible tab was handled above. A
            // tab becomes eight spaces whatever column it stands in.
            if (ch == L'\t') {
                out += L"        ";
                lastSpace_ = false;
                continue;
            }
            out += ch;
            lastSpace_ = false;
        }
        // Must be stored before any item is made: fragments and the word splitting in layoutInline
        // index this string.
        t->text = out;
        // A box whose text collapsed to nothing gives no item.
        if (out.empty())
            return;
        const Font* font = fontOf(s);
        bool wraps = s.wraps();
        bool anywhere = s.wordBreak == WordBreak::BreakAll;
        // Split at break opportunities.
        size_t start = 0;
        // Makes one item from the pending range up to end and moves start there. An empty range is
        // ignored, so two opportunities at the same place do no harm.
        auto emit = [&](size_t end, bool breakAfter) {
            if (end <= start)
                return;
            Item it{Item::Text, t, start, end};
            float w = 0;
            for (size_t k = start; k < end; ++k) {
                wchar_t ch = out[k];
                // Letter spacing follows every character, the last one included; word spacing is
                // added to U+0020 only, so a no-break space does not get it.
                float a = font->advance(out.data(), k, out.size()) + s.letterSpacing;
                if (ch == L' ')
                    a += s.wordSpacing;
                w += a;
                // An item made of spaces alone stays without content, which lets the line filler
                // drop it at the start of a line.
                if (!it.content && ch != L' ')
                    it.content = true;
            }
            it.width = w;
            // One space is enough to measure, because collapsing leaves at most one at the end of
            // an item.
            if (collapse && out[end - 1] == L' ')
                it.spaceWidth =
                    font->advance(out.data(), end - 1, out.size()) + s.letterSpacing + s.wordSpacing;
            // With wrapping off the text is still cut into the same items, but none of them offers
            // a break.
            it.breakAfter = wraps && breakAfter;
            it.breakBefore = false;
            items.push_back(it);
            start = end;
        };
        for (size_t k = 0; k < out.size(); ++k) {
            wchar_t ch = out[k];
            // The text before the newline is flushed first, then the newline gets its own Break
            // item and belongs to no Text item. The item's box is the text box here, which later
            // tells it apart from a <br>.
            if (ch == L'\n') {
                emit(k, false);
                Item br{Item::Break, t};
                br.content = true;
                br.start = k, br.end = k + 1;
                items.push_back(br);
                start = k + 1;
                continue;
            }
            wchar_t next = k + 1 < out.size() ? out[k + 1] : 0;
            bool opportunity = false;
            // The opportunity comes after the last space of a run, so preserved spaces stay with
            // the word before them. "foo", two spaces and "bar" give an item of five characters
            // and one of three.
            if (ch == L' ' && next != L' ')
                opportunity = true;
            else if (next && next != L' ' && next != L'\n') {
                // Ordinary break between two characters when either is CJK. For two ideographs
                // followed by an ideographic full stop, the cut falls between the ideographs but
                // not before the stop, giving items of one and two characters.
                if ((isCjk(ch) || isCjk(next)) && s.wordBreak != WordBreak::KeepAll && !noBreakBefore(next) &&
                    !noBreakAfter(ch))
                    opportunity = true;
                else if (ch == L'-' && iswalnum(next) && k > 0 && iswalnum(out[k - 1]))
                    opportunity = true;
                else if (anywhere && !(next >= 0xDC00 && next <= 0xDFFF))
                    opportunity = true;
            }
            if (opportunity)
                emit(k + 1, true);
        }
        // The end of a run: a break may follow if it ended with a space.
        emit(out.size(), !out.empty() && out.back() == L' ');
    }

    Layouter& l_;
    LayoutBox* root_;
    float width_;
    bool intrinsic_, min_;
    bool lastSpace_ = true;
};

// An item as placed on the current line. It holds an index rather than a pointer because splitting
// a word inserts into the item vector. x counts from the start of the line, before float offset,
// indent and alignment are added, and width may be less than the item's once a trailing space is
// trimmed.
struct Placed {
    size_t item;
    float x;
    float width;
};

// Shifts of inline boxes aligned to the line's top or bottom, relative to
// the root baseline, for the line being placed.
const std::unordered_map<const LayoutBox*, float>* g_lineAligned = nullptr;

// Covers inline boxes only. Atomic boxes with top or bottom alignment are sized and placed by
// their own branches in layoutInline.
bool alignsToLine(const LayoutBox* b) {
    return b->kind == BoxKind::Inline && (b->style->verticalAlign == VerticalAlign::Top ||
                                          b->style->verticalAlign == VerticalAlign::Bottom);
}

// The inline box of box (or an ancestor) that is aligned to the line, if any.
const LayoutBox* lineAlignedAncestor(const LayoutBox* box, const LayoutBox* root) {
    // Each match overwrites the one before, so the outermost aligned box wins and everything
    // nested in it is grouped under that box.
    const LayoutBox* found = nullptr;
    for (const LayoutBox* b = box; b && b != root; b = b->parent)
        if (alignsToLine(b))
            found = b;
    return found;
}

// The baseline shift of box from the root's baseline: the chain of inline
// boxes from the IFC root down to box (exclusive of root).
float baselineShift(const LayoutBox* box, const LayoutBox* root) {
    // Positive values move down, since y grows downwards. Boxes that are not inline add nothing.
    float shift = 0;
    for (const LayoutBox* b = box; b && b != root; b = b->parent) {
        if (b->kind != BoxKind::Inline)
            continue;
        // Once a line-aligned box is reached, its stored shift is already relative to the root
        // baseline, so the walk ends there and ancestors are not added. While the pointer is null,
        // as in the sizing pass, top and bottom fall to the default case and add 0.
        if (g_lineAligned) {
            auto it = g_lineAligned->find(b);
            if (it != g_lineAligned->end())
                return shift + it->second;
        }
        const ComputedStyle& s = *b->style;
        const ComputedStyle& ps = b->parent && b->parent->style ? *b->parent->style : s;
        const Font* pf = fontOf(ps);
        const Font* f = fontOf(s);
        switch (s.verticalAlign) {
        case VerticalAlign::Sub:
            // With a parent font size of 16 this lowers by floor(3.2 + 1) = 4; super below raises
            // by floor(5.33 + 1) = 6.
            shift += std::floor(ps.fontSize / 5 + 1);
            break;
        case VerticalAlign::Super:
            shift -= std::floor(ps.fontSize / 3 + 1);
            break;
        case VerticalAlign::Length:
            // A positive length raises the box, hence the minus. The base handed to resolve is the
            // box's own line height.
            shift -= s.verticalAlignLength.resolve(usedLineHeight(s, f));
            break;
        case VerticalAlign::Middle: {
            // The box's middle on the parent's baseline plus half its x-height.
            float a = f->metrics().ascent, d = f->metrics().descent;
            // With ascent 15, descent 5 and a parent x-height of 8, the box's middle lies 5 above
            // its baseline and must lie 4 above the parent's, so it moves down by 1.
            shift += (a - d) / 2 - pf->metrics().xHeight / 2;
            break;
        }
        case VerticalAlign::TextTop:
            // Lines up the two ascents: an ascent of 10 in a parent with 15 gives -5, which lifts
            // the smaller text to the same top.
            shift += f->metrics().ascent - pf->metrics().ascent;
            break;
        case VerticalAlign::TextBottom:
            shift += pf->metrics().descent - f->metrics().descent;
            break;
        default:
            break;
        }
    }
    return shift;
}

}  // namespace

// Builds lines one at a time: fill, trim the trailing space, align, size vertically, then write
// fragments and positions. Border, padding and the block formatting context position of b must be
// set before the call. Returns the height of the lines without b's own edges, and sets ellipsis,
// contentRight and, for each line with content, baseline.
float Layouter::layoutInline(LayoutBox* b, float contentWidth) {
    const ComputedStyle& s = *b->style;
    InlineCollector collector(*this, b, contentWidth, false, false);
    collector.run();
    std::vector<Item>& items = collector.items;
    for (LayoutBox* c : b->children)
        c->fragments.clear();
    // Clear fragments of every inline descendant.
    std::vector<LayoutBox*> stack(b->children.begin(), b->children.end());
    while (!stack.empty()) {
        LayoutBox* x = stack.back();
        stack.pop_back();
        x->fragments.clear();
        // Descends into inline boxes only. Atomic boxes were laid out during run(), and clearing
        // inside them would discard the results of that layout.
        if (x->kind == BoxKind::Inline)
            stack.insert(stack.end(), x->children.begin(), x->children.end());
    }

    const float left0 = b->border[3] + b->padding[3];
    const float top0 = b->border[0] + b->padding[0];
    const Font* rootFont = fontOf(s);
    const float rootLineHeight = usedLineHeight(s, rootFont);
    const float indent = s.textIndent.resolve(contentWidth);
    // Converts to the coordinates of the float list. baseY leaves out top0 because y already
    // starts at top0, whereas horizontal line positions count from the content edge and need
    // left0.
    const float baseX = bfcX + left0, baseY = bfcY;

    float y = top0;
    float maxRight = 0;
    int lineIndex = 0;
    size_t i = 0;
    bool firstLine = true;
    b->ellipsis = false;

    // Gives the free interval for a band of the given height, relative to the content edge and
    // clipped to it. With baseX 20 and a left float ending at 120, lo is 100. Without floats the
    // whole content width is free.
    auto lineSpace = [&](float lineY, float lineH, float& lo, float& hi) {
        lo = 0;
        hi = contentWidth;
        if (floats && !floats->floats.empty()) {
            float l, r;
            floats->available(baseY + lineY, lineH, 1e9f, l, r);
            lo = std::max(0.0f, l - baseX);
            hi = std::min(contentWidth, r - baseX);
        }
    };

    // Lays the float out first, as its margin box decides where it fits, then looks for the
    // highest position from lineY downwards that has room, and records it for later lines and
    // floats.
    auto placeFloat = [&](LayoutBox* f, float lineY) {
        layout(f, contentWidth, -1);
        float mw = f->w + f->margin[1] + f->margin[3], mh = f->h + f->margin[0] + f->margin[2];
        float fy = lineY;
        if (f->style->clear != Clear::None && floats)
            fy = std::max(fy, floats->clearance(f->style->clear) - baseY);
        float lo, hi;
        for (int guard = 0; guard < 1000; ++guard) {
            lineSpace(fy, mh, lo, hi);
            // A float wider than the content is accepted once no other float intrudes, because
            // going lower would not help. This test also ends the loop when floats is null, so the
            // code below it can use the pointer.
            if (hi - lo >= mw || (lo == 0 && hi >= contentWidth))
                break;
            float next = 1e9f;
            // Drops to the nearest float bottom below fy, the next place where the free width can
            // grow. In 300 of content with a left float 200 wide and 50 high, a float of 150 finds
            // only 100 free at 0 and lands at 50. Each step is strictly downwards.
            for (auto& e : floats->floats)
                if (e.rect.bottom() > baseY + fy)
                    next = std::min(next, e.rect.bottom() - baseY);
            if (next >= 1e9f)
                break;
            fy = next;
        }
        float fx = f->style->floating == Float::Left ? lo : hi - mw;
        // The box's own position leaves the margins out, while the entry in the float list covers
        // the whole margin box.
        f->x = left0 + fx + f->margin[3];
        f->y = fy + f->margin[0];
        if (floats)
            floats->floats.push_back({{baseX + fx, baseY + fy, mw, mh}, f->style->floating == Float::Left});
    };

    while (i < items.size()) {
        // Fill one line.
        float lo, hi;
        // The line's real height is not known until it is filled, so the band is probed with the
        // root line height.
        lineSpace(y, rootLineHeight, lo, hi);
        float avail = hi - lo - (firstLine ? indent : 0);
        std::vector<Placed> line;
        float x = 0;
        bool hasContent = false;
        bool forced = false;
        std::vector<LayoutBox*> deferredFloats;
        std::vector<LayoutBox*> blockStatics;
        // Floats and positioned boxes are placed when met: a line never
        // goes back before them (it would place them twice).
        size_t committed = i;
        size_t lastBreakable = SIZE_MAX;  // index in line after which we may break
        while (i < items.size()) {
            Item& it = items[i];
            if (it.type == Item::Break) {
                line.push_back({i, x, 0});
                ++i;
                forced = true;
                hasContent = true;
                break;
            }
            if (it.type == Item::Float) {
                if (x + it.box->w <= avail || !hasContent) {
                    placeFloat(it.box, y);
                    // The new float may have narrowed this line. Items already placed stay valid
                    // because their x does not contain lo, which is added at alignment time.
                    lineSpace(y, rootLineHeight, lo, hi);
                    avail = hi - lo - (firstLine ? indent : 0);
                } else {
                    // Does not fit beside what is already on the line, so it waits until y has
                    // moved below it.
                    deferredFloats.push_back(it.box);
                }
                committed = ++i;
                continue;
            }
            if (it.type == Item::OutOfFlow) {
                // Inline-level: where it is on the line; block-level: the
                // start of the next line.
                it.box->staticX = left0 + lo +
                                  (it.box->style->originalDisplay == Display::Inline ||
                                           it.box->style->originalDisplay == Display::InlineBlock
                                       ? x
                                       : 0);
                it.box->staticY = y;
                // For a block-level box staticY is provisional: it is moved to the bottom of the
                // line once the height is known, provided the line has content.
                if (it.box->style->originalDisplay != Display::Inline &&
                    it.box->style->originalDisplay != Display::InlineBlock)
                    blockStatics.push_back(it.box);
                committed = ++i;
                continue;
            }
            // Can we break before this item?
            bool canBreakHere =
                !line.empty() &&
                (it.breakBefore || (lastBreakable != SIZE_MAX && lastBreakable == line.size()));
            // A trailing collapsible space may hang over the edge. With 100 available and x at 60,
            // a word of 40 plus a space of 4 still fits.
            float fitWidth = it.width - it.spaceWidth;
            // Such items come from a text box that holds just a space or begins with one, because
            // other spaces travel with the word before them.
            if (it.type == Item::Text && !hasContent && x == 0 && !it.content &&
                !it.box->style->preservesSpaces()) {
                // Collapsible spaces at the start of a line go away.
                ++i;
                continue;
            }
            // Requires content on the line, so the first real item is accepted however wide it is
            // and the loop moves on. The 0.01 absorbs float rounding. A Close does not start a new
            // line, which keeps a box's right edge with its contents.
            if (hasContent && x + fitWidth > avail + 0.01f && it.type != Item::Close && canBreakHere &&
                (it.type == Item::Atomic || it.type == Item::Text || it.type == Item::Open)) {
                break;
            }
            // Handles a word spread over several items. For "foo b" followed by an inline box with
            // "ar", the items are "foo ", "b", Open and "ar". If "ar" overflows there is no break
            // right before it, so the line is cut back to "foo " and filling resumes at "b". The
            // committed test prevents meeting an already placed float twice.
            if (it.type == Item::Text && hasContent && x + fitWidth > avail + 0.01f && !canBreakHere &&
                lastBreakable != SIZE_MAX && lastBreakable < line.size() &&
                line[lastBreakable].item >= committed) {
                // Go back to the last opportunity on this line.
                size_t keep = lastBreakable;
                i = line[keep].item;
                line.resize(keep);
                x = line.empty() ? 0 : line.back().x + line.back().width;
                break;
            }
            // A word wider than the line on its own may break anywhere
            // with overflow-wrap / word-break.
            const ComputedStyle& ts = *it.box->style;
            if (it.type == Item::Text && x + fitWidth > avail &&
                (ts.overflowWrap != OverflowWrap::Normal || ts.wordBreak == WordBreak::BreakWord) &&
                it.end - it.start > 1 && ts.wraps()) {
                const Font* f = fontOf(ts);
                float w = 0;
                size_t k = it.start;
                for (; k < it.end; ++k) {
                    float a = f->advance(it.box->text.data(), k, it.box->text.size()) + ts.letterSpacing;
                    // The first character is taken even if it does not fit, so each split makes
                    // progress. With 50 available and eight characters of 12, four fit (48) and
                    // the fifth would reach 60, so the item is cut after the fourth.
                    if (x + w + a > avail && k > it.start)
                        break;
                    w += a;
                }
                if (k < it.end && (k > it.start || hasContent)) {
                    if (k == it.start)
                        break;  // nothing fits: new line
                    // Copied before the item is shortened, so the remainder inherits the end
                    // offset, trailing space and break flag of the whole word. The head then gives
                    // up its space width, because that space now belongs to the remainder.
                    Item rest = it;
                    rest.start = k;
                    rest.width = it.width - w;
                    rest.breakBefore = true;
                    it.end = k;
                    it.width = w;
                    it.spaceWidth = 0;
                    it.breakAfter = true;
                    items.insert(items.begin() + long(i) + 1, rest);  // "it" is stale from here
                    fitWidth = w;
                }
            }
            // Fetched again by index, since the insertion above may have moved the items.
            const Item& placed = items[i];
            line.push_back({i, x, placed.width});
            x += placed.width;
            if (placed.content)
                hasContent = true;
            if (placed.breakAfter)
                lastBreakable = line.size();
            ++i;
        }
        // Open boxes at the end of a broken line move to the next line.
        while (!forced && !line.empty() && items[line.back().item].type == Item::Open && i < items.size() &&
               line.back().item >= committed) {
            x -= line.back().width;
            i = line.back().item;
            line.pop_back();
        }
        // Closes that follow directly stay on this line.
        while (i < items.size() && items[i].type == Item::Close && !forced) {
            line.push_back({i, x, items[i].width});
            x += items[i].width;
            ++i;
        }
        // Guarantees progress, as otherwise the outer loop would meet the same i again. It can
        // happen when a bordered inline box opens right before an atomic box that is too wide: the
        // break falls before the atomic, the Open is handed back and the line is left empty.
        if (line.empty() && i < items.size() && deferredFloats.empty()) {
            // Nothing fitted: take one item anyway.
            line.push_back({i, x, items[i].width});
            x += items[i].width;
            if (items[i].content)
                hasContent = true;
            ++i;
        }
        // Trailing collapsible space hangs.
        float used = x;
        // Searches backwards past Open, Close and Break items to the last text, and stops at an
        // atomic box because a space before that is not trailing. Items after the trimmed space
        // move left by its width, so the right edge of an inline box sits against its last word.
        for (size_t k = line.size(); k-- > 0;) {
            Item& it = items[line[k].item];
            if (it.type == Item::Text) {
                if (it.spaceWidth > 0 && !it.box->style->preservesSpaces()) {
                    line[k].width -= it.spaceWidth;
                    used -= it.spaceWidth;
                    for (size_t m = k + 1; m < line.size(); ++m)
                        line[m].x -= it.spaceWidth;
                }
                break;
            }
            if (it.type == Item::Atomic)
                break;
        }

        // Horizontal alignment.
        float offset = lo + (firstLine ? indent : 0);
        float free = avail - used;
        TextAlign align = s.textAlign;
        if (align == TextAlign::Right || align == TextAlign::End)
            offset += std::max(0.0f, free);
        else if (align == TextAlign::Center)
            offset += std::max(0.0f, free / 2);
        // One overflowing line is enough to set the flag for the whole block; the half pixel
        // avoids setting it for rounding.
        if (used > avail + 0.5f && s.textOverflow == TextOverflow::Ellipsis && s.scrolls())
            b->ellipsis = true;

        // Vertical: the strut, then every inline box, text and atomic on the line.
        float above, below;
        {
            const FontMetrics& m = rootFont->metrics();
            // Half the leading goes above and half below the text. A line height of 20 with ascent
            // 12 and descent 4 gives 14 above and 6 below; a line height of 12 makes the half
            // negative and gives 10 and 2.
            float half = (rootLineHeight - (m.ascent + m.descent)) / 2;
            above = m.ascent + half;
            below = m.descent + half;
        }
        // The line height quirk (quirks and limited quirks): a line without
        // text has no strut, and inline boxes without text or vertical
        // borders and padding add nothing to it.
        bool quirkLine = false;
        if (lineHeightQuirk) {
            // Text is any character, or a space between atomic boxes.
            quirkLine = true;
            bool content = false, spaceAfterContent = false;
            for (const Placed& p : line) {
                const Item& it = items[p.item];
                if (it.type == Item::Text) {
                    for (size_t k = it.start; k < it.end && k < it.box->text.size(); ++k) {
                        if (it.box->text[k] != L' ')
                            quirkLine = false;
                        else if (content)
                            spaceAfterContent = true;
                    }
                } else if (it.type == Item::Atomic) {
                    // A space counts only when atomic boxes stand on both sides, so the check
                    // waits for the next atomic box. Two images with a space between them get the
                    // strut, a single image does not.
                    if (spaceAfterContent)
                        quirkLine = false;
                    content = true;
                }
            }
            if (quirkLine)
                above = below = 0;
        }
        bool lineEmpty = !hasContent;
        std::vector<const LayoutBox*> lineAligned;
        if (!lineEmpty) {
            for (const Placed& p : line) {
                Item& it = items[p.item];
                if (it.type != Item::Atomic) {
                    // Boxes aligned to the line's top or bottom come later.
                    const LayoutBox* al =
                        lineAlignedAncestor(it.type == Item::Text ? it.box->parent : it.box, b);
                    if (al) {
                        // The Open, the text and the Close of one box all lead here, but it must
                        // be listed once.
                        if (std::find(lineAligned.begin(), lineAligned.end(), al) == lineAligned.end())
                            lineAligned.push_back(al);
                        continue;
                    }
                }
                if (it.type == Item::Text && it.box->style->lineHeightNormal && !quirkLine) {
                    // Fallback faces (CJK) may be taller than the primary.
                    float fa, fd;
                    fontOf(*it.box->style)->usedExtent(it.box->text.data(), it.start, it.end, fa, fd);
                    float shift = baselineShift(it.box->parent, b);
                    // A shift is positive downwards, so it reduces the room needed above and adds
                    // to that below. Text with ascent 12 raised by 6 has shift -6 and needs 18
                    // above.
                    above = std::max(above, fa - shift);
                    below = std::max(below, fd + shift);
                }
                if (it.type == Item::Text || it.type == Item::Open || it.type == Item::Close) {
                    LayoutBox* ib = it.type == Item::Text ? it.box->parent : it.box;
                    // Text directly in the root adds no inline box extent: its line height is
                    // already covered by the strut.
                    if (!ib || ib == b || ib->kind != BoxKind::Inline)
                        continue;
                    if (quirkLine && ib->border[0] + ib->border[2] + ib->padding[0] + ib->padding[2] == 0)
                        continue;
                    const ComputedStyle& is = *ib->style;
                    const Font* f = fontOf(is);
                    float lh = usedLineHeight(is, f);
                    float half = (lh - (f->metrics().ascent + f->metrics().descent)) / 2;
                    float shift = baselineShift(ib, b);
                    above = std::max(above, f->metrics().ascent + half - shift);
                    below = std::max(below, f->metrics().descent + half + shift);
                } else if (it.type == Item::Atomic) {
                    LayoutBox* a = it.box;
                    float mh = a->h + a->margin[0] + a->margin[2];
                    // A negative baseline means the box has none, so its bottom margin edge sits
                    // on the line's baseline.
                    float bl = a->baseline >= 0 ? a->margin[0] + a->baseline : mh;
                    float shift = baselineShift(a->parent, b);
                    VerticalAlign va = a->style->verticalAlign;
                    // These need the height of the rest of the line and are handled in the loop
                    // below.
                    if (va == VerticalAlign::Top || va == VerticalAlign::Bottom)
                        continue;
                    if (va == VerticalAlign::Middle) {
                        const ComputedStyle& ps = a->parent && a->parent->style ? *a->parent->style : s;
                        // The centre relative to the root baseline, negative when above it. With
                        // shift 0, x-height 8 and a box of 40, the centre is -4 and the line needs
                        // 24 above and 16 below.
                        float center = shift - fontOf(ps)->metrics().xHeight / 2;
                        above = std::max(above, mh / 2 - center);
                        below = std::max(below, mh / 2 + center);
                    } else if (va == VerticalAlign::TextTop || va == VerticalAlign::TextBottom) {
                        // Against the parent's text: its ascent's top or its descent's bottom.
                        const ComputedStyle& ps = a->parent && a->parent->style ? *a->parent->style : s;
                        const auto& m = fontOf(ps)->metrics();
                        // The box's top edge relative to the root baseline. For text-top with
                        // shift 0, ascent 12 and a height of 30 it is -12, giving 12 above and 18
                        // below.
                        float top = va == VerticalAlign::TextTop ? shift - m.ascent : shift + m.descent - mh;
                        above = std::max(above, -top);
                        below = std::max(below, top + mh);
                    } else {
                        if (va == VerticalAlign::Sub)
                            shift += std::floor(s.fontSize / 5 + 1);
                        else if (va == VerticalAlign::Super)
                            shift -= std::floor(s.fontSize / 3 + 1);
                        else if (va == VerticalAlign::Length)
                            shift -= a->style->verticalAlignLength.resolve(
                                usedLineHeight(*a->style, fontOf(*a->style)));
                        above = std::max(above, bl - shift);
                        below = std::max(below, mh - bl + shift);
                    }
                }
            }
            // Has to run after the loop above, when the other items have fixed the line's extent.
            // A taller box grows the side away from its alignment: with 14 above and 6 below, a
            // top-aligned box of 50 sets below to 36, and the baseline stays 14 under the line's
            // top.
            for (const Placed& p : line) {
                Item& it = items[p.item];
                if (it.type != Item::Atomic)
                    continue;
                VerticalAlign va = it.box->style->verticalAlign;
                float mh = it.box->h + it.box->margin[0] + it.box->margin[2];
                if ((va == VerticalAlign::Top || va == VerticalAlign::Bottom) && mh > above + below) {
                    if (va == VerticalAlign::Top)
                        below = mh - above;
                    else
                        above = mh - below;
                }
            }
        }
        // Inline boxes aligned to the top or bottom of the line.
        auto extentOf = [](const LayoutBox* ib, float& a, float& d) {
            const Font* f = fontOf(*ib->style);
            float lh = usedLineHeight(*ib->style, f);
            float half = (lh - (f->metrics().ascent + f->metrics().descent)) / 2;
            a = f->metrics().ascent + half;
            d = f->metrics().descent + half;
        };
        for (const LayoutBox* al : lineAligned) {
            float a, d;
            extentOf(al, a, d);
            if (a + d > above + below) {
                if (al->style->verticalAlign == VerticalAlign::Top)
                    below = a + d - above;
                else
                    above = a + d - below;
            }
        }
        // A line without content takes no height, so leftover white space or positioned boxes do
        // not push later lines down.
        float lineHeight = lineEmpty ? 0 : above + below;
        float baseline = y + above;
        std::unordered_map<const LayoutBox*, float> alignedShifts;
        for (const LayoutBox* al : lineAligned) {
            float a, d;
            extentOf(al, a, d);
            // The distance from the line's baseline to the box's own once it touches the edge. For
            // a line of 14 above and 6 below and a box of 9 and 3, top gives 9 - 14 = -5 and
            // bottom gives 20 - 3 - 14 = 3.
            alignedShifts[al] = al->style->verticalAlign == VerticalAlign::Top
                                    ? (y + a) - baseline
                                    : (y + lineHeight - d) - baseline;
        }
        // Points at a local map, so it must be reset before this pass of the loop ends; do not add
        // an early exit in between. The deferred floats are placed after the reset because laying
        // them out may enter this function again.
        g_lineAligned = &alignedShifts;
        // text-align: justify widens the spaces of every line but the last.
        float justifyExtra = 0;
        // A line ended by a forced break, or one that uses up the items, is left as it is. Every
        // text item but the last that ends in a space is one gap: with 12 free and three words,
        // two gaps widen by 6 each.
        if (s.textAlign == TextAlign::Justify && !forced && i < items.size() && free > 0) {
            int spaces = 0;
            size_t lastText = SIZE_MAX;
            for (size_t k = 0; k < line.size(); ++k)
                if (items[line[k].item].type == Item::Text)
                    lastText = k;
            for (size_t k = 0; k < line.size(); ++k) {
                const Item& it = items[line[k].item];
                if (it.type == Item::Text && k != lastText && it.end > it.start &&
                    it.box->text[it.end - 1] == L' ')
                    ++spaces;
            }
            if (spaces > 0)
                justifyExtra = free / float(spaces);
        }
        // Running total of the widening so far, by which every later item moves right.
        float justified = 0;

        // Positions.
        std::unordered_map<LayoutBox*, std::pair<float, float>> spans;  // inline box: x start, x end
        std::vector<LayoutBox*> spanOrder;
        for (size_t pk = 0; pk < line.size(); ++pk) {
            const Placed& p = line[pk];
            Item& it = items[p.item];
            float ix = left0 + offset + p.x + justified;
            float pw = p.width;
            if (justifyExtra > 0 && it.type == Item::Text && it.end > it.start &&
                it.box->text[it.end - 1] == L' ' && pk + 1 < line.size()) {
                // Matches the gap count above, which leaves out the last text item. The extra goes
                // into the fragment's own width, so the text and the inline boxes around it cover
                // the widened gap.
                bool laterText = false;
                for (size_t m = pk + 1; m < line.size(); ++m)
                    laterText |= items[line[m].item].type == Item::Text;
                if (laterText) {
                    pw += justifyExtra;
                    justified += justifyExtra;
                }
            }
            switch (it.type) {
            case Item::Text: {
                const ComputedStyle& ts = *it.box->style;
                const Font* f = fontOf(ts);
                float shift = baselineShift(it.box->parent, b);
                Fragment fr;
                // The rectangle spans the font's ascent and descent, not the line height, so it
                // can be lower or taller than the line.
                fr.rect = {ix, baseline + shift - f->metrics().ascent, pw,
                           f->metrics().ascent + f->metrics().descent};
                fr.start = it.start;
                fr.end = it.end;
                fr.line = lineIndex;
                it.box->fragments.push_back(fr);
                // Every inline box around the text, up to the root, must reach at least as far as
                // the text does.
                for (LayoutBox* ib = it.box->parent; ib && ib != b && ib->kind == BoxKind::Inline;
                     ib = ib->parent) {
                    auto sp = spans.find(ib);
                    if (sp == spans.end()) {
                        spans[ib] = {ix, ix + pw};
                        spanOrder.push_back(ib);
                    } else {
                        sp->second.first = std::min(sp->second.first, ix);
                        sp->second.second = std::max(sp->second.second, ix + pw);
                    }
                }
                break;
            }
            case Item::Open:
            case Item::Close: {
                LayoutBox* ib = it.box;
                // The item's width includes the margin, which the box's rectangle must not cover.
                // With margin 5, border 1 and padding 4 at ix 100, the box starts at 105 and its
                // contents at 110.
                float start = it.type == Item::Open ? ix + ib->margin[3] : ix;
                float end = it.type == Item::Open ? ix + p.width : ix + p.width - ib->margin[1];
                for (LayoutBox* a = ib; a && a != b && a->kind == BoxKind::Inline; a = a->parent) {
                    auto sp = spans.find(a);
                    if (sp == spans.end()) {
                        spans[a] = {start, end};
                        spanOrder.push_back(a);
                    } else {
                        sp->second.first = std::min(sp->second.first, start);
                        sp->second.second = std::max(sp->second.second, end);
                    }
                }
                break;
            }
            case Item::Atomic: {
                LayoutBox* a = it.box;
                float mh = a->h + a->margin[0] + a->margin[2];
                float bl = a->baseline >= 0 ? a->margin[0] + a->baseline : mh;
                float shift = baselineShift(a->parent, b);
                VerticalAlign va = a->style->verticalAlign;
                float top;
                // These branches mirror the sizing pass above. A change to one needs the same
                // change in the other, or the box will no longer fit the height computed for the
                // line.
                if (va == VerticalAlign::Top)
                    top = y;
                else if (va == VerticalAlign::Bottom)
                    top = y + lineHeight - mh;
                else if (va == VerticalAlign::Middle) {
                    const ComputedStyle& ps = a->parent && a->parent->style ? *a->parent->style : s;
                    top = baseline + shift - fontOf(ps)->metrics().xHeight / 2 - mh / 2;
                } else if (va == VerticalAlign::TextTop || va == VerticalAlign::TextBottom) {
                    const ComputedStyle& ps = a->parent && a->parent->style ? *a->parent->style : s;
                    const auto& m = fontOf(ps)->metrics();
                    top = va == VerticalAlign::TextTop ? baseline + shift - m.ascent
                                                       : baseline + shift + m.descent - mh;
                } else {
                    if (va == VerticalAlign::Sub)
                        shift += std::floor(s.fontSize / 5 + 1);
                    else if (va == VerticalAlign::Super)
                        shift -= std::floor(s.fontSize / 3 + 1);
                    else if (va == VerticalAlign::Length)
                        shift -= a->style->verticalAlignLength.resolve(
                            usedLineHeight(*a->style, fontOf(*a->style)));
                    top = baseline + shift - bl;
                }
                // ix and top are margin edges, while the box's position excludes its margins.
                a->x = ix + a->margin[3];
                a->y = top + a->margin[0];
                for (LayoutBox* ib = a->parent; ib && ib != b && ib->kind == BoxKind::Inline;
                     ib = ib->parent) {
                    auto sp = spans.find(ib);
                    if (sp == spans.end()) {
                        spans[ib] = {ix, ix + p.width};
                        spanOrder.push_back(ib);
                    } else {
                        sp->second.first = std::min(sp->second.first, ix);
                        sp->second.second = std::max(sp->second.second, ix + p.width);
                    }
                }
                break;
            }
            case Item::Break: {
                // A <br> gets a zero-width fragment that marks its place. A preserved newline has
                // a text box here and gets none.
                if (it.box->kind == BoxKind::LineBreak) {
                    Fragment fr;
                    const Font* f = fontOf(*it.box->style);
                    fr.rect = {ix, baseline - f->metrics().ascent, 0,
                               f->metrics().ascent + f->metrics().descent};
                    fr.line = lineIndex;
                    it.box->fragments.push_back(fr);
                }
                break;
            }
            default:
                break;
            }
        }
        for (LayoutBox* ib : spanOrder) {
            const ComputedStyle& is = *ib->style;
            const Font* f = fontOf(is);
            float shift = baselineShift(ib, b);
            Fragment fr;
            auto& sp = spans[ib];
            // Vertical padding and border extend the rectangle around the text but were not
            // counted in the line height, so they may overlap neighbouring lines. A box broken
            // over several lines gets one fragment per line, each covering its part.
            fr.rect = {sp.first, baseline + shift - f->metrics().ascent - ib->padding[0] - ib->border[0],
                       sp.second - sp.first,
                       f->metrics().ascent + f->metrics().descent + ib->padding[0] + ib->padding[2] +
                           ib->border[0] + ib->border[2]};
            fr.line = lineIndex;
            ib->fragments.push_back(fr);
        }
        g_lineAligned = nullptr;
        for (LayoutBox* st : blockStatics)
            if (!lineEmpty)
                st->staticY = y + lineHeight;
        if (!lineEmpty) {
            // Overwritten by each line with content, so the last such line decides the block's
            // baseline.
            b->baseline = baseline;
            maxRight = std::max(maxRight, offset + used);
            y += lineHeight;
            // Cleared only by a line with content, so the text indent is not used up by an empty
            // line.
            firstLine = false;
            ++lineIndex;
        } else if (forced) {
            y += lineHeight;
        }
        // y now lies below the finished line, so the floats that did not fit beside it start
        // there.
        for (LayoutBox* f : deferredFloats)
            placeFloat(f, y);
        if (line.empty() && deferredFloats.empty() && i >= items.size())
            break;
        if (line.empty() && !deferredFloats.empty() && lineEmpty) {
            // Only floats were left: they are placed.
        }
    }
    // Inline boxes with no item on any line (empty spans): a zero-width
    // fragment where they would be.
    std::vector<LayoutBox*> all(b->children.begin(), b->children.end());
    while (!all.empty()) {
        LayoutBox* x = all.back();
        all.pop_back();
        if (x->kind == BoxKind::Inline) {
            if (x->fragments.empty()) {
                const Font* f = fontOf(*x->style);
                Fragment fr;
                fr.rect = {left0, top0, 0, f->metrics().ascent + f->metrics().descent};
                x->fragments.push_back(fr);
            }
            all.insert(all.end(), x->children.begin(), x->children.end());
        }
    }
    // The rightmost line edge in b's own coordinates, with the right padding and border added.
    b->contentRight = left0 + maxRight + b->padding[1] + b->border[1];
    return y - top0;
}

// Adds up item widths without building lines. For words of 20, 22 and 18 with spaces of 4, the
// minimum is the widest word, 22, and the maximum the whole line, 68. With wrapping off no item
// offers a break, so the words add up and the minimum is 68 too.
IntrinsicWidths Layouter::inlineIntrinsic(LayoutBox* b) {
    IntrinsicWidths r;
    // The collector runs twice because atomic boxes and floats are measured by their min width in
    // the first pass and their max width in the second.
    for (int pass = 0; pass < 2; ++pass) {
        bool minMode = pass == 0;
        InlineCollector collector(*this, b, -1, true, minMode);
        collector.run();
        float line = 0, word = 0;
        for (const Item& it : collector.items) {
            switch (it.type) {
            case Item::Break:
                r.max = std::max(r.max, line);
                line = 0;
                r.min = std::max(r.min, word);
                word = 0;
                break;
            case Item::Float:
                // A float can stand on a line of its own, so it bounds the minimum by itself
                // without joining the current word. For the maximum it is taken to sit beside the
                // text.
                r.min = std::max(r.min, it.width);
                line += it.width;
                break;
            case Item::OutOfFlow:
                break;
            default:
                line += it.width;
                // The trailing space is left out when a break follows, because it would hang
                // there. Without a break it lies inside the unbreakable run and counts.
                word += it.width - (it.breakAfter ? it.spaceWidth : 0);
                if (it.breakAfter || it.type == Item::Atomic) {
                    r.min = std::max(r.min, word);
                    word = 0;
                }
                if (it.type == Item::Atomic)
                    r.min = std::max(r.min, it.width);
            }
            // Trailing space of the last word on a line does not count.
        }
        // The last word has no break after it, so the loop may end before recording it.
        r.min = std::max(r.min, word);
        // Drop one trailing collapsible space from the line.
        if (!collector.items.empty()) {
            const Item& last = collector.items.back();
            if (last.type == Item::Text)
                line -= last.spaceWidth;
        }
        r.max = std::max(r.max, line);
        if (minMode) {
            // The first pass summed its line from min widths, so its maximum is thrown away and
            // only the minimum carries over.
            float keep = r.min;
            r = IntrinsicWidths();
            r.min = keep;
        }
    }
    // Negative margins can make a line shorter than one of its words. A word of 50 with a space of
    // 4, then a margin of -30 and text of 10, sums to 34, and the maximum is raised to 50.
    r.max = std::max(r.max, r.min);
    return r;
}

}  // namespace wke
