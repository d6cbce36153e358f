/* pelicore.dll: the BitTorrent kernel of the box.
 *
 * Plain C exports (cdecl) over libtorrent. Sessions and torrents are named by
 * opaque 32-bit handles that the library hands out and never reuses; 0 is
 * never a handle. A handle that the library does not know (never issued,
 * already destroyed or removed, or a session handle given where a torrent
 * handle is expected and vice versa) is refused: the call does nothing and
 * returns the value listed under "refused". Every export may be called from
 * any thread.
 *
 * Sessions
 *   session_create()                     -> session handle, 0 on failure.
 *       A new session: no listening socket yet, DHT, local service
 *       discovery, UPnP and NAT-PMP off; several connections per IP allowed
 *       (several boxes on one machine or behind one router).
 *   session_destroy(s)
 *       Saves the resume data of every torrent (waits for it, at most about
 *       ten seconds), then ends the session and all its torrents.
 *   session_listen(s, first, last, iface) -> the port bound, 0 on failure.
 *       Listens on the UTF-8 address iface ("" or null = "0.0.0.0") at the
 *       first free port from first to last (first 0 = any port). Waits up to
 *       five seconds for the socket.
 *   session_setting_set_use_dht(s)       -> 1, refused 0. Turns the DHT on.
 *   session_add_torrent_from_file_w(s, torrent, save, paused, complete,
 *                                   sequential, upload_limit)
 *                                        -> torrent handle, 0 on failure.
 *       torrent: path of a .torrent file (UTF-16). A file that is not a
 *           valid torrent gives 0.
 *       save: the directory the files go to (UTF-16; a trailing backslash is
 *           fine). The torrent's resume data lives in the same directory as
 *           "<info-hash in hex>.resume": it is written when the torrent is
 *           paused, when it finishes, every 30 seconds while it changes, and
 *           at session_destroy, and read back here, so a restarted program
 *           resumes without fetching the pieces it already has.
 *       paused (flag): 0 = start at once, managed by the session's queue
 *           (the usual case); 1 = add it stopped until torrent_resume.
 *       complete (flag): 0 = download: continue from the resume data, or
 *           check whatever files exist, and fetch the rest. 1 = the files are
 *           said to be complete already: the torrent checks them (state 1)
 *           and then seeds (state 5). Resume data that records the torrent as
 *           complete is trusted (quick check of the files only); resume data
 *           that says otherwise is ignored and the files hashed in full.
 *           Pieces that fail the check are downloaded again in both modes.
 *       sequential (flag): 1 = fetch pieces in order.
 *       upload_limit: bytes per second for this torrent; 0 or less
 *           (the usual -1) = unlimited.
 *       So (0, 0, 0, -1) downloads, and (0, 1, 0, -1) seeds a complete game
 *       after checking it. Adding a torrent the session already has returns
 *       the handle it already has.
 *   session_remove_torrent(s, t, delete_data) -> 1 removed, 0 refused.
 *       delete_data 1 also deletes the torrent's files and its resume data;
 *       the call waits (at most ten seconds) until the files are gone.
 *   session_setting_get_active_limit(s, &limit, &downloads, &seeds)
 *                                        -> 1, refused 0 (values untouched).
 *       The session's queue limits: active torrents in all, active
 *       downloads, active seeds.
 *
 * Torrents
 *   torrent_connect_peer(t, address, port)  a peer to connect to (UTF-8
 *       IPv4 or IPv6 literal). Peers are called over TCP; a peer that calls
 *       the session over uTP is accepted.
 *   torrent_add_url_seed(t, url)         a web seed (BEP 19, plain http).
 *   torrent_remove_all_tracker(t)        drops every tracker.
 *   torrent_add_tracker(t, url)          adds a tracker.
 *   torrent_set_seed_mode(t, on)         -> 1, refused 0.
 *       On: keep seeding without limit (the share ratio of torrent_set_ratio
 *       is not applied, and a torrent that it stopped starts again).
 *       Off (the initial state): a complete torrent stops seeding once it
 *       has uploaded ratio times its size, when a ratio is set.
 *   torrent_get_torrent_status(t, record) -> 1 filled, 0 refused
 *       (record untouched). record: 5688 bytes, layout below.
 *   torrent_is_finished(t)               -> 1 every wanted piece is here.
 *   torrent_is_valid(t)                  -> 1 the handle names a torrent.
 *   torrent_pause(t) / torrent_resume(t) -> 1, refused 0. Pausing takes the
 *       torrent out of the session's queue and saves its resume data;
 *       the pause is graceful: blocks already requested still arrive, then
 *       the connections close. Resuming puts it back (active, queue-managed)
 *       and clears an error; a torrent stopped for lack of disk space stays
 *       stopped (with a fresh reason) while its remaining bytes do not fit.
 *   Disk space: a download whose remaining bytes do not fit on its volume
 *       does not start (it is added stopped), and one running is stopped as
 *       soon as they no longer fit: its state turns to 8 (stopped on error),
 *       flags carry PELICORE_ERROR and error says how much is missing. A
 *       write that fails (the disk filled between two looks, a file that
 *       cannot be written) stops the torrent the same way at once, error
 *       naming the file.
 *   torrent_set_ratio(t, ratio)          share ratio for seed mode off;
 *       0 or less = none (the initial state).
 *   torrent_set_upload_limit(t, bps) / torrent_set_download_limit(t, bps)
 *       0 or less = unlimited.
 *   torrent_get_upload_limit(t) / torrent_get_download_limit(t)
 *       -> bytes per second, -1 unlimited; refused 0.
 *   torrent_set_sequential_download(t, on), torrent_is_sequential_download(t)
 *
 * Refused calls of the functions without a result do nothing.
 */
