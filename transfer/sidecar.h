// The download's sidecar "<file>.json": {"size_all":T,"size_downloaded":C},
// the total size of the file and the bytes already stored.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/base/json_read.h"

// Reads a sidecar's text. False (both zero) when it is not a JSON object
// with both sizes as non-negative whole numbers: a sidecar this program did
// not write, and the download starts over. Never throws.
inline bool ParseSidecar(std::string_view text, int64_t& total, int64_t& stored) noexcept {
    total = stored = 0;
    Json::Value root;
    if (!qvjson::ParseObject(text, root))
        return false;
    int64_t t = qvjson::Int64(root, "size_all", -1), s = qvjson::Int64(root, "size_downloaded", -1);
    if (t < 0 || s < 0)
        return false;
    total = t;
    stored = s;
    return true;
}
