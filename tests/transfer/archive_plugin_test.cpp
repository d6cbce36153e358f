// un7z and dllexport_arcx with the real plugin (plugins\arcx.dll and its
// 7z.dll in the build folder, where the test stands in for the program) on
// fixtures from make_fixtures.py (QV_FIXTURES).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/base/process_state.h"
#include "host/bridge/delivery.h"
#include "report_window.h"
#include "test_support.h"
#include "transfer/archive_plugin.h"

namespace {

const int kFinished = -4;

std::string Narrow(const std::wstring& s) {
    std::string out;
    for (wchar_t ch : s)
        out.push_back(ch < 128 ? (char)ch : '?');
    return out;
}

std::wstring Fixtures() { return Widen(Env("QV_FIXTURES")); }

// Every file (with its content) and folder (name ending in "\\") below root.
std::map<std::wstring, std::string> Tree(const std::wstring& root, const std::wstring& below = L"") {
    std::map<std::wstring, std::string> tree;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((root + below + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return tree;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            tree[below + name + L"\\"] = "";
            for (auto& entry : Tree(root, below + name + L"\\"))
                tree.insert(entry);
        } else {
            tree[below + name] = ReadWhole(root + below + name);
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return tree;
}

uint64_t Bytes(const std::map<std::wstring, std::string>& tree) {
    uint64_t n = 0;
    for (auto& entry : tree)
        n += entry.second.size();
    return n;
}

class ArchivePlugin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Fixtures().empty()) << "run through run.sh --fixtures";
        folder = ScratchFolder(L"arcx");
        // The host loads plugins from its program's plugins folder only: the
        // build folder, two above this program's.
        wchar_t self[MAX_PATH] = {}, root[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        GetFullPathNameW((std::wstring(self) + L"\\..\\..\\..").c_str(), MAX_PATH, root, nullptr);
        SetProgramDirectory(root);
    }

    static double R(const Report& r) { return r.Number(1); }
    static double C(const Report& r) { return r.Number(2); }
    static double T(const Report& r) { return r.Number(3); }
    static bool Failed(const Report& r) { return R(r) < 0 && R(r) != kFinished; }
    bool Ended() {
        auto& r = window.Reports();
        return !r.empty() && (R(r.back()) == kFinished || Failed(r.back()));
    }

    // Extracts and pumps until the finished report or a failure arrived.
    std::vector<Report>& Run(const std::wstring& archive, const std::wstring& destination,
                             uint64_t callback = 1) {
        window.Reports().clear();
        EXPECT_TRUE(StartUn7z(archive.c_str(), L"", L"", destination.c_str(), 300, window.Sink(callback)));
        window.PumpUntil([&] { return Ended(); }, 30000);
        window.Pump(300);
        return window.Reports();
    }

    // Every report has the shape (f, r, c, t); a finished extraction ends
    // with (.., 0, t, t) and then (.., -4, t, t), nothing else has c == t.
    static void ExpectFinished(const std::vector<Report>& reports) {
        for (const Report& r : reports) {
            ASSERT_EQ(r.values.size(), 4u);
            EXPECT_EQ(r.values[0].kind, CallbackValue::Kind::Text);
            EXPECT_FALSE(Failed(r)) << Narrow(r.values[0].text);
        }
        ASSERT_GE(reports.size(), 2u);
        const Report& done = reports[reports.size() - 2];
        const Report& last = reports.back();
        EXPECT_EQ(R(done), 0);
        EXPECT_EQ(C(done), T(done));
        EXPECT_EQ(R(last), kFinished);
        EXPECT_EQ(C(last), T(last));
        for (size_t i = 0; i + 2 < reports.size(); ++i)
            EXPECT_NE(C(reports[i]), T(reports[i]));
    }

    std::wstring folder;
    ReportWindow window;
};

TEST_F(ArchivePlugin, ExtractsByteIdentical) {
    // The 7z archives: LZMA2 and BCJ + LZMA2 (the plugin's own reader),
    // BCJ2 and PPMd (left to libarchive).
    const wchar_t* archives[] = {L"single.rar",  L"multi.part1.rar", L"tree.7z",
                                 L"tree-bcj.7z", L"tree-bcj2.7z",    L"tree-ppmd.7z"};
    const wchar_t* files[] = {L"a.txt", L"empty.txt", L"sub\\b.bin", L"sub\\c.txt"};
    for (const wchar_t* archive : archives) {
        SCOPED_TRACE(std::string(archive, archive + wcslen(archive)));
        std::wstring out = folder + archive + L".out";  // no trailing "\"
        auto& reports = Run(Fixtures() + archive, out);
        ExpectFinished(reports);
        EXPECT_EQ(T(reports.back()), 6 + 300000 + 5);
        for (const wchar_t* file : files) {
            std::wstring got = out + L"\\" + file;
            EXPECT_TRUE(FileExists(got)) << std::string(file, file + wcslen(file));
            EXPECT_TRUE(ReadWhole(got) == ReadWhole(Fixtures() + L"tree\\" + file));
        }
    }
}

TEST_F(ArchivePlugin, CorruptedStoredRar5DataIsAnErrorAndTheArchiveCanBeTriedAgain) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto& reports = Run(Fixtures() + L"corrupt.rar", folder + L"bad\\");
        ASSERT_FALSE(reports.empty());
        const Report& last = reports.back();
        EXPECT_TRUE(Failed(last)) << R(last);
        EXPECT_NE(C(last), T(last));
        EXPECT_NE(last.values[0].text.find(L"CRC"), std::wstring::npos);
        for (const Report& r : reports)
            EXPECT_NE(R(r), kFinished);
    }
}

