// Files and directories as pages call them: result types, the checksum's
// reports through the calling window, the file-list object.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "host/base/crc32.h"
#include "tests/support/script_host.h"
#include "tests/support/js_literal.h"

using qvtest::RunScript;

namespace {

// Byte i is i * 31 + seed + (i >> 12), cut to eight bits. The shift term moves the pattern by one
// every 4096 bytes, so neighbouring 4 KiB stretches differ. CREATE_ALWAYS empties an existing
// file, which lets a test call this again to shrink one.
void WriteBytes(const std::wstring& path, size_t n, unsigned char seed = 7) {
    std::vector<unsigned char> data(n);
    for (size_t i = 0; i < n; ++i)
        data[i] = (unsigned char)(i * 31 + seed + (i >> 12));
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    // With n zero nothing is written, but the file has been created and stays empty; the
    // zero-length checksum case relies on that.
    if (n)
        WriteFile(f, data.data(), (DWORD)n, &written, nullptr);
    CloseHandle(f);
}

// Rebuilds in memory what WriteBytes puts on disk with its default seed, then sums the first n
// bytes. The formula and the 7 must stay equal to those in WriteBytes, and n must not exceed
// total.
uint32_t CrcOfFirst(size_t n, size_t total) {
    std::vector<unsigned char> data(total);
    for (size_t i = 0; i < total; ++i)
        data[i] = (unsigned char)(i * 31 + 7 + (i >> 12));
    return Crc32(data.data(), n);
}

}  // namespace

TEST(FilesScript, ShortFunctionsAndTheirResultTypes) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    std::wstring dir = qvtest::ScratchDirectory(L"short");
    // These three are quoted script literals with doubled backslashes, to be pasted into scripts.
    // Win32 calls in the test need the plain path, built again from dir.
    std::wstring a = Js(dir + L"\\a.bin"), b = Js(dir + L"\\b.bin"), missing = Js(dir + L"\\missing.bin");
    WriteBytes(dir + L"\\a.bin", 1000);
    // The expected number is 2^64. A double cannot hold 2^64 - 1 and rounds it to this same value,
    // so the script cannot tell the two apart.
    EXPECT_EQ(RunScript(L"GetFileSize(" + missing + L") === 18446744073709551616"), L"true");
    EXPECT_EQ(RunScript(L"GetFileSize('') === 18446744073709551616"), L"true");
    EXPECT_EQ(RunScript(L"GetFileSize(" + a + L")"), L"1000");
    EXPECT_EQ(RunScript(L"[IsFileExists(" + a + L"), IsFileExists(" + missing + L"), IsFileExists(" +
                        Js(dir) + L")].join()"),
              L"true,false,false");
    // A missing path and a directory also answer true, so true alone does not prove that somebody
    // holds the file open.
    EXPECT_EQ(RunScript(L"[IsFileBeLock(" + a + L"), IsFileBeLock(" + missing + L"), IsFileBeLock(" +
                        Js(dir) + L")].join()"),
              L"false,true,true");
    // This handle shares reading only, and that is enough for the file to count as locked. It has
    // to be closed before a.bin is rewritten and moved below.
    HANDLE held = CreateFileW((dir + L"\\a.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(RunScript(L"IsFileBeLock(" + a + L")"), L"true");
    CloseHandle(held);
    // The last argument 1 forbids overwriting, so the same call succeeds once and then gives 0.
    EXPECT_EQ(RunScript(L"CopyFile(" + a + L", " + b + L", 1)"), L"1");
    EXPECT_EQ(RunScript(L"CopyFile(" + a + L", " + b + L", 1)"), L"0");  // exists
    // The new length of 5 differs from the 1000 bytes already copied to b.bin, so the size read
    // after the move shows whose content survived.
    WriteBytes(dir + L"\\a.bin", 5);
    // Flags 3 combine MOVEFILE_REPLACE_EXISTING (1) and MOVEFILE_COPY_ALLOWED (2).
    EXPECT_EQ(RunScript(L"MoveFileEx(" + a + L", " + b + L", 3)"), L"1");  // replaces
    EXPECT_EQ(RunScript(L"GetFileSize(" + b + L") + ',' + IsFileExists(" + a + L")"), L"5,false");
    EXPECT_EQ(RunScript(L"DeleteFile(" + b + L") + ',' + DeleteFile(" + b + L")"), L"1,0");
    // Neither folder below dir exists, yet real figures are expected. Exact sizes vary by machine,
    // so only the key order and ui2 as the upper bound are checked.
    EXPECT_EQ(RunScript(L"var d = GetDiskFreeSpaceEx(" + Js(dir + L"\\below\\anything") +
                        L"); Object.keys(d).join() + ':' + (d.ui2 > 0 && d.ui1 <= d.ui2 && d.ui3 <= d.ui2)"),
              L"ui1,ui2,ui3:true");
    // This relies on the machine having no drive Q:. Failure still yields an object, with zeroes
    // in it.
    EXPECT_EQ(RunScript(L"var d = GetDiskFreeSpaceEx('Q:\\\\'); [d.ui1, d.ui2, d.ui3].join()"), L"0,0,0");
    qvtest::RemoveTree(dir);
}

TEST(FilesScript, DeleteDirectoryRemovesATreeSilently) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    std::wstring dir = qvtest::ScratchDirectory(L"deltree");
    CreateDirectoryW((dir + L"\\sub").c_str(), nullptr);
    // A file inside a subfolder makes the tree one that a plain RemoveDirectory would refuse.
    WriteBytes(dir + L"\\sub\\f.txt", 10);
    EXPECT_EQ(RunScript(L"DeleteDirectory(" + Js(dir) + L")"), L"0");
    EXPECT_EQ(GetFileAttributesW(dir.c_str()), INVALID_FILE_ATTRIBUTES);
    // The directory is already gone, so the repeated call must give something other than the 0 of
    // success.
    EXPECT_NE(RunScript(L"DeleteDirectory(" + Js(dir) + L")"), L"0");
}

