// Every function bound into the pages' script: name, declared argument count
// and handler, family by family. This is the one place that lists them.
#include "bridge.h"
#include "families.h"

const BoundFunction FunctionTable[] = {
    // Host core and resource packs
    {"GetCoreVersion", 0, js_GetCoreVersion},
    {"wke_FILE_add_path", 2, js_wke_FILE_add_path},
    {"WriteUTF8File", 2, js_WriteUTF8File},
    {"ReadUTF8File", 1, js_ReadUTF8File},

    // Web windows
    {"wkeCreateWindow", 5, js_wkeCreateWindow},
    {"WKELoadFile", 1, js_WKELoadFile},
    {"wkeLoadFile", 2, js_wkeLoadFile},
    {"wkeRunJS", 2, js_wkeRunJS},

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
