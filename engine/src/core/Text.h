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
// The value of a hexadecimal digit, or -1.
inline int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace wke
