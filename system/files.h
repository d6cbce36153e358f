// Files and directories: copy, move, delete, existence and lock tests, size,
// free disk space, tree deletion and the CRC-32 of a file. The directory
// listing is in file_list.h.
#pragma once
#include <cstdint>
#include <functional>

#include "host/bridge/bridge.h"
#include "host/bridge/function_list.h"

// The block size in which files are checksummed: one progress report each.
constexpr uint32_t kCrcBlockSize = 4u << 20;

// The CRC-32 of a file, read in blocks of kCrcBlockSize. After each block
// (at least once, also for an empty or unreadable file, which count as empty)
// progress receives bytes done, total bytes and the CRC of the bytes done.
using CrcProgress = std::function<void(uint64_t done, uint64_t total, uint32_t crc)>;
uint32_t FileCrc32(const wchar_t* path, const CrcProgress& progress = nullptr);

// Script functions of this family.
extern const FunctionList FileFunctions;
