// Input of a host window handed to its web view: keyboard, mouse, wheel,
// focus, and the placement of the input-method windows at the text caret.
// Each handler returns the message's result (0 when the view consumed it).
#pragma once
#include <windows.h>

class WebWindow;

LRESULT OnKey(WebWindow* w, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT OnMouse(WebWindow* w, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT OnMouseWheel(WebWindow* w, WPARAM wParam, LPARAM lParam);
// The pointer left the window (WM_MOUSELEAVE, or the window was minimised).
void OnMouseLeave(WebWindow* w);
void OnFocus(WebWindow* w, bool gained);
void PlaceImeWindows(WebWindow* w);

// The capture a page takes and gives back (SetCapture, ReleaseCapture from
// script; see WebWindow::pageCapture). Taking it returns the window that
// had the capture before. Ending it with release gives the capture back to
// the system too; without, the system has already moved it elsewhere.
HWND TakePageCapture(WebWindow* w);
void EndPageCapture(WebWindow* w, bool release);

// The view's key flags: 0x4000 for a repeated key (lParam bit 30), 0x0100
// for an extended key (bit 24).
unsigned KeyFlags(LPARAM lParam);
// The mouse flags passed to the view: the button and modifier bits of wParam.
unsigned MouseFlags(WPARAM wParam);
