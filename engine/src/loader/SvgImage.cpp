/*
 * Measures SVG markup and rasterises it through nanosvg into premultiplied pixels. A small scanner
 * finds the root tag and its attributes, which is enough for recognising a document and for its
 * size. Drawing goes further: the request is checked against fixed limits, the target size is
 * spliced into the root tag, currentColor is replaced, and the result is parsed. The parsed shapes
 * must then pass through tame before the rasteriser sees them, since it bounds both their values
 * and the work they cause.
 */
#include "loader/SvgImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// nanosvg's implementation lives in this unit only.
#define NANOSVG_IMPLEMENTATION
#define NANOSVGRAST_IMPLEMENTATION
#include <nanosvg.h>
#include <nanosvgrast.h>

namespace wke {

namespace {

// What a document may ask of the rasteriser: beyond these it is refused
// (a page cannot make the engine spend unbounded time or memory).
constexpr size_t kMaxText = 8u << 20;    // bytes of markup
// Closing tags and comments count too, so this overestimates the number of elements.
constexpr size_t kMaxElements = 100000;  // '<' in the markup
constexpr size_t kMaxShapes = 50000;
constexpr size_t kMaxPoints = 400000;       // path points after parsing
constexpr double kMaxWork = 6e6;            // estimated edges the rasteriser makes
// 4096 x 4096 is exactly this many and passes, as does 16384 x 1024. Both the side limit and this
// one must hold.
constexpr int64_t kMaxPixels = 16ll << 20;  // of the target box
constexpr int kMaxSide = 16384;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// What findRoot learns of the root tag. Attributes are copied in written order with duplicates
// kept, their case unchanged and entities not decoded. The offsets refer to the text that was
// scanned and are wrong once that text is edited.
struct RootTag {
    size_t begin = std::string_view::npos;  // of '<'
    size_t end = 0;                         // where attributes may be appended (before '>' or "/>")
    std::vector<std::pair<std::string, std::string>> attributes;
};

// The first element of the document, if it is <svg> (or <prefix:svg>).
bool findRoot(std::string_view s, RootTag& root) {
    size_t i = 0;
    if (s.substr(0, 3) == "\xEF\xBB\xBF")
        i = 3;
    // Skips comments, processing instructions and doctypes before the root; the guard bounds how
    // many.
    for (int guard = 0; guard < 1000; ++guard) {
        while (i < s.size() && isSpace(s[i]))
            ++i;
        if (i >= s.size() || s[i] != '<')
            return false;
        std::string_view rest = s.substr(i);
        if (rest.substr(0, 4) == "<!--") {
            size_t e = s.find("-->", i + 4);
            if (e == std::string_view::npos)
                return false;
            i = e + 3;
            continue;
        }
        if (rest.substr(0, 2) == "<?") {
            size_t e = s.find("?>", i + 2);
            if (e == std::string_view::npos)
                return false;
            i = e + 2;
            continue;
        }
        if (rest.substr(0, 2) == "<!") {
            // A doctype, possibly with an internal subset in brackets.
            int depth = 0;
            size_t j = i + 2;
            for (; j < s.size(); ++j) {
                // In <!DOCTYPE svg [<!ENTITY a "b">]> the first '>' is met at depth 1 and passed
                // over; the second, at depth 0, ends the doctype.
                if (s[j] == '[')
                    ++depth;
                else if (s[j] == ']')
                    --depth;
                else if (s[j] == '>' && depth <= 0)
                    break;
            }
            if (j >= s.size())
                return false;
            i = j + 1;
            continue;
        }
        break;
    }
    size_t j = i + 1, nameStart = j;
    while (j < s.size() && !isSpace(s[j]) && s[j] != '>' && s[j] != '/')
        ++j;
    std::string_view name = s.substr(nameStart, j - nameStart);
    // A namespace prefix is dropped, so svg:svg compares as svg.
    size_t colon = name.rfind(':');
    if (colon != std::string_view::npos)
        name = name.substr(colon + 1);
    if (name.size() != 3 || lower(name[0]) != 's' || lower(name[1]) != 'v' || lower(name[2]) != 'g')
        return false;
    root.begin = i;
    // Attributes up to the tag's end.
    for (;;) {
        while (j < s.size() && isSpace(s[j]))
            ++j;
        if (j >= s.size())
            return false;
        if (s[j] == '>') {
            root.end = j;
            return true;
        }
        // The end is the slash itself, so text inserted there stays inside a self-closing tag.
        if (s[j] == '/' && j + 1 < s.size() && s[j + 1] == '>') {
            root.end = j;
            return true;
        }
        size_t a = j;
        while (j < s.size() && !isSpace(s[j]) && s[j] != '=' && s[j] != '>' && s[j] != '/')
            ++j;
        std::string attr(s.substr(a, j - a));
        // A lone '/' or '=' gives an empty name; without the step forward the loop would stay on
        // it for ever.
        if (attr.empty()) {
            ++j;  // a stray character
            continue;
        }
        while (j < s.size() && isSpace(s[j]))
            ++j;
        std::string value;
        // An attribute without '=' is kept with an empty value.
        if (j < s.size() && s[j] == '=') {
            ++j;
            while (j < s.size() && isSpace(s[j]))
                ++j;
            if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
                char q = s[j++];
                size_t e = s.find(q, j);
                // An unclosed quote fails the whole tag, because its end cannot be told.
                if (e == std::string_view::npos)
                    return false;
                value = std::string(s.substr(j, e - j));
                j = e + 1;
            } else {
                size_t v = j;
                while (j < s.size() && !isSpace(s[j]) && s[j] != '>')
                    ++j;
                value = std::string(s.substr(v, j - v));
            }
        }
        root.attributes.emplace_back(std::move(attr), std::move(value));
    }
}

// An absolute length in CSS pixels; false for percentages, "auto", junk.
bool parseLength(const std::string& v, float& out, float em) {
    const char* p = v.c_str();
    while (isSpace(*p))
        ++p;
    char* end = nullptr;
    double d = std::strtod(p, &end);
    if (end == p || !std::isfinite(d) || d <= 0)
        return false;
    std::string unit;
    // The unit ends at whitespace and what follows is ignored: "72pt" gives 72 * 96 / 72 = 96, and
    // "10 px" has an empty unit and gives 10.
    for (const char* u = end; *u && !isSpace(*u); ++u)
        unit += lower(*u);
    double f = 0;
    if (unit.empty() || unit == "px")
        f = 1;
    else if (unit == "pt")
        f = 96.0 / 72;
    else if (unit == "pc")
        f = 16;
    else if (unit == "in")
        f = 96;
    else if (unit == "cm")
        f = 96 / 2.54;
    else if (unit == "mm")
        f = 96 / 25.4;
    else if (unit == "em")
        f = em;
    else if (unit == "ex")
        f = em / 2;
    else
        return false;
    d *= f;
    if (d > 1e6)
        d = 1e6;
    out = float(d);
    return true;
}

// Names match by exact case. The pointer leads into root and lives as long as its attribute list
// is unchanged.
const std::string* attribute(const RootTag& root, const char* name) {
    const std::string* found = nullptr;
    for (auto& a : root.attributes)
        if (a.first == name)
            found = &a.second;  // the last one, as the parser takes it
    return found;
}

// Needs four finite numbers separated by spaces or commas, but hands back just the last two: "0 0
// 24 12" gives 24 and 12. w and h are untouched on failure.
bool parseViewBox(const std::string& v, float& w, float& h) {
    double n[4];
    const char* p = v.c_str();
    for (double& x : n) {
        while (isSpace(*p) || *p == ',')
            ++p;
        char* end = nullptr;
        x = std::strtod(p, &end);
        if (end == p || !std::isfinite(x))
            return false;
        p = end;
    }
    if (n[2] <= 0 || n[3] <= 0 || n[2] > 1e9 || n[3] > 1e9)
        return false;
    w = float(n[2]);
    h = float(n[3]);
    return true;
}

std::string formatNumber(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// m must hold six floats, the size of a nanosvg transform.
bool finite6(const float* m, float limit) {
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(m[i]) || std::fabs(m[i]) > limit)
            return false;
    return true;
}

// Keeps a parsed image within what the rasteriser handles in bounded time
// and without arithmetic overflow; false when it is too much to draw.
bool tame(NSVGimage* image, int w, int h) {
    // The farthest a coordinate may lie from the origin, in target pixels: a 100 x 50 box gives
    // 6400 + 4096 = 10496. It leaves ample room for shapes partly outside the box while keeping
    // later arithmetic small.
    const float reach = 64.0f * float(std::max(w, h)) + 4096.0f;
    size_t shapes = 0, points = 0;
    double work = 0;
    for (NSVGshape* shape = image->shapes; shape; shape = shape->next) {
        if (++shapes > kMaxShapes)
            return false;
        // A width of 0 turns the stroke off in the work estimate below.
        if (!std::isfinite(shape->strokeWidth) || shape->strokeWidth < 0)
            shape->strokeWidth = 0;
        shape->strokeWidth = std::min(shape->strokeWidth, reach);
        if (!std::isfinite(shape->miterLimit) || shape->miterLimit < 1)
            shape->miterLimit = 4;
        shape->miterLimit = std::min(shape->miterLimit, 100.0f);
        for (NSVGpaint* paint : {&shape->fill, &shape->stroke}) {
            if (paint->type != NSVG_PAINT_LINEAR_GRADIENT && paint->type != NSVG_PAINT_RADIAL_GRADIENT)
                continue;
            NSVGgradient* g = paint->gradient;
            // A degenerate gradient (zero-sized, a singular transform)
            // paints its first stop's colour.
            if (!g || g->nstops <= 0 || !finite6(g->xform, 1e7f) || !std::isfinite(g->fx) ||
                !std::isfinite(g->fy)) {
                // The order matters: the colour and the gradient pointer share a union, so the
                // stop is read first, then the gradient is freed, and the colour is written last.
                // Changing the type also keeps nsvgDelete from freeing the gradient again. Without
                // stops the colour is 0, fully transparent.
                unsigned color = g && g->nstops > 0 ? g->stops[0].color : 0;
                std::free(g);
                paint->type = NSVG_PAINT_COLOR;
                paint->color = color;
            }
        }
        double pathLength = 0;
        size_t shapePoints = 0;
        for (NSVGpath* path = shape->paths; path; path = path->next) {
            if (path->npts < 0)
                return false;
            points += size_t(path->npts);
            shapePoints += size_t(path->npts);
            // The total runs over the whole image, not one shape, and is tested before the points
            // are touched.
            if (points > kMaxPoints)
                return false;
            // Points are x, y pairs, hence twice npts. Clamping comes before the lengths below are
            // summed, so those stay finite.
            for (int i = 0; i < path->npts * 2; ++i) {
                float& v = path->pts[i];
                v = std::isfinite(v) ? std::clamp(v, -reach, reach) : 0.0f;
            }
            for (float& v : path->bounds)
                v = std::isfinite(v) ? std::clamp(v, -reach, reach) : 0.0f;
            // Each cubic flattens into at most 2^10 lines, fewer when short.
            for (int i = 0; i + 3 < path->npts; i += 3) {
                // Neighbouring cubics share an end point, so the step is three points. The length
                // of the control polygon is never less than that of the curve: 10 pixels cost 12
                // edges, 5000 pixels the full 1024.
                const float* p = &path->pts[i * 2];
                double len = 0;
                for (int k = 0; k < 3; ++k)
                    len += std::hypot(p[k * 2 + 2] - p[k * 2], p[k * 2 + 3] - p[k * 2 + 1]);
                pathLength += len;
                work += std::min(1024.0, 2.0 + len);
            }
        }
        for (float& v : shape->bounds)
            v = std::isfinite(v) ? std::clamp(v, -reach, reach) : 0.0f;
        if (shape->stroke.type != NSVG_PAINT_NONE && shape->strokeWidth > 0) {
            // Dashes: as many pieces as fit along the path; round joins and
            // caps: segments by the radius.
            if (shape->strokeDashCount > 0) {
                double dash = 0;
                // nanosvg's dash array has eight places.
                for (int i = 0; i < shape->strokeDashCount && i < 8; ++i) {
                    float& d = shape->strokeDashArray[i];
                    if (!std::isfinite(d) || d < 0)
                        d = 0;
                    dash += d;
                }
                if (!std::isfinite(shape->strokeDashOffset))
                    shape->strokeDashOffset = 0;
                shape->strokeDashOffset = std::clamp(shape->strokeDashOffset, -reach, reach);
                // Dashes that add up to nothing would divide by zero here, so the stroke becomes
                // solid. Otherwise a 1000 pixel path with dashes 5 and 5 adds 1000 / 10 * 2 * 4 =
                // 800.
                if (dash <= 0)
                    shape->strokeDashCount = 0;
                else
                    work += pathLength / dash * shape->strokeDashCount * 4;
            }
            double r = shape->strokeWidth / 2;
            double divs = 4;
            // The angle is that of a segment straying about a quarter pixel from the arc. For r =
            // 10 it gives about 7 divisions, so divs is about 11; tiny radii take a flat 2.
            if (shape->strokeLineJoin == NSVG_JOIN_ROUND || shape->strokeLineCap == NSVG_CAP_ROUND)
                divs += r > 0.25 ? 3.1416 / (2 * std::acos(r / (r + 0.25))) : 2;
            work += double(shapePoints) * divs * (shape->strokeDashCount > 0 ? 2 : 1);
        }
        // Tested after each shape, so a costly image is given up early.
        if (work > kMaxWork)
            return false;
    }
    // An image without shapes counts as a failure, since it would draw nothing.
    return shapes > 0;
}

// Replaces the word wherever it occurs in the text, in any letter case. The colour's alpha is
// dropped: 0xFF336699 becomes #336699. The mask keeps the result at seven characters, which with
// the terminator fills hex exactly.
std::string withCurrentColor(std::string_view text, uint32_t color) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%06x", unsigned(color & 0xFFFFFF));
    std::string out;
    out.reserve(text.size());
    static const char kName[] = "currentcolor";
    const size_t n = sizeof kName - 1;
    for (size_t i = 0; i < text.size();) {
        if (lower(text[i]) == 'c' && i + n <= text.size()) {
            size_t k = 0;
            while (k < n && lower(text[i + k]) == kName[k])
                ++k;
            if (k == n) {
                out += hex;
                i += n;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

}  // namespace

// Fills in missing sides. One side and a viewBox give the other by ratio: width 100 with a 24 x 12
// viewBox gives height 50. Without a viewBox the missing side takes its part of the 300 x 150
// default. A viewBox alone supplies both numbers, but they are marked as a ratio.
void SvgSize::natural(float& w, float& h, bool& ratioOnly) const {
    ratioOnly = false;
    bool vb = viewBoxWidth > 0 && viewBoxHeight > 0;
    w = width > 0 ? width : 0;
    h = height > 0 ? height : 0;
    if (w > 0 && h > 0)
        return;
    if (w > 0) {
        h = vb ? w * viewBoxHeight / viewBoxWidth : 150;
    } else if (h > 0) {
        w = vb ? h * viewBoxWidth / viewBoxHeight : 300;
    } else if (vb) {
        w = viewBoxWidth;
        h = viewBoxHeight;
        ratioOnly = true;
    } else {
        w = 300;
        h = 150;
    }
}

bool looksLikeSvg(std::string_view data) {
    RootTag root;
    // Trying a 64 KB window first spares a long scan of large data. A prolog or root tag cut off
    // by the window fails there and is retried on the whole, so the window does not change the
    // answer.
    return findRoot(data.substr(0, std::min<size_t>(data.size(), 64 * 1024)), root) || findRoot(data, root);
}

SvgSize readSvgSize(std::string_view text) {
    SvgSize size;
    RootTag root;
    if (!findRoot(text, root))
        return size;
    return svgSize(attribute(root, "width"), attribute(root, "height"), attribute(root, "viewBox"));
}

// Each pointer may be null. An unreadable value leaves its field as SvgSize starts it, and ok is
// set regardless, so it does not say that a size was given.
SvgSize svgSize(const std::string* width, const std::string* height, const std::string* viewBox, float em) {
    SvgSize size;
    size.ok = true;
    if (width)
        parseLength(*width, size.width, em);
    if (height)
        parseLength(*height, size.height, em);
    if (viewBox)
        parseViewBox(*viewBox, size.viewBoxWidth, size.viewBoxHeight);
    return size;
}

bool rasterizeSvg(std::string_view text, int w, int h, float userWidth, float userHeight,
                  uint32_t currentColor, std::vector<uint32_t>& out) {
    // The product is taken in 64 bits, and these tests run before any text is copied or pixels are
    // allocated. On every failure out is left unchanged.
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || int64_t(w) * h > kMaxPixels)
        return false;
    if (text.size() > kMaxText || size_t(std::count(text.begin(), text.end(), '<')) > kMaxElements)
        return false;
    RootTag root;
    if (!findRoot(text, root))
        return false;
    float vbw, vbh;
    const std::string* vb = attribute(root, "viewBox");
    // Only the result matters here: a malformed viewBox counts as absent, so one may be supplied
    // below.
    bool hasViewBox = vb && parseViewBox(*vb, vbw, vbh);
    // The box is the root's viewport: its size replaces the root's width
    // and height (appended: the parser takes an attribute's last value).
    std::string extra = " width=\"" + std::to_string(w) + "px\" height=\"" + std::to_string(h) + "px\"";
    // The parser's default would stretch: browsers centre and fit.
    if (!attribute(root, "preserveAspectRatio"))
        extra += " preserveAspectRatio=\"xMidYMid meet\"";
    // Without a viewBox the drawing would keep its own scale in the new box. A 100 x 50 document
    // drawn at 200 x 100 gets "0 0 100 50" and so is doubled.
    if (!hasViewBox && userWidth > 0 && userHeight > 0)
        extra += " viewBox=\"0 0 " + formatNumber(userWidth) + " " + formatNumber(userHeight) + "\"";
    std::string doc;
    doc.reserve(text.size() + extra.size() + 1);
    doc.append(text.substr(0, root.end));
    doc.append(extra);
    doc.append(text.substr(root.end));
    // This has to follow the splice, because replacing 12 characters by 7 shifts the offsets in
    // root.
    doc = withCurrentColor(doc, currentColor);
    // nsvgParse writes into the buffer it is given, so it gets this private copy, which is also
    // null-terminated as it requires.
    std::unique_ptr<NSVGimage, void (*)(NSVGimage*)> image(nsvgParse(doc.data(), "px", 96.0f), nsvgDelete);
    if (!image || !tame(image.get(), w, h))
        return false;
    std::unique_ptr<NSVGrasterizer, void (*)(NSVGrasterizer*)> raster(nsvgCreateRasterizer(),
                                                                      nsvgDeleteRasterizer);
    if (!raster)
        return false;
    std::vector<unsigned char> rgba(size_t(w) * h * 4, 0);
    // The scale is 1 because parsing has already fitted the shapes to w x h.
    nsvgRasterize(raster.get(), image.get(), 0, 0, 1, rgba.data(), w, h, w * 4);
    out.resize(size_t(w) * h);
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned char* p = &rgba[i * 4];
        uint32_t a = p[3];
        // nanosvg delivers straight alpha in RGBA order. Colours are multiplied by alpha with
        // rounding, so 200 at alpha 128 becomes (25600 + 127) / 255 = 100, and the word is packed
        // with alpha on top, which is BGRA in little-endian memory.
        auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
        out[i] = a << 24 | pm(p[0]) << 16 | pm(p[1]) << 8 | pm(p[2]);
    }
    return true;
}

}  // namespace wke
