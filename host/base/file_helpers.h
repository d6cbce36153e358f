// Small file functions shared by several families. They keep no state and
// may be called from worker threads.
#pragma once
#include <windows.h>
#include <cstdint>

constexpr uint64_t kFileFailure = ~0ull;  // "all ones"

// Creates the parent directories of path ("/" or "\" separated). Nonzero when
// the last directory creation succeeded (0 when the parent already existed).
BOOL CreateParentDirectories(const wchar_t* path);

// Reads up to count bytes at offset into buffer (when buffer is not null).
// Returns the file's total size, kFileFailure when it cannot be opened.
uint64_t ReadFileRegion(const wchar_t* path, void* buffer, uint64_t offset, uint32_t count);

// Writes count bytes of data (count 0: up to data's first zero byte) at
// offset (kFileFailure: at the end), opening with the given creation
// disposition. Returns the bytes written, kFileFailure on any failure.
uint64_t WriteFileRegion(const wchar_t* path, const void* data, uint64_t offset, uint64_t count,
                         DWORD disposition);

// WriteFileRegion, tried again after a growing pause (50 ms, doubling) while
// it fails, at most `tries` times in all; kFileFailure when every try failed.
// For workers that write while other programs (scanners, indexers) may hold
// the file for a moment.
uint64_t WriteFileRegionRetrying(const wchar_t* path, const void* data, uint64_t offset, uint64_t count,
                                 DWORD disposition, int tries = 6);
