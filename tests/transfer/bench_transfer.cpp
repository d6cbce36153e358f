// Runs one transfer through its Start* function with a stand-in page window
// and prints how it ended and the wall time in seconds. Used by `make bench`
// (tools/bench.sh via bench_transfer.sh) and by the kill and full-disk test.
//   bench_transfer unzip <archive> <destination\> [<quiet s>]
//   bench_transfer un7z <archive> <destination> [<quiet s>]
//   bench_transfer download <url> <target> [<quiet s>]
// Output: "ok <seconds> reports=<n>" after the completion report; "failed
// <seconds> reports=<n> last=<values>" when the transfer reported a failure,
// or when no report arrived for <quiet s> seconds (default: an hour) before
// it completed. With QV_TRANSFER_PROGRESS set in the environment it also
// prints "progress <done> <total>" for every report (the kill test kills at
// a point of the progress).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <functional>
#include <string>

#include "host/base/process_state.h"
#include "host/base/worker.h"
#include "report_window.h"
#include "transfer/archive_plugin.h"
#include "transfer/http_download.h"
#include "transfer/zip_extract.h"

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 4 && argc != 5)
        return 2;
    std::wstring mode = argv[1];
    // It stands in for the program in the build folder, whose plugins folder
    // the host loads the archive plugin from.
    wchar_t self[MAX_PATH] = {}, root[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    GetFullPathNameW((std::wstring(self) + L"\\..\\..\\..").c_str(), MAX_PATH, root, nullptr);
    SetProgramDirectory(root);
    DWORD quiet = argc == 5 ? (DWORD)_wtoi(argv[4]) * 1000 : 3600000;
    ReportWindow window;
    auto& r = window.Reports();
    LARGE_INTEGER start, end, frequency;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    bool progress = GetEnvironmentVariableW(L"QV_TRANSFER_PROGRESS", nullptr, 0) != 0;
    if (progress) {
        // un7z reports (text, result, done, total); the others (done, total).
        size_t at = mode == L"un7z" ? 2 : 0;
        window.onReport = [at](const Report& x) {
            std::printf("progress %.0f %.0f\n", x.Number(at), x.Number(at + 1));
            std::fflush(stdout);
        };
    }
    // done: the transfer ended (either way); ok: it completed.
    std::function<bool(bool&)> ended;
    if (mode == L"unzip") {
        StartUnzip(argv[2], L"", argv[3], window.Sink(1));
        ended = [&](bool& ok) { return ok = !r.empty() && r.back().Number(0) == r.back().Number(1); };
    } else if (mode == L"un7z") {
        // Reports at most every 300 ms as a page asks for them; every block's
        // when the progress is watched (a whole extraction may take less).
        StartUn7z(argv[2], L"", L"", argv[3], progress ? 0 : 300, window.Sink(1));
        ended = [&](bool& ok) {
            if (r.empty() || r.back().Number(1) >= 0)
                return false;
            ok = r.back().Number(1) == -4;
            return true;
        };
    } else if (mode == L"download") {
        StartHttpDownload(argv[2], argv[3], 100, window.Sink(1));
        ended = [&](bool& ok) { return ok = !r.empty() && r.back().Number(0) == r.back().Number(1); };
    } else {
        return 2;
    }
    bool ok = false;
    size_t seen = 0;
    for (;;) {
        if (window.PumpUntil([&] { return ended(ok) || r.size() != seen; }, quiet) && !ended(ok)) {
            seen = r.size();
            continue;
        }
        break;
    }
    QueryPerformanceCounter(&end);
    double seconds = double(end.QuadPart - start.QuadPart) / frequency.QuadPart;
    std::string last;
    if (!r.empty())
        for (size_t i = 0; i < r.back().values.size(); ++i)
            last += (i ? "," : "") + std::to_string((long long)r.back().Number(i));
    std::printf("%s %.3f reports=%zu last=%s\n", ok ? "ok" : "failed", seconds, r.size(), last.c_str());
    std::fflush(stdout);
    // The transfer's threads end right after its last report; the C runtime's
    // exit must not run beside them. One that does not end (a transfer given
    // up on as quiet) is stopped by ExitProcess.
    if (!window.PumpUntil([] { return WaitForWorkers(0); }, 10000))
        ExitProcess(ok ? 0 : 1);
    return ok ? 0 : 1;
}