// Each case: file size, then the reports "done,total,crc" expected.
TEST(FilesScript, ChecksumSyncAndAsyncAgree) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    std::wstring dir = qvtest::ScratchDirectory(L"crc");
    // 4 * 1024 * 1024 bytes, the step at which progress is expected to be reported.
    const size_t block = 4194304;
    // An empty file still gives one report, and an exact block gives one with no empty report
    // after it. One byte more gives two: the first carries the checksum of 4194304 bytes only, the
    // second that of all 4194305.
    struct Case {
        size_t size;
        std::vector<std::wstring> reports;
    } cases[] = {
        {0, {L"0,0,0"}},
        {block, {L"4194304,4194304," + std::to_wstring(CrcOfFirst(block, block))}},
        {block + 1,
         {L"4194304,4194305," + std::to_wstring(CrcOfFirst(block, block + 1)),
          L"4194305,4194305," + std::to_wstring(CrcOfFirst(block + 1, block + 1))}},
    };
    for (const Case& c : cases) {
        std::wstring path = dir + L"\\f" + std::to_wstring(c.size) + L".bin";
        WriteBytes(path, c.size);
        // Forward slashes in the asynchronous form are read as backslashes.
        std::wstring slashed = path;
        for (wchar_t& ch : slashed)
            if (ch == L'\\')
                ch = L'/';
        // The call answers true straight away and the reports arrive later, while messages are
        // pumped. Declaring reports afresh here drops those of the previous case.
        ASSERT_EQ(RunScript(L"var reports = []; GetFileCRC32(" + Js(slashed) +
                            L", function(done, total, crc) { reports.push([done, total, crc].join()); })"),
                  L"true");
        ASSERT_TRUE(qvtest::PumpUntil(
            [&] { return RunScript(L"reports.length") == std::to_wstring(c.reports.size()); }));
        qvtest::Pump(100);  // nothing more arrives
        std::wstring expected;
        // Builds the same text as the script's join, for instance
        // "4194304,4194305,X|4194305,4194305,Y" for the two-report case.
        for (const std::wstring& r : c.reports)
            expected += (expected.empty() ? L"" : L"|") + r;
        EXPECT_EQ(RunScript(L"reports.join('|')"), expected) << c.size;
        std::wstring last = c.reports.back();
        // Without a callback only the final checksum comes back, so it is compared with what
        // follows the last comma of the last report.
        EXPECT_EQ(RunScript(L"String(GetFileCRC32(" + Js(path) + L"))"), last.substr(last.rfind(L',') + 1));
    }
    // A missing file gives 0, just as an empty one does, so the checksum alone cannot tell them
    // apart.
    EXPECT_EQ(RunScript(L"GetFileCRC32(" + Js(dir + L"\\missing") + L")"), L"0");
    // A number in the callback's place gives false, not a checksum.
    EXPECT_EQ(RunScript(L"GetFileCRC32(" + Js(dir + L"\\missing") + L", 5)"), L"false");
    qvtest::RemoveTree(dir);
}

