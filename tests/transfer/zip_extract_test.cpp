// unzip: both forms, prefix selection, 4 MiB blocks and their reports, and
// names that must never leave the destination.
#include <gtest/gtest.h>

#include <minizip/zip.h>
#include <string>
#include <utility>
#include <vector>

#include "report_window.h"
#include "test_support.h"
#include "host/base/text.h"
#include "transfer/zip_extract.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> Entries;

std::string Narrow(const std::wstring& s) {
    std::string out;
    for (wchar_t ch : s)
        out.push_back((char)ch);  // scratch paths are ASCII
    return out;
}

// Writes a ZIP with the given entries (a name ending in "/" is a directory).
void MakeZip(const std::wstring& path, const Entries& entries) {
    zipFile zip = zipOpen64(Narrow(path).c_str(), APPEND_STATUS_CREATE);
    ASSERT_TRUE(zip);
    for (const auto& [name, data] : entries) {
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                        1, data.size() > 0xffffffu),
                  ZIP_OK);
        if (!data.empty())
            zipWriteInFileInZip(zip, data.data(), (unsigned)data.size());
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
}

class Unzip : public ::testing::Test {
protected:
    void SetUp() override { folder = ScratchFolder(L"zip"); }

    // Runs an extraction; returns when its reports reach c == t, or after a
    // quiet second when none is expected.
    std::vector<Report>& Run(const wchar_t* archive, const wchar_t* prefix, const std::wstring& destination,
                             bool reportsExpected = true) {
        window.Reports().clear();
        EXPECT_TRUE(StartUnzip(archive, prefix, destination.c_str(), window.Sink(7)));
        auto& r = window.Reports();
        if (reportsExpected)
            window.PumpUntil([&] { return !r.empty() && r.back().Number(0) == r.back().Number(1); }, 30000);
        window.Pump(reportsExpected ? 300 : 1000);
        return r;
    }

    std::wstring folder;
    ReportWindow window;
};

TEST_F(Unzip, LargeEntryIsReportedEveryFourMebibytes) {
    const uint64_t size = 10 << 20;
    std::wstring zip = folder + L"big.zip";
    MakeZip(zip, {{"big.bin", Pattern(0, size)}});
    auto& reports = Run(zip.c_str(), L"", folder + L"out\\");
    const double expected[] = {4 << 20, 8 << 20, 10 << 20};
    ASSERT_EQ(reports.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reports[i].callback, 7u);
        EXPECT_EQ(reports[i].Number(0), expected[i]);
        EXPECT_EQ(reports[i].Number(1), (double)size);
    }
    EXPECT_TRUE(ReadWhole(folder + L"out\\big.bin") == Pattern(0, size));
}

// A page takes the report with c == t as "done" and at once moves, hashes or
// opens what was unpacked: by then every file must be closed and complete.
TEST_F(Unzip, EveryEntryIsClosedBeforeItsLastReport) {
    std::wstring zip = folder + L"two.zip";
    MakeZip(zip, {{"a.bin", Pattern(0, 5 << 20)}, {"b.bin", Pattern(0, 3 << 20)}});
    std::wstring out = folder + L"closed\\";
    std::vector<std::pair<double, bool>> seen;  // c, and whether the entry it ends is free
    window.onReport = [&](const Report& r) {
        const wchar_t* name = r.Number(0) == double(5 << 20) ? L"a.bin"
                              : r.Number(0) == r.Number(1)   ? L"b.bin"
                                                             : nullptr;
        if (!name)
            return;
        HANDLE f = CreateFileW((out + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               0, nullptr);
        LARGE_INTEGER size{};
        bool free = f != INVALID_HANDLE_VALUE && GetFileSizeEx(f, &size) &&
                    size.QuadPart == (name[0] == L'a' ? 5 << 20 : 3 << 20);
        if (f != INVALID_HANDLE_VALUE)
            CloseHandle(f);
        seen.push_back({r.Number(0), free});
    };
    Run(zip.c_str(), L"", out);
    window.onReport = nullptr;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].second) << "a.bin is still open at its last report";
    EXPECT_TRUE(seen[1].second) << "b.bin is still open at the extraction's last report";
}

