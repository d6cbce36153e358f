// How a script's window argument designates a window. Pages name windows
// (WindowNameMap); "" stands for the calling window where a rule allows it.
//   rule A: a name, "" or a numeric handle (windows of other programs too)
//   rule B: a name or "", host windows only
//   rule C: a name only
#pragma once
#include <windows.h>

#include "host/bridge/engine.h"

class WebWindow;

// The window registered under a name, or null.
HWND WindowByName(const wchar_t* name);
// Rule A: argument i as a name, "" (the calling window) or a numeric handle.
HWND ResolveWindowArg(jsExecState es, int i);
// Steps one and two of rule A: a name, or "" for the calling window; null
// when neither resolves.
HWND ResolveNameOrCaller(jsExecState es, int i);
// Rule B: the host window named by argument i (or the caller for ""), or null.
WebWindow* ResolveHostWindow(jsExecState es, int i);
// Rule C: the window named by argument i, or null.
HWND ResolveNamedWindow(jsExecState es, int i);
