// Media queries (level 4): media types, features in the colon and the range
// syntax, "not", "and" and "or", evaluated against what the view is.
#pragma once

#include <string_view>

namespace wke {

struct MediaEnvironment {
    double width = 0, height = 0;  // the viewport, CSS px
    double resolution = 1;         // device pixels per CSS px
    bool darkScheme = false;       // prefers-color-scheme: dark
    bool reducedMotion = false;    // prefers-reduced-motion: reduce
};

// A comma-separated list matches when one of its queries does; a query that
// cannot be read is "not all".
bool mediaQueryListMatches(std::string_view list, const MediaEnvironment& environment);

}  // namespace wke
