#include "plugins/arcx/rar5_headers.h"

#include <cstring>
#include <new>

namespace rar5 {
namespace {

constexpr uint64_t kHeaderLimit = 1u << 21;  // RAR 5 headers are at most 2 MiB

// Reads a variable-length integer; false past the end (or past 64 bits).
bool ReadVint(const std::vector<uint8_t>& b, size_t& at, uint64_t& value) {
    value = 0;
    for (int shift = 0; at < b.size() && shift < 64; shift += 7) {
        uint8_t byte = b[at++];
        value |= (uint64_t)(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

// True when the extra area of a file header (extraSize bytes at `at`) holds a
// redirection record: the entry is a link.
bool IsLink(const std::vector<uint8_t>& h, size_t at, size_t extraSize) {
    if (at > h.size() || extraSize > h.size() - at)
        return false;
    size_t end = at + extraSize;
    while (at < end) {
        uint64_t size, type;
        if (!ReadVint(h, at, size) || at > end || size > end - at)
            return false;
        size_t next = at + (size_t)size;
        if (ReadVint(h, at, type) && at <= next && type == 5)
            return true;
        if (size == 0)
            return false;  // a record must hold at least its type
        at = next;
    }
    return false;
}

bool Walk(uint64_t fileSize, const ReadAt& read, std::vector<StoredEntry>& entries) {
    static const uint8_t kSignature[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
    uint8_t signature[8];
    if (fileSize < 8 || !read(0, signature, 8) || memcmp(signature, kSignature, 8) != 0)
        return false;
    // Every step moves `at` forward and keeps it within the file.
    for (uint64_t at = 8; fileSize - at >= 7;) {
        // CRC32, then the header size as a vint (at most 3 bytes).
        std::vector<uint8_t> head(7);
        if (!read(at, head.data(), 7))
            break;
        size_t pos = 4;
        uint64_t headerSize;
        if (!ReadVint(head, pos, headerSize) || headerSize == 0 || headerSize > kHeaderLimit)
            return false;
        if (headerSize > fileSize - at - pos)
            return false;  // the volume ends inside the header
        std::vector<uint8_t> h((size_t)headerSize);
        if (!read(at + pos, h.data(), (size_t)headerSize))
            return false;
        size_t p = 0;
        uint64_t type, flags, extra = 0, dataSize = 0;
        if (!ReadVint(h, p, type) || !ReadVint(h, p, flags) || ((flags & 1) && !ReadVint(h, p, extra)) ||
            ((flags & 2) && !ReadVint(h, p, dataSize)))
            return false;
        if (type == 4)  // encrypted headers: nothing to check
            return false;
        if (type == 2) {
            uint64_t fileFlags, unpacked, attributes, method, os, nameLength;
            if (!ReadVint(h, p, fileFlags) || !ReadVint(h, p, unpacked) || !ReadVint(h, p, attributes))
                return false;
            if (fileFlags & 2) {  // modification time
                if (h.size() - p < 4)
                    return false;
                p += 4;
            }
            uint32_t crc = 0;
            if (fileFlags & 4) {
                if (h.size() - p < 4)
                    return false;
                memcpy(&crc, &h[p], 4);
                p += 4;
            }
            if (!ReadVint(h, p, method) || !ReadVint(h, p, os) || !ReadVint(h, p, nameLength) ||
                nameLength > h.size() - p)
                return false;
            if (!(fileFlags & 1) && !(flags & 0x10)) {  // a file, and the last part of it
                StoredEntry e;
                e.name.assign((const char*)h.data() + p, (size_t)nameLength);
                e.checked = ((method >> 7) & 7) == 0 && (fileFlags & 4);
                e.crc = crc;
                e.size = unpacked;
                e.sized = !(fileFlags & 8);
                e.link = extra <= h.size() && IsLink(h, h.size() - (size_t)extra, (size_t)extra);
                entries.push_back(e);
            }
        } else if (type == 5) {  // end of the volume
            break;
        }
        uint64_t next = at + pos + headerSize;  // within the file, checked above
        if (dataSize > fileSize - next)
            break;  // the volume ends inside the data
        at = next + dataSize;
    }
    return true;
}

}  // namespace

bool ReadVolume(uint64_t fileSize, const ReadAt& read, std::vector<StoredEntry>& entries) {
    try {
        return Walk(fileSize, read, entries);
    } catch (const std::exception&) {  // no memory
        return false;
    }
}

}  // namespace rar5
