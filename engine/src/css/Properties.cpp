/*
 * Builds a table of property rows from style/Properties.def and answers lookups by name and by
 * property from it. The enum in the header expands the same rows in the same order, so a
 * property's number is its index in the table. Names go through a hash map that also holds older
 * spellings leading to the same properties.
 */
#include "css/Properties.h"

#include <string>
#include <unordered_map>

namespace wke {

namespace {

const CssPropertyInfo kInfo[] = {
#define WKE_PROPERTY(id, name, inherited, effect, animation, initial, grammar, ...) \
    {name, inherited, PropertyEffect::effect, AnimationType::animation, initial, grammar},
#include "style/Properties.def"
#undef WKE_PROPERTY
};
// The lookups below index the table by enum value, so both expansions of the .def must give the
// same number of rows.
static_assert(sizeof kInfo / sizeof kInfo[0] == kCssPropertyCount);

}  // namespace

CssProperty cssPropertyByName(std::string_view name) {
    // Built once, on the first call. The keys are views, so the text they point to must live as
    // long as the map.
    static const std::unordered_map<std::string_view, CssProperty> byName = [] {
        std::unordered_map<std::string_view, CssProperty> m;
        for (int i = 0; i < kCssPropertyCount; ++i)
            m[kInfo[i].name] = CssProperty(i);
        // Old spellings pages still use.
        m["word-wrap"] = CssProperty::OverflowWrap;
        m["-webkit-box-sizing"] = CssProperty::BoxSizing;
        m["-moz-box-sizing"] = CssProperty::BoxSizing;
        m["grid-row-gap"] = CssProperty::RowGap;
        m["grid-column-gap"] = CssProperty::ColumnGap;
        m["text-decoration-line"] = CssProperty::TextDecoration;
        m["-webkit-box-shadow"] = CssProperty::BoxShadow;
        m["-webkit-user-select"] = CssProperty::UserSelect;
        m["-moz-user-select"] = CssProperty::UserSelect;
        m["-ms-user-select"] = CssProperty::UserSelect;
        static const std::string kWebkit[] = {"-webkit-transition-property",
                                              "-webkit-transition-duration",
                                              "-webkit-transition-timing-function",
                                              "-webkit-transition-delay",
                                              "-webkit-animation-name",
                                              "-webkit-animation-duration",
                                              "-webkit-animation-timing-function",
                                              "-webkit-animation-delay",
                                              "-webkit-animation-iteration-count",
                                              "-webkit-animation-direction",
                                              "-webkit-animation-fill-mode",
                                              "-webkit-animation-play-state"};
        // Cutting 8 characters removes "-webkit-", so "-webkit-animation-name" takes the value
        // stored for "animation-name". This has to run after the loop over kInfo.
        for (const std::string& w : kWebkit)
            m[std::string_view(w)] = m[std::string_view(w).substr(8)];
        return m;
    }();
    auto it = byName.find(name);
    return it == byName.end() ? CssProperty::Count : it->second;
}

// Count and anything above it give an empty string here, and false below.
const char* cssPropertyName(CssProperty p) { return int(p) < kCssPropertyCount ? kInfo[int(p)].name : ""; }
bool cssPropertyInherited(CssProperty p) { return int(p) < kCssPropertyCount && kInfo[int(p)].inherited; }
const CssPropertyInfo& cssPropertyInfo(CssProperty p) { return kInfo[int(p)]; }

}  // namespace wke
