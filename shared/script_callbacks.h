// Script callbacks: functions a page registers under a global name for any
// page to call (delivered asynchronously to the registering window), and the
// page's callbacks for six messages of its own window.
#pragma once
#include "host/bridge/function_list.h"
#include "host/bridge/engine.h"

// Script functions of this family.
extern const FunctionList ScriptCallbackFunctions;