TEST_F(Unzip, PrefixSelectsASubtreeInAnyCaseAndIsStripped) {
    std::wstring zip = folder + L"tree.zip";
    MakeZip(zip, {{"data/", ""},
                  {"data/a/b.txt", "bee"},
                  {"data/c.txt", "sea"},
                  {"other/d.txt", "dee"},
                  {"database.txt", "not below data/"}});
    const wchar_t* prefixes[] = {L"data\\", L"DATA/", L"Data\\"};
    int n = 0;
    for (const wchar_t* prefix : prefixes) {
        SCOPED_TRACE(n);
        std::wstring out = folder + L"p" + std::to_wstring(n++) + L"\\";
        auto& reports = Run(zip.c_str(), prefix, out);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().Number(1), 6);  // "bee" + "sea"
        EXPECT_EQ(reports.back().Number(0), 6);
        EXPECT_EQ(ReadWhole(out + L"a\\b.txt"), "bee");
        EXPECT_EQ(ReadWhole(out + L"c.txt"), "sea");
        EXPECT_FALSE(FileExists(out + L"other"));
        EXPECT_FALSE(FileExists(out + L"d.txt"));
        EXPECT_FALSE(FileExists(out + L"database.txt"));
        // The prefix's own entry gives the directory destination + prefix.
        std::wstring own = out + prefix;
        EXPECT_TRUE(GetFileAttributesW(own.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    }
}

TEST_F(Unzip, DestinationIsAPlainPrefixOfTheNames) {
    std::wstring zip = folder + L"glue.zip";
    MakeZip(zip, {{"a.txt", "glued"}});
    Run(zip.c_str(), L"", folder + L"out");
    EXPECT_EQ(ReadWhole(folder + L"outa.txt"), "glued");
}

TEST_F(Unzip, ExistingFilesAreReplacedAndEmptyEntriesLeaveNoFile) {
    std::wstring zip = folder + L"replace.zip";
    MakeZip(zip, {{"ro.txt", "new"}, {"empty.txt", ""}});
    std::wstring out = folder + L"r\\";
    CreateDirectoryW(out.c_str(), nullptr);
    WriteWhole(out + L"ro.txt", "old and longer");
    SetFileAttributesW((out + L"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    WriteWhole(out + L"empty.txt", "was here");
    auto& reports = Run(zip.c_str(), L"", out);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(ReadWhole(out + L"ro.txt"), "new");
    EXPECT_FALSE(FileExists(out + L"empty.txt"));
}

TEST_F(Unzip, NamesOutsideTheDestinationAreNeitherCountedNorWritten) {
    std::wstring zip = folder + L"slip.zip";
    MakeZip(zip, {{"../evil1.txt", "x"},
                  {"a/../../evil2.txt", "xx"},
                  {"..\\evil3.txt", "xxx"},
                  {"/evil4.txt", "xxxx"},
                  {"C:/evil5.txt", "xxxxx"},
                  {"ok..txt", "fine"}});
    std::wstring out = folder + L"inner\\dest\\";
    auto& reports = Run(zip.c_str(), L"", out);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Number(1), 4);
    EXPECT_EQ(ReadWhole(out + L"ok..txt"), "fine");
    for (const wchar_t* evil : {L"inner\\evil1.txt", L"evil2.txt", L"inner\\evil2.txt", L"inner\\evil3.txt"})
        EXPECT_FALSE(FileExists(folder + evil)) << Narrow(evil);
}

TEST_F(Unzip, NothingToExtractSendsNoReport) {
    std::wstring zip = folder + L"hollow.zip";
    MakeZip(zip, {{"dir/", ""}, {"dir/empty.txt", ""}});
    std::wstring notZip = folder + L"plain.txt";
    WriteWhole(notZip, "not an archive");
    struct {
        const wchar_t* archive;
        const wchar_t* prefix;
    } cases[] = {
        {zip.c_str(), L""},           // only directories and empty files
        {zip.c_str(), L"nothing\\"},  // no entry selected
        {notZip.c_str(), L""},        // not a ZIP
        {L"Z:\\no\\such.zip", L""},   // missing
        {nullptr, L""},               // no archive at all
    };
    for (auto& c : cases) {
        auto& reports = Run(c.archive, c.prefix, folder + L"hollow\\", false);
        EXPECT_TRUE(reports.empty()) << Narrow(c.archive ? c.archive : L"(null)");
    }
    EXPECT_TRUE(GetFileAttributesW((folder + L"hollow\\dir").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(Unzip, EntryFailingItsCrcIsRemovedAndNeverShownComplete) {
    // The data reads back fine, only the CRC tells; the entry after it is
    // still extracted. A stored entry has a byte of its data changed; a
    // deflated one (small entries are inflated whole, then written) keeps
    // its data and has the CRC recorded in both of its headers changed.
    struct Case {
        const char* name;
        int method;
    } cases[] = {{"stored", 0}, {"deflated", Z_DEFLATED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring zip = folder + L"crc_" + Utf16(c.name) + L".zip";
        std::wstring out = folder + L"crc_" + Utf16(c.name) + L"\\";
        std::string bad = Pattern(3, 100000), good = "after the damaged entry";
        zipFile z = zipOpen64(Narrow(zip).c_str(), APPEND_STATUS_CREATE);
        ASSERT_TRUE(z);
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip64(z, "bad.bin", &info, nullptr, 0, nullptr, 0, nullptr, c.method,
                                        c.method ? 6 : 0, 0),
                  ZIP_OK);
        zipWriteInFileInZip(z, bad.data(), (unsigned)bad.size());
        zipCloseFileInZip(z);
        ASSERT_EQ(zipOpenNewFileInZip64(z, "good.txt", &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0),
                  ZIP_OK);
        zipWriteInFileInZip(z, good.data(), (unsigned)good.size());
        zipCloseFileInZip(z);
        zipClose(z, nullptr);
        std::string bytes = ReadWhole(zip);
        if (c.method == 0) {
            size_t at = bytes.find(bad.substr(0, 64));
            ASSERT_NE(at, std::string::npos);
            bytes[at + 5000] ^= 0x5a;
        } else {
            // bad.bin is the first entry: its local header is at 0, its
            // directory record the first one.
            size_t record = bytes.find(std::string("PK\x01\x02", 4));
            ASSERT_EQ(bytes.compare(0, 4, std::string("PK\x03\x04", 4)), 0);
            ASSERT_NE(record, std::string::npos);
            bytes[14] ^= 0x5a;
            bytes[record + 16] ^= 0x5a;
        }
        WriteWhole(zip, bytes);

        auto& reports = Run(zip.c_str(), L"", out, false);
        ASSERT_FALSE(reports.empty());
        for (const Report& r : reports)
            EXPECT_LT(r.Number(0), r.Number(1));
        EXPECT_EQ(reports.back().Number(0), (double)good.size());
        EXPECT_EQ(GetFileAttributesW((out + L"bad.bin").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(ReadWhole(out + L"good.txt"), good);
    }
}

TEST_F(Unzip, ProgramsOwnPackServesTheShortForm) {
    // The build appends a ZIP holding pack/hello.txt and pack/sub/deep.txt
    // to this program.
    wchar_t self[4096];
    GetModuleFileNameW(nullptr, self, 4096);
    auto& reports = Run(self, L"pack/", folder + L"own\\");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().Number(0), reports.back().Number(1));
    EXPECT_EQ(ReadWhole(folder + L"own\\hello.txt"), "hello from the pack\n");
    EXPECT_EQ(ReadWhole(folder + L"own\\sub\\deep.txt"), "deep\n");
}

}  // namespace
