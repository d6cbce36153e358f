// The game client bindings: twelve GC_wrap_ script functions, each
// forwarding one call to the export of the same name in the plugin
// plugins\orbisgate.dll (plugins/orbisgate/orbisgate.h is the contract).
// Calls that may block run on workers and report through the calling
// window; the plugin's events reach the page through a sink it keeps.
#pragma once
#include <windows.h>

#include "host/bridge/bridge.h"
#include "host/bridge/function_list.h"

// The plugin once GC_wrap_Init has loaded it; it is never freed.
extern HMODULE GameClientLibrary;

// Script functions of this family.
extern const FunctionList GameClientFunctions;
