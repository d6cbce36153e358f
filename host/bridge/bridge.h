// The script bridge: how every bound function reads its arguments, makes its
// result and finds its calling window. Handlers have the form
//     jsValue WKE_CALL Name(jsExecState es);
// and each family lists its own in a FunctionList (host/bridge/function_list.h).
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "host/base/text.h"
#include "host/bridge/engine.h"

// ---- Reading arguments (index from 0; missing ones read as undefined) ----
int ArgCount(jsExecState es);
jsValue Arg(jsExecState es, int i);
bool ArgIsUndefined(jsExecState es, int i);
bool ArgIsFunction(jsExecState es, int i);        // jsArgType == 4
const wchar_t* ArgString(jsExecState es, int i);  // string conversion (UTF-16)
const char* ArgNarrow(jsExecState es, int i);     // narrow string conversion (UTF-8)
int ArgInt(jsExecState es, int i);                // integer conversion
double ArgNumber(jsExecState es, int i);          // number conversion
int64_t ArgTruncated(jsExecState es, int i);      // toward zero, signed 64-bit
uint32_t ArgLow32(jsExecState es, int i);         // low 32 bits of the truncated number
HANDLE ArgHandle(jsExecState es, int i);          // low 32 bits, sign-extended
HWND ArgHwnd(jsExecState es, int i);              // same, as a window handle
jsValue ArgGet(jsExecState es, jsValue object, const char* property);

// ---- Making results ----
jsValue ResultUndefined();
jsValue ResultBool(bool b);           // true / false
jsValue ResultInt(int n);             // Win32 BOOL, small codes
jsValue ResultUnsigned(uint32_t n);   // 0 .. 4294967295
jsValue ResultU64(uint64_t n);        // 64-bit number
jsValue ResultHandle(const void* h);  // handle number
jsValue ResultString(jsExecState es, const wchar_t* s);
jsValue ResultString(jsExecState es, const std::wstring& s);
jsValue ResultNarrow(jsExecState es, const char* utf8);
jsValue NewRecord(jsExecState es);  // jsObject
void RecordSet(jsExecState es, jsValue record, const char* field, jsValue v);
void ListSet(jsExecState es, jsValue list, int index, jsValue v);

// ---- The calling window ----
// web view -> window handle, one entry per live web view. The windows family
// enters and removes its views; the bridge only reads it.
extern std::unordered_map<wkeWebView, HWND> ViewWindowMap;
// The window handle of the view that runs es, or null.
HWND CallingWindowHandle(jsExecState es);
