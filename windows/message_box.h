// The timed message box's script function.
#pragma once
#include "host/bridge/function_list.h"

extern const FunctionList MessageBoxFunctions;
