// un7z and dllexport_arcx: archive work handed to the plugin
// plugins\arcx.dll on worker threads, with its reports delivered to scripts.
#pragma once
#include <windows.h>
#include <cstdint>
#include "host/bridge/delivery.h"
#include "host/bridge/function_list.h"

// The calls behind the script functions, on worker threads (archive: the
// empty string means the program's own file). un7z reports (f, r, c, t);
// dllexport_arcx reports each text the plugin gives. False when no worker
// could be started.
bool StartUn7z(const wchar_t* archive, const wchar_t* second, const wchar_t* third,
               const wchar_t* destination, int last, ReportSink report);
bool StartArcxCall(const wchar_t* library, const wchar_t* text, ReportSink report);

// The key of an archive in the archive table: the name key of its path with
// "/" turned into "\".
uint32_t ArchiveKey(const wchar_t* path);

// Script functions of this family.
extern const FunctionList ArchivePluginFunctions;
