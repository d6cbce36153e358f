// Box tree construction (CSS 2.1 §9.2: anonymous block and inline boxes),
// the layout entry point and the queries over the result.
#include "layout/LayoutTree.h"

#include "core/Text.h"
#include "dom/Document.h"
#include "layout/Layouter.h"
#include "layout/Transform.h"
#include "loader/InlineSvg.h"
#include "loader/SvgImage.h"
#include "style/PropertyTable.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace wke {

Rect Rect::united(const Rect& o) const {
    if (w <= 0 && h <= 0)
        return o;
    if (o.w <= 0 && o.h <= 0)
        return *this;
    float l = std::min(x, o.x), t = std::min(y, o.y);
    return {l, t, std::max(right(), o.right()) - l, std::max(bottom(), o.bottom()) - t};
}

bool LayoutBox::establishesBfc() const {
    if (kind != BoxKind::Block || !style)
        return true;
    if (!parent)
        return true;
    if (atomic || isFloat() || isOutOfFlow())
        return true;
    if (style->scrolls() || style->hasItems())
        return true;
    // Size containers (container-type) have layout containment.
    if (style->containerType != ComputedStyle::ContainerType::Normal)
        return true;
    if (style->display == Display::TableCell || style->display == Display::Table ||
        style->display == Display::InlineTable)
        return true;
    if (parent && parent->style && parent->style->hasItems() && !anonymous)
        return true;
    return false;
}

bool LayoutBox::fixedToViewport() const {
    if (!style || style->position != Position::Fixed || kind != BoxKind::Block)
        return false;
    for (const LayoutBox* p = parent; p; p = p->parent)
        if (p->style && p->kind == BoxKind::Block && containsFixedBoxes(*p->style))
            return false;
    return true;
}

namespace {

// A rect's four corners, mapped one transform after another.
struct Quad {
    float x[4], y[4];
    explicit Quad(const Rect& r) : x{r.x, r.right(), r.right(), r.x}, y{r.y, r.y, r.bottom(), r.bottom()} {}
    void move(float dx, float dy) {
        for (int k = 0; k < 4; ++k)
            x[k] += dx, y[k] += dy;
    }
    Rect bounds() const {
        float l = std::min({x[0], x[1], x[2], x[3]}), t = std::min({y[0], y[1], y[2], y[3]});
        float r = std::max({x[0], x[1], x[2], x[3]}), b = std::max({y[0], y[1], y[2], y[3]});
        return {l, t, r - l, b - t};
    }
};

// Transforms apply to block-level and atomic inline boxes only.
bool transformsBox(const LayoutBox* b) {
    return b->kind == BoxKind::Block && b->style && b->style->transform != "none";
}

// Maps q through b's transform, about b's border box.
void applyTransform(const LayoutBox* b, Quad& q, float zoom) {
    Rect r = b->borderBox();
    Affine m;
    if (!parseTransform(b->style->transform, b->style->transformOrigin, r.w, r.h, zoom, m))
        return;
    for (int k = 0; k < 4; ++k) {
        float ox, oy;
        m.apply(q.x[k] - r.x, q.y[k] - r.y, ox, oy);
        q.x[k] = ox + r.x;
        q.y[k] = oy + r.y;
    }
}

}  // namespace

LayoutTree::LayoutTree() = default;
LayoutTree::~LayoutTree() = default;

LayoutBox* LayoutTree::make() {
    if (used_ == arena_.size()) {
        arena_.emplace_back();
        return &arena_[used_++];
    }
    LayoutBox& box = arena_[used_++];
    std::vector<LayoutBox*> children = std::move(box.children);
    std::vector<Fragment> fragments = std::move(box.fragments);
    std::wstring text = std::move(box.text);
    box = LayoutBox();
    children.clear();
    fragments.clear();
    text.clear();
    box.children = std::move(children);
    box.fragments = std::move(fragments);
    box.text = std::move(text);
    return &box;
}

LayoutBox* LayoutTree::boxFor(const Node* node) const {
    auto it = byNode_.find(node);
    return it == byNode_.end() ? nullptr : it->second;
}

class LayoutBuilder {
public:
    LayoutBuilder(LayoutTree& tree, const ImageSizeReader& images) : tree_(tree), images_(images) {}

