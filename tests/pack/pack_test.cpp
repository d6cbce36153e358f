// The resource pack file system: lookup rules, pack order, the passes,
// reading and seeking, the archive index, and the shared file helpers.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "host/app/startup.h"
#include "host/base/byte_buffer.h"
#include "host/base/file_helpers.h"
#include "pack/resource_pack.h"
#include "tests/support/script_host.h"

namespace {

// Fixtures are written by make_fixtures.py next to the test program.
std::wstring Fixture(const wchar_t* name) { return qvtest::TestDirectory() + L"\\fixtures\\" + name; }

// The whole content of a name, or "<none>" when PackOpen finds nothing.
std::string ReadAll(const char* name) {
    void* f = PackOpen(name);
    if (!f)
        return "<none>";
    // The buffer takes its size from PackSize, so a wrong size shows up as a short read below and
    // not as silently cut text.
    std::string out(PackSize(f), '\0');
    int n = out.empty() ? 0 : PackRead(f, out.data(), out.size());
    PackClose(f);
    // The sign is tested before the cast, because -1 converted to size_t would become a huge
    // count.
    if (n < 0 || static_cast<size_t>(n) != out.size())
        return "<short read>";
    return out;
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    // A failed ASSERT in a helper leaves only the helper; the calling test records the failure but
    // runs on.
    ASSERT_NE(WriteFileRegion(path.c_str(), bytes.data(), 0, bytes.size(), CREATE_ALWAYS), kFileFailure);
}

// The pack list only grows, for the whole program: the packs every test
// relies on are added once, in this order.
class Packs : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The program directory is set first because
    // the last pack is given by a relative path.
    static void SetUpTestSuite() {
        SetProgramDirectory(qvtest::TestDirectory());
        AddResourcePack(Fixture(L"front.zip").c_str(), 0);
        AddResourcePack(Fixture(L"damaged.zip").c_str(), 0);
        AddResourcePack(Fixture(L"back.zip").c_str(), 0);
        AddResourcePack(Fixture(L"prefixed.bin").c_str(), 0);
        AddResourcePack(L"fixtures\\ui", 0);  // a directory below the program directory
    }
};

TEST_F(Packs, NameFormsOpenTheSameEntry) {
    // Either separator and any ASCII letter case must lead to the same entry.
    for (const char* name : {"js/down.js", "js\\down.js", "JS\\DOWN.JS", "Js/Down.Js"})
        EXPECT_EQ(ReadAll(name), "front down") << name;
}

TEST_F(Packs, DirectoryEntriesNeverMatch) {
    // Folder names must fail with and without a trailing separator, so that a caller never gets a
    // handle to a directory entry.
    for (const char* name : {"js", "js/", "js\\", "css", "images/"})
        EXPECT_EQ(PackOpen(name), nullptr) << name;
}

TEST_F(Packs, FirstPackInTheListWins) {
    // Holds only until newfront.zip is added. The pack list is never reset, so this test has to
    // run before PackAddedAtTheFrontHidesTheOthers, as it does in definition order.
    EXPECT_EQ(ReadAll("shared.txt"), "front");
    EXPECT_EQ(ReadAll("back_only.txt"), "only in back");
}

TEST_F(Packs, PackAddedAtTheFrontHidesTheOthers) {
    // Position 1 puts the pack at the front, while the 0 used elsewhere appends it. From here on
    // shared.txt reads "new front" for the rest of the program.
    AddResourcePack(Fixture(L"newfront.zip").c_str(), 1);
    EXPECT_EQ(ResourcePacks().front(), Fixture(L"newfront.zip"));
    EXPECT_EQ(ReadAll("shared.txt"), "new front");
}

// A failed open in one pack does not end the search: it goes on until a pack yields a readable
// entry.
TEST_F(Packs, EntryThatCannotBeOpenedIsPassedOver) { EXPECT_EQ(ReadAll("damaged.txt"), "good copy"); }

TEST_F(Packs, ArchiveAfterAProgramPrefix) { EXPECT_EQ(ReadAll("prefixed.txt"), "after the prefix"); }

