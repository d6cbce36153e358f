// curl_http_download (url, path, callback, interval)
//
// A download is a series of short passes. Each pass is one HTTP request for
// the bytes from the current end of the target; it collects at most 1 MiB
// in memory or runs at most ten seconds, then the bytes are written at the
// pass's offset and the sidecar "<path>.json" records the total and the
// stored size. Calling again with the same path resumes from the stored
// bytes when the sidecar and the file agree.
//
// Three threads share one job record (an ArgPack):
//   0 window (u64)   1 callback (i64)   2 url   3 path
//   4 report interval (int); 0 once the worker has finished
//   5 c, bytes stored (plus bytes received in the running pass)
//   6 t, total size, 0 until learnt      7 offset of the running pass
// The worker writes 4..7, the progress reporter reads them; each is one
// aligned 64-bit value accessed atomically.
//
// Beyond the plain design:
// - a pass that stores nothing new is retried after a growing pause; after
//   kMaxIdlePasses such passes in a row the worker gives up, and the script
//   gets one last report with c != t;
// - the completion report (c == t) is sent exactly once, by the reporter,
//   after the worker has stored every byte and finished;
// - a server that answers a range request with 200 and the whole body has
//   that body written from offset 0 (the download restarts), never at the
//   pass's offset;
// - a negative interval counts as the default, like 0.
#include "transfer/http_download.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <json/json.h>

#include "argpack.h"
#include "bridge.h"
#include "transfer/file_region.h"

namespace {

enum JobItem : uint32_t {
    kWindow, kCallback, kUrl, kPath, kInterval, kStored, kTotal, kOffset, kJobItems
};

constexpr int kDefaultInterval = 100;
constexpr size_t kPassLimit = 1048576;        // a pass keeps fewer bytes than this
constexpr long kPassSeconds = 10;
constexpr int kMaxIdlePasses = 5;             // retries without progress
constexpr DWORD kFirstRetryPause = 250;       // doubles after each idle pass

// ---- Atomic access to the shared items ----

double LoadDouble(ArgPack* job, uint32_t item) {
    return std::atomic_ref<double>(job->Item(item).dblVal).load();
}

void StoreDouble(ArgPack* job, uint32_t item, double value) {
    std::atomic_ref<double>(job->Item(item).dblVal).store(value);
}

bool WorkerFinished(ArgPack* job) {
    return std::atomic_ref<LONG>(job->Item(kInterval).lVal).load() == 0;
}

void MarkWorkerFinished(ArgPack* job) {
    std::atomic_ref<LONG>(job->Item(kInterval).lVal).store(0);
}

uint64_t StoredSize(const wchar_t* path) {
    return xfer::ReadFileRegion(path, nullptr, 0, 0);
}

// ---- The sidecar ----

std::wstring SidecarPath(ArgPack* job) {
    return std::wstring(job->String(kPath) ? job->String(kPath) : L"") + L".json";
}

// Reads (total, stored); zeros when the sidecar is missing or malformed.
void ReadSidecar(const std::wstring& path, int64_t& total, int64_t& stored) {
    total = stored = 0;
    uint64_t size = xfer::ReadFileRegion(path.c_str(), nullptr, 0, 0);
    if (size == xfer::kNoFile || size == 0 || size > (1u << 20))
        return;
    std::string text(size, '\0');
    xfer::ReadFileRegion(path.c_str(), text.data(), 0, (uint32_t)size);
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, nullptr) || !root.isObject())
        return;
    const Json::Value& all = root["size_all"];
    const Json::Value& done = root["size_downloaded"];
    if (!all.isNumeric() || !done.isNumeric())
        return;
    total = all.isDouble() ? (int64_t)all.asDouble() : all.asInt64();
    stored = done.isDouble() ? (int64_t)done.asDouble() : done.asInt64();
}

// One compact line: {"size_all":T,"size_downloaded":C}
bool WriteSidecar(const std::wstring& path, double total, double stored) {
    Json::Value root(Json::objectValue);
    root["size_all"] = (Json::UInt64)total;
    root["size_downloaded"] = (Json::UInt64)stored;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::string line = Json::writeString(builder, root) + "\n";
    return xfer::WriteFileRegionRetrying(path.c_str(), line.data(), 0, line.size(),
                                         CREATE_ALWAYS) != xfer::kNoFile;
}

// ---- One pass ----

struct Pass {
    ArgPack* job;
    std::vector<char> data;
};

size_t AppendToPass(char* piece, size_t size, size_t count, void* userdata) {
    Pass* pass = static_cast<Pass*>(userdata);
    size_t n = size * count;
    if (!pass->data.empty() && pass->data.size() + n >= kPassLimit)
        return 0;  // the library ends the pass with a write error
    pass->data.insert(pass->data.end(), piece, piece + n);
    return n;
}

// Counts the bytes the pass keeps, not those received: the read that ends a
// pass is dropped, and the count must not run ahead of what will be stored.
int PassProgress(void* userdata, curl_off_t total, curl_off_t, curl_off_t, curl_off_t) {
    Pass* pass = static_cast<Pass*>(userdata);
    ArgPack* job = pass->job;
    StoreDouble(job, kStored, LoadDouble(job, kOffset) + (double)pass->data.size());
    if ((double)total > LoadDouble(job, kTotal))
        StoreDouble(job, kTotal, (double)total);
    return 0;
}

// Runs one request from the pass's offset; returns the HTTP status (0 when
// no response arrived).
long RunPass(Pass& pass, const std::string& url) {
    CURL* curl = curl_easy_init();
    if (!curl)
        return 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kPassSeconds);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendToPass);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &pass);
    // Large reads: every receive is a round trip through the system layer.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, (curl_off_t)LoadDouble(pass.job, kOffset));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, PassProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &pass);
    curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return status;
}

