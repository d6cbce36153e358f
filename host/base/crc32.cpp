#include "host/base/crc32.h"
#include <cwchar>
#include <zlib.h>

// zlib's crc32_z: the standard reflected CRC-32 computed several bytes per
// step (braided), with a size_t length. Same results as the byte-at-a-time
// table loop, about four times faster.
uint32_t Crc32(const void* data, size_t length, uint32_t previous) {
    if (!data || !length)
        return previous;
    return (uint32_t)crc32_z(previous, static_cast<const Bytef*>(data), length);
}

uint32_t NameKey(const wchar_t* name) {
    if (!name || !*name)
        return 0;
    return Crc32(name, wcslen(name) * sizeof(wchar_t));
}

uint32_t NameKey(const std::wstring& name) {
    return name.empty() ? 0 : Crc32(name.data(), name.size() * sizeof(wchar_t));
}
