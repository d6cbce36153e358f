// Runs one extraction the way a page runs it: the script functions unzip
// and un7z called from a page's script in the host (the engine, the bound
// function table, a window), each report delivered to the script's
// callback; timed from the call to the last report, as the script sees
// them (the page's clock). Used by `make bench` beside bench_transfer (the
// worker alone, with a stand-in window).
//   bench_page_transfer unzip <archive> <destination\>
//   bench_page_transfer un7z <archive> <destination>
// Output: "ok <seconds> reports=<n>" after the completion report, "failed
// <seconds> reports=<n>" after a failure report (or none for an hour).
// It stands in for the program in the build folder (un7z loads
// plugins\arcx.dll from there).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "host/base/process_state.h"
#include "host/base/worker.h"
#include "tests/support/js_literal.h"
#include "tests/support/script_host.h"

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 4)
        return 2;
    std::wstring mode = argv[1], archive = argv[2], destination = argv[3];
    if (!qvtest::StartScriptHost())
        return 3;
    // It stands in for the program in the build folder, whose plugins folder
    // the host loads the archive plugin from.
    wchar_t self[MAX_PATH] = {}, root[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    GetFullPathNameW((std::wstring(self) + L"\\..\\..\\..").c_str(), MAX_PATH, root, nullptr);
    SetProgramDirectory(root);
    // The callbacks do what a page's do: count, note the time, and look for
    // the end (unzip: c == t; un7z: r == -4 finished, r < 0 failed).
    std::wstring call;
    if (mode == L"unzip")
        call = L"unzip(" + Js(archive) + L", '', " + Js(destination) +
               L", function (c, t) { qvReports++; qvLast = Date.now(); if (c == t) qvDone = 1; })";
    else if (mode == L"un7z")
        call = L"un7z(" + Js(archive) + L", '', '', " + Js(destination) +
               L", function (f, r, c, t) { qvReports++; qvLast = Date.now();"
               L" if (r == -4) qvDone = 1; else if (r < 0) qvDone = 2; }, 500)";
    else
        return 2;
    qvtest::RunScript(L"qvReports = 0; qvDone = 0; qvStart = Date.now(); qvLast = qvStart; " + call + L"; 0");
    // The host's main loop: sent reports are taken the moment they arrive
    // (a loop that sleeps when idle would delay each by its sleep). The
    // end is polled now and then; the time is taken in the callback itself.
    DWORD lastPoll = GetTickCount(), begin = lastPoll;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        DWORD now = GetTickCount();
        if (now - lastPoll >= 50) {
            lastPoll = now;
            if (qvtest::RunScript(L"String(qvDone)") != L"0" || now - begin > 3600000)
                break;
        }
        MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    bool ok = qvtest::RunScript(L"String(qvDone)") == L"1";
    std::wstring ms = qvtest::RunScript(L"String(qvLast - qvStart)");
    std::wstring reports = qvtest::RunScript(L"String(qvReports)");
    std::printf("%s %.3f reports=%ls\n", ok ? "ok" : "failed", _wtof(ms.c_str()) / 1000.0, reports.c_str());
    std::fflush(stdout);
    if (!qvtest::PumpUntil([] { return WaitForWorkers(0); }, 10000))
        ExitProcess(ok ? 0 : 1);
    ExitProcess(ok ? 0 : 1);
}
