// Functions the host binds with jsBindFunction: one table for the engine,
// installed as globals of every context created afterwards. Pages that did
// not come from the host's file system see the names, but a call does
// nothing and gives undefined.
#pragma once

#include "../../include/wke.h"

#include <string>

namespace wke {

void bindHostFunction(const char* name, jsNativeFunction fn, unsigned argCount);
void clearHostFunctions();

}  // namespace wke
