// BitTorrent sessions: the BT_ script functions over the kernel plugin
// pelicore.dll, which BT_session_create loads and which stays loaded.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include "host/bridge/bridge.h"
#include "host/bridge/function_list.h"

// The kernel library, shared with the P2P updater bindings: whichever comes
// first loads it here; nobody frees it.
extern HMODULE BtKernelLibrary;

// The kernel's torrent status record: its size, and the fields the scripts
// see, read from it. BT_torrent_get_status and the P2P updater's named
// downloads read the record the same way.
constexpr size_t kTorrentStatusSize = 5688;
int32_t TorrentStatusState(const void* record);
// Sets "speed", "progress", "num_seeds", "num_peers", "list_seeds" and
// "list_peers", in this order, on object. (BT_torrent_get_status adds
// "error", the kernel's reason, when the state is 8: stopped on an error.)
void SetTorrentStatusFields(jsExecState es, jsValue object, const void* record);

// Script functions of this family.
extern const FunctionList BitTorrentFunctions;
