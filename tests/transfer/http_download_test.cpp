// curl_http_download against the loopback test server (http_server.py,
// started by with_server.sh; its port arrives in QV_HTTP_PORT).
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <shellapi.h>
#include <string>
#include <vector>

#include "report_window.h"
#include "test_support.h"
#include "transfer/http_download.h"

namespace {

std::string Base() { return "http://127.0.0.1:" + Env("QV_HTTP_PORT"); }

size_t Collect(char* p, size_t s, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, s * n);
    return s * n;
}

// A plain GET of the server's control pages (/log, /reset).
std::string Fetch(const std::string& url) {
    std::string body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return body;
}

// The Range header of each logged request for a path ("-" when none).
std::vector<std::string> RangesFor(const std::string& path) {
    std::vector<std::string> ranges;
    std::string log = Fetch(Base() + "/log");
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        std::string line = log.substr(at, end - at);
        at = end == std::string::npos ? log.size() : end + 1;
        size_t space = line.rfind(' ');
        if (space != std::string::npos && line.substr(0, space) == path)
            ranges.push_back(line.substr(space + 1));
    }
    return ranges;
}

std::string Sidecar(const std::wstring& target) { return ReadWhole(target + L".json"); }

std::string SidecarText(uint64_t total, uint64_t stored) {
    return "{\"size_all\":" + std::to_string(total) + ",\"size_downloaded\":" + std::to_string(stored) +
           "}\n";
}

class HttpDownload : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Env("QV_HTTP_PORT").empty()) << "run through with_server.sh";
        folder = ScratchFolder(L"http");
        Fetch(Base() + "/reset");
    }

    // Starts a download and pumps until its last report (c == t, or the
    // worker gave up) has arrived; returns its reports.
    std::vector<Report> Run(const std::string& url, const std::wstring& target, int interval = 50,
                            DWORD ms = 60000) {
        window.Reports().clear();
        EXPECT_TRUE(StartHttpDownload(Widen(url).c_str(), target.c_str(), interval, window.Sink(42)));
        window.PumpUntil([&] { return Finished(); }, ms);
        window.Pump(300);  // nothing may follow the last report
        return window.Reports();
    }

    bool Finished() {
        auto& r = window.Reports();
        return !r.empty() && r.back().Number(0) == r.back().Number(1);
    }

    // Exactly one report has c == t, and it is the last one.
    static void ExpectOneCompletion(const std::vector<Report>& reports) {
        ASSERT_FALSE(reports.empty());
        int completions = 0;
        for (const Report& r : reports) {
            EXPECT_EQ(r.callback, 42u);
            ASSERT_EQ(r.values.size(), 2u);
            completions += r.Number(0) == r.Number(1);
        }
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(reports.back().Number(0), reports.back().Number(1));
    }

    std::wstring folder;
    ReportWindow window;
};

TEST_F(HttpDownload, SmallFileInOnePass) {
    std::wstring target = folder + L"sub\\small.torrent";
    auto reports = Run(Base() + "/data/700000", target);
    ExpectOneCompletion(reports);
    EXPECT_EQ(reports.back().Number(1), 700000);
    EXPECT_EQ(ReadWhole(target), Pattern(0, 700000));
    EXPECT_EQ(Sidecar(target), SidecarText(700000, 700000));
    EXPECT_EQ(RangesFor("/data/700000").size(), 1u);
}

TEST_F(HttpDownload, LargeFileInOneRequestAndInPassesWhenCut) {
    const uint64_t size = 5 << 20;
    std::wstring target = folder + L"five.bin";
    auto reports = Run(Base() + "/data/5242880", target);
    ExpectOneCompletion(reports);
    EXPECT_TRUE(ReadWhole(target) == Pattern(0, size));
    EXPECT_EQ(Sidecar(target), SidecarText(size, size));
    EXPECT_EQ(RangesFor("/data/5242880").size(), 1u);

    // Connections cut every 1,000,000 bytes: every pass asks for the bytes
    // after the ones stored before it.
    target = folder + L"cut.bin";
    reports = Run(Base() + "/data/5242880?drop=1000000", target);
    ExpectOneCompletion(reports);
    EXPECT_TRUE(ReadWhole(target) == Pattern(0, size));
    EXPECT_EQ(Sidecar(target), SidecarText(size, size));
    auto ranges = RangesFor("/data/5242880?drop=1000000");
    ASSERT_GE(ranges.size(), 6u);
    EXPECT_EQ(ranges[0], "-");
    uint64_t previous = 0;
    for (size_t i = 1; i < ranges.size(); ++i) {
        uint64_t from = std::stoull(ranges[i].substr(6));
        EXPECT_GT(from, previous);
        EXPECT_LT(from - previous, 1u << 20);
        previous = from;
    }
}

