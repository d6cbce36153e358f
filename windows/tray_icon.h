// The notification-area icon of a host window: identifier 1 on the window,
// callback message WM_HOST_TRAYICON, which the system sends.
#pragma once
#include <windows.h>

#include "host/bridge/engine.h"
#include "host/bridge/function_list.h"

constexpr UINT WM_HOST_TRAYICON = WM_USER + 216;

class WebWindow;

// The NOTIFYICONDATAW size for a Windows version: the full structure from
// 6.0 on, the version-3 layout on 5.1 and later, the first layout on 5.0.
UINT TrayStructSize(unsigned major, unsigned minor);
// Copies text into a field of capacity wide characters, cut to fit.
void CopyTrayText(wchar_t* field, size_t capacity, const wchar_t* text);

// WM_HOST_TRAYICON: runs the page's function for the mouse message in the
// low word of lParam, if one was stored.
void OnTrayNotification(WebWindow* w, LPARAM lParam);

// ShellNotifyIcon.
extern const FunctionList TrayIconFunctions;