TEST_F(ArchivePlugin, FailuresCarryTextAndNeverCompletion) {
    const wchar_t* missing[] = {L"no-such.7z", L"tree"};  // missing; a folder
    for (const wchar_t* name : missing) {
        auto& reports = Run(Fixtures() + name, folder + L"none\\");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(Failed(reports[0]));
        EXPECT_FALSE(reports[0].values[0].text.empty());
        EXPECT_NE(C(reports[0]), T(reports[0]));
    }
}

TEST_F(ArchivePlugin, NamesOutsideTheDestinationAreNotWritten) {
    for (const wchar_t* archive : {L"slip.rar", L"slip.zip", L"slip.7z"}) {
        std::wstring out = folder + L"in\\" + archive + L"\\";
        auto& reports = Run(Fixtures() + archive, out);
        ExpectFinished(reports);
        EXPECT_EQ(ReadWhole(out + L"ok.txt"), "ok");
        EXPECT_FALSE(FileExists(folder + L"in\\evil.txt"));
        EXPECT_FALSE(FileExists(L"Z:\\abs.txt"));
        EXPECT_EQ(T(reports.back()), 2);
    }
}

TEST_F(ArchivePlugin, SevenZipShapesExtractByteIdentical) {
    // Many small files (empty ones, an empty folder, non-ASCII names) beside
    // a large one: LZMA2 in many blocks (decoded in parallel), the same
    // under the x86 filter, LZMA2 in one block, LZMA in a folder per file,
    // and stored.
    auto want = Tree(Fixtures() + L"many\\");
    ASSERT_GT(want.size(), 300u);
    for (const wchar_t* archive : {L"blocks.7z", L"bcj.7z", L"oneblock.7z", L"lzma.7z", L"stored.7z"}) {
        SCOPED_TRACE(Narrow(archive));
        std::wstring out = folder + archive + L".out\\";
        auto& reports = Run(Fixtures() + archive, out);
        ExpectFinished(reports);
        EXPECT_EQ(T(reports.back()), (double)Bytes(want));
        EXPECT_TRUE(Tree(out) == want);
    }
}