TEST_F(Packs, OwnExecutableWithAppendedArchive) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    AddResourcePack(self, 0);
    EXPECT_EQ(ReadAll("self/inside.txt"), "inside the test program");
}

TEST_F(Packs, LongEntryNames) {
    // The lengths sit on both sides of the limit: 5 + 250 + 4 = 259 characters is still found, 5 +
    // 251 + 4 = 260 is not.
    std::string n259 = "long/" + std::string(250, 'n') + ".txt";
    std::string n260 = "long/" + std::string(251, 'm') + ".txt";
    EXPECT_EQ(ReadAll(n259.c_str()), "259");
    EXPECT_EQ(ReadAll(n260.c_str()), "<none>");
}

TEST_F(Packs, NonAsciiNamesMatchTheirUtf8Form) {
    EXPECT_EQ(ReadAll("utf8/\xc3\xa9t\xc3\xa9.txt"), "summer");
    // The capital T alone would still match; it is the byte pair c3 89 against c3 a9 that makes
    // the lookup fail.
    EXPECT_EQ(ReadAll("utf8/\xc3\x89T\xc3\x89.txt"), "<none>");  // no case folding beyond ASCII
}

TEST_F(Packs, DirectoryPassAfterEveryArchive) {
    std::wstring ui = qvtest::TestDirectory() + L"\\fixtures\\ui";
    // The result is ignored because the folder may be left from an earlier run. The files are
    // written after the pack was added, so the folder's contents have to be looked up at open
    // time.
    CreateDirectoryW(ui.c_str(), nullptr);
    WriteFileBytes(ui + L"\\dir_only.html", "from the folder");
    WriteFileBytes(ui + L"\\in_both_dir.html", "from the folder");
    EXPECT_EQ(ReadAll("dir_only.html"), "from the folder");
    EXPECT_EQ(ReadAll("in_both_dir.html"), "from the archive");
}

TEST_F(Packs, PlainPassLast) {
    std::wstring dir = qvtest::ScratchDirectory(L"plain");
    std::wstring path = dir + L"\\plain.txt";
    WriteFileBytes(path, "plain file");
    // Copying each wide character into a char keeps the path intact only while it is pure ASCII.
    std::string narrow(path.begin(), path.end());  // an ASCII path
    EXPECT_EQ(ReadAll(narrow.c_str()), "plain file");
    // A null name must give a null result and must not reach the passes.
    EXPECT_EQ(PackOpen(nullptr), nullptr);
    EXPECT_EQ(ReadAll("no/such/name.txt"), "<none>");
}

TEST_F(Packs, NullFileOperations) {
    // A null handle is tolerated everywhere: size 0, -1 from read and seek, and no effect on
    // close. Callers may therefore pass on a failed PackOpen.
    EXPECT_EQ(PackSize(nullptr), 0u);
    char b[4];
    EXPECT_EQ(PackRead(nullptr, b, 4), -1);
    EXPECT_EQ(PackSeek(nullptr, 0, 0), -1);
    PackClose(nullptr);
}

// Reads count bytes at the current position and compares them with the
// fixture's pattern starting at from.
void ExpectPattern(void* f, int from, int count) {
    // The byte at i is (i * 7 + i / 256) & 0xFF; at 1000 that is 7000 + 3 = 7003, or 91. The i /
    // 256 term is needed because i * 7 alone repeats every 256 bytes and would hide a seek that is
    // off by a whole block.
    std::vector<unsigned char> got(count);
    ASSERT_EQ(PackRead(f, got.data(), count), count);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(got[i], static_cast<unsigned char>(((from + i) * 7 + (from + i) / 256) & 0xFF)) << from + i;
}

