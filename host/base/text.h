// Text conversion between the host's UTF-16 and the UTF-8 of names, files
// and plugins, and printf-style formatting into strings.
#pragma once
#include <string>

// A length of -1 reads up to the terminator; invalid input gives "".
std::string Utf8(const wchar_t* s, int length = -1);
std::string Utf8(const std::wstring& s);
std::wstring Utf16(const char* s, int length = -1);
std::wstring Utf16(const std::string& s);

std::string Format(const char* format, ...);
// Wide formatting follows the C standard: %ls is a wide string, %s a narrow one.
std::wstring FormatW(const wchar_t* format, ...);
