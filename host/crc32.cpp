#include "crc32.h"

#include <cwchar>
#include <zlib.h>

uint32_t Crc32(uint32_t crc, const void* data, size_t size) {
    if (!data || !size)
        return crc;
    // zlib's crc32_z is the table-free "braided" CRC: several bytes per step
    // and no 32-bit length limit.
    return (uint32_t)crc32_z(crc, static_cast<const Bytef*>(data), size);
}

uint32_t NameKey(const wchar_t* name, size_t length) {
    static_assert(sizeof(wchar_t) == 2, "names are UTF-16");
    return name ? Crc32(0, name, length * sizeof(wchar_t)) : 0;
}

uint32_t NameKey(const wchar_t* name) {
    return name ? NameKey(name, wcslen(name)) : 0;
}
