// The in-memory loader on a real DLL of this build's kind (PE32 on i686,
// PE32+ on x86_64), and on damaged copies of it that must fail cleanly.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/base/image_loader.h"
#include "tests/support/script_host.h"

#ifdef _WIN64
using NtHeaders = IMAGE_NT_HEADERS64;
#else
using NtHeaders = IMAGE_NT_HEADERS32;
#endif

namespace {

// Returns the file as it lies on disk, not as mapped, so section data is found through
// PointerToRawData. An empty result means the DLL could not be opened; SetUp reports that.
std::vector<unsigned char> ReadTestImage() {
    std::wstring path = qvtest::TestDirectory() + L"\\qv_test_image.dll";
    std::vector<unsigned char> bytes;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return bytes;
    LARGE_INTEGER size;
    GetFileSizeEx(h, &size);
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(h);
    return bytes;
}

// Views into a copy of the image file.
struct Image {
    // Copying an Image copies these bytes, so a test can damage its copy and leave the original
    // whole. The accessors below return pointers into this buffer, and writing through them edits
    // the image.
    std::vector<unsigned char> bytes;
    // Follows e_lfanew anew on each call. section() and dir() build on it, so edits through any of
    // them have to be finished before e_lfanew is changed.
    NtHeaders* nt() { return reinterpret_cast<NtHeaders*>(bytes.data() + dos()->e_lfanew); }
    IMAGE_DOS_HEADER* dos() { return reinterpret_cast<IMAGE_DOS_HEADER*>(bytes.data()); }
    IMAGE_SECTION_HEADER* section(int i) { return IMAGE_FIRST_SECTION(nt()) + i; }
    IMAGE_DATA_DIRECTORY& dir(int i) { return nt()->OptionalHeader.DataDirectory[i]; }
    // File offset of an RVA (inside a section's raw data).
    size_t Offset(DWORD rva) {
        for (int i = 0; i < nt()->FileHeader.NumberOfSections; ++i) {
            IMAGE_SECTION_HEADER* s = section(i);
            // Bounded by the raw size, since the zero-filled tail of a section has no bytes in the
            // file. For a section at RVA 0x1000 with raw data at 0x400, RVA 0x1010 maps to offset
            // 0x410.
            if (rva >= s->VirtualAddress && rva < s->VirtualAddress + s->SizeOfRawData)
                return s->PointerToRawData + (rva - s->VirtualAddress);
        }
        return 0;
    }
    template <typename T>
    T* At(DWORD rva) {
        return reinterpret_cast<T*>(bytes.data() + Offset(rva));
    }
    // Replaces every occurrence of a string of the same length.
    int Replace(const char* from, const char* to) {
        // The terminator is left out of the comparison and of the copy. Equal lengths matter
        // because names in the file are reached by offset, and nothing after them may move.
        size_t n = strlen(from);
        int count = 0;
        // Written as a sum because bytes.size() - n would wrap around for a buffer shorter than
        // the text.
        for (size_t i = 0; i + n <= bytes.size(); ++i)
            if (memcmp(bytes.data() + i, from, n) == 0) {
                memcpy(bytes.data() + i, to, n);
                ++count;
            }
        // The count lets a caller notice that the text was not there and the image is in fact
        // undamaged.
        return count;
    }
    size_t EndOfSections() {
        // Takes the highest end over the whole table, so the result does not depend on the order
        // of the sections and leaves out data appended after them.
        size_t end = 0;
        for (int i = 0; i < nt()->FileHeader.NumberOfSections; ++i)
            end = std::max<size_t>(end, section(i)->PointerToRawData + section(i)->SizeOfRawData);
        return end;
    }
};

// Counts the libraries the loader takes and gives back.
struct Counting {
    // The two must be equal once an image is freed or a load has failed; a difference means a
    // library was kept or released too often.
    int loads = 0, frees = 0;
    static void* Load(const char* name, void* self) {
        void* h = LoadLibraryA(name);
        // A failed load hands out nothing to give back, so it is not counted.
        if (h)
            ++static_cast<Counting*>(self)->loads;
        return h;
    }
    static void* Find(void* library, const char* name, void*) {
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
    }
    static void Free(void* library, void* self) {
        FreeLibrary(static_cast<HMODULE>(library));
        ++static_cast<Counting*>(self)->frees;
    }
    ImageLoadOptions Options(bool run = true) {
        ImageLoadOptions o;
        o.loadLibrary = Load;
        o.findProcedure = Find;
        o.freeLibrary = Free;
        // The callbacks are static and get this object back as their self argument. It therefore
        // has to outlive the loaded image, because ImageFree still calls Free through it.
        o.user = this;
        o.runEntryPoints = run;
        return o;
    }
};

template <typename F>
F Export(LoadedImage* image, const char* name) {
    // The cast is unchecked: F has to match the real signature of the export.
    return reinterpret_cast<F>(ImageFindExport(image, name));
}

class ImageLoader : public ::testing::Test {
protected:
    void SetUp() override {
        // gtest builds a new fixture for each test, so changes one test makes to the file never
        // reach the next.
        file.bytes = ReadTestImage();
        ASSERT_GT(file.bytes.size(), 1024u) << "qv_test_image.dll is missing";
    }
    Image file;
};

TEST_F(ImageLoader, LoadsRunsAndFrees) {
    Counting libs;
    ImageLoadOptions options = libs.Options();
    LoadedImage* image = ImageLoad(file.bytes.data(), file.bytes.size(), &options);
    ASSERT_NE(image, nullptr) << GetLastError();
    EXPECT_EQ(Export<int (*)(int, int)>(image, "QvAdd")(2, 3), 5);
    EXPECT_STREQ(Export<const char* (*)(int)>(image, "QvWord")(1), "beta");
    EXPECT_EQ(Export<DWORD (*)()>(image, "QvProcessId")(), GetCurrentProcessId());
    EXPECT_EQ(Export<int (*)()>(image, "QvAttachCount")(), 1);
    // The handler for an exception thrown inside the image has to be found although the system's
    // own loader does not know this module. 21 comes back doubled.
    EXPECT_EQ(Export<int (*)(int)>(image, "QvThrowAndCatch")(21), 42);

    // Export names compare without regard to case.
    EXPECT_EQ(ImageFindExport(image, "QVADD"), ImageFindExport(image, "qvadd"));
    // Needed beside the comparison above, which two null results would also satisfy.
    EXPECT_NE(ImageFindExport(image, "QVADD"), nullptr);
    // Cleared so that the error checked below must come from this lookup and not from an earlier
    // call.
    SetLastError(0);
    EXPECT_EQ(ImageFindExport(image, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

    int detached = 0;
    // The image gets the address of a local variable to count in, because its own memory can no
    // longer be read once it has been freed.
    Export<void (*)(int*)>(image, "QvCountDetachIn")(&detached);
    // Without at least one load, the equality checked after ImageFree would hold trivially.
    EXPECT_GT(libs.loads, 0);
    ImageFree(image);
    EXPECT_EQ(detached, 1);
    EXPECT_EQ(libs.frees, libs.loads);
    ImageFree(nullptr);
}

TEST_F(ImageLoader, PreferredBaseOrRelocated) {
    void* preferred = reinterpret_cast<void*>(static_cast<uintptr_t>(file.nt()->OptionalHeader.ImageBase));
    MEMORY_BASIC_INFORMATION mbi;
    // The preferred base can be expected only if the free region there has room for the whole
    // image; otherwise this half of the test is skipped.
    bool baseFree = VirtualQuery(preferred, &mbi, sizeof(mbi)) && mbi.State == MEM_FREE &&
                    mbi.RegionSize >= file.nt()->OptionalHeader.SizeOfImage;
    if (baseFree) {
        LoadedImage* image = ImageLoad(file.bytes.data(), file.bytes.size());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(ImageBaseAddress(image), preferred);
        EXPECT_STREQ(Export<const char* (*)(int)>(image, "QvWord")(2), "gamma");
        ImageFree(image);
    }
    // With the preferred base taken every relocation must be applied.
    void* blocker =
        VirtualAlloc(preferred, file.nt()->OptionalHeader.SizeOfImage, MEM_RESERVE, PAGE_NOACCESS);
    LoadedImage* image = ImageLoad(file.bytes.data(), file.bytes.size());
    ASSERT_NE(image, nullptr) << GetLastError();
    // The reservation fails when something else already occupies the range. Nothing is then known
    // about where the image lands, so the address is compared only if the blocker is in place.
    if (blocker) {
        EXPECT_NE(ImageBaseAddress(image), preferred);
    }
    EXPECT_STREQ(Export<const char* (*)(int)>(image, "QvWord")(0), "alpha");
    EXPECT_EQ(Export<int (*)(int)>(image, "QvThrowAndCatch")(5), 10);
    ImageFree(image);
    if (blocker)
        VirtualFree(blocker, 0, MEM_RELEASE);
}

// The buffer may lie at any address (a pack entry at an odd offset) and its
// NT headers at any offset: every header and table is read unaligned.
TEST_F(ImageLoader, LoadsFromAnOddAddressAndOddHeaderOffset) {
    // The NT headers and section table moved one byte on (the DOS stub
    // before them has room: the table must still end inside the headers).
    Image moved = file;
    LONG at = moved.dos()->e_lfanew;
    // Signature and file header take 24 bytes, followed by the optional header and 40 bytes per
    // section. A PE32+ file with five sections gives 24 + 240 + 200 = 464. It is computed before
    // e_lfanew changes, while nt() still finds the headers.
    size_t length = offsetof(NtHeaders, OptionalHeader) + moved.nt()->FileHeader.SizeOfOptionalHeader +
                    moved.nt()->FileHeader.NumberOfSections * sizeof(IMAGE_SECTION_HEADER);
    ASSERT_LT(at + length + 1, moved.nt()->OptionalHeader.SizeOfHeaders);
    // memmove, because source and target overlap in all but one byte.
    memmove(moved.bytes.data() + at + 1, moved.bytes.data() + at, length);
    moved.dos()->e_lfanew = at + 1;
    // The extra byte lets the image start at index 1. The heap block itself is aligned to an even
    // address, so the image begins at an odd one.
    std::vector<unsigned char> odd(moved.bytes.size() + 1);
    memcpy(odd.data() + 1, moved.bytes.data(), moved.bytes.size());
    Counting libs;
    ImageLoadOptions options = libs.Options();
    LoadedImage* image = ImageLoad(odd.data() + 1, moved.bytes.size(), &options);
    ASSERT_NE(image, nullptr) << GetLastError();
    EXPECT_EQ(Export<int (*)(int, int)>(image, "QvAdd")(20, 22), 42);
    ImageFree(image);
    EXPECT_EQ(libs.frees, libs.loads);
}

TEST_F(ImageLoader, WithoutEntryPointNothingIsCalled) {
    // Zero means that the image has no entry point. The attach count therefore stays 0 while the
    // exports still work.
    file.nt()->OptionalHeader.AddressOfEntryPoint = 0;
    LoadedImage* image = ImageLoad(file.bytes.data(), file.bytes.size());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Export<int (*)()>(image, "QvAttachCount")(), 0);
    EXPECT_EQ(Export<int (*)(int, int)>(image, "QvAdd")(1, 1), 2);
    ImageFree(image);
}

TEST_F(ImageLoader, RefusedAttachFailsAndReleasesLibraries) {
    // With this variable set, the test DLL refuses to attach. The load is then checked with EXPECT
    // and not ASSERT, so a failure still reaches the line that removes the variable, and later
    // tests can load the DLL again.
    SetEnvironmentVariableA("QV_TEST_IMAGE_REFUSE", "1");
    Counting libs;
    ImageLoadOptions options = libs.Options();
    EXPECT_EQ(ImageLoad(file.bytes.data(), file.bytes.size(), &options), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    SetEnvironmentVariableA("QV_TEST_IMAGE_REFUSE", nullptr);
    EXPECT_GT(libs.loads, 0);
    EXPECT_EQ(libs.frees, libs.loads);
}

// Damaged images: each must fail with its error, read nothing outside the
// buffer, and give back every library it took.
struct Mutation {
    const char* what;
    DWORD error;
    // The size is passed by reference, so an entry can cut the file short without touching the
    // bytes.
    void (*apply)(Image& image, size_t& size);
};

// Entries are applied to a fresh copy each, so damage does not add up. The last two leave the
// structure valid and change only an imported name, which is why they alone expect an error other
// than ERROR_BAD_EXE_FORMAT.
const Mutation kMutations[] = {
    {"empty buffer", ERROR_BAD_EXE_FORMAT, [](Image&, size_t& n) { n = 0; }},
    {"no MZ", ERROR_BAD_EXE_FORMAT, [](Image& i, size_t&) { i.bytes[0] = 'X'; }},
    {"only the DOS header", ERROR_BAD_EXE_FORMAT, [](Image&, size_t& n) { n = sizeof(IMAGE_DOS_HEADER); }},
    {"cut inside the NT headers", ERROR_BAD_EXE_FORMAT,
     [](Image& i, size_t& n) { n = i.dos()->e_lfanew + 24; }},
    {"cut before the sections", ERROR_BAD_EXE_FORMAT,
     [](Image& i, size_t& n) { n = i.nt()->OptionalHeader.SizeOfHeaders; }},
    {"cut inside the last section", ERROR_BAD_EXE_FORMAT,
     [](Image& i, size_t& n) { n = i.EndOfSections() - 1; }},
    {"no PE signature", ERROR_BAD_EXE_FORMAT, [](Image& i, size_t&) { i.nt()->Signature = 0x4550 + 1; }},
    {"other machine", ERROR_BAD_EXE_FORMAT,
     [](Image& i, size_t&) {
         // XOR with both machine numbers swaps one for the other: 0x14C ^ 0x8728 is 0x8664, and
         // the reverse. The same entry thus serves both builds.
         i.nt()->FileHeader.Machine ^= (IMAGE_FILE_MACHINE_I386 ^ IMAGE_FILE_MACHINE_AMD64);
     }},
    {"e_lfanew past the end", ERROR_BAD_EXE_FORMAT,
     [](Image& i, size_t&) { i.dos()->e_lfanew = 0x7FFFFFF0; }},
    {"negative e_lfanew", ERROR_BAD_EXE_FORMAT, [](Image& i, size_t&) { i.dos()->e_lfanew = -64; }},
    {"headers larger than the file", ERROR_BAD_EXE_FORMAT,
     [](Image& i, size_t&) {
         i.nt()->OptionalHeader.SizeOfHeaders = static_cast<DWORD>(i.bytes.size() + 1);
     }},
    {"section table past the headers", ERROR_BAD_EXE_FORMAT,
     [](Image& i, size_t&) { i.nt()->FileHeader.NumberOfSections = 0xFFFF; }},
    {"raw data past the end", ERROR_BAD_EXE_FORMAT,
     [](Image& i, size_t&) { i.section(0)->PointerToRawData = static_cast<DWORD>(i.bytes.size() - 16); }},
    {"section past the image", ERROR_BAD_EXE_FORMAT,
     [](Image& i, size_t&) { i.section(1)->VirtualAddress = i.nt()->OptionalHeader.SizeOfImage - 16; }},
    // Protecting a section that shares the headers' page made the headers
    // unreadable while the loader still walked them.
    {"section not at a multiple of the alignment", ERROR_BAD_EXE_FORMAT,
     [](Image& i, size_t&) { i.section(0)->VirtualAddress = i.nt()->OptionalHeader.SizeOfHeaders; }},
    {"sections overlapping", ERROR_BAD_EXE_FORMAT,
     [](Image& i, size_t&) { i.section(1)->VirtualAddress = i.section(0)->VirtualAddress; }},
    {"sections out of order", ERROR_BAD_EXE_FORMAT,
     [](Image& i, size_t&) { std::swap(i.section(0)->VirtualAddress, i.section(1)->VirtualAddress); }},
    {"section alignment not a power of two", ERROR_BAD_EXE_FORMAT,
     [](Image& i, size_t&) { i.nt()->OptionalHeader.SectionAlignment = 0x3000; }},
    {"entry point past the image", ERROR_BAD_EXE_FORMAT,
     [](Image& i, size_t&) {
         // Valid RVAs end at SizeOfImage - 1, so this is the first one outside.
         i.nt()->OptionalHeader.AddressOfEntryPoint = i.nt()->OptionalHeader.SizeOfImage;
     }},
    {"relocation block shorter than its header", ERROR_BAD_EXE_FORMAT,
     [](Image& i, size_t&) {
         // A block header alone takes 8 bytes. With 4, subtracting the header to get the number of
         // entries would wrap to a huge count.
         i.At<IMAGE_BASE_RELOCATION>(i.dir(IMAGE_DIRECTORY_ENTRY_BASERELOC).VirtualAddress)->SizeOfBlock = 4;
     }},
    {"relocation block longer than its directory", ERROR_BAD_EXE_FORMAT,
     [](Image& i, size_t&) {
         i.At<IMAGE_BASE_RELOCATION>(i.dir(IMAGE_DIRECTORY_ENTRY_BASERELOC).VirtualAddress)->SizeOfBlock =
             0x7FFFFFF0;
     }},
    {"relocation target past the image", ERROR_BAD_EXE_FORMAT,
     [](Image& i, size_t&) {
         // Two bytes before the end there is no room for a pointer of 4 or 8 bytes. The test does
         // not control where the image lands, so the refusal cannot depend on the preferred base
         // being taken.
         i.At<IMAGE_BASE_RELOCATION>(i.dir(IMAGE_DIRECTORY_ENTRY_BASERELOC).VirtualAddress)->VirtualAddress =
             i.nt()->OptionalHeader.SizeOfImage - 2;
     }},
    {"relocation directory past the image", ERROR_BAD_EXE_FORMAT,
     [](Image& i, size_t&) {
         i.dir(IMAGE_DIRECTORY_ENTRY_BASERELOC).VirtualAddress = i.nt()->OptionalHeader.SizeOfImage - 8;
     }},
    {"import descriptors past the image", ERROR_BAD_EXE_FORMAT,
     [](Image& i, size_t&) {
         // A descriptor takes 20 bytes and only 4 are left, so checking where it starts is not
         // enough.
         i.dir(IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress = i.nt()->OptionalHeader.SizeOfImage - 4;
     }},
    {"import name past the image", ERROR_BAD_EXE_FORMAT,
     [](Image& i, size_t&) {
         // So close to the 32-bit limit that adding 16 wraps to 0; a bounds check that adds before
         // it compares would let it through.
         i.At<IMAGE_IMPORT_DESCRIPTOR>(i.dir(IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress)->Name = 0xFFFFFFF0;
     }},
    {"missing import library", ERROR_MOD_NOT_FOUND,
     [](Image& i, size_t&) { EXPECT_GT(i.Replace("KERNEL32.dll", "QVNOPE32.dll"), 0); }},
    {"missing imported function", ERROR_PROC_NOT_FOUND,
     [](Image& i, size_t&) { EXPECT_GT(i.Replace("GetCurrentProcessId", "GetCurrentProcessIX"), 0); }},
};

TEST_F(ImageLoader, DamagedImagesFailCleanly) {
    for (const Mutation& m : kMutations) {
        Image copy = file;
        size_t size = copy.bytes.size();
        m.apply(copy, size);
        // The loader sees exactly size bytes: anything past them is unmapped.
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        // Rounds the size up to whole pages and adds one as a fence. With pages of 4096 bytes, a
        // size of 5000 needs 2 + 1 = 3; a size of 0 leaves the fence alone.
        size_t pages = (size + si.dwPageSize - 1) / si.dwPageSize + 1;
        unsigned char* fenced = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, pages * si.dwPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        ASSERT_NE(fenced, nullptr);
        DWORD old;
        VirtualProtect(fenced + (pages - 1) * si.dwPageSize, si.dwPageSize, PAGE_NOACCESS, &old);
        // Puts the end of the data right against the fence, so reading a single byte too many
        // faults. For 5000 bytes the start is 2 * 4096 - 5000 = 3192 bytes into the block.
        unsigned char* start = fenced + (pages - 1) * si.dwPageSize - size;
        memcpy(start, copy.bytes.data(), size);

        Counting libs;
        ImageLoadOptions options = libs.Options();
        SetLastError(0);
        LoadedImage* image = ImageLoad(start, size, &options);
        EXPECT_EQ(image, nullptr) << m.what;
        EXPECT_EQ(GetLastError(), m.error) << m.what;
        // Checked before ImageFree, so the failed load itself must have returned the libraries it
        // took.
        EXPECT_EQ(libs.frees, libs.loads) << m.what;
        ImageFree(image);
        VirtualFree(fenced, 0, MEM_RELEASE);
    }
}

// Random damage to the headers and to the relocation and import data, loaded
// without running the image's code: never a crash, never a library kept.
TEST_F(ImageLoader, MutatedImagesNeverCrash) {
    std::vector<std::pair<size_t, size_t>> areas = {{0, file.nt()->OptionalHeader.SizeOfHeaders}};
    // An empty directory is left out: it has nothing to damage, and its zero length would become a
    // division by zero when a position is picked below.
    for (int d :
         {IMAGE_DIRECTORY_ENTRY_BASERELOC, IMAGE_DIRECTORY_ENTRY_IMPORT, IMAGE_DIRECTORY_ENTRY_EXPORT})
        if (file.dir(d).Size)
            areas.push_back({file.Offset(file.dir(d).VirtualAddress), file.dir(d).Size});
    // The fixed seed gives the same damage in each run, so the round named in a failure can be
    // repeated.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    int loaded = 0;
    std::vector<unsigned char>& bytes = file.bytes;
#ifdef _WIN64
    const int rounds = 1500;
#else
    const int rounds = 150;  // the 32-bit build runs emulated
#endif
    for (int round = 0; round < rounds; ++round) {
        // Up to four changed bytes, put back after the round.
        std::vector<std::pair<size_t, unsigned char>> saved;
        int changes = 1 + next() % 4;
        for (int c = 0; c < changes; ++c) {
            auto& area = areas[next() % areas.size()];
            // The area is picked first and the position within it second, so a short table is hit
            // as often as the much longer headers.
            size_t at = area.first + next() % area.second;
            if (at < bytes.size()) {
                saved.push_back({at, bytes[at]});
                // Takes the top byte because the low bits of such a generator repeat after a short
                // period.
                bytes[at] = static_cast<unsigned char>(next() >> 24);
            }
        }
        Counting libs;
        ImageLoadOptions options = libs.Options(false);
        LoadedImage* image = ImageLoad(bytes.data(), bytes.size(), &options);
        if (image) {
            ++loaded;
            // The result does not matter; the call makes the loader walk an export table that may
            // be damaged.
            ImageFindExport(image, "QvAdd");
            ImageFree(image);
        }
        ASSERT_EQ(libs.frees, libs.loads) << "round " << round;
        // Undone in reverse because one position may be hit twice. If a byte went from 0x4D to
        // 0x10 to 0x22, the saved values are 0x4D and 0x10, and only going backwards ends on 0x4D.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            bytes[it->first] = it->second;
    }
    // If every round were refused, the paths after a successful load would never have been tried.
    EXPECT_GT(loaded, 0);
}

}  // namespace