    LayoutBox* buildElement(Element* e, LayoutBox* parent) {
        const ComputedStyle* s = e->computedStyle();
        if (!s || s->display == Display::None)
            return nullptr;
        if (s->display == Display::Contents) {
            buildChildren(e, parent);
            return nullptr;
        }
        LayoutBox* box = tree_.make();
        box->element = e;
        box->node = e;
        box->style = s;
        box->parent = parent;
        tree_.byNode_[e] = box;
        classify(box);
        if (parent)
            parent->children.push_back(box);
        if (!box->replaced) {
            addPseudo(e, box, 0);
            buildChildren(e, box);
            addPseudo(e, box, 1);
        }
        return box;
    }

    void fixUp(LayoutBox* box) {
        for (LayoutBox* c : box->children)
            fixUp(c);
        if (box->kind != BoxKind::Block || box->replaced)
            return;
        if (box->style->hasItems()) {
            wrapForFlex(box);
            return;
        }
        // A block container holds either only block-level boxes or only
        // inline-level ones (floats and positioned boxes go with either).
        bool hasBlock = false, hasInline = false;
        for (LayoutBox* c : box->children) {
            if (c->isOutOfFlow() || c->isFloat())
                continue;
            if (c->isBlockLevel())
                hasBlock = true;
            else
                hasInline = true;
        }
        if (!hasBlock) {
            box->childrenInline = true;
            return;
        }
        box->childrenInline = false;
        if (!hasInline)
            return;
        std::vector<LayoutBox*> out, run;
        auto flush = [&] {
            if (run.empty())
                return;
            bool meaningful = false;
            for (LayoutBox* c : run)
                if (!isCollapsibleSpace(c))
                    meaningful = true;
            if (meaningful) {
                LayoutBox* anon = anonymousBlock(box);
                anon->childrenInline = true;
                for (LayoutBox* c : run) {
                    c->parent = anon;
                    anon->children.push_back(c);
                }
                out.push_back(anon);
            } else {
                for (LayoutBox* c : run)
                    if (c->isOutOfFlow() || c->isFloat())
                        out.push_back(c);
            }
            run.clear();
        };
        for (LayoutBox* c : box->children) {
            if (c->isBlockLevel() && !c->isOutOfFlow() && !c->isFloat()) {
                flush();
                out.push_back(c);
            } else {
                run.push_back(c);
            }
        }
        flush();
        box->children = std::move(out);
    }

private:
    static bool isCollapsibleSpace(const LayoutBox* b) {
        if (b->kind != BoxKind::Text)
            return false;
        if (b->style && b->style->preservesSpaces())
            return false;
        const Node* n = b->node;
        std::string_view t =
            n && n->isText() ? std::string_view(static_cast<const Text*>(n)->data()) : std::string_view();
        if (b->pseudo >= 0)
            return false;
        for (char ch : t)
            if (!isHtmlSpace(ch))
                return false;
        return true;
    }

    LayoutBox* anonymousBlock(LayoutBox* parent) {
        LayoutBox* anon = tree_.make();
        anon->anonymous = true;
        anon->parent = parent;
        auto s = std::make_shared<ComputedStyle>();
        inheritFrom(*s, *parent->style);  // every inherited property, from the table
        s->display = Display::Block;
        for (float& w : s->borderWidth)
            w = 0;  // no border style: no border
        anon->ownStyle = s;
        anon->style = s.get();
        return anon;
    }

    // Flex items: every in-flow child is blockified; runs of text become
    // anonymous block items.
    void wrapForFlex(LayoutBox* box) {
        std::vector<LayoutBox*> out, run;
        auto flush = [&] {
            bool meaningful = false;
            for (LayoutBox* c : run)
                if (!isCollapsibleSpace(c))
                    meaningful = true;
            if (meaningful) {
                LayoutBox* anon = anonymousBlock(box);
                anon->childrenInline = true;
                for (LayoutBox* c : run) {
                    c->parent = anon;
                    anon->children.push_back(c);
                }
                out.push_back(anon);
            }
            run.clear();
        };
        for (LayoutBox* c : box->children) {
            if (c->kind == BoxKind::Block) {
                flush();
                c->atomic = false;  // items are block-level in the flex context
                out.push_back(c);
            } else {
                run.push_back(c);
            }
        }
        flush();
        box->children = std::move(out);
        box->childrenInline = false;
    }

