/*
 * Converts between UTF-8 and UTF-16, cleans up page bytes, and offers ASCII-only comparison and
 * trimming. appendUtf8 is the single encoder and decodeOne the single decoder; the conversions
 * loop over one or the other. Invalid UTF-8 ends up as U+FFFD, while surrogate code points pass
 * through both directions.
 */
#include "core/Text.h"

namespace wke {

// 0x20AC takes the three-byte form: E2 82 AC. Surrogates take it as well, which is what lets a
// lone one survive. Values above 0x10FFFF are replaced through one further call.
void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        appendUtf8(out, 0xFFFD);
    }
}

std::string toUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned c = (unsigned short)text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
            unsigned d = (unsigned short)text[i + 1];
            if (d >= 0xDC00 && d < 0xE000) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without
                // its partner falls through and is encoded alone.
                appendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, c);
    }
    return out;
}

// Decodes one sequence at s[i]; returns the code point or -1 when invalid.
static int decodeOne(std::string_view s, size_t& i) {
    // Needs i < s.size(). Success moves i past the sequence, failure by one byte only, so the
    // loops of the callers keep advancing and a good character right after a broken lead byte is
    // still found.
    unsigned char c = s[i];
    if (c < 0x80) {
        ++i;
        return c;
    }
    // A length of 0 marks a continuation byte, which cannot start a sequence.
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (!len || c > 0xF4 || i + len > s.size()) {
        ++i;
        return -1;
    }
    unsigned cp = c & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        unsigned char d = s[i + k];
        if ((d & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    // Smallest code point allowed for each length; it rejects overlong forms such as C0 80, which
    // would decode to 0.
    static const unsigned minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[len] || cp > 0x10FFFF) {
        ++i;
        return -1;
    }
    i += len;
    return int(cp);
}

std::wstring toUtf16(std::string_view s) {
    std::wstring out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        int cp = decodeOne(s, i);
        if (cp < 0)
            cp = 0xFFFD;
        if (cp >= 0x10000) {
            // 0x1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
            cp -= 0x10000;
            out += wchar_t(0xD800 + (cp >> 10));
            out += wchar_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += wchar_t(cp);
        }
    }
    return out;
}

std::string decodePageText(std::string_view bytes) {
    if (bytes.size() >= 3 && (unsigned char)bytes[0] == 0xEF && (unsigned char)bytes[1] == 0xBB &&
        (unsigned char)bytes[2] == 0xBF)
        bytes.remove_prefix(3);
    else if (bytes.size() >= 2 && (unsigned char)bytes[0] == 0xFF && (unsigned char)bytes[1] == 0xFE) {
        std::wstring w;
        // Low byte first; an odd byte at the end is ignored.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            w += wchar_t((unsigned char)bytes[i] | ((unsigned char)bytes[i + 1] << 8));
        return toUtf8(w);
    }
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t start = i;
        int cp = decodeOne(bytes, i);
        if (cp < 0 || cp == 0)
            appendUtf8(out, 0xFFFD);
        else
            out.append(bytes.data() + start, i - start);
    }
    return out;
}

// Bytes outside A-Z stay untouched, so UTF-8 and the length are kept; schemeOf and decodeDataUrl
// rely on the equal length.
std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = char(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

bool startsWithIgnoringCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

std::string_view trimWhitespace(std::string_view s) {
    while (!s.empty() && isHtmlSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isHtmlSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

}  // namespace wke
