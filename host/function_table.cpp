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
    {"wkeUpdateRenderFM", 3, js_wkeUpdateRenderFM},

    // Window functions and naming
    {"GetCursorPos", 0, js_GetCursorPos},
    {"GetSystemMetrics", 1, js_GetSystemMetrics},
    {"FindWindow", 2, js_FindWindow},
    {"GetWindowRect", 1, js_GetWindowRect},
    {"EnumDisplaySettings", 0, js_EnumDisplaySettings},
    {"SetWindowPos", 7, js_SetWindowPos},
    {"SetWindowText", 2, js_SetWindowText},
    {"GetWindowLong", 2, js_GetWindowLong},
    {"SetWindowLong", 3, js_SetWindowLong},
    {"IsZoomed", 1, js_IsZoomed},
    {"IsIconic", 1, js_IsIconic},
    {"LoadImage", 6, js_LoadImage},
    {"LoadIcon", 2, js_LoadIcon},
    {"ExtractIcon", 3, js_ExtractIcon},
    {"DestroyIcon", 1, js_DestroyIcon},
    {"ShowWindow", 2, js_ShowWindow},
    {"PostMessage", 4, js_PostMessage},
    {"SendMessage", 4, js_SendMessage},
    {"SetFocus", 1, js_SetFocus},
    {"SetCapture", 1, js_SetCapture},
    {"ReleaseCapture", 0, js_ReleaseCapture},
    {"SetWindowMinTrackSize", 3, js_SetWindowMinTrackSize},
    {"CreateGlobalHWND", 1, js_CreateGlobalHWND},
    {"DestroyGlobalHWND", 0, js_DestroyGlobalHWND},
    {"SetForegroundGlobalHWND", 1, js_SetForegroundGlobalHWND},
    {"UpdateGlobalHWND", 2, js_UpdateGlobalHWND},
    {"SetForegroundWindow", 1, js_SetForegroundWindow},
    {"SetCurrentWindowFlag", 1, js_SetCurrentWindowFlag},

    // Drag regions and hit testing
    {"SetWindowHitTestCallBack", 2, js_SetWindowHitTestCallBack},
    {"InitWindowHitTestData", 1, js_InitWindowHitTestData},
    {"SetWindowNoDragRect", 5, js_SetWindowNoDragRect},
    {"SetWindowDragRect", 5, js_SetWindowDragRect},
    {"SetWindowThickFrame", 5, js_SetWindowThickFrame},
    {"SetFollowMove", 5, js_SetFollowMove},

    // Tray icon and timed message box
    {"ShellNotifyIcon", 2, js_ShellNotifyIcon},
    {"MessageBoxTimeout", 4, js_MessageBoxTimeout},

    // Script callbacks
    {"RegisterGlobalJSCallback", 2, js_RegisterGlobalJSCallback},
    {"CallGlobalJSCallback", 2, js_CallGlobalJSCallback},
    {"RegisterJSCallback_WM_CLOSE", 1, js_RegisterJSCallback_WM_CLOSE},
    {"RegJSCB_WM_SIZE", 1, js_RegJSCB_WM_SIZE},
    {"RegJSCB_WM_EXITSIZEMOVE", 1, js_RegJSCB_WM_EXITSIZEMOVE},
    {"RegJSCB_WM_SYSCOMMAND", 1, js_RegJSCB_WM_SYSCOMMAND},
    {"RegJSCB_WM_GETMINMAXINFO", 1, js_RegJSCB_WM_GETMINMAXINFO},
    {"RegJSCB_WM_DROPFILES", 1, js_RegJSCB_WM_DROPFILES},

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
