// Script-level tests build their scripts as text: a path or name becomes a
// quoted script string literal with this.
#pragma once
#include <string>

inline std::wstring Js(const std::wstring& text) {
    std::wstring out = L"'";
    for (wchar_t c : text) {
        if (c == L'\\' || c == L'\'')
            out += L'\\';
        if (c == L'\n')
            out += L"\\n";
        else if (c == L'\r')
            out += L"\\r";
        else
            out += c;
    }
    return out + L"'";
}
