/*
 * Turns a laid-out page into pixels, and reduces the same layout to hashed items that show what
 * changed since the last paint. A paint fills the page background, then walks the tree's paint
 * order entry by entry: each box is moved from layout to view coordinates, clipped, and drawn as
 * decorations, content, marker and outline, with scrollbars drawn over the result. Boxes with
 * opacity, a filter or a transform are first drawn with their descendants into a separate buffer,
 * then composited. One Context carries the canvas, scroll, clock and the earliest time another
 * paint is wanted; group painting swaps its canvas and area and must put them back. The zoom
 * global has to be set before style text is parsed, so both entry points set it first. Item hashes
 * must cover whatever the drawing code reads, and item bounds whatever it can touch, or stale
 * pixels stay on screen.
 */
#include "painting/Painter.h"

#include "css/Color.h"
#include "editing/ControlState.h"
#include "editing/TextSelection.h"
#include "layout/LayoutTree.h"
#include "page/Rendering.h"
#include "layout/Transform.h"
#include "loader/ImageSource.h"
#include "loader/InlineSvg.h"
#include "painting/Effects.h"
#include "painting/Gradient.h"
#include "painting/ScrollbarGeometry.h"
#include "painting/TextPainter.h"
#include "painting/Theme.h"
#include "style/ComputedStyle.h"
#include "style/PropertyTable.h"
#include "text/Font.h"
#include "text/WebFonts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <unordered_map>
#include <sstream>

namespace wke {

namespace {

// Device pixels per CSS pixel of the document being painted: lengths that
// styles keep as text (shadows, background sizes and positions) and images'
// natural sizes are CSS pixels. Set at the start of each paint (main thread).
float gZoom = 1;

// The looked-up font is kept in the style's slot, so the cache is asked once per style and later
// calls only read a pointer. Callers dereference the result without testing it.
const Font* fontOf(const ComputedStyle& s) {
    if (!s.fontSlot.font)
        s.fontSlot.font = FontCache::instance().font(s);
    return s.fontSlot.font;
}

// The element whose background paints the whole canvas.
const Element* canvasBackgroundElement(const Document* d) {
    // The html element is tried before body, and the first that is displayed and has a colour with
    // some alpha or a background layer wins. With neither, the result is null and the canvas gets
    // its default colour. paintBoxDecorations uses the same choice to skip the owner's own
    // background, so the two must agree.
    if (!d)
        return nullptr;
    for (const Element* e : {const_cast<Document*>(d)->documentElement(), const_cast<Document*>(d)->body()}) {
        const ComputedStyle* s = e ? e->computedStyle() : nullptr;
        if (s && s->display != Display::None && ((s->backgroundColor >> 24) || !s->backgroundLayers.empty()))
            return e;
    }
    return nullptr;
}

// Corners run clockwise from the top left: 0 top left, 1 top right, 2 bottom right, 3 bottom left.
// Horizontal radii resolve their percentages against the width and vertical ones against the
// height.
Radii radiiOf(const ComputedStyle& s, const Rect& r) {
    Radii out;
    for (int i = 0; i < 4; ++i) {
        out.r[i] = std::max(0.0f, s.borderRadius[i].resolve(r.w));
        out.ry[i] = std::max(0.0f, s.borderRadiusY[i].resolve(r.h));
        if (out.r[i] <= 0 || out.ry[i] <= 0)
            out.r[i] = out.ry[i] = 0;  // one zero radius makes a square corner
    }
    // Radii that do not fit shrink together.
    float f = 1;
    // Finds the tightest side. With radii 80 and 40 along a side of 100, the ratio is 100 / 120 =
    // 0.83. The test on a + b keeps a negative side with zero radii from dividing by zero.
    auto fit = [&](float a, float b, float side) {
        if (a + b > side && a + b > 0)
            f = std::min(f, side / (a + b));
    };
    fit(out.r[0], out.r[1], r.w);
    fit(out.r[3], out.r[2], r.w);
    fit(out.ry[0], out.ry[3], r.h);
    fit(out.ry[1], out.ry[2], r.h);
    // One factor scales all eight radii, so corners keep their proportions: the 80 and 40 above
    // become about 67 and 33, which just fill the side.
    if (f < 1)
        for (int i = 0; i < 4; ++i)
            out.r[i] *= f, out.ry[i] *= f;
    return out;
}

Rect shifted(const Rect& r, float dx, float dy) { return {r.x + dx, r.y + dy, r.w, r.h}; }
// A negative d shrinks the rect and can turn its size negative when the box is small; paintOutline
// tests for that before drawing.
Rect inflated(const Rect& r, float d) { return {r.x - d, r.y - d, r.w + 2 * d, r.h + 2 * d}; }

// A style's shadow layers with their colours resolved against its color.
std::vector<Shadow> resolvedShadows(const ShadowList& list, uint32_t currentColor) {
    // Works on copies, so the style keeps its currentColor flag and resolves afresh if the colour
    // changes. A style without shadows gives an empty vector.
    std::vector<Shadow> out;
    if (list)
        for (Shadow sh : *list.get()) {
            sh.color = sh.colorIn(currentColor);
            sh.currentColor = false;
            out.push_back(sh);
        }
    return out;
}

float shadowReach(const ComputedStyle& s, bool text = false) {
    float reach = 0;
    for (const Shadow& sh : resolvedShadows(text ? s.textShadow : s.boxShadow, s.color))
        if (!sh.inset)
            reach =
                std::max(reach, std::max(std::fabs(sh.x), std::fabs(sh.y)) + sh.blur * 1.5f + sh.spread + 1);
    return reach;
}

// State of one paint or one item pass, handed by reference through the painters. The pointers are
// borrowed. Group painting replaces `canvas` and `area` for the length of the group; the rest
// belongs to the whole pass.
struct Context {
    Canvas* canvas;
    Document* doc;
    Rendering* rendering;
    LayoutTree* tree;
    // The document's scroll offset, taken away from what is not fixed to the viewport.
    float docSX = 0, docSY = 0;
    // One clock reading for the whole pass, so animated images and moving controls agree on the
    // time.
    double now = 0;
    // Milliseconds until something drawn here needs painting again; -1 means nothing asked.
    double wake = -1;
    const Element* canvasBg = nullptr;
    // Blocks whose ellipsis is already drawn. A line can consist of several text boxes, each its
    // own paint entry, so this has to outlive a single paintText call.
    std::set<const LayoutBox*> ellipsisDrawn;
    // The view pixels being painted. Entries without a clip of their own are clipped to it, and a
    // group with a blur widens it while its layer is painted.
    IntRect area;
    // The selected part of each text box the selection covers.
    std::unordered_map<const LayoutBox*, std::pair<size_t, size_t>> selection;

    // Indexes the selected runs by box, so that paintText and the item hashes can look up their
    // own character range directly.
    void findSelection() {
        for (const SelectedRun& r : selectedRuns(doc, *tree))
            selection[r.box] = {r.start, r.end};
    }
    // Source of the pixels of nested frames; it stays null while items are computed, when nothing
    // is drawn.
    const FrameSource* frames = nullptr;
    const std::vector<DisplayItem>* items = nullptr;  // one per paint order entry

