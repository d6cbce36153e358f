// The P2PUpdater_ and P2PD_ functions. Each picks an updater instance (the
// host's default one, or the one the library holds under the name in the
// first argument), converts its arguments, calls one export of the updater
// library when the export exists and the instance is not 0, and converts the
// result; otherwise it returns its fixed default. The calls that may take
// long run on a worker thread of their own and report nothing back.
#include "transfer/p2p_updater.h"

#include <string>

#include "host/base/process_state.h"
#include "host/base/text.h"
#include "host/base/worker.h"
#include "host/bridge/delivery.h"
#include "host/bridge/forward.h"
#include "host/bridge/plugin_loader.h"
#include "plugins/rivenpatch/rivenpatch.h"
#include "transfer/bittorrent.h"

HMODULE P2PUpdaterLibrary = nullptr;
uint32_t P2PUpdaterDefaultInstance = 0;

namespace {

// One entry per export of the updater's list (plugins/rivenpatch/rivenpatch.h).
PLUGIN_EXPORT_TABLE(UpdaterExports, RIVENPATCH_EXPORTS);

// Refreshed by every P2PUpdater_Init once the library is loaded.
UpdaterExports Rp;

void ResolveExports() { Rp.Resolve(P2PUpdaterLibrary); }

int ArgFlag(jsExecState es, int i) { return ArgInt(es, i) != 0 ? 1 : 0; }

// The instance the library holds under name, 0 when none (or when it cannot
// be asked).
uint32_t NamedInstance(const std::wstring& name) {
    return Rp.P2PD_GetP2PUpdaterPointer ? Rp.P2PD_GetP2PUpdaterPointer(name.c_str()) : 0;
}

// The default instance when the script passed at most defaultUpTo
// arguments, else the instance named by the first one.
uint32_t ChooseInstance(jsExecState es, int defaultUpTo) {
    if (ArgCount(es) <= defaultUpTo)
        return P2PUpdaterDefaultInstance;
    return NamedInstance(ArgString(es, 0));
}

// Runs export(instance) on a worker thread; the export is taken now, so the
// worker never reads the table the main thread writes.
jsValue StartOnWorker(int(__cdecl* exported)(uint32_t), uint32_t instance) {
    if (!instance)
        return ResultBool(false);
    return ResultBool(StartWorker([exported, instance] {
        if (exported)
            exported(instance);
    }));
}

}  // namespace

// At shut-down the library, once loaded, is told to end the default
// instance (even 0, as P2PUpdater_UnInit() would).
void EndDefaultUpdaterInstance() {
    if (Rp.P2PUpdater_UnInit)
        Rp.P2PUpdater_UnInit(P2PUpdaterDefaultInstance);
    P2PUpdaterDefaultInstance = 0;
}

// P2PUpdater_Init() or P2PUpdater_Init(name, first, second).
static jsValue WKE_CALL js_P2PUpdater_Init(jsExecState es) {
    if (!BtKernelLibrary)
        BtKernelLibrary = LoadPlugin(L"pelicore.dll", kPluginsFolder | kLaunchFolder);
    if (!P2PUpdaterLibrary)
        P2PUpdaterLibrary = LoadPlugin(L"rivenpatch.dll", kPluginsFolder | kLaunchFolder);
    if (P2PUpdaterLibrary)
        ResolveExports();
    if (ArgCount(es) == 0) {
        if (Rp.P2PUpdater_Init && !P2PUpdaterDefaultInstance)
            P2PUpdaterDefaultInstance = Rp.P2PUpdater_Init();
        return ResultUndefined();
    }
    std::wstring name = ArgString(es, 0), first = ArgString(es, 1), second = ArgString(es, 2);
    if (!Rp.P2PD_GetP2PUpdaterPointer || !Rp.P2PUpdater_Init_2 || NamedInstance(name))
        return ResultUndefined();
    uint32_t instance = Rp.P2PUpdater_Init_2(name.c_str(), first.c_str(), second.c_str());
    if (instance && Rp.P2PD_SetP2PUpdaterPointer)
        Rp.P2PD_SetP2PUpdaterPointer(name.c_str(), instance);
    return ResultUndefined();
}

// The library is told even about instance 0; the host forgets its default
// instance once it has been ended.
static jsValue WKE_CALL js_P2PUpdater_UnInit(jsExecState es) {
    uint32_t instance = ChooseInstance(es, 0);
    bool isDefault = ArgCount(es) == 0;
    if (Rp.P2PUpdater_UnInit)
        Rp.P2PUpdater_UnInit(instance);
    if (isDefault)
        P2PUpdaterDefaultInstance = 0;
    return ResultUndefined();
}

