// Text conversion and formatting.
#include "host/base/text.h"

#include <windows.h>
#include <cstdarg>
#include <cstdio>
#include <vector>

// The first conversion call only measures and the second fills a string of that size. The two
// lengths differ: one UTF-16 unit such as U+00E9 becomes two bytes.
std::string Utf8(const wchar_t* s, int length) {
    if (!s || length == 0)
        return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, s, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s, length, out.data(), n, nullptr, nullptr);
    if (length < 0 && !out.empty() && out.back() == '\0')
        out.pop_back();  // a length of -1 counts the terminator
    return out;
}

// Passing the size keeps nulls inside the string, where -1 would stop at the first one.
std::string Utf8(const std::wstring& s) { return Utf8(s.c_str(), static_cast<int>(s.size())); }

std::wstring Utf16(const char* s, int length) {
    if (!s || length == 0)
        return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s, length, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s, length, out.data(), n);
    if (length < 0 && !out.empty() && out.back() == L'\0')
        out.pop_back();
    return out;
}

std::wstring Utf16(const std::string& s) { return Utf16(s.c_str(), static_cast<int>(s.size())); }

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and args stays fresh for the
    // writing pass.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n));
        // The extra 1 lets the terminator land on the string's own closing null; with n alone the
        // last character would be cut off.
        std::vsnprintf(out.data(), static_cast<size_t>(n) + 1, format, args);
    }
    va_end(args);
    return out;
}

// Wide formatting follows the C standard: %ls is a wide string, %s a narrow one.
std::wstring FormatW(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring out;
    std::vector<wchar_t> buffer(256);
    // A short buffer shows only as a negative result, without the size needed, so the buffer grows
    // fourfold: 256, 1024 and so on to 16777216, which is still tried before the result is left
    // empty.
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        int n = std::vswprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (n >= 0) {
            out.assign(buffer.data(), static_cast<size_t>(n));
            break;
        }
        if (buffer.size() >= (1u << 24))
            break;  // a format error, not a short buffer
        buffer.resize(buffer.size() * 4);
    }
    va_end(args);
    return out;
}
