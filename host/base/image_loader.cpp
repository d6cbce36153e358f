// In-memory DLL loader. All structure offsets read from the image are checked
// against the buffer (while the headers and raw sections are read) or against
// the mapped image size (afterwards) before anything is dereferenced.
#include "host/base/image_loader.h"

#include "host/base/start_trace.h"

#include <cstdint>
#include <cstring>
#include <new>

#ifdef _WIN64
using NtHeaders = IMAGE_NT_HEADERS64;
using ThunkValue = ULONGLONG;
// The image runs inside this process, so its header format and machine type must match the build;
// CheckHeaders rejects the rest.
constexpr WORD kOptionalMagic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
constexpr WORD kMachine = IMAGE_FILE_MACHINE_AMD64;
constexpr ThunkValue kOrdinalFlag = IMAGE_ORDINAL_FLAG64;
#else
using NtHeaders = IMAGE_NT_HEADERS32;
using ThunkValue = DWORD;
constexpr WORD kOptionalMagic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
constexpr WORD kMachine = IMAGE_FILE_MACHINE_I386;
constexpr ThunkValue kOrdinalFlag = IMAGE_ORDINAL_FLAG32;
#endif

typedef BOOL(WINAPI* DllEntry)(HINSTANCE, DWORD, LPVOID);

// Everything needed to use and undo one load. It owns the mapped region, the array of library
// handles and one reference to each library in it. ImageLoad fills it step by step, and the flags
// and null pointers tell ImageFree how far it came.
struct LoadedImage {
    // A copy of the NT headers: the mapped ones may lie at any offset (an odd
    // e_lfanew), and their page is made read-only once the image is set up.
    NtHeaders headers{};
    size_t sectionTable = 0;  // offset of the section table from base
    unsigned char* base = nullptr;
    void** libraries = nullptr;
    int libraryCount = 0;
    // Set only after the entry point accepted the attach; ImageFree sends the matching detach only
    // then.
    bool initialized = false;
    ImageLoadOptions options;
    size_t imageSize = 0;
    // Set just before the TLS callbacks get their attach, so they also get a detach when the entry
    // point later refuses.
    bool tlsAttached = false;
#ifdef _WIN64
    // Non-null only while the table is registered with the system; it points into the mapped
    // image.
    PRUNTIME_FUNCTION functionTable = nullptr;
#endif
};

