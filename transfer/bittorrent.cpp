// The BT_ functions: each converts its arguments (handle first), calls one
// export of the kernel plugin when the export exists and the handle is not 0,
// and converts the result; otherwise it returns its fixed default.
#include "transfer/bittorrent.h"

#include "host/base/start_trace.h"
#include "host/bridge/plugin_loader.h"

#include <cstdint>
#include <cstring>
#include <string>

HMODULE BtKernelLibrary = nullptr;

namespace {

// name, result, parameters (handle first)
// clang-format off
#define BT_EXPORTS(X)                                                                        \
    X(session_create, uint32_t, (void))                                                      \
    X(session_destroy, void, (uint32_t))                                                     \
    X(session_listen, int, (uint32_t, int, int, const char*))                                \
    X(session_setting_set_use_dht, int, (uint32_t))                                          \
    X(session_add_torrent_from_file_w, uint32_t,                                             \
      (uint32_t, const wchar_t*, const wchar_t*, int, int, int, int))                        \
    X(session_remove_torrent, uint32_t, (uint32_t, uint32_t, int))                           \
    X(session_setting_get_active_limit, int, (uint32_t, int*, int*, int*))                   \
    X(torrent_connect_peer, void, (uint32_t, const char*, int))                              \
    X(torrent_add_url_seed, void, (uint32_t, const char*))                                   \
    X(torrent_remove_all_tracker, void, (uint32_t))                                          \
    X(torrent_add_tracker, void, (uint32_t, const char*))                                    \
    X(torrent_set_seed_mode, int, (uint32_t, int))                                           \
    X(torrent_get_torrent_status, int, (uint32_t, void*))                                    \
    X(torrent_is_finished, int, (uint32_t))                                                  \
    X(torrent_is_valid, int, (uint32_t))                                                     \
    X(torrent_pause, int, (uint32_t))                                                        \
    X(torrent_resume, int, (uint32_t))                                                       \
    X(torrent_set_ratio, void, (uint32_t, float))                                            \
    X(torrent_set_upload_limit, void, (uint32_t, int))                                       \
    X(torrent_set_download_limit, void, (uint32_t, int))                                     \
    X(torrent_get_upload_limit, int, (uint32_t))                                             \
    X(torrent_get_download_limit, int, (uint32_t))                                           \
    X(torrent_set_sequential_download, void, (uint32_t, int))                                \
    X(torrent_is_sequential_download, int, (uint32_t))
// clang-format on

struct KernelExports {
#define BT_ENTRY(name, result, params) result(__cdecl* name) params = nullptr;
    BT_EXPORTS(BT_ENTRY)
#undef BT_ENTRY
};

// Filled by BT_session_create, never cleared.
KernelExports Bt;

void ResolveExports() {
#define BT_RESOLVE(name, result, params)                 \
    Bt.name = reinterpret_cast<result(__cdecl*) params>( \
        reinterpret_cast<void*>(GetProcAddress(BtKernelLibrary, #name)));
    BT_EXPORTS(BT_RESOLVE)
#undef BT_RESOLVE
}

// Handles come back from scripts as numbers or decimal strings.
uint32_t ArgBtHandle(jsExecState es, int i) { return ArgLow32(es, i); }

int ArgFlag(jsExecState es, int i) { return ArgInt(es, i) != 0 ? 1 : 0; }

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

static jsValue WKE_CALL js_BT_session_destroy(jsExecState es) {
    uint32_t session = ArgBtHandle(es, 0);
    if (Bt.session_destroy && session)
        Bt.session_destroy(session);
    return ResultUndefined();
}

static jsValue WKE_CALL js_BT_session_listen(jsExecState es) {
    uint32_t session = ArgBtHandle(es, 0);
    int first = ArgInt(es, 1), last = ArgInt(es, 2);
    const char* iface = ArgNarrow(es, 3);
    if (!Bt.session_listen || !session)
        return ResultInt(0);
    return ResultInt(Bt.session_listen(session, first, last, iface));
}

static jsValue WKE_CALL js_BT_session_setting_set_use_dht(jsExecState es) {
    uint32_t session = ArgBtHandle(es, 0);
    if (!Bt.session_setting_set_use_dht || !session)
        return ResultInt(0);
    return ResultInt(Bt.session_setting_set_use_dht(session));
}

static jsValue WKE_CALL js_BT_session_add_torrent(jsExecState es) {
    uint32_t session = ArgBtHandle(es, 0);
    const wchar_t* torrentFile = ArgString(es, 1);
    const wchar_t* saveDir = ArgString(es, 2);
    int flag1 = ArgFlag(es, 3), flag2 = ArgFlag(es, 4), flag3 = ArgFlag(es, 5);
    int number = ArgInt(es, 6);
    if (!Bt.session_add_torrent_from_file_w || !session)
        return ResultInt(0);
    return ResultUnsigned(
        Bt.session_add_torrent_from_file_w(session, torrentFile, saveDir, flag1, flag2, flag3, number));
}

static jsValue WKE_CALL js_BT_session_remove_torrent(jsExecState es) {
    uint32_t session = ArgBtHandle(es, 0);
    uint32_t torrent = ArgBtHandle(es, 1);  // passed on unchecked, even 0
    int deleteData = ArgFlag(es, 2);
    if (!Bt.session_remove_torrent || !session)
        return ResultInt(0);
    return ResultUnsigned(Bt.session_remove_torrent(session, torrent, deleteData));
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

static jsValue WKE_CALL js_BT_torrent_connect_peer(jsExecState es) {
    uint32_t torrent = ArgBtHandle(es, 0);
    const char* address = ArgNarrow(es, 1);
    int port = ArgInt(es, 2);
    if (Bt.torrent_connect_peer && torrent)
        Bt.torrent_connect_peer(torrent, address, port);
    return ResultUndefined();
}

static jsValue WKE_CALL js_BT_torrent_add_url_seed(jsExecState es) {
    uint32_t torrent = ArgBtHandle(es, 0);
    const char* url = ArgNarrow(es, 1);
    if (Bt.torrent_add_url_seed && torrent)
        Bt.torrent_add_url_seed(torrent, url);
    return ResultUndefined();
}

static jsValue WKE_CALL js_BT_torrent_remove_all_tracker(jsExecState es) {
    uint32_t torrent = ArgBtHandle(es, 0);
    if (Bt.torrent_remove_all_tracker && torrent)
        Bt.torrent_remove_all_tracker(torrent);
    return ResultUndefined();
}

static jsValue WKE_CALL js_BT_torrent_add_tracker(jsExecState es) {
    uint32_t torrent = ArgBtHandle(es, 0);
    const char* url = ArgNarrow(es, 1);
    if (Bt.torrent_add_tracker && torrent)
        Bt.torrent_add_tracker(torrent, url);
    return ResultUndefined();
}

static jsValue WKE_CALL js_BT_torrent_set_seed_mode(jsExecState es) {
    uint32_t torrent = ArgBtHandle(es, 0);
    int on = ArgFlag(es, 1);
    if (!Bt.torrent_set_seed_mode || !torrent)
        return ResultBool(false);
    return ResultInt(Bt.torrent_set_seed_mode(torrent, on));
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

// The exports that take only the torrent and return an integer.
#define BT_INT_QUERY(script, exported)               \
    static jsValue WKE_CALL script(jsExecState es) { \
        uint32_t torrent = ArgBtHandle(es, 0);       \
        if (!Bt.exported || !torrent)                \
            return ResultInt(0);                     \
        return ResultInt(Bt.exported(torrent));      \
    }
BT_INT_QUERY(js_BT_torrent_is_finished, torrent_is_finished)
BT_INT_QUERY(js_BT_torrent_is_valid, torrent_is_valid)
BT_INT_QUERY(js_BT_torrent_pause, torrent_pause)
BT_INT_QUERY(js_BT_torrent_resume, torrent_resume)
BT_INT_QUERY(js_BT_torrent_get_upload_limit, torrent_get_upload_limit)
BT_INT_QUERY(js_BT_torrent_get_download_limit, torrent_get_download_limit)
BT_INT_QUERY(js_BT_torrent_is_sequential, torrent_is_sequential_download)
#undef BT_INT_QUERY

static jsValue WKE_CALL js_BT_torrent_set_ratio(jsExecState es) {
    uint32_t torrent = ArgBtHandle(es, 0);
    float ratio = static_cast<float>(ArgNumber(es, 1));
    if (Bt.torrent_set_ratio && torrent)
        Bt.torrent_set_ratio(torrent, ratio);
    return ResultUndefined();
}

// The setters that take the torrent and one integer and return nothing.
#define BT_INT_SETTER(script, exported, convert)     \
    static jsValue WKE_CALL script(jsExecState es) { \
        uint32_t torrent = ArgBtHandle(es, 0);       \
        int value = convert(es, 1);                  \
        if (Bt.exported && torrent)                  \
            Bt.exported(torrent, value);             \
        return ResultUndefined();                    \
    }
BT_INT_SETTER(js_BT_torrent_set_upload_limit, torrent_set_upload_limit, ArgInt)
BT_INT_SETTER(js_BT_torrent_set_download_limit, torrent_set_download_limit, ArgInt)
BT_INT_SETTER(js_BT_torrent_set_sequential, torrent_set_sequential_download, ArgFlag)
#undef BT_INT_SETTER

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"BT_session_create", 1, js_BT_session_create},
    {"BT_session_destroy", 1, js_BT_session_destroy},
    {"BT_session_listen", 4, js_BT_session_listen},
    {"BT_session_setting_set_use_dht", 1, js_BT_session_setting_set_use_dht},
    {"BT_session_add_torrent", 7, js_BT_session_add_torrent},
    {"BT_session_remove_torrent", 3, js_BT_session_remove_torrent},
    {"BT_session_get_info", 1, js_BT_session_get_info},
    {"BT_torrent_connect_peer", 3, js_BT_torrent_connect_peer},
    {"BT_torrent_add_url_seed", 2, js_BT_torrent_add_url_seed},
    {"BT_torrent_remove_all_tracker", 1, js_BT_torrent_remove_all_tracker},
    {"BT_torrent_add_tracker", 2, js_BT_torrent_add_tracker},
    {"BT_torrent_set_seed_mode", 2, js_BT_torrent_set_seed_mode},
    {"BT_torrent_get_status", 1, js_BT_torrent_get_status},
    {"BT_torrent_is_finished", 1, js_BT_torrent_is_finished},
    {"BT_torrent_is_valid", 1, js_BT_torrent_is_valid},
    {"BT_torrent_pause", 1, js_BT_torrent_pause},
    {"BT_torrent_resume", 1, js_BT_torrent_resume},
    {"BT_torrent_set_ratio", 2, js_BT_torrent_set_ratio},
    {"BT_torrent_set_upload_limit", 2, js_BT_torrent_set_upload_limit},
    {"BT_torrent_set_download_limit", 2, js_BT_torrent_set_download_limit},
    {"BT_torrent_get_upload_limit", 1, js_BT_torrent_get_upload_limit},
    {"BT_torrent_get_download_limit", 1, js_BT_torrent_get_download_limit},
    {"BT_torrent_set_sequential", 2, js_BT_torrent_set_sequential},
    {"BT_torrent_is_sequential", 1, js_BT_torrent_is_sequential},
};
const FunctionList BitTorrentFunctions = kFunctions;
