// curl_http_download (url, path, callback, interval)
//
// A download is a series of passes. Each pass is one HTTP request on a
// handle kept for the whole download (so the connection stays open when the
// server allows it): the first asks for the whole body, later ones for the
// bytes from the current end of the target. Bytes are written to the target
// as they arrive, in blocks of about 1 MiB, and after every block the
// sidecar "<path>.json" records the total and the stored size. A pass runs
// at most ten seconds; a stalled or dropped connection ends it and the next
// pass continues from the stored bytes. Calling again with the same path
// resumes from the stored bytes when the sidecar and the file agree.
//
// Two threads share one job record (HttpJob): the worker writes its
// progress fields, the progress reporter reads them; each is atomic.
//
// Beyond the plain design:
// - a pass that stores nothing new is retried after a growing pause; after
//   kMaxIdlePasses such passes in a row the worker gives up, and the script
//   gets one last report with c != t (a full disk or an unwritable target
//   ends the same way, with the target cut back to the bytes the sidecar
//   vouches for);
// - the completion report (c == t) is sent exactly once, by the reporter,
//   after the worker has stored every byte and finished;
// - a server that answers a range request with 200 and the whole body has
//   the bytes already stored skipped, never written at the pass's offset;
// - a server that sends no length has the body cut where the first pass
//   would have filled its 1 MiB buffer; t becomes the bytes kept;
// - a negative interval counts as the default, like 0.
#include "transfer/http_download.h"

#include <atomic>
#include <cstdio>
#include <cstring>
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

namespace {

constexpr int kDefaultInterval = 100;
constexpr uint64_t kFirstPassLimit = 1048575;  // what a pass keeps of a body without a length
constexpr uint64_t kBlock = 1048576;           // bytes gathered before they go to disk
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
    CURL* curl = nullptr;               // the worker's handle, kept across passes
    // Set with `finished`: wakes the reporter at once for the last report.
    HANDLE finishedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    HttpJob() = default;
    HttpJob(const HttpJob&) = delete;
    HttpJob& operator=(const HttpJob&) = delete;
    ~HttpJob() {
        if (finishedEvent)
            CloseHandle(finishedEvent);
    }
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
std::string SidecarLine(double total, double stored) {
    Json::Value root(Json::objectValue);
    root["size_all"] = (Json::UInt64)total;
    root["size_downloaded"] = (Json::UInt64)stored;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, root) + "\n";
}

bool WriteSidecar(const std::wstring& path, double total, double stored) {
    std::string line = SidecarLine(total, stored);
    return WriteFileRegionRetrying(path.c_str(), line.data(), 0, line.size(), CREATE_ALWAYS) != kFileFailure;
}

// The sidecar of a running pass, kept open: rewritten in place after every
// block instead of being created anew (each open and close is a round trip
// through the system layer). The line only grows while a download runs, and
// a shorter one cuts the file at its end, so the file always holds exactly
// one line; a rewrite in place never leaves it empty, as a truncating
// create could if the program were stopped between the two.
struct OpenSidecar {
    HANDLE file = INVALID_HANDLE_VALUE;
    uint64_t length = 0;  // the file's size

    explicit OpenSidecar(const std::wstring& path) {
        file =
            CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        LARGE_INTEGER size;
        if (file != INVALID_HANDLE_VALUE && GetFileSizeEx(file, &size))
            length = (uint64_t)size.QuadPart;
    }
    ~OpenSidecar() {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    OpenSidecar(const OpenSidecar&) = delete;
    OpenSidecar& operator=(const OpenSidecar&) = delete;

    bool Write(double total, double stored) {
        if (file == INVALID_HANDLE_VALUE)
            return false;
        std::string line = SidecarLine(total, stored);
        OVERLAPPED at{};
        DWORD done = 0;
        if (!WriteFile(file, line.data(), (DWORD)line.size(), &done, &at) || done != line.size())
            return false;
        if (line.size() < length) {
            LARGE_INTEGER end;
            end.QuadPart = (LONGLONG)line.size();
            if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file))
                return false;
        }
        length = line.size();
        return true;
    }
};

// ---- One pass ----

