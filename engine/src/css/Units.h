// Numbers with units in values painting and transforms read from their text
// ("45deg", "0.5turn", "12px", "50%").
#pragma once

#include "core/Text.h"

#include <cstdlib>
#include <string>

namespace wke {

// The number that starts t, and what follows it in lower case (the unit);
// false when t does not start with a number.
inline bool numberWithUnit(const std::string& t, float& v, std::string& unit) {
    const char* p = t.c_str();
    char* end = nullptr;
    v = strtof(p, &end);
    if (end == p)
        return false;
    unit = asciiLower(end);
    return true;
}

// An angle (deg, rad, grad, turn, or a bare 0) in degrees and in radians.
inline bool angleValue(const std::string& t, float& degrees, float& radians) {
    constexpr float kPi = 3.14159265358979f;
    float v;
    std::string u;
    if (!numberWithUnit(t, v, u))
        return false;
    if (u == "deg")
        degrees = v, radians = v * kPi / 180;
    else if (u == "rad")
        degrees = v * 180 / kPi, radians = v;
    else if (u == "grad")
        degrees = v * 0.9f, radians = v * kPi / 200;
    else if (u == "turn")
        degrees = v * 360, radians = v * 2 * kPi;
    else if (u.empty() && v == 0)
        degrees = radians = 0;
    else
        return false;
    return true;
}

}  // namespace wke
