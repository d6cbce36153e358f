// Part of the fuzzing build's windows.h: the PE image structures and the
// virtual memory, heap and module calls the in-memory image loader makes.
// Memory is mmap'd; every VirtualAlloc region keeps a table of its pages'
// state and protection, which VirtualProtect and VirtualFree update (and
// apply with mprotect, so a no-access page faults as on Windows) and
// VirtualQuery reads back.
#pragma once

#include <map>
#include <vector>

#pragma pack(push, 4)
// Thirty WORDs take 60 bytes, so e_lfanew sits at offset 60 and the whole is 64 bytes, the size
// fuzz_pe.cpp asserts.
struct IMAGE_DOS_HEADER {
    WORD e_magic, e_cblp, e_cp, e_crlc, e_cparhdr, e_minalloc, e_maxalloc, e_ss, e_sp, e_csum, e_ip, e_cs,
        e_lfarlc, e_ovno, e_res[4], e_oemid, e_oeminfo, e_res2[10];
    LONG e_lfanew;
};
#pragma pack(pop)
struct IMAGE_FILE_HEADER {
    WORD Machine, NumberOfSections;
    DWORD TimeDateStamp, PointerToSymbolTable, NumberOfSymbols;
    WORD SizeOfOptionalHeader, Characteristics;
};
struct IMAGE_DATA_DIRECTORY {
    DWORD VirtualAddress, Size;
};
#define IMAGE_NUMBEROF_DIRECTORY_ENTRIES 16
// These structures are read straight over file bytes, so field order and widths are fixed. This
// one takes 240 bytes; with the 4-byte signature and 20-byte file header that gives the 264
// asserted for IMAGE_NT_HEADERS64.
struct IMAGE_OPTIONAL_HEADER64 {
    WORD Magic;
    BYTE MajorLinkerVersion, MinorLinkerVersion;
    DWORD SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData, AddressOfEntryPoint, BaseOfCode;
    ULONGLONG ImageBase;
    DWORD SectionAlignment, FileAlignment;
    WORD MajorOperatingSystemVersion, MinorOperatingSystemVersion, MajorImageVersion, MinorImageVersion,
        MajorSubsystemVersion, MinorSubsystemVersion;
    DWORD Win32VersionValue, SizeOfImage, SizeOfHeaders, CheckSum;
    WORD Subsystem, DllCharacteristics;
    ULONGLONG SizeOfStackReserve, SizeOfStackCommit, SizeOfHeapReserve, SizeOfHeapCommit;
    DWORD LoaderFlags, NumberOfRvaAndSizes;
    // The array has a fixed 16 slots, while NumberOfRvaAndSizes is whatever the file claims; the
    // count must not be used as an index limit on its own.
    IMAGE_DATA_DIRECTORY DataDirectory[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];
};
struct IMAGE_NT_HEADERS64 {
    DWORD Signature;
    IMAGE_FILE_HEADER FileHeader;
    IMAGE_OPTIONAL_HEADER64 OptionalHeader;
};
// Differs from the 64-bit form by the extra BaseOfData and by 4-byte ImageBase, stack and heap
// sizes: 224 bytes, so the directories start at offset 96 instead of 112.
struct IMAGE_OPTIONAL_HEADER32 {
    WORD Magic;
    BYTE MajorLinkerVersion, MinorLinkerVersion;
    DWORD SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData, AddressOfEntryPoint, BaseOfCode,
        BaseOfData, ImageBase, SectionAlignment, FileAlignment;
    WORD MajorOperatingSystemVersion, MinorOperatingSystemVersion, MajorImageVersion, MinorImageVersion,
        MajorSubsystemVersion, MinorSubsystemVersion;
    DWORD Win32VersionValue, SizeOfImage, SizeOfHeaders, CheckSum;
    WORD Subsystem, DllCharacteristics;
    DWORD SizeOfStackReserve, SizeOfStackCommit, SizeOfHeapReserve, SizeOfHeapCommit, LoaderFlags,
        NumberOfRvaAndSizes;
    IMAGE_DATA_DIRECTORY DataDirectory[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];
};
struct IMAGE_NT_HEADERS32 {
    DWORD Signature;
    IMAGE_FILE_HEADER FileHeader;
    IMAGE_OPTIONAL_HEADER32 OptionalHeader;
};
struct IMAGE_TLS_DIRECTORY32 {
    DWORD StartAddressOfRawData, EndAddressOfRawData, AddressOfIndex, AddressOfCallBacks, SizeOfZeroFill,
        Characteristics;
};
// The 32-bit loader is fuzzed too (a 64-bit process reading PE32 images:
// the header and table checks are the same code).
#ifdef _WIN64
typedef IMAGE_OPTIONAL_HEADER64 IMAGE_OPTIONAL_HEADER;
#else
// Only the unsuffixed names follow _WIN64; both full layouts stay declared, so the size assertions
// hold in either build.
typedef IMAGE_OPTIONAL_HEADER32 IMAGE_OPTIONAL_HEADER;
#endif
struct IMAGE_SECTION_HEADER {
    BYTE Name[8];
    union {
        DWORD PhysicalAddress, VirtualSize;
    } Misc;
    DWORD VirtualAddress, SizeOfRawData, PointerToRawData, PointerToRelocations, PointerToLinenumbers;
    WORD NumberOfRelocations, NumberOfLinenumbers;
    DWORD Characteristics;
};
// SizeOfBlock counts this 8-byte header as well as the 2-byte entries after it: a block of 12
// holds two entries.
struct IMAGE_BASE_RELOCATION {
    DWORD VirtualAddress, SizeOfBlock;
};
struct IMAGE_IMPORT_DESCRIPTOR {
    DWORD OriginalFirstThunk, TimeDateStamp, ForwarderChain, Name, FirstThunk;
};
struct IMAGE_EXPORT_DIRECTORY {
    DWORD Characteristics, TimeDateStamp;
    WORD MajorVersion, MinorVersion;
    DWORD Name, Base, NumberOfFunctions, NumberOfNames, AddressOfFunctions, AddressOfNames,
        AddressOfNameOrdinals;
};
struct IMAGE_TLS_DIRECTORY64 {
    ULONGLONG StartAddressOfRawData, EndAddressOfRawData, AddressOfIndex, AddressOfCallBacks;
    DWORD SizeOfZeroFill, Characteristics;
};
#ifdef _WIN64
typedef IMAGE_TLS_DIRECTORY64 IMAGE_TLS_DIRECTORY;
#else
typedef IMAGE_TLS_DIRECTORY32 IMAGE_TLS_DIRECTORY;
#endif
typedef void(WINAPI* PIMAGE_TLS_CALLBACK)(void*, DWORD, void*);
struct RUNTIME_FUNCTION {
    DWORD BeginAddress, EndAddress, UnwindData;
};
typedef RUNTIME_FUNCTION* PRUNTIME_FUNCTION;