struct Pass {
    HttpJob* job;
    HANDLE file;
    OpenSidecar* sidecar;
    uint64_t start;          // where the pass's first kept byte goes
    uint64_t written = 0;    // bytes of this pass on disk (and in the sidecar)
    uint64_t kept = 0;       // bytes of this pass accepted (written or pending)
    uint64_t skip = 0;       // body bytes to drop first (a 200 to a range request)
    uint64_t limit = ~0ull;  // most bytes the pass may keep
    bool bodyStarted = false;
    bool failed = false;       // a write to the target or the sidecar failed
    std::string contentRange;  // of the latest response
    std::vector<char> pending;
};

// Writes the pending bytes at their place, then the sidecar with the new
// stored size. On failure the target is cut back to what the sidecar
// says, so the two still agree.
bool Flush(Pass& pass) {
    HttpJob& job = *pass.job;
    if (pass.pending.empty())
        return true;
    uint64_t at = pass.start + pass.written;
    OVERLAPPED where{};
    where.Offset = (DWORD)at;
    where.OffsetHigh = (DWORD)(at >> 32);
    DWORD done = 0;
    bool ok = WriteFile(pass.file, pass.pending.data(), (DWORD)pass.pending.size(), &done, &where) &&
              done == pass.pending.size();
    // Without a total yet (a body without a length) the worker writes the
    // sidecar once the pass has set t.
    if (ok && job.total > 0 && !pass.sidecar->Write(job.total, (double)(at + done)))
        ok = false;
    if (!ok) {
        LARGE_INTEGER back;
        back.QuadPart = (LONGLONG)at;
        SetFilePointerEx(pass.file, back, nullptr, FILE_BEGIN);
        SetEndOfFile(pass.file);
        pass.failed = true;
        return false;
    }
    pass.written += done;
    pass.pending.clear();
    return true;
}

// "bytes A-B/T": A and T (T 0 when "*" or missing).
bool ParseContentRange(const std::string& value, uint64_t& first, uint64_t& total) {
    unsigned long long a = 0, b = 0, t = 0;
    if (std::sscanf(value.c_str(), "bytes %llu-%llu/%llu", &a, &b, &t) >= 2) {
        first = a;
        total = t;
        return true;
    }
    return false;
}

// A response's headers are in: learn the total and where the body starts.
// False when the body cannot be placed.
bool StartBody(Pass& pass, CURL* curl) {
    HttpJob& job = *pass.job;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    uint64_t first = 0, total = 0;
    if (status == 206 && ParseContentRange(pass.contentRange, first, total)) {
        if (first > pass.start)
            return false;  // a hole before the body
        pass.skip = pass.start - first;
    } else {
        // Any other answer carries the body from its first byte.
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        total = length > 0 ? (uint64_t)length : 0;
        pass.skip = pass.start;
    }
    if ((double)total > job.total)
        job.total = (double)total;  // t never decreases
    if (job.total == 0)
        pass.limit = kFirstPassLimit;
    return true;
}

// Keeps the Content-Range of the response being read; at the end of a final
// response's headers the pass learns the total and where the body starts,
// so a total is known (and reported) even while the body stalls.
size_t PassHeader(char* line, size_t size, size_t count, void* userdata) {
    Pass* pass = static_cast<Pass*>(userdata);
    size_t n = size * count;
    std::string text(line, n);
    if (text.compare(0, 5, "HTTP/") == 0) {
        pass->contentRange.clear();  // a new response (after a redirect, or 1xx)
        pass->bodyStarted = false;
    } else if (n > 14 && _strnicmp(line, "content-range:", 14) == 0) {
        size_t from = text.find_first_not_of(" \t", 14);
        size_t to = text.find_last_not_of("\r\n");
        if (from != std::string::npos && to != std::string::npos && to >= from)
            pass->contentRange = text.substr(from, to - from + 1);
    } else if (text == "\r\n" || text == "\n") {
        long status = 0;
        curl_easy_getinfo(pass->job->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && (status < 300 || status >= 400)) {
            pass->bodyStarted = true;
            if (!StartBody(*pass, pass->job->curl))
                return 0;
        }
    }
    return n;
}