TEST_F(ArchivePlugin, SevenZipBlocksLargerThanAWorkerHoldsAtOnce) {
    auto& reports = Run(Fixtures() + L"zeros.7z", folder + L"zeros\\");
    ExpectFinished(reports);
    const uint64_t size = 136ull << 20;
    EXPECT_EQ(T(reports.back()), (double)size);
    HANDLE file = CreateFileW((folder + L"zeros\\zeros.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::vector<char> block(1 << 20);
    uint64_t total = 0, nonzero = 0;
    for (DWORD got; ReadFile(file, block.data(), (DWORD)block.size(), &got, nullptr) && got;) {
        total += got;
        for (DWORD i = 0; i < got; ++i)
            nonzero += block[i] != 0;
    }
    CloseHandle(file);
    EXPECT_EQ(total, size);
    EXPECT_EQ(nonzero, 0u);
}

TEST_F(ArchivePlugin, DamagedSevenZipDataFailsAndLeavesNoFileLookingComplete) {
    auto want = Tree(Fixtures() + L"many\\");
    struct {
        const wchar_t* archive;
        const wchar_t* text;  // in the failure report
    } cases[] = {
        {L"damaged.7z", L""}, {L"damaged-lzma.7z", L""}, {L"broken.7z", L""}, {L"badcrc.7z", L"CRC"}};
    for (auto& c : cases) {
        SCOPED_TRACE(Narrow(c.archive));
        std::wstring out = folder + c.archive + L".out\\";
        auto& reports = Run(Fixtures() + c.archive, out);
        ASSERT_FALSE(reports.empty());
        const Report& last = reports.back();
        EXPECT_EQ(R(last), -2);
        EXPECT_NE(C(last), T(last));
        EXPECT_NE(last.values[0].text.find(c.text), std::wstring::npos) << Narrow(last.values[0].text);
        for (const Report& r : reports)
            EXPECT_NE(R(r), kFinished);
        // What is there is whole; the damaged big file is not.
        auto got = Tree(out);
        EXPECT_EQ(got.count(L"big.bin"), 0u);
        for (auto& entry : got) {
            EXPECT_EQ(want.count(entry.first), 1u) << Narrow(entry.first);
            EXPECT_TRUE(want[entry.first] == entry.second) << Narrow(entry.first);
        }
    }
}

TEST_F(ArchivePlugin, SecondCallForARunningArchiveOnlyRedirectsTheReports) {
    // While the first report of the first call is being handled (the plugin
    // waits for it), a second call for the same archive, spelt with "/",
    // arrives: it starts nothing and takes over the reports.
    std::wstring archive = Fixtures() + L"single.rar";
    std::wstring slashed = archive;
    for (wchar_t& ch : slashed)
        if (ch == L'\\')
            ch = L'/';
    EXPECT_EQ(ArchiveKey(archive.c_str()), ArchiveKey(slashed.c_str()));
    std::wstring out = folder + L"twice\\";
    bool second = false;
    window.onReport = [&](const Report& r) {
        if (!second && r.callback == 1) {
            second = true;
            StartUn7z(slashed.c_str(), L"", L"", out.c_str(), 300, window.Sink(2));
            Sleep(1000);
        }
    };
    auto& reports = Run(archive, out, 1);
    window.Pump(1500);  // a second extraction would report by now
    window.onReport = nullptr;
    ASSERT_TRUE(second);
    int finished = 0;
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].callback, i == 0 ? 1u : 2u) << i;
        finished += R(reports[i]) == kFinished;
    }
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(ReadWhole(out + L"sub\\b.bin") == ReadWhole(Fixtures() + L"tree\\sub\\b.bin"));
}

TEST_F(ArchivePlugin, TextCallsReachThePlugin) {
    window.Reports().clear();
    ASSERT_TRUE(StartArcxCall(L"", L"version", window.TextSink(5)));
    ASSERT_TRUE(window.PumpUntil([&] { return !window.Reports().empty(); }, 10000));
    const Report& version = window.Reports()[0];
    EXPECT_TRUE(version.text);
    EXPECT_EQ(version.callback, 5u);
    EXPECT_NE(version.values[0].text.find(L"libarchive 3."), std::wstring::npos);

    window.Reports().clear();
    std::wstring list = L"list " + Fixtures() + L"multi.part1.rar";
    ASSERT_TRUE(StartArcxCall(L"ignored.dll", list.c_str(), window.TextSink(5)));
    auto& r = window.Reports();
    ASSERT_TRUE(window.PumpUntil([&] { return !r.empty() && r.back().values[0].text == L"end"; }, 10000));
    std::vector<std::wstring> names;
    for (const Report& report : r)
        names.push_back(report.values[0].text);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"sub", L"a.txt", L"empty.txt", L"sub/b.bin", L"sub/c.txt",
                                                L"end"}));
}

}  // namespace
