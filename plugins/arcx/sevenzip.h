// The plugin's own reader for the common 7z shape: one volume, headers
// plain or LZMA/LZMA2-packed, and every folder a single LZMA2 (or stored)
// coder (LZMA on one thread), or either under the x86 branch filter (BCJ,
// what 7-Zip applies to .exe and .dll files). Such archives are decoded here, LZMA2 streams in parallel where
// their blocks are independent (dictionary resets); every other archive is
// left to libarchive.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sevenzip {

// One entry of the archive, in archive order.
struct Item {
    std::wstring name;  // as stored, "/" or "\" between parts
    uint64_t size = 0;  // bytes of its data (0 without a stream)
    uint32_t crc = 0;
    bool hasStream = false;
    bool crcDefined = false;
    bool directory = false;
    bool anti = false;  // a deletion marker of an update archive: nothing to extract
    bool link = false;  // a symbolic link (Unix mode in the attributes)
};

// A run of packed data decoded by one worker: LZMA2 blocks from a
// dictionary reset on (several small blocks together), or a slice of a
// stored folder.
struct Job {
    uint64_t packOffset = 0;  // absolute offset in the archive file
    uint64_t packSize = 0;    // LZMA2: up to, not including, the end mark
    uint64_t unpackSize = 0;
    uint32_t dictionary = 0;  // 0: stored data
    bool lzma = false;        // an LZMA (not LZMA2) stream: one job per folder
    uint8_t lzmaProperties[5] = {};
    bool x86 = false;          // LZMA2 under the x86 branch filter (BCJ): undone in order, by the reader
    bool folderStart = false;  // the first job of an x86 folder
    uint64_t folderSize = 0;   // ... and its folder's size
};

// A folder to decode: its data, the method, and the x86 filter over it.
struct Plan {
    enum Kind { Stored, Lzma2, Lzma } kind = Stored;
    uint64_t packOffset = 0, packSize = 0, unpackSize = 0;
    uint8_t properties[5] = {};  // LZMA2: the dictionary byte; LZMA: all five
    bool x86 = false;
};

struct Archive {
    std::vector<Item> items;
    std::vector<Plan> plans;  // all folders in order: the files' streams end to end
};

// CRC-32 (the archive's checksum) of size bytes, continuing from crc.
uint32_t Crc32(uint32_t crc, const void* data, size_t size);

// Reads the headers. False when the archive is not of the shape above or
// anything in its headers is in doubt: then nothing was decided and the
// general reader takes it.
bool Open(HANDLE file, Archive& archive);

// Cuts the folders into jobs on one thread (an LZMA2 stream at its
// dictionary resets: its chunk headers are walked while the first jobs are
// already being decoded; a broken stream is damaged data), decodes them on
// worker threads (as many as the machine has cores, at most 8) and hands
// out their data in order. Memory stays bounded: a few
// jobs are in flight, each holding at most a fixed number of pieces.
class Decoder {
public:
    Decoder(const std::wstring& path, const Archive& archive);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // The next bytes of the unpacked data, at most `most`; 0 when the data
    // is damaged (or ends early).
    size_t Next(const uint8_t*& data, size_t most);

private:
    size_t Raw(const uint8_t*& data, size_t most);  // the jobs' output, before any filter
    struct State;
    State* s;
};

}  // namespace sevenzip
