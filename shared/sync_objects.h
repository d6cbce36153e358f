// Named events and mutexes of the pages, and CloseHandle for every handle a
// script holds. The host does not record these handles.
#pragma once
#include "host/bridge/function_list.h"
#include "host/bridge/bridge.h"

// Script functions of this family.
extern const FunctionList SyncObjectFunctions;
