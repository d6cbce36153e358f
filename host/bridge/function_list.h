// How a family hands its script functions to the host: each family file ends
// with one list of {script name, declared argument count, handler} and
// exports it as a FunctionList; the host's function table joins the lists.
#pragma once
#include <cstring>
#include <span>

#include "host/bridge/engine.h"

struct BoundFunction {
    const char* name;
    unsigned argCount;
    jsNativeFunction handler;
};

using FunctionList = std::span<const BoundFunction>;

// The handler bound under name in list, or null.
inline jsNativeFunction FindHandler(FunctionList list, const char* name) {
    for (const BoundFunction& f : list)
        if (std::strcmp(f.name, name) == 0)
            return f.handler;
    return nullptr;
}
