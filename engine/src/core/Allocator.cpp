/*
 * Serves the memory hooks of QuickJS from pools. Requests up to 2048 bytes are rounded up to a
 * size class and come from that class's free list, or are cut from the current 1 MiB region;
 * larger ones go to the process heap. A header before each payload records size and class, which
 * is how free and realloc know what a bare pointer is. The pools and statistics are globals
 * changed without a lock, so calls must not overlap.
 */
#include "core/Allocator.h"

#include <quickjs.h>
#include <windows.h>

#include <cstring>
#include <vector>

namespace wke {

namespace {

// Class sizes are multiples of 16 as well, so payloads cut from a region stay aligned to 16 bytes.
constexpr size_t kHeader = 16;
constexpr size_t kRegionSize = 1 << 20;
constexpr uint32_t kLarge = 0xFFFFFFFFu;

struct Header {
    size_t size;  // usable size
    uint32_t sizeClass;
    uint32_t magic;
};
constexpr uint32_t kMagic = 0x6B65776Bu;

struct FreeBlock {
    FreeBlock* next;
};

// 16..256 by 16, 320..512 by 64, 640..1024 by 128, 1280..2048 by 256.
struct ClassTable {
    size_t sizes[40];
    int count = 0;
    uint8_t lookup[2048 / 16 + 1];  // (size + 15) / 16 -> class
    ClassTable() {
        for (size_t s = 16; s <= 256; s += 16)
            sizes[count++] = s;
        for (size_t s = 320; s <= 512; s += 64)
            sizes[count++] = s;
        for (size_t s = 640; s <= 1024; s += 128)
            sizes[count++] = s;
        for (size_t s = 1280; s <= 2048; s += 256)
            sizes[count++] = s;
        int c = 0;
        for (size_t i = 0; i <= 2048 / 16; ++i) {
            // Entry i is the smallest class that holds i * 16 bytes. A request for 300 gives (300
            // + 15) / 16 = 19, and 19 * 16 = 304 selects the 320 class.
            while (sizes[c] < i * 16)
                ++c;
            lookup[i] = uint8_t(c);
        }
    }
    size_t largest() const { return sizes[count - 1]; }
};

const ClassTable g_classes;
FreeBlock* g_free[40];
char* g_bump = nullptr;
char* g_bumpEnd = nullptr;
std::vector<void*>* g_regions = nullptr;
AllocatorStats g_stats;

Header* headerOf(const void* p) { return (Header*)((char*)p - kHeader); }

void* carve(size_t total) {
    // Whatever is left at the end of the old region is not used once a new one begins.
    if (size_t(g_bumpEnd - g_bump) < total) {
        void* region = VirtualAlloc(nullptr, kRegionSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!region)
            return nullptr;
        if (!g_regions)
            g_regions = new std::vector<void*>;
        g_regions->push_back(region);
        g_stats.bytesReserved += kRegionSize;
        g_bump = (char*)region;
        g_bumpEnd = g_bump + kRegionSize;
    }
    void* p = g_bump;
    g_bump += total;
    return p;
}

void* allocate(size_t size) {
    if (size == 0)
        size = 1;
    Header* h;
    if (size <= g_classes.largest()) {
        int c = g_classes.lookup[(size + 15) / 16];
        if (FreeBlock* b = g_free[c]) {
            g_free[c] = b->next;
            h = (Header*)b;
        } else {
            h = (Header*)carve(kHeader + g_classes.sizes[c]);
            if (!h)
                return nullptr;
        }
        h->size = g_classes.sizes[c];
        h->sizeClass = uint32_t(c);
    } else {
        h = (Header*)HeapAlloc(GetProcessHeap(), 0, kHeader + size);
        if (!h)
            return nullptr;
        h->size = size;
        h->sizeClass = kLarge;
    }
    h->magic = kMagic;
    g_stats.bytesInUse += h->size;
    g_stats.blocksInUse++;
    return (char*)h + kHeader;
}

void release(void* p) {
    if (!p)
        return;
    Header* h = headerOf(p);
    g_stats.bytesInUse -= h->size;
    g_stats.blocksInUse--;
    h->magic = 0;
    if (h->sizeClass == kLarge) {
        HeapFree(GetProcessHeap(), 0, h);
        return;
    }
    FreeBlock* b = (FreeBlock*)h;
    // The link overlays only the size field of the header, so sizeClass can still be read here and
    // on the next line.
    b->next = g_free[h->sizeClass];
    g_free[h->sizeClass] = b;
}

size_t usableSize(const void* p) { return p ? headerOf(p)->size : 0; }

void* jsMalloc(JSMallocState* s, size_t size) {
    if (s->malloc_size + size > s->malloc_limit)
        return nullptr;
    void* p = allocate(size);
    if (!p)
        return nullptr;
    s->malloc_count++;
    s->malloc_size += usableSize(p) + kHeader;
    return p;
}

void jsFree(JSMallocState* s, void* p) {
    if (!p)
        return;
    s->malloc_count--;
    // The size must be read before release, which overwrites it with the free-list link.
    s->malloc_size -= usableSize(p) + kHeader;
    release(p);
}

void* jsRealloc(JSMallocState* s, void* p, size_t size) {
    if (!p)
        return size ? jsMalloc(s, size) : nullptr;
    if (size == 0) {
        jsFree(s, p);
        return nullptr;
    }
    size_t old = usableSize(p);
    Header* h = headerOf(p);
    // A block stays in place only while more than half of it is used. In a 512-byte block 300
    // stays, while 256 moves to a smaller class.
    if (h->sizeClass != kLarge && size <= old && size * 2 > old)
        return p;
    if (h->sizeClass == kLarge && size > g_classes.largest()) {
        // The old size is already part of malloc_size, so only the difference counts against the
        // limit.
        if (s->malloc_size + size - old > s->malloc_limit)
            return nullptr;
        Header* n = (Header*)HeapReAlloc(GetProcessHeap(), 0, h, kHeader + size);
        if (!n)
            return nullptr;
        n->size = size;
        g_stats.bytesInUse += size - old;
        s->malloc_size += size - old;
        return (char*)n + kHeader;
    }
    void* q = jsMalloc(s, size);
    if (!q)
        return nullptr;
    memcpy(q, p, old < size ? old : size);
    jsFree(s, p);
    return q;
}

const JSMallocFunctions g_functions = {jsMalloc, jsFree, jsRealloc, usableSize};

}  // namespace

const JSMallocFunctions* fastAllocatorFunctions() { return &g_functions; }

AllocatorStats fastAllocatorStats() { return g_stats; }

void fastAllocatorRelease() {
    if (g_regions) {
        // Each pooled block ends here, so the runtime using them must be gone. Process-heap blocks
        // are not in this list and have to be freed one by one beforehand.
        for (void* r : *g_regions)
            VirtualFree(r, 0, MEM_RELEASE);
        delete g_regions;
        g_regions = nullptr;
    }
    // The free lists point into the regions just released and must be emptied before the next
    // allocation.
    memset(g_free, 0, sizeof g_free);
    g_bump = g_bumpEnd = nullptr;
    g_stats = AllocatorStats();
}

}  // namespace wke
