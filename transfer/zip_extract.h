// unzip: extracts the entries of a ZIP archive (or of the program's own
// resource pack) below a destination, reporting callback(c, t).
#pragma once
#include <windows.h>
#include <cstdint>
#include "engine.h"

jsValue WKE_CALL js_unzip(jsExecState es);

// Starts an extraction as the script function does. A null archive starts a
// worker that finds nothing and reports nothing.
bool StartUnzip(HWND window, int64_t callback, const wchar_t* archive, const wchar_t* prefix,
                const wchar_t* destination);
