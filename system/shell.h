// Shell services for the pages: special folders, the folder picker, the file
// open and save dialogs, the font dialog, shell file operations and shortcut
// files.
#pragma once
#include "host/bridge/function_list.h"
#include "host/bridge/bridge.h"

// Creates (or replaces) the shortcut file link, creating missing directories
// on its way. Failures are silent; true when the link was saved.
bool CreateShellLink(const wchar_t* link, const wchar_t* target, const wchar_t* arguments,
                     const wchar_t* directory, const wchar_t* iconFile, int iconIndex);

// Script functions of this family.
extern const FunctionList ShellFunctions;
