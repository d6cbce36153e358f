/*
 * Gives a test an empty folder by deleting whatever tree stands at its path and creating it again.
 * Deletion works from the leaves up, because Windows removes a directory only once it is empty.
 */
#include "tests/support/scratch.h"

#include <windows.h>

namespace qvtest {

void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring path = dir + L"\\" + name;
            // Tested before the directory attribute, because a junction carries both and would
            // otherwise be descended into.
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                // A junction or link: remove the link, never what it leads to.
                if (!RemoveDirectoryW(path.c_str()))
                    DeleteFileW(path.c_str());
            } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                // DeleteFileW refuses a file that is marked read-only, so the attribute is cleared
                // first.
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find, &fd));
        // An open search handle would keep dir from being removed below.
        FindClose(find);
    }
    RemoveDirectoryW(dir.c_str());
}

std::wstring ScratchDirectory(const wchar_t* name) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW ends its path with a backslash, so none is added: process 1234 and name "a"
    // give "...\qvtest-1234-a".
    std::wstring dir = std::wstring(temp) + L"qvtest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name;
    RemoveTree(dir);
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

}  // namespace qvtest
