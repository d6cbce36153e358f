// ZIP archives as the packs and unzip read them (minizip 1.1, compiled
// here with the sanitizers and coverage from Debian's source): the central
// directory walk with every entry's name and position, then each entry
// found again by its position, opened and read to the end (its CRC checked
// by minizip), as an appended pack or a downloaded archive would be.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <minizip/unzip.h>

namespace {

struct Memory {
    const uint8_t* data;
    size_t size, at;
};

voidpf Open(voidpf opaque, const void*, int) { return opaque; }
uLong Read(voidpf, voidpf stream, void* buf, uLong size) {
    Memory* m = static_cast<Memory*>(stream);
    size_t n = m->at < m->size ? std::min<size_t>(size, m->size - m->at) : 0;
    memcpy(buf, m->data + m->at, n);
    m->at += n;
    return (uLong)n;
}
uLong Write(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T Tell(voidpf, voidpf stream) { return static_cast<Memory*>(stream)->at; }
long Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    Memory* m = static_cast<Memory*>(stream);
    uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? m->at : m->size;
    if (offset > UINT64_MAX - base || base + offset > m->size)
        return -1;
    m->at = (size_t)(base + offset);
    return 0;
}
int Close(voidpf, voidpf) { return 0; }
int Error(voidpf, voidpf) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Memory m{data, size, 0};
    zlib_filefunc64_def f{Open, Read, Write, Tell, Seek, Close, Error, &m};
    unzFile zip = unzOpen2_64("memory", &f);
    if (!zip)
        return 0;
    unz_global_info64 global;
    unzGetGlobalInfo64(zip, &global);
    std::vector<unz64_file_pos> positions;
    char name[260];
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK && positions.size() < 4096; rc = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        unz64_file_pos pos;
        if (unzGetFilePos64(zip, &pos) == UNZ_OK)
            positions.push_back(pos);
    }
    static char buffer[65536];
    size_t budget = 16u << 20;  // decompressed bytes read per input at most
    for (const unz64_file_pos& pos : positions) {
        unz_file_info64 info;
        if (unzGoToFilePos64(zip, &pos) != UNZ_OK ||
            unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzOpenCurrentFilePassword(zip, nullptr) != UNZ_OK)
            continue;
        unzGetCurrentFileZStreamPos64(zip);
        for (int got; budget > 0 && (got = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0;)
            budget = (size_t)got < budget ? budget - got : 0;
        unzCloseCurrentFile(zip);
    }
    unzClose(zip);
    return 0;
}
