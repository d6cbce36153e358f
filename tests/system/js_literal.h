// Script-level tests build their scripts as text: a path or name becomes a
// quoted script string literal with this.
#pragma once
#include <string>

inline std::wstring Js(const std::wstring& text) {
    std::wstring out = L"'";
    for (wchar_t c : text) {
        if (c == L'\\' || c == L'\'')
            out += L'\\';
        out += c;
    }
    return out + L"'";
}
