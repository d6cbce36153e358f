// The plain theme form controls, drop-down lists and scroll bars are drawn in.
#pragma once

#include <cstdint>

namespace wke {

constexpr uint32_t kAccent = 0xFF0075FF;  // checked, chosen, focused
constexpr uint32_t kControlBorder = 0xFF767676;
constexpr uint32_t kPlaceholder = 0xFF757575;
constexpr uint32_t kDisabledText = 0xFF9A9A9A;
constexpr uint32_t kSelection = 0xFFB4D5FE;
constexpr uint32_t kTrack = 0xFFF1F1F1;
constexpr uint32_t kThumb = 0xFFC1C1C1;

}  // namespace wke