namespace {

// The three defaults stand in for hooks that the caller's options leave null; they ignore the user
// pointer.
void* DefaultLoad(const char* name, void*) { return LoadLibraryA(name); }
void* DefaultFind(void* library, const char* name, void*) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void DefaultFree(void* library, void*) { FreeLibrary(static_cast<HMODULE>(library)); }

// Undoes a partial load. The error is set after ImageFree, because the calls made while freeing
// may overwrite the thread's last error.
LoadedImage* Fail(LoadedImage* image, DWORD error) {
    ImageFree(image);
    SetLastError(error);
    return nullptr;
}

// [offset, offset + length) lies inside [0, limit).
bool Within(uint64_t offset, uint64_t length, uint64_t limit) {
    // Subtracting instead of adding keeps huge values from wrapping. With limit 0x4000 and offset
    // 0x3000, length 0x1000 fits and 0x1001 does not.
    return offset <= limit && length <= limit - offset;
}

bool InImage(const LoadedImage* image, uint64_t rva, uint64_t length) {
    return Within(rva, length, image->imageSize);
}

// A NUL-terminated string starting at rva ends inside the image.
bool StringInImage(const LoadedImage* image, uint64_t rva) {
    // The first test must pass before the second, or the remaining length given to memchr would
    // wrap.
    return rva < image->imageSize &&
           std::memchr(image->base + rva, 0, image->imageSize - static_cast<size_t>(rva)) != nullptr;
}

// Once protections are set, parts of the image may be decommitted or
// unreadable (discardable or no-access sections): the export lookup reads
// only what is both inside the image and readable.
size_t ReadableFrom(const LoadedImage* image, uint64_t rva, size_t needed) {
    if (rva >= image->imageSize)
        return 0;
    const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                           PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    unsigned char* p = image->base + rva;
    unsigned char* end = image->base + image->imageSize;
    size_t total = 0;
    // Walks the regions of equal protection from p and stops at the first unreadable one. A region
    // counts up to its end, so total may exceed needed: asking for 16 bytes at the start of a
    // readable 0x2000-byte region yields 0x2000.
    while (p < end && total < needed) {
        MEMORY_BASIC_INFORMATION mbi;
        if (!VirtualQuery(p, &mbi, sizeof(mbi)) || mbi.State != MEM_COMMIT || (mbi.Protect & PAGE_GUARD) ||
            !(mbi.Protect & readable))
            break;
        unsigned char* regionEnd = static_cast<unsigned char*>(mbi.BaseAddress) + mbi.RegionSize;
        size_t step = static_cast<size_t>((regionEnd < end ? regionEnd : end) - p);
        total += step;
        p += step;
    }
    return total;
}

// The range check comes first, so length is at most the image size and the cast loses nothing.
bool Readable(const LoadedImage* image, uint64_t rva, uint64_t length) {
    return InImage(image, rva, length) && ReadableFrom(image, rva, static_cast<size_t>(length)) >= length;
}

// Export and import names are short: one longer than this is not looked at.
constexpr size_t kNameLimit = 4096;

bool ReadableString(const LoadedImage* image, uint64_t rva) {
    size_t n = ReadableFrom(image, rva, kNameLimit);
    // ReadableFrom may return more than was asked for, so the search is cut back to the limit
    // here.
    if (n > kNameLimit)
        n = kNameLimit;
    return n && std::memchr(image->base + rva, 0, n) != nullptr;
}

// Looks up a data directory in the copied headers. Null means that the image has none, either
// because the index lies beyond the entries it declares or because the entry's size is 0; callers
// treat both as nothing to do.
const IMAGE_DATA_DIRECTORY* Directory(const LoadedImage* image, int index) {
    const IMAGE_OPTIONAL_HEADER& opt = image->headers.OptionalHeader;
    if (static_cast<DWORD>(index) >= opt.NumberOfRvaAndSizes)
        return nullptr;
    const IMAGE_DATA_DIRECTORY* d = &opt.DataDirectory[index];
    return d->Size ? d : nullptr;
}

// Reads a T at any address (the image's tables need not be aligned).
template <class T>
T Load(const void* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// A power of two shares no bit with its predecessor: 0x1000 & 0xFFF is 0, while 0x1800 & 0x17FF is
// 0x1000. Zero is refused, since the alignment is used as a divisor and a mask.
bool PowerOfTwo(uint64_t v) { return v && !(v & (v - 1)); }

// Checks the file's headers and section table against the buffer: on
// success copies the NT headers into nt, sets the section table's offset
// and returns true. Sections must lie at multiples of the section alignment
// (a power of two), in ascending order without overlapping, and past the
// headers: protecting or decommitting a section then never touches the page
// of the headers or of another section.
bool CheckHeaders(const unsigned char* data, size_t size, NtHeaders& nt, size_t& sectionTableOffset) {
    if (!data || size < sizeof(IMAGE_DOS_HEADER))
        return false;
    const IMAGE_DOS_HEADER dos = Load<IMAGE_DOS_HEADER>(data);
    // e_lfanew is signed, so negative values are refused before the cast would turn them into huge
    // offsets.
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
        !Within(static_cast<uint64_t>(dos.e_lfanew), sizeof(NtHeaders), size))
        return false;
    nt = Load<NtHeaders>(data + dos.e_lfanew);
    // The optional header must be at least as large as the structure copied here, and the
    // directory count may not exceed the array, as Directory indexes it with no other limit.
    if (nt.Signature != IMAGE_NT_SIGNATURE || nt.FileHeader.Machine != kMachine ||
        nt.OptionalHeader.Magic != kOptionalMagic ||
        nt.FileHeader.SizeOfOptionalHeader < sizeof(nt.OptionalHeader) ||
        nt.OptionalHeader.NumberOfRvaAndSizes > IMAGE_NUMBEROF_DIRECTORY_ENTRIES)
        return false;
    const IMAGE_OPTIONAL_HEADER& opt = nt.OptionalHeader;
    // The table's place follows from the declared header size, not from the structure's size,
    // because the declared one may be larger.
    uint64_t sectionTable = static_cast<uint64_t>(dos.e_lfanew) + offsetof(NtHeaders, OptionalHeader) +
                            nt.FileHeader.SizeOfOptionalHeader;
    uint64_t tableEnd =
        sectionTable + uint64_t(nt.FileHeader.NumberOfSections) * sizeof(IMAGE_SECTION_HEADER);
    // The section table must end within SizeOfHeaders: ImageLoad maps only that many header bytes,
    // and Section later reads the table from the mapped copy.
    if (opt.SizeOfImage == 0 || opt.SizeOfHeaders > size || opt.SizeOfHeaders > opt.SizeOfImage ||
        tableEnd > opt.SizeOfHeaders || !PowerOfTwo(opt.SectionAlignment))
        return false;
    const uint64_t alignment = opt.SectionAlignment;
    uint64_t next = opt.SizeOfHeaders;  // the first address no section or header takes
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
        const IMAGE_SECTION_HEADER s =
            Load<IMAGE_SECTION_HEADER>(data + sectionTable + i * sizeof(IMAGE_SECTION_HEADER));
        if (s.SizeOfRawData && !Within(s.PointerToRawData, s.SizeOfRawData, size))
            return false;
        // A section without a virtual size takes its raw size. With neither, it still reserves one
        // alignment unit, so that the next section cannot share its address.
        uint64_t span = s.Misc.VirtualSize ? s.Misc.VirtualSize : s.SizeOfRawData;
        if (span == 0)
            span = alignment;
        if (!Within(s.VirtualAddress, span, opt.SizeOfImage) || s.VirtualAddress < next ||
            s.VirtualAddress % alignment)
            return false;
        // Rounds the section's end up to the alignment, in 64 bits so that it cannot wrap. Address
        // 0x1000 with span 0x1234 and alignment 0x1000 ends at 0x2234, so the next section may
        // start at 0x3000.
        next = (uint64_t(s.VirtualAddress) + span + alignment - 1) & ~(alignment - 1);
    }
    // Address 0 means that there is no entry point and is accepted; ImageLoad then skips the call.
    if (opt.AddressOfEntryPoint && opt.AddressOfEntryPoint >= opt.SizeOfImage)
        return false;
    sectionTableOffset = static_cast<size_t>(sectionTable);
    return true;
}