#define IMAGE_DOS_SIGNATURE 0x5A4D
#define IMAGE_NT_SIGNATURE 0x00004550
#define IMAGE_NT_OPTIONAL_HDR64_MAGIC 0x20b
#define IMAGE_NT_OPTIONAL_HDR32_MAGIC 0x10b
#define IMAGE_FILE_MACHINE_AMD64 0x8664
#define IMAGE_FILE_MACHINE_I386 0x014c
// The top bit of an import thunk marks an import by ordinal; thunks are 8 bytes wide in PE32+ and
// 4 in PE32, hence two flags.
#define IMAGE_ORDINAL_FLAG64 0x8000000000000000ull
#define IMAGE_ORDINAL_FLAG32 0x80000000u
#define IMAGE_FILE_RELOCS_STRIPPED 0x0001
#define IMAGE_DIRECTORY_ENTRY_EXPORT 0
#define IMAGE_DIRECTORY_ENTRY_IMPORT 1
#define IMAGE_DIRECTORY_ENTRY_EXCEPTION 3
#define IMAGE_DIRECTORY_ENTRY_BASERELOC 5
#define IMAGE_DIRECTORY_ENTRY_TLS 9
#define IMAGE_REL_BASED_HIGHLOW 3
#define IMAGE_REL_BASED_DIR64 10
#define IMAGE_SCN_MEM_DISCARDABLE 0x02000000u
#define IMAGE_SCN_MEM_NOT_CACHED 0x04000000u
#define IMAGE_SCN_MEM_EXECUTE 0x20000000u
#define IMAGE_SCN_MEM_READ 0x40000000u
#define IMAGE_SCN_MEM_WRITE 0x80000000u

