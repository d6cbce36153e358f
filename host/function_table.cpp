// Every function bound into the pages' script: name, declared argument count
// and handler, family by family. This is the one place that lists them.
#include "bridge.h"
#include "families.h"

const BoundFunction FunctionTable[] = {
    // Host core and resource packs

    // Web windows

    // Window functions and naming

    // Drag regions and hit testing

    // Tray icon and timed message box

    // Script callbacks

    // Key store, shared memory, events, mutexes, environment

    // HTTP download

    // Zip extraction

    // 7z extraction

    // BitTorrent sessions

    // Files and directories

    // Processes, modules and shell execution

    // Registry, INI files, shell dialogs and shortcuts

    {nullptr, 0, nullptr},
};

size_t FunctionTableSize() {
    return sizeof(FunctionTable) / sizeof(FunctionTable[0]) - 1;
}

void BindAllFunctions() {
    for (const BoundFunction* f = FunctionTable; f->name; ++f)
        Wke.jsBindFunction(f->name, f->handler, f->argCount);
}