#ifndef PELICORE_H
#define PELICORE_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
#define PELICORE_EXTERN extern "C"
#else
#define PELICORE_EXTERN
#endif
#ifdef PELICORE_BUILDING
#define PELICORE_API PELICORE_EXTERN __declspec(dllexport)
#else
#define PELICORE_API PELICORE_EXTERN __declspec(dllimport)
#endif

/* Torrent states, as found at offset 0 of the status record. */
enum {
    PELICORE_CHECKING_FILES = 1,
    PELICORE_DOWNLOADING_METADATA = 2,
    PELICORE_DOWNLOADING = 3,
    PELICORE_FINISHED = 4, /* every wanted piece here, some skipped */
    PELICORE_SEEDING = 5,
    PELICORE_CHECKING_RESUME_DATA = 7,
    PELICORE_STOPPED_ON_ERROR = 8 /* stopped: error holds why (a full disk,
                                     a file that cannot be written) */
};

/* Bits of pelicore_status.flags. */
enum {
    PELICORE_PAUSED = 1,
    PELICORE_AUTO_MANAGED = 2,
    PELICORE_SEQUENTIAL = 4,
    PELICORE_SEED_MODE = 8,
    PELICORE_ERROR = 16 /* error holds the message */
};

/* The status record, 5688 bytes, little-endian. */
typedef struct pelicore_status {
    int32_t state;             /*    0 */
    int32_t flags;             /*    4 */
    float progress;            /*    8  0 .. 1 */
    int32_t pieces_done;       /*   12 */
    int64_t total_wanted;      /*   16  bytes */
    int64_t total_wanted_done; /*   24 */
    int64_t all_time_download; /*   32  payload bytes, over all runs */
    int64_t all_time_upload;   /*   40 */
    char info_hash[48];        /*   48  v1 info-hash, hex, NUL-ended */
    char name[512];            /*   96  UTF-8, NUL-ended, may be cut */
    char error[512];           /*  608  UTF-8, NUL-ended */
    uint8_t reserved1[4392];   /* 1120 */
    int32_t download_rate;     /* 5512  payload bytes per second */
    int32_t upload_rate;       /* 5516 */
    int32_t num_seeds;         /* 5520  connected seeds */
    int32_t num_peers;         /* 5524  connected peers, seeds included */
    int32_t num_connections;   /* 5528 */
    int32_t num_pieces;        /* 5532  pieces in the torrent */
    int32_t list_seeds;        /* 5536  seeds in the peer list */
    int32_t list_peers;        /* 5540  peers in the peer list */
    int32_t upload_limit;      /* 5544  -1 unlimited */
    int32_t download_limit;    /* 5548 */
    float ratio;               /* 5552 */
    uint8_t reserved2[132];    /* 5556 */
} pelicore_status;

#ifdef __cplusplus
static_assert(sizeof(pelicore_status) == 5688, "status record size");
static_assert(offsetof(pelicore_status, progress) == 8, "progress");
static_assert(offsetof(pelicore_status, download_rate) == 5512, "speed");
static_assert(offsetof(pelicore_status, num_seeds) == 5520, "num_seeds");
static_assert(offsetof(pelicore_status, num_peers) == 5524, "num_peers");
static_assert(offsetof(pelicore_status, list_seeds) == 5536, "list_seeds");
static_assert(offsetof(pelicore_status, list_peers) == 5540, "list_peers");
#endif

/* The exports, X(name, result, parameters), in the order above: the one
 * list the library, the host's bindings, the updater plugin and the tests'
 * stand-ins are written from. */
/* clang-format off */
#define PELICORE_EXPORTS(X)                                                                  \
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
/* clang-format on */

#define PELICORE_DECLARE(name, result, params) PELICORE_API result __cdecl name params;
PELICORE_EXPORTS(PELICORE_DECLARE)
#undef PELICORE_DECLARE

#endif
