// The page's callbacks for messages of its own window (registered through the
// script callbacks family): close, size, end of move/size, system command,
// minimum/maximum size and dropped files. A callback may re-enter the window
// procedure or destroy its own window, so once one has run, these handlers
// use only the message's own parameters, never the window object.
#pragma once
#include <windows.h>

class WebWindow;

// WM_CLOSE: without a close callback the window is destroyed; with one, a
// result that converts to the number 0 keeps it, anything else destroys it.
LRESULT OnClose(WebWindow* w, WPARAM wParam, LPARAM lParam);
// WM_SIZE (after the pixel buffer was rebuilt): the size callback, if set.
void CallSizeCallback(WebWindow* w, WPARAM wParam, LPARAM lParam);
// WM_EXITSIZEMOVE: the exit-size-move callback without arguments.
void OnExitSizeMove(WebWindow* w);
// WM_SYSCOMMAND: the default procedure carries the command out; then the
// system-command callback hears of it, except for SC_CLOSE.
LRESULT OnSysCommand(WebWindow* w, WPARAM wParam, LPARAM lParam);
// WM_GETMINMAXINFO: the stored minimum tracking size, then what the
// min-max-info callback's result object says.
void OnGetMinMaxInfo(WebWindow* w, WPARAM wParam, LPARAM lParam);
// WM_DROPFILES: the dropped paths as properties 0, 1, ... of one object.
LRESULT OnDropFiles(WebWindow* w, WPARAM wParam, LPARAM lParam);