// ---- The progress reporter ----

void Report(ArgPack* job, double c, double t) {
    ArgPack* report = job->NewReport();
    if (!report)
        return;
    report->AppendDouble(c);
    report->AppendDouble(t);
    DeliverReport(report);
}

// Reports every interval while the worker runs and a total is known, then one
// last report once the worker has finished. While the worker runs, a report
// never shows c == t: the last bytes may still be on their way to the disk.
DWORD WINAPI ReporterThread(void* param) {
    ArgPack* job = static_cast<ArgPack*>(param);
    DWORD interval = (DWORD)job->Item(kInterval).lVal;
    for (;;) {
        bool finished = WorkerFinished(job);
        double c = LoadDouble(job, kStored), t = LoadDouble(job, kTotal);
        if (finished) {
            Report(job, c, t);
            break;
        }
        if (t != 0 && c != t)
            Report(job, c, t);
        // Sleep the interval in slices so the last report is not held back.
        for (DWORD slept = 0; slept < interval && !WorkerFinished(job); slept += 20)
            Sleep(interval - slept < 20 ? interval - slept : 20);
    }
    job->Release();
    return 0;
}

// ---- The worker ----

DWORD WINAPI DownloadWorker(void* param) {
    ArgPack* job = static_cast<ArgPack*>(param);
    const wchar_t* path = job->String(kPath);
    std::string url = Utf8(job->String(kUrl) ? job->String(kUrl) : L"");
    std::wstring sidecar = SidecarPath(job);

    // Trust the stored bytes only when the sidecar agrees with the file.
    int64_t total, stored;
    ReadSidecar(sidecar, total, stored);
    if ((int64_t)StoredSize(path) != stored) {
        total = stored = 0;
        DeleteFileW(path);
    }
    StoreDouble(job, kTotal, (double)total);
    StoreDouble(job, kOffset, (double)stored);
    StoreDouble(job, kStored, (double)stored);

    job->AddRef();
    if (!StartWorker(job, ReporterThread)) {
        MarkWorkerFinished(job);
        job->Release();
        return 0;
    }

    int idlePasses = 0;
    DWORD pause = kFirstRetryPause;
    for (;;) {
        uint64_t before = StoredSize(path);
        double t = LoadDouble(job, kTotal);
        if (LoadDouble(job, kStored) == t && (double)before == t)
            break;  // complete: every byte is in the file

        Pass pass{job, {}};
        pass.data.reserve(kPassLimit);
        double offset = LoadDouble(job, kOffset);
        long status = RunPass(pass, url);
        if (LoadDouble(job, kTotal) == 0)
            StoreDouble(job, kTotal, (double)pass.data.size());

        // A 200 to a range request carries the body from its first byte.
        bool restart = offset > 0 && status == 200;
        xfer::CreateParentDirectories(path);
        const char* bytes = pass.data.empty() ? "" : pass.data.data();
        if (xfer::WriteFileRegionRetrying(path, bytes, restart ? 0 : (uint64_t)offset,
                                          pass.data.size(),
                                          restart ? CREATE_ALWAYS : OPEN_ALWAYS) == xfer::kNoFile)
            break;  // the target stays unwritable: give up
        uint64_t after = StoredSize(path);
        if (after == xfer::kNoFile)
            after = 0;
        StoreDouble(job, kOffset, (double)after);
        StoreDouble(job, kStored, (double)after);
        if (!WriteSidecar(sidecar, LoadDouble(job, kTotal), (double)after))
            break;

        t = LoadDouble(job, kTotal);
        bool progressed = before == xfer::kNoFile ? after > 0 : after > before;
        if (progressed && (t == 0 || (double)after <= t)) {
            idlePasses = 0;
            pause = kFirstRetryPause;
        } else if ((double)after != t) {
            if (++idlePasses > kMaxIdlePasses)
                break;
            Sleep(pause);
            pause *= 2;
        }
    }

    // The reporter's last report shows what is stored now.
    uint64_t size = StoredSize(path);
    StoreDouble(job, kStored, size == xfer::kNoFile ? 0 : (double)size);
    MarkWorkerFinished(job);
    job->Release();
    return 0;
}

}  // namespace

bool StartHttpDownload(HWND window, int64_t callback, const wchar_t* url, const wchar_t* path,
                       int interval) {
    // The library's process-wide set-up, before any worker creates a handle.
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_ALL); });

    ArgPack* job = ArgPack::CreateJob(window, (uint64_t)callback);
    if (!job)
        return false;
    if (!job->Resize(kJobItems)) {
        job->Release();
        return false;
    }
    job->Item(kUrl).vt = VT_BSTR;
    job->Item(kUrl).bstrVal = SysAllocString(url ? url : L"");
    job->Item(kPath).vt = VT_BSTR;
    job->Item(kPath).bstrVal = SysAllocString(path ? path : L"");
    job->Item(kInterval).vt = VT_INT;
    job->Item(kInterval).llVal = 0;
    job->Item(kInterval).lVal = interval > 0 ? interval : kDefaultInterval;
    for (uint32_t item : {kStored, kTotal, kOffset}) {
        job->Item(item).vt = VT_R8;
        job->Item(item).dblVal = 0;
    }
    return StartWorker(job, DownloadWorker);
}

jsValue WKE_CALL js_curl_http_download(jsExecState es) {
    std::wstring url = ArgString(es, 0) ? ArgString(es, 0) : L"";
    std::wstring path = ArgString(es, 1) ? ArgString(es, 1) : L"";
    StartHttpDownload(CallingWindowHandle(es), Arg(es, 2), url.c_str(), path.c_str(),
                      ArgInt(es, 3));
    return ResultUndefined();
}