    void classify(LayoutBox* box) {
        const ComputedStyle* s = box->style;
        Element* e = box->element;
        static const char* const kReplaced[] = {"img",    "input",  "textarea", "select",   "iframe", "video",
                                                "canvas", "object", "embed",    "progress", "meter"};
        bool replaced = false;
        if (e)
            for (const char* t : kReplaced)
                replaced |= e->hasTag(t);
        if (e && isOuterSvg(*e))
            replaced = true;  // drawn from its subtree
        if (e && e->hasTag("br")) {
            box->kind = BoxKind::LineBreak;
            return;
        }
        if (replaced) {
            box->replaced = true;
            box->kind = BoxKind::Block;
            box->atomic = s->isInlineLevel() || s->display == Display::Inline;
            replacedSize(box);
            return;
        }
        if (s->display == Display::Inline) {
            box->kind = BoxKind::Inline;
            return;
        }
        box->kind = BoxKind::Block;
        box->atomic = s->isInlineLevel();
    }

    void replacedSize(LayoutBox* box) {
        Element* e = box->element;
        const ComputedStyle* s = box->style;
        float w = 0, h = 0;
        const float z = tree_.zoom();  // intrinsic sizes are CSS pixels
        const Font* font = fontOf(*s);
        auto attrNumber = [&](const char* name, float& out) {
            const std::string* v = e->attribute(name);
            if (!v)
                return false;
            char* end;
            double d = strtod(v->c_str(), &end);
            if (end == v->c_str() || d < 0 || d > 1e6)
                return false;
            out = float(d);
            return true;
        };
        if (isOuterSvg(*e)) {
            // width and height (absolute lengths), else through the
            // viewBox's ratio, else 300 x 150; a viewBox alone gives only
            // the ratio.
            float iw, ih;
            svgSize(e->attribute("width"), e->attribute("height"), e->attribute("viewBox"), s->fontSize / z)
                .natural(iw, ih, box->ratioOnly);
            w = iw * z, h = ih * z;
            box->hasIntrinsicRatio = true;
        } else if (e->hasTag("img") || e->hasTag("video") || e->hasTag("canvas") || e->hasTag("object") ||
                   e->hasTag("embed")) {
            float iw = 0, ih = 0;
            bool ratioOnly = false;
            bool known = images_ && images_(e, iw, ih, ratioOnly);
            if (e->hasTag("canvas") || e->hasTag("video")) {
                iw = 300 * z, ih = 150 * z;
                known = true;
            }
            float aw = 0, ah = 0;
            bool hasW = attrNumber("width", aw), hasH = attrNumber("height", ah);
            aw *= z, ah *= z;
            if (known) {
                w = iw, h = ih;
                box->hasIntrinsicRatio = iw > 0 && ih > 0;
                box->ratioOnly = ratioOnly && box->hasIntrinsicRatio && !hasW && !hasH;
            }
            if (hasW)
                w = aw;
            if (hasH)
                h = ah;
            if (hasW && !hasH && box->hasIntrinsicRatio)
                h = aw * ih / iw;
            if (hasH && !hasW && box->hasIntrinsicRatio)
                w = ah * iw / ih;
        } else if (e->hasTag("iframe")) {
            w = 300, h = 150;
            float a;
            if (attrNumber("width", a))
                w = a;
            if (attrNumber("height", a))
                h = a;
            w *= z, h *= z;
        } else if (e->hasTag("input")) {
            std::string type = asciiLower(e->attributeOr("type", "text"));
            if (type == "checkbox" || type == "radio") {
                w = h = 13 * z;
            } else if (type == "button" || type == "submit" || type == "reset") {
                std::string label = e->attributeOr("value", type == "submit"  ? "Submit"
                                                            : type == "reset" ? "Reset"
                                                                              : "");
                w = font->width(toUtf16(label));
                h = usedLineHeight(*s, font);
            } else {
                // A text field of "size" average characters (20 by default),
                // plus room for one wide character.
                float size = 20;
                attrNumber("size", size);
                if (size <= 0)
                    size = 20;
                const FontMetrics& m = font->metrics();
                w = m.avgCharWidth * size + std::max(0.0f, m.maxCharWidth - m.avgCharWidth);
                h = usedLineHeight(*s, font);
            }
        } else if (e->hasTag("textarea")) {
            float cols = 20, rows = 2;
            attrNumber("cols", cols);
            attrNumber("rows", rows);
            // Columns of average characters and a scroll bar's width.
            w = font->metrics().avgCharWidth * std::max(1.0f, cols) + 16 * z;
            h = usedLineHeight(*s, font) * std::max(1.0f, rows);
        } else if (e->hasTag("select")) {
            float widest = 0;
            for (Node* n = e->firstChild(); n; n = n->nextInPreOrder(e))
                if (n->isElement() && static_cast<Element*>(n)->hasTag("option"))
                    widest =
                        std::max(widest, font->width(toUtf16(std::string(trimWhitespace(n->textContent())))));
            w = widest + 20 * z;  // the drop-down arrow
            h = usedLineHeight(*s, font);
        } else if (e->hasTag("progress") || e->hasTag("meter")) {
            w = 160 * z, h = 16 * z;
        }
        box->intrinsicWidth = w;
        box->intrinsicHeight = h;
        // Controls that show text sit on that text's baseline.
        box->textBaseline = e->hasTag("input") || e->hasTag("select");
    }

