/*
 * Repeats a failed region write from its start, blocking the calling thread between attempts.
 */
#include "transfer/file_region.h"

namespace xfer {

uint64_t WriteFileRegionRetrying(const wchar_t* path, const void* data, uint64_t offset,
                                 uint64_t count, DWORD disposition, int tries) {
    DWORD pause = 50;
    for (int attempt = 1;; ++attempt) {
        uint64_t written = WriteFileRegion(path, data, offset, count, disposition);
        // Tested before the sleep: six failures wait 1550 ms in all, and zero tries still writes
        // once.
        if (written != kNoFile || attempt >= tries)
            return written;
        Sleep(pause);
        pause *= 2;
    }
}

}  // namespace xfer