TEST(FilesScript, FileListObject) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    std::wstring dir = qvtest::ScratchDirectory(L"list");
    CreateDirectoryW((dir + L"\\sub").c_str(), nullptr);
    CreateDirectoryW((dir + L"\\sub\\deeper").c_str(), nullptr);
    WriteBytes(dir + L"\\top.rar", 3);
    WriteBytes(dir + L"\\top.txt", 4);
    WriteBytes(dir + L"\\sub\\deeper\\low.rar", 5);
    WriteBytes(dir + L"\\sub\\mid.rar", 6);

    // Clearing got first keeps an earlier answer from ending the wait at once. Each call passed in
    // must therefore store its result in got from the callback.
    auto list = [&](const std::wstring& call) {
        RunScript(L"var got = null; " + call);
        EXPECT_TRUE(qvtest::PumpUntil([&] { return RunScript(L"got !== null") == L"true"; }));
    };
    list(L"GetFileList(" + Js(dir) + L", '*.rar', function(l) { got = l; })");
    EXPECT_EQ(RunScript(L"got.count"), L"3");
    // Matches come level by level from the root down, although low.rar was created before mid.rar.
    EXPECT_EQ(RunScript(L"[got[0].fp, got[1].fp, got[2].fp].join('|')"),
              dir + L"\\top.rar|" + dir + L"\\sub\\mid.rar|" + dir + L"\\sub\\deeper\\low.rar");
    EXPECT_EQ(RunScript(L"Object.keys(got[0]).join()"), L"fp,fa,fs,ftc,fta,ftw");
    EXPECT_EQ(RunScript(L"[got[0].fs, got[1].fs, got[2].fs, (got[0].fa & 0x10)].join()"), L"3,6,5,0");
    // Times are whole seconds since 1970. The tolerance of 86400 seconds is a day, wider than any
    // time-zone offset, so this catches a wrong unit or epoch but not local time in place of UTC.
    EXPECT_EQ(RunScript(L"var now = Date.now() / 1000; Math.abs(got[0].ftw - now) < 86400 && "
                        L"Math.abs(got[0].ftc - now) < 86400 && got[0].ftw === Math.floor(got[0].ftw)"),
              L"true");
    // The result is no array and has no length, so pages must loop up to count.
    EXPECT_EQ(RunScript(L"Array.isArray(got) || 'length' in got"), L"false");

    // Only a path and a callback: everything, directories included.
    list(L"GetFileList(" + Js(dir) + L", function(l) { got = l; })");
    // Four files plus sub and sub\deeper; the "." and ".." entries are not counted.
    EXPECT_EQ(RunScript(L"got.count"), L"6");
    EXPECT_EQ(
        RunScript(L"var dirs = 0; for (var i = 0; i < got.count; i++) if (got[i].fa & 0x10) dirs++; dirs"),
        L"2");

    // The callback must run even when the directory does not exist, or the wait inside list would
    // fail.
    list(L"GetFileList(" + Js(dir + L"\\no such dir") + L", '*.rar', function(l) { got = l; })");
    EXPECT_EQ(RunScript(L"got.count + ',' + ('0' in got) + ',' + Object.keys(got).join()"), L"0,false,count");
    qvtest::RemoveTree(dir);
}
