// The longhand properties the engine knows, their names and whether they
// inherit. Shorthands are expanded into these by the parser.
#pragma once

#include <cstdint>
#include <string_view>

namespace wke {

// clang-format off
#define WKE_CSS_PROPERTIES(P)                                                                                   \
    P(Display, "display", false) P(Position, "position", false) P(Top, "top", false) P(Right, "right", false)  \
    P(Bottom, "bottom", false) P(Left, "left", false) P(Float, "float", false) P(Clear, "clear", false)        \
    P(Width, "width", false) P(Height, "height", false) P(MinWidth, "min-width", false)                         \
    P(MinHeight, "min-height", false) P(MaxWidth, "max-width", false) P(MaxHeight, "max-height", false)        \
    P(MarginTop, "margin-top", false) P(MarginRight, "margin-right", false)                                    \
    P(MarginBottom, "margin-bottom", false) P(MarginLeft, "margin-left", false)                                \
    P(PaddingTop, "padding-top", false) P(PaddingRight, "padding-right", false)                                \
    P(PaddingBottom, "padding-bottom", false) P(PaddingLeft, "padding-left", false)                            \
    P(BorderTopWidth, "border-top-width", false) P(BorderRightWidth, "border-right-width", false)              \
    P(BorderBottomWidth, "border-bottom-width", false) P(BorderLeftWidth, "border-left-width", false)          \
    P(BorderTopStyle, "border-top-style", false) P(BorderRightStyle, "border-right-style", false)              \
    P(BorderBottomStyle, "border-bottom-style", false) P(BorderLeftStyle, "border-left-style", false)          \
    P(BorderTopColor, "border-top-color", false) P(BorderRightColor, "border-right-color", false)              \
    P(BorderBottomColor, "border-bottom-color", false) P(BorderLeftColor, "border-left-color", false)          \
    P(BorderTopLeftRadius, "border-top-left-radius", false)                                                    \
    P(BorderTopRightRadius, "border-top-right-radius", false)                                                  \
    P(BorderBottomRightRadius, "border-bottom-right-radius", false)                                            \
    P(BorderBottomLeftRadius, "border-bottom-left-radius", false) P(BoxSizing, "box-sizing", false)            \
    P(OverflowX, "overflow-x", false) P(OverflowY, "overflow-y", false) P(Visibility, "visibility", true)      \
    P(Opacity, "opacity", false) P(ZIndex, "z-index", false) P(Color, "color", true)                           \
    P(BackgroundColor, "background-color", false) P(BackgroundImage, "background-image", false)               \
    P(BackgroundRepeat, "background-repeat", false) P(BackgroundPosition, "background-position", false)        \
    P(BackgroundSize, "background-size", false) P(FontFamily, "font-family", true)                             \
    P(FontSize, "font-size", true) P(FontWeight, "font-weight", true) P(FontStyle, "font-style", true)         \
    P(FontVariant, "font-variant", true) P(LineHeight, "line-height", true) P(TextAlign, "text-align", true)   \
    P(TextDecoration, "text-decoration", false) P(TextIndent, "text-indent", true)                             \
    P(TextOverflow, "text-overflow", false) P(WhiteSpace, "white-space", true)                                 \
    P(WordBreak, "word-break", true) P(OverflowWrap, "overflow-wrap", true)                                    \
    P(LetterSpacing, "letter-spacing", true) P(WordSpacing, "word-spacing", true)                              \
    P(VerticalAlign, "vertical-align", false) P(ListStyleType, "list-style-type", true)                        \
    P(ListStylePosition, "list-style-position", true) P(ListStyleImage, "list-style-image", true)              \
    P(Cursor, "cursor", true) P(BoxShadow, "box-shadow", false) P(FlexDirection, "flex-direction", false)      \
    P(FlexWrap, "flex-wrap", false) P(FlexGrow, "flex-grow", false) P(FlexShrink, "flex-shrink", false)        \
    P(FlexBasis, "flex-basis", false) P(JustifyContent, "justify-content", false)                              \
    P(AlignItems, "align-items", false) P(AlignSelf, "align-self", false)                                      \
    P(AlignContent, "align-content", false) P(Order, "order", false) P(RowGap, "row-gap", false)               \
    P(ColumnGap, "column-gap", false) P(TableLayout, "table-layout", false)                                    \
    P(BorderCollapse, "border-collapse", true) P(BorderSpacing, "border-spacing", true)                        \
    P(Content, "content", false) P(PointerEvents, "pointer-events", true)                                      \
    P(TextTransform, "text-transform", true) P(UserSelect, "user-select", true)                                \
    P(BackgroundClip, "background-clip", false) P(BackgroundOrigin, "background-origin", false)                \
    P(OutlineStyle, "outline-style", false) P(OutlineWidth, "outline-width", false)                            \
    P(OutlineColor, "outline-color", false) P(OutlineOffset, "outline-offset", false)                          \
    P(TextShadow, "text-shadow", true) P(ObjectFit, "object-fit", false)                                       \
    P(ObjectPosition, "object-position", false) P(Filter, "filter", false)                                     \
    P(BackdropFilter, "backdrop-filter", false) P(Transform, "transform", false)                                \
    P(TransformOrigin, "transform-origin", false)                                \
    P(GridTemplateColumns, "grid-template-columns", false) P(GridTemplateRows, "grid-template-rows", false)    \
    P(GridTemplateAreas, "grid-template-areas", false) P(GridAutoColumns, "grid-auto-columns", false)          \
    P(GridAutoRows, "grid-auto-rows", false) P(GridAutoFlow, "grid-auto-flow", false)                          \
    P(GridRowStart, "grid-row-start", false) P(GridRowEnd, "grid-row-end", false)                              \
    P(GridColumnStart, "grid-column-start", false) P(GridColumnEnd, "grid-column-end", false)                  \
    P(JustifyItems, "justify-items", false) P(JustifySelf, "justify-self", false)                              \
    P(AspectRatio, "aspect-ratio", false) P(ContainerType, "container-type", false)                            \
    P(ContainerName, "container-name", false)                                                                 \
    P(TransitionProperty, "transition-property", false)                                                        \
    P(TransitionDuration, "transition-duration", false)                                                        \
    P(TransitionTimingFunction, "transition-timing-function", false)                                           \
    P(TransitionDelay, "transition-delay", false) P(AnimationName, "animation-name", false)                    \
    P(AnimationDuration, "animation-duration", false)                                                          \
    P(AnimationTimingFunction, "animation-timing-function", false)                                             \
    P(AnimationDelay, "animation-delay", false) P(AnimationIterationCount, "animation-iteration-count", false) \
    P(AnimationDirection, "animation-direction", false) P(AnimationFillMode, "animation-fill-mode", false)    \
    P(AnimationPlayState, "animation-play-state", false)
// clang-format on

enum class CssProperty : uint16_t {
#define WKE_P(id, name, inherited) id,
    WKE_CSS_PROPERTIES(WKE_P)
#undef WKE_P
        Count,
};

constexpr int kCssPropertyCount = int(CssProperty::Count);

// CssProperty::Count for an unknown name. Names are lower case.
CssProperty cssPropertyByName(std::string_view name);
const char* cssPropertyName(CssProperty p);
bool cssPropertyInherited(CssProperty p);

}  // namespace wke
