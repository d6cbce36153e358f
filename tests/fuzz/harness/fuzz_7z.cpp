// The archive plugin's own 7z reader: the headers (plain or packed), then,
// for an archive it takes, the LZMA2 chunk walker and the parallel decoder,
// read to the end as the extraction would (output bounded).
#include <windows.h>

#include "harness/memfile.h"
#include "plugins/arcx/sevenzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemFile file(data, size);
    HANDLE h =
        CreateFileW(file.Path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    sevenzip::Archive archive;
    bool opened = sevenzip::Open(h, archive);
    CloseHandle(h);
    if (!opened)
        return 0;
    uint64_t total = 0;
    for (const sevenzip::Item& item : archive.items)
        total += item.size;
    if (total > (64u << 20))  // a small input that claims much: the walk only
        total = 64u << 20;
    sevenzip::Decoder decoder(file.Path(), archive);
    uint64_t got = 0;
    const uint8_t* out;
    while (got < total) {
        size_t n = decoder.Next(out, 1u << 20);
        if (n == 0)
            break;
        got += n;
    }
    return 0;
}
