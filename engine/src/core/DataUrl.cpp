/*
 * Turns a data: address into a media type, a charset and a decoded body, and turns body bytes into
 * UTF-8. decodeDataUrl cuts the address in a fixed order: outer white space, the "data:" prefix,
 * the fragment, then a split at the first comma. The body is percent-decoded and, if the type ends
 * in ";base64", base64-decoded as well; only then is its real size checked. The remaining type
 * text goes through parseMediaType, whose failure selects a default type instead of failing the
 * address. decodeCharset is a separate step for callers that want text.
 */
#include "core/DataUrl.h"

#include "core/Text.h"

namespace wke {

namespace {

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trimAscii(std::string_view s) {
    while (!s.empty() && isAsciiSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isAsciiSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// Decodes "%41" to 4 * 16 + 1 = 65, "A". A "%" without two hexadecimal digits after it, as in
// "100%" or "%zz", is copied literally, so this step cannot fail.
std::string percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        int hi, lo;
        if (s[i] == '%' && i + 2 < s.size() && (hi = hexDigitValue(s[i + 1])) >= 0 &&
            (lo = hexDigitValue(s[i + 2])) >= 0) {
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// The "forgiving" base64 decode: white space is dropped, padding optional.
bool base64Decode(std::string_view in, std::string& out) {
    std::string s;
    s.reserve(in.size());
    for (char c : in)
        if (!isAsciiSpace(c))
            s += c;
    // Padding counts only where it completes a group of four, and at most two signs are dropped.
    // An "=" left anywhere else has no base64 value and fails the decode below.
    if (s.size() % 4 == 0) {
        if (!s.empty() && s.back() == '=')
            s.pop_back();
        if (!s.empty() && s.back() == '=')
            s.pop_back();
    }
    // One character left over carries six bits, too few for a byte; two or three left over give
    // one or two bytes.
    if (s.size() % 4 == 1)
        return false;
    out.clear();
    out.reserve(s.size() / 4 * 3 + 2);
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : s) {
        int v = base64Value(c);
        if (v < 0)
            return false;
        // "QQ" gives 16 twice: the buffer holds 16 * 64 + 16 = 1040 with 12 bits waiting, and 1040
        // >> 4 = 65, "A". The last 4 bits are dropped. Older bits shifted out of the buffer were
        // already written.
        buffer = (buffer << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((buffer >> bits) & 0xFF);
        }
    }
    return true;
}

bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!isTokenChar(c))
            return false;
    return true;
}

// "type/subtype;param=value;...": the essence and the charset parameter.
// False when the type is not a valid MIME type.
bool parseMediaType(std::string_view text, std::string& essence, std::string& charset) {
    size_t semicolon = text.find(';');
    std::string_view type = trimAscii(text.substr(0, semicolon));
    size_t slash = type.find('/');
    if (slash == std::string_view::npos || !isToken(type.substr(0, slash)) ||
        !isToken(type.substr(slash + 1)))
        return false;
    // The outputs are first written here, so a rejected type leaves both strings as the caller
    // passed them.
    essence = asciiLower(type);
    charset.clear();
    while (semicolon != std::string_view::npos) {
        // The next semicolon is found before the parameter is examined, so the continue below
        // still moves on.
        text = text.substr(semicolon + 1);
        semicolon = text.find(';');
        std::string_view param = trimAscii(text.substr(0, semicolon));
        size_t eq = param.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string name = asciiLower(trimAscii(param.substr(0, eq)));
        std::string_view value = trimAscii(param.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // The first charset that is not empty wins: "charset=a;charset=b" gives "a".
        if (name == "charset" && charset.empty())
            charset = asciiLower(value);
    }
    return true;
}

bool fail(std::string* error, const char* why) {
    if (error)
        *error = why;
    return false;
}

}  // namespace

std::optional<DataUrl> decodeDataUrl(std::string_view text, std::string* error) {
    text = trimAscii(text);
    if (text.size() < 5 || asciiLower(text.substr(0, 5)) != "data:") {
        fail(error, "not a data: address");
        return std::nullopt;
    }
    text.remove_prefix(5);
    // The fragment is cut while the text is still encoded, so a "%23" in the body survives and
    // becomes "#".
    size_t hash = text.find('#');
    if (hash != std::string_view::npos)
        text = text.substr(0, hash);
    // Percent-encoding triples the bytes at most; beyond that the body
    // cannot fit the limit, whatever its encoding.
    if (text.size() > kMaxDataUrlBytes * 3 + 4096) {
        fail(error, "data: address larger than 32 MiB");
        return std::nullopt;
    }
    size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
        fail(error, "data: address without a comma");
        return std::nullopt;
    }
    std::string type(trimAscii(text.substr(0, comma)));
    DataUrl result;
    // Percent-decoding comes before base64, so padding written as "%3D%3D" is seen as "==".
    std::string body = percentDecode(text.substr(comma + 1));
    // ";base64" ends the type, with white space before it allowed.
    bool base64 = false;
    {
        // Lowering keeps the length, so positions found in this copy are valid in type too. For
        // "text/html ; base64" the word starts at 12, the space before it is skipped, the
        // semicolon is at 10, and type is cut to its first 10 characters.
        std::string lower = asciiLower(type);
        size_t end = lower.size();
        while (end > 0 && isAsciiSpace(lower[end - 1]))
            --end;
        if (end >= 6 && lower.compare(end - 6, 6, "base64") == 0) {
            size_t i = end - 6;
            while (i > 0 && isAsciiSpace(lower[i - 1]))
                --i;
            if (i > 0 && lower[i - 1] == ';') {
                base64 = true;
                type.resize(i - 1);
            }
        }
    }
    if (base64) {
        std::string decoded;
        if (!base64Decode(body, decoded)) {
            fail(error, "data: address with invalid base64");
            return std::nullopt;
        }
        body = std::move(decoded);
    }
    // The earlier check bounds only the encoded text, with 4096 bytes to spare for the type; this
    // one measures the decoded bytes.
    if (body.size() > kMaxDataUrlBytes) {
        fail(error, "data: address larger than 32 MiB");
        return std::nullopt;
    }
    std::string_view t = trimAscii(type);
    // A type may be left out while its parameters stay: ";charset=utf-8" is read as
    // "text/plain;charset=utf-8".
    std::string full = !t.empty() && t.front() == ';' ? "text/plain" + std::string(t) : std::string(t);
    // An empty type also ends here, because it has no slash. A valid type without a charset keeps
    // an empty charset.
    if (!parseMediaType(full, result.mediaType, result.charset)) {
        result.mediaType = "text/plain";
        result.charset = "us-ascii";
    }
    result.body = std::move(body);
    return result;
}

// Names are compared exactly, so charset must already be lower case, as parseMediaType delivers
// it. A name outside the list is decoded as a page.
std::string decodeCharset(std::string_view bytes, std::string_view charset) {
    static const char* const kLatin[] = {"iso-8859-1",   "latin1", "l1",         "us-ascii",    "ascii",
                                         "windows-1252", "cp1252", "x-cp1252",   "iso8859-1",   "iso_8859-1",
                                         "cp819",        "ibm819", "iso-ir-100", "csisolatin1", "us"};
    bool latin = false;
    for (const char* name : kLatin)
        if (charset == name)
            latin = true;
    if (!latin)
        return decodePageText(bytes);
    // windows-1252's assignments for 0x80-0x9F (0: unassigned, kept as is).
    static const uint16_t k1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                       0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        // Outside 0x80-0x9F a byte is its own code point. Byte 0x80 becomes 0x20AC, three bytes in
        // UTF-8, so the output can outgrow the reserved size.
        int cp = c >= 0x80 && c < 0xA0 ? k1252[c - 0x80] : c;
        // A NUL byte becomes U+FFFD, as it does for UTF-8 input in decodePageText.
        if (cp == 0)
            cp = 0xFFFD;
        appendUtf8(out, cp);
    }
    return out;
}

}  // namespace wke
