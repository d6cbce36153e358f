// Computed values of one element (or ::before/::after box): lengths are in
// px where they can be, percentages kept for layout to resolve against the
// containing block.
#pragma once

#include "core/RefCounted.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wke {

class Font;

struct LengthExpr;

// A computed length: px + pct% of a base, or auto / none / normal; min(),
// max() and clamp() over percentages keep their expression for layout.
struct Length {
    enum class Type : uint8_t { Fixed, Auto, None };
    // width: min-content, max-content, fit-content. The type stays auto, so
    // whatever does not size by them takes the automatic size.
    enum class Intrinsic : uint8_t { None, MinContent, MaxContent, FitContent };
    Type type = Type::Fixed;
    bool hasPct = false;
    Intrinsic intrinsic = Intrinsic::None;
    float px = 0;
    float pct = 0;
    RefPtr<LengthExpr> expr;  // when set, px and pct only approximate it

    static Length make(Type type, float px, float pct, bool hasPct) {
        Length l;
        l.type = type;
        l.px = px;
        l.pct = pct;
        l.hasPct = hasPct;
        return l;
    }
    static Length fixed(float v) { return make(Type::Fixed, v, 0, false); }
    static Length percent(float p) { return make(Type::Fixed, 0, p, true); }
    static Length autoLength() { return make(Type::Auto, 0, 0, false); }
    static Length none() { return make(Type::None, 0, 0, false); }
    bool isAuto() const { return type == Type::Auto; }
    bool isNone() const { return type == Type::None; }
    bool isFixed() const { return type == Type::Fixed; }
    bool isPercentLike() const { return type == Type::Fixed && hasPct; }
    // The value against base (a containing block size); when the base is
    // unknown (< 0) percentages count as 0.
    inline float resolve(float base) const;
    bool operator==(const Length& o) const {
        return type == o.type && px == o.px && pct == o.pct && hasPct == o.hasPct && expr == o.expr &&
               intrinsic == o.intrinsic;
    }
};

// min(a, b, …) or max(a, b, …) of px + pct% terms or of such expressions
// (clamp(lo, v, hi) is max(lo, min(v, hi))).
struct LengthExpr : RefCounted {
    enum class Op : uint8_t { Min, Max };
    struct Arg {
        float px = 0, pct = 0;
        RefPtr<LengthExpr> sub;
    };
    Op op = Op::Min;
    std::vector<Arg> args;

    float resolve(float base) const {
        float best = 0;
        for (size_t i = 0; i < args.size(); ++i) {
            const Arg& a = args[i];
            float v = a.sub ? a.sub->resolve(base) : a.px + (base < 0 ? 0 : a.pct * base / 100);
            if (i == 0 || (op == Op::Min ? v < best : v > best))
                best = v;
        }
        return best;
    }
};

float Length::resolve(float base) const {
    if (expr)
        return expr->resolve(base);
    return px + (hasPct ? (base < 0 ? 0 : pct * base / 100) : 0);
}

