// Files and directories. Paths go to Win32 as the script gives them (relative
// ones against the current directory). The short functions run on the main
// thread; the checksum with a callback runs on a worker thread and reports
// each 4 MiB block to the calling window.
#include "system/files.h"

#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/base/worker.h"
#include "host/bridge/delivery.h"
#include "host/base/crc32.h"
#include "host/base/file_helpers.h"

// CopyFile(existing, new, failIfExists): 1 or 0.
static jsValue WKE_CALL js_CopyFile(jsExecState es) {
    return ResultInt(CopyFileW(ArgString(es, 0), ArgString(es, 1), ArgInt(es, 2)));
}

// MoveFileEx(existing, new, flags): 1 or 0; flags 3 replaces an existing
// target and may copy across volumes.
static jsValue WKE_CALL js_MoveFileEx(jsExecState es) {
    return ResultInt(MoveFileExW(ArgString(es, 0), ArgString(es, 1), ArgLow32(es, 2)));
}

// DeleteFile(path): 1 or 0.
static jsValue WKE_CALL js_DeleteFile(jsExecState es) { return ResultInt(DeleteFileW(ArgString(es, 0))); }

static HANDLE OpenForReading(const wchar_t* path) {
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

// IsFileExists(path): whether the file can be opened for shared reading (so a
// directory, or a file held for writing without sharing, is false).
static jsValue WKE_CALL js_IsFileExists(jsExecState es) {
    HANDLE file = OpenForReading(ArgString(es, 0));
    if (file == INVALID_HANDLE_VALUE)
        return ResultBool(false);
    CloseHandle(file);
    return ResultBool(true);
}

// IsFileBeLock(path): whether the file cannot be opened exclusively for
// reading and writing (in use, read-only, missing, a directory).
static jsValue WKE_CALL js_IsFileBeLock(jsExecState es) {
    HANDLE file =
        CreateFileW(ArgString(es, 0), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ResultBool(true);
    CloseHandle(file);
    return ResultBool(false);
}

// GetFileSize(path): the size in bytes; all ones (18446744073709551616 as a
// number) when the path is empty or the file cannot be opened.
static jsValue WKE_CALL js_GetFileSize(jsExecState es) {
    const wchar_t* path = ArgString(es, 0);
    HANDLE file = *path ? OpenForReading(path) : INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE)
        return ResultU64(kFileFailure);
    LARGE_INTEGER size;
    uint64_t bytes = GetFileSizeEx(file, &size) ? (uint64_t)size.QuadPart : kFileFailure;
    CloseHandle(file);
    return ResultU64(bytes);
}

// GetDiskFreeSpaceEx(path): {ui1: free to the caller, ui2: total, ui3: total
// free} of the drive root made of the path's first three characters ("D:\");
// all 0 when the call fails.
static jsValue WKE_CALL js_GetDiskFreeSpaceEx(jsExecState es) {
    std::wstring root = ArgString(es, 0);
    root.resize(std::min<size_t>(root.size(), 3));
    ULARGE_INTEGER available{}, total{}, free{};
    if (!GetDiskFreeSpaceExW(root.c_str(), &available, &total, &free))
        available.QuadPart = total.QuadPart = free.QuadPart = 0;
    jsValue record = NewRecord(es);
    RecordSet(es, record, "ui1", ResultU64(available.QuadPart));
    RecordSet(es, record, "ui2", ResultU64(total.QuadPart));
    RecordSet(es, record, "ui3", ResultU64(free.QuadPart));
    return record;
}

// DeleteDirectory(path): removes the tree with the shell, silently and
// permanently (no recycle bin); the shell's result code, 0 on success.
static jsValue WKE_CALL js_DeleteDirectory(jsExecState es) {
    std::wstring from = ArgString(es, 0);
    from.append(4, L'\0');  // a double-NUL-terminated path list
    SHFILEOPSTRUCTW operation{};
    HWND owner = CallingWindowHandle(es);
    operation.hwnd = owner ? owner : GetDesktopWindow();
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    return ResultInt(SHFileOperationW(&operation));
}

// The file is read block by block with ReadFileRegion, which opens and closes
// it for each block, so memory stays bounded for files of any size.
uint32_t FileCrc32(const wchar_t* path, const CrcProgress& progress) {
    uint64_t total = ReadFileRegion(path, nullptr, 0, 0);
    if (total == kFileFailure)
        total = 0;
    std::vector<unsigned char> buffer(kCrcBlockSize);
    uint64_t done = 0;
    uint32_t crc = 0;
    do {
        uint32_t n = (uint32_t)std::min<uint64_t>(kCrcBlockSize, total - done);
        if (n) {
            ReadFileRegion(path, buffer.data(), done, n);
            crc = Crc32(buffer.data(), n, crc);
        }
        done += n;
        if (progress)
            progress(done, total, crc);
    } while (done < total);
    return crc;
}

// The checksum worker. Each block is reported as (done, total, crc so far),
// all numbers; the worker waits for each callback to finish before it reads
// on.
static void FileCrcWorker(HWND window, jsValue callback, std::wstring path) {
    std::replace(path.begin(), path.end(), L'/', L'\\');
    FileCrc32(path.c_str(), [&](uint64_t done, uint64_t total, uint32_t crc) {
        ReportToCallback(window, callback, {(double)done, (double)total, (double)crc});
    });
}

// GetFileCRC32(path): the file's CRC-32 as an unsigned number, 0 for an empty
// or unreadable file.
// GetFileCRC32(path, callback): starts the checksum worker; true when it
// started, false when the second argument is not a function.
static jsValue WKE_CALL js_GetFileCRC32(jsExecState es) {
    if (ArgCount(es) == 1)
        return ResultUnsigned(FileCrc32(ArgString(es, 0)));
    if (!ArgIsFunction(es, 1))
        return ResultBool(false);
    HWND window = CallingWindowHandle(es);
    jsValue callback = Arg(es, 1);
    return ResultBool(StartWorker([window, callback, path = std::wstring(ArgString(es, 0))] {
        FileCrcWorker(window, callback, path);
    }));
}

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"GetDiskFreeSpaceEx", 1, js_GetDiskFreeSpaceEx},
    {"CopyFile", 3, js_CopyFile},
    {"GetFileSize", 1, js_GetFileSize},
    {"MoveFileEx", 3, js_MoveFileEx},
    {"DeleteFile", 1, js_DeleteFile},
    {"DeleteDirectory", 1, js_DeleteDirectory},
    {"GetFileCRC32", 2, js_GetFileCRC32},
    {"IsFileExists", 1, js_IsFileExists},
    {"IsFileBeLock", 1, js_IsFileBeLock},
};
const FunctionList FileFunctions = kFunctions;
