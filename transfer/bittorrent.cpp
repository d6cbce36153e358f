// The BT_ functions: each converts its arguments (handle first), calls one
// export of the kernel plugin when the export exists and the handle is not 0,
// and converts the result; otherwise it returns its fixed default. Most are
// one row of the function list (host/bridge/forward.h).
#include "transfer/bittorrent.h"

#include "host/base/start_trace.h"
#include "host/bridge/forward.h"
#include "host/bridge/plugin_loader.h"
#include "plugins/pelicore/pelicore.h"

#include <cstdint>
#include <cstring>
#include <string>

HMODULE BtKernelLibrary = nullptr;

namespace {

// One entry per export of the kernel's list (plugins/pelicore/pelicore.h).
PLUGIN_EXPORT_TABLE(KernelExports, PELICORE_EXPORTS);

// Filled by BT_session_create, never cleared.
KernelExports Bt;

void ResolveExports() { Bt.Resolve(BtKernelLibrary); }

// Handles come back from scripts as numbers or decimal strings.
uint32_t ArgBtHandle(jsExecState es, int i) { return ArgLow32(es, i); }

// Where the host reads the status record.
constexpr size_t kStateAt = 0, kProgressAt = 8, kSpeedAt = 5512, kNumSeedsAt = 5520, kNumPeersAt = 5524,
                 kListSeedsAt = 5536, kListPeersAt = 5540;
// A torrent stopped on an error (state 8) says why: UTF-8 text ending in a
// NUL within its 512 bytes.
constexpr int32_t kStoppedOnError = 8;
constexpr size_t kErrorAt = 608, kErrorSize = 512;

template <class T>
T ReadAt(const void* record, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(record) + offset, sizeof v);
    return v;
}

}  // namespace

int32_t TorrentStatusState(const void* record) { return ReadAt<int32_t>(record, kStateAt); }

void SetTorrentStatusFields(jsExecState es, jsValue object, const void* record) {
    RecordSet(es, object, "speed", Wke.jsDouble(ReadAt<int32_t>(record, kSpeedAt)));
    RecordSet(es, object, "progress", Wke.jsDouble(ReadAt<float>(record, kProgressAt)));
    RecordSet(es, object, "num_seeds", Wke.jsDouble(ReadAt<int32_t>(record, kNumSeedsAt)));
    RecordSet(es, object, "num_peers", Wke.jsDouble(ReadAt<int32_t>(record, kNumPeersAt)));
    RecordSet(es, object, "list_seeds", Wke.jsDouble(ReadAt<int32_t>(record, kListSeedsAt)));
    RecordSet(es, object, "list_peers", Wke.jsDouble(ReadAt<int32_t>(record, kListPeersAt)));
}

static jsValue WKE_CALL js_BT_session_create(jsExecState es) {
    std::wstring library = ArgCount(es) >= 1 ? std::wstring(ArgString(es, 0)) : L"pelicore.dll";
    // Whatever the name, the library comes from the program's plugins
    // folder: a bare name or a relative path is taken there, any other path
    // is refused (never the current directory or the search path).
    if (!BtKernelLibrary) {
        BtKernelLibrary = LoadNamedPlugin(library);
        TraceStart("plugin loaded", library.c_str());
    }
    if (BtKernelLibrary)
        ResolveExports();
    if (!Bt.session_create)
        return ResultInt(0);
    return ResultUnsigned(Bt.session_create());
}

static jsValue WKE_CALL js_BT_session_get_info(jsExecState es) {
    uint32_t session = ArgBtHandle(es, 0);
    if (!Bt.session_setting_get_active_limit || !session)
        return ResultInt(0);
    int limit = 0, downloads = 0, seeds = 0;
    Bt.session_setting_get_active_limit(session, &limit, &downloads, &seeds);
    jsValue info = NewRecord(es);
    RecordSet(es, info, "active_limit", ResultInt(limit));
    RecordSet(es, info, "active_downloads", ResultInt(downloads));
    RecordSet(es, info, "active_seeds", ResultInt(seeds));
    return info;
}

