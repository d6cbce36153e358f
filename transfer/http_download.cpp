// curl_http_download (url, path, callback, interval)
//
// A download is a series of short passes. Each pass is one HTTP request for
// the bytes from the current end of the target; it collects at most 1 MiB
// in memory or runs at most ten seconds, then the bytes are written at the
// pass's offset and the sidecar "<path>.json" records the total and the
// stored size. Calling again with the same path resumes from the stored
// bytes when the sidecar and the file agree.
//
// Two threads share one job record (HttpJob): the worker writes its
// progress fields, the progress reporter reads them; each is atomic.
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
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <json/json.h>

#include "host/base/file_helpers.h"
#include "host/base/worker.h"
#include "host/bridge/delivery.h"
#include "host/bridge/bridge.h"
#include "host/base/file_helpers.h"

namespace {

constexpr int kDefaultInterval = 100;
constexpr size_t kPassLimit = 1048576;  // a pass keeps fewer bytes than this
constexpr long kPassSeconds = 10;
constexpr int kMaxIdlePasses = 5;        // retries without progress
constexpr DWORD kFirstRetryPause = 250;  // doubles after each idle pass

// ---- The job ----

struct HttpJob {
    std::wstring url, path;
    DWORD interval;
    ReportSink report;
    std::atomic<bool> finished{false};  // the worker is done with the file
    std::atomic<double> stored{0};      // c: bytes stored (plus those of the running pass)
    std::atomic<double> total{0};       // t: total size, 0 until learnt
    std::atomic<double> offset{0};      // where the running pass writes
};

uint64_t StoredSize(const wchar_t* path) { return ReadFileRegion(path, nullptr, 0, 0); }

// ---- The sidecar ----

std::wstring SidecarPath(const HttpJob& job) { return job.path + L".json"; }

// Reads (total, stored); zeros when the sidecar is missing or malformed.
void ReadSidecar(const std::wstring& path, int64_t& total, int64_t& stored) {
    total = stored = 0;
    uint64_t size = ReadFileRegion(path.c_str(), nullptr, 0, 0);
    if (size == kFileFailure || size == 0 || size > (1u << 20))
        return;
    std::string text(size, '\0');
    ReadFileRegion(path.c_str(), text.data(), 0, (uint32_t)size);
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
    return WriteFileRegionRetrying(path.c_str(), line.data(), 0, line.size(), CREATE_ALWAYS) != kFileFailure;
}

// ---- One pass ----

struct Pass {
    HttpJob* job;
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
    HttpJob& job = *pass->job;
    job.stored = job.offset + (double)pass->data.size();
    if ((double)total > job.total)
        job.total = (double)total;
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
    curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, (curl_off_t)pass.job->offset.load());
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

// Reports every interval while the worker runs and a total is known, then one
// last report once the worker has finished. While the worker runs, a report
// never shows c == t: the last bytes may still be on their way to the disk.
void ReportProgress(const HttpJob& job) {
    for (;;) {
        bool finished = job.finished;
        double c = job.stored, t = job.total;
        if (finished) {
            job.report({c, t});
            break;
        }
        if (t != 0 && c != t)
            job.report({c, t});
        // Sleep the interval in slices so the last report is not held back.
        for (DWORD slept = 0; slept < job.interval && !job.finished; slept += 20)
            Sleep(job.interval - slept < 20 ? job.interval - slept : 20);
    }
}

// ---- The worker ----

void Download(const std::shared_ptr<HttpJob>& shared) {
    HttpJob& job = *shared;
    const wchar_t* path = job.path.c_str();
    std::string url = Utf8(job.url);
    std::wstring sidecar = SidecarPath(job);

    // Trust the stored bytes only when the sidecar agrees with the file.
    int64_t total, stored;
    ReadSidecar(sidecar, total, stored);
    if ((int64_t)StoredSize(path) != stored) {
        total = stored = 0;
        DeleteFileW(path);
    }
    job.total = (double)total;
    job.offset = (double)stored;
    job.stored = (double)stored;

    if (!StartWorker([shared] { ReportProgress(*shared); }))
        return;

    int idlePasses = 0;
    DWORD pause = kFirstRetryPause;
    for (;;) {
        uint64_t before = StoredSize(path);
        double t = job.total;
        if (job.stored == t && (double)before == t)
            break;  // complete: every byte is in the file

        Pass pass{&job, {}};
        pass.data.reserve(kPassLimit);
        double offset = job.offset;
        long status = RunPass(pass, url);
        if (job.total == 0)
            job.total = (double)pass.data.size();

        // A 200 to a range request carries the body from its first byte.
        bool restart = offset > 0 && status == 200;
        CreateParentDirectories(path);
        const char* bytes = pass.data.empty() ? "" : pass.data.data();
        if (WriteFileRegionRetrying(path, bytes, restart ? 0 : (uint64_t)offset, pass.data.size(),
                                    restart ? CREATE_ALWAYS : OPEN_ALWAYS) == kFileFailure)
            break;  // the target stays unwritable: give up
        uint64_t after = StoredSize(path);
        if (after == kFileFailure)
            after = 0;
        job.offset = (double)after;
        job.stored = (double)after;
        if (!WriteSidecar(sidecar, job.total, (double)after))
            break;

        t = job.total;
        bool progressed = before == kFileFailure ? after > 0 : after > before;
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
    job.stored = size == kFileFailure ? 0 : (double)size;
    job.finished = true;
}

}  // namespace

bool StartHttpDownload(const wchar_t* url, const wchar_t* path, int interval, ReportSink report) {
    // The library's process-wide set-up, before any worker creates a handle.
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_ALL); });

    auto job = std::make_shared<HttpJob>();
    job->url = url ? url : L"";
    job->path = path ? path : L"";
    job->interval = interval > 0 ? (DWORD)interval : kDefaultInterval;
    job->report = std::move(report);
    return StartWorker([job] { Download(job); });
}

static jsValue WKE_CALL js_curl_http_download(jsExecState es) {
    std::wstring url = ArgString(es, 0) ? ArgString(es, 0) : L"";
    std::wstring path = ArgString(es, 1) ? ArgString(es, 1) : L"";
    StartHttpDownload(url.c_str(), path.c_str(), ArgInt(es, 3),
                      CallbackSink(CallingWindowHandle(es), Arg(es, 2)));
    return ResultUndefined();
}

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"curl_http_download", 4, js_curl_http_download},
};
const FunctionList HttpDownloadFunctions = kFunctions;
