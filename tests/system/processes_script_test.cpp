// Processes, modules and the shell as pages call them, with the child
// program built beside this test (child MS CODE [MARKER]).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host/app/startup.h"
#include "tests/support/script_host.h"
#include "tests/support/js_literal.h"

using qvtest::RunScript;

namespace {
std::wstring Child() { return qvtest::TestDirectory() + L"\\child.exe"; }

// Starts the child with CreateProcess in script; the object is in p.
void StartChild(const std::wstring& arguments) {
    // A command line starts with the program's name, so "child " goes before the real arguments:
    // "1500 7" becomes "child 1500 7".
    std::wstring script = L"var p = CreateProcess(" + Js(Child()) + L", " + Js(L"child " + arguments) +
                          L", " + Js(qvtest::TestDirectory()) + L"); p.return";
    // A failed ASSERT leaves only this helper, and the calling test carries on with a p that holds
    // no running child.
    ASSERT_EQ(RunScript(script), L"1");
}

// Waits on handle with timeout through the script function; its report.
std::wstring WaitInScript(const std::wstring& handle, const std::wstring& timeout) {
    // Both parameters are pasted in as script expressions, so "p.hProcess" works as well as a
    // number. The result comes through the callback, which needs the message pumping below to
    // arrive.
    RunScript(L"var waited = null; WaitForSingleObject(" + handle + L", " + timeout +
              L", function(r) { waited = r; })");
    EXPECT_TRUE(qvtest::PumpUntil([] { return RunScript(L"waited !== null") == L"true"; }, 20000));
    return RunScript(L"waited");
}
}  // namespace

TEST(ProcessesScript, ChildFromCreateProcessRunsThenExits) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    // The child must outlive the checks made while it runs, hence 1500 ms; 7 is an exit code that
    // no default would produce.
    StartChild(L"1500 7");
    EXPECT_EQ(RunScript(L"Object.keys(p).join()"), L"return,dwProcessId,dwThreadId,hProcess,hThread");
    EXPECT_EQ(RunScript(L"p.dwProcessId > 0 && p.dwThreadId > 0 && p.hProcess > 0 && p.hThread > 0"),
              L"true");
    // 259 is STILL_ACTIVE, the code Windows gives for a process that has not ended.
    EXPECT_EQ(RunScript(L"GetExitCodeProcess(p.hProcess)"), L"259");
    // A timeout of 0 only polls and gives 258, WAIT_TIMEOUT. The next wait passes 4294967295,
    // INFINITE, and gets 0 once the process has ended, so the exit code read after it is final.
    EXPECT_EQ(WaitInScript(L"p.hProcess", L"0"), L"258");
    EXPECT_EQ(WaitInScript(L"p.hProcess", L"4294967295"), L"0");
    EXPECT_EQ(RunScript(L"GetExitCodeProcess(p.hProcess)"), L"7");
    // Each close gives 1, so the sum 2 shows that both worked. The script owns these handles, and
    // p.hProcess is of no use after this.
    EXPECT_EQ(RunScript(L"CloseHandle(p.hProcess) + CloseHandle(p.hThread)"), L"2");
    // 0x7777 is not expected to be an open handle. Here 4294967295 is the result WAIT_FAILED, not
    // the endless timeout of the same value.
    EXPECT_EQ(WaitInScript(L"0x7777", L"0"), L"4294967295");
}

TEST(ProcessesScript, FailuresGiveZeroes) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    // A failed start still returns an object with all its fields, so pages can test q.return
    // without checking for undefined.
    EXPECT_EQ(RunScript(L"var q = CreateProcess('C:\\\\no\\\\such.exe', 'such', 'C:\\\\'); "
                        L"[q.return, q.dwProcessId, q.dwThreadId, q.hProcess, q.hThread].join()"),
              L"0,0,0,0,0");
    EXPECT_EQ(RunScript(L"LoadLibrary('C:\\\\no\\\\such.dll') + ',' + FreeLibrary(0)"), L"0,0");
    EXPECT_EQ(RunScript(L"GetExitCodeProcess(0)"), L"0");
    // JSON.stringify puts quotes round the empty string, which sets it apart from a missing
    // result.
    EXPECT_EQ(RunScript(L"JSON.stringify(GetModuleBaseName(0, 0))"), L"\"\"");
}