// Reads the mapped headers, so it works only after ImageLoad has copied them and set sectionTable.
IMAGE_SECTION_HEADER Section(const LoadedImage* image, WORD index) {
    return Load<IMAGE_SECTION_HEADER>(image->base + image->sectionTable +
                                      index * sizeof(IMAGE_SECTION_HEADER));
}

// Walks the relocation blocks; with delta != 0 also applies them. False for a
// block or entry that leaves the directory or the image. The delta is taken
// modulo 2^N (N the pointer size), as the relocations themselves add it: an
// image base far from where the image lies must not overflow a signed
// difference.
bool Relocate(LoadedImage* image, uintptr_t delta) {
    const IMAGE_DATA_DIRECTORY* dir = Directory(image, IMAGE_DIRECTORY_ENTRY_BASERELOC);
    // Without a relocation table the image is usable at its preferred base. Elsewhere it is
    // accepted only if it is not marked as stripped, which means that it has nothing to adjust.
    if (!dir)
        return delta == 0 || !(image->headers.FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED);
    if (!InImage(image, dir->VirtualAddress, dir->Size))
        return false;
    const unsigned char* p = image->base + dir->VirtualAddress;
    DWORD offset = 0;
    // offset never passes dir->Size, because each block is checked against the bytes left; the
    // unsigned subtraction therefore cannot wrap.
    while (dir->Size - offset >= sizeof(IMAGE_BASE_RELOCATION)) {
        const IMAGE_BASE_RELOCATION block = Load<IMAGE_BASE_RELOCATION>(p + offset);
        if (block.VirtualAddress == 0)
            break;
        if (block.SizeOfBlock < sizeof(IMAGE_BASE_RELOCATION) || block.SizeOfBlock > dir->Size - offset ||
            (block.SizeOfBlock & 1))
            return false;
        const unsigned char* entries = p + offset + sizeof(IMAGE_BASE_RELOCATION);
        // The block size includes its 8-byte header: a block of 12 bytes holds two entries.
        DWORD count = (block.SizeOfBlock - sizeof(IMAGE_BASE_RELOCATION)) / sizeof(WORD);
        for (DWORD i = 0; i < count; ++i) {
            const WORD entry = Load<WORD>(entries + i * sizeof(WORD));
            // The top four bits give the type, the low twelve the offset in the page. In a block
            // for 0x2000, entry 0xA123 is type 10 (DIR64) with target 0x2123.
            int type = entry >> 12;
            uint64_t target = uint64_t(block.VirtualAddress) + (entry & 0xFFF);
            if (type == IMAGE_REL_BASED_HIGHLOW) {
                if (!InImage(image, target, 4))
                    return false;
                // The bounds above are checked even when delta is 0, so a malformed table is
                // refused wherever the image happens to land.
                if (delta) {
                    DWORD v;
                    std::memcpy(&v, image->base + target, 4);
                    v += static_cast<DWORD>(delta);
                    std::memcpy(image->base + target, &v, 4);
                }
            } else if (type == IMAGE_REL_BASED_DIR64) {
                if (!InImage(image, target, 8))
                    return false;
                if (delta) {
                    ULONGLONG v;
                    std::memcpy(&v, image->base + target, 8);
                    v += static_cast<ULONGLONG>(delta);
                    std::memcpy(image->base + target, &v, 8);
                }
            }
            // Other types (padding among them) carry nothing to apply.
        }
        offset += block.SizeOfBlock;
    }
    return true;
}

