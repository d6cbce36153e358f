// The pixel size of an image from its first bytes (PNG, GIF, JPEG, BMP,
// ICO), for layout before (or without) decoding it.
#pragma once

#include <string_view>

namespace wke {

bool readImageSize(std::string_view data, int& width, int& height);

}  // namespace wke
