// The key store, named mappings, events, mutexes and environment as pages see
// them: result types (undefined vs "", numbers vs strings) and the cases the
// process-controller page relies on.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/script_host.h"
#include "tests/support/js_literal.h"

using qvtest::RunScript;

namespace {
std::wstring Unique(const wchar_t* what) {
    // Includes the process id, so that parallel runs do not share kernel objects.
    return L"qv-script-" + std::to_wstring(GetCurrentProcessId()) + L"-" + what;
}
}  // namespace

TEST(KeyStore, UnsetIsEmptyTextAndValuesAreStoredAsText) {
    // Each test starts the host itself, so any of them can run alone under a filter.
    ASSERT_TRUE(qvtest::StartScriptHost());
    // JSON.stringify keeps the types apart: an empty string gives two quotes, undefined does not,
    // and the stored 1 below comes back quoted as text.
    EXPECT_EQ(RunScript(L"JSON.stringify(GetKeyString('never set'))"), L"\"\"");
    EXPECT_EQ(RunScript(L"SetKeyString('n', 1); JSON.stringify(GetKeyString('n'))"), L"\"1\"");
    EXPECT_EQ(RunScript(L"SetKeyString('n', 'two'); GetKeyString('n')"), L"two");
    EXPECT_EQ(RunScript(L"String(SetKeyString('u', 'x'))"), L"undefined");
}

TEST(FileMappingScript, CreateReadWriteClose) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    // Js supplies the quoted script literal, so the name is pasted into the scripts without quotes
    // of its own.
    std::wstring name = Js(Unique(L"map"));
    // A missing mapping reads as undefined, whereas a fresh one reads as "" further down; pages
    // can tell the two apart.
    EXPECT_EQ(RunScript(L"String(ReadFileMapping(" + name + L"))"), L"undefined");
    EXPECT_EQ(RunScript(L"String(WriteFileMapping(" + name + L", 'x', 0))"), L"undefined");
    EXPECT_EQ(RunScript(L"CreateFileMapping(" + name + L")"), L"183");
    // The name exists already, so the answer is 1 even though another size is asked for.
    EXPECT_EQ(RunScript(L"CreateFileMapping(" + name + L", 100)"), L"1");
    EXPECT_EQ(RunScript(L"JSON.stringify(ReadFileMapping(" + name + L"))"), L"\"\"");
    struct Case {
        int written, read;
    } cases[] = {{2047, 2047}, {2048, 2047}, {0, 0}, {12, 12}};
    for (const Case& c : cases) {
        // 'ab'.repeat(n) has 2n characters and substr cuts it to n: for 12, 24 become 12. The text
        // read back is compared with a 4000-character pattern cut to its length, so both the
        // length and the contents are checked.
        std::wstring script = L"WriteFileMapping(" + name + L", 'ab'.repeat(" + std::to_wstring(c.written) +
                              L").substr(0, " + std::to_wstring(c.written) + L")); var r = ReadFileMapping(" +
                              name + L"); r.length + ':' + (r === 'ab'.repeat(2000).substr(0, r.length))";
        EXPECT_EQ(RunScript(script), std::to_wstring(c.read) + L":true") << c.written;
    }
    EXPECT_EQ(RunScript(L"CloseFileMapping(" + name + L")"), L"1");
    EXPECT_EQ(RunScript(L"CloseFileMapping(" + name + L")"), L"0");
    EXPECT_EQ(RunScript(L"String(ReadFileMapping(" + name + L"))"), L"undefined");
    // The size must arrive with more than 32 bits. Cut to 32 it would be 0, the default size, and
    // the call would succeed with 183.
    EXPECT_EQ(RunScript(L"CreateFileMapping(" + name + L", 4294967296)"), L"0");
}

TEST(FileMappingScript, SecondProcessFindsTheMapping) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    std::wstring name = Unique(L"instance");
    std::wstring child = qvtest::TestDirectory() + L"\\mapping_child.exe";
    EXPECT_EQ(RunScript(L"CreateFileMapping(" + Js(name) + L")"), L"183");
    // The first word of the command line only fills the program name's place, so the mapping name
    // becomes the child's argv[1]. The variable p is global and stays available to the later
    // scripts.
    std::wstring start = L"var p = CreateProcess(" + Js(child) + L", " + Js(L"mapping_child " + name) +
                         L", " + Js(qvtest::TestDirectory()) + L"); p.return";
    ASSERT_EQ(RunScript(start), L"1");
    // Script results come back as text, so the handle is parsed from its decimal form. It can be
    // used here because the script host runs in this process.
    HANDLE process = (HANDLE)(intptr_t)std::stoll(RunScript(L"p.hProcess"));
    // The exit code is final only once the child has ended; asked earlier, it would be
    // STILL_ACTIVE.
    ASSERT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(RunScript(L"GetExitCodeProcess(p.hProcess)"), L"1");
    RunScript(L"CloseHandle(p.hProcess); CloseHandle(p.hThread); CloseFileMapping(" + Js(name) + L")");
}

TEST(SyncObjects, EventsAndMutexes) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    std::wstring name = Js(Unique(L"event"));
    EXPECT_EQ(RunScript(L"var e = CreateEvent(1, 0, " + name + L"); e > 0"), L"true");
    // 0x1F0003 is EVENT_ALL_ACCESS, which includes the right to wait that the check below needs.
    EXPECT_EQ(RunScript(L"var o = OpenEvent(0x1F0003, 0, " + name + L"); o > 0"), L"true");
    HANDLE opened = (HANDLE)(intptr_t)std::stoll(RunScript(L"o"));
    // A timeout of 0 only polls, so an unset event gives WAIT_TIMEOUT at once.
    EXPECT_EQ(WaitForSingleObject(opened, 0), (DWORD)WAIT_TIMEOUT);  // initially not set
    // Both handles refer to one event but each needs its own close; a zero handle reports 0.
    EXPECT_EQ(RunScript(L"CloseHandle(e) + ',' + CloseHandle(o) + ',' + CloseHandle(0)"), L"1,1,0");
    EXPECT_EQ(RunScript(L"OpenEvent(0x1F0003, 0, " + Js(Unique(L"no-event")) + L")"), L"0");
    EXPECT_EQ(RunScript(L"var m = CreateMutex(" + Js(Unique(L"mutex")) + L", 1); m > 0"), L"true");
    EXPECT_EQ(RunScript(L"CloseHandle(m)"), L"1");
}

TEST(Environment, VariablesAndProcessId) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    EXPECT_EQ(RunScript(L"SetEnvironmentVariable('QV_SCRIPT_VAR', 'value')"), L"1");
    EXPECT_EQ(RunScript(L"GetEnvironmentVariable('QV_SCRIPT_VAR')"), L"value");
    wchar_t value[16] = L"";
    // Read through Windows itself, to show that the script changed the environment of the process
    // and not a copy of its own.
    GetEnvironmentVariableW(L"QV_SCRIPT_VAR", value, 16);
    EXPECT_STREQ(value, L"value");
    // An unset variable gives "", so a page cannot tell it from an empty one.
    EXPECT_EQ(RunScript(L"JSON.stringify(GetEnvironmentVariable('QV_NEVER_SET_VAR'))"), L"\"\"");
    EXPECT_EQ(RunScript(L"GetCurrentProcessId()"), std::to_wstring(GetCurrentProcessId()));
}
