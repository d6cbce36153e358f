// What the whole process knows about itself and that families reach from
// anywhere: the program directory, the system version and the quit request.
// (What the families hold until shut-down, the application floor releases:
// host/app/startup.cpp.) Main thread only, except ProgramDirectory
// (read-only once start-up has set it).
#pragma once
#include <windows.h>
#include <string>

// The program directory: the module path cut before its last backslash.
const std::wstring& ProgramDirectory();
void SetProgramDirectory(const std::wstring& directory);

// The VS_FIXEDFILEINFO of kernel32.dll, or the registry's version numbers
// (dwFileVersionMS = major << 16 | minor, dwFileVersionLS = build << 16 | revision).
const VS_FIXEDFILEINFO& SystemVersion();
// Fills SystemVersion(); tests may pass another module.
void ReadSystemVersion(const wchar_t* module = L"kernel32.dll");
// Parses "6.1" / "7601.17514..." into (first << 16) + second; digits stop at
// the first non-digit, a missing part is 0.
DWORD VersionPairFromText(const wchar_t* text);

// Set by the script function exit; the message loop then ends.
void RequestQuit();
bool QuitRequested();
