// CRC-32 (reflected, polynomial 0xEDB88320) and the name keys built on it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Continues a running CRC: pass the previous result (0 to start).
uint32_t Crc32(const void* data, size_t length, uint32_t previous = 0);

// The key of a name in the process-wide name tables: the CRC-32 of its UTF-16
// code units without the terminator. The empty name and null have key 0.
uint32_t NameKey(const wchar_t* name);
uint32_t NameKey(const std::wstring& name);