// Stored state, server behaviour, and what the download must end with.
struct Case {
    const char* name;
    const char* query;   // appended to /data/<size>
    uint64_t size;       // the server's file
    std::string target;  // bytes in the target before (npos-size = none)
    bool hasTarget;
    std::string sidecar;   // "" = none
    uint64_t expectTotal;  // t and c of the last report
    uint64_t expectStored;
    size_t expectRequests;  // 0 = not checked, ~0 = exactly none
};

TEST_F(HttpDownload, StoredStateAndServerBehaviour) {
    const Case cases[] = {
        // The sidecar disagrees with the file: start again from 0.
        {"mismatch", "", 300000, std::string(1000, 'x'), true, SidecarText(300000, 500), 300000, 300000, 1},
        // A sidecar this program did not write (nested past the parser's
        // limit, which threw through the download; sizes that are negative
        // or do not fit): start again from 0.
        {"sidecar-nested", "", 300000, std::string(1000, 'x'), true,
         std::string(1001, '[') + std::string(1001, ']'), 300000, 300000, 1},
        {"sidecar-negative", "", 300000, std::string(1000, 'x'), true,
         "{\"size_all\":300000,\"size_downloaded\":-1000}", 300000, 300000, 1},
        {"sidecar-huge", "", 300000, std::string(1000, 'x'), true,
         "{\"size_all\":1e300,\"size_downloaded\":18446744073709551615}", 300000, 300000, 1},
        // An empty target without a sidecar is complete: (0, 0), no request.
        {"empty", "", 300000, "", true, "", 0, 0, ~size_t(0)},
        // No length: the body is cut where the first pass ends.
        {"nolength", "?nolength", 3 << 20, "", false, "", 0, 0, 1},
        // A range request answered with 200 and the whole body: the bytes
        // already stored are passed over, the rest lands after them.
        {"norange", "?norange", 700000, Pattern(0, 300000), true, SidecarText(700000, 300000), 700000, 700000,
         1},
        // The same for a file larger than any buffer, from the start.
        {"norange-large", "?norange", 3 << 20, "", false, "", 3 << 20, 3 << 20, 1},
        // Connections dropped mid-body: each pass resumes where the last
        // one ended.
        {"drop", "?drop=400000", 2 << 20, "", false, "", 2 << 20, 2 << 20, 6},
        // An error page is data like any other body.
        {"404", "?status=404", 1000, "", false, "", 13, 13, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fetch(Base() + "/reset");
        std::wstring target = folder + Widen(c.name) + L".bin";
        if (c.hasTarget)
            WriteWhole(target, c.target);
        if (!c.sidecar.empty())
            WriteWhole(target + L".json", c.sidecar);
        std::string path = "/data/" + std::to_string(c.size) + c.query;
        auto reports = Run(Base() + path, target);
        ExpectOneCompletion(reports);
        std::string body = ReadWhole(target);
        if (std::string(c.name) == "nolength") {
            // Cut at the first pass: more than nothing, less than 1 MiB plus
            // one piece, and exactly the file's first bytes.
            EXPECT_GT(body.size(), 0u);
            EXPECT_LT(body.size(), (1u << 20) + 65536);
            EXPECT_EQ(reports.back().Number(1), (double)body.size());
            EXPECT_TRUE(body == Pattern(0, body.size()));
        } else {
            EXPECT_EQ(reports.back().Number(1), (double)c.expectTotal);
            EXPECT_EQ(reports.back().Number(0), (double)c.expectStored);
            if (std::string(c.name) == "404")
                EXPECT_EQ(body, "no such file\n");
            else
                EXPECT_TRUE(body == Pattern(0, c.expectStored)) << body.size();
        }
        size_t requests = RangesFor(path).size();
        if (c.expectRequests == ~size_t(0))
            EXPECT_EQ(requests, 0u);
        else if (std::string(c.name) == "drop")
            EXPECT_GE(requests, c.expectRequests);
        else
            EXPECT_EQ(requests, c.expectRequests);
    }
}

TEST_F(HttpDownload, NothingFetchedGivesZeroReportEmptyFileAndZeroSidecar) {
    // A port nobody listens on, and a scheme the library lacks.
    const std::string urls[] = {"http://127.0.0.1:9/nothing",
                                "https://127.0.0.1:" + Env("QV_HTTP_PORT") + "/data/1000"};
    int i = 0;
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        std::wstring target = folder + L"none" + std::to_wstring(i++) + L".bin";
        auto reports = Run(url, target);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Number(0), 0);
        EXPECT_EQ(reports[0].Number(1), 0);
        EXPECT_TRUE(FileExists(target));
        EXPECT_EQ(ReadWhole(target), "");
        EXPECT_EQ(Sidecar(target), SidecarText(0, 0));
    }
}

