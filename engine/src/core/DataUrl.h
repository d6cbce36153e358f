// data: addresses (RFC 2397 as browsers read it): the media type with its
// parameters, then the body, percent-encoded or (";base64") base64 with
// white space allowed. Bodies are limited to kMaxDataUrlBytes: a larger one
// fails to load, as an unreadable file does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wke {

constexpr size_t kMaxDataUrlBytes = size_t(32) << 20;

struct DataUrl {
    std::string mediaType;  // essence, lower case ("text/plain" when none is given)
    std::string charset;    // lower case, empty when none is given
    std::string body;       // the decoded bytes
};

// text is the whole address ("data:..."), a fragment ignored. On failure,
// error (when given) says why.
std::optional<DataUrl> decodeDataUrl(std::string_view text, std::string* error = nullptr);

// Bytes in the given charset as UTF-8: utf-8 (and none) through the page
// decoder, the Latin-1 family as windows-1252, as browsers decode it.
std::string decodeCharset(std::string_view bytes, std::string_view charset);

}  // namespace wke