    // Keeps the earliest request. With 400 pending, a call with 50 lowers it to 50 and a later 200
    // changes nothing; negative times are ignored.
    void wakeIn(double ms) {
        if (ms >= 0 && (wake < 0 || ms < wake))
            wake = ms;
    }
};

// The offset from layout to view coordinates. An entry's own scroll counts in both cases, the
// document's only when the entry is not fixed: entry scroll 30 and document scroll 100 give -130,
// or -30 for a fixed entry.
void entryOffset(const PaintEntry& e, const Context& c, float& dx, float& dy) {
    dx = -(e.scrollX + (e.fixed ? 0 : c.docSX));
    dy = -(e.scrollY + (e.fixed ? 0 : c.docSY));
}

// The clip rect is moved by the document's scroll alone, not by the entry's own scroll as the box
// is. Its edges are rounded one by one rather than as position plus size, so clips that share an
// edge meet on the same pixel.
IntRect entryClip(const PaintEntry& e, const Context& c) {
    if (!e.clipped)
        return c.area;
    float sx = e.fixed ? 0 : c.docSX, sy = e.fixed ? 0 : c.docSY;
    IntRect r{int(std::lround(e.clip.x - sx)), int(std::lround(e.clip.y - sy)),
              int(std::lround(e.clip.right() - sx)), int(std::lround(e.clip.bottom() - sy))};
    return r.intersected(c.area);
}

// --- backgrounds -----------------------------------------------------------

float positionPart(const std::string& token, float room, bool& ok) {
    // Turns one word into pixels within `room`, the space left once the tile is placed. Room is
    // negative when the tile is larger than its box, and percentages then still work: 50% of -40
    // is -20, which centres the overhang. A plain length is taken as CSS pixels and multiplied by
    // the zoom. A word that does not start with a number gives 0 and clears ok.
    ok = true;
    if (token == "left" || token == "top")
        return 0;
    if (token == "center")
        return room / 2;
    if (token == "right" || token == "bottom")
        return room;
    char* end = nullptr;
    float v = strtof(token.c_str(), &end);
    if (end == token.c_str()) {
        ok = false;
        return 0;
    }
    if (*end == '%')
        return room * v / 100;
    return v * gZoom;
}

// One background layer: an image (url or gradient) with its size,
// position and repeat, placed from `origin` and cut to clipRect (rounded
// by clipRadii for gradients).
struct BackgroundLayer {
    std::string image;  // url(...) or a gradient function, as written
    std::string size = "auto", position = "0% 0%", repeat = "repeat";
    std::string origin, clip;  // box names; empty: the longhands'
};

std::string urlOf(const std::string& text) {
    std::string t = text;
    size_t open = t.find('(');
    // The search for the bracket comes first, so back() is not reached with an empty string.
    if (open == std::string::npos || t.back() != ')')
        return std::string();
    std::string inner = t.substr(open + 1, t.size() - open - 2);
    size_t a = inner.find_first_not_of(" \t"), b = inner.find_last_not_of(" \t");
    if (a == std::string::npos)
        return std::string();
    inner = inner.substr(a, b - a + 1);
    // Only a matching pair of quotes is removed, and only after the spaces around it: url( "a.png"
    // ) gives a.png.
    if (inner.size() >= 2 && (inner[0] == '"' || inner[0] == '\'') && inner.back() == inner[0])
        inner = inner.substr(1, inner.size() - 2);
    return inner;
}

// Only the text is lowered, so `prefix` has to be given in lower case.
bool startsWithCi(const std::string& s, const char* prefix) {
    size_t n = strlen(prefix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    return true;
}

// The layers of a style, top first. A layer written with the shorthand
// (several layers in `background`) carries its own position, size, repeat
// and boxes; otherwise the longhands' comma lists give them, repeating.
std::vector<BackgroundLayer> backgroundLayers(const ComputedStyle& s) {
    std::vector<BackgroundLayer> out;
    if (s.backgroundLayers.empty())
        return out;
    std::vector<std::string> images = splitTopLevel(s.backgroundLayers, ',');
    std::vector<std::string> sizes = splitTopLevel(s.backgroundSize, ',');
    std::vector<std::string> positions = splitTopLevel(s.backgroundPosition, ',');
    std::vector<std::string> repeats = splitTopLevel(s.backgroundRepeat, ',');
    // Lists shorter than the image list repeat from their start: with three images and two sizes,
    // the third image takes the first size.
    auto item = [](const std::vector<std::string>& v, size_t i, const char* fallback) {
        return v.empty() ? std::string(fallback) : v[i % v.size()];
    };
    for (size_t i = 0; i < images.size(); ++i) {
        BackgroundLayer l;
        l.size = item(sizes, i, "auto");
        l.position = item(positions, i, "0% 0%");
        l.repeat = item(repeats, i, "repeat");
        // Spaces around a slash, so "center/cover" splits.
        std::string text;
        // Counts open brackets so that slashes inside url(a/b.png) stay as they are while
        // center/cover becomes three words.
        int depth = 0;
        for (char ch : images[i]) {
            depth += ch == '(' ? 1 : ch == ')' ? -1 : 0;
            if (ch == '/' && depth == 0)
                text += " / ";
            else
                text += ch;
        }
        std::vector<std::string> parts = splitTopLevel(text, ' ');
        if (parts.empty())
            continue;
        // More than one word means the shorthand form. What it leaves out falls back to initial
        // values below, not to the longhand values assigned above.
        if (parts.size() > 1) {
            std::string pos, size, repeat;
            // Tells sizes from positions, since both are plain lengths: in "0 0 / 20px 10px" the
            // first two words become the position and the last two the size.
            bool afterSlash = false;
            for (const std::string& part : parts) {
                std::string lp;
                for (char ch : part)
                    lp += char(tolower(static_cast<unsigned char>(ch)));
                uint32_t colour;
                if (part == "/") {
                    afterSlash = true;
                } else if (startsWithCi(part, "url(") || lp.find("gradient(") != std::string::npos) {
                    l.image = part;
                } else if (afterSlash && size.size() < 64 &&
                           (lp == "cover" || lp == "contain" || lp == "auto" || isdigit(lp[0]) ||
                            lp[0] == '.')) {
                    size += (size.empty() ? "" : " ") + lp;
                } else if (lp == "repeat" || lp == "no-repeat" || lp == "repeat-x" || lp == "repeat-y" ||
                           lp == "space" || lp == "round") {
                    repeat += (repeat.empty() ? "" : " ") + lp;
                } else if (lp == "border-box" || lp == "padding-box" || lp == "content-box" || lp == "text") {
                    // The first box name sets both origin and clip, and a second one replaces the
                    // clip: "padding-box content-box" places from the padding box and cuts to the
                    // content box.
                    if (l.origin.empty())
                        l.origin = l.clip = lp;
                    else
                        l.clip = lp;
                } else if (lp == "scroll" || lp == "fixed" || lp == "local" || lp == "none") {
                } else if (parseColor(part, colour) || lp == "currentcolor") {
                } else {
                    // Whatever is not recognised counts as a position word and also ends the size
                    // that followed the slash.
                    afterSlash = false;
                    pos += (pos.empty() ? "" : " ") + lp;
                }
            }
            l.position = pos.empty() ? "0% 0%" : pos;
            l.size = size.empty() ? "auto" : size;
            l.repeat = repeat.empty() ? "repeat" : repeat;
        } else {
            l.image = parts[0];
        }
        // Words without an image, such as a plain colour, make no layer; the colour is painted
        // separately by paintBackgrounds.
        if (!l.image.empty())
            out.push_back(l);
    }
    return out;
}

// Position of one axis: "left"/"center"/"right", a length, a percentage,
// or an edge with an offset ("right 10px").
void layerPosition(const std::string& text, float roomX, float roomY, float& x, float& y) {
    // Gives the tile's offset from the origin box. roomX and roomY are box size minus tile size,
    // so 100% lines up the far edges rather than pushing the tile out of the box.
    std::istringstream in(text);
    std::vector<std::string> t;
    for (std::string w; in >> w;)
        t.push_back(w);
    bool ok;
    auto isX = [](const std::string& w) { return w == "left" || w == "right"; };
    auto isY = [](const std::string& w) { return w == "top" || w == "bottom"; };
    // With room 100 by 80 at zoom 1, "right 10px bottom 20px" gives x = 90 and y = 60, and "right
    // 10px top" gives x = 90 and y = 0. An axis that is not named, or is "center", keeps the
    // middle set here.
    if (t.size() == 4 || t.size() == 3) {
        // Edge offsets: "right 10px bottom 20px" (three values: one edge bare).
        x = roomX / 2, y = roomY / 2;
        for (size_t i = 0; i < t.size(); ++i) {
            // The next word is this edge's offset unless it is an edge or "center" itself. An
            // offset is measured along the axis of the edge before it, so its percentages use that
            // axis's room.
            bool offset = i + 1 < t.size() && !isX(t[i + 1]) && !isY(t[i + 1]) && t[i + 1] != "center";
            float o = offset ? positionPart(t[i + 1], isX(t[i]) ? roomX : roomY, ok) : 0;
            if (t[i] == "left")
                x = o;
            else if (t[i] == "right")
                x = roomX - o;
            else if (t[i] == "top")
                y = o;
            else if (t[i] == "bottom")
                y = roomY - o;
            // The offset has been used with its edge and must not be read as an edge of its own.
            if (offset)
                ++i;
        }
        return;
    }
    // A single value leaves the other axis centred. "top" alone first lands in px and is swapped,
    // giving center and top.
    std::string px = t.size() > 0 ? t[0] : "0%", py = t.size() > 1 ? t[1] : "center";
    if (t.size() == 1 && isY(px))
        std::swap(px, py);
    // Keywords may come in either order: "top left" is turned round to x left, y top. Two plain
    // lengths are left as x then y.
    if (isY(px) || isX(py))
        std::swap(px, py);
    x = positionPart(px, roomX, ok);
    y = positionPart(py, roomY, ok);
}

// Works in order: find the image or gradient, settle the tile size, place the first tile, then
// repeat it over the clip. Nothing is painted when the image is not available or the origin box is
// empty. The early returns all come before the canvas's clip is changed, so the clip is restored
// on each path that alters it.
void paintLayer(Context& c, const ComputedStyle& s, const BackgroundLayer& layer, const Rect& origin,
                const Rect& clipTo, const Radii& clipRadii) {
    if (!c.doc || origin.w <= 0 || origin.h <= 0)
        return;
    Gradient gradient;
    // Gradient text that does not parse goes on as an image, where it has no url( prefix, so the
    // layer ends up skipped.
    bool isGradient = isGradientText(layer.image) && parseGradient(layer.image, s.color, gZoom, gradient);
    DecodedImage* img = nullptr;
    Url url;
    float tw = origin.w, th = origin.h;
    bool intrinsic = false;
    if (!isGradient) {
        std::string address = startsWithCi(layer.image, "url(") ? urlOf(layer.image) : std::string();
        if (address.empty())
            return;
        url = c.doc->url().resolve(address);
        img = c.rendering->images().get(url);
        if (!img || img->width <= 0)
            return;
        // Natural sizes are CSS pixels, hence the zoom. `intrinsic` records that there is a ratio
        // to keep; a gradient has none and fills the origin box unless it is given a size.
        tw = float(img->width) * gZoom, th = float(img->height) * gZoom;
        intrinsic = true;
    }
    // Size.
    std::istringstream sz(layer.size);
    std::string a, b;
    sz >> a >> b;
    // For a 50 by 50 image in a 200 by 100 box the ratios are 4 and 2: cover takes the larger and
    // gives 200 by 200, contain the smaller and gives 100 by 100.
    if (a == "cover" || a == "contain") {
        if (intrinsic) {
            float f = a == "cover" ? std::max(origin.w / tw, origin.h / th)
                                   : std::min(origin.w / tw, origin.h / th);
            tw *= f;
            th *= f;
        }
    } else if (!a.empty() && a != "auto") {
        bool ok;
        float w = positionPart(a, origin.w, ok);
        // -1 marks a height left to the ratio.
        float h = b.empty() || b == "auto" ? -1 : positionPart(b, origin.h, ok);
        // The height has to be worked out before tw is overwritten, because the ratio needs the
        // old width: an 80 by 40 image with size 40px gets 40 * 40 / 80 = 20 high.
        th = h >= 0 ? h : intrinsic ? th * w / tw : origin.h;
        tw = w;
    } else if (!b.empty() && b != "auto") {
        bool ok;
        float h = positionPart(b, origin.h, ok);
        // The same for "auto 30px": the width is derived while th still holds the natural height.
        tw = intrinsic ? tw * h / th : origin.w;
        th = h;
    }
    if (tw <= 0 || th <= 0)
        return;
    // Tiles are at least one pixel each way, and the rounded size is used for the free room, so an
    // image aligned right or bottom ends on the box's edge as drawn.
    int iw = std::max(1, int(std::lround(tw))), ih = std::max(1, int(std::lround(th)));
    float px, py;
    layerPosition(layer.position, origin.w - iw, origin.h - ih, px, py);
    float x = origin.x + px, y = origin.y + py;
    const std::string& rep = layer.repeat;
    // Two-word values are split by axis: the prefix tests read the first word for x, and
    // "no-repeat repeat" turns on y alone.
    bool rx = rep == "repeat" || rep == "repeat-x" || rep == "space" || rep == "round" ||
              rep.rfind("repeat ", 0) == 0 || rep.rfind("space ", 0) == 0 || rep.rfind("round ", 0) == 0;
    bool ry = rep == "repeat" || rep == "repeat-y" || rep == "space" || rep == "round" ||
              rep == "repeat repeat" || rep == "no-repeat repeat";
    if (rep == "repeat no-repeat")
        ry = false;
    const uint32_t* pixels = nullptr;
    if (img) {
        double remaining = 0;
        // The frame follows from the time since the image arrived, so an animation starts when it
        // is first there rather than at a fixed clock time.
        size_t frame = img->frameAt(c.now - c.rendering->images().arrivedAt(url), remaining);
        if (img->animated())
            c.wakeIn(remaining);
        pixels = img->scaled(frame, iw, ih);
        if (!pixels)
            return;
    }
    // The clip is narrowed to the layer's box for the tile loops and put back at the end. `clip`
    // must be read after the narrowing, since the loops use it as their bounds.
    IntRect saved = c.canvas->clip();
    c.canvas->setClip(saved.intersected(IntRect::enclosing(clipTo)));
    const IntRect& clip = c.canvas->clip();
    // Images are drawn at whole pixels and step by their rounded size, which keeps tiles free of
    // gaps. Gradients are painted at fractional positions and keep their exact size.
    float x0 = isGradient ? x : float(std::lround(x)), y0 = isGradient ? y : float(std::lround(y));
    float stepX = isGradient ? tw : float(iw), stepY = isGradient ? th : float(ih);
    // Steps back until the first tile starts at or before the clip's left edge: from x 30 with
    // step 20 and the clip at 5 it goes to 10, then -10. Tiles that still end before the clip are
    // passed over in the loop.
    if (rx)
        while (x0 > clip.x0)
            x0 -= stepX;
    if (ry)
        while (y0 > clip.y0)
            y0 -= stepY;
    for (float ty = y0; ty < clip.y1; ty += stepY) {
        if (ty + stepY > clip.y0)
            for (float tx = x0; tx < clip.x1; tx += stepX) {
                if (tx + stepX > clip.x0) {
                    if (isGradient)
                        paintGradient(*c.canvas, gradient, {tx, ty, tw, th}, clip, clipTo, clipRadii);
                    else
                        c.canvas->drawPixels(int(tx), int(ty), pixels, iw, ih);
                }
                if (!rx)
                    break;
            }
        if (!ry)
            break;
    }
    c.canvas->setClip(saved);
}

// A box's three boxes and their radii, for background-origin and -clip.
struct BackgroundBoxes {
    Rect box[3];  // border, padding, content
    Radii radii[3];
    // Returns -1 for a name that is not a box, such as an empty one or "text". Callers then choose
    // the default: the padding box for the origin, the border box for the clip.
    int index(const std::string& name) const {
        return name == "padding-box" ? 1 : name == "content-box" ? 2 : name == "border-box" ? 0 : -1;
    }
};

// Takes entry i of a comma list, wrapping round when the list is shorter, as the layer lists do;
// an empty list gives an empty name.
std::string listAt(const std::string& list, size_t i) {
    std::vector<std::string> v = splitTopLevel(list, ',');
    return v.empty() ? std::string() : v[i % v.size()];
}

// The colour and the layers (bottom layer first) of a box's background.
// `canvas`, when given, is where everything may paint (the root's
// background covers the whole canvas).
void paintBackgrounds(Context& c, const ComputedStyle& s, const BackgroundBoxes& bb, bool paintColor,
                      const Rect* canvas = nullptr) {
    // The colour goes down first, then the layers from last to first, since the first one written
    // lies on top. `paintColor` is false for the canvas owner because paintDocument has already
    // filled its colour.
    std::vector<BackgroundLayer> layers = backgroundLayers(s);
    if (paintColor && (s.backgroundColor >> 24)) {
        // The colour is clipped as the bottom layer is.
        std::string clipName = layers.empty()                ? listAt(s.backgroundClip, 0)
                               : !layers.back().clip.empty() ? layers.back().clip
                                                             : listAt(s.backgroundClip, layers.size() - 1);
        int k = std::max(0, bb.index(clipName));
        c.canvas->fillRounded(bb.box[k], bb.radii[k], s.backgroundColor);
    }
    // The unsigned counter is tested before it is lowered, so the loop visits size - 1 down to 0
    // and stops without wrapping.
    for (size_t n = layers.size(); n-- > 0;) {
        const BackgroundLayer& l = layers[n];
        std::string originName = !l.origin.empty() ? l.origin : listAt(s.backgroundOrigin, n);
        std::string clipName = !l.clip.empty() ? l.clip : listAt(s.backgroundClip, n);
        int o = bb.index(originName), k = bb.index(clipName);
        if (o < 0)
            o = 1;
        if (k < 0)
            k = 0;
        // For the canvas owner only the placement comes from the root's box; the tiles spread over
        // the whole canvas with square corners.
        if (canvas)
            paintLayer(c, s, l, bb.box[o], *canvas, Radii());
        else
            paintLayer(c, s, l, bb.box[o], bb.box[k], bb.radii[k]);
    }
}

// background-clip: text: the background (as if clipped to the border box)
// shows only through the glyphs of the box's text and its descendants'.
void paintBackgroundInText(Context& c, const LayoutBox& b, const ComputedStyle& s, const BackgroundBoxes& bb,
                           float dx, float dy) {
    // Draws the background and the glyphs into two buffers of the visible area, then keeps the
    // background only where the glyphs have coverage. Both buffers start transparent and share the
    // area's top left corner as their origin.
    IntRect area = IntRect::enclosing(bb.box[0]).intersected(c.canvas->clip());
    if (area.empty())
        return;
    int w = area.x1 - area.x0, h = area.y1 - area.y0;
    // The background, drawn into a layer the size of the area.
    std::vector<uint32_t> back(size_t(w) * h, 0), mask(size_t(w) * h, 0);
    Canvas layer(back.data(), w * 4, w, h), glyphs(mask.data(), w * 4, w, h);
    layer.setClip({0, 0, w, h});
    glyphs.setClip({0, 0, w, h});
    BackgroundBoxes local = bb;
    // Both buffers start at the area's corner, so the boxes are moved by the same amount; the
    // glyph positions below are shifted to match.
    for (int k = 0; k < 3; ++k)
        local.box[k].x -= area.x0, local.box[k].y -= area.y0;
    // paintBackgrounds draws to whatever canvas the context holds, so it is pointed at the layer
    // for this one call and must be put back before anything else draws.
    Canvas* outer = c.canvas;
    c.canvas = &layer;
    ComputedStyle clipped = s;
    clipped.backgroundClip = "border-box";
    paintBackgrounds(c, clipped, local, true, nullptr);
    c.canvas = outer;
    // The glyphs of every text run inside, opaque.
    std::vector<const LayoutBox*> stack(b.children.begin(), b.children.end());
    // Walks the box's descendants with a stack instead of recursion. The order of the visit does
    // not matter, as the glyphs only add coverage to the mask.
    while (!stack.empty()) {
        const LayoutBox* t = stack.back();
        stack.pop_back();
        stack.insert(stack.end(), t->children.begin(), t->children.end());
        if (t->kind != BoxKind::Text || !t->style || t->style->visibility != Visibility::Visible)
            continue;
        const Font* font = fontOf(*t->style);
        // Opaque black, whatever the text's own colour, so that the mask's alpha is purely the
        // glyphs' coverage.
        TextStyle ts{0xFF000000u, t->style->letterSpacing, t->style->wordSpacing};
        for (const Fragment& f : t->fragments)
            if (f.end > f.start)
                drawText(glyphs, *font, t->text.data(), f.start, f.end, f.rect.x + dx - area.x0,
                         f.rect.y + dy - area.y0 + font->metrics().ascent, ts);
    }
    // Multiplies the background by the coverage: a pixel with mask alpha 0 vanishes, 255 keeps it
    // whole and 128 leaves about half.
    for (size_t i = 0; i < back.size(); ++i)
        back[i] = scalePixel(back[i], mask[i] >> 24);
    c.canvas->drawPixels(area.x0, area.y0, back.data(), w, h);
}

// Each inner box's radii are the border radii less the edges between them: the borders for the
// padding box, borders plus padding for the content box. This keeps the curves parallel.
BackgroundBoxes boxesOf(const LayoutBox& b, const Rect& border, const Radii& radii, float dx, float dy) {
    BackgroundBoxes bb;
    bb.box[0] = border;
    bb.radii[0] = radii;
    bb.box[1] = shifted(b.paddingBox(), dx, dy);
    bb.radii[1] = radii.inset(b.border);
    bb.box[2] = shifted(b.contentBox(), dx, dy);
    float inner[4];
    for (int i = 0; i < 4; ++i)
        inner[i] = b.border[i] + b.padding[i];
    bb.radii[2] = radii.inset(inner);
    return bb;
}

// Where the box's outline goes: around its border box, `outline-offset`
// away, following the box's corners.
void paintOutline(Context& c, const ComputedStyle& s, const Rect& border, const Radii& radii) {
    float w = s.outlineWidth;
    // An automatic outline is at least two CSS pixels wide, 3 device pixels at zoom 1.5, and is
    // drawn even when the style is none.
    if (s.outlineAuto)
        w = std::max(w, std::round(2 * gZoom));
    if (w <= 0 || (s.outlineStyle == BorderStyle::None && !s.outlineAuto))
        return;
    uint32_t colour = s.outlineAuto && s.outlineColorCurrent ? 0xFF101010u : s.outlineColor;
    if (!(colour >> 24))
        return;
    // A negative offset draws the outline inside the border box; once it exceeds half the box
    // there is no ring left to draw.
    float off = s.outlineOffset;
    Rect inner = inflated(border, off);
    if (inner.w < 0 || inner.h < 0)
        return;
    Rect outer = inflated(inner, w);
    // Square corners stay square at any offset. Rounded ones grow by the offset and then by the
    // width, so both edges of the ring follow the box's curve.
    Radii ri = radii.any() ? radii.grown(off) : Radii();
    Radii ro = radii.any() ? ri.grown(w) : Radii();
    uint32_t colours[4] = {colour, colour, colour, colour};
    int p = s.outlineStyle == BorderStyle::Dashed ? 1 : s.outlineStyle == BorderStyle::Dotted ? 2 : 0;
    int pattern[4] = {p, p, p, p};
    float widths[4] = {w, w, w, w};
    c.canvas->fillBorder(outer, ro, inner, ri, colours, pattern, widths);
}

// --- boxes -----------------------------------------------------------------

// The shaded side of a 3D border style: the colour with a third of its
// brightness taken away (black becomes a dark grey).
uint32_t darker(uint32_t argb) {
    uint32_t a = argb & 0xFF000000u;
    float r = ((argb >> 16) & 0xFF) / 255.0f, g = ((argb >> 8) & 0xFF) / 255.0f, b = (argb & 0xFF) / 255.0f;
    float v = std::max(r, std::max(g, b));
    if (v <= 0)
        return a | 0x545454u;
    // Lowers the strongest channel by 0.33 of full brightness and scales the others alike, which
    // keeps the hue. Pure red has v = 1 and k = 0.67, so 255 becomes 171. Colours whose strongest
    // channel is 0.33 or less come out black.
    float k = std::max(0.0f, (v - 0.33f) / v);
    auto ch = [&](float x) { return uint32_t(std::lround(x * k * 255)); };
    return a | (ch(r) << 16) | (ch(g) << 8) | ch(b);
}

// Edge widths are ordered top, right, bottom, left, as in the border and padding arrays.
Rect insetBy(const Rect& r, const float t[4]) {
    return {r.x + t[3], r.y + t[0], r.w - t[1] - t[3], r.h - t[0] - t[2]};
}

// Borders: solid, dashed and dotted in one ring; inset and outset shade
// the top and left sides against the bottom and right; groove and ridge are
// two rings shaded oppositely; double is two thirds-wide rings with a gap.
// Form controls keep the flat look of their theme: their inset and outset
// borders are drawn solid.
void paintBorder(Context& c, const ComputedStyle& s, const Rect& box, const Radii& radii,
                 const float widths[4], bool themed = false) {
    // Builds the colours and widths of up to two rings side by side, so that sides with different
    // styles can share one fillBorder call per ring.
    if (widths[0] <= 0 && widths[1] <= 0 && widths[2] <= 0 && widths[3] <= 0)
        return;
    uint32_t outerColors[4], innerColors[4];
    int pattern[4];
    // Per side: how far in the second ring starts, and its width.
    float innerStart[4], innerW[4], outerW[4];
    bool twoRings = false;
    for (int i = 0; i < 4; ++i) {
        uint32_t base = s.borderColorCurrent[i] ? s.color : s.borderColor[i];
        BorderStyle st = s.borderStyle[i];
        if (themed && (st == BorderStyle::Inset || st == BorderStyle::Outset))
            st = BorderStyle::Solid;
        pattern[i] = st == BorderStyle::Dashed ? 1 : st == BorderStyle::Dotted ? 2 : 0;
        bool lit = i == 0 || i == 3;  // top and left
        uint32_t shade = darker(base);
        float w = widths[i];
        // Starts as one ring of the full width with no second ring; the styles below change only
        // what differs.
        outerColors[i] = innerColors[i] = base;
        outerW[i] = w;
        innerStart[i] = w;
        innerW[i] = 0;
        switch (st) {
        case BorderStyle::Inset:
            outerColors[i] = lit ? shade : base;
            break;
        case BorderStyle::Outset:
            outerColors[i] = lit ? base : shade;
            break;
        case BorderStyle::Groove:
        case BorderStyle::Ridge: {
            bool groove = st == BorderStyle::Groove;
            // Groove darkens the outer half on the top and left and the inner half on the bottom
            // and right. Ridge swaps the two, which is what comparing `lit` with `groove`
            // achieves.
            outerColors[i] = lit == groove ? shade : base;
            innerColors[i] = lit == groove ? base : shade;
            // The outer ring is rounded and the inner one takes what is left, so the two add up to
            // the border: 5 splits into 3 and 2.
            outerW[i] = innerStart[i] = std::round(w / 2);
            innerW[i] = w - outerW[i];
            break;
        }
        case BorderStyle::Double:
            // A width of 7 gives lines of 2 with a gap of 3 between them. Below 3 there is no room
            // for a gap and the border stays a single line.
            if (w >= 3) {
                float third = std::round(w / 3);
                outerW[i] = third;
                innerStart[i] = w - third;
                innerW[i] = third;
            }
            break;
        default:
            break;
        }
        // Sides without a visible style get a transparent colour, while the rings of the other
        // sides are still laid out with their widths.
        if (st == BorderStyle::None || st == BorderStyle::Hidden || w <= 0)
            outerColors[i] = innerColors[i] = 0;
        if (innerW[i] > 0 && innerColors[i])
            twoRings = true;
        else
            innerColors[i] = 0;
    }
    c.canvas->fillBorder(box, radii, insetBy(box, outerW), radii.inset(outerW), outerColors, pattern, outerW);
    if (!twoRings)
        return;
    float innerEnd[4];
    for (int i = 0; i < 4; ++i)
        innerEnd[i] = innerStart[i] + innerW[i];
    // Sides that have a second ring are groove, ridge or double, none of which is dashed or
    // dotted, so this ring needs no pattern.
    int solid[4] = {};
    c.canvas->fillBorder(insetBy(box, innerStart), radii.inset(innerStart), insetBy(box, innerEnd),
                         radii.inset(innerEnd), innerColors, solid, innerW);
}

// Paints from back to front: outer shadows, background, inset shadows over the background, and the
// border on top. Shadow lists are walked backwards because the first shadow written is the
// uppermost.
void paintBoxDecorations(Context& c, const LayoutBox& b, const ComputedStyle& s, float dx, float dy) {
    Rect border = shifted(b.borderBox(), dx, dy);
    Radii radii = radiiOf(s, border);
    std::vector<Shadow> shadows = resolvedShadows(s.boxShadow, s.color);
    for (auto it = shadows.rbegin(); it != shadows.rend(); ++it) {
        if (it->inset)
            continue;
        Rect shape = inflated(shifted(border, it->x, it->y), it->spread);
        Radii r = radii.grown(it->spread);
        c.canvas->fillShadow(shape, r, it->blur, it->color, border, radii, false);
    }
    // This element's background was already spread over the whole canvas, so painting it again
    // here would double a translucent colour or image.
    bool canvasOwner = b.element && b.element == c.canvasBg;
    if (!canvasOwner && s.backgroundClip == "text")
        paintBackgroundInText(c, b, s, boxesOf(b, border, radii, dx, dy), dx, dy);
    else if (!canvasOwner)
        paintBackgrounds(c, s, boxesOf(b, border, radii, dx, dy), true);
    Rect padding = shifted(b.paddingBox(), dx, dy);
    Radii padRadii = radii.inset(b.border);
    for (auto it = shadows.rbegin(); it != shadows.rend(); ++it) {
        if (!it->inset)
            continue;
        // An inset shadow works from the padding box, and its spread narrows the lit opening,
        // hence the minus sign: a spread of 3 takes 3 pixels off each side.
        Rect shape = inflated(shifted(padding, it->x, it->y), -it->spread);
        c.canvas->fillShadow(shape, padRadii, it->blur, it->color, padding, padRadii, true);
    }
    const Element* e = b.element;
    bool themed =
        e && (e->hasTag("input") || e->hasTag("button") || e->hasTag("select") || e->hasTag("textarea"));
    paintBorder(c, s, border, radii, b.border, themed);
}

// A thick anti-aliased line (a capsule), for check marks.
void strokeSegment(Canvas& canvas, float x0, float y0, float x1, float y1, float width, uint32_t argb) {
    // Covers each pixel by its distance to the segment. The colour is premultiplied once up front,
    // since scalePixel and blendPixel work on such pixels.
    uint32_t color = premultiply(argb);
    IntRect a = IntRect::enclosing({std::min(x0, x1) - width, std::min(y0, y1) - width,
                                    std::fabs(x1 - x0) + 2 * width, std::fabs(y1 - y0) + 2 * width})
                    .intersected(canvas.clip());
    float vx = x1 - x0, vy = y1 - y0, len2 = vx * vx + vy * vy;
    for (int y = a.y0; y < a.y1; ++y)
        for (int x = a.x0; x < a.x1; ++x) {
            float px = x + 0.5f - x0, py = y + 0.5f - y0;
            // The nearest point of the segment, clamped to its ends, which gives the line round
            // caps. A segment without length becomes a dot instead of dividing by zero.
            float t = len2 > 0 ? std::clamp((px * vx + py * vy) / len2, 0.0f, 1.0f) : 0;
            float ex = px - t * vx, ey = py - t * vy;
            // The edge fades over one pixel: with width 2, a pixel centre 0.5 away is fully
            // covered, one at 1 is half covered and one at 1.5 is not.
            float cov = std::clamp(width / 2 - std::sqrt(ex * ex + ey * ey) + 0.5f, 0.0f, 1.0f);
            if (cov > 0)
                blendPixel(canvas.row(y)[x], scalePixel(color, uint32_t(cov * 255 + 0.5f)));
        }
}

// Draws what a form control shows beyond its styled box, from its current state. Elements for
// which controlPaintState reports nothing are left as they are. Anything read here from that state
// must also be hashed in displayItems, or a change in it will not repaint.
void paintControl(Context& c, const LayoutBox& b, const ComputedStyle& s, float dx, float dy) {
    ControlPaintState st;
    if (!b.element || !controlPaintState(*b.element, st))
        return;
    Rect border = shifted(b.borderBox(), dx, dy);
    Rect content = shifted(b.contentBox(), dx, dy);
    Rect padding = shifted(b.paddingBox(), dx, dy);
    const Font* font = fontOf(s);
    const FontMetrics& m = font->metrics();
    uint32_t textColor = st.disabled ? 0xFF6D6D6D : s.color;
    TextStyle ts{textColor, s.letterSpacing, s.wordSpacing};
    switch (st.kind) {
    case ControlKind::Checkbox:
    case ControlKind::Radio: {
        // The mark is a square of the box's shorter side, centred in the box, so a stretched
        // control does not distort it.
        float size = std::min(border.w, border.h);
        Rect box{border.x + (border.w - size) / 2, border.y + (border.h - size) / 2, size, size};
        bool radio = st.kind == ControlKind::Radio;
        Radii r;
        for (float& v : r.r)
            v = radio ? size / 2 : 2;
        uint32_t edge = st.disabled  ? 0xFFC5C5C5
                        : st.checked ? kAccent
                        : st.hovered ? 0xFF4F4F4F
                                     : kControlBorder;
        // A ticked checkbox is filled with its edge colour for the white check mark to stand on. A
        // radio button keeps a pale face and shows its state with the dot.
        c.canvas->fillRounded(box, r, radio || !st.checked ? (st.disabled ? 0xFFF4F4F4 : 0xFFFFFFFF) : edge);
        float widths[4] = {1, 1, 1, 1};
        uint32_t colors[4] = {edge, edge, edge, edge};
        int pattern[4] = {};
        Rect inner = inflated(box, -1);
        Radii ri = r.inset(widths);
        c.canvas->fillBorder(box, r, inner, ri, colors, pattern, widths);
        if (st.checked) {
            if (radio) {
                // Taking 27% off each side leaves a dot of 46% of the size: about 6 pixels for a
                // 13 pixel button.
                Rect dot = inflated(box, -size * 0.27f);
                Radii rd;
                for (float& v : rd.r)
                    v = dot.w / 2;
                c.canvas->fillRounded(dot, rd, edge);
            } else {
                // The check mark is two strokes that share the point at 42%, 72% of the box, so
                // their round ends form the corner.
                float w = std::max(1.5f, size / 7);
                strokeSegment(*c.canvas, box.x + size * 0.22f, box.y + size * 0.52f, box.x + size * 0.42f,
                              box.y + size * 0.72f, w, 0xFFFFFFFF);
                strokeSegment(*c.canvas, box.x + size * 0.42f, box.y + size * 0.72f, box.x + size * 0.78f,
                              box.y + size * 0.3f, w, 0xFFFFFFFF);
            }
        }
        // A translucent one pixel ring lying between 1 and 2 pixels outside the mark. The
        // temporary colour array lives until the call returns, which is as long as it is needed.
        if (st.focused)
            c.canvas->fillBorder(
                inflated(box, 2), Radii(), inflated(box, 1), Radii(),
                std::array<uint32_t, 4>{0x8010101F, 0x8010101F, 0x8010101F, 0x8010101F}.data(), pattern,
                widths);
        return;
    }
    case ControlKind::Progress: {
        Radii r;
        for (float& v : r.r)
            v = std::min(4.0f, border.h / 2);
        c.canvas->fillRounded(border, r, 0xFFEFEFEF);
        float w1[4] = {1, 1, 1, 1};
        uint32_t edge[4] = {0xFFB2B2B2, 0xFFB2B2B2, 0xFFB2B2B2, 0xFFB2B2B2};
        int pattern[4] = {};
        Rect bar = border;
        // Progress is a fraction of the width, so 0.25 of a 200 pixel bar fills 50. A negative
        // value means that the amount is not known.
        if (st.progress >= 0) {
            bar.w = float(border.w * st.progress);
        } else {
            // Indeterminate: a block that moves.
            double phase = std::fmod(c.now, 1500.0) / 1500.0;
            // The block is 30% of the bar and crosses the other 70% in 1500 ms before starting
            // over. On a 100 pixel bar it is 35 pixels in at 750 ms. Its place comes from the
            // clock alone, and the 50 ms wake keeps it moving.
            bar.w = border.w * 0.3f;
            bar.x = border.x + float((border.w - bar.w) * phase);
            c.wakeIn(50);
        }
        if (bar.w > 0)
            c.canvas->fillRounded(bar, r, kAccent);
        c.canvas->fillBorder(border, r, inflated(border, -1), r.inset(w1), edge, pattern, w1);
        return;
    }
    case ControlKind::Button: {
        // The box is drawn from its style; the state tints it.
        Radii r = radiiOf(s, border);
        // A translucent wash over the finished box: white fades a disabled button, black darkens a
        // pressed or hovered one. The order matters, as a pressed button is usually hovered too
        // and should get the stronger tint.
        if (st.disabled)
            c.canvas->fillRounded(border, r, 0x60FFFFFF);
        else if (st.pressed)
            c.canvas->fillRounded(border, r, 0x28000000);
        else if (st.hovered)
            c.canvas->fillRounded(border, r, 0x12000000);
        // Only an input keeps its label in the control state; a button element's label is not
        // drawn here.
        if (b.element->hasTag("input") && !st.text.empty()) {
            float w = textWidth(*font, st.text.data(), 0, st.text.size(), ts);
            // The label is centred, but one wider than the content starts at its left edge and is
            // cut at the padding box, so its beginning stays readable.
            float x = content.x + std::max(0.0f, (content.w - w) / 2);
            // Centres the line by ascent plus descent: a content height of 30 with ascent 12 and
            // descent 4 puts the baseline 7 + 12 = 19 below the top.
            float base = content.y + (content.h - (m.ascent + m.descent)) / 2 + m.ascent;
            IntRect saved = c.canvas->clip();
            c.canvas->setClip(saved.intersected(IntRect::enclosing(padding)));
            drawText(*c.canvas, *font, st.text.data(), 0, st.text.size(), x, base, ts);
            c.canvas->setClip(saved);
        }
        return;
    }
    case ControlKind::Select: {
        // The arrow takes at most 16 pixels and no more than a third of the box, and the text is
        // clipped short of it so that a long option does not run under the arrow.
        float arrow = std::min(16.0f, padding.w / 3);
        IntRect saved = c.canvas->clip();
        c.canvas->setClip(
            saved.intersected(IntRect::enclosing({padding.x, padding.y, padding.w - arrow, padding.h})));
        float base = content.y + (content.h - (m.ascent + m.descent)) / 2 + m.ascent;
        drawText(*c.canvas, *font, st.text.data(), 0, st.text.size(), content.x + 2, base, ts);
        c.canvas->setClip(saved);
        float cx = padding.right() - arrow / 2, cy = padding.y + padding.h / 2;
        strokeSegment(*c.canvas, cx - 3.5f, cy - 1.5f, cx, cy + 2, 1.5f, textColor);
        strokeSegment(*c.canvas, cx, cy + 2, cx + 3.5f, cy - 1.5f, 1.5f, textColor);
        return;
    }
    case ControlKind::TextField:
    case ControlKind::Password:
    case ControlKind::TextArea: {
        // Splits the text into lines, then draws selection, text and caret line by line, cut to
        // the padding box. Lines are ranges of the control's text, so selection and caret
        // positions compare with them directly.
        IntRect saved = c.canvas->clip();
        c.canvas->setClip(saved.intersected(IntRect::enclosing(padding)));
        bool multi = st.kind == ControlKind::TextArea;
        float lineH = std::max(1.0f, m.lineSpacing);
        // Lines: textareas break at newlines and wrap at the content width.
        struct Line {
            size_t start, end;
        };
        std::vector<Line> lines;
        const std::wstring& t = st.text;
        if (!multi) {
            lines.push_back({0, t.size()});
        } else {
            size_t start = 0;
            float w = 0;
            size_t lastSpace = std::wstring::npos;
            // Runs one step past the last character so that the final line is stored as well.
            // Empty text gives one empty line, and "ab" plus a newline gives the ranges 0 to 2 and
            // 3 to 3, the second being where the caret goes.
            for (size_t i = 0; i <= t.size(); ++i) {
                if (i == t.size() || t[i] == L'\n') {
                    lines.push_back({start, i});
                    start = i + 1;
                    w = 0;
                    lastSpace = std::wstring::npos;
                    continue;
                }
                float a = font->advance(t.data(), i, t.size());
                // Wraps before a character that does not fit. Asking for i > start keeps at least
                // one character on each wrapped line, even in a box narrower than a letter.
                if (w + a > content.w && i > start) {
                    // Breaks after the last space, or in the middle of a word that fills the line.
                    // For "aa bbb" with room for five equal characters, the last b overflows at
                    // index 5, the first line becomes 0 to 3 and the next starts at 3.
                    size_t cut = lastSpace != std::wstring::npos && lastSpace > start ? lastSpace + 1 : i;
                    lines.push_back({start, cut});
                    start = cut;
                    // The characters between the cut and i have moved to the new line, so its
                    // width starts with them rather than at zero.
                    w = textWidth(*font, t.data(), start, i, ts);
                    lastSpace = std::wstring::npos;
                }
                if (t[i] == L' ')
                    lastSpace = i;
                w += a;
            }
        }
        // A text area starts at the top and moves with its scroll offset; a single line is centred
        // in the content box.
        float top = multi ? content.y - st.scrollY : content.y + (content.h - (m.ascent + m.descent)) / 2;
        // The selection may have been made backwards, so its ends are put in order first.
        size_t selA = std::min(st.selectionStart, st.selectionEnd),
               selB = std::max(st.selectionStart, st.selectionEnd);
        for (size_t li = 0; li < lines.size(); ++li) {
            const Line& l = lines[li];
            float y = top + li * (multi ? lineH : 0);
            float base = y + (multi ? (lineH - (m.ascent + m.descent)) / 2 : 0) + m.ascent;
            float x0 = content.x - st.scrollX;
            if (y > padding.bottom() || y + lineH < padding.y)
                continue;
            if (!st.showsPlaceholder && selB > selA && selB > l.start && selA <= l.end) {
                size_t a = std::max(selA, l.start), z = std::min(selB, l.end);
                float sx = x0 + textWidth(*font, t.data(), l.start, a, ts);
                // When the selection runs on past the line's end in a text area, 4 extra pixels
                // stand for the line break; a selected empty line would otherwise show nothing.
                float sw = textWidth(*font, t.data(), a, z, ts) + (selB > l.end && multi ? 4 : 0);
                c.canvas->fillRect({sx, base - m.ascent, sw, m.ascent + m.descent}, kSelection);
            }
            TextStyle lts = ts;
            if (st.showsPlaceholder)
                lts.color = kPlaceholder;
            drawText(*c.canvas, *font, t.data(), l.start, l.end, x0, base, lts);
            // At a soft wrap the same position is the end of one line and the start of the next,
            // and the caret is drawn only on the later one. After "ab" in "ab", newline, "cd", the
            // next line starts at 3, beyond the caret at 2, so it stays on the first line.
            if (st.caretVisible && selA == selB && selA >= l.start && selA <= l.end &&
                (selA < l.end || li + 1 == lines.size() || lines[li + 1].start > selA ||
                 st.showsPlaceholder)) {
                // The placeholder is not the field's text, so the caret stands at its start
                // instead of being measured into it.
                float cx = st.showsPlaceholder ? x0 : x0 + textWidth(*font, t.data(), l.start, selA, ts);
                c.canvas->fillRect({std::round(cx), base - m.ascent, 1, m.ascent + m.descent}, s.color);
            }
        }
        c.canvas->setClip(saved);
        return;
    }
    default:
        return;
    }
}

// Picks the source for the viewport in CSS pixels. Both the painting and the item hashes go
// through here, so they look at the same image.
ImageSource imageSourceOf(Rendering& r, const Element& e) {
    float z = r.zoom();
    return chooseImageSource(e, z, float(r.viewportWidth()) / z, float(r.viewportHeight()) / z);
}

void paintImage(Context& c, const LayoutBox& b, float dx, float dy) {
    ImageSource source = imageSourceOf(*c.rendering, *b.element);
    if (source.url.empty())
        return;
    Url url = c.doc->url().resolve(source.url);
    DecodedImage* img = c.rendering->images().get(url);
    if (!img)
        return;
    Rect content = shifted(b.contentBox(), dx, dy);
    // object-fit: the image's rect in the content box (its natural size in
    // CSS pixels), placed by object-position and cut to the box.
    const ComputedStyle& s = *b.style;
    Rect dest = content;
    // A source of density 2 holds two image pixels per CSS pixel, so 400 pixels across count as
    // 200 before the zoom.
    float nw = float(img->width) * gZoom / source.density, nh = float(img->height) * gZoom / source.density;
    const std::string& fit = s.objectFit;
    // With fill, an empty value or a box or image without size, the image is stretched over the
    // content box. The other values keep its ratio.
    if (fit != "fill" && !fit.empty() && nw > 0 && nh > 0 && content.w > 0 && content.h > 0) {
        float f = 1;
        if (fit == "contain")
            f = std::min(content.w / nw, content.h / nh);
        else if (fit == "cover")
            f = std::max(content.w / nw, content.h / nh);
        else if (fit == "scale-down")
            f = std::min(1.0f, std::min(content.w / nw, content.h / nh));
        dest.w = nw * f;
        dest.h = nh * f;
        float px, py;
        // For cover the image exceeds the box, so the free room is negative on one axis and the
        // position decides which part is cut off.
        layerPosition(s.objectPosition, content.w - dest.w, content.h - dest.h, px, py);
        dest.x = content.x + px;
        dest.y = content.y + py;
    }
    int w = int(std::lround(dest.w)), h = int(std::lround(dest.h));
    if (w <= 0 || h <= 0)
        return;
    double remaining = 0;
    size_t frame = img->frameAt(c.now - c.rendering->images().arrivedAt(url), remaining);
    if (img->animated())
        c.wakeIn(remaining);
    IntRect saved = c.canvas->clip();
    // The clip to the content box cuts what object-fit lets hang over its edges.
    c.canvas->setClip(saved.intersected(IntRect::enclosing(content)));
    if (const uint32_t* px = img->scaled(frame, w, h))
        c.canvas->drawPixels(int(std::lround(dest.x)), int(std::lround(dest.y)), px, w, h);
    c.canvas->setClip(saved);
}

// An inline <svg>: its subtree rasterised into the content box at device
// resolution (currentColor is the element's colour).
void paintInlineSvg(Context& c, const LayoutBox& b, float dx, float dy) {
    Rect content = shifted(b.contentBox(), dx, dy);
    int w = int(std::lround(content.w)), h = int(std::lround(content.h));
    if (w <= 0 || h <= 0)
        return;
    // The markup and the colour are what the image is looked up by, so a change in the subtree or
    // in currentColor is picked up at the next paint.
    DecodedImage* img = c.rendering->images().inlineSvg(inlineSvgMarkup(*b.element), b.style->color);
    if (!img)
        return;
    // The fragment's user space is CSS pixels (when it has no viewBox).
    img->width = std::max(1, int(std::lround(content.w / gZoom)));
    // The size must be set before scaled() is called. A content box 48 pixels high at zoom 2 gives
    // 24 here, while the raster is still made at the full 48.
    img->height = std::max(1, int(std::lround(content.h / gZoom)));
    IntRect saved = c.canvas->clip();
    c.canvas->setClip(saved.intersected(IntRect::enclosing(content)));
    if (const uint32_t* px = img->scaled(0, w, h))
        c.canvas->drawPixels(int(std::lround(content.x)), int(std::lround(content.y)), px, w, h);
    c.canvas->setClip(saved);
}

void paintFrame(Context& c, const LayoutBox& b, float dx, float dy) {
    FramePixels px;
    // Nothing is drawn without a source, or when it has no pixels for this element. The pixels are
    // drawn at their own size and cut to the content box, not stretched to it.
    if (!c.frames || !*c.frames || !(*c.frames)(b.element, px) || !px.pixels)
        return;
    Rect content = shifted(b.contentBox(), dx, dy);
    IntRect saved = c.canvas->clip();
    c.canvas->setClip(saved.intersected(IntRect::enclosing(content)));
    c.canvas->drawPixels(int(std::lround(content.x)), int(std::lround(content.y)), px.pixels, px.width,
                         px.height);
    c.canvas->setClip(saved);
}

// Gives the text of a numbered or lettered marker, and an empty string for the types that
// paintMarker draws as shapes.
std::wstring markerText(const LayoutBox& b, const ComputedStyle& s) {
    const std::string& type = s.listStyleType;
    if (type == "decimal" || type == "decimal-leading-zero" || type == "lower-alpha" ||
        type == "upper-alpha" || type == "lower-latin" || type == "upper-latin") {
        int n = 1;
        // The number is counted from the earlier li siblings each time, so it follows insertions
        // and removals. The third item of a list with start 5 gets 3 + 5 - 1 = 7.
        for (const Element* p = b.element->previousElementSibling(); p; p = p->previousElementSibling())
            if (p->hasTag("li"))
                ++n;
        if (const Element* list = b.element->parentElement())
            if (list->hasTag("ol") && list->hasAttribute("start"))
                n += atoi(list->attributeOr("start").c_str()) - 1;
        std::wstring num;
        if (type.find("alpha") != std::string::npos || type.find("latin") != std::string::npos) {
            wchar_t base = type[0] == 'l' ? L'a' : L'A';
            // Letters count from a to z and go on with aa; there is no letter for zero, hence the
            // k - 1. For 28, 27 % 26 gives b, then 27 / 26 = 1 gives a, so the marker is "ab".
            for (int k = n; k > 0; k = (k - 1) / 26)
                num.insert(num.begin(), wchar_t(base + (k - 1) % 26));
        } else {
            num = std::to_wstring(n);
            if (type == "decimal-leading-zero" && n < 10)
                num = L"0" + num;
        }
        return num + L". ";
    }
    return std::wstring();
}

void paintMarker(Context& c, const LayoutBox& b, const ComputedStyle& s, float dx, float dy) {
    if (s.listStyleType == "none" || s.listStyleInside || !b.element)
        return;
    const Font* font = fontOf(s);
    const FontMetrics& m = font->metrics();
    Rect content = shifted(b.contentBox(), dx, dy);
    // Uses the baseline that layout found for the box, or, where there is none, that of a first
    // line at the top of the content.
    float base = b.baseline >= 0 ? b.y + dy + b.baseline : content.y + m.ascent;
    if (!s.listStyleImage.empty() && c.doc) {
        // list-style-image: the image at its natural size, on the baseline,
        // where the bullet's box would be; the bullet while it loads.
        Url url = c.doc->url().resolve(s.listStyleImage);
        // Once the image is there it replaces the bullet completely. Until then the code goes on
        // to the text or shape below.
        if (DecodedImage* img = c.rendering->images().get(url)) {
            int w = int(std::lround(float(img->width) * gZoom)),
                h = int(std::lround(float(img->height) * gZoom));
            double remaining = 0;
            size_t frame = img->frameAt(c.now - c.rendering->images().arrivedAt(url), remaining);
            if (img->animated())
                c.wakeIn(remaining);
            if (const uint32_t* px = w > 0 && h > 0 ? img->scaled(frame, w, h) : nullptr)
                c.canvas->drawPixels(int(std::lround(content.x - w - s.fontSize * 0.22f)),
                                     int(std::lround(base - h)), px, w, h);
            return;
        }
    }
    std::wstring text = markerText(b, s);
    TextStyle ts{s.color, 0, 0};
    if (!text.empty()) {
        float w = textWidth(*font, text.data(), 0, text.size(), ts);
        // The text ends at the content's left edge; the space after its full stop makes the gap.
        drawText(*c.canvas, *font, text.data(), 0, text.size(), content.x - w, base, ts);
        return;
    }
    // At a font size of 16 the bullet is round(5.6) = 6 pixels wide and starts 6 + 8 = 14 pixels
    // left of the content. It is centred about one pixel above half the x-height.
    float size = std::max(3.0f, std::round(s.fontSize * 0.35f));
    Rect dot{content.x - size - std::round(s.fontSize * 0.5f), base - m.xHeight / 2 - size / 2 - 1, size,
             size};
    Radii r;
    if (s.listStyleType == "square") {
        c.canvas->fillRect(dot, s.color);
        return;
    }
    for (float& v : r.r)
        v = size / 2;
    if (s.listStyleType == "circle") {
        float w[4] = {1, 1, 1, 1};
        uint32_t col[4] = {s.color, s.color, s.color, s.color};
        int pattern[4] = {};
        c.canvas->fillBorder(dot, r, inflated(dot, -1), r.inset(w), col, pattern, w);
    } else {
        c.canvas->fillRounded(dot, r, s.color);
    }
}

// Text decorations of the boxes a text run belongs to, up to its block.
void decorations(const LayoutBox& text, bool& under, bool& over, bool& through, uint32_t& color) {
    // Collects the lines of the run and its ancestors up to and including the nearest block. Kinds
    // add up, but there is a single colour, that of the innermost box that decorates.
    under = over = through = false;
    color = text.style->color;
    for (const LayoutBox* p = &text; p; p = p->parent) {
        if (p->style) {
            const std::string& d = p->style->textDecoration;
            if (d != "none" && !d.empty()) {
                bool u = d.find("underline") != std::string::npos,
                     o = d.find("overline") != std::string::npos,
                     t = d.find("line-through") != std::string::npos;
                if ((u || o || t) && !(under || over || through))
                    color = p->style->color;
                under |= u;
                over |= o;
                through |= t;
            }
        }
        if (p != &text && p->kind == BoxKind::Block)
            break;
    }
}

// Text with its text-shadows under it (the first shadow on top); blurred
// shadows are drawn apart, blurred and put under the text.
float drawShadowedText(Context& c, const Font& font, const std::vector<Shadow>& shadows, const wchar_t* text,
                       size_t start, size_t end, float x, float baseline, const TextStyle& ts, float limit) {
    // Draws the shadows from last to first and then the text itself, and returns where the text
    // ended, which is where an ellipsis or a decoration takes over. A `limit` of 1e30 stands for
    // no limit; a real one moves along with each shadow's offset.
    const FontMetrics& m = font.metrics();
    for (auto it = shadows.rbegin(); it != shadows.rend(); ++it) {
        TextStyle st = ts;
        st.color = it->color;
        if (!(st.color >> 24))
            continue;
        // A blur this small would not show, so the glyphs are drawn straight to the canvas without
        // a layer.
        if (it->blur < 0.5f) {
            drawText(*c.canvas, font, text, start, end, x + it->x, baseline + it->y, st,
                     limit < 1e29f ? limit + it->x : limit);
            continue;
        }
        // The blur value is two standard deviations and the glow is kept out to three: a blur of 6
        // gives sigma 3 and a reach of 10.
        float sigma = it->blur / 2, reach = std::ceil(sigma * 3) + 1;
        float w = textWidth(font, text, start, end, st);
        IntRect box{int(std::floor(x + it->x - reach)), int(std::floor(baseline - m.ascent + it->y - reach)),
                    int(std::ceil(x + it->x + w + reach)),
                    int(std::ceil(baseline + m.descent + it->y + reach))};
        // The layer is cut to the clip, but widened by the reach, because text just outside the
        // clip still blurs into it.
        IntRect grown = c.canvas->clip();
        grown = {grown.x0 - int(reach), grown.y0 - int(reach), grown.x1 + int(reach), grown.y1 + int(reach)};
        box = box.intersected(grown);
        int bw = box.x1 - box.x0, bh = box.y1 - box.y0;
        // A shadow whose layer would take more than four million pixels is left out, which bounds
        // the memory and time one run can cost.
        if (box.empty() || int64_t(bw) * bh > 4000000)
            continue;
        std::vector<uint32_t> pixels(size_t(bw) * bh, 0);
        Canvas layer(pixels.data(), bw * 4, bw, bh);
        layer.setClip({0, 0, bw, bh});
        drawText(layer, font, text, start, end, x + it->x - box.x0, baseline + it->y - box.y0, st,
                 limit < 1e29f ? limit + it->x - box.x0 : limit);
        blurArea(pixels.data(), bw, bw, bh, {0, 0, bw, bh}, sigma);
        c.canvas->drawPixels(box.x0, box.y0, pixels.data(), bw, bh);
    }
    return drawText(*c.canvas, font, text, start, end, x, baseline, ts, limit);
}

void paintText(Context& c, const LayoutBox& b, float dx, float dy) {
    const ComputedStyle& s = *b.style;
    // Its web font is loading, within its block period: the text keeps its
    // room but shows when the font comes (or the period ends).
    if (double blockMs = webFontBlockMs(s.fontFamily); blockMs > 0) {
        // Asks for a paint when the block period ends, so the text appears then even if nothing
        // else on the page changes.
        c.wakeIn(blockMs);
        return;
    }
    const Font* font = fontOf(s);
    const FontMetrics& m = font->metrics();
    TextStyle ts{s.color, s.letterSpacing, s.wordSpacing};
    std::vector<Shadow> textShadows = resolvedShadows(s.textShadow, s.color);
    bool under, over, through;
    uint32_t decoColor;
    decorations(b, under, over, through, decoColor);
    const LayoutBox* block = b.parent;
    while (block && block->kind != BoxKind::Block)
        block = block->parent;
    float limit = 1e30f, ellW = 0;
    static const std::wstring kEllipsis = L"\u2026";
    if (block && block->ellipsis) {
        // Text may run up to the right edge of the nearest block's content box; the ellipsis needs
        // its own width inside that.
        limit = block->contentBox().right() + dx;
        ellW = textWidth(*font, kEllipsis.data(), 0, 1, ts);
    }
    // One pixel for fonts up to about 23 pixels, then growing with the size: 32 gives 2.
    float thick = std::max(1.0f, std::round(s.fontSize / 16));
    auto selected = c.selection.find(&b);
    for (const Fragment& f : b.fragments) {
        if (f.end <= f.start)
            continue;
        float x = f.rect.x + dx, base = f.rect.y + dy + m.ascent;
        // Lines wholly above or below the clip are skipped before anything is measured or drawn.
        if (base - m.ascent > c.canvas->clip().y1 || base + m.descent < c.canvas->clip().y0)
            continue;
        if (selected != c.selection.end()) {
            // The part of the selection inside this fragment; an empty overlap draws no highlight.
            // The highlight goes down before the glyphs so that the text stays on top.
            size_t a = std::max(selected->second.first, f.start),
                   z = std::min(selected->second.second, f.end);
            if (a < z) {
                float sx = x + textWidth(*font, b.text.data(), f.start, a, ts);
                float sw = textWidth(*font, b.text.data(), a, z, ts);
                c.canvas->fillRect({sx, f.rect.y + dy, sw, f.rect.h}, kSelection);
            }
        }
        float end;
        // The line overflows: the piece that reaches into the ellipsis's room
        // is cut, and the ellipsis follows it.
        if (x + f.rect.w > limit - ellW + 0.5f) {
            // The block already has its ellipsis, so later overflowing pieces are dropped rather
            // than drawn beyond it.
            if (c.ellipsisDrawn.count(block))
                continue;
            end = drawShadowedText(c, *font, textShadows, b.text.data(), f.start, f.end, x, base, ts,
                                   limit - ellW);
            drawShadowedText(c, *font, textShadows, kEllipsis.data(), 0, 1, end, base, ts, 1e30f);
            c.ellipsisDrawn.insert(block);
            end += ellW;
        } else {
            end = drawShadowedText(c, *font, textShadows, b.text.data(), f.start, f.end, x, base, ts, 1e30f);
        }
        // Decorations run from the fragment's start to where drawing really ended, so a shortened
        // line is underlined up to the end of its ellipsis and no further.
        if (under)
            c.canvas->fillRect({x, std::round(base + std::max(1.0f, m.descent / 3)), end - x, thick},
                               decoColor);
        if (over)
            c.canvas->fillRect({x, std::round(base - m.ascent), end - x, thick}, decoColor);
        if (through)
            c.canvas->fillRect({x, std::round(base - m.xHeight / 2), end - x, thick}, decoColor);
    }
}

// An inline box that wraps has one fragment per piece, each with its own background, border and
// outline.
void paintInline(Context& c, const LayoutBox& b, float dx, float dy) {
    const ComputedStyle& s = *b.style;
    size_t n = b.fragments.size();
    for (size_t i = 0; i < n; ++i) {
        Rect r = shifted(b.fragments[i].rect, dx, dy);
        if (r.w <= 0 && r.h <= 0)
            continue;
        // The left border belongs to the first fragment and the right border to the last; pieces
        // in between are open at the sides.
        float widths[4] = {b.border[0], i + 1 == n ? b.border[1] : 0, b.border[2], i == 0 ? b.border[3] : 0};
        // All three boxes are the fragment's rect, so background-origin and background-clip make
        // no difference between boxes here.
        BackgroundBoxes bb;
        for (Rect& k : bb.box)
            k = r;
        if (s.backgroundClip == "text")
            paintBackgroundInText(c, b, s, bb, dx, dy);
        else
            paintBackgrounds(c, s, bb, true);
        paintBorder(c, s, r, Radii(), widths);
        paintOutline(c, s, r, Radii());
    }
}

// Where a box may paint, in view coordinates (shadows and list markers
// included).
Rect visualBounds(const LayoutBox& b, float dx, float dy) {
    // This must hold all that a box can paint: paintBox skips boxes whose bounds miss the clip,
    // and the damage between two paints is made of these bounds. Painting that reaches further
    // needs more room here.
    Rect r = b.borderBox();
    // A box with no area of its own, as a text run may be, starts from its first fragment instead
    // of stretching the union to an empty rect.
    for (const Fragment& f : b.fragments)
        r = r.w > 0 || r.h > 0 ? r.united(f.rect) : f.rect;
    float reach = 2;
    float markerRoom = 0;
    if (b.style) {
        if (b.style->boxShadow)
            reach += shadowReach(*b.style);
        if (b.kind == BoxKind::Text && b.style->textShadow)
            reach += shadowReach(*b.style, true);
        if (b.style->outlineWidth > 0 || b.style->outlineAuto)
            reach += std::max(0.0f, b.style->outlineOffset) + std::max(b.style->outlineWidth, 2 * gZoom);
        if (b.style->filter != "none")
            reach += filterReach(parseFilter(b.style->filter, b.style->color, gZoom));
        if (b.style->display == Display::ListItem)
            markerRoom = b.style->fontSize * 4;
    }
    // Room for a list marker is added only on the left, at four times the font size, since markers
    // are drawn before the content's edge.
    return {r.x + dx - reach - markerRoom, r.y + dy - reach, r.w + 2 * reach + markerRoom, r.h + 2 * reach};
}

// Paints one box without its descendants, which have entries of their own later in the order. The
// outline comes last, so it lies over the box's own content.
void paintBox(Context& c, const PaintEntry& e) {
    const LayoutBox& b = *e.box;
    if (!b.style || b.style->visibility != Visibility::Visible)
        return;
    float dx, dy;
    entryOffset(e, c, dx, dy);
    if (IntRect::enclosing(visualBounds(b, dx, dy)).intersected(c.canvas->clip()).empty())
        return;
    switch (b.kind) {
    case BoxKind::Text:
        paintText(c, b, dx, dy);
        return;
    case BoxKind::Inline:
        paintInline(c, b, dx, dy);
        return;
    case BoxKind::LineBreak:
        return;
    case BoxKind::Block:
        break;
    }
    const ComputedStyle& s = *b.style;
    // A box without size has nothing to show except a shadow, which can still spread beyond it.
    if (b.w <= 0 && b.h <= 0 && !s.boxShadow)
        return;
    paintBoxDecorations(c, b, s, dx, dy);
    if (b.element) {
        if (b.element->hasTag("img"))
            paintImage(c, b, dx, dy);
        else if (b.replaced && isOuterSvg(*b.element))
            paintInlineSvg(c, b, dx, dy);
        else if (b.element->hasTag("iframe") || b.element->hasTag("frame"))
            paintFrame(c, b, dx, dy);
        else if (b.element->hasTag("input") || b.element->hasTag("textarea") || b.element->hasTag("select") ||
                 b.element->hasTag("button") || b.element->hasTag("progress"))
            paintControl(c, b, s, dx, dy);
        if (s.display == Display::ListItem)
            paintMarker(c, b, s, dx, dy);
    }
    if (s.outlineWidth > 0 || s.outlineAuto) {
        Rect border = shifted(b.borderBox(), dx, dy);
        paintOutline(c, s, border, radiiOf(s, border));
    }
}

// Called after the whole paint order is done, so the bars lie over the content they scroll.
void paintScrollbars(Context& c, const PaintEntry& e) {
    const LayoutBox& b = *e.box;
    if (b.kind != BoxKind::Block || !b.style || b.style->visibility != Visibility::Visible)
        return;
    ScrollbarGeometry g;
    if (!scrollbarGeometry(*c.tree, b, g))
        return;
    float dx = 0, dy = 0;
    // The root's bars belong to the viewport and stay in place while the document scrolls, so they
    // get no offset.
    if (&b != c.tree->root())
        entryOffset(e, c, dx, dy);
    IntRect saved = c.canvas->clip();
    c.canvas->setClip(&b == c.tree->root() ? c.area : entryClip(e, c));
    for (const ScrollbarAxis* a : {&g.vertical, &g.horizontal}) {
        if (!a->present)
            continue;
        c.canvas->fillRect(shifted(a->track, dx, dy), kTrack);
        // The thumb is 2 pixels narrower than its track on each side, with ends rounded by half
        // its shorter side.
        Rect thumb = inflated(shifted(a->thumb, dx, dy), -2);
        Radii r;
        for (float& v : r.r)
            v = std::min(thumb.w, thumb.h) / 2;
        c.canvas->fillRounded(thumb, r, kThumb);
    }
    // With both bars showing, the square where they meet belongs to neither track and is filled
    // here.
    if (g.vertical.present && g.horizontal.present)
        c.canvas->fillRect(
            shifted({g.vertical.track.x, g.horizontal.track.y, kScrollbarThickness, kScrollbarThickness}, dx,
                    dy),
            kTrack);
    c.canvas->setClip(saved);
}

// A box inside a clipping box with rounded corners: what it paints in those
// corners is cut to the clip's curve (anti-aliased) by putting back, by the
// curve's coverage, what was under it there.
void paintEntry(Context& c, const PaintEntry& e) {
    // Entries without a rounded clip, or hidden ones, go straight to paintBox. The others pay for
    // saving and restoring up to four corner areas.
    const LayoutBox* clipBox = e.roundClip;
    if (!clipBox || !clipBox->style || !e.box->style || e.box->style->visibility != Visibility::Visible) {
        paintBox(c, e);
        return;
    }
    float sx = e.fixed ? 0 : c.docSX, sy = e.fixed ? 0 : c.docSY;
    Rect pad = shifted(e.roundRect, -sx, -sy);
    // Radii belong to the border box, but the clip is the padding box. The border box is rebuilt
    // around it, its radii resolved there and then reduced by the borders.
    Rect border{pad.x - clipBox->border[3], pad.y - clipBox->border[0],
                pad.w + clipBox->border[1] + clipBox->border[3],
                pad.h + clipBox->border[0] + clipBox->border[2]};
    Radii radii = radiiOf(*clipBox->style, border).inset(clipBox->border);
    if (!radii.any()) {
        paintBox(c, e);
        return;
    }
    float dx, dy;
    entryOffset(e, c, dx, dy);
    // Corner pixels are saved only where this box can paint, so a box far from the corners costs
    // next to nothing.
    IntRect reach = IntRect::enclosing(visualBounds(*e.box, dx, dy)).intersected(c.canvas->clip());
    const Rect corners[4] = {{pad.x, pad.y, radii.x(0), radii.y(0)},
                             {pad.right() - radii.x(1), pad.y, radii.x(1), radii.y(1)},
                             {pad.right() - radii.x(2), pad.bottom() - radii.y(2), radii.x(2), radii.y(2)},
                             {pad.x, pad.bottom() - radii.y(3), radii.x(3), radii.y(3)}};
    IntRect areas[4];
    std::vector<uint32_t> saved[4];
    bool any = false;
    // The pixels have to be copied before paintBox, as they are what comes back outside the curve.
    for (int i = 0; i < 4; ++i) {
        areas[i] = IntRect::enclosing(corners[i]).intersected(reach);
        for (int y = areas[i].y0; y < areas[i].y1; ++y) {
            const uint32_t* row = c.canvas->row(y);
            saved[i].insert(saved[i].end(), row + areas[i].x0, row + areas[i].x1);
        }
        any |= !areas[i].empty();
    }
    paintBox(c, e);
    if (!any)
        return;
    // Corner areas can overlap in a small or strongly rounded box. A shared pixel is dealt with
    // only in the first area that holds it, as a second pass would cut it again.
    auto inEarlier = [&](int i, int x, int y) {
        for (int j = 0; j < i; ++j)
            if (x >= areas[j].x0 && x < areas[j].x1 && y >= areas[j].y0 && y < areas[j].y1)
                return true;
        return false;
    };
    for (int i = 0; i < 4; ++i) {
        // The saved pixels were stored row by row, so `under` has to advance with each x, also for
        // pixels that are skipped; that is why it moves in the loop header.
        const uint32_t* under = saved[i].data();
        for (int y = areas[i].y0; y < areas[i].y1; ++y) {
            uint32_t* row = c.canvas->row(y);
            for (int x = areas[i].x0; x < areas[i].x1; ++x, ++under) {
                float cover = roundedCoverage(pad, radii, x + 0.5f, y + 0.5f);
                if (cover >= 1 || inEarlier(i, x, y))
                    continue;
                uint32_t a = cover <= 0 ? 0 : uint32_t(cover * 255 + 0.5f);
                // Mixes new and old by the curve's coverage. At half coverage a is 128, so 128
                // parts of what was just painted meet 127 parts of what lay there; the weights add
                // up to 255 and the sum cannot overflow a channel.
                row[x] = a == 0 ? *under : scalePixel(row[x], a) + scalePixel(*under, 255 - a);
            }
        }
    }
}

// A box counts as inside itself.
bool isInside(const LayoutBox* box, const LayoutBox* ancestor) {
    for (const LayoutBox* p = box; p; p = p->parent)
        if (p == ancestor)
            return true;
    return false;
}

// The entries [i, end) of a group: the box at i and what follows it in its
// stacking context.
size_t groupEnd(const std::vector<PaintEntry>& order, size_t i) {
    // Relies on a group's entries standing together right after its own box; the first entry whose
    // box is not a descendant ends the group.
    size_t j = i + 1;
    while (j < order.size() && isInside(order[j].box, order[i].box))
        ++j;
    return j;
}

// backdrop-filter: what is painted behind the box's border box, filtered in
// place (the box and its content then paint over it).
void paintBackdrop(Context& c, const PaintEntry& e, const std::vector<FilterOp>& ops) {
    // Filters a copy and writes back only the border box, so the pixels around it that the blur
    // had to read stay unchanged.
    const LayoutBox& b = *e.box;
    float dx, dy;
    entryOffset(e, c, dx, dy);
    Rect border = shifted(b.borderBox(), dx, dy);
    Radii radii = radiiOf(*b.style, border);
    IntRect box = IntRect::enclosing(border).intersected(c.canvas->clip());
    if (box.empty())
        return;
    int reach = int(filterReach(ops));
    // The filter needs neighbours beyond the box. They are taken from the whole canvas, not just
    // the clip, so that a blur near the clip's edge has real pixels to work with.
    IntRect src{box.x0 - reach, box.y0 - reach, box.x1 + reach, box.y1 + reach};
    src = src.intersected({0, 0, c.canvas->width(), c.canvas->height()});
    int w = src.x1 - src.x0, h = src.y1 - src.y0;
    std::vector<uint32_t> copy(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        memcpy(&copy[size_t(y) * w], c.canvas->row(src.y0 + y) + src.x0, size_t(w) * 4);
    // Blurs and shadows inside the backdrop do not reach past its edges.
    std::vector<FilterOp> inner = ops;
    // A drop shadow is replaced by an opacity of 1, which changes nothing, so the list keeps its
    // length and the other steps stay in order.
    for (FilterOp& op : inner)
        if (op.kind == FilterOp::Kind::DropShadow)
            op.kind = FilterOp::Kind::Opacity, op.amount = 1;
    applyFilter(copy.data(), w, w, h, {0, 0, w, h}, inner);
    bool rounded = radii.any();
    for (int y = box.y0; y < box.y1; ++y) {
        uint32_t* row = c.canvas->row(y);
        // The pointer is set back by src.x0, so that both rows can be indexed with the same canvas
        // x.
        const uint32_t* from = &copy[size_t(y - src.y0) * w - src.x0];
        for (int x = box.x0; x < box.x1; ++x) {
            float cover = rounded ? roundedCoverage(border, radii, x + 0.5f, y + 0.5f) : 1;
            if (cover >= 1)
                row[x] = from[x];
            else if (cover > 0) {
                uint32_t a = uint32_t(cover * 255 + 0.5f);
                row[x] = scalePixel(from[x], a) + scalePixel(row[x], 255 - a);
            }
        }
    }
}

// The matrix of a transformed box in view coordinates (about its border
// box's corner, which `origin` receives); false when it has none.
bool entryTransform(const Context& c, const PaintEntry& e, Affine& m, float& ox, float& oy) {
    // The root is left out because it has no parent. Percentages in the transform and its origin
    // refer to the border box, and a value that does not parse counts as no transform.
    const ComputedStyle* s = e.box->style;
    // Text runs share their element's style: the element's box transforms.
    // Transforms apply to block-level and atomic boxes only, not to the
    // fragments of an inline box.
    if (!s || s->transform == "none" || !e.box->parent || e.box->kind != BoxKind::Block)
        return false;
    float dx, dy;
    entryOffset(e, c, dx, dy);
    Rect r = e.box->borderBox();
    if (!parseTransform(s->transform, s->transformOrigin, r.w, r.h, gZoom, m))
        return false;
    ox = r.x + dx, oy = r.y + dy;
    return true;
}

// Maps the four corners relative to the origin and takes the box around them, with one more pixel
// on each side for the soft edges of the sampling. Doubling a 20 by 20 rect at 10, 10 about its
// own corner gives 10 to 50, returned as 9, 9 with size 42 by 42.
Rect transformedBounds(const Rect& r, const Affine& m, float ox, float oy) {
    float xs[4], ys[4];
    const float px[4] = {r.x, r.right(), r.right(), r.x}, py[4] = {r.y, r.y, r.bottom(), r.bottom()};
    for (int k = 0; k < 4; ++k) {
        m.apply(px[k] - ox, py[k] - oy, xs[k], ys[k]);
        xs[k] += ox, ys[k] += oy;
    }
    float x0 = std::min({xs[0], xs[1], xs[2], xs[3]}), x1 = std::max({xs[0], xs[1], xs[2], xs[3]});
    float y0 = std::min({ys[0], ys[1], ys[2], ys[3]}), y1 = std::max({ys[0], ys[1], ys[2], ys[3]});
    return {x0 - 1, y0 - 1, x1 - x0 + 2, y1 - y0 + 2};
}

// A layer drawn through a transform (each pixel of `area` sampled back from
// the layer, bilinear; anti-aliased edges come from the layer's transparent
// surroundings), times alpha/255.
void compositeTransformed(Canvas& dest, const Canvas& layer, const Affine& m, float ox, float oy,
                          const IntRect& area, uint32_t alpha) {
    Affine inv;
    // A transform that flattens the group, such as a scale of 0, has no inverse and shows nothing.
    if (!m.inverted(inv))
        return;
    IntRect a = area.intersected(dest.clip());
    const int lw = layer.width(), lh = layer.height();
    auto at = [&](int x, int y) -> uint32_t {
        return x < 0 || y < 0 || x >= lw || y >= lh ? 0 : layer.row(y)[x];
    };
    for (int y = a.y0; y < a.y1; ++y) {
        uint32_t* row = dest.row(y);
        for (int x = a.x0; x < a.x1; ++x) {
            float sx, sy;
            // Goes from the target pixel's centre back into the layer. The half pixel taken off
            // afterwards makes whole numbers mean layer pixel centres, so an identity transform
            // copies pixels unchanged.
            inv.apply(x + 0.5f - ox, y + 0.5f - oy, sx, sy);
            sx += ox - 0.5f, sy += oy - 0.5f;
            if (sx < -1 || sy < -1 || sx >= lw || sy >= lh)
                continue;
            int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
            float fx = sx - x0, fy = sy - y0;
            uint32_t p00 = at(x0, y0), p10 = at(x0 + 1, y0), p01 = at(x0, y0 + 1), p11 = at(x0 + 1, y0 + 1);
            if (!(p00 | p10 | p01 | p11))
                continue;
            // The weights add up to 1: fx 0.25 and fy 0.5 give 0.375, 0.125, 0.375 and 0.125.
            // Pixels are premultiplied, so each channel can be averaged by itself without colour
            // leaking from transparent neighbours.
            float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
            uint32_t out = 0;
            for (int sh = 0; sh < 32; sh += 8) {
                float v = w00 * ((p00 >> sh) & 255) + w10 * ((p10 >> sh) & 255) + w01 * ((p01 >> sh) & 255) +
                          w11 * ((p11 >> sh) & 255);
                out |= std::min(255u, uint32_t(v + 0.5f)) << sh;
            }
            if (alpha < 255)
                out = scalePixel(out, alpha);
            blendPixel(row[x], out);
        }
    }
}

// Pixels for groups painted apart, one buffer per nesting depth, kept from
// paint to paint: a fresh view-sized buffer for every group and damaged
// area cost more than the painting (each one new pages to fault in).
std::vector<uint32_t>& groupPixels(size_t depth, size_t size) {
    // A buffer only grows and keeps what was last drawn in it, so the caller must clear the part
    // it is going to use.
    static std::vector<std::vector<uint32_t>> pool;
    if (pool.size() <= depth)
        pool.resize(depth + 1);
    if (pool[depth].size() < size)
        pool[depth].resize(size);
    return pool[depth];
}
// The number of groups being painted now. It goes up around a group's content so that a nested
// group takes another buffer than the one its parent is still drawing into.
size_t gGroupDepth = 0;

// Paints the entries from `from` up to `to` in paint order. A group is painted by a nested call
// into a layer and then jumped over, which is why the index is set to the group's last entry
// before each continue.
void paintRange(Context& c, const std::vector<PaintEntry>& order, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        const PaintEntry& e = order[i];
        const ComputedStyle* s = e.box->style;
        // Text runs share their element's style, so they are left out here; the filter runs once
        // on the element's group, not again on each run.
        bool filtered = s && s->filter != "none" && e.box->kind != BoxKind::Text;
        Affine matrix;
        float originX = 0, originY = 0;
        bool transformed = entryTransform(c, e, matrix, originX, originY);
        bool grouped = s && (s->opacity < 1 || filtered || transformed) && e.box->parent;
        if (c.items && (*c.items)[i].bounds.intersected(c.area).empty()) {
            // An opacity or filter group's bounds hold the whole group.
            if (grouped)
                i = std::min(to, groupEnd(order, i)) - 1;
            continue;
        }
        // Set afresh for each entry, since the one before may have had another clip.
        c.canvas->setClip(entryClip(e, c));
        // The backdrop is filtered before the box or its group is drawn, while the canvas still
        // holds only what lies behind it.
        if (s && s->backdropFilter != "none" && e.box->parent && e.box->kind != BoxKind::Text &&
            s->visibility == Visibility::Visible) {
            std::vector<FilterOp> ops = parseFilter(s->backdropFilter, s->color, gZoom);
            if (!ops.empty())
                paintBackdrop(c, e, ops);
        }
        if (grouped && i + 1 <= to) {
            size_t end = std::min(to, groupEnd(order, i));
            // A fully transparent group is skipped with all its descendants, without painting a
            // layer.
            if (s->opacity <= 0) {
                i = end - 1;
                continue;
            }
            std::vector<FilterOp> ops =
                filtered ? parseFilter(s->filter, s->color, gZoom) : std::vector<FilterOp>();
            // Painted apart, then filtered and composited with the group's
            // opacity. Blurs and shadows need what lies around the area.
            IntRect area = c.area;
            // A blur at the edge of the area draws in pixels from outside it, so the layer is
            // painted wider by the filter's reach, and only the area itself is composited.
            int reach = int(filterReach(ops));
            IntRect wide{area.x0 - reach, area.y0 - reach, area.x1 + reach, area.y1 + reach};
            // A transform shows the group's pixels elsewhere: all of it is painted.
            if (transformed)
                wide = {0, 0, c.canvas->width(), c.canvas->height()};
            wide = wide.intersected({0, 0, c.canvas->width(), c.canvas->height()});
            // Only the part painted here is cleared (and read back).
            std::vector<uint32_t>& pixels =
                groupPixels(gGroupDepth, size_t(c.canvas->width()) * size_t(c.canvas->height()));
            for (int y = wide.y0; y < wide.y1; ++y)
                std::fill_n(pixels.data() + size_t(y) * size_t(c.canvas->width()) + size_t(wide.x0),
                            size_t(wide.x1 - wide.x0), 0u);
            // The layer is as large as the canvas, so coordinates, clips and offsets mean the same
            // in both and nothing needs moving.
            Canvas layer(pixels.data(), c.canvas->width() * 4, c.canvas->width(), c.canvas->height());
            Canvas* outer = c.canvas;
            // Canvas and area are switched together and put back together after the group; the
            // clip is worked out again from the wider area.
            c.canvas = &layer;
            c.area = wide;
            c.canvas->setClip(entryClip(e, c));
            ++gGroupDepth;
            // The group's own box is painted directly and only the entries after it go through
            // paintRange, as sending the box through again would start the same group without end.
            paintEntry(c, e);
            paintRange(c, order, i + 1, end);
            --gGroupDepth;
            c.canvas = outer;
            c.area = area;
            if (!ops.empty())
                applyFilter(pixels.data(), layer.width(), layer.width(), layer.height(), wide, ops);
            c.canvas->setClip(area);
            // An opacity of 0.5 becomes 128 of 255. It is applied once to the finished layer, so
            // overlapping boxes in the group do not show through each other.
            uint32_t alpha = uint32_t(std::lround(std::clamp(s->opacity, 0.0f, 1.0f) * 255));
            if (transformed) {
                // Only where the group's pixels can land.
                Rect bounds;
                // Joins the bounds of all the group's boxes before the transform, then maps them,
                // so that sampling covers only the place where the group can appear.
                for (size_t j = i; j < end; ++j) {
                    float dx, dy;
                    entryOffset(order[j], c, dx, dy);
                    Rect v = visualBounds(*order[j].box, dx, dy);
                    bounds = bounds.w > 0 || bounds.h > 0 ? bounds.united(v) : v;
                }
                IntRect target = IntRect::enclosing(transformedBounds(bounds, matrix, originX, originY));
                compositeTransformed(*c.canvas, layer, matrix, originX, originY, target.intersected(area),
                                     alpha);
            } else {
                c.canvas->composite(layer, area, alpha);
            }
            i = end - 1;
            continue;
        }
        paintEntry(c, e);
    }
}

// --- display items -----------------------------------------------------------

// Signatures are taken of every box at every paint: eight bytes a step.
struct Hasher {
    // Order matters throughout: the same values added in another order give another hash. It is
    // compared only with hashes made by this same code.
    uint64_t h = 1469598103934665603ull;
    void mix(uint64_t w) {
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (; n >= 8; b += 8, n -= 8) {
            uint64_t w;
            memcpy(&w, b, 8);
            mix(w);
        }
        if (n) {
            uint64_t w = 0;
            memcpy(&w, b, n);
            // The last 1 to 7 bytes are padded with zeros, and their count goes into the top byte,
            // so that a short tail differs from one that really ends in zeros.
            mix(w ^ (uint64_t(n) << 56));
        }
    }
    template <class T>
    void add(const T& v) {
        // Hashes the value's raw bytes. That suits numbers, flags and enums, and for a pointer it
        // means the address; types that hold padding or text elsewhere need an overload of their
        // own, as below.
        bytes(&v, sizeof v);
    }
    // The length follows the text so that neighbouring strings cannot run together: "ab" then "c"
    // differs from "a" then "bc".
    void add(const std::string& s) { bytes(s.data(), s.size()), add(s.size()); }
    void add(const std::wstring& s) { bytes(s.data(), s.size() * sizeof(wchar_t)), add(s.size()); }
    void add(const Rect& r) { add(r.x), add(r.y), add(r.w), add(r.h); }
    // Values held through a slot of the style: what they hold.
    template <class Style>
    void add(const AnimationSlot<Style>& slot) {
        add(slot.get());
    }
    template <class Style>
    void add(const GridLineSlot<Style>& slot) {
        add(slot.get().line), add(slot.get().span), add(slot.get().name);
    }
    void add(const ShadowList& list) {
        // A missing list and an empty one hash alike, as both paint nothing. Shadows are added
        // field by field, which keeps padding bytes out of the hash.
        add(list ? list->size() : 0);
        if (list)
            for (const Shadow& sh : *list.get())
                add(sh.x), add(sh.y), add(sh.blur), add(sh.spread), add(sh.color), add(sh.currentColor),
                    add(sh.inset);
    }
};

void hashStyle(Hasher& h, const ComputedStyle& s) {
    // Every property that only paints (its change repaints without a new
    // layout, so nothing else tells the item changed), from the table.
    auto fields = [&](const auto&... f) { (h.add(f), ...); };
// Expands once per property of the table. The test is settled at compile time, so a property
// marked as paint-only enters the hash without a change here.
#define WKE_PROPERTY(id, name, inherited, effect, ...)             \
    if constexpr (PropertyEffect::effect == PropertyEffect::Paint) \
        std::apply(fields, PropertyRow<CssProperty::id>::fields(s));
#include "style/Properties.def"
#undef WKE_PROPERTY
    // And what else painting reads.
    h.add(s.backgroundImage), h.add(s.opacity);
    // These are listed by hand. When painting starts to read another style field that the table
    // does not mark as paint-only, it has to be added here.
    h.add(s.visibility), h.add(s.fontFamilyText), h.add(s.fontSize);
    h.add(s.fontWeight), h.add(s.italic), h.add(s.listStyleType), h.add(s.letterSpacing),
        h.add(s.wordSpacing);
    h.add(s.backgroundLayers), h.add(s.filter), h.add(s.backdropFilter);
    h.add(s.transform), h.add(s.transformOrigin);
    for (int i = 0; i < 4; ++i) {
        h.add(s.borderStyle[i]);
        h.add(s.borderRadius[i].px), h.add(s.borderRadius[i].pct);
        h.add(s.borderRadiusY[i].px), h.add(s.borderRadiusY[i].pct);
    }
}

}  // namespace

// An owner that has only an image and no colour falls through to the default, white or, for a
// transparent view, nothing.
uint32_t documentBackground(const Document* document, bool transparentView) {
    if (const Element* e = canvasBackgroundElement(document))
        if (e->computedStyle()->backgroundColor >> 24)
            return e->computedStyle()->backgroundColor;
    return transparentView ? 0x00000000u : 0xFFFFFFFFu;
}

PaintResult paintDocument(Document* document, bool transparentView, const PaintTarget& t, const IntRect& area,
                          const FrameSource& frames, const std::vector<DisplayItem>* items) {
    PaintResult result;
    // The pitch is in bytes and must hold a full row of four-byte pixels. A target that does not
    // fit leaves the result at its defaults.
    if (!t.bits || t.width <= 0 || t.height <= 0 || t.pitch < t.width * 4)
        return result;
    Canvas canvas(static_cast<uint32_t*>(t.bits), t.pitch, t.width, t.height);
    IntRect a = area.intersected({0, 0, t.width, t.height});
    if (a.empty())
        return result;
    canvas.setClip(a);
    uint32_t bg = documentBackground(document, transparentView);
    // The canvas starts from the page's background over an opaque white
    // (or nothing, for a transparent view).
    uint32_t base = transparentView ? 0 : 0xFFFFFFFF;
    // An opaque background covers everything by itself. Otherwise the area is cleared first, so a
    // translucent colour blends with the base and not with the last paint's pixels.
    if ((bg >> 24) != 255)
        canvas.clear(a, base);
    canvas.fillRect({float(a.x0), float(a.y0), float(a.x1 - a.x0), float(a.y1 - a.y0)}, bg);
    if (!document)
        return result;
    Rendering& rendering = Rendering::of(document);
    LayoutTree& tree = rendering.layout();
    if (!tree.root())
        return result;
    Context c{&canvas, document, &rendering, &tree};
    // Has to come before the backgrounds and boxes below, whose lengths are read from text and
    // multiplied by it.
    gZoom = rendering.zoom();
    tree.scroll(nullptr, c.docSX, c.docSY);
    c.now = paintClockMs();
    c.canvasBg = canvasBackgroundElement(document);
    c.area = a;
    c.findSelection();
    c.frames = &frames;
    if (c.canvasBg && c.canvasBg->computedStyle()) {
        // A background image of the canvas owner covers the canvas, placed
        // from the root's box.
        const LayoutBox* rootBox = tree.root();
        Rect origin = shifted(rootBox->paddingBox(), -c.docSX, -c.docSY);
        BackgroundBoxes bb;
        for (Rect& k : bb.box)
            k = origin;
        // The colour is already filled, so only the image layers are painted here, with the whole
        // target as their clip; the canvas's own clip still holds them to the damaged area.
        Rect whole{0, 0, float(t.width), float(t.height)};
        paintBackgrounds(c, *c.canvasBg->computedStyle(), bb, false, &whole);
    }
    const std::vector<PaintEntry>& order = tree.paintOrder();
    // Items are matched to entries by position, so a list of another length cannot be used;
    // painting then goes on without skipping entries by their bounds.
    if (items && items->size() == order.size())
        c.items = items;
    paintRange(c, order, 0, order.size());
    // The bars come in a second walk, after all content, for boxes that scroll and for the root.
    for (const PaintEntry& e : order)
        if (e.box->kind == BoxKind::Block && (e.box->isScrollContainer() || e.box == tree.root()))
            paintScrollbars(c, e);
    result.repaintInMs = c.wake;
    return result;
}

// Makes one item per paint order entry: a key that names it, a hash of what it draws and the view
// area it can touch. No pixel is drawn. It also gathers the next wake time, so a caller can
// schedule animations even when nothing has to be painted.
std::vector<DisplayItem> displayItems(Document* document, double* wakeInMs) {
    std::vector<DisplayItem> items;
    if (!document)
        return items;
    Rendering& rendering = Rendering::of(document);
    LayoutTree& tree = rendering.layout();
    if (!tree.root())
        return items;
    // There is no canvas here, so only helpers that leave it alone may be called with this
    // context.
    Context c{nullptr, document, &rendering, &tree};
    gZoom = rendering.zoom();
    tree.scroll(nullptr, c.docSX, c.docSY);
    // An area far larger than a view, so that entries without a clip keep their full bounds
    // instead of being cut to the window.
    c.area = {-1000000, -1000000, 1000000, 1000000};
    c.now = paintClockMs();
    c.findSelection();
    const std::vector<PaintEntry>& order = tree.paintOrder();
    items.reserve(order.size());
    const void* lastKey = nullptr;
    int index = 0;
    // Text runs share their element's style: each style is hashed once.
    std::unordered_map<const ComputedStyle*, uint64_t> styleHashes;
    for (const PaintEntry& e : order) {
        const LayoutBox& b = *e.box;
        DisplayItem item;
        item.key = b.node ? static_cast<const void*>(b.node) : static_cast<const void*>(&b);
        // Entries in a row with the same key are numbered 0, 1, 2, so that several boxes of one
        // node can be told apart when two lists are compared.
        index = item.key == lastKey ? index + 1 : 0;
        lastKey = item.key;
        item.index = index;
        float dx, dy;
        entryOffset(e, c, dx, dy);
        Hasher h;
        h.add(dx), h.add(dy), h.add(e.clipped), h.add(e.clip), h.add(b.kind), h.add(b.pseudo);
        Rect r = b.borderBox();
        for (const Fragment& f : b.fragments) {
            r = r.w > 0 || r.h > 0 ? r.united(f.rect) : f.rect;
            h.add(f.rect), h.add(f.start), h.add(f.end);
        }
        h.add(b.borderBox());
        for (int i = 0; i < 4; ++i)
            h.add(b.border[i]), h.add(b.padding[i]);
        if (b.kind == BoxKind::Text) {
            h.add(b.text);
            const LayoutBox* block = b.parent;
            while (block && block->kind != BoxKind::Block)
                block = block->parent;
            // Whether the block cuts its lines decides if an ellipsis is drawn, so it is part of
            // the text's look though it belongs to another box.
            h.add(block && block->ellipsis);
            auto selected = c.selection.find(&b);
            if (selected != c.selection.end())
                h.add(selected->second.first), h.add(selected->second.second);
        }
        if (b.style) {
            auto known = styleHashes.find(b.style);
            if (known == styleHashes.end()) {
                Hasher sh;
                hashStyle(sh, *b.style);
                known = styleHashes.emplace(b.style, sh.h).first;
            }
            h.add(known->second);
        }
        if (b.element) {
            ControlPaintState st;
            // Mirrors the state that paintControl reads.
            if (controlPaintState(*b.element, st)) {
                h.add(st.kind), h.add(st.text), h.add(st.showsPlaceholder), h.add(st.selectionStart);
                h.add(st.selectionEnd), h.add(st.caretVisible), h.add(st.scrollX), h.add(st.scrollY);
                h.add(st.checked), h.add(st.hovered), h.add(st.pressed), h.add(st.disabled),
                    h.add(st.focused);
                h.add(st.progress);
                // The clock makes the hash differ at each pass, so the moving block is repainted
                // every time.
                if (st.kind == ControlKind::Progress && st.progress < 0)
                    h.add(c.now);  // always moving
            }
            if (b.element->hasTag("img")) {
                ImageSource source = imageSourceOf(rendering, *b.element);
                Url url = document->url().resolve(source.url);
                DecodedImage* img = !source.url.empty() ? rendering.images().get(url) : nullptr;
                h.add(source.url);
                // The image's address goes in, so its arrival changes the hash from that of a null
                // pointer; the frame number added below does the same for animations.
                h.add(img);
                double remaining;
                if (img) {
                    h.add(img->frameAt(c.now - rendering.images().arrivedAt(url), remaining));
                    if (img->animated())
                        c.wakeIn(remaining);
                }
            }
            if (b.replaced && isOuterSvg(*b.element))
                h.add(inlineSvgMarkup(*b.element));  // its drawing changes with its subtree
            if (b.isScrollContainer()) {
                float sx, sy;
                tree.scroll(b.element, sx, sy);
                h.add(sx), h.add(sy);
            }
        }
        if (b.style && !b.style->backgroundImage.empty()) {
            Url url = document->url().resolve(b.style->backgroundImage);
            DecodedImage* img = rendering.images().get(url);
            h.add(img);
            double remaining;
            if (img) {
                h.add(img->frameAt(c.now - rendering.images().arrivedAt(url), remaining));
                if (img->animated())
                    c.wakeIn(remaining);
            }
        }
        // The number depends on earlier siblings, so an item added further up changes the hash of
        // those after it.
        if (b.style && b.style->display == Display::ListItem && b.element)
            h.add(markerText(b, *b.style));
        if (b.kind == BoxKind::Text && b.style)
            h.add(webFontBlockMs(b.style->fontFamily) > 0);  // drawn once its font's block period ends
        // Cut to the entry's clip, so a change in a part that is scrolled out of its container
        // causes no damage.
        item.bounds = IntRect::enclosing(visualBounds(b, dx, dy)).intersected(entryClip(e, c));
        item.hash = h.h;
        items.push_back(item);
    }
    // An opacity or filter group repaints as a whole when it changes.
    for (size_t i = 0; i < order.size(); ++i) {
        const ComputedStyle* s = order[i].box->style;
        if (s && (s->opacity < 1 || s->filter != "none")) {
            size_t end = groupEnd(order, i);
            // The first item takes the bounds of the whole group because paintRange tests only
            // that one before skipping the group, and a change of opacity or filter alters just
            // that item's hash.
            for (size_t j = i + 1; j < end; ++j)
                items[i].bounds = items[i].bounds.united(items[j].bounds);
        }
    }
    // A transformed group shows where its transform puts it; every box in
    // it repaints that whole place (inner transforms first, so an outer
    // one maps their places too).
    for (size_t i = order.size(); i-- > 0;) {
        // Runs backwards so that an inner group has its final place before the outer one is
        // mapped.
        Affine m;
        float ox, oy;
        if (!entryTransform(c, order[i], m, ox, oy))
            continue;
        size_t end = groupEnd(order, i);
        IntRect all = items[i].bounds;
        for (size_t j = i + 1; j < end; ++j)
            all = all.united(items[j].bounds);
        // The union is taken before the transform and mapped as one rect; each item then gets this
        // same place, so a change in one of them repaints the whole transformed group.
        Rect r{float(all.x0), float(all.y0), float(all.x1 - all.x0), float(all.y1 - all.y0)};
        IntRect moved = IntRect::enclosing(transformedBounds(r, m, ox, oy));
        for (size_t j = i; j < end; ++j)
            items[j].bounds = moved;
    }
    // The viewport's own bars and the canvas.
    if (!items.empty()) {
        Hasher h;
        h.add(items[0].hash), h.add(c.docSX), h.add(c.docSY), h.add(tree.documentWidth()),
            h.add(tree.documentHeight());
        if (const Element* bgOwner = canvasBackgroundElement(document))
            hashStyle(h, *bgOwner->computedStyle());
        // The first item also stands for the canvas: document scroll, document size and the
        // owner's background go into its hash. Its bounds cover everything, so any of these
        // changing repaints the full view, and the item is not skipped while painting.
        items[0].hash = h.h;
        items[0].bounds = {-1000000, -1000000, 1000000, 1000000};
    }
    if (wakeInMs)
        *wakeInMs = c.wake;
    return items;
}

// Compares two item lists position by position and returns the areas to repaint. When the lists do
// not describe the same boxes in the same order, `full` is set and the rects are empty; the caller
// then has to repaint everything.
std::vector<IntRect> damageBetween(const std::vector<DisplayItem>& before,
                                   const std::vector<DisplayItem>& after, bool& full) {
    constexpr size_t kMaxDamageRects = 16;
    full = false;
    std::vector<IntRect> damage;
    if (before.size() != after.size()) {
        full = true;
        return damage;
    }
    auto add = [&damage](IntRect r) {
        if (r.empty())
            return;
        // Rects that touch (or nearly) become one.
        for (bool merged = true; merged;) {
            merged = false;
            // The 4 pixel margin joins rects with a small gap: one ending at 10 and one starting
            // at 13 merge, while a start at 14 stays apart.
            IntRect grown{r.x0 - 4, r.y0 - 4, r.x1 + 4, r.y1 + 4};
            for (size_t i = 0; i < damage.size(); ++i)
                if (!grown.intersected(damage[i]).empty()) {
                    // The joined rect is larger and may now touch rects it missed before, so the
                    // search starts over until nothing more joins.
                    r = r.united(damage[i]);
                    damage.erase(damage.begin() + long(i));
                    merged = true;
                    break;
                }
        }
        damage.push_back(r);
    };
    for (size_t i = 0; i < before.size(); ++i) {
        const DisplayItem& a = before[i];
        const DisplayItem& b = after[i];
        if (a.key != b.key || a.index != b.index) {
            full = true;
            return {};
        }
        if (a.hash != b.hash || a.bounds.x0 != b.bounds.x0 || a.bounds.y0 != b.bounds.y0 ||
            a.bounds.x1 != b.bounds.x1 || a.bounds.y1 != b.bounds.y1) {
            // Both places are needed: the old one to remove what was there, the new one to draw
            // it.
            add(a.bounds);
            add(b.bounds);
        }
    }
    // Each rect is one more walk of the paint order: many small rects are
    // joined, two at a time, where joining adds the least area (rows of a
    // list that changed become bands, not the whole list).
    auto area = [](const IntRect& r) { return int64_t(r.x1 - r.x0) * (r.y1 - r.y0); };
    // The pairwise search below compares all pairs for each join, which gets slow for long lists,
    // so beyond 128 rects a single box around them all is used.
    if (damage.size() > 128) {
        IntRect all;
        for (const IntRect& r : damage)
            all = all.united(r);
        damage = {all};
    }
    while (damage.size() > kMaxDamageRects) {
        size_t bi = 0, bj = 1;
        int64_t best = INT64_MAX;
        for (size_t i = 0; i < damage.size(); ++i)
            for (size_t j = i + 1; j < damage.size(); ++j) {
                // The area that joining would repaint for nothing. Two rows of 100 by 10 at y 0
                // and 20 join into 100 by 30, so the waste is 3000 - 2000 = 1000.
                int64_t waste = area(damage[i].united(damage[j])) - area(damage[i]) - area(damage[j]);
                if (waste < best)
                    best = waste, bi = i, bj = j;
            }
        damage[bi] = damage[bi].united(damage[bj]);
        // bj is larger than bi, so erasing it leaves the joined rect at bi in place.
        damage.erase(damage.begin() + long(bj));
    }
    return damage;
}

}  // namespace wke
