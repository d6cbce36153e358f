#include "editing/ExternalLinks.h"

#include "core/Text.h"

#include <windows.h>
#include <shellapi.h>

#include <cctype>
#include <cwchar>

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

namespace {

// The class key of a URL protocol: the user's classes first, then the
// machine's. HKEY_CLASSES_ROOT joins the two on Windows, but some systems
// (Wine among them) show only the machine's there, and a program that
// registers its protocol for its user alone writes the user's.
HKEY openProtocolKey(const std::wstring& scheme, const std::wstring& sub) {
    HKEY key = nullptr;
    std::wstring user = L"Software\\Classes\\" + scheme + sub;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, user.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS)
        return key;
    std::wstring machine = scheme + sub;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, machine.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS)
        return key;
    return nullptr;
}

std::wstring readDefaultText(HKEY key) {
    wchar_t buffer[2048] = {};
    DWORD bytes = sizeof buffer - sizeof(wchar_t), type = 0;
    if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::wstring();
    return buffer;
}

}  // namespace

std::wstring protocolCommandLine(const std::wstring& command, const std::wstring& url) {
    // The address is one argument of the command: quotes, blanks and control
    // characters are percent-encoded, so it can neither end its quoting nor
    // add arguments of its own.
    std::wstring safe;
    for (wchar_t ch : url) {
        if (ch == L'"' || ch == L' ' || ch < 0x20 || ch == 0x7f) {
            wchar_t hex[4];
            swprintf(hex, 4, L"%%%02X", unsigned(ch));
            safe += hex;
        } else {
            safe += ch;
        }
    }
    std::wstring out;
    bool placed = false;
    for (size_t i = 0; i < command.size(); ++i) {
        if (command[i] == L'%' && i + 1 < command.size() &&
            (command[i + 1] == L'1' || command[i + 1] == L'L' || command[i + 1] == L'l')) {
            out += safe;
            placed = true;
            ++i;
        } else {
            out += command[i];
        }
    }
    return placed ? out : std::wstring();
}

bool openExternally(const std::string& href) {
    std::string scheme = schemeOf(href);
    if (isServedScheme(scheme))
        return false;
    // Only schemes registered as URL protocols: a bare name or a path would
    // let a page start programs.
    std::wstring name = toUtf16(scheme);
    HKEY key = openProtocolKey(name, L"");
    if (!key)
        return false;
    bool registered =
        RegQueryValueExW(key, L"URL Protocol", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (!registered)
        return false;
    std::wstring url = toUtf16(href);
    if (reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32)
        return true;
    // The shell did not find it (a protocol of the user's classes where the
    // shell reads only the machine's): start its open command directly.
    HKEY commandKey = openProtocolKey(name, L"\\shell\\open\\command");
    if (!commandKey)
        return false;
    std::wstring command = protocolCommandLine(readDefaultText(commandKey), url);
    RegCloseKey(commandKey);
    if (command.empty())
        return false;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

}  // namespace wke
