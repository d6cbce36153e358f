/* rivenpatch.dll: the box's P2P updater.
 *
 * An updater instance keeps a local folder current from an update URL. The
 * data comes by BitTorrent through the kernel plugin pelicore.dll (its plain
 * C exports, found with GetProcAddress: the module the host loaded, else
 * pelicore.dll beside this library); the small files come over HTTP
 * (libcurl). Plain C exports (cdecl). Instances are opaque 32-bit values that
 * the library hands out and never reuses; 0 is never one, and every export
 * given 0 or an unknown instance does nothing and returns 0 (or "", or 0.0).
 * Every export may be called from any thread.
 *
 * The update URL (http or https, no trailing slash needed) serves:
 *
 *     rivenpatch.json            the version file
 *     v/<version>/update.torrent the package's torrent (one file,
 *                                "update.tar.gz", with its web seeds)
 *     v/<version>/update.tar.gz  the package (the web seed's file)
 *
 * and beside each the detached signature "<file>.sig" of the box's update
 * service: one line of JSON {"alg": "ed25519", "key", "path", "version",
 * "sig"}, the signature being over "qvsig1" LF <path> LF <version> LF
 * <bytes>, with path the file's path below the update URL as requested
 * ("rivenpatch.json", "v/2/update.torrent", "v/2/update.tar.gz").
 *
 * Version file: {"version": "7", "torrent": "v/7/update.torrent",
 *     "package": "v/7/update.tar.gz", "size": <package bytes>,
 *     "peers": ["127.0.0.1:6881", ...]}  ("peers" optional: extra peers to
 *     connect to). Versions are unsigned decimal numbers (any length),
 *     compared as numbers. Every signed file must carry the version of the
 *     version file, so an old torrent or package cannot be passed off as
 *     the new one.
 *
 * Package: a gzip-compressed POSIX tar (ustar) archive of regular files and
 *     folders, with paths relative to the local folder ("/" separated).
 *     Absolute paths, "..", "." or empty segments, drive letters, links and
 *     devices make the whole package invalid: nothing of it is applied.
 *     Files absent from the package are left alone.
 *
 * The public key that verifies all signed files is a setting of the
 * installation: the file "rivenpatch.pub" beside this library, holding the
 * base64 of the 32-byte Ed25519 public key (the services file's
 * "update_public_key"). Without it nothing is downloaded or applied.
 *
 * Local state lives in <folder>\.rivenpatch\: "version" (the installed
 * version, one line; none = never updated, older than any version) and the
 * download of the pending version (torrent, package, kernel resume data).
 *
 * Updater instances
 *   P2PUpdater_Init()                    -> a new instance without URL or
 *       folder; its first P2PUpdater_IsNeedUpdate gives them.
 *   P2PUpdater_Init_2(name, first, second) -> a new instance, 0 on failure.
 *       first: the update URL; second: the local folder. When first ends in
 *       ".torrent" the instance is a plain download instead (below). The
 *       name is only registered by P2PD_SetP2PUpdaterPointer.
 *   P2PUpdater_UnInit(i)                 ends the instance: its torrent is
 *       removed (data kept), its name forgotten. The instances share one
 *       kernel session, started by the first that needs it and ended
 *       (resume data saved) with the last instance: end every instance
 *       before the process exits.
 *   P2PUpdater_IsNeedUpdate(i, text)     -> 1 a newer version is published,
 *       0 not (or the check failed: see the state). Blocks for the HTTP
 *       request. An instance without URL reads text as
 *       "<update URL>|<local folder>" (the folder defaults to the folder of
 *       the program); otherwise text is ignored.
 *   P2PUpdater_StartDownload(i)          -> 1 started. Fetches and checks
 *       the torrent, then downloads the package through the kernel (web
 *       seeds, peers); returns once the torrent is added.
 *   P2PUpdater_SetLimit(i, download, upload) -> 1 set (bytes per second,
 *       0 or less unlimited); kept for a torrent added later.
 *   P2PUpdater_GetInfo(i, &speed, &progress) -> the state (below); speed:
 *       download bytes per second; progress: 0..1 of the download, or of
 *       applying while state is APPLYING.
 *   P2PUpdater_ApplyGZ(i)                -> 1 applied. Needs the complete
 *       package: checks its signature, then writes each file to
 *       "<name>.rpnew" beside it, flushes it and renames it over the old
 *       one, so that a kill at any moment leaves every file either old or
 *       new; records the version last. A rerun after a kill applies the
 *       package again (stale "*.rpnew" files are overwritten) and completes.
 *   P2PUpdater_GetApplyGZProgress(i)     -> 0..1 of the package applied.
 *   P2PUpdater_GetLocalVersion(i) / P2PUpdater_GetRemoteVersion(i)
 *       -> UTF-8 text, "" when unknown; valid until the instance's next
 *       call of the same export.
 *   P2PUpdater_GetDownloadSize(i)        -> package bytes (version file).
 *   P2PUpdater_torrent_pause(i) / P2PUpdater_torrent_resume(i) -> 1 done.
 *   P2PUpdater_Get_torrent_total_wanted(i) / ..._done(i) -> bytes, from the
 *       kernel's status.
 *   P2PUpdater_GetInfo_2(i, &record)     -> the state; record points to the
 *       instance's copy of the kernel status record (5688 bytes, pelicore.h)
 *       refreshed by this call, or stays null while there is no torrent.
 *
 * Named instances and plain downloads
 *   P2PD_GetP2PUpdaterPointer(name) -> the instance registered under name, 0.
 *   P2PD_SetP2PUpdaterPointer(name, i)   registers (or replaces) name.
 *   A plain download is an instance made by P2PUpdater_Init_2(name,
 *   torrent, folder): torrent is a .torrent file's path or http(s) URL,
 *   folder where its files go. Nothing is verified: it is an ordinary
 *   torrent download.
 *   Its state is DOWNLOADING, then DOWNLOADED once every wanted piece is
 *   here (P2PUpdater_GetInfo_2 gives the kernel's status as well).
 *   P2PD_Start(name)                     -> 1 started (a plain download's
 *       torrent added, or an updater's StartDownload), 0 otherwise.
 *   P2PD_Remove(name, delete)            -> 1 removed: the torrent leaves
 *       the kernel (with its files when delete is 1), the instance ends.
 *   P2PD_torrent_set_seed_mode / _add_url_seed / _connect_peer /
 *   _remove_all_tracker / _add_tracker (name, ...) the kernel's torrent_
 *       calls for the named instance's torrent; given before the torrent is
 *       added they are applied when it is.
 *
 * States
 */
