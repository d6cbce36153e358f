// The window-procedure side of worker reports: WM_HOST_CALLBACK, WM_HOST_TEXT
// and WM_HOST_FILELIST turn an ArgPack (wParam, one reference) into a call of
// the page's script function on the main thread. Each handler releases the
// pack and returns 0.
#pragma once
#include <windows.h>
#include <oleauto.h>

#include "host/argpack.h"
#include "host/engine.h"

// An item as a callback argument: strings, doubles and 32-bit integers pass;
// empty items, 64-bit items and every other type arrive as undefined.
jsValue ItemToScript(jsExecState es, const VARIANT& item);

// WM_HOST_CALLBACK: calls item 1 with as many arguments as it declares,
// taken from items 2, 3, ...
LRESULT DeliverCallback(wkeWebView view, ArgPack* pack);
// WM_HOST_TEXT: calls item 1 with exactly one argument, the string of item 2.
LRESULT DeliverText(wkeWebView view, ArgPack* pack);
// WM_HOST_FILELIST: calls item 1 with the list object built from the list
// whose first entry's address is item 2.
LRESULT DeliverFileList(wkeWebView view, ArgPack* pack);