// P2PUpdater_IsNeedUpdate(text, callback) for the default instance, or
// (name, ...) in any other form, the name being the text as well. The
// callback later receives 1 when an update is needed, else 0.
static jsValue WKE_CALL js_P2PUpdater_IsNeedUpdate(jsExecState es) {
    uint32_t instance = ArgCount(es) == 2 ? P2PUpdaterDefaultInstance : NamedInstance(ArgString(es, 0));
    auto exported = Rp.P2PUpdater_IsNeedUpdate;
    if (!instance || !exported)
        return ResultBool(false);
    HWND window = CallingWindowHandle(es);
    jsValue callback = Arg(es, 1);
    std::wstring text = ArgString(es, 0);
    return ResultBool(StartWorker([window, callback, text, instance, exported] {
        int32_t flag = exported(instance, Utf8(text).c_str()) != 0 ? 1 : 0;
        CallbackSink(window, callback)({flag});
    }));
}

static jsValue WKE_CALL js_P2PUpdater_StartDownload(jsExecState es) {
    return StartOnWorker(Rp.P2PUpdater_StartDownload, ChooseInstance(es, 0));
}

static jsValue WKE_CALL js_P2PUpdater_ApplyGZ(jsExecState es) {
    return StartOnWorker(Rp.P2PUpdater_ApplyGZ, ChooseInstance(es, 0));
}

static jsValue WKE_CALL js_P2PUpdater_torrent_pause(jsExecState es) {
    return StartOnWorker(Rp.P2PUpdater_torrent_pause, ChooseInstance(es, 0));
}

static jsValue WKE_CALL js_P2PUpdater_torrent_resume(jsExecState es) {
    return StartOnWorker(Rp.P2PUpdater_torrent_resume, ChooseInstance(es, 0));
}

// P2PUpdater_SetLimit(name, first, second). With fewer arguments the default
// instance is limited, the limits still read from the second and third
// arguments.
static jsValue WKE_CALL js_P2PUpdater_SetLimit(jsExecState es) {
    if (!Rp.P2PUpdater_SetLimit)
        return ResultBool(false);
    uint32_t instance = ChooseInstance(es, 2);
    int first = ArgInt(es, 1), second = ArgInt(es, 2);
    if (!instance)
        return ResultBool(false);
    return ResultInt(Rp.P2PUpdater_SetLimit(instance, first, second));
}

static jsValue WKE_CALL js_P2PUpdater_GetInfo(jsExecState es) {
    if (!Rp.P2PUpdater_GetInfo)
        return ResultUndefined();
    uint32_t instance = ChooseInstance(es, 0);
    if (!instance)
        return ResultUndefined();
    double speed = 0;
    float progress = 0;
    int state = Rp.P2PUpdater_GetInfo(instance, &speed, &progress);
    jsValue info = NewRecord(es);
    RecordSet(es, info, "state", ResultInt(state));
    RecordSet(es, info, "speed", Wke.jsDouble(speed));
    RecordSet(es, info, "progress", Wke.jsDouble(progress));
    return info;
}

static jsValue WKE_CALL js_P2PUpdater_GetApplyGZProgress(jsExecState es) {
    if (!Rp.P2PUpdater_GetApplyGZProgress)
        return ResultBool(false);
    uint32_t instance = ChooseInstance(es, 0);
    if (!instance)
        return ResultBool(false);
    return Wke.jsDouble(Rp.P2PUpdater_GetApplyGZProgress(instance));
}

// The exports that take only the instance and give a text or a size.
#define RP_TEXT_QUERY(script, exported)                                 \
    static jsValue WKE_CALL script(jsExecState es) {                    \
        if (!Rp.exported)                                               \
            return ResultNarrow(es, "");                                \
        uint32_t instance = ChooseInstance(es, 0);                      \
        return ResultNarrow(es, instance ? Rp.exported(instance) : ""); \
    }
RP_TEXT_QUERY(js_P2PUpdater_GetLocalVersion, P2PUpdater_GetLocalVersion)
RP_TEXT_QUERY(js_P2PUpdater_GetRemoteVersion, P2PUpdater_GetRemoteVersion)
#undef RP_TEXT_QUERY

#define RP_SIZE_QUERY(script, exported)                                    \
    static jsValue WKE_CALL script(jsExecState es) {                       \
        if (!Rp.exported)                                                  \
            return ResultInt(0);                                           \
        uint32_t instance = ChooseInstance(es, 0);                         \
        return instance ? ResultU64(Rp.exported(instance)) : ResultInt(0); \
    }