TEST_F(HttpDownload, GivesUpWhenTheServerStaysAway) {
    // A known total, then the server is gone: bounded retries, then a last
    // report with c != t, and nothing after it.
    std::wstring target = folder + L"gone.bin";
    WriteWhole(target, Pattern(0, 300000));
    WriteWhole(target + L".json", SidecarText(700000, 300000));
    window.Reports().clear();
    ASSERT_TRUE(StartHttpDownload(L"http://127.0.0.1:9/gone", target.c_str(), 100, window.Sink(42)));
    // The reporter stops only after the worker's last report.
    std::vector<Report>& r = window.Reports();
    auto lastSeen = [&] { return !r.empty() && r.size() > 1 && GetTickCount64() - r.back().tick > 2000; };
    window.PumpUntil([&] { return lastSeen(); }, 40000);
    ASSERT_FALSE(r.empty());
    size_t count = r.size();
    window.Pump(1000);
    EXPECT_EQ(r.size(), count) << "reports after the last one";
    for (const Report& report : r) {
        EXPECT_EQ(report.Number(0), 300000);
        EXPECT_EQ(report.Number(1), 700000);
    }
    EXPECT_EQ(ReadWhole(target), Pattern(0, 300000));
}

TEST_F(HttpDownload, StalledPassEndsAfterItsTimeAndTheNextOneResumes) {
    std::wstring target = folder + L"stall.bin";
    auto reports = Run(Base() + "/data/400000?stallonce=12", target, 500, 60000);
    ExpectOneCompletion(reports);
    EXPECT_TRUE(ReadWhole(target) == Pattern(0, 400000));
    // While the first pass stalled, the known total was reported repeatedly.
    ASSERT_GE(reports.size(), 10u);
    EXPECT_EQ(reports[0].Number(1), 400000);
    EXPECT_EQ(RangesFor("/data/400000?stallonce=12").size(), 2u);
}

TEST_F(HttpDownload, ReportIntervalDefaultsToHundredMilliseconds) {
    // Stored state with a known total, and a first pass that waits 2 s for
    // its body: the reporter repeats (stored, total) at its interval.
    struct {
        int interval;
        size_t low, high;
    } cases[] = {{0, 8, 40}, {-5, 8, 40}, {500, 2, 7}};
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.interval);
        std::wstring target = folder + L"interval" + std::to_wstring(n++) + L".bin";
        WriteWhole(target, Pattern(0, 1000));
        WriteWhole(target + L".json", SidecarText(5000, 1000));
        std::string url = Base() + "/data/5000?stallonce=2&i=" + std::to_string(n);
        auto reports = Run(url, target, c.interval, 30000);
        ExpectOneCompletion(reports);
        size_t waiting = 0;
        for (const Report& r : reports)
            waiting += r.Number(0) == 1000;
        EXPECT_GE(waiting, c.low);
        EXPECT_LE(waiting, c.high);
    }
}

// The child half of the resume test: downloads until it is killed.
int ChildDownload(const wchar_t* url, const wchar_t* target) {
    StartHttpDownload(url, target, 100, CallbackSink(nullptr, 0));
    Sleep(INFINITE);
    return 0;
}

TEST_F(HttpDownload, ResumesAfterTheProgramWasKilled) {
    std::wstring target = folder + L"killed.bin";
    std::wstring url = Widen(Base() + "/data/5242880?rate=2000000");
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" --child-download \"" + url + L"\" \"" + target + L"\"";
    STARTUPINFOW si{sizeof(si)};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // Kill it right after a pass has been stored (the next one takes ~0.5 s).
    bool stored = window.PumpUntil(
        [&] {
            std::string s = Sidecar(target);
            return !s.empty() && s.find("\"size_downloaded\":0}") == std::string::npos;
        },
        30000);
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    ASSERT_TRUE(stored);
    uint64_t kept = ReadWhole(target).size();
    ASSERT_EQ(Sidecar(target), SidecarText(5 << 20, kept));
    ASSERT_GT(kept, 0u);

    Fetch(Base() + "/reset");
    auto reports = Run(Base() + "/data/5242880", target);
    ExpectOneCompletion(reports);
    EXPECT_EQ(reports.front().Number(0), (double)kept);
    EXPECT_TRUE(ReadWhole(target) == Pattern(0, 5 << 20));
    auto ranges = RangesFor("/data/5242880");
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges[0], "bytes=" + std::to_string(kept) + "-");
}

}  // namespace

// Entry for the child process of the resume test; the googletest main runs
// otherwise.
struct ChildHook {
    ChildHook() {
        int argc = 0;
        wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
        if (argc == 4 && std::wstring(argv[1]) == L"--child-download")
            ExitProcess(ChildDownload(argv[2], argv[3]));
    }
} childHook;