    void addPseudo(Element* e, LayoutBox* parent, int which) {
        const ComputedStyle* ps = e->pseudoStyle(which);
        if (!ps || ps->display == Display::None || !ps->hasContent)
            return;
        LayoutBox* box = tree_.make();
        box->pseudo = which;
        box->style = ps;
        box->parent = parent;
        box->kind = ps->display == Display::Inline ? BoxKind::Inline : BoxKind::Block;
        box->atomic = box->kind == BoxKind::Block && ps->isInlineLevel();
        parent->children.push_back(box);
        if (!ps->content.empty()) {
            LayoutBox* text = tree_.make();
            text->kind = BoxKind::Text;
            text->style = ps;
            text->parent = box;
            text->pseudo = which;
            text->text = toUtf16(ps->content);
            box->children.push_back(text);
        }
    }

    void buildChildren(Element* e, LayoutBox* box) {
        for (Node* c = e->firstChild(); c; c = c->nextSibling()) {
            if (c->isElement()) {
                buildElement(static_cast<Element*>(c), box);
            } else if (c->isText()) {
                if (static_cast<Text*>(c)->data().empty())
                    continue;
                LayoutBox* t = tree_.make();
                t->kind = BoxKind::Text;
                t->node = c;
                t->style = box->style;
                t->parent = box;
                tree_.byNode_[c] = t;
                box->children.push_back(t);
            }
        }
    }

    LayoutTree& tree_;
    const ImageSizeReader& images_;
};

