// Every function bound into the pages' script: name, declared argument count
// and handler, family by family. This is the one place that lists them.
#include "bridge.h"
#include "families.h"

// Connects names that page script calls to the native handlers behind them. The handlers are
// declared by the family headers that families.h pulls in, so the data here is only names, counts
// and function addresses, fixed at build time. At start-up one pass walks the rows from the top
// and hands each to the engine; from then on a script call goes from the engine straight to the
// handler, without a lookup in this array. The walk and the row count find the end differently,
// one by the closing null row and one by the array's size, so both depend on that row being
// present and last.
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
    {"CreateMutex", 2, js_CreateMutex},
    {"CloseHandle", 1, js_CloseHandle},
    {"SetEnvironmentVariable", 2, js_SetEnvironmentVariable},
    {"GetEnvironmentVariable", 1, js_GetEnvironmentVariable},
    {"GetCurrentProcessId", 0, js_GetCurrentProcessId},
    {"CreateEvent", 3, js_CreateEvent},
    {"OpenEvent", 3, js_OpenEvent},
    {"CreateFileMapping", 2, js_CreateFileMapping},
    {"ReadFileMapping", 2, js_ReadFileMapping},
    {"WriteFileMapping", 3, js_WriteFileMapping},
    {"CloseFileMapping", 1, js_CloseFileMapping},
    {"GetKeyString", 1, js_GetKeyString},
    {"SetKeyString", 2, js_SetKeyString},

    // HTTP download
    {"curl_http_download", 4, js_curl_http_download},

    // Zip extraction
    {"unzip", 4, js_unzip},

    // 7z extraction
    {"un7z", 6, js_un7z},
    {"dllexport_arcx", 3, js_dllexport_arcx},

    // BitTorrent sessions
    {"BT_session_create", 1, js_BT_session_create},
    {"BT_session_destroy", 1, js_BT_session_destroy},
    {"BT_session_listen", 4, js_BT_session_listen},
    {"BT_session_setting_set_use_dht", 1, js_BT_session_setting_set_use_dht},
    {"BT_session_add_torrent", 7, js_BT_session_add_torrent},
    {"BT_session_remove_torrent", 3, js_BT_session_remove_torrent},
    {"BT_session_get_info", 1, js_BT_session_get_info},
    {"BT_torrent_connect_peer", 3, js_BT_torrent_connect_peer},
    {"BT_torrent_add_url_seed", 2, js_BT_torrent_add_url_seed},
    {"BT_torrent_remove_all_tracker", 1, js_BT_torrent_remove_all_tracker},
    {"BT_torrent_add_tracker", 2, js_BT_torrent_add_tracker},
    {"BT_torrent_set_seed_mode", 2, js_BT_torrent_set_seed_mode},
    {"BT_torrent_get_status", 1, js_BT_torrent_get_status},
    {"BT_torrent_is_finished", 1, js_BT_torrent_is_finished},
    {"BT_torrent_is_valid", 1, js_BT_torrent_is_valid},
    {"BT_torrent_pause", 1, js_BT_torrent_pause},
    {"BT_torrent_resume", 1, js_BT_torrent_resume},
    {"BT_torrent_set_ratio", 2, js_BT_torrent_set_ratio},
    {"BT_torrent_set_upload_limit", 2, js_BT_torrent_set_upload_limit},
    {"BT_torrent_set_download_limit", 2, js_BT_torrent_set_download_limit},
    {"BT_torrent_get_upload_limit", 1, js_BT_torrent_get_upload_limit},
    {"BT_torrent_get_download_limit", 1, js_BT_torrent_get_download_limit},
    {"BT_torrent_set_sequential", 2, js_BT_torrent_set_sequential},
    {"BT_torrent_is_sequential", 1, js_BT_torrent_is_sequential},

    // Files and directories
    {"GetDiskFreeSpaceEx", 1, js_GetDiskFreeSpaceEx},
    {"CopyFile", 3, js_CopyFile},
    {"GetFileSize", 1, js_GetFileSize},
    {"MoveFileEx", 3, js_MoveFileEx},
    {"DeleteFile", 1, js_DeleteFile},
    {"DeleteDirectory", 1, js_DeleteDirectory},
    {"GetFileCRC32", 1, js_GetFileCRC32},
    {"GetFileList", 3, js_GetFileList},
    {"IsFileExists", 1, js_IsFileExists},
    {"IsFileBeLock", 1, js_IsFileBeLock},

    // Processes, modules and shell execution
    {"GetCommandLine", 0, js_GetCommandLine},
    {"GetProcessPath", 0, js_GetProcessPath},
    {"GetCurrentDirectory", 0, js_GetCurrentDirectory},
    {"CreateProcess", 5, js_CreateProcess},
    {"OpenProcess", 3, js_OpenProcess},
    {"LoadLibrary", 1, js_LoadLibrary},
    {"FreeLibrary", 1, js_FreeLibrary},
    {"GetModuleBaseName", 2, js_GetModuleBaseName},
    {"GetModuleFileNameEx", 2, js_GetModuleFileNameEx},
    {"GetProcessImageFileName", 1, js_GetProcessImageFileName},
    {"GetExitCodeProcess", 1, js_GetExitCodeProcess},
    {"ExitProcess", 1, js_ExitProcess},
    {"exit", 0, js_exit},
    {"WaitForSingleObject", 3, js_WaitForSingleObject},
    {"ShellExecute", 5, js_ShellExecute},
    {"ShellExecuteA", 5, js_ShellExecuteA},
    {"ShellExecuteEx", 6, js_ShellExecuteEx},
    {"Sleep", 1, js_Sleep},

    // Registry, INI files, shell dialogs and shortcuts
    {"CreateShortcut", 6, js_CreateShortcut},
    {"RegQueryString", 3, js_RegQueryString},
    {"RegWriteString", 4, js_RegWriteString},
    {"RegDeleteTree", 2, js_RegDeleteTree},
    {"GetPrivateProfileString", 3, js_GetPrivateProfileString},
    {"WritePrivateProfileString", 4, js_WritePrivateProfileString},
    {"SHGetSpecialFolderLocation", 1, js_SHGetSpecialFolderLocation},
    {"SHBrowseForFolder", 0, js_SHBrowseForFolder},
    {"SHFileOperation", 2, js_SHFileOperation},
    {"GetOpenFileName", 1, js_GetOpenFileName},
    {"SaveFileName", 0, js_SaveFileName},
    {"ChooseFont", 0, js_ChooseFont},

    {nullptr, 0, nullptr},
};

// Gives the number of bindable rows, leaving out the null row: three functions plus the null row
// make four elements, and 4 - 1 = 3. The division is done by the compiler, so the result follows
// the table when rows are added or removed. It has to stay in this file, where the initializer
// gives the array its length; sizeof can't be applied to an array declared elsewhere without a
// bound. Without the null row the subtraction would drop a real function from the count.
size_t FunctionTableSize() {
    return sizeof(FunctionTable) / sizeof(FunctionTable[0]) - 1;
}

// Registers the rows in table order, stopping at the first null name, so a null name further up
// would leave the rows after it unbound. The engine must be loaded before this runs, because each
// registration is a call through Wke. Note the order of the arguments: a row holds name, count,
// handler, while jsBindFunction takes name, handler, count, so the Sleep row becomes
// jsBindFunction("Sleep", js_Sleep, 1). Functions that RunHost's bindMore adds are bound after
// these. No result is returned to the caller.
void BindAllFunctions() {
    for (const BoundFunction* f = FunctionTable; f->name; ++f)
        Wke.jsBindFunction(f->name, f->handler, f->argCount);
}