// 0 or the error code of the failure.
DWORD ResolveImports(LoadedImage* image) {
    const IMAGE_DATA_DIRECTORY* dir = Directory(image, IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (!dir)
        return 0;
    // The list ends at a descriptor whose Name is 0, not at the directory's size, so each
    // descriptor is checked against the image before it is read.
    for (uint64_t at = dir->VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        if (!InImage(image, at, sizeof(IMAGE_IMPORT_DESCRIPTOR)))
            return ERROR_BAD_EXE_FORMAT;
        IMAGE_IMPORT_DESCRIPTOR desc;
        std::memcpy(&desc, image->base + at, sizeof(desc));
        if (desc.Name == 0)
            return 0;
        if (!StringInImage(image, desc.Name))
            return ERROR_BAD_EXE_FORMAT;
        void* library = image->options.loadLibrary(reinterpret_cast<const char*>(image->base + desc.Name),
                                                   image->options.user);
        if (!library)
            return ERROR_MOD_NOT_FOUND;
        void** grown =
            static_cast<void**>(image->libraries ? HeapReAlloc(GetProcessHeap(), 0, image->libraries,
                                                               sizeof(void*) * (image->libraryCount + 1))
                                                 : HeapAlloc(GetProcessHeap(), 0, sizeof(void*)));
        if (!grown) {
            // The library is not in the array yet, so ImageFree would miss it. A failed
            // HeapReAlloc leaves the old array valid, and the libraries in it are freed through
            // Fail.
            image->options.freeLibrary(library, image->options.user);
            return ERROR_OUTOFMEMORY;
        }
        image->libraries = grown;
        // Recorded before its functions are looked up, so that a later failure still releases it.
        image->libraries[image->libraryCount++] = library;

        // Names are read from the lookup table when there is one. Otherwise they come from the
        // address table itself, where each entry is read before its slot is overwritten.
        DWORD lookup = desc.OriginalFirstThunk ? desc.OriginalFirstThunk : desc.FirstThunk;
        for (uint64_t i = 0;; ++i) {
            uint64_t from = lookup + i * sizeof(ThunkValue), to = desc.FirstThunk + i * sizeof(ThunkValue);
            if (!InImage(image, from, sizeof(ThunkValue)) || !InImage(image, to, sizeof(ThunkValue)))
                return ERROR_BAD_EXE_FORMAT;
            ThunkValue entry;
            std::memcpy(&entry, image->base + from, sizeof(entry));
            if (entry == 0)
                break;
            const char* wanted;
            if (entry & kOrdinalFlag) {
                // An ordinal import passes the number itself in place of a name pointer, the form
                // GetProcAddress accepts. A findProcedure hook must tell the two apart before it
                // reads the string.
                wanted = reinterpret_cast<const char*>(static_cast<uintptr_t>(entry & 0xFFFF));
            } else {
                uint64_t nameAt = uint64_t(entry) + 2;  // past the hint
                if (!StringInImage(image, nameAt))
                    return ERROR_BAD_EXE_FORMAT;
                wanted = reinterpret_cast<const char*>(image->base + nameAt);
            }
            void* address = image->options.findProcedure(library, wanted, image->options.user);
            if (!address)
                return ERROR_PROC_NOT_FOUND;
            ThunkValue value = static_cast<ThunkValue>(reinterpret_cast<uintptr_t>(address));
            // Fills the image's address table, which works because the pages stay writable until
            // ProtectSections runs.
            std::memcpy(image->base + to, &value, sizeof(value));
        }
    }
}

DWORD SectionProtection(DWORD characteristics) {
    static const DWORD table[2][2][2] = {
        // [execute][read][write]
        {{PAGE_NOACCESS, PAGE_WRITECOPY}, {PAGE_READONLY, PAGE_READWRITE}},
        {{PAGE_EXECUTE, PAGE_EXECUTE_WRITECOPY}, {PAGE_EXECUTE_READ, PAGE_EXECUTE_READWRITE}},
    };
    // Each flag becomes index 0 or 1: execute and read without write selects table[1][1][0],
    // PAGE_EXECUTE_READ.
    DWORD p =
        table[(characteristics & IMAGE_SCN_MEM_EXECUTE) != 0][(characteristics & IMAGE_SCN_MEM_READ) != 0]
             [(characteristics & IMAGE_SCN_MEM_WRITE) != 0];
    if (characteristics & IMAGE_SCN_MEM_NOT_CACHED)
        p |= PAGE_NOCACHE;
    return p;
}

// Section protections. Sections are page-aligned in every image this loader
// accepts for protection; with a smaller alignment sections share pages and
// the whole image stays writable and executable instead.
bool ProtectSections(LoadedImage* image) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const IMAGE_OPTIONAL_HEADER& opt = image->headers.OptionalHeader;
    DWORD old;
    // With 4096-byte pages, a section alignment of 512 takes this path, since one page could hold
    // sections that need different protections.
    if (opt.SectionAlignment < si.dwPageSize)
        return VirtualProtect(image->base, image->imageSize, PAGE_EXECUTE_READWRITE, &old) != 0;
    // Sections start on pages of their own (CheckHeaders): none shares a page
    // with the headers or with another section.
    for (WORD i = 0; i < image->headers.FileHeader.NumberOfSections; ++i) {
        const IMAGE_SECTION_HEADER s = Section(image, i);
        size_t size = s.Misc.VirtualSize ? s.Misc.VirtualSize : s.SizeOfRawData;
        if (size == 0)
            continue;
        unsigned char* at = image->base + s.VirtualAddress;
        // Discardable sections give their memory back here, so whatever they hold, often the
        // relocations, must have been used by now. Touching them later would fault, which is why
        // the export lookup asks ReadableFrom first.
        if (s.Characteristics & IMAGE_SCN_MEM_DISCARDABLE) {
            VirtualFree(at, size, MEM_DECOMMIT);
            continue;
        }
        if (!VirtualProtect(at, size, SectionProtection(s.Characteristics), &old))
            return false;
    }
    VirtualProtect(image->base, opt.SizeOfHeaders, PAGE_READONLY, &old);
    // The code was written as data, so the processor must not run stale instructions from these
    // addresses.
    FlushInstructionCache(GetCurrentProcess(), image->base, image->imageSize);
    return true;
}

