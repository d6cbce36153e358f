// Script callbacks: functions a page registers under a global name for any
// page to call (delivered asynchronously to the registering window), and the
// page's callbacks for six messages of its own window.
#pragma once
#include "host/engine.h"

jsValue WKE_CALL js_RegisterGlobalJSCallback(jsExecState es);
jsValue WKE_CALL js_CallGlobalJSCallback(jsExecState es);
jsValue WKE_CALL js_RegisterJSCallback_WM_CLOSE(jsExecState es);
jsValue WKE_CALL js_RegJSCB_WM_SIZE(jsExecState es);
jsValue WKE_CALL js_RegJSCB_WM_EXITSIZEMOVE(jsExecState es);
jsValue WKE_CALL js_RegJSCB_WM_SYSCOMMAND(jsExecState es);
jsValue WKE_CALL js_RegJSCB_WM_GETMINMAXINFO(jsExecState es);
jsValue WKE_CALL js_RegJSCB_WM_DROPFILES(jsExecState es);
