// un7z (archive, second, third, destination, callback, last)
// dllexport_arcx (library, text, callback)
//
// Both hand their work to the archive plugin on a worker thread. The plugin
// is loaded once, under one lock, by whichever function needs it first
// (un7z: plugins\arcx.dll; dllexport_arcx: the given path, then arcx.dll,
// then plugins\arcx.dll) and stays loaded. Every one of those names is taken
// in the program's plugins folder (host/bridge/plugin_loader.h), never in
// the current directory or along the search path.
//
// un7z keeps one record per archive in the archive table, keyed by the CRC-32
// of the archive path (separators as "\"), so that an archive is extracted at
// most once at a time: a call for an archive that is being extracted starts
// nothing and only redirects the running extraction's reports to its own
// window and callback. The plugin reports callback(f, r, c, t); a report with
// c == t marks the archive idle again. When the plugin returns without such
// a report (a failed extraction) the record is made idle too, so that the
// archive can be tried again without restarting the program.

#include "transfer/archive_plugin.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "host/base/worker.h"
#include "host/bridge/delivery.h"
#include "host/bridge/bridge.h"
#include "host/bridge/plugin_loader.h"
#include "host/base/crc32.h"
#include "plugins/arcx/arcx.h"

namespace {

// The plugin's exports (plugins/arcx/arcx.h), each looked up when first needed.
using Un7zW = decltype(&::un7zW);
using DllexportArcx = decltype(&::dllexport_arcx);

constexpr int kDefaultLast = 300;

// ---- The plugin binding ----

std::mutex PluginLock;
HMODULE Plugin = nullptr;
Un7zW Un7zEntry = nullptr;
DllexportArcx ArcxEntry = nullptr;

Un7zW BindUn7z() {
    std::lock_guard<std::mutex> hold(PluginLock);
    if (!Un7zEntry) {
        if (!Plugin)
            Plugin = LoadPlugin(L"arcx.dll");
        if (Plugin)
            Un7zEntry = PluginExport<Un7zW>(Plugin, "un7zW");
    }
    return Un7zEntry;
}

DllexportArcx BindArcx(const wchar_t* library) {
    std::lock_guard<std::mutex> hold(PluginLock);
    if (!ArcxEntry) {
        if (!Plugin && library && *library)
            Plugin = LoadNamedPlugin(library);
        if (!Plugin)
            Plugin = LoadPlugin(L"arcx.dll");
        if (Plugin)
            ArcxEntry = PluginExport<DllexportArcx>(Plugin, "dllexport_arcx");
    }
    return ArcxEntry;
}

// ---- The archive table ----

struct ArchiveRecord {
    bool idle = true;
    ReportSink receiver;  // the latest caller's
};

std::mutex TableLock;
std::unordered_map<uint32_t, ArchiveRecord> ArchiveTable;

// Records the caller as the receiver of the archive's reports; true when the
// archive was idle and is now marked running (the caller extracts it).
bool ClaimArchive(uint32_t key, const ReportSink& receiver) {
    std::lock_guard<std::mutex> hold(TableLock);
    ArchiveRecord& record = ArchiveTable[key];
    record.receiver = receiver;
    if (!record.idle)
        return false;
    record.idle = false;
    return true;
}

void MarkIdle(uint32_t key) {
    std::lock_guard<std::mutex> hold(TableLock);
    auto found = ArchiveTable.find(key);
    if (found != ArchiveTable.end())
        found->second.idle = true;
}

// ---- Callbacks given to the plugin ----

int __cdecl Un7zProgress(uint32_t key, const wchar_t* text, int32_t r, uint64_t c, uint64_t t) {
    ReportSink receiver;
    {
        std::lock_guard<std::mutex> hold(TableLock);
        auto found = ArchiveTable.find(key);
        if (found == ArchiveTable.end())
            return 0;
        receiver = found->second.receiver;
    }
    if (receiver)
        receiver({text, (double)r, (double)c, (double)t});
    if (c == t)
        MarkIdle(key);
    return 0;
}

int __cdecl ArcxTextReport(void* context, const wchar_t* text) {
    const ReportSink& report = *static_cast<const ReportSink*>(context);
    report({text});
    return 0;
}

// ---- Workers ----

struct Un7zJob {
    std::wstring archive, second, third, destination;
    int last;
    ReportSink report;
};

std::wstring Normalised(const wchar_t* text) {
    std::wstring s = text ? text : L"";
    for (wchar_t& ch : s)
        if (ch == L'/')
            ch = L'\\';
    return s;
}

void Un7z(const Un7zJob& job) {
    Un7zW un7z = BindUn7z();
    if (!un7z)
        return;
    std::wstring texts[4] = {Normalised(job.archive.c_str()), Normalised(job.second.c_str()),
                             Normalised(job.third.c_str()), Normalised(job.destination.c_str())};
    uint32_t key = NameKey(texts[0]);
    if (ClaimArchive(key, job.report)) {
        un7z(texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str(), Un7zProgress, key,
             job.last);
        MarkIdle(key);
    }
}

std::wstring OwnPath() {
    wchar_t self[4096];
    DWORD n = GetModuleFileNameW(nullptr, self, 4096);
    return std::wstring(self, n < 4096 ? n : 4095);
}

}  // namespace

uint32_t ArchiveKey(const wchar_t* path) { return NameKey(Normalised(path)); }

bool StartUn7z(const wchar_t* archive, const wchar_t* second, const wchar_t* third,
               const wchar_t* destination, int last, ReportSink report) {
    Un7zJob job{archive && *archive ? archive : OwnPath(),
                second ? second : L"",
                third ? third : L"",
                destination ? destination : L"",
                last,
                std::move(report)};
    return StartWorker([job = std::move(job)] { Un7z(job); });
}

bool StartArcxCall(const wchar_t* library, const wchar_t* text, ReportSink report) {
    return StartWorker([library = std::wstring(library ? library : L""),
                        text = std::wstring(text ? text : L""), report = std::move(report)] {
        if (DllexportArcx call = BindArcx(library.c_str()))
            call(text.c_str(), ArcxTextReport, const_cast<ReportSink*>(&report));
    });
}

static jsValue WKE_CALL js_un7z(jsExecState es) {
    std::wstring texts[4];
    for (int i = 0; i < 4; ++i)
        texts[i] = ArgString(es, i) ? ArgString(es, i) : L"";
    int last = ArgCount(es) >= 6 ? ArgInt(es, 5) : kDefaultLast;
    StartUn7z(texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str(), last,
              CallbackSink(CallingWindowHandle(es), Arg(es, 4)));
    return ResultUndefined();
}

static jsValue WKE_CALL js_dllexport_arcx(jsExecState es) {
    std::wstring library = ArgString(es, 0) ? ArgString(es, 0) : L"";
    std::wstring text = ArgString(es, 1) ? ArgString(es, 1) : L"";
    StartArcxCall(library.c_str(), text.c_str(), TextSink(CallingWindowHandle(es), Arg(es, 2)));
    return ResultUndefined();
}

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"un7z", 6, js_un7z},
    {"dllexport_arcx", 3, js_dllexport_arcx},
};
const FunctionList ArchivePluginFunctions = kFunctions;
