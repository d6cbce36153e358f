// Entry names of archives as Windows can hold them: the one rule of unzip
// and of the archive plugin (un7z), header-only so that both binaries share
// it.
//
// A name is refused (nothing is written for it) when it is absolute (a
// leading "\" or "/", or a drive letter) or has a ".." part: nothing is
// written outside the destination. Every other name is kept and each of its
// parts made one Windows can hold, as 7-Zip makes it:
//   - < > : " | ? * and control characters become "_";
//   - a trailing dot or space becomes "_" ("a." -> "a_");
//   - a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$,
//     with or without an extension, "aux.txt") gets a leading "_";
//   - empty and "." parts are dropped.
// Two entries whose names differ but land on the same file (letter case,
// or names mapped alike) do not overwrite each other: the later one gets
// "_1" (then "_2" ...) before its extension, as 7-Zip's "rename" answer
// does. The same name stored twice is one file, the later entry wins.
#pragma once

#include <windows.h>

#include <string>
#include <unordered_map>

namespace archive_names {

inline bool IsSeparator(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

// True when the part (without separators) names a device.
inline bool IsDeviceName(const wchar_t* part, size_t length) {
    size_t base = 0;
    while (base < length && part[base] != L'.')
        ++base;
    while (base > 0 && part[base - 1] == L' ')
        --base;
    auto is = [&](const wchar_t* device) {
        size_t n = wcslen(device);
        return base == n && _wcsnicmp(part, device, n) == 0;
    };
    if (is(L"CON") || is(L"PRN") || is(L"AUX") || is(L"NUL") || is(L"CONIN$") || is(L"CONOUT$"))
        return true;
    if (base == 4 && (_wcsnicmp(part, L"COM", 3) == 0 || _wcsnicmp(part, L"LPT", 3) == 0)) {
        wchar_t digit = part[3];
        return (digit >= L'1' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return false;
}

inline bool IsAbsolute(const std::wstring& name) {
    return !name.empty() && (IsSeparator(name[0]) || (name.size() > 1 && name[1] == L':'));
}

// The entry's path below the destination, "\" between its parts (a trailing
// "\" kept: a folder entry), or "" when the name is refused (see above).
inline std::wstring Relative(const std::wstring& name) {
    if (name.empty() || IsAbsolute(name))
        return L"";
    std::wstring out;
    out.reserve(name.size() + 1);
    size_t start = 0;
    for (;;) {
        size_t end = start;
        while (end < name.size() && !IsSeparator(name[end]))
            ++end;
        size_t length = end - start;
        const wchar_t* part = name.data() + start;
        if (length == 2 && part[0] == L'.' && part[1] == L'.')
            return L"";
        if (length > 0 && !(length == 1 && part[0] == L'.')) {
            if (!out.empty() && out.back() != L'\\')
                out += L'\\';
            if (IsDeviceName(part, length))
                out += L'_';
            size_t first = out.size();
            for (size_t i = 0; i < length; ++i) {
                wchar_t ch = part[i];
                bool bad = ch < 0x20 || ch == L'<' || ch == L'>' || ch == L':' || ch == L'"' || ch == L'|' ||
                           ch == L'?' || ch == L'*';
                out += bad ? L'_' : ch;
            }
            for (size_t i = out.size(); i > first && (out[i - 1] == L'.' || out[i - 1] == L' '); --i)
                out[i - 1] = L'_';
        }
        if (end == name.size())
            break;
        start = end + 1;
        if (start == name.size() && !out.empty())
            out += L'\\';  // a folder entry
    }
    return out;
}

// The files written by one extraction, so that two entries never land on
// one file (see above).
class Claims {
public:
    // The relative path to write the entry stored as `stored` to: `relative`
    // itself, or a numbered variant when another stored name took it.
    std::wstring Claim(const std::wstring& relative, const std::wstring& stored) {
        for (unsigned n = 0;; ++n) {
            std::wstring candidate = n == 0 ? relative : Numbered(relative, n);
            std::wstring key = Key(candidate);
            auto found = owners.find(key);
            if (found == owners.end()) {
                owners.emplace(std::move(key), stored);
                return candidate;
            }
            if (found->second == stored)
                return candidate;
        }
    }

private:
    static std::wstring Key(std::wstring path) {
        if (!path.empty())
            CharUpperBuffW(&path[0], (DWORD)path.size());
        return path;
    }
    static std::wstring Numbered(const std::wstring& path, unsigned n) {
        size_t slash = path.find_last_of(L'\\');
        size_t dot = path.find_last_of(L'.');
        if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash) ||
            dot == (slash == std::wstring::npos ? 0 : slash + 1))
            dot = path.size();
        return path.substr(0, dot) + L"_" + std::to_wstring(n) + path.substr(dot);
    }
    std::unordered_map<std::wstring, std::wstring> owners;
};

// A path the file functions take at any length: paths of MAX_PATH
// characters and more are made absolute and given the "\\?\" prefix (the
// program's manifest makes longer paths work without it on Windows 10 and
// later where the system allows them; the prefix works everywhere).
inline std::wstring LongPath(const std::wstring& path) {
    if (path.size() < MAX_PATH - 12 || path.compare(0, 4, L"\\\\?\\") == 0)
        return path;
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    full.resize(n);
    if (full.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// Decodes a name stored in a code page (a ZIP name without the UTF-8 flag:
// the OEM code page, as Windows Explorer and 7-Zip read it).
inline std::wstring Decode(const char* bytes, size_t size, UINT codePage) {
    std::wstring out;
    if (size == 0)
        return out;
    int n = MultiByteToWideChar(codePage, 0, bytes, (int)size, nullptr, 0);
    if (n <= 0)
        return out;
    out.resize((size_t)n);
    MultiByteToWideChar(codePage, 0, bytes, (int)size, &out[0], n);
    return out;
}

}  // namespace archive_names
