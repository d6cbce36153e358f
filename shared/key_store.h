// The process-wide key store: strings shared by every window of the process.
#pragma once
#include "host/bridge/function_list.h"
#include "host/bridge/bridge.h"

// Script functions of this family.
extern const FunctionList KeyStoreFunctions;