RP_SIZE_QUERY(js_P2PUpdater_GetDownloadSize, P2PUpdater_GetDownloadSize)
RP_SIZE_QUERY(js_P2PUpdater_GetWantedSize, P2PUpdater_Get_torrent_total_wanted)
RP_SIZE_QUERY(js_P2PUpdater_GetWantedSizeDone, P2PUpdater_Get_torrent_total_wanted_done)
#undef RP_SIZE_QUERY

// ---- Named downloads ----

// P2PD_Remove(name[, delete]): deletes the data unless told 0.
static jsValue WKE_CALL js_P2PD_Remove(jsExecState es) {
    std::wstring name = ArgString(es, 0);
    int deleteData = ArgCount(es) >= 2 ? ArgFlag(es, 1) : 1;
    if (!Rp.P2PD_Remove || !NamedInstance(name))
        return ResultInt(0);
    return ResultInt(Rp.P2PD_Remove(name.c_str(), deleteData) != 0 ? 1 : 0);
}

// P2PD_GetInfo(name): the state, and the torrent's status when the library
// has one to show.
static jsValue WKE_CALL js_P2PD_GetInfo(jsExecState es) {
    if (!Rp.P2PUpdater_GetInfo || !Rp.P2PUpdater_GetInfo_2)
        return ResultUndefined();
    uint32_t instance = NamedInstance(ArgString(es, 0));
    if (!instance)
        return ResultUndefined();
    const void* record = nullptr;
    int state = Rp.P2PUpdater_GetInfo_2(instance, &record);
    jsValue info = NewRecord(es);
    RecordSet(es, info, "state", ResultInt(state));
    if (record)
        SetTorrentStatusFields(es, info, record);
    return info;
}

// ---- The family's script functions ----
// The P2PD_ rows that forward (host/bridge/forward.h) take the name as it
// is: the library finds the instance.

using namespace arg;

static const BoundFunction kFunctions[] = {
    {"P2PUpdater_Init", 3, js_P2PUpdater_Init},
    {"P2PUpdater_UnInit", 1, js_P2PUpdater_UnInit},
    {"P2PUpdater_IsNeedUpdate", 2, js_P2PUpdater_IsNeedUpdate},
    {"P2PUpdater_StartDownload", 1, js_P2PUpdater_StartDownload},
    {"P2PUpdater_SetLimit", 3, js_P2PUpdater_SetLimit},
    {"P2PUpdater_GetInfo", 1, js_P2PUpdater_GetInfo},
    {"P2PUpdater_ApplyGZ", 1, js_P2PUpdater_ApplyGZ},
    {"P2PUpdater_GetApplyGZProgress", 1, js_P2PUpdater_GetApplyGZProgress},
    {"P2PUpdater_GetLocalVersion", 1, js_P2PUpdater_GetLocalVersion},
    {"P2PUpdater_GetRemoteVersion", 1, js_P2PUpdater_GetRemoteVersion},
    {"P2PUpdater_GetDownloadSize", 1, js_P2PUpdater_GetDownloadSize},
    {"P2PUpdater_GetWantedSize", 1, js_P2PUpdater_GetWantedSize},
    {"P2PUpdater_GetWantedSizeDone", 1, js_P2PUpdater_GetWantedSizeDone},
    {"P2PUpdater_torrent_pause", 1, js_P2PUpdater_torrent_pause},
    {"P2PUpdater_torrent_resume", 1, js_P2PUpdater_torrent_resume},
    {"P2PD_Start", 1, Forward<Rp, &UpdaterExports::P2PD_Start, kUndefinedResult, Text>},
    {"P2PD_Remove", 2, js_P2PD_Remove},
    {"P2PD_torrent_set_seed_mode", 2,
     Forward<Rp, &UpdaterExports::P2PD_torrent_set_seed_mode, kUndefinedResult, Text, Flag>},
    {"P2PD_torrent_add_url_seed", 2,
     Forward<Rp, &UpdaterExports::P2PD_torrent_add_url_seed, kUndefinedResult, Text, Narrow>},
    {"P2PD_torrent_connect_peer", 3,
     Forward<Rp, &UpdaterExports::P2PD_torrent_connect_peer, kUndefinedResult, Text, Narrow, Int>},
    {"P2PD_torrent_remove_all_tracker", 1,
     Forward<Rp, &UpdaterExports::P2PD_torrent_remove_all_tracker, kUndefinedResult, Text>},
    {"P2PD_torrent_add_tracker", 2,
     Forward<Rp, &UpdaterExports::P2PD_torrent_add_tracker, kUndefinedResult, Text, Narrow>},
    {"P2PD_GetInfo", 1, js_P2PD_GetInfo},
};
const FunctionList P2PUpdaterFunctions = kFunctions;
