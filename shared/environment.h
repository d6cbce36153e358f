// Environment variables of the host process and its process id.
#pragma once
#include "host/bridge/function_list.h"
#include "host/bridge/bridge.h"

// Script functions of this family.
extern const FunctionList EnvironmentFunctions;
