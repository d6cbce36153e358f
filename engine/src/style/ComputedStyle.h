// Computed values of one element (or ::before/::after box): lengths are in
// px where they can be, percentages kept for layout to resolve against the
// containing block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wke {

class Font;

// A computed length: px + pct% of a base, or auto / none / normal.
struct Length {
    enum class Type : uint8_t { Fixed, Auto, None };
    Type type = Type::Fixed;
    float px = 0;
    float pct = 0;
    bool hasPct = false;

    static Length fixed(float v) { return Length{Type::Fixed, v, 0, false}; }
    static Length percent(float p) { return Length{Type::Fixed, 0, p, true}; }
    static Length autoLength() { return Length{Type::Auto, 0, 0, false}; }
    static Length none() { return Length{Type::None, 0, 0, false}; }
    bool isAuto() const { return type == Type::Auto; }
    bool isNone() const { return type == Type::None; }
    bool isFixed() const { return type == Type::Fixed; }
    bool isPercentLike() const { return type == Type::Fixed && hasPct; }
    // The value against base (a containing block size); when the base is
    // unknown (< 0) percentages count as 0.
    float resolve(float base) const { return px + (hasPct ? (base < 0 ? 0 : pct * base / 100) : 0); }
    bool operator==(const Length& o) const {
        return type == o.type && px == o.px && pct == o.pct && hasPct == o.hasPct;
    }
};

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
    std::string boxShadow = "none";
    // background-image as written, every layer (gradients too); empty: none.
    std::string backgroundLayers;
    std::string backgroundClip = "border-box", backgroundOrigin = "padding-box";
    BorderStyle outlineStyle = BorderStyle::None;
    bool outlineAuto = false;  // outline-style: auto (the focus ring)
    float outlineWidth = 3;    // computed: 0 when the style is none
    uint32_t outlineColor = 0xFF000000;
    bool outlineColorCurrent = true;
    float outlineOffset = 0;
    std::string textShadow = "none";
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
               display == Display::InlineFlex || display == Display::InlineTable;
    }
    bool isFlexContainer() const { return display == Display::Flex || display == Display::InlineFlex; }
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
