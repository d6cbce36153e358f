#include "host/base/crc32.h"
#include <cwchar>
#include <zlib.h>

#ifdef QV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

// The standard reflected CRC-32. With libdeflate: folded with the CPU's
// carry-less multiply where the CPU has it (chosen at run time), otherwise
// several bytes per step; without it, zlib's crc32_z (braided, several bytes
// per step). All give the results of the byte-at-a-time table loop.
uint32_t Crc32(const void* data, size_t length, uint32_t previous) {
    if (!data || !length)
        return previous;
#ifdef QV_HAVE_LIBDEFLATE
    return libdeflate_crc32(previous, data, length);
#else
    return (uint32_t)crc32_z(previous, static_cast<const Bytef*>(data), length);
#endif
}

uint32_t NameKey(const wchar_t* name) {
    if (!name || !*name)
        return 0;
    return Crc32(name, wcslen(name) * sizeof(wchar_t));
}

uint32_t NameKey(const std::wstring& name) {
    return name.empty() ? 0 : Crc32(name.data(), name.size() * sizeof(wchar_t));
}
