// BitTorrent sessions: the BT_ script functions over the kernel plugin
// pelicore.dll, which BT_session_create loads and which stays loaded.
#pragma once
#include <windows.h>
#include "host/bridge.h"

// The kernel library, shared with the P2P updater bindings: whichever comes
// first loads it here; nobody frees it.
extern HMODULE BtKernelLibrary;

jsValue WKE_CALL js_BT_session_create(jsExecState es);
jsValue WKE_CALL js_BT_session_destroy(jsExecState es);
jsValue WKE_CALL js_BT_session_listen(jsExecState es);
jsValue WKE_CALL js_BT_session_setting_set_use_dht(jsExecState es);
jsValue WKE_CALL js_BT_session_add_torrent(jsExecState es);
jsValue WKE_CALL js_BT_session_remove_torrent(jsExecState es);
jsValue WKE_CALL js_BT_session_get_info(jsExecState es);
jsValue WKE_CALL js_BT_torrent_connect_peer(jsExecState es);
jsValue WKE_CALL js_BT_torrent_add_url_seed(jsExecState es);
jsValue WKE_CALL js_BT_torrent_remove_all_tracker(jsExecState es);
jsValue WKE_CALL js_BT_torrent_add_tracker(jsExecState es);
jsValue WKE_CALL js_BT_torrent_set_seed_mode(jsExecState es);
jsValue WKE_CALL js_BT_torrent_get_status(jsExecState es);
jsValue WKE_CALL js_BT_torrent_is_finished(jsExecState es);
jsValue WKE_CALL js_BT_torrent_is_valid(jsExecState es);
jsValue WKE_CALL js_BT_torrent_pause(jsExecState es);
jsValue WKE_CALL js_BT_torrent_resume(jsExecState es);
jsValue WKE_CALL js_BT_torrent_set_ratio(jsExecState es);
jsValue WKE_CALL js_BT_torrent_set_upload_limit(jsExecState es);
jsValue WKE_CALL js_BT_torrent_set_download_limit(jsExecState es);
jsValue WKE_CALL js_BT_torrent_get_upload_limit(jsExecState es);
jsValue WKE_CALL js_BT_torrent_get_download_limit(jsExecState es);
jsValue WKE_CALL js_BT_torrent_set_sequential(jsExecState es);
jsValue WKE_CALL js_BT_torrent_is_sequential(jsExecState es);
