// The transfer tests drive the families through their Start* functions,
// without a web engine. The script handlers in the same files still refer
// to the bridge; these weak stand-ins satisfy the linker when the bridge is
// not linked in (the real definitions win when it is).
#include <windows.h>
#include <string>
#include "bridge.h"

#define QV_WEAK __attribute__((weak))

QV_WEAK int ArgCount(jsExecState) { return 0; }
QV_WEAK jsValue Arg(jsExecState, int) { return 0; }
QV_WEAK const wchar_t* ArgString(jsExecState, int) { return L""; }
QV_WEAK int ArgInt(jsExecState, int) { return 0; }
QV_WEAK HWND CallingWindowHandle(jsExecState) { return nullptr; }
QV_WEAK jsValue ResultUndefined() { return 0; }

QV_WEAK std::string Utf8(const wchar_t* s, int length) {
    if (!s)
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, s, length, nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, s, length, out.data(), n, nullptr, nullptr);
    if (length < 0 && !out.empty())
        out.pop_back();
    return out;
}
QV_WEAK std::string Utf8(const std::wstring& s) { return Utf8(s.c_str(), (int)s.size()); }
QV_WEAK std::wstring Utf16(const char* s, int length) {
    if (!s)
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s, length, nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s, length, out.data(), n);
    if (length < 0 && !out.empty())
        out.pop_back();
    return out;
}
QV_WEAK std::wstring Utf16(const std::string& s) { return Utf16(s.c_str(), (int)s.size()); }
