// un7z (archive, second, third, destination, callback, last)
// dllexport_arcx (library, text, callback)
//
// Both hand their work to the archive plugin on a worker thread. The plugin
// is loaded once, under one lock, by whichever function needs it first
// (un7z: plugins\arcx.dll; dllexport_arcx: the given path, then arcx.dll,
// then plugins\arcx.dll) and stays loaded.
//
// un7z keeps one record per archive in the archive table, keyed by the CRC-32
// of the archive path (separators as "\"), so that an archive is extracted at
// most once at a time: a call for an archive that is being extracted starts
// nothing and only redirects the running extraction's reports to its own
// window and callback. The plugin reports callback(f, r, c, t); a report with
// c == t marks the archive idle again. When the plugin returns without such
// a report (a failed extraction) the record is made idle too, so that the
// archive can be tried again without restarting the program.
//
// un7z job record: 0 window, 1 callback, 2 archive, 3 second, 4 third,
// 5 destination, 6 last plugin argument (300 unless a sixth was given).
// dllexport_arcx job record: 0 window, 1 callback, 2 library, 3 text.
#include "transfer/archive_plugin.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "argpack.h"
#include "bridge.h"
#include "crc32.h"

namespace {

typedef int(__cdecl* ArcxProgress)(uint32_t key, const wchar_t* text, int32_t r, uint64_t c,
                                   uint64_t t);
typedef int(__cdecl* ArcxText)(void* context, const wchar_t* text);
typedef int(__cdecl* Un7zW)(const wchar_t* archive, const wchar_t* second, const wchar_t* third,
                            const wchar_t* destination, ArcxProgress progress, uint32_t key,
                            int32_t last);
typedef int(__cdecl* DllexportArcx)(const wchar_t* text, ArcxText report, void* context);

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
            Plugin = LoadLibraryW(L"plugins\\arcx.dll");
        if (Plugin)
            Un7zEntry = (Un7zW)(void*)GetProcAddress(Plugin, "un7zW");
    }
    return Un7zEntry;
}

DllexportArcx BindArcx(const wchar_t* library) {
    std::lock_guard<std::mutex> hold(PluginLock);
    if (!ArcxEntry) {
        if (!Plugin && library && *library)
            Plugin = LoadLibraryW(library);
        if (!Plugin)
            Plugin = LoadLibraryW(L"arcx.dll");
        if (!Plugin)
            Plugin = LoadLibraryW(L"plugins\\arcx.dll");
        if (Plugin)
            ArcxEntry = (DllexportArcx)(void*)GetProcAddress(Plugin, "dllexport_arcx");
    }
    return ArcxEntry;
}

// ---- The archive table ----

struct ArchiveRecord {
    bool idle = true;
    uint64_t window = 0;
    uint64_t callback = 0;
};

std::mutex TableLock;
std::unordered_map<uint32_t, ArchiveRecord> ArchiveTable;

// Records the caller as the receiver of the archive's reports; true when the
// archive was idle and is now marked running (the caller extracts it).
bool ClaimArchive(uint32_t key, uint64_t window, uint64_t callback) {
    std::lock_guard<std::mutex> hold(TableLock);
    ArchiveRecord& record = ArchiveTable[key];
    record.window = window;
    record.callback = callback;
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
    ArchiveRecord receiver;
    {
        std::lock_guard<std::mutex> hold(TableLock);
        auto found = ArchiveTable.find(key);
        if (found == ArchiveTable.end())
            return 0;
        receiver = found->second;
    }
    if (ArgPack* report = ArgPack::CreateJob(receiver.window, receiver.callback)) {
        report->AppendString(text);
        report->AppendDouble(r);
        report->AppendDouble((double)c);
        report->AppendDouble((double)t);
        DeliverReport(report);
    }
    if (c == t)
        MarkIdle(key);
    return 0;
}

