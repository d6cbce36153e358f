// Named events and mutexes of the pages, and CloseHandle for every handle a
// script holds. The host does not record these handles.
#pragma once
#include "host/bridge.h"

jsValue WKE_CALL js_CreateEvent(jsExecState es);
jsValue WKE_CALL js_OpenEvent(jsExecState es);
jsValue WKE_CALL js_CreateMutex(jsExecState es);
jsValue WKE_CALL js_CloseHandle(jsExecState es);