// The TLS callbacks (null-terminated list of absolute addresses).
void RunTlsCallbacks(LoadedImage* image, DWORD reason) {
    const IMAGE_DATA_DIRECTORY* dir = Directory(image, IMAGE_DIRECTORY_ENTRY_TLS);
    if (!dir || !InImage(image, dir->VirtualAddress, sizeof(IMAGE_TLS_DIRECTORY)))
        return;
    IMAGE_TLS_DIRECTORY tls;
    std::memcpy(&tls, image->base + dir->VirtualAddress, sizeof(tls));
    uintptr_t base = reinterpret_cast<uintptr_t>(image->base);
    // The list holds absolute addresses that Relocate has already adjusted, so they are compared
    // with the actual base. A null entry ends the list; an address or callback outside the image
    // ends the walk quietly.
    for (uintptr_t at = static_cast<uintptr_t>(tls.AddressOfCallBacks); at;
         at += sizeof(PIMAGE_TLS_CALLBACK)) {
        if (at < base || !InImage(image, at - base, sizeof(PIMAGE_TLS_CALLBACK)))
            return;
        PIMAGE_TLS_CALLBACK callback;
        std::memcpy(&callback, reinterpret_cast<void*>(at), sizeof(callback));
        uintptr_t target = reinterpret_cast<uintptr_t>(callback);
        if (!callback || target < base || target - base >= image->imageSize)
            return;
        callback(image->base, reason, nullptr);
    }
}

