// CSS colours (CSS Color Level 3): every named colour, #rgb, #rgba, #rrggbb,
// #rrggbbaa, rgb()/rgba() with numbers or percentages, hsl()/hsla(),
// "transparent". Colours are 0xAARRGGBB, not premultiplied.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wke {

// False when the text is not a colour (currentColor included: the caller
// resolves it).
bool parseColor(std::string_view text, uint32_t& argb);
// "rgb(r, g, b)" or "rgba(r, g, b, a)", as getComputedStyle gives them.
std::string serializeColor(uint32_t argb);

}  // namespace wke
