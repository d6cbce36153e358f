// The function table: every family's list of script functions, joined in the
// order the families are listed, and their binding into the engine.
#pragma once
#include <string>
#include <vector>

#include "host/bridge/function_list.h"

// Every bound function, family by family.
const std::vector<BoundFunction>& FunctionTable();

// The names bound more than once, each once, in table order; empty when
// every name is unique.
std::vector<std::string> DuplicateFunctionNames();

// The handler bound under name, or null.
jsNativeFunction FindBoundFunction(const char* name);

// jsBindFunction for each entry. False, binding nothing, when a name is
// listed twice: one handler would silently replace the other.
bool BindAllFunctions();
