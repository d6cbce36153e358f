// The pack family's script functions: adding packs, and reading and writing
// UTF-8 text files for pages.
#pragma once
#include "host/bridge/function_list.h"

extern const FunctionList PackFunctions;