TEST_F(Packs, SeekInsideACompressedEntry) {
    void* f = PackOpen("seek.bin");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(PackSize(f), 100000u);
    ExpectPattern(f, 0, 5000);
    struct Step {
        int offset, origin, expected;
    } steps[] = {
        {70000, 0, 70000},  // forward
        {1000, 0, 1000},    // backward: reopen and skip
        {500, 1, 1600},     // from the current position (1000 + 100 read)
        {-100, 2, 99900},   // from the end
        {0, 0, 0},
    };
    // The steps depend on each other, since every one ends with a 100-byte read. After 1000 the
    // position is 1100, so 500 from there gives 1600. The read at 99900 stops exactly at the end,
    // and the last step must get back to 0 from there.
    for (const Step& s : steps) {
        ASSERT_EQ(PackSeek(f, s.offset, s.origin), s.expected) << s.offset << "/" << s.origin;
        ExpectPattern(f, s.expected, 100);
    }
    // One past the size, a negative target and an unknown origin are all refused with -1.
    EXPECT_EQ(PackSeek(f, 100001, 0), -1);
    EXPECT_EQ(PackSeek(f, -1, 0), -1);
    EXPECT_EQ(PackSeek(f, 0, 3), -1);
    // The end itself is a valid position; reading there gives 0 bytes, not the -1 of an error.
    EXPECT_EQ(PackSeek(f, 0, 2), 100000);
    char b[4];
    EXPECT_EQ(PackRead(f, b, 4), 0);
    PackClose(f);
}

