// The file headers of a RAR 5 volume, read by the archive plugin itself:
// libarchive does not check the data CRC of stored RAR 5 entries, so the
// plugin takes each stored entry's CRC and size from here. Portable code: the
// volume is read through a callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rar5 {

struct StoredEntry {
    std::string name;  // as stored, UTF-8 with "/"
    bool checked;      // a stored entry whose header carries a data CRC
    uint32_t crc;
    uint64_t size;  // unpacked size
    bool sized;     // the header records the unpacked size
    bool link;      // a redirection (link): never extracted
};

// Reads exactly `size` bytes at `offset` of the volume; false when it cannot.
using ReadAt = std::function<bool(uint64_t offset, void* into, size_t size)>;

// Appends the file entries of one volume of `fileSize` bytes, in order (the
// header of each file's last part: it carries the CRC of the whole file).
// False when the volume is not RAR 5 or its headers are damaged or
// encrypted; a volume that ends early ends the walk. Never throws; every
// length in a header is checked against what is left before it is used.
bool ReadVolume(uint64_t fileSize, const ReadAt& read, std::vector<StoredEntry>& entries);

}  // namespace rar5