enum class Display : uint8_t {
    None,
    Block,
    Inline,
    InlineBlock,
    ListItem,
    Flex,
    InlineFlex,
    Table,
    InlineTable,
    TableRowGroup,
    TableHeaderGroup,
    TableFooterGroup,
    TableRow,
    TableCell,
    TableColumn,
    TableColumnGroup,
    TableCaption,
    Contents,
    Grid,
    InlineGrid,
};
enum class Position : uint8_t { Static, Relative, Absolute, Fixed, Sticky };
enum class Float : uint8_t { None, Left, Right };
enum class Clear : uint8_t { None, Left, Right, Both };
enum class BoxSizing : uint8_t { ContentBox, BorderBox };
enum class Overflow : uint8_t { Visible, Hidden, Scroll, Auto, Clip };
enum class Visibility : uint8_t { Visible, Hidden, Collapse };
enum class BorderStyle : uint8_t {
    None,
    Hidden,
    Dotted,
    Dashed,
    Solid,
    Double,
    Groove,
    Ridge,
    Inset,
    Outset
};
enum class TextAlign : uint8_t { Start, Left, Right, Center, Justify, End };
enum class WhiteSpace : uint8_t { Normal, Nowrap, Pre, PreWrap, PreLine };
enum class WordBreak : uint8_t { Normal, BreakAll, KeepAll, BreakWord };
enum class OverflowWrap : uint8_t { Normal, BreakWord, Anywhere };
enum class VerticalAlign : uint8_t { Baseline, Sub, Super, TextTop, TextBottom, Middle, Top, Bottom, Length };
enum class FlexDirection : uint8_t { Row, RowReverse, Column, ColumnReverse };
enum class FlexWrap : uint8_t { Nowrap, Wrap, WrapReverse };
enum class Justify : uint8_t {
    Normal,
    FlexStart,
    FlexEnd,
    Center,
    SpaceBetween,
    SpaceAround,
    SpaceEvenly,
    Stretch,
    Baseline,
    Auto
};
enum class TextOverflow : uint8_t { Clip, Ellipsis };
enum class TextTransform : uint8_t { None, Uppercase, Lowercase, Capitalize };

// A computed value held by pointer (shared between styles) that compares by
// what it points to.
template <class T>
struct SharedValue {
    std::shared_ptr<const T> value;
    const T* get() const { return value.get(); }
    const T* operator->() const { return value.get(); }
    explicit operator bool() const { return bool(value); }
    bool operator==(const SharedValue& o) const {
        return value == o.value || (value && o.value && *value == *o.value);
    }
};

// Grid tracks (CSS Grid Layout): a size is a breadth or minmax(min, max)
// of breadths; fit-content(L) is minmax(auto, max-content) capped at L.
struct GridBreadth {
    enum class Kind : uint8_t { Length, Flex, Auto, MinContent, MaxContent };
    Kind kind = Kind::Auto;
    Length length;  // Length
    float fr = 0;   // Flex
    bool operator==(const GridBreadth&) const = default;
};
struct GridTrackSize {
    GridBreadth min, max;
    Length fitContent = Length::none();  // fit-content(L): the cap, when not none
    bool operator==(const GridTrackSize&) const = default;
};
// A track list: its tracks, the names of the lines between them (one list
// more than tracks), and at most one repeat(auto-fill | auto-fit, …) whose
// tracks start at autoRepeatAt.
struct GridTrackList {
    std::vector<GridTrackSize> tracks;
    std::vector<std::vector<std::string>> lineNames;
    int autoRepeatAt = -1, autoRepeatCount = 0;
    bool autoFit = false;
    bool operator==(const GridTrackList&) const = default;
};
// grid-template-areas: the named areas, as line numbers from 1.
struct GridAreas {
    struct Area {
        std::string name;
        int rowStart, rowEnd, columnStart, columnEnd;  // end exclusive
        bool operator==(const Area&) const = default;
    };
    std::vector<Area> areas;
    int rows = 0, columns = 0;
    bool operator==(const GridAreas&) const = default;
};
// grid-row-start and the like: auto, a line number, "span n", a name.
struct GridLine {
    int line = 0;  // 0: none given; negative counts from the end
    int span = 0;  // > 0: span
    std::string name;
    bool operator==(const GridLine&) const = default;
    bool isAuto() const { return line == 0 && span == 0 && name.empty(); }
};

// The transition-* and animation-* longhands as written (comma lists, CSS
// order of the properties from transition-property on); the animation layer
// reads them. Held only by styles that set one of them.
struct AnimationDeclarations {
    static constexpr int kCount = 12;
    std::string values[kCount];
    bool operator==(const AnimationDeclarations&) const = default;
};

