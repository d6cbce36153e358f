// Processes, modules and shell execution: the host's own command line, path
// and directory; starting, opening, querying and waiting on processes;
// loading modules; the shell; pausing and ending the host.
#pragma once
#include "host/bridge.h"

jsValue WKE_CALL js_GetCommandLine(jsExecState es);
jsValue WKE_CALL js_GetProcessPath(jsExecState es);
jsValue WKE_CALL js_GetCurrentDirectory(jsExecState es);
jsValue WKE_CALL js_CreateProcess(jsExecState es);
jsValue WKE_CALL js_OpenProcess(jsExecState es);
jsValue WKE_CALL js_GetExitCodeProcess(jsExecState es);
jsValue WKE_CALL js_ExitProcess(jsExecState es);
jsValue WKE_CALL js_exit(jsExecState es);
jsValue WKE_CALL js_Sleep(jsExecState es);
jsValue WKE_CALL js_WaitForSingleObject(jsExecState es);
jsValue WKE_CALL js_LoadLibrary(jsExecState es);
jsValue WKE_CALL js_FreeLibrary(jsExecState es);
jsValue WKE_CALL js_GetModuleBaseName(jsExecState es);
jsValue WKE_CALL js_GetModuleFileNameEx(jsExecState es);
jsValue WKE_CALL js_GetProcessImageFileName(jsExecState es);
jsValue WKE_CALL js_ShellExecute(jsExecState es);
jsValue WKE_CALL js_ShellExecuteA(jsExecState es);
jsValue WKE_CALL js_ShellExecuteEx(jsExecState es);
