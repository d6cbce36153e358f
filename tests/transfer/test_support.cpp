/*
 * Reads and writes whole files through Win32 calls and builds the strings the transfer tests
 * compare.
 */
#include "test_support.h"

#include <cstdlib>
#include <shellapi.h>

std::string ReadWhole(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    std::string data((size_t)size.QuadPart, '\0');
    DWORD got = 0;
    if (!data.empty())
        ReadFile(file, data.data(), (DWORD)data.size(), &got, nullptr);
    CloseHandle(file);
    // Cuts the buffer to the bytes really read, so a failed read gives "".
    data.resize(got);
    return data;
}

bool WriteWhole(const std::wstring& path, const std::string& data) {
    // CREATE_ALWAYS is refused on a read-only file, so the attribute is cleared first.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = data.empty() || WriteFile(file, data.data(), (DWORD)data.size(), &written, nullptr);
    CloseHandle(file);
    return ok && written == data.size();
}

bool FileExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Pattern(uint64_t start, uint64_t end) {
    std::string out;
    out.reserve((size_t)(end - start));
    // The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0, byte 256 is 1, so data
    // shifted by 256 bytes does not match.
    for (uint64_t i = start; i < end; ++i)
        out.push_back((char)((i * 7 + i / 251) & 0xff));
    return out;
}

std::wstring Widen(const std::string& s) {
    // The first call only measures; with explicit lengths no terminator is counted.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), w.data(), n);
    return w;
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}