// One layer of box-shadow or text-shadow, lengths in device pixels.
struct Shadow {
    float x = 0, y = 0, blur = 0, spread = 0;
    uint32_t color = 0;
    bool currentColor = true;  // the color of the style that paints it
    bool inset = false;
    bool operator==(const Shadow&) const = default;
    uint32_t colorIn(uint32_t current) const { return currentColor ? current : color; }
};
// A shadow list, front layer first; null: none.
using ShadowList = SharedValue<std::vector<Shadow>>;

struct ComputedStyle {
    Display display = Display::Inline;
    Display originalDisplay = Display::Inline;  // before blockification
    Position position = Position::Static;
    Float floating = Float::None;
    Clear clear = Clear::None;
    Length offset[4] = {Length::autoLength(), Length::autoLength(), Length::autoLength(),
                        Length::autoLength()};  // t r b l
    Length width = Length::autoLength(), height = Length::autoLength();
    Length minWidth = Length::autoLength(), minHeight = Length::autoLength();
    Length maxWidth = Length::none(), maxHeight = Length::none();
    Length margin[4];
    Length padding[4];
    float borderWidth[4] = {3, 3, 3, 3};  // computed: 0 when the style is none/hidden
    BorderStyle borderStyle[4] = {};
    uint32_t borderColor[4] = {};
    bool borderColorCurrent[4] = {true, true, true, true};
    Length borderRadius[4];   // horizontal radii: top-left, top-right, bottom-right, bottom-left
    Length borderRadiusY[4];  // vertical radii
    BoxSizing boxSizing = BoxSizing::ContentBox;
    Overflow overflowX = Overflow::Visible, overflowY = Overflow::Visible;
    Visibility visibility = Visibility::Visible;
    float opacity = 1;
    bool zIndexAuto = true;
    int zIndex = 0;
    uint32_t color = 0xFF000000;
    uint32_t backgroundColor = 0;
    std::string backgroundImage;  // url, or empty
    std::string backgroundRepeat = "repeat";
    std::string backgroundPosition = "0% 0%";
    std::string backgroundSize = "auto";
    std::vector<std::string> fontFamily;
    std::string fontFamilyText;
    float fontSize = 16;
    int fontWeight = 400;
    bool italic = false;
    bool smallCaps = false;
    // line-height: normal (< 0), a number (multiplier), or px.
    bool lineHeightNormal = true;
    bool lineHeightIsNumber = false;
    float lineHeight = 0;
    TextAlign textAlign = TextAlign::Start;
    std::string textDecoration = "none";
    Length textIndent;
    TextOverflow textOverflow = TextOverflow::Clip;
    WhiteSpace whiteSpace = WhiteSpace::Normal;
    WordBreak wordBreak = WordBreak::Normal;
    OverflowWrap overflowWrap = OverflowWrap::Normal;
    float letterSpacing = 0;
    float wordSpacing = 0;
    VerticalAlign verticalAlign = VerticalAlign::Baseline;
    Length verticalAlignLength;
    std::string listStyleType = "disc";
    bool listStyleInside = false;
    std::string listStyleImage;
    std::string cursor = "auto";
    ShadowList boxShadow;
    // background-image as written, every layer (gradients too); empty: none.
    std::string backgroundLayers;
    std::string backgroundClip = "border-box", backgroundOrigin = "padding-box";
    BorderStyle outlineStyle = BorderStyle::None;
    bool outlineAuto = false;  // outline-style: auto (the focus ring)
    float outlineWidth = 3;    // computed: 0 when the style is none
    uint32_t outlineColor = 0xFF000000;
    bool outlineColorCurrent = true;
    float outlineOffset = 0;
    ShadowList textShadow;
    std::string objectFit = "fill";
    std::string objectPosition = "50% 50%";
    std::string filter = "none";
    std::string backdropFilter = "none";
    std::string transform = "none";
    std::string transformOrigin = "50% 50%";
    FlexDirection flexDirection = FlexDirection::Row;
    FlexWrap flexWrap = FlexWrap::Nowrap;
    float flexGrow = 0, flexShrink = 1;
    Length flexBasis = Length::autoLength();
    Justify justifyContent = Justify::Normal;
    Justify alignItems = Justify::Normal;
    Justify alignSelf = Justify::Auto;
    Justify alignContent = Justify::Normal;
    int order = 0;
    Length rowGap = Length::autoLength(), columnGap = Length::autoLength();  // auto: normal
    bool tableLayoutFixed = false;
    bool borderCollapse = false;
    float borderSpacingH = 0, borderSpacingV = 0;
    bool hasContent = false;  // ::before/::after generate a box
    std::string content;      // the generated text
    bool pointerEventsNone = false;
    bool userSelectNone = false;  // text here cannot be selected
    TextTransform textTransform = TextTransform::None;