#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_WRITECOPY 0x08u
#define PAGE_EXECUTE 0x10u
#define PAGE_EXECUTE_READ 0x20u
#define PAGE_EXECUTE_READWRITE 0x40u
#define PAGE_EXECUTE_WRITECOPY 0x80u
#define PAGE_GUARD 0x100u
#define PAGE_NOCACHE 0x200u
#define MEM_COMMIT 0x1000u
#define MEM_RESERVE 0x2000u
#define MEM_DECOMMIT 0x4000u
#define MEM_RELEASE 0x8000u
#define MEM_FREE 0x10000u
#define HEAP_ZERO_MEMORY 0x8u

struct MEMORY_BASIC_INFORMATION {
    void* BaseAddress;
    void* AllocationBase;
    DWORD AllocationProtect;
    SIZE_T RegionSize;
    DWORD State, Protect, Type;
};

namespace qvshim {
// Must be a multiple of the host's page size, because mprotect refuses an address that is not
// aligned to it.
constexpr uintptr_t kPage = 4096;
// The start address is the key in Regions(), not a field here; both vectors hold exactly `pages`
// entries.
struct Region {
    size_t pages;
    std::vector<DWORD> state, protect;  // per page
};
// A static inside an inline function is one object for the whole program, so all users share this
// lock. It is not recursive: helpers called with it held must not take it again.
inline std::mutex& MemoryLock() {
    static std::mutex m;
    return m;
}
inline std::map<uintptr_t, Region>& Regions() {
    static std::map<uintptr_t, Region> r;
    return r;
}
// The region holding address, or null (callers hold the lock).
inline std::pair<const uintptr_t, Region>* RegionOf(uintptr_t address) {
    // upper_bound finds the first region starting above the address, so the one before it is the
    // only candidate. With a two-page region at 0x10000, 0x11FFF is found and 0x12000 gives null.
    auto& r = Regions();
    auto it = r.upper_bound(address);
    if (it == r.begin())
        return nullptr;
    --it;
    return address < it->first + it->second.pages * kPage ? &*it : nullptr;
}
inline int PosixProtection(DWORD state, DWORD p) {
    // No-access and guard win over other bits: PAGE_READWRITE | PAGE_GUARD (0x104) still maps to
    // PROT_NONE.
    if (state != MEM_COMMIT || (p & PAGE_NOACCESS) || (p & PAGE_GUARD))
        return PROT_NONE;
    int r = 0;
    // Plain PAGE_EXECUTE is in neither mask, so such a page cannot even be read.
    if (p & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
             PAGE_EXECUTE_WRITECOPY))
        r |= PROT_READ;
    if (p & (PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY))
        r |= PROT_WRITE;
    return r;  // nothing here runs the image's code: no PROT_EXEC
}
// Sets pages [first, first + count) of a region to one state and
// protection and applies them (one call each: images may be large).
inline void SetPages(uintptr_t base, Region& r, size_t first, size_t count, DWORD state, DWORD protect) {
    // Checked first so that r.pages - first below cannot wrap. A count past the end is then cut: 4
    // pages, first 3, count 5 sets one page.
    if (first >= r.pages)
        return;
    if (count > r.pages - first)
        count = r.pages - first;
    for (size_t i = first; i < first + count; ++i) {
        r.state[i] = state;
        r.protect[i] = state == MEM_COMMIT ? protect : 0;
    }
    void* at = reinterpret_cast<void*>(base + first * kPage);
    mprotect(at, count * kPage, PosixProtection(state, protect));
    // Drops the contents but keeps the mapping, so the address range stays reserved and cannot be
    // handed out by another mmap.
    if (state != MEM_COMMIT)
        madvise(at, count * kPage, MADV_DONTNEED);
}
}  // namespace qvshim

