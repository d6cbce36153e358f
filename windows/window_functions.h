// Window functions and naming: thin script mirrors of Win32 window calls,
// a few system queries, window names, and the global window record (a tiny
// named shared memory through which one process publishes a window handle).
#pragma once
#include "host/bridge/function_list.h"
#include "host/bridge/engine.h"

// Unmaps and closes the process's global window record, if open.
void CloseGlobalWindowRecord();

// Script functions of this family.
extern const FunctionList WindowFunctions;
