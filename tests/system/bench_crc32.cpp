// make bench: CRC-32 of a 256 MiB file against zlib's crc32 (goal >= 0.9x):
// the CRC routine over the content in memory, and the checksum of
// GetFileCRC32 (4 MiB blocks, each read with ReadFileRegion) against reading
// the same blocks and feeding zlib. The byte-at-a-time table loop is shown
// for reference.
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/base/crc32.h"
#include "system/files.h"

static double Seconds() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)now.QuadPart / frequency.QuadPart;
}

// Reads the file in kCrcBlockSize blocks and feeds each to update.
template <class Update>
static uint32_t ReadBlocks(const wchar_t* path, Update update) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<unsigned char> buffer(kCrcBlockSize);
    uint32_t crc = 0;
    DWORD n = 0;
    while (ReadFile(file, buffer.data(), kCrcBlockSize, &n, nullptr) && n)
        crc = update(crc, buffer.data(), n);
    CloseHandle(file);
    return crc;
}

static uint32_t TableCrc(uint32_t crc, const unsigned char* p, size_t n) {
    static uint32_t table[256];
    if (!table[1])
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    crc = ~crc;
    while (n--)
        crc = table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

int main() {
    const uint64_t size = 256ull << 20;
    wchar_t dir[MAX_PATH], path[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    swprintf(path, MAX_PATH, L"%lsqv-bench-crc32-%lu.bin", dir, GetCurrentProcessId());
    {
        HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        std::vector<uint32_t> block(kCrcBlockSize / 4);
        uint32_t x = 2463534242u;
        for (uint64_t done = 0; done < size; done += kCrcBlockSize) {
            for (uint32_t& w : block)
                w = (x ^= x << 13, x ^= x >> 17, x ^= x << 5);
            DWORD written;
            WriteFile(file, block.data(), kCrcBlockSize, &written, nullptr);
        }
        CloseHandle(file);
    }
    auto zlib = [](uint32_t crc, const unsigned char* p, DWORD n) { return (uint32_t)crc32(crc, p, n); };
    ReadBlocks(path, zlib);  // warm the file cache

    // In memory: the CRC routine alone. From the file: the whole checksum of
    // GetFileCRC32 (block reads included) against reading plus zlib.
    std::vector<unsigned char> content(size);
    ReadBlocks(path, [&](uint32_t, const unsigned char* p, DWORD n) {
        static size_t at = 0;
        std::memcpy(content.data() + at, p, n);
        at += n;
        return 0u;
    });
    const int kRounds = 5;
    double best[4] = {1e9, 1e9, 1e9, 1e9};
    uint32_t results[5] = {};
    for (int round = 0; round < kRounds; ++round) {
        double t = Seconds();
        results[0] = Crc32(content.data(), content.size());
        best[0] = std::min(best[0], Seconds() - t);
        t = Seconds();
        results[1] = (uint32_t)crc32_z(0, content.data(), content.size());
        best[1] = std::min(best[1], Seconds() - t);
        t = Seconds();
        results[2] = FileCrc32(path);
        best[2] = std::min(best[2], Seconds() - t);
        t = Seconds();
        results[3] = ReadBlocks(path, zlib);
        best[3] = std::min(best[3], Seconds() - t);
    }
    double t = Seconds();
    results[4] = ReadBlocks(path, TableCrc);
    double table = Seconds() - t;
    DeleteFileW(path);

    double mib = (double)size / (1 << 20);
    std::printf("crc32 of 256 MiB (best of %d; the file is in the cache)\n", kRounds);
    std::printf("  in memory: Crc32            %7.0f MiB/s\n", mib / best[0]);
    std::printf("  in memory: zlib crc32       %7.0f MiB/s   ratio %.2f (goal >= 0.90)\n", mib / best[1],
                best[1] / best[0]);
    std::printf("  file: GetFileCRC32 path     %7.0f MiB/s\n", mib / best[2]);
    std::printf("  file: read + zlib crc32     %7.0f MiB/s   ratio %.2f (goal >= 0.90)\n", mib / best[3],
                best[3] / best[2]);
    std::printf("  file: byte-at-a-time table  %7.0f MiB/s   (the old loop, for reference)\n", mib / table);
    bool same = true;
    for (uint32_t r : results)
        same = same && r == results[0];
    if (!same)
        std::printf("  MISMATCH between the checksums\n");
    return same ? 0 : 1;
}