    // Grid containers and items.
    SharedValue<GridTrackList> gridColumns, gridRows;          // null: none
    SharedValue<GridTrackList> gridAutoColumns, gridAutoRows;  // null: auto
    SharedValue<GridAreas> gridAreas;
    bool gridAutoFlowColumn = false, gridAutoFlowDense = false;
    // grid-row-start, grid-column-start, grid-row-end, grid-column-end (in
    // that order); null while all are auto.
    SharedValue<std::array<GridLine, 4>> gridLines;
    const GridLine& gridLine(int k) const {
        static const GridLine kAuto;
        return gridLines ? (*gridLines.get())[size_t(k)] : kAuto;
    }
    Justify justifyItems = Justify::Normal;
    Justify justifySelf = Justify::Auto;
    // aspect-ratio: width / height; 0 for auto. With "auto <ratio>" a
    // replaced element keeps its own ratio.
    float aspectRatio = 0;
    bool aspectRatioAuto = false;
    // Size containers for @container queries and the cq* units.
    enum class ContainerType : uint8_t { Normal, InlineSize, Size };
    ContainerType containerType = ContainerType::Normal;
    std::vector<std::string> containerNames;

    SharedValue<AnimationDeclarations> animationDeclarations;  // null: all initial

    // Custom properties ("--accent": its value as written, var() resolved),
    // inherited: shared with the parent until an element declares its own.
    std::shared_ptr<const std::map<std::string, std::string>> customProperties;

    // The font these values select, found once by the text layer (not part
    // of the values: two styles that differ only here are equal).
    struct FontSlot {
        mutable const Font* font = nullptr;
        bool operator==(const FontSlot&) const { return true; }
    } fontSlot;

    bool operator==(const ComputedStyle&) const = default;

    bool isFloating() const { return floating != Float::None; }
    bool isOutOfFlowPositioned() const {
        return position == Position::Absolute || position == Position::Fixed;
    }
    bool isPositioned() const { return position != Position::Static; }
    bool isInlineLevel() const {
        return display == Display::Inline || display == Display::InlineBlock ||
               display == Display::InlineFlex || display == Display::InlineTable ||
               display == Display::InlineGrid;
    }
    bool isFlexContainer() const { return display == Display::Flex || display == Display::InlineFlex; }
    bool isGridContainer() const { return display == Display::Grid || display == Display::InlineGrid; }
    // Flex and grid containers lay out their children as items.
    bool hasItems() const { return isFlexContainer() || isGridContainer(); }
    bool scrolls() const { return overflowX != Overflow::Visible || overflowY != Overflow::Visible; }
    bool preservesSpaces() const {
        return whiteSpace == WhiteSpace::Pre || whiteSpace == WhiteSpace::PreWrap;
    }
    bool preservesNewlines() const {
        return whiteSpace != WhiteSpace::Normal && whiteSpace != WhiteSpace::Nowrap;
    }
    bool wraps() const { return whiteSpace != WhiteSpace::Nowrap && whiteSpace != WhiteSpace::Pre; }
};

}  // namespace wke