TEST(ProcessesScript, HostInformationAndModules) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    // The copy is needed because path is reused for the current directory below.
    std::wstring exe = path;
    std::wstring base = exe.substr(exe.rfind(L'\\') + 1);
    EXPECT_EQ(RunScript(L"GetProcessPath()"), exe);
    EXPECT_EQ(RunScript(L"GetCommandLine()"), GetCommandLineW());
    GetCurrentDirectoryW(MAX_PATH, path);
    EXPECT_EQ(RunScript(L"GetCurrentDirectory()"), path);
    // 0x410 is PROCESS_QUERY_INFORMATION (0x400) with PROCESS_VM_READ (0x10), the rights the
    // module queries need. h stays open for the scripts that follow.
    EXPECT_EQ(RunScript(L"var h = OpenProcess(GetCurrentProcessId(), 0x410, 0); h > 0"), L"true");
    // Module 0 stands for the program itself. Case is ignored, since Windows may spell the same
    // path differently.
    EXPECT_EQ(lstrcmpiW(RunScript(L"GetModuleBaseName(h, 0)").c_str(), base.c_str()), 0);
    EXPECT_EQ(lstrcmpiW(RunScript(L"GetModuleFileNameEx(h, 0)").c_str(), exe.c_str()), 0);
    EXPECT_EQ(RunScript(L"/"
                        L"\\\\[^\\\\]+\\\\"
                        L"/.test(GetProcessImageFileName(h))"),
              L"true");
    // Module handles survive the trip through the script whole (above 4 GiB in
    // a 64-bit host).
    EXPECT_EQ(RunScript(L"var m = LoadLibrary('version.dll'); m > 0"), L"true");
    // The name has to be asked for before FreeLibrary, while m still refers to a loaded module.
    EXPECT_EQ(lstrcmpiW(RunScript(L"GetModuleBaseName(h, m)").c_str(), L"version.dll"), 0);
    EXPECT_EQ(RunScript(L"FreeLibrary(m)"), L"1");
    RunScript(L"CloseHandle(h)");
}

TEST(ProcessesScript, ShellExecuteExCallsBackAfterTheChildExits) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    std::wstring dir = qvtest::ScratchDirectory(L"shellex");
    std::wstring marker = dir + L"\\exited";
    // The callback looks for the marker at the moment it runs. The child lives for 800 ms before
    // writing it, so a callback made too early would store false.
    RunScript(L"var seen = null; ShellExecuteEx('open', " + Js(Child()) + L", " + Js(L"800 0 " + marker) +
              L", " + Js(dir) + L", 0, function() { seen = IsFileExists(" + Js(marker) + L"); })");
    EXPECT_TRUE(qvtest::PumpUntil([] { return RunScript(L"seen !== null") == L"true"; }, 20000));
    EXPECT_EQ(RunScript(L"seen"), L"true");  // the marker is written just before the child exits

    // Nothing could be started: called back at once.
    EXPECT_EQ(RunScript(L"var seen2 = 0; String(ShellExecuteEx('open', 'C:\\\\no\\\\such.exe', '', '', 0, "
                        L"function() { seen2++; }))"),
              L"undefined");
    EXPECT_TRUE(qvtest::PumpUntil([] { return RunScript(L"seen2") == L"1"; }, 10000));
    // ShellExecute reports success with a value above 32, so 32 or less means failure.
    EXPECT_LE(std::stoi(RunScript(L"ShellExecute('open', 'C:\\\\no\\\\such.exe', '', '', 0)")), 32);
    qvtest::RemoveTree(dir);
}

TEST(ProcessesScript, ExitSetsTheQuitRequest) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    // The request must still be clear here, or the check after exit() would prove nothing.
    EXPECT_FALSE(QuitRequested());
    // exit() returns to the script and only records the request; the process keeps running.
    EXPECT_EQ(RunScript(L"String(exit())"), L"undefined");
    EXPECT_TRUE(QuitRequested());
}
