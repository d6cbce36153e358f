// Timings for `make bench` (tools/bench.sh via bench_transfer.sh): runs one
// transfer through its Start* function with a stand-in page window and
// prints the wall time in seconds.
//   bench_transfer unzip <archive> <destination\>
//   bench_transfer un7z <archive> <destination>
//   bench_transfer download <url> <target>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "report_window.h"
#include "transfer/archive_plugin.h"
#include "transfer/http_download.h"
#include "transfer/zip_extract.h"

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 4)
        return 2;
    std::wstring mode = argv[1];
    ReportWindow window;
    auto& r = window.Reports();
    bool ok = false;
    LARGE_INTEGER start, end, frequency;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (mode == L"unzip") {
        StartUnzip(argv[2], L"", argv[3], window.Sink(1));
        ok =
            window.PumpUntil([&] { return !r.empty() && r.back().Number(0) == r.back().Number(1); }, 3600000);
    } else if (mode == L"un7z") {
        StartUn7z(argv[2], L"", L"", argv[3], 300, window.Sink(1));
        ok = window.PumpUntil([&] { return !r.empty() && r.back().Number(1) < 0; }, 3600000) &&
             r.back().Number(1) == -4;
    } else if (mode == L"download") {
        StartHttpDownload(argv[2], argv[3], 100, window.Sink(1));
        ok =
            window.PumpUntil([&] { return !r.empty() && r.back().Number(0) == r.back().Number(1); }, 3600000);
    }
    QueryPerformanceCounter(&end);
    double seconds = double(end.QuadPart - start.QuadPart) / frequency.QuadPart;
    std::printf("%s %.3f reports=%zu\n", ok ? "ok" : "failed", seconds, r.size());
    return ok ? 0 : 1;
}
