// Start-up and shut-down of whole host programs: exit codes, where the
// engine comes from, the boot page. Each case runs a host program (built with
// its own pack) in a fresh folder, with engine copies beside it as the case
// says.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/script_host.h"

namespace {

struct Layout {
    bool engineBeside = false;     // wke.dll in the program directory
    bool engineInPlugins = false;  // wke.dll in plugins\ beside the program
};

// Runs <variant>.exe copied as quorvanebox.exe into a fresh folder with the
// layout; returns its exit code (or -1 on a time-out) and whether the boot
// page left its mark.
struct Outcome {
    DWORD exitCode = 0xFFFFFFFF;
    bool bootRan = false;
    bool workerOutlivedStatics = false;
};

Outcome RunVariant(const wchar_t* variant, const Layout& layout) {
    Outcome run;
    std::wstring dir = qvtest::ScratchDirectory(variant);
    std::wstring here = qvtest::TestDirectory();
    std::wstring exe = dir + L"\\quorvanebox.exe";
    EXPECT_TRUE(CopyFileW((here + L"\\variants\\" + variant + L".exe").c_str(), exe.c_str(), FALSE))
        << variant;
    if (layout.engineBeside) {
        EXPECT_TRUE(CopyFileW((here + L"\\wke.dll").c_str(), (dir + L"\\wke.dll").c_str(), FALSE));
    }
    if (layout.engineInPlugins) {
        CreateDirectoryW((dir + L"\\plugins").c_str(), nullptr);
        EXPECT_TRUE(CopyFileW((here + L"\\wke.dll").c_str(), (dir + L"\\plugins\\wke.dll").c_str(), FALSE));
    }
    STARTUPINFOW si{sizeof(si)};
    PROCESS_INFORMATION pi{};
    std::wstring command = L"\"" + exe + L"\"";
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si,
                        &pi)) {
        ADD_FAILURE() << "cannot start " << variant;
        return run;
    }
    if (WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 99);
        ADD_FAILURE() << variant << " did not end";
    } else {
        GetExitCodeProcess(pi.hProcess, &run.exitCode);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    run.bootRan = GetFileAttributesW((dir + L"\\boot-ran.txt").c_str()) != INVALID_FILE_ATTRIBUTES;
    run.workerOutlivedStatics =
        GetFileAttributesW((dir + L"\\worker-outlived-statics.txt").c_str()) != INVALID_FILE_ATTRIBUTES;
    qvtest::RemoveTree(dir);
    return run;
}

struct Case {
    const char* what;
    const wchar_t* variant;
    Layout layout;
    DWORD exitCode;
    bool bootRuns;
};

const Case kCases[] = {
    {"boot page asks to quit, other windows still open", L"quit", {}, 1, true},
    {"boot page closes its only window", L"close", {}, 1, true},
    {"boot page quits while a worker runs", L"busy", {}, 1, true},
    {"no wke.dll in the pack, one in plugins", L"nowke", {false, true}, 0, false},
    {"no wke.dll anywhere", L"nowke", {}, 0, false},
    {"no boot page", L"noboot", {}, 1, false},
    {"damaged wke.dll, nothing on disk", L"damaged", {}, 0, false},
    {"damaged wke.dll, one beside the program", L"damaged", {true, false}, 1, true},
    {"damaged wke.dll, one in plugins", L"damaged", {false, true}, 1, true},
};

TEST(Startup, ExitCodesAndEngineSources) {
    for (const Case& c : kCases) {
        Outcome run = RunVariant(c.variant, c.layout);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what;
        EXPECT_EQ(run.bootRan, c.bootRuns) << c.what;
        // A worker never runs on while the program's objects are destroyed.
        EXPECT_FALSE(run.workerOutlivedStatics) << c.what;
    }
}

}  // namespace
