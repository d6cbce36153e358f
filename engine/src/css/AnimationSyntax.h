// The value syntax of transitions and animations (CSS Transitions 1, CSS
// Animations 1, CSS Easing 1): timing functions, times, the comma lists of
// the transition-* and animation-* longhands and the two shorthands.
#pragma once

#include "css/Properties.h"
#include "css/StyleSheet.h"
#include "css/Tokenizer.h"

#include <string>
#include <string_view>
#include <vector>

namespace wke {

// An easing function: linear, cubic-bezier() (ease and friends), steps()
// or linear() with its control points.
struct TimingFunction {
    enum class Kind : uint8_t { Linear, CubicBezier, Steps, Points };
    enum class Jump : uint8_t { Start, End, None, Both };
    Kind kind = Kind::CubicBezier;
    float x1 = 0.25f, y1 = 0.1f, x2 = 0.25f, y2 = 1;  // ease
    int steps = 1;
    Jump jump = Jump::End;
    std::vector<std::pair<double, double>> points;  // linear(): (input, output)

    // The output progress for an input progress (may leave [0, 1] for
    // bezier curves that overshoot).
    double apply(double t) const;
    bool operator==(const TimingFunction&) const = default;
};

// The top-level comma-separated items of a list value, trimmed.
std::vector<std::string> splitCommaList(std::string_view text);

// One timing function from text ("ease-in", "cubic-bezier(.1, .7, 1, .1)",
// "steps(4, jump-end)", "linear(0, 0.25 75%, 1)"); false when it is none.
bool parseTimingFunction(std::string_view text, TimingFunction& out);
// A <time> in milliseconds: "2s", "150ms".
bool parseTime(std::string_view text, double& ms);

// Whether the text is a valid value of one of the transition-* or
// animation-* longhands (a list of its items, or a CSS-wide keyword).
bool validAnimationLonghand(CssProperty property, std::string_view text);
// Whether a property is one of those longhands.
inline bool isAnimationLonghand(CssProperty p) {
    return p >= CssProperty::TransitionProperty && p <= CssProperty::AnimationPlayState;
}

// Expands "transition" and "animation" (and their -webkit- names) into
// their longhands; false when the value does not parse.
bool expandAnimationShorthand(const std::string& name, std::string_view text, bool important,
                              std::vector<CssDeclaration>& out);

}  // namespace wke
