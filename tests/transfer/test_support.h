// Helpers shared by the transfer tests: scratch folders, file contents and
// the byte pattern the loopback HTTP server sends.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>

#include "tests/support/scratch.h"

// A fresh, empty folder below the temp folder, ending with "\".
inline std::wstring ScratchFolder(const wchar_t* name) { return qvtest::ScratchDirectory(name) + L"\\"; }
std::string ReadWhole(const std::wstring& path);  // "" when missing
bool WriteWhole(const std::wstring& path, const std::string& data);
bool FileExists(const std::wstring& path);
// Byte i of the server's pattern is (i * 7 + i / 251) & 0xff.
std::string Pattern(uint64_t start, uint64_t end);
std::wstring Widen(const std::string& s);
std::string Env(const char* name);
