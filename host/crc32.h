// CRC-32: the standard reflected CRC (polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF). It checksums files and keys every process-wide table
// that is looked up by a name.
#pragma once
#include <cstddef>
#include <cstdint>

// Continues the CRC of the bytes before (0 to start), like zlib's crc32:
// Crc32(Crc32(0, a), b) == Crc32(0, a followed by b). No bytes give crc back.
uint32_t Crc32(uint32_t crc, const void* data, size_t size);

// The key of a name: the CRC-32 of its UTF-16 code units without the
// terminator. The empty (or null) name has key 0. Names are not stored by the
// tables, so two names with one key share an entry.
uint32_t NameKey(const wchar_t* name);
uint32_t NameKey(const wchar_t* name, size_t length);