// Checks only that the directory itself lies in the image. The list and its callbacks are checked
// one by one in RunTlsCallbacks.
bool TlsCallbacksValid(LoadedImage* image) {
    const IMAGE_DATA_DIRECTORY* dir = Directory(image, IMAGE_DIRECTORY_ENTRY_TLS);
    if (!dir)
        return true;
    return InImage(image, dir->VirtualAddress, sizeof(IMAGE_TLS_DIRECTORY));
}

}  // namespace

// Maps a DLL from memory; the buffer is not needed after the return. The order matters:
// relocations and imports are written while the pages are writable, protections follow, and the
// image's own code runs last. Failures before the LoadedImage exists clean up by hand, later ones
// go through Fail. On null, GetLastError tells the reason.
LoadedImage* ImageLoad(const void* buffer, size_t size, const ImageLoadOptions* options) {
    const unsigned char* data = static_cast<const unsigned char*>(buffer);
    NtHeaders nt;
    size_t sectionTable = 0;
    if (!CheckHeaders(data, size, nt, sectionTable)) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    const IMAGE_OPTIONAL_HEADER& opt = nt.OptionalHeader;

    // The preferred address is tried first, as relocation then has nothing to change; if it is
    // taken, the system picks a place.
    unsigned char* base = static_cast<unsigned char*>(
        VirtualAlloc(reinterpret_cast<void*>(static_cast<uintptr_t>(opt.ImageBase)), opt.SizeOfImage,
                     MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!base)
        base = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, opt.SizeOfImage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!base) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    void* memory = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(LoadedImage));
    if (!memory) {
        VirtualFree(base, 0, MEM_RELEASE);
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    // HeapAlloc returns raw memory, so the object is constructed in place; ImageFree destroys it
    // and frees the memory in two matching steps.
    LoadedImage* image = new (memory) LoadedImage();
    image->base = base;
    image->imageSize = opt.SizeOfImage;
    if (options)
        image->options = *options;
    if (!image->options.loadLibrary)
        image->options.loadLibrary = DefaultLoad;
    if (!image->options.findProcedure)
        image->options.findProcedure = DefaultFind;
    if (!image->options.freeLibrary)
        image->options.freeLibrary = DefaultFree;

    // Headers, with the actual base written into the copy.
    std::memcpy(base, data, opt.SizeOfHeaders);
    image->headers = nt;
    image->headers.OptionalHeader.ImageBase = reinterpret_cast<uintptr_t>(base);
    image->sectionTable = sectionTable;
    const size_t ntAt = static_cast<size_t>(Load<IMAGE_DOS_HEADER>(data).e_lfanew);
    std::memcpy(base + ntAt, &image->headers, sizeof image->headers);

    // Sections: raw data copied (no more than the section's virtual size);
    // the rest of the committed region is already zero.
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
        const IMAGE_SECTION_HEADER s = Section(image, i);
        size_t count = s.SizeOfRawData;
        // File data is often padded: with raw size 0x600 and virtual size 0x512, only 0x512 bytes
        // are copied.
        if (s.Misc.VirtualSize && s.Misc.VirtualSize < count)
            count = s.Misc.VirtualSize;
        if (count)
            std::memcpy(base + s.VirtualAddress, data + s.PointerToRawData, count);
    }

    // Wraps when the image lies below its preferred base: from 0x10000000 to 0x0F000000 the 32-bit
    // delta is 0xFF000000, and adding it subtracts 0x01000000.
    uintptr_t delta = reinterpret_cast<uintptr_t>(base) - static_cast<uintptr_t>(opt.ImageBase);
    if (!Relocate(image, delta))
        return Fail(image, ERROR_BAD_EXE_FORMAT);
    TraceStart("image: sections copied and relocated");
    if (DWORD error = ResolveImports(image))
        return Fail(image, error);
    TraceStart("image: imports bound");
    if (!TlsCallbacksValid(image))
        return Fail(image, ERROR_BAD_EXE_FORMAT);

