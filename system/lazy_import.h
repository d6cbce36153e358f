// Functions of system DLLs that only a few script calls need, looked up on
// their first use instead of imported. An imported DLL is loaded at every
// start with everything it imports in turn: comdlg32 brings the common
// controls and the print spooler, and under Wine the spooler's printing
// libraries (CUPS, Kerberos, Avahi, D-Bus): about 6 MB resident for the life
// of the process, although few sessions ever open a file dialog.
#pragma once

#include <windows.h>

#include <string>

// The module of a system DLL (from the system folder only, never from the
// program's folder or the search path), loaded on the first call and kept.
inline HMODULE SystemModule(const wchar_t* dll) {
    wchar_t folder[MAX_PATH];
    UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return nullptr;
    std::wstring path = std::wstring(folder, n) + L"\\" + dll;
    return LoadLibraryW(path.c_str());
}

// The function of that name with the declared function's type, or null when
// the DLL or the function is missing. Each use site keeps its pointer:
//   static const auto open = LAZY_IMPORT(L"comdlg32.dll", GetOpenFileNameW);
template <class F>
F LazyImport(const wchar_t* dll, const char* name) {
    HMODULE module = SystemModule(dll);
    return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}
#define LAZY_IMPORT(dll, function) LazyImport<decltype(&function)>(dll, #function)
