// Environment variables of the host process and its process id.
#pragma once
#include "host/bridge.h"

jsValue WKE_CALL js_SetEnvironmentVariable(jsExecState es);
jsValue WKE_CALL js_GetEnvironmentVariable(jsExecState es);
jsValue WKE_CALL js_GetCurrentProcessId(jsExecState es);
