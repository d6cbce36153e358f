// Text encodings used across the engine: UTF-8 inside, UTF-16 at the C
// interface. Lone surrogates survive a round trip (encoded as three bytes).
#pragma once

#include <string>
#include <string_view>

namespace wke {

std::string toUtf8(std::wstring_view text);
std::wstring toUtf16(std::string_view utf8);
// Decodes a page's bytes: strips a byte order mark, turns UTF-16 input into
// UTF-8 and replaces invalid UTF-8 sequences with U+FFFD.
std::string decodePageText(std::string_view bytes);
void appendUtf8(std::string& out, unsigned codePoint);

std::string asciiLower(std::string_view s);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool startsWithIgnoringCase(std::string_view s, std::string_view prefix);
std::string_view trimWhitespace(std::string_view s);
inline bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace wke
