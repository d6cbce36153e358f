/*
 * Copies, inherits and compares computed values property by property, by expanding the rows of
 * style/Properties.def or dispatching to one of them. Grid lines and the transition and animation
 * texts sit in blocks shared between styles, so their setters fill a fresh copy and swap it in,
 * and drop the block when it holds nothing but initial values. The comparison for paint-only
 * changes works on a copy too and leaves both styles as they were.
 */
#include "style/PropertyTable.h"

namespace wke {

void setGridLine(ComputedStyle& s, int k, const GridLine& line) {
    auto lines = s.gridLines ? std::make_shared<std::array<GridLine, 4>>(*s.gridLines.get())
                             : std::make_shared<std::array<GridLine, 4>>();
    (*lines)[size_t(k)] = line;
    bool allAuto = true;
    for (auto& l : *lines)
        allAuto &= l.isAuto();
    // Four auto lines become null, just as in a style that never set one, so the two compare
    // equal.
    s.gridLines.value = allAuto ? nullptr : std::shared_ptr<const std::array<GridLine, 4>>(lines);
}

const char* animationInitialValue(int k) {
    static const char* const kInitial[AnimationDeclarations::kCount] = {
        "all", "0s", "ease", "0s", "none", "0s", "ease", "0s", "1", "normal", "none", "running"};
    return k >= 0 && k < AnimationDeclarations::kCount ? kInitial[k] : "";
}

void setAnimationDeclaration(ComputedStyle& s, int k, const std::string& value) {
    std::string text = value;
    std::string lower;
    for (char c : text)
        lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == animationInitialValue(k))
        text.clear();
    const AnimationDeclarations* old = s.animationDeclarations.get();
    // An unchanged text returns before any copy is made, so the style keeps the block it shares
    // with others.
    if ((old ? old->values[k] : std::string()) == text)
        return;
    auto v = old ? std::make_shared<AnimationDeclarations>(*old) : std::make_shared<AnimationDeclarations>();
    v->values[k] = text;
    bool any = false;
    for (const std::string& x : v->values)
        any |= !x.empty();
    s.animationDeclarations.value = any ? std::move(v) : nullptr;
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
    // Opacity and transforms only paint again while the box stays a
    // stacking context (or not) either way (an animation's frames).
    if ((c.opacity < 1) == (before.opacity < 1))
        c.opacity = before.opacity;
    // Going from none to rotate(5deg) leaves c different and the final comparison fails; going
    // from rotate(5deg) to rotate(6deg) is levelled out here and counts as paint only.
    if ((c.transform == "none") == (before.transform == "none"))
        c.transform = before.transform;
    return c == before;
}

}  // namespace wke
