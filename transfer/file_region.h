// File writes with bounded retries for the transfer workers, over the shared
// file helpers of the resource packs.
#pragma once
#include <windows.h>
#include <cstdint>
#include "pack/file_helpers.h"

namespace xfer {

constexpr uint64_t kNoFile = kFileFailure;

using ::CreateParentDirectories;
using ::ReadFileRegion;
using ::WriteFileRegion;

// WriteFileRegion, tried again after a growing pause (50 ms, doubling) while
// it fails, at most `tries` times in all; kNoFile when every try failed.
uint64_t WriteFileRegionRetrying(const wchar_t* path, const void* data, uint64_t offset,
                                 uint64_t count, DWORD disposition, int tries = 6);

}  // namespace xfer
