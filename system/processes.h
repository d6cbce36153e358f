// Processes, modules and shell execution: the host's own command line, path
// and directory; starting, opening, querying and waiting on processes;
// loading modules; the shell; pausing and ending the host.
#pragma once
#include "host/bridge/function_list.h"
#include "host/bridge/bridge.h"

// Script functions of this family.
extern const FunctionList ProcessFunctions;