// Reserves and commits at an address of the system's choosing (a wanted
// address is never granted: the loader then relocates).
inline void* VirtualAlloc(void* wanted, SIZE_T size, DWORD type, DWORD protect) {
    // Reserve-only requests are refused too, so every region starts fully committed. The 4 GiB cap
    // bounds the page tables at 1,048,576 entries and keeps the rounding below from overflowing.
    if (wanted || size == 0 || !(type & MEM_COMMIT) || size > (SIZE_T(1) << 32))
        return nullptr;
    // Rounds up: 4096 bytes take one page, 4097 take two.
    size_t pages = (size + qvshim::kPage - 1) / qvshim::kPage;
    void* p =
        mmap(nullptr, pages * qvshim::kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    // VirtualFree unmaps and erases under this same lock, so if mmap reuses an address just
    // released, the new entry is added only after the old one is gone.
    std::lock_guard<std::mutex> hold(qvshim::MemoryLock());
    qvshim::Region r{pages, std::vector<DWORD>(pages, MEM_COMMIT), std::vector<DWORD>(pages, protect)};
    // The reference is to the Region stored in the map; r has been moved from and must not be used
    // after this.
    auto& placed = qvshim::Regions()[reinterpret_cast<uintptr_t>(p)] = std::move(r);
    // The fresh mapping is already readable and writable, so only another protection needs
    // applying.
    if (protect != PAGE_READWRITE)
        qvshim::SetPages(reinterpret_cast<uintptr_t>(p), placed, 0, pages, MEM_COMMIT, protect);
    return p;
}

inline BOOL VirtualFree(void* at, SIZE_T size, DWORD type) {
    std::lock_guard<std::mutex> hold(qvshim::MemoryLock());
    uintptr_t a = reinterpret_cast<uintptr_t>(at);
    auto* region = qvshim::RegionOf(a);
    if (!region)
        return FALSE;
    if (type == MEM_RELEASE) {
        // A release takes the whole region: the exact start address and a size of zero, as on
        // Windows.
        if (a != region->first || size)
            return FALSE;
        // The length comes from the table entry, so it must be read before the erase destroys that
        // entry.
        munmap(at, region->second.pages * qvshim::kPage);
        qvshim::Regions().erase(region->first);
        return TRUE;
    }
    // MEM_DECOMMIT: every page touched by [at, at + size).
    size_t first = (a - region->first) / qvshim::kPage;
    // The last byte decides the last page: 0x1000 bytes from offset 0x1800 end at 0x27FF, touching
    // pages 1 and 2. Size 0 at the region's start wraps to a huge count, which SetPages cuts to
    // the whole region.
    size_t last = (a + size - 1 - region->first) / qvshim::kPage;
    qvshim::SetPages(region->first, region->second, first, last - first + 1, MEM_RESERVE, 0);
    return TRUE;
}

// All checks come before the first change, so a failed call leaves every page as it was.
inline BOOL VirtualProtect(void* at, SIZE_T size, DWORD protect, DWORD* old) {
    std::lock_guard<std::mutex> hold(qvshim::MemoryLock());
    uintptr_t a = reinterpret_cast<uintptr_t>(at);
    auto* region = qvshim::RegionOf(a);
    // A zero size would make the last-page sum below reach back before `at`.
    if (!region || size == 0)
        return FALSE;
    size_t first = (a - region->first) / qvshim::kPage;
    size_t last = (a + size - 1 - region->first) / qvshim::kPage;
    // A range running past the region is refused here, whereas VirtualFree's decommit lets
    // SetPages shorten it.
    if (last >= region->second.pages)
        return FALSE;
    for (size_t i = first; i <= last; ++i)
        if (region->second.state[i] != MEM_COMMIT)
            return FALSE;  // as on Windows: only committed pages
    // Reports the first page only, even when the pages differ, and must be read before SetPages
    // overwrites it.
    if (old)
        *old = region->second.protect[first];
    qvshim::SetPages(region->first, region->second, first, last - first + 1, MEM_COMMIT, protect);
    return TRUE;
}

// The run of pages from `at` that share state and protection.
inline SIZE_T VirtualQuery(const void* at, MEMORY_BASIC_INFORMATION* mbi, SIZE_T) {
    std::lock_guard<std::mutex> hold(qvshim::MemoryLock());
    uintptr_t a = reinterpret_cast<uintptr_t>(at);
    auto* region = qvshim::RegionOf(a);
    if (!region)
        return 0;
    const qvshim::Region& r = region->second;
    // Page i always matches itself, so the run has at least one page and a caller stepping by
    // RegionSize always advances.
    size_t i = (a - region->first) / qvshim::kPage, j = i;
    // At most 64 pages a call: callers step through a region by RegionSize,
    // so a shorter run answers the same while keeping each call cheap.
    while (j < r.pages && j - i < 64 && r.state[j] == r.state[i] && r.protect[j] == r.protect[i])
        ++j;
    // Rounded down to the page holding `at`; matching pages before it are not included.
    mbi->BaseAddress = reinterpret_cast<void*>(region->first + i * qvshim::kPage);
    mbi->AllocationBase = reinterpret_cast<void*>(region->first);
    mbi->AllocationProtect = PAGE_READWRITE;
    // For 100 uniform pages, a query at the start reports 64 pages (0x40000 bytes) and one at that
    // offset reports the other 36.
    mbi->RegionSize = (j - i) * qvshim::kPage;
    mbi->State = r.state[i];
    mbi->Protect = r.state[i] == MEM_COMMIT ? r.protect[i] : 0;
    mbi->Type = 0x20000;
    return sizeof *mbi;
}

// The handles are mere markers: the heap calls below ignore them and use the C allocator, so
// blocks must be freed through HeapFree or free.
inline HANDLE GetProcessHeap() { return reinterpret_cast<HANDLE>(1); }
inline HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(-1); }
inline void* HeapAlloc(HANDLE, DWORD flags, SIZE_T size) {
    return (flags & HEAP_ZERO_MEMORY) ? calloc(1, size) : malloc(size);
}
// Flags are ignored, so bytes gained by growing are not zeroed; on failure the result is null and
// the old block is still owned by the caller.
inline void* HeapReAlloc(HANDLE, DWORD, void* p, SIZE_T size) { return realloc(p, size); }
inline BOOL HeapFree(HANDLE, DWORD, void* p) {
    free(p);
    return TRUE;
}
inline BOOL FlushInstructionCache(HANDLE, const void*, SIZE_T) { return TRUE; }
// Unwind tables matter only to code that runs, so registering one does nothing and reports
// success.
inline BOOL RtlAddFunctionTable(PRUNTIME_FUNCTION, DWORD, DWORD64) { return TRUE; }
inline BOOL RtlDeleteFunctionTable(PRUNTIME_FUNCTION) { return TRUE; }
// The loader's default library calls; the harness passes its own.
inline HMODULE LoadLibraryA(const char*) { return nullptr; }
inline FARPROC GetProcAddress(HMODULE, const char*) { return nullptr; }
inline BOOL FreeLibrary(HMODULE) { return TRUE; }
