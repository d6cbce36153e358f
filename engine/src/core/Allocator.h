// The script runtime's heap. msvcrt's malloc/free/_msize are slow under the
// emulated platform, and the runtime asks for the usable size of every block,
// so small blocks come from size-class free lists carved out of large
// regions; each block carries a 16-byte header holding its size. Blocks above
// the largest class go to the process heap. Used on the engine's thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct JSMallocFunctions;

namespace wke {

struct AllocatorStats {
    uint64_t bytesInUse = 0;  // usable bytes of live blocks
    uint64_t blocksInUse = 0;
    uint64_t bytesReserved = 0;  // regions taken from the system for small blocks
};

const JSMallocFunctions* fastAllocatorFunctions();
AllocatorStats fastAllocatorStats();
// Returns every region to the system. Only after the runtime is gone.
void fastAllocatorRelease();

}  // namespace wke