int __cdecl ArcxTextReport(void* context, const wchar_t* text) {
    ArgPack* job = static_cast<ArgPack*>(context);
    if (ArgPack* report = job->NewReport()) {
        report->AppendString(text);
        DeliverReport(report, WM_HOST_TEXT);
    }
    return 0;
}

// ---- Workers ----

enum Un7zItem : uint32_t { kWindow, kCallback, kArchive, kSecond, kThird, kDestination, kLast };

std::wstring Normalised(const wchar_t* text) {
    std::wstring s = text ? text : L"";
    for (wchar_t& ch : s)
        if (ch == L'/')
            ch = L'\\';
    return s;
}

DWORD WINAPI Un7zWorker(void* param) {
    ArgPack* job = static_cast<ArgPack*>(param);
    if (Un7zW un7z = BindUn7z()) {
        std::wstring texts[4];
        for (uint32_t i = 0; i < 4; ++i)
            texts[i] = Normalised(job->String(kArchive + i));
        uint32_t key = NameKey(texts[0]);
        if (ClaimArchive(key, job->UInt64(kWindow), job->UInt64(kCallback))) {
            un7z(texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str(),
                 Un7zProgress, key, job->Item(kLast).intVal);
            MarkIdle(key);
        }
    }
    job->Release();
    return 0;
}

DWORD WINAPI ArcxWorker(void* param) {
    ArgPack* job = static_cast<ArgPack*>(param);
    if (DllexportArcx call = BindArcx(job->String(2)))
        call(job->String(3) ? job->String(3) : L"", ArcxTextReport, job);
    job->Release();
    return 0;
}

std::wstring OwnPath() {
    wchar_t self[4096];
    DWORD n = GetModuleFileNameW(nullptr, self, 4096);
    return std::wstring(self, n < 4096 ? n : 4095);
}

}  // namespace

uint32_t ArchiveKey(const wchar_t* path) { return NameKey(Normalised(path)); }

bool StartUn7z(HWND window, int64_t callback, const wchar_t* archive, const wchar_t* second,
               const wchar_t* third, const wchar_t* destination, int last) {
    ArgPack* job = ArgPack::CreateJob(window, (uint64_t)callback);
    if (!job)
        return false;
    std::wstring path = archive && *archive ? archive : OwnPath();
    bool filled = job->AppendString(path.c_str()) && job->AppendString(second ? second : L"") &&
                  job->AppendString(third ? third : L"") &&
                  job->AppendString(destination ? destination : L"") && job->AppendInt(last);
    if (!filled) {
        job->Release();
        return false;
    }
    return StartWorker(job, Un7zWorker);
}

bool StartArcxCall(HWND window, int64_t callback, const wchar_t* library, const wchar_t* text) {
    ArgPack* job = ArgPack::CreateJob(window, (uint64_t)callback);
    if (!job)
        return false;
    if (!job->AppendString(library ? library : L"") || !job->AppendString(text ? text : L"")) {
        job->Release();
        return false;
    }
    return StartWorker(job, ArcxWorker);
}

jsValue WKE_CALL js_un7z(jsExecState es) {
    std::wstring texts[4];
    for (int i = 0; i < 4; ++i)
        texts[i] = ArgString(es, i) ? ArgString(es, i) : L"";
    int last = ArgCount(es) >= 6 ? ArgInt(es, 5) : kDefaultLast;
    StartUn7z(CallingWindowHandle(es), Arg(es, 4), texts[0].c_str(), texts[1].c_str(),
              texts[2].c_str(), texts[3].c_str(), last);
    return ResultUndefined();
}

jsValue WKE_CALL js_dllexport_arcx(jsExecState es) {
    std::wstring library = ArgString(es, 0) ? ArgString(es, 0) : L"";
    std::wstring text = ArgString(es, 1) ? ArgString(es, 1) : L"";
    StartArcxCall(CallingWindowHandle(es), Arg(es, 2), library.c_str(), text.c_str());
    return ResultUndefined();
}
