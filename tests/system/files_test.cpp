// File checksums (block reports, agreement with an independent bitwise CRC)
// and the directory listing (order, paths, missing roots, link loops).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <tuple>
#include <vector>

#include "host/base/crc32.h"
#include "system/file_list.h"
#include "system/files.h"
#include "tests/support/scratch.h"

namespace {

// The reflected CRC-32, one bit at a time: an independent reference.
uint32_t BitwiseCrc(const std::vector<unsigned char>& data, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

void WriteBytes(const std::wstring& path, const std::vector<unsigned char>& data) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (!data.empty())
        WriteFile(f, data.data(), (DWORD)data.size(), &written, nullptr);
    CloseHandle(f);
}

using Report = std::tuple<uint64_t, uint64_t, uint32_t>;

}  // namespace

TEST(Crc32, StandardCheckValueAndNameKeys) {
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32("56789", 5, Crc32("1234", 4)), 0xCBF43926u);
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
    EXPECT_EQ(NameKey(L""), 0u);
    EXPECT_EQ(NameKey(L"ab"), Crc32("a\0b\0", 4));  // UTF-16 units, no terminator
}

TEST(FileCrc, ReportsOncePerBlockAndAgreesWithBitwiseCrc) {
    std::wstring dir = qvtest::ScratchDirectory(L"crc");
    std::vector<unsigned char> data(kCrcBlockSize + 1);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (unsigned char)(i * 2654435761u >> 13);
    const uint64_t block = kCrcBlockSize;
    struct Case {
        const wchar_t* name;
        size_t bytes;  // SIZE_MAX: no file at all
        std::vector<Report> reports;
    } cases[] = {
        {L"empty.bin", 0, {{0, 0, 0}}},
        {L"missing.bin", SIZE_MAX, {{0, 0, 0}}},
        {L"one.bin", 1, {{1, 1, BitwiseCrc(data, 1)}}},
        {L"block.bin", kCrcBlockSize, {{block, block, BitwiseCrc(data, block)}}},
        {L"more.bin",
         kCrcBlockSize + 1,
         {{block, block + 1, BitwiseCrc(data, block)}, {block + 1, block + 1, BitwiseCrc(data, block + 1)}}},
    };
    for (const Case& c : cases) {
        std::wstring path = dir + L"\\" + c.name;
        if (c.bytes != SIZE_MAX)
            WriteBytes(path, std::vector<unsigned char>(data.begin(), data.begin() + c.bytes));
        std::vector<Report> reports;
        uint32_t crc = FileCrc32(path.c_str(), [&](uint64_t done, uint64_t total, uint32_t partial) {
            reports.emplace_back(done, total, partial);
        });
        EXPECT_EQ(reports, c.reports) << c.bytes;
        EXPECT_EQ(crc, std::get<2>(c.reports.back()));
        EXPECT_EQ(FileCrc32(path.c_str()), crc);  // the synchronous form
        DeleteFileW(path.c_str());
    }
    RemoveDirectoryW(dir.c_str());
}

namespace {

std::vector<std::wstring> Paths(const FileList& list) {
    std::vector<std::wstring> paths;
    for (const FileListEntry& e : list)
        paths.push_back(e.path);
    return paths;
}

// root\a.rar root\x.txt root\s1\b.rar root\s1\deep\c.rar root\s2\d.rar
struct Tree {
    std::wstring root = qvtest::ScratchDirectory(L"tree");
    Tree() {
        for (const wchar_t* d : {L"\\s1", L"\\s2", L"\\s1\\deep"})
            CreateDirectoryW((root + d).c_str(), nullptr);
        for (const wchar_t* f :
             {L"\\a.rar", L"\\x.txt", L"\\s1\\b.rar", L"\\s1\\deep\\c.rar", L"\\s2\\d.rar"})
            WriteBytes(root + f, {1, 2, 3});
    }
    ~Tree() {
        for (const wchar_t* f :
             {L"\\a.rar", L"\\x.txt", L"\\s1\\b.rar", L"\\s1\\deep\\c.rar", L"\\s2\\d.rar"})
            DeleteFileW((root + f).c_str());
        for (const wchar_t* d : {L"\\s1\\deep", L"\\s1", L"\\s2", L""})
            RemoveDirectoryW((root + d).c_str());
    }
};

size_t IndexOf(const std::vector<std::wstring>& paths, const std::wstring& p) {
    for (size_t i = 0; i < paths.size(); ++i)
        if (paths[i] == p)
            return i;
    return SIZE_MAX;
}

}  // namespace

