#include "style/PropertyTable.h"

namespace wke {

void setGridLine(ComputedStyle& s, int k, const GridLine& line) {
    auto lines = s.gridLines ? std::make_shared<std::array<GridLine, 4>>(*s.gridLines.get())
                             : std::make_shared<std::array<GridLine, 4>>();
    (*lines)[size_t(k)] = line;
    bool allAuto = true;
    for (auto& l : *lines)
        allAuto &= l.isAuto();
    s.gridLines.value = allAuto ? nullptr : std::shared_ptr<const std::array<GridLine, 4>>(lines);
}

void copyProperty(CssProperty p, ComputedStyle& d, const ComputedStyle& s) {
    withPropertyRow(p, [&](auto row) { decltype(row)::fields(d) = decltype(row)::fields(s); });
}

bool propertyEqual(CssProperty p, const ComputedStyle& a, const ComputedStyle& b) {
    bool same = true;
    withPropertyRow(p, [&](auto row) { same = decltype(row)::fields(a) == decltype(row)::fields(b); });
    return same;
}

void inheritFrom(ComputedStyle& d, const ComputedStyle& parent) {
#define WKE_PROPERTY(id, name, inherited, ...) \
    if constexpr (inherited)                   \
        PropertyRow<CssProperty::id>::fields(d) = PropertyRow<CssProperty::id>::fields(parent);
#include "style/Properties.def"
#undef WKE_PROPERTY
}

bool paintOnlyDifference(const ComputedStyle& before, const ComputedStyle& after) {
    if (before.display == Display::Contents)
        return false;
    // after with before's paint-only values: equal when nothing else changed.
    ComputedStyle c = after;
#define WKE_PROPERTY(id, name, inherited, effect, ...)             \
    if constexpr (PropertyEffect::effect == PropertyEffect::Paint) \
        PropertyRow<CssProperty::id>::fields(c) = PropertyRow<CssProperty::id>::fields(before);
#include "style/Properties.def"
#undef WKE_PROPERTY
    return c == before;
}

}  // namespace wke
