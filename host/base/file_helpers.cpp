/*
 * Creates the folders above a path and reads or writes a region of a file, opening and closing the
 * file within each call. ReadFileRegion reports the file's size, WriteFileRegion the bytes
 * written, and WriteFileRegionRetrying repeats the latter with doubling pauses.
 */
#include "host/base/file_helpers.h"

#include <cstring>
#include <string>

BOOL CreateParentDirectories(const wchar_t* path) {
    if (!path)
        return FALSE;
    std::wstring parent = path;
    for (wchar_t& c : parent)
        if (c == L'/')
            c = L'\\';
    size_t cut = parent.rfind(L'\\');
    if (cut == std::wstring::npos)
        return FALSE;
    parent.resize(cut);
    if (CreateDirectoryW(parent.c_str(), nullptr))
        return TRUE;
    // For "a/b/c.txt" parent is "a\b": when creating it directly fails, this loop creates "a" and
    // the last line tries "a\b" again. Failures for folders that already exist are ignored.
    for (size_t i = parent.find(L'\\'); i != std::wstring::npos; i = parent.find(L'\\', i + 1))
        CreateDirectoryW(parent.substr(0, i).c_str(), nullptr);
    return CreateDirectoryW(parent.c_str(), nullptr);
}

uint64_t ReadFileRegion(const wchar_t* path, void* buffer, uint64_t offset, uint32_t count) {
    if (!path)
        return kFileFailure;
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return kFileFailure;
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    // The read's outcome does not change the result; a null buffer or a zero count just asks for
    // the size.
    if (buffer && count && SetFilePointerEx(h, to, nullptr, FILE_BEGIN)) {
        DWORD read = 0;
        ReadFile(h, buffer, count, &read, nullptr);
    }
    CloseHandle(h);
    return static_cast<uint64_t>(size.QuadPart);
}

uint64_t WriteFileRegion(const wchar_t* path, const void* data, uint64_t offset, uint64_t count,
                         DWORD disposition) {
    if (!path || !data)
        return kFileFailure;
    // A read-only attribute would make the open for writing fail, so it is cleared first.
    SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    // Share mode 0 makes the open fail while another program has the file open for reading or
    // writing.
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return kFileFailure;
    LARGE_INTEGER to;
    to.QuadPart = offset == kFileFailure ? 0 : static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(h, to, nullptr, offset == kFileFailure ? FILE_END : FILE_BEGIN)) {
        CloseHandle(h);
        return kFileFailure;
    }
    if (count == 0)
        count = std::strlen(static_cast<const char*>(data));
    DWORD written = 0;
    BOOL ok = WriteFile(h, data, static_cast<DWORD>(count), &written, nullptr);
    CloseHandle(h);
    return ok ? written : kFileFailure;
}

uint64_t WriteFileRegionRetrying(const wchar_t* path, const void* data, uint64_t offset, uint64_t count,
                                 DWORD disposition, int tries) {
    DWORD pause = 50;
    for (int attempt = 1;; ++attempt) {
        uint64_t written = WriteFileRegion(path, data, offset, count, disposition);
        if (written != kFileFailure || attempt >= tries)
            return written;
        // Six tries sleep 50, 100, 200, 400 and 800 ms, 1550 ms in all.
        Sleep(pause);
        pause *= 2;
    }
}