TEST(FileList, RootMatchesFirstThenBreadthFirst) {
    Tree tree;
    std::vector<std::wstring> rar = Paths(ListFiles(tree.root.c_str(), L"*.rar"));
    ASSERT_EQ(rar.size(), 4u);
    EXPECT_EQ(rar[0], tree.root + L"\\a.rar");
    // s1 and s2 come in the order the search returns them, before s1\deep.
    std::vector<std::wstring> level1(rar.begin() + 1, rar.begin() + 3);
    EXPECT_NE(IndexOf(level1, tree.root + L"\\s1\\b.rar"), SIZE_MAX);
    EXPECT_NE(IndexOf(level1, tree.root + L"\\s2\\d.rar"), SIZE_MAX);
    EXPECT_EQ(rar[3], tree.root + L"\\s1\\deep\\c.rar");
}

TEST(FileList, EverythingWithDirectoriesAndForwardSlashes) {
    Tree tree;
    std::wstring slashed = tree.root;
    for (wchar_t& c : slashed)
        if (c == L'\\')
            c = L'/';
    FileList list = ListFiles(slashed.c_str(), L"*.*");
    size_t count = 0, directories = 0;
    for (const FileListEntry& e : list) {
        ++count;
        EXPECT_EQ(e.path.find(L'/'), std::wstring::npos) << e.path;
        if (e.find.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ++directories;
    }
    EXPECT_EQ(count, 8u);  // five files, three directories
    EXPECT_EQ(directories, 3u);
}

TEST(FileList, MissingRootAndTrailingSeparator) {
    EXPECT_TRUE(ListFiles((qvtest::ScratchDirectory(L"none") + L"\\no\\such\\dir").c_str(), L"*.*").empty());
    Tree tree;
    std::vector<std::wstring> rar = Paths(ListFiles((tree.root + L"\\").c_str(), L"*.rar"));
    ASSERT_EQ(rar.size(), 4u);
    EXPECT_EQ(rar[0], tree.root + L"\\\\a.rar");  // joined as "%s\%s"
}

// The tree of QV_LOOP_TREE (made by the test's fixture, since Wine cannot
// make links itself): a.rar, s1\b.rar and s1\up, a link back to the root.
// Without loop protection the walk would go s1\up\s1\up\... for ever.
TEST(FileList, LinkLoopEnds) {
    wchar_t root[MAX_PATH];
    if (!GetEnvironmentVariableW(L"QV_LOOP_TREE", root, MAX_PATH))
        GTEST_SKIP() << "QV_LOOP_TREE not set";
    std::vector<std::wstring> rar = Paths(ListFiles(root, L"*.rar"));
    std::vector<std::wstring> expected = {std::wstring(root) + L"\\a.rar",
                                          std::wstring(root) + L"\\s1\\b.rar"};
    EXPECT_EQ(rar, expected);
    // The link itself is still an entry of its directory.
    std::vector<std::wstring> all = Paths(ListFiles(root, L"*.*"));
    EXPECT_NE(IndexOf(all, std::wstring(root) + L"\\s1\\up"), SIZE_MAX);
    EXPECT_EQ(all.size(), 4u);  // a.rar, s1, s1\b.rar, s1\up
}