#ifndef RIVENPATCH_H
#define RIVENPATCH_H

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
#define RIVENPATCH_EXTERN extern "C"
#else
#define RIVENPATCH_EXTERN
#endif
#ifdef RIVENPATCH_BUILDING
#define RIVENPATCH_API RIVENPATCH_EXTERN __declspec(dllexport)
#else
#define RIVENPATCH_API RIVENPATCH_EXTERN __declspec(dllimport)
#endif

enum {
    RIVENPATCH_IDLE = 0,
    RIVENPATCH_CHECKING = 1,
    RIVENPATCH_UP_TO_DATE = 2,
    RIVENPATCH_UPDATE_AVAILABLE = 3,
    RIVENPATCH_DOWNLOADING = 4,
    RIVENPATCH_DOWNLOADED = 5, /* the package is complete, ready to apply */
    RIVENPATCH_APPLYING = 6,
    RIVENPATCH_APPLIED = 7,
    RIVENPATCH_FAILED_CHECK = -1,    /* version file missing, unsigned or bad */
    RIVENPATCH_FAILED_DOWNLOAD = -2, /* torrent missing, unsigned or refused */
    RIVENPATCH_FAILED_PACKAGE = -3,  /* package signature or format wrong */
    RIVENPATCH_FAILED_APPLY = -4     /* a file could not be written */
};

/* The exports, X(name, result, parameters): the one list the library, the
 * host's bindings and the tests' stand-in are written from. */
/* clang-format off */
#define RIVENPATCH_EXPORTS(X)                                                                \
    X(P2PUpdater_Init, uint32_t, (void))                                                     \
    X(P2PUpdater_Init_2, uint32_t, (const wchar_t*, const wchar_t*, const wchar_t*))         \
    X(P2PUpdater_UnInit, void, (uint32_t))                                                   \
    X(P2PUpdater_IsNeedUpdate, int, (uint32_t, const char*))                                 \
    X(P2PUpdater_StartDownload, int, (uint32_t))                                             \
    X(P2PUpdater_SetLimit, int, (uint32_t, int, int))                                        \
    X(P2PUpdater_GetInfo, int, (uint32_t, double*, float*))                                  \
    X(P2PUpdater_ApplyGZ, int, (uint32_t))                                                   \
    X(P2PUpdater_GetApplyGZProgress, double, (uint32_t))                                     \
    X(P2PUpdater_GetLocalVersion, const char*, (uint32_t))                                   \
    X(P2PUpdater_GetRemoteVersion, const char*, (uint32_t))                                  \
    X(P2PUpdater_GetDownloadSize, uint64_t, (uint32_t))                                      \
    X(P2PUpdater_torrent_pause, int, (uint32_t))                                             \
    X(P2PUpdater_torrent_resume, int, (uint32_t))                                            \
    X(P2PUpdater_Get_torrent_total_wanted, uint64_t, (uint32_t))                             \
    X(P2PUpdater_Get_torrent_total_wanted_done, uint64_t, (uint32_t))                        \
    X(P2PD_GetP2PUpdaterPointer, uint32_t, (const wchar_t*))                                 \
    X(P2PD_SetP2PUpdaterPointer, void, (const wchar_t*, uint32_t))                           \
    X(P2PD_Start, unsigned char, (const wchar_t*))                                           \
    X(P2PD_Remove, unsigned char, (const wchar_t*, int))                                     \
    X(P2PD_torrent_set_seed_mode, void, (const wchar_t*, int))                               \
    X(P2PD_torrent_add_url_seed, void, (const wchar_t*, const char*))                        \
    X(P2PD_torrent_connect_peer, void, (const wchar_t*, const char*, int))                   \
    X(P2PD_torrent_remove_all_tracker, void, (const wchar_t*))                               \
    X(P2PD_torrent_add_tracker, void, (const wchar_t*, const char*))                         \
    X(P2PUpdater_GetInfo_2, int, (uint32_t, const void**))
/* clang-format on */

#define RIVENPATCH_DECLARE(name, result, params) RIVENPATCH_API result __cdecl name params;
RIVENPATCH_EXPORTS(RIVENPATCH_DECLARE)
#undef RIVENPATCH_DECLARE

#endif
