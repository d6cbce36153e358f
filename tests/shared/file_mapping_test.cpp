// Named mappings: creation results within and between processes, the
// 2047-character cut, reading what is missing, closing what was only opened.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "shared/file_mapping.h"

namespace {

std::wstring UniqueName(const wchar_t* what) {
    // The process id keeps test runs going on at the same time from meeting under one name.
    return L"qv-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + what;
}

// Runs mapping_child (built beside this test) on name; its exit code.
DWORD RunChild(const std::wstring& name) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring child = self;
    // Keeps the backslash, so the child's file name can be appended directly.
    child = child.substr(0, child.find_last_of(L'\\') + 1) + L"mapping_child.exe";
    // The name is not quoted, so it must contain no spaces or the child would see only its first
    // part.
    std::wstring command = L"\"" + child + L"\" " + name;
    STARTUPINFOW startup{sizeof startup};
    PROCESS_INFORMATION info{};
    // CreateProcessW may write to the command line, hence the modifiable buffer from data().
    if (!CreateProcessW(child.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return 0xDEAD;
    // A child still running after 30 seconds reports STILL_ACTIVE (259), which matches neither
    // expected result, so the test fails and does not hang.
    WaitForSingleObject(info.hProcess, 30000);
    DWORD code = 0xDEAD;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return code;
}

// Returns the size of the named mapping, or 0 if it is missing or holds any non-zero byte.
// RegionSize counts whole pages, so a size that is no multiple of the page size would come back
// rounded up.
size_t MappingBytes(const std::wstring& name) {
    HANDLE handle = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    if (!handle)
        return 0;
    void* view = MapViewOfFile(handle, FILE_MAP_READ, 0, 0, 0);
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(view, &info, sizeof info);
    bool zero = true;
    for (size_t i = 0; i < info.RegionSize; ++i)
        zero = zero && static_cast<const char*>(view)[i] == 0;
    UnmapViewOfFile(view);
    CloseHandle(handle);
    return zero ? info.RegionSize : 0;
}

}  // namespace

TEST(FileMapping, SecondCreateGives183Then1InOneProcessAndInAnother) {
    std::wstring name = UniqueName(L"instance");
    // The child has to run before this process creates the name; afterwards it could only find an
    // existing mapping.
    EXPECT_EQ(RunChild(name), (DWORD)kMappingCreated);  // the child's mapping ends with it
    EXPECT_EQ(CreateNamedMapping(name.c_str(), 0), kMappingCreated);
    EXPECT_EQ(CreateNamedMapping(name.c_str(), 0), kMappingExists);
    EXPECT_EQ(RunChild(name), (DWORD)kMappingExists);
    // One close is enough after two creates, because the second create only found the mapping and
    // added nothing to close.
    EXPECT_TRUE(CloseNamedMapping(name.c_str()));
    EXPECT_FALSE(CloseNamedMapping(name.c_str()));
}

TEST(FileMapping, DefaultSizeIs16384ZeroBytes) {
    std::wstring name = UniqueName(L"size");
    ASSERT_EQ(CreateNamedMapping(name.c_str(), 0), kMappingCreated);
    EXPECT_EQ(MappingBytes(name), 16384u);
    CloseNamedMapping(name.c_str());
}

TEST(FileMapping, SizeWhoseLow32BitsAreZeroFails) {
    std::wstring name = UniqueName(L"huge");
    // 4294967296 is 2^32, so its low half is 0. It must fail and not be taken for the size 0 that
    // selects the default.
    EXPECT_EQ(CreateNamedMapping(name.c_str(), 4294967296LL), kMappingFailed);
    EXPECT_FALSE(CloseNamedMapping(name.c_str()));
}

TEST(FileMapping, OnlyOpenedMappingIsNotClosedHere) {
    std::wstring name = UniqueName(L"foreign");
    // Created directly through Windows, so the module does not own it and plays the part of
    // another program's mapping.
    HANDLE other = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
    ASSERT_TRUE(other);
    EXPECT_EQ(CreateNamedMapping(name.c_str(), 0), kMappingExists);
    EXPECT_FALSE(CloseNamedMapping(name.c_str()));
    CloseHandle(other);
}

TEST(FileMapping, TextsAreCutTo2047Characters) {
    std::wstring name = UniqueName(L"text");
    ASSERT_EQ(CreateNamedMapping(name.c_str(), 0), kMappingCreated);
    struct Case {
        size_t written, read;
    } cases[] = {
        {0, 0}, {5, 5}, {2046, 2046}, {2047, 2047}, {2048, 2047}, {5000, 2047}, {3, 3},
    };
    // All cases write to the same mapping in turn. The last one puts 3 characters over a text of
    // 2047 and must read back 3, so each write has to end its own text.
    for (const Case& c : cases) {
        std::wstring text(c.written, L'x');
        // Cycling letters make a shifted or misplaced read differ from the expected text.
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = L'a' + i % 26;
        ASSERT_TRUE(WriteNamedMapping(name.c_str(), text.c_str()));
        std::wstring back;
        ASSERT_TRUE(ReadNamedMapping(name.c_str(), &back));
        EXPECT_EQ(back, text.substr(0, c.read)) << c.written << " characters written";
    }
    CloseNamedMapping(name.c_str());
}

TEST(FileMapping, ReadingStopsAtTheEndOfTheView) {
    // A foreign mapping of one page without any zero character.
    std::wstring name = UniqueName(L"full");
    HANDLE other = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
    ASSERT_TRUE(other);
    void* view = MapViewOfFile(other, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    // 4096 bytes are 2048 two-byte characters, so the page is filled to its last byte. Only the
    // size of the view can stop the reader, and the result may be one character longer than the
    // 2047 allowed when writing.
    wmemset(static_cast<wchar_t*>(view), L'z', 2048);
    std::wstring back;
    ASSERT_TRUE(ReadNamedMapping(name.c_str(), &back));
    EXPECT_EQ(back, std::wstring(2048, L'z'));
    UnmapViewOfFile(view);
    CloseHandle(other);
}

TEST(FileMapping, MissingNamesAreNeitherReadNorWritten) {
    std::wstring name = UniqueName(L"missing");
    std::wstring back = L"unchanged";
    EXPECT_FALSE(ReadNamedMapping(name.c_str(), &back));
    // A failed read leaves the caller's string alone, so the return value must be checked before
    // the text is used.
    EXPECT_EQ(back, L"unchanged");
    EXPECT_FALSE(WriteNamedMapping(name.c_str(), L"text"));
}

TEST(FileMapping, ShutdownClosesWhatIsLeft) {
    std::wstring name = UniqueName(L"shutdown");
    ASSERT_EQ(CreateNamedMapping(name.c_str(), 0), kMappingCreated);
    // Closes the handle this process holds. As the only one, it takes the name with it, so the
    // open below fails, and the module no longer lists the mapping either.
    CloseAllNamedMappings();
    HANDLE handle = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    EXPECT_EQ(handle, nullptr);  // nobody holds it any more
    EXPECT_FALSE(CloseNamedMapping(name.c_str()));
}
