// un7z and dllexport_arcx: archive work handed to the plugin
// plugins\arcx.dll on worker threads, with its reports delivered to scripts.
#pragma once
#include <windows.h>
#include <cstdint>
#include "engine.h"

jsValue WKE_CALL js_un7z(jsExecState es);
jsValue WKE_CALL js_dllexport_arcx(jsExecState es);

// The calls behind the script functions (archive: the empty string means the
// program's own file). False when nothing could be started.
bool StartUn7z(HWND window, int64_t callback, const wchar_t* archive, const wchar_t* second,
               const wchar_t* third, const wchar_t* destination, int last);
bool StartArcxCall(HWND window, int64_t callback, const wchar_t* library, const wchar_t* text);

// The key of an archive in the archive table: the name key of its path with
// "/" turned into "\".
uint32_t ArchiveKey(const wchar_t* path);