void LayoutTree::build(Document* document, float vw, float vh, const ImageSizeReader& images) {
    paintOrder_.clear();
    paintOrderStale_ = true;
    used_ = 0;
    // Boxes the new tree does not use are let go when it is built.
    struct Trim {
        LayoutTree& tree;
        ~Trim() { tree.arena_.resize(tree.used_); }
    } trim{*this};
    byNode_.clear();
    root_ = nullptr;
    vw_ = vw;
    vh_ = vh;
    docW_ = vw;
    docH_ = vh;
    Element* html = document ? document->documentElement() : nullptr;
    if (!html)
        return;
    LayoutBuilder builder(*this, images);
    root_ = builder.buildElement(html, nullptr);
    if (!root_)
        return;
    if (root_->kind != BoxKind::Block)
        root_->kind = BoxKind::Block;
    root_->atomic = false;
    builder.fixUp(root_);
    // Forget scroll offsets of elements that went away.
    for (auto it = scroll_.begin(); it != scroll_.end();)
        it = it->first && !byNode_.count(it->first) ? scroll_.erase(it) : std::next(it);

    Layouter layouter(*this, vw, vh);
    layouter.quirks = document->mode() == Document::Mode::Quirks;
    layouter.lineHeightQuirk = document->mode() != Document::Mode::NoQuirks;
    FloatContext floats;
    layouter.floats = &floats;
    layouter.layout(root_, vw, vh);
    // The root's margins are not collapsed with anything.
    root_->x = root_->margin[3];
    root_->y = root_->margin[0];
    layouter.place(root_, 0, 0);
    layouter.layoutOutOfFlow(root_);
    docW_ = std::max(vw, root_->x + std::max(root_->w, root_->contentRight) + root_->margin[1]);
    docH_ = std::max(vh, root_->y + std::max(root_->h, root_->contentBottom) + root_->margin[2]);
    // The document's overflow: every box's extent (cheap enough here), a
    // transformed one's as transformed.
    bool anyTransform = false;
    for (size_t i = 0; i < used_ && !anyTransform; ++i)
        anyTransform = transformsBox(&arena_[i]);
    for (size_t i = 0; i < used_; ++i) {
        LayoutBox* b = &arena_[i];
        if (b->kind != BoxKind::Block || b->fixedToViewport())
            continue;
        bool clipped = false;
        for (LayoutBox* p = b->parent; p && !clipped; p = p->parent)
            clipped = p->isScrollContainer() || p->fixedToViewport();
        if (clipped)
            continue;
        Rect r = anyTransform ? transformed(b, b->borderBox()) : b->borderBox();
        docW_ = std::max(docW_, r.right());
        docH_ = std::max(docH_, r.bottom());
    }
    // Inside scroll containers, transformed boxes (and what they hold)
    // extend the container's scrollable overflow as transformed.
    if (anyTransform) {
        for (size_t i = 0; i < used_; ++i) {
            LayoutBox* b = &arena_[i];
            if (b->kind != BoxKind::Block)
                continue;
            bool underTransform = false;
            LayoutBox* container = nullptr;
            for (LayoutBox* p = b; p; p = p->parent) {
                if (p != b && (p->isScrollContainer() || p->fixedToViewport())) {
                    container = p->isScrollContainer() && p != root_ ? p : nullptr;
                    break;
                }
                underTransform |= transformsBox(p);
            }
            if (!container || !underTransform)
                continue;
            Rect r = transformed(b, b->borderBox(), container);
            container->contentRight =
                std::max(container->contentRight,
                         r.right() - container->x + container->padding[1] + container->border[1]);
            container->contentBottom =
                std::max(container->contentBottom,
                         r.bottom() - container->y + container->padding[2] + container->border[2]);
        }
    }
}

Rect LayoutTree::transformed(const LayoutBox* box, const Rect& r, const LayoutBox* upTo) const {
    Quad q(r);
    bool any = false;
    for (const LayoutBox* p = box; p && p != upTo; p = p->parent)
        if (transformsBox(p)) {
            applyTransform(p, q, zoom_);
            any = true;
        }
    return any ? q.bounds() : r;
}

Rect LayoutTree::toViewport(const LayoutBox* box, const Rect& r) const {
    Quad q(r);
    bool fixed = false;
    for (const LayoutBox* p = box; p; p = p->parent) {
        // The content of a scroll container moves by its offset, then the
        // container (with its content) by its transform and sticky shift.
        if (p != box && p->element && p->isScrollContainer() && p != root_) {
            float sx, sy;
            scroll(p->element, sx, sy);
            q.move(-sx, -sy);
        }
        if (transformsBox(p))
            applyTransform(p, q, zoom_);
        float dx, dy;
        stickyOffset(p, dx, dy);
        q.move(dx, dy);
        if (p->fixedToViewport()) {
            fixed = true;
            break;
        }
    }
    if (!fixed) {
        float sx, sy;
        scroll(nullptr, sx, sy);
        q.move(-sx, -sy);
    }
    return q.bounds();
}