TEST_F(Packs, SeekInAPlainFile) {
    std::wstring path = qvtest::ScratchDirectory(L"seek") + L"\\s.txt";
    WriteFileBytes(path, "0123456789");
    std::string narrow(path.begin(), path.end());
    void* f = PackOpen(narrow.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(PackSize(f), 10u);
    // No read comes between these seeks, so the second one counts from 4: 4 + 2 = 6. The third
    // counts back from the size: 10 - 1 = 9, where the last digit stands.
    EXPECT_EQ(PackSeek(f, 4, 0), 4);
    EXPECT_EQ(PackSeek(f, 2, 1), 6);
    EXPECT_EQ(PackSeek(f, -1, 2), 9);
    char c = 0;
    EXPECT_EQ(PackRead(f, &c, 1), 1);
    EXPECT_EQ(c, '9');
    EXPECT_EQ(PackSeek(f, 0, 7), -1);
    PackClose(f);
}

TEST_F(Packs, IndexFollowsAChangedArchive) {
    std::wstring live = qvtest::ScratchDirectory(L"live") + L"\\live.zip";
    ASSERT_TRUE(CopyFileW(Fixture(L"live1.zip").c_str(), live.c_str(), FALSE));
    AddResourcePack(live.c_str(), 0);
    // This first open makes the archive known with its old contents, which is what the later
    // replacement has to overcome.
    EXPECT_EQ(ReadAll("live.txt"), "one");
    EXPECT_EQ(ReadAll("added.txt"), "<none>");
    // Overwrites the archive under the same path without adding it again. The next open must
    // notice the change, both for an entry with new contents and for one that did not exist
    // before.
    ASSERT_TRUE(CopyFileW(Fixture(L"live2.zip").c_str(), live.c_str(), FALSE));
    EXPECT_EQ(ReadAll("live.txt"), "second");
    EXPECT_EQ(ReadAll("added.txt"), "added");
}

TEST_F(Packs, OpenFilesAreIndependent) {
    void* a = PackOpen("seek.bin");
    void* b = PackOpen("seek.bin");
    ASSERT_TRUE(a && b);
    // Interleaved reads show that each handle keeps its own position, even on the same entry.
    // Closing a must leave b at 100, ready to continue.
    ExpectPattern(a, 0, 300);
    ExpectPattern(b, 0, 100);
    ExpectPattern(a, 300, 100);
    PackClose(a);
    ExpectPattern(b, 100, 100);
    PackClose(b);
}

// ---- ByteBuffer ----

TEST(ByteBuffer, KeepsFourZeroBytesAfterTheContents) {
    ByteBuffer b(3);
    ASSERT_NE(b.Data(), nullptr);
    EXPECT_EQ(b.Length(), 3u);
    // Covers the 3 content bytes and the 4 zero bytes behind them.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(b.Data()[i], 0);
    b.Data()[0] = 'a';
    b.Data()[2] = 'c';
    // Text goes in as two-byte units: 3 + 4 = 7, with the low bytes of x and y at 3 and 5.
    // AppendUnit then adds 2 bytes and AppendPair 8, giving 9 and 17.
    ASSERT_TRUE(b.AppendString(L"xy"));
    EXPECT_EQ(b.Length(), 7u);
    EXPECT_EQ(b.Data()[3], 'x');
    EXPECT_EQ(b.Data()[5], 'y');
    ASSERT_TRUE(b.AppendUnit(0x4142));
    EXPECT_EQ(b.Length(), 9u);
    ASSERT_TRUE(b.AppendPair(1, 2));
    EXPECT_EQ(b.Length(), 17u);
    for (size_t i = b.Length(); i < b.Length() + 4; ++i)
        EXPECT_EQ(b.Data()[i], 0);
    // Shrinking must write the four zeros anew, or the old 'c' at index 2 would remain visible
    // behind the contents.
    ASSERT_TRUE(b.Resize(2));
    EXPECT_EQ(b.Data()[0], 'a');
    for (int i = 2; i < 6; ++i)
        EXPECT_EQ(b.Data()[i], 0);
    b.Free();
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_EQ(b.Length(), 0u);
}

// ---- Shared file helpers ----

TEST(FileHelpers, CreateParentDirectoriesMakesEveryLevel) {
    std::wstring root = qvtest::ScratchDirectory(L"parents");
    // Mixed separators are deliberate: both must split levels. The last part, z.json, is taken as
    // the file name.
    std::wstring path = root + L"/x/y\\z.json";
    EXPECT_TRUE(CreateParentDirectories(path.c_str()));
    EXPECT_NE(GetFileAttributesW((root + L"\\x\\y").c_str()), INVALID_FILE_ATTRIBUTES);
    // False here means that nothing had to be made, so callers cannot read it as an error by
    // itself.
    EXPECT_FALSE(CreateParentDirectories(path.c_str()));  // already there
    EXPECT_FALSE(CreateParentDirectories(L"no-separator.json"));
}

TEST(FileHelpers, WriteAndReadRegions) {
    std::wstring path = qvtest::ScratchDirectory(L"regions") + L"\\r.bin";
    EXPECT_EQ(WriteFileRegion(path.c_str(), "hello", 0, 0, CREATE_ALWAYS), 5u);        // count 0: up to NUL
    // kFileFailure as the offset means append, and OPEN_ALWAYS keeps the existing text: "hello"
    // becomes "hello!!", 7 bytes.
    EXPECT_EQ(WriteFileRegion(path.c_str(), "!!", kFileFailure, 2, OPEN_ALWAYS), 2u);  // at the end
    EXPECT_EQ(WriteFileRegion(path.c_str(), "J", 0, 1, OPEN_EXISTING), 1u);
    char buffer[8] = {};
    EXPECT_EQ(ReadFileRegion(path.c_str(), buffer, 0, 7), 7u);
    EXPECT_STREQ(buffer, "Jello!!");
    char tail[3] = {};
    // The result is the size of the whole file, not the bytes read: 2 bytes are fetched from
    // offset 5, yet 7 is returned. That is why a null buffer with count 0 serves as a size query.
    EXPECT_EQ(ReadFileRegion(path.c_str(), tail, 5, 2), 7u);
    EXPECT_STREQ(tail, "!!");
    EXPECT_EQ(ReadFileRegion(path.c_str(), nullptr, 0, 0), 7u);

    // A read-only file is overwritten.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(WriteFileRegion(path.c_str(), "R", 0, 1, OPEN_EXISTING), 1u);

    EXPECT_EQ(WriteFileRegion(nullptr, "x", 0, 1, CREATE_ALWAYS), kFileFailure);
    EXPECT_EQ(WriteFileRegion(path.c_str(), nullptr, 0, 1, CREATE_ALWAYS), kFileFailure);
    // r.bin is a file, so no path below it can be created.
    EXPECT_EQ(WriteFileRegion((path + L"\\missing\\x").c_str(), "x", 0, 1, CREATE_ALWAYS), kFileFailure);
    EXPECT_EQ(ReadFileRegion(nullptr, buffer, 0, 1), kFileFailure);
    EXPECT_EQ(ReadFileRegion((path + L".none").c_str(), buffer, 0, 1), kFileFailure);
}

}  // namespace
