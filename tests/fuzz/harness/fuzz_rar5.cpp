// The RAR 5 header walk of the archive plugin (stored entries' CRCs and
// sizes, links) over one volume held in memory.
#include <cstring>

#include "plugins/arcx/rar5_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<rar5::StoredEntry> entries;
    rar5::ReadVolume(
        size,
        [&](uint64_t offset, void* into, size_t n) {
            if (offset > size || n > size - offset)
                return false;
            if (n)
                memcpy(into, data + offset, n);
            return true;
        },
        entries);
    // Each entry came from a header inside the volume.
    for (const rar5::StoredEntry& e : entries)
        if (e.name.size() > size)
            __builtin_trap();
    return 0;
}