static jsValue WKE_CALL js_BT_torrent_get_status(jsExecState es) {
    uint32_t torrent = ArgBtHandle(es, 0);
    if (!Bt.torrent_get_torrent_status || !torrent)
        return ResultUndefined();
    alignas(8) unsigned char record[kTorrentStatusSize] = {};
    Bt.torrent_get_torrent_status(torrent, record);
    jsValue status = NewRecord(es);
    int32_t state = TorrentStatusState(record);
    RecordSet(es, status, "state", ResultInt(state));
    SetTorrentStatusFields(es, status, record);
    if (state == kStoppedOnError) {
        const char* text = reinterpret_cast<const char*>(record + kErrorAt);
        bool ended = std::memchr(text, 0, kErrorSize) != nullptr;
        RecordSet(es, status, "error", ResultNarrow(es, ended ? text : ""));
    }
    return status;
}

// ---- The family's script functions ----
// Each row that forwards (host/bridge/forward.h) converts the handle first;
// a handle of 0 or a missing export gives the default.

using namespace arg;

static const BoundFunction kFunctions[] = {
    {"BT_session_create", 1, js_BT_session_create},
    {"BT_session_destroy", 1, Forward<Bt, &KernelExports::session_destroy, kUndefinedResult, Handle>},
    {"BT_session_listen", 4, Forward<Bt, &KernelExports::session_listen, kZero, Handle, Int, Int, Narrow>},
    {"BT_session_setting_set_use_dht", 1,
     Forward<Bt, &KernelExports::session_setting_set_use_dht, kZero, Handle>},
    {"BT_session_add_torrent", 7,
     Forward<Bt, &KernelExports::session_add_torrent_from_file_w, kZero, Handle, Text, Text, Flag, Flag, Flag,
             Int>},
    // Only the session handle is tested; the torrent goes on as it is.
    {"BT_session_remove_torrent", 3,
     Forward<Bt, &KernelExports::session_remove_torrent, kZero, Handle, Low32, Flag>},
    {"BT_session_get_info", 1, js_BT_session_get_info},
    {"BT_torrent_connect_peer", 3,
     Forward<Bt, &KernelExports::torrent_connect_peer, kUndefinedResult, Handle, Narrow, Int>},
    {"BT_torrent_add_url_seed", 2,
     Forward<Bt, &KernelExports::torrent_add_url_seed, kUndefinedResult, Handle, Narrow>},
    {"BT_torrent_remove_all_tracker", 1,
     Forward<Bt, &KernelExports::torrent_remove_all_tracker, kUndefinedResult, Handle>},
    {"BT_torrent_add_tracker", 2,
     Forward<Bt, &KernelExports::torrent_add_tracker, kUndefinedResult, Handle, Narrow>},
    {"BT_torrent_set_seed_mode", 2, Forward<Bt, &KernelExports::torrent_set_seed_mode, kFalse, Handle, Flag>},
    {"BT_torrent_get_status", 1, js_BT_torrent_get_status},
    {"BT_torrent_is_finished", 1, Forward<Bt, &KernelExports::torrent_is_finished, kZero, Handle>},
    {"BT_torrent_is_valid", 1, Forward<Bt, &KernelExports::torrent_is_valid, kZero, Handle>},
    {"BT_torrent_pause", 1, Forward<Bt, &KernelExports::torrent_pause, kZero, Handle>},
    {"BT_torrent_resume", 1, Forward<Bt, &KernelExports::torrent_resume, kZero, Handle>},
    {"BT_torrent_set_ratio", 2,
     Forward<Bt, &KernelExports::torrent_set_ratio, kUndefinedResult, Handle, Float>},
    {"BT_torrent_set_upload_limit", 2,
     Forward<Bt, &KernelExports::torrent_set_upload_limit, kUndefinedResult, Handle, Int>},
    {"BT_torrent_set_download_limit", 2,
     Forward<Bt, &KernelExports::torrent_set_download_limit, kUndefinedResult, Handle, Int>},
    {"BT_torrent_get_upload_limit", 1, Forward<Bt, &KernelExports::torrent_get_upload_limit, kZero, Handle>},
    {"BT_torrent_get_download_limit", 1,
     Forward<Bt, &KernelExports::torrent_get_download_limit, kZero, Handle>},
    {"BT_torrent_set_sequential", 2,
     Forward<Bt, &KernelExports::torrent_set_sequential_download, kUndefinedResult, Handle, Flag>},
    {"BT_torrent_is_sequential", 1,
     Forward<Bt, &KernelExports::torrent_is_sequential_download, kZero, Handle>},
};
const FunctionList BitTorrentFunctions = kFunctions;
