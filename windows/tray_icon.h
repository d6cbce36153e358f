// The notification-area icon of a host window (identifier 1 on the window,
// callback message WM_HOST_TRAYICON) and the timed message box.
#pragma once
#include <windows.h>

#include "host/engine.h"

class WebWindow;

// The NOTIFYICONDATAW size for a Windows version: the full structure from
// 6.0 on, the version-3 layout on 5.1 and later, the first layout on 5.0.
UINT TrayStructSize(unsigned major, unsigned minor);
// Copies text into a field of capacity wide characters, cut to fit.
void CopyTrayText(wchar_t* field, size_t capacity, const wchar_t* text);

// WM_HOST_TRAYICON: runs the page's function for the mouse message in the
// low word of lParam, if one was stored.
void OnTrayNotification(WebWindow* w, LPARAM lParam);

jsValue WKE_CALL js_ShellNotifyIcon(jsExecState es);
jsValue WKE_CALL js_MessageBoxTimeout(jsExecState es);
