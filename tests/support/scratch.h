// Scratch folders for tests: each test program gets fresh, empty folders
// below %TEMP%, named after the program's process so runs in parallel never
// share one.
#pragma once
#include <string>

namespace qvtest {

// A fresh, empty directory for this test program (whatever an earlier run
// left there is removed first). No trailing backslash.
std::wstring ScratchDirectory(const wchar_t* name);
// Deletes a directory with everything in it (read-only files included).
void RemoveTree(const std::wstring& dir);

}  // namespace qvtest
