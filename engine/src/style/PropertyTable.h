// What the rows of style/Properties.def give the code that goes over every
// property: the fields of a property's computed value, copying, inheriting
// and comparing them, and typed access for animations.
//
//   PropertyRow<CssProperty::Width>::fields(style)   // std::tuple<Length&>
//   propertyValue<Length>(CssProperty::Width, style)  // Length*, or null
//   withPropertyFields(p, style, [](auto&... fields) { … });
//
// A property's fields are references into the style; the first is its
// value, the others go with it (border-top-color: the colour, then whether
// it is currentColor). Grid lines, shared by the four grid-line properties,
// come as a GridLineSlot.
#pragma once

#include "css/Properties.h"
#include "style/ComputedStyle.h"

#include <tuple>
#include <type_traits>
#include <utility>

namespace wke {

// Sets one of the four grid lines of s (they are shared between styles: a
// change makes a copy).
void setGridLine(ComputedStyle& s, int k, const GridLine& line);

// One grid line of a style, read and written as a field.
template <class Style>
struct GridLineSlot {
    Style* style;
    int k;
    GridLineSlot(Style& s, int line) : style(&s), k(line) {}
    const GridLine& get() const { return style->gridLine(k); }
    template <class Other>
    GridLineSlot& operator=(const GridLineSlot<Other>& o) {
        if (!(get() == o.get()))
            setGridLine(*style, k, o.get());
        return *this;
    }
    template <class Other>
    bool operator==(const GridLineSlot<Other>& o) const {
        return get() == o.get();
    }
};

// One of the transition-* and animation-* longhands (k from 0 in their
// order), held together by one shared value: empty text is the initial
// value. Setting the initial value's text stores it as empty.
void setAnimationDeclaration(ComputedStyle& s, int k, const std::string& text);
const char* animationInitialValue(int k);

template <class Style>
struct AnimationSlot {
    Style* style;
    int k;
    AnimationSlot(Style& s, int index) : style(&s), k(index) {}
    const std::string& get() const {
        static const std::string kEmpty;
        return style->animationDeclarations ? style->animationDeclarations->values[k] : kEmpty;
    }
    template <class Other>
    AnimationSlot& operator=(const AnimationSlot<Other>& o) {
        setAnimationDeclaration(*style, k, o.get());
        return *this;
    }
    template <class Other>
    bool operator==(const AnimationSlot<Other>& o) const {
        return get() == o.get();
    }
};

namespace property_detail {
template <class... T>
std::tuple<T...> fields(T&&... f) {
    return std::tuple<T...>(std::forward<T>(f)...);
}
}  // namespace property_detail

template <CssProperty P>
struct PropertyRow;

#define WKE_PROPERTY(id, name_, inherited_, effect_, animation_, initial_, grammar_, fields_, ...) \
    template <>                                                                                    \
    struct PropertyRow<CssProperty::id> {                                                          \
        static constexpr const char* name = name_;                                                 \
        static constexpr bool inherited = inherited_;                                              \
        static constexpr PropertyEffect effect = PropertyEffect::effect_;                          \
        static constexpr AnimationType animation = AnimationType::animation_;                      \
        template <class Style>                                                                     \
        static auto fields(Style& s) {                                                             \
            return property_detail::fields fields_;                                                \
        }                                                                                          \
    };
#include "style/Properties.def"
#undef WKE_PROPERTY

// Calls f(PropertyRow<p>{}) for the row of p; nothing for Count.
template <class F>
void withPropertyRow(CssProperty p, F&& f) {
    switch (p) {
#define WKE_PROPERTY(id, ...)              \
    case CssProperty::id:                  \
        f(PropertyRow<CssProperty::id>{}); \
        break;
#include "style/Properties.def"
#undef WKE_PROPERTY
    case CssProperty::Count:
        break;
    }
}

// Calls f(fields...) with the fields of p in s (references).
template <class Style, class F>
void withPropertyFields(CssProperty p, Style& s, F&& f) {
    withPropertyRow(p, [&](auto row) { std::apply(f, decltype(row)::fields(s)); });
}

// The value of p in s (its first field) when it is held as a T, else null:
// propertyValue<Length>(CssProperty::Width, s), propertyValue<float>(
// CssProperty::Opacity, s), propertyValue<uint32_t>(CssProperty::Color, s).
template <class T, class Style>
auto propertyValue(CssProperty p, Style& s) {
    using Result = std::conditional_t<std::is_const_v<Style>, const T*, T*>;
    Result out = nullptr;
    withPropertyRow(p, [&](auto row) {
        auto fields = decltype(row)::fields(s);
        using First = std::tuple_element_t<0, decltype(fields)>;
        if constexpr (std::is_reference_v<First> && std::is_same_v<std::remove_cvref_t<First>, T>)
            out = &std::get<0>(fields);
    });
    return out;
}

// d takes the computed value of p from s.
void copyProperty(CssProperty p, ComputedStyle& d, const ComputedStyle& s);
// Whether a and b hold the same computed value of p.
bool propertyEqual(CssProperty p, const ComputedStyle& a, const ComputedStyle& b);
// d takes every inherited property from parent.
void inheritFrom(ComputedStyle& d, const ComputedStyle& parent);
// Whether two styles differ only in properties whose effect is Paint: then
// geometry and the paint order stay as they are.
bool paintOnlyDifference(const ComputedStyle& before, const ComputedStyle& after);

}  // namespace wke
