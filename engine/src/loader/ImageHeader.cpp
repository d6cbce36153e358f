/*
 * Reads an image's pixel size from its header bytes without decoding the picture. The format is
 * told by its signature, then the fields are read at fixed offsets, except in JPEG, where segments
 * have to be walked. The byte-order helpers check no bounds, so the length is tested before they
 * run. One range check at the end covers the formats together; w and h may already be written when
 * it fails.
 */
#include "loader/ImageHeader.h"

#include <cstdint>

namespace wke {

namespace {

uint32_t be16(const unsigned char* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const unsigned char* p) { return be16(p) << 16 | be16(p + 2); }
uint32_t le16(const unsigned char* p) { return uint32_t(p[1]) << 8 | p[0]; }
int32_t le32(const unsigned char* p) { return int32_t(le16(p + 2) << 16 | le16(p)); }

}  // namespace

bool readImageSize(std::string_view data, int& w, int& h) {
    auto* p = reinterpret_cast<const unsigned char*>(data.data());
    size_t n = data.size();
    if (n >= 24 && data.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8) &&
        data.substr(12, 4) == "IHDR") {
        w = int(be32(p + 16));
        h = int(be32(p + 20));
    } else if (n >= 10 && (data.substr(0, 6) == "GIF87a" || data.substr(0, 6) == "GIF89a")) {
        w = int(le16(p + 6));
        h = int(le16(p + 8));
    } else if (n >= 26 && p[0] == 'B' && p[1] == 'M') {
        w = le32(p + 18);
        h = le32(p + 22);
        if (h < 0)
            h = -h;
    } else if (n >= 22 && le16(p) == 0 && le16(p + 2) == 1 && le16(p + 4) > 0) {
        // A byte cannot hold 256, so 0 stands for it. This is the first icon of the directory,
        // whatever others follow.
        w = p[6] ? p[6] : 256;
        h = p[7] ? p[7] : 256;
    } else if (n >= 30 && data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WEBP") {
        // VP8X (extended: animation, alpha), VP8L (lossless), VP8 (lossy).
        std::string_view chunk = data.substr(12, 4);
        if (chunk == "VP8X") {
            // Stored as 24 bits less one: 7F 02 00 is 639, so 640 pixels.
            w = int((p[24] | p[25] << 8 | p[26] << 16) + 1);
            h = int((p[27] | p[28] << 8 | p[29] << 16) + 1);
        } else if (chunk == "VP8L" && p[20] == 0x2F) {
            uint32_t bits =
                uint32_t(p[21]) | uint32_t(p[22]) << 8 | uint32_t(p[23]) << 16 | uint32_t(p[24]) << 24;
            w = int((bits & 0x3FFF) + 1);
            h = int(((bits >> 14) & 0x3FFF) + 1);
        } else if (chunk == "VP8 " && p[23] == 0x9D && p[24] == 0x01 && p[25] == 0x2A) {
            w = int(le16(p + 26) & 0x3FFF);
            h = int(le16(p + 28) & 0x3FFF);
        } else {
            return false;
        }
    } else if (n >= 4 && p[0] == 0xFF && p[1] == 0xD8) {
        // JPEG: walk the segments to the first start-of-frame.
        size_t i = 2;
        for (;;) {
            while (i < n && p[i] != 0xFF)
                ++i;
            while (i < n && p[i] == 0xFF)
                ++i;
            // The size fields end at i + 7, so this keeps the reads below in bounds.
            if (i + 8 >= n)
                return false;
            unsigned marker = p[i];
            size_t len = be16(p + i + 1);
            // C4, C8 and CC lie in this range but are no frame headers.
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
                h = int(be16(p + i + 4));
                w = int(be16(p + i + 6));
                break;
            }
            if (len < 2)
                return false;
            // The length counts its own two bytes but not the marker: from a marker at 3 with
            // length 16, i moves to 20, the next 0xFF.
            i += 1 + len;
        }
    } else {
        return false;
    }
    return w > 0 && h > 0 && w < 65536 && h < 65536;
}

}  // namespace wke
