// make bench: the game-link round trip from a page: quix_IO_RunGame() ->
// the demo game (another process) takes the command and reports -> the
// page's callback has run. Prints the median and the mean of 2,000 trips.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/script_host.h"

using qvtest::RunScript;

static int Results() { return std::stoi(RunScript(L"n")); }

// Dispatches messages until the page has seen `want` results; wakes at once
// for a sent message.
static bool WaitResults(int want, DWORD ms) {
    DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (Results() >= want)
            return true;
        if (GetTickCount() - start > ms)
            return false;
        MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

int main() {
    if (!qvtest::StartScriptHost())
        return 1;
    RunScript(L"var n = 0; quix_IO_Init(function(ok, text) { n++; }, 0)");
    std::wstring cmd = L"\"" + qvtest::TestDirectory() + L"\\quix_demo_game.exe\" --idle-exit 20";
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    // Without a console: the game's log would be timed too.
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si,
                        &pi))
        return 1;
    // Warm up: the watcher finds the game's event (it looks once a second).
    RunScript(L"quix_IO_RunGame()");
    if (!WaitResults(1, 15000)) {
        std::printf("game link: no result from the demo game\n");
        TerminateProcess(pi.hProcess, 1);
        return 1;
    }
    const int trips = 2000;
    std::vector<double> us;
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    for (int i = 0; i < trips; ++i) {
        QueryPerformanceCounter(&t0);
        RunScript(L"quix_IO_RunGame()");
        if (!WaitResults(i + 2, 5000)) {
            std::printf("game link: trip %d lost\n", i);
            break;
        }
        QueryPerformanceCounter(&t1);
        us.push_back(double(t1.QuadPart - t0.QuadPart) * 1e6 / double(f.QuadPart));
    }
    TerminateProcess(pi.hProcess, 0);
    if (us.empty())
        return 1;
    double sum = 0;
    for (double v : us)
        sum += v;
    std::sort(us.begin(), us.end());
    std::printf(
        "game link round trip (page -> demo game -> page callback), %zu trips: median %.0f us, mean %.0f us, "
        "p99 %.0f us\n",
        us.size(), us[us.size() / 2], sum / us.size(), us[us.size() * 99 / 100]);
    return 0;
}
