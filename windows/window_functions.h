// Window functions and naming: thin script mirrors of Win32 window calls,
// a few system queries, window names, and the global window record (a tiny
// named shared memory through which one process publishes a window handle).
#pragma once
#include "host/engine.h"

// Unmaps and closes the process's global window record, if open.
void CloseGlobalWindowRecord();

jsValue WKE_CALL js_GetCursorPos(jsExecState es);
jsValue WKE_CALL js_GetSystemMetrics(jsExecState es);
jsValue WKE_CALL js_FindWindow(jsExecState es);
jsValue WKE_CALL js_GetWindowRect(jsExecState es);
jsValue WKE_CALL js_EnumDisplaySettings(jsExecState es);
jsValue WKE_CALL js_SetWindowPos(jsExecState es);
jsValue WKE_CALL js_SetWindowText(jsExecState es);
jsValue WKE_CALL js_GetWindowLong(jsExecState es);
jsValue WKE_CALL js_SetWindowLong(jsExecState es);
jsValue WKE_CALL js_IsZoomed(jsExecState es);
jsValue WKE_CALL js_IsIconic(jsExecState es);
jsValue WKE_CALL js_LoadImage(jsExecState es);
jsValue WKE_CALL js_LoadIcon(jsExecState es);
jsValue WKE_CALL js_ExtractIcon(jsExecState es);
jsValue WKE_CALL js_DestroyIcon(jsExecState es);
jsValue WKE_CALL js_ShowWindow(jsExecState es);
jsValue WKE_CALL js_PostMessage(jsExecState es);
jsValue WKE_CALL js_SendMessage(jsExecState es);
jsValue WKE_CALL js_SetFocus(jsExecState es);
jsValue WKE_CALL js_SetCapture(jsExecState es);
jsValue WKE_CALL js_ReleaseCapture(jsExecState es);
jsValue WKE_CALL js_SetWindowMinTrackSize(jsExecState es);
jsValue WKE_CALL js_CreateGlobalHWND(jsExecState es);
jsValue WKE_CALL js_DestroyGlobalHWND(jsExecState es);
jsValue WKE_CALL js_SetForegroundGlobalHWND(jsExecState es);
jsValue WKE_CALL js_UpdateGlobalHWND(jsExecState es);
jsValue WKE_CALL js_SetForegroundWindow(jsExecState es);
jsValue WKE_CALL js_SetCurrentWindowFlag(jsExecState es);
