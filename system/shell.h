// Shell services for the pages: special folders, the folder picker, the file
// open and save dialogs, the font dialog, shell file operations and shortcut
// files.
#pragma once
#include "host/bridge.h"

// Creates (or replaces) the shortcut file link, creating missing directories
// on its way. Failures are silent; true when the link was saved.
bool CreateShellLink(const wchar_t* link, const wchar_t* target, const wchar_t* arguments,
                     const wchar_t* directory, const wchar_t* iconFile, int iconIndex);

jsValue WKE_CALL js_SHGetSpecialFolderLocation(jsExecState es);
jsValue WKE_CALL js_SHBrowseForFolder(jsExecState es);
jsValue WKE_CALL js_SHFileOperation(jsExecState es);
jsValue WKE_CALL js_GetOpenFileName(jsExecState es);
jsValue WKE_CALL js_SaveFileName(jsExecState es);
jsValue WKE_CALL js_ChooseFont(jsExecState es);
jsValue WKE_CALL js_CreateShortcut(jsExecState es);
