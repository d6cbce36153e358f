// The engine's SVG images: the root's size attributes and nanosvg's parser
// and rasteriser behind the engine's limits, at a box size taken from the
// input's first bytes (one pixel up to 256 x 256).
#include "loader/SvgImage.h"

#include <cstdint>
#include <string_view>
#include <vector>

using namespace wke;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    int w = 1 + data[0], h = 1 + data[1];
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    if (!looksLikeSvg(text))
        return 0;
    float nw, nh;
    bool ratioOnly;
    readSvgSize(text).natural(nw, nh, ratioOnly);
    std::vector<uint32_t> pixels;
    if (rasterizeSvg(text, w, h, nw, nh, 0xFF336699, pixels) && pixels.size() != size_t(w) * h)
        __builtin_trap();
    return 0;
}
