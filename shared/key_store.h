// The process-wide key store: strings shared by every window of the process.
#pragma once
#include "host/bridge.h"

jsValue WKE_CALL js_SetKeyString(jsExecState es);
jsValue WKE_CALL js_GetKeyString(jsExecState es);
