// P2P updater and named P2P downloads: the P2PUpdater_ and P2PD_ script
// functions over the updater plugin rivenpatch.dll, which P2PUpdater_Init
// loads (with the kernel plugin beside it) and which stays loaded.
#pragma once
#include <windows.h>
#include <cstdint>

#include "host/bridge/bridge.h"
#include "host/bridge/function_list.h"

// The updater library, loaded by the first P2PUpdater_Init that finds it.
extern HMODULE P2PUpdaterLibrary;
// The host's default updater instance, 0 while there is none.
extern uint32_t P2PUpdaterDefaultInstance;

// At shut-down: tells a loaded library to end the default instance (even 0).
void EndDefaultUpdaterInstance();

// Script functions of this family.
extern const FunctionList P2PUpdaterFunctions;
