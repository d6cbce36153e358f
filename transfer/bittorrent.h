// BitTorrent sessions: the BT_ script functions over the kernel plugin
// pelicore.dll, which BT_session_create loads and which stays loaded.
#pragma once
#include <windows.h>
#include "host/bridge/bridge.h"
#include "host/bridge/function_list.h"

// The kernel library, shared with the P2P updater bindings: whichever comes
// first loads it here; nobody frees it.
extern HMODULE BtKernelLibrary;

// Script functions of this family.
extern const FunctionList BitTorrentFunctions;
