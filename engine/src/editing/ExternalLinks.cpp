#include "editing/ExternalLinks.h"

#include "core/Text.h"

#include <windows.h>
#include <shellapi.h>

#include <cctype>

namespace wke {

std::string schemeOf(const std::string& href) {
    size_t i = 0;
    while (i < href.size() &&
           (isalnum((unsigned char)href[i]) || href[i] == '+' || href[i] == '-' || href[i] == '.'))
        ++i;
    if (i < 2 || i >= href.size() || href[i] != ':' || !isalpha((unsigned char)href[0]))
        return std::string();
    return asciiLower(href.substr(0, i));
}

bool isServedScheme(const std::string& scheme) {
    return scheme.empty() || scheme == "http" || scheme == "https" || scheme == "file" || scheme == "about" ||
           scheme == "data" || scheme == "javascript";
}

bool openExternally(const std::string& href) {
    std::string scheme = schemeOf(href);
    if (isServedScheme(scheme))
        return false;
    // Only schemes registered as URL protocols: a bare name or a path would
    // let a page start programs.
    HKEY key;
    std::wstring name = toUtf16(scheme);
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    bool registered =
        RegQueryValueExW(key, L"URL Protocol", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (!registered)
        return false;
    std::wstring url = toUtf16(href);
    return reinterpret_cast<INT_PTR>(
               ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

}  // namespace wke