void LayoutTree::stickyOffset(const LayoutBox* b, float& dx, float& dy) const {
    dx = dy = 0;
    if (!b->style || b->style->position != Position::Sticky || b->kind != BoxKind::Block || !b->parent)
        return;
    const ComputedStyle& s = *b->style;
    // The sticky view: the scrollport (content box) of the nearest scroll
    // container, or the viewport, where the box's document rect is now.
    Rect view{0, 0, vw_, vh_};
    bool found = false;
    for (const LayoutBox* p = b->parent; p && !found; p = p->parent) {
        if (p->element && p->isScrollContainer() && p != root_) {
            float sx, sy;
            scroll(p->element, sx, sy);
            view = p->contentBox();
            view.x += sx;
            view.y += sy;
            found = true;
        } else if (p->fixedToViewport()) {
            found = true;  // the viewport, which does not move the fixed box
        }
    }
    if (!found) {
        float sx, sy;
        scroll(nullptr, sx, sy);
        view.x = sx;
        view.y = sy;
    }
    // The containing block's content box, less the box's margins, bounds
    // the shift.
    const LayoutBox* cb = b->parent;
    while (cb->parent && (cb->kind != BoxKind::Block || cb->anonymous))
        cb = cb->parent;
    // Cells and rows move within their table (sticky table headers).
    auto inTable = [](const LayoutBox* x) {
        Display d = x->style ? x->style->display : Display::Block;
        return d == Display::TableCell || d == Display::TableRow || d == Display::TableRowGroup ||
               d == Display::TableHeaderGroup || d == Display::TableFooterGroup;
    };
    if (inTable(b))
        while (cb->parent && (inTable(cb) || cb->anonymous))
            cb = cb->parent;
    Rect limit = cb->contentBox();
    limit.x += b->margin[3];
    limit.y += b->margin[0];
    limit.w -= b->margin[1] + b->margin[3];
    limit.h -= b->margin[0] + b->margin[2];
    Rect box = b->borderBox();
    const Length* inset = s.offset;  // t r b l
    if (!inset[1].isAuto()) {
        float delta = view.right() - inset[1].resolve(view.w) - box.right();
        delta = std::max(delta, limit.x - box.x);
        if (delta < 0)
            dx += delta;
    }
    if (!inset[3].isAuto()) {
        float delta = view.x + inset[3].resolve(view.w) - box.x;
        delta = std::min(delta, limit.right() - box.right());
        if (delta > 0)
            dx += delta;
    }
    if (!inset[2].isAuto()) {
        float delta = view.bottom() - inset[2].resolve(view.h) - box.bottom();
        delta = std::max(delta, limit.y - box.y);
        if (delta < 0)
            dy += delta;
    }
    if (!inset[0].isAuto()) {
        float delta = view.y + inset[0].resolve(view.h) - box.y;
        delta = std::min(delta, limit.bottom() - box.bottom());
        if (delta > 0)
            dy += delta;
    }
}

std::vector<Rect> LayoutTree::clientRects(const Element* element) const {
    std::vector<Rect> out;
    LayoutBox* box = boxFor(element);
    if (!box)
        return out;
    if (box->kind == BoxKind::Inline) {
        for (const Fragment& f : box->fragments)
            out.push_back(f.rect);
        if (out.empty())
            out.push_back({box->x, box->y, 0, 0});
    } else {
        out.push_back(box->borderBox());
    }
    return out;
}

void LayoutTree::setScroll(const Element* element, float x, float y) {
    scroll_[element] = {x, y};
    paintOrderStale_ = true;
}

void LayoutTree::scroll(const Element* element, float& x, float& y) const {
    auto it = scroll_.find(element);
    x = it == scroll_.end() ? 0 : it->second.first;
    y = it == scroll_.end() ? 0 : it->second.second;
}

void LayoutTree::scrollOffsetAbove(const LayoutBox* box, float& x, float& y) const {
    x = y = 0;
    bool fixed = false;
    for (const LayoutBox* p = box; p; p = p->parent) {
        if (p != box && p->element && p->isScrollContainer() && p != root_) {
            float sx, sy;
            scroll(p->element, sx, sy);
            x += sx;
            y += sy;
        }
        float dx, dy;
        stickyOffset(p, dx, dy);
        x -= dx;
        y -= dy;
        // Scroll containers around a box fixed to the viewport move it not.
        if (p->fixedToViewport()) {
            fixed = true;
            break;
        }
    }
    if (!fixed) {
        float sx, sy;
        scroll(nullptr, sx, sy);
        x += sx;
        y += sy;
    }
}

}  // namespace wke