#ifdef _WIN64
    // Unwind data, without which exceptions cannot pass through the image.
    if (const IMAGE_DATA_DIRECTORY* dir = Directory(image, IMAGE_DIRECTORY_ENTRY_EXCEPTION)) {
        if (!InImage(image, dir->VirtualAddress, dir->Size))
            return Fail(image, ERROR_BAD_EXE_FORMAT);
        PRUNTIME_FUNCTION table = reinterpret_cast<PRUNTIME_FUNCTION>(base + dir->VirtualAddress);
        if (RtlAddFunctionTable(table, dir->Size / sizeof(RUNTIME_FUNCTION), reinterpret_cast<DWORD64>(base)))
            image->functionTable = table;
    }
#endif

    if (!ProtectSections(image))
        return Fail(image, GetLastError());

    // The caller gets an image that is mapped and bound, but none of its own code has run. Both
    // attach flags stay false, so ImageFree will not run any either.
    if (!image->options.runEntryPoints)
        return image;
    TraceStart("image: protected");
    image->tlsAttached = true;
    RunTlsCallbacks(image, DLL_PROCESS_ATTACH);
    if (opt.AddressOfEntryPoint == 0)
        return image;
    DllEntry entry = reinterpret_cast<DllEntry>(base + opt.AddressOfEntryPoint);
    // After a refusal initialized is still false, so Fail sends no detach to the entry point, only
    // to the TLS callbacks.
    if (!entry(reinterpret_cast<HINSTANCE>(base), DLL_PROCESS_ATTACH, nullptr))
        return Fail(image, ERROR_DLL_INIT_FAILED);
    image->initialized = true;
    return image;
}