size_t KeepPiece(char* piece, size_t size, size_t count, void* userdata) {
    Pass* pass = static_cast<Pass*>(userdata);
    size_t n = size * count;
    CURL* curl = pass->job->curl;
    if (!pass->bodyStarted) {
        pass->bodyStarted = true;
        if (!StartBody(*pass, curl))
            return 0;
    }
    size_t from = 0;
    if (pass->skip) {
        from = pass->skip < n ? (size_t)pass->skip : n;
        pass->skip -= from;
    }
    size_t take = n - from;
    bool cut = false;
    if (take > pass->limit - pass->kept) {
        take = (size_t)(pass->limit - pass->kept);
        cut = true;
    }
    if (take) {
        if (pass->pending.empty() && take >= kBlock) {
            pass->pending.assign(piece + from, piece + from + take);
        } else {
            pass->pending.insert(pass->pending.end(), piece + from, piece + from + take);
        }
        pass->kept += take;
        pass->job->stored = (double)(pass->start + pass->kept);
        if (pass->pending.size() >= kBlock && !Flush(*pass))
            return 0;  // the library ends the pass with a write error
    }
    return cut ? 0 : n;
}

// Runs one request for the bytes from the pass's start; the bytes kept are
// on disk when it returns (unless pass.failed).
void RunPass(Pass& pass, CURL* curl) {
    std::string range = std::to_string(pass.start) + "-";
    curl_easy_setopt(curl, CURLOPT_RANGE, pass.start ? range.c_str() : nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, PassHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &pass);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepPiece);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &pass);
    curl_easy_perform(curl);
    if (!pass.failed)
        Flush(pass);
}

CURL* NewHandle(const std::string& url) {
    CURL* curl = curl_easy_init();
    if (!curl)
        return nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kPassSeconds);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // Large reads: every receive is a round trip through the system layer.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, (long)kBlock);
    return curl;
}

// ---- The progress reporter ----

// Reports every interval while the worker runs and a total is known, then one
// last report once the worker has finished. While the worker runs, a report
// never shows c == t: the last bytes may still be on their way to the disk.
// The first report shows the state the download starts from (c0, t0), taken
// before the worker fetched anything, however late this thread gets to run.
void ReportProgress(const HttpJob& job, double c0, double t0) {
    for (bool first = true;; first = false) {
        if (job.finished) {
            job.report({job.stored.load(), job.total.load()});
            break;
        }
        double c = first ? c0 : job.stored.load(), t = first ? t0 : job.total.load();
        if (t != 0 && c != t)
            job.report({c, t});
        // Wait the interval, or less when the worker finishes meanwhile, so
        // the last report is not held back.
        if (job.finishedEvent)
            WaitForSingleObject(job.finishedEvent, job.interval);
        else
            Sleep(job.interval);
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

    if (!StartWorker([shared, total, stored] { ReportProgress(*shared, (double)stored, (double)total); }))
        return;

    job.curl = NewHandle(url);
    int idlePasses = 0;
    DWORD pause = kFirstRetryPause;
    for (;;) {
        uint64_t before = StoredSize(path);
        double t = job.total;
        if (job.stored == t && (double)before == t)
            break;  // complete: every byte is in the file

        uint64_t offset = (uint64_t)job.offset.load();
        CreateParentDirectories(path);
        HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        OpenSidecar sidecarFile(sidecar);
        Pass pass{&job, file, &sidecarFile, offset};
        if (file != INVALID_HANDLE_VALUE && job.curl) {
            pass.pending.reserve(kBlock);
            RunPass(pass, job.curl);
            CloseHandle(file);
        } else {
            if (file != INVALID_HANDLE_VALUE)
                CloseHandle(file);
            pass.failed = true;
        }
        if (job.total == 0)
            job.total = (double)pass.written;  // no length: the first pass is the whole body

        uint64_t after = offset + pass.written;
        job.offset = (double)after;
        job.stored = (double)after;
        // The sidecar also for a pass that kept nothing (the first one of an
        // unreachable server leaves a sidecar of zeros).
        if (!pass.failed && !sidecarFile.Write(job.total, (double)after) &&
            !WriteSidecar(sidecar, job.total, (double)after))
            pass.failed = true;

        t = job.total;
        if (pass.written > 0 && !pass.failed && (t == 0 || (double)after <= t)) {
            idlePasses = 0;
            pause = kFirstRetryPause;
        } else if ((double)after != t || pass.failed) {
            if (++idlePasses > kMaxIdlePasses)
                break;
            Sleep(pause);
            pause *= 2;
        }
    }
    if (job.curl)
        curl_easy_cleanup(job.curl);

    // The reporter's last report shows what is stored now.
    uint64_t size = StoredSize(path);
    job.stored = size == kFileFailure ? 0 : (double)size;
    job.finished = true;
    if (job.finishedEvent)
        SetEvent(job.finishedEvent);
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