// Searches the export names one by one, ignoring case, and takes the first match. The tables are
// checked for readability and not just for range, because protections are already in place by now.
void* ImageFindExport(LoadedImage* image, const char* name) {
    if (image && name) {
        const IMAGE_DATA_DIRECTORY* dir = Directory(image, IMAGE_DIRECTORY_ENTRY_EXPORT);
        IMAGE_EXPORT_DIRECTORY exports;
        if (dir && Readable(image, dir->VirtualAddress, sizeof(exports))) {
            std::memcpy(&exports, image->base + dir->VirtualAddress, sizeof(exports));
            DWORD names = exports.NumberOfNames, functions = exports.NumberOfFunctions;
            // Ordinals are 16-bit: no image exports more than 65,536 functions.
            if (names && functions && names <= 65536 && functions <= 65536 &&
                Readable(image, exports.AddressOfNames, uint64_t(names) * 4) &&
                Readable(image, exports.AddressOfNameOrdinals, uint64_t(names) * 2) &&
                Readable(image, exports.AddressOfFunctions, uint64_t(functions) * 4)) {
                const unsigned char* nameRvas = image->base + exports.AddressOfNames;
                const unsigned char* ordinals = image->base + exports.AddressOfNameOrdinals;
                const unsigned char* addresses = image->base + exports.AddressOfFunctions;
                for (DWORD i = 0; i < names; ++i) {
                    const DWORD nameRva = Load<DWORD>(nameRvas + 4 * size_t(i));
                    // An unreadable name is passed over, and the search goes on with the next one.
                    if (!ReadableString(image, nameRva) ||
                        lstrcmpiA(reinterpret_cast<const char*>(image->base + nameRva), name) != 0)
                        continue;
                    // A name's position gives its ordinal, which indexes the address table: if
                    // name 2 has ordinal 5, the function is at addresses[5]. The export base is
                    // not subtracted, because these values already start at 0.
                    const WORD ordinal = Load<WORD>(ordinals + 2 * size_t(i));
                    if (ordinal >= functions)
                        break;
                    DWORD rva = Load<DWORD>(addresses + 4 * size_t(ordinal));
                    // A forwarder points into the export directory; it names
                    // another module's export and is not followed.
                    if (rva == 0 || rva >= image->imageSize ||
                        (rva >= dir->VirtualAddress && rva - dir->VirtualAddress < dir->Size))
                        break;
                    return image->base + rva;
                }
            }
        }
    }
    // Every failure ends here, a null image or name and a refused match included, so callers see
    // one error code.
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

// Undoes ImageLoad, also for a load that stopped halfway. Detach calls come first, while the code,
// its unwind data and its imported libraries are still in place; the memory goes last. Pointers
// obtained from ImageFindExport are invalid afterwards.
void ImageFree(LoadedImage* image) {
    if (!image)
        return;
    if (image->initialized) {
        DllEntry entry =
            reinterpret_cast<DllEntry>(image->base + image->headers.OptionalHeader.AddressOfEntryPoint);
        entry(reinterpret_cast<HINSTANCE>(image->base), DLL_PROCESS_DETACH, nullptr);
        image->initialized = false;
    }
    if (image->tlsAttached) {
        RunTlsCallbacks(image, DLL_PROCESS_DETACH);
        image->tlsAttached = false;
    }
#ifdef _WIN64
    // The registered table lies inside the image, so it must be withdrawn before that memory is
    // released.
    if (image->functionTable)
        RtlDeleteFunctionTable(image->functionTable);
#endif
    // Each handle goes back through the same hook set, with the same user pointer, that loaded it.
    for (int i = 0; i < image->libraryCount; ++i)
        image->options.freeLibrary(image->libraries[i], image->options.user);
    if (image->libraries)
        HeapFree(GetProcessHeap(), 0, image->libraries);
    VirtualFree(image->base, 0, MEM_RELEASE);
    image->~LoadedImage();
    HeapFree(GetProcessHeap(), 0, image);
}

void* ImageBaseAddress(LoadedImage* image) { return image ? image->base : nullptr; }
