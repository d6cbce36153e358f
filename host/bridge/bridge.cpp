// The script bridge: argument readers, result makers and the calling window,
// shared by every bound function.
#include "host/bridge/bridge.h"

#include <cmath>

// ---- Reading arguments ----

int ArgCount(jsExecState es) { return Wke.jsArgCount(es); }

jsValue Arg(jsExecState es, int i) { return Wke.jsArg(es, i); }

bool ArgIsUndefined(jsExecState es, int i) { return Wke.jsIsUndefined(Wke.jsArg(es, i)) != 0; }

bool ArgIsFunction(jsExecState es, int i) { return Wke.jsArgType(es, i) == WKE_JS_FUNCTION; }

const wchar_t* ArgString(jsExecState es, int i) {
    const wchar_t* s = Wke.jsToStringW(es, Wke.jsArg(es, i));
    return s ? s : L"";
}

const char* ArgNarrow(jsExecState es, int i) {
    const char* s = Wke.jsToString(es, Wke.jsArg(es, i));
    return s ? s : "";
}

int ArgInt(jsExecState es, int i) { return Wke.jsToInt(es, Wke.jsArg(es, i)); }

double ArgNumber(jsExecState es, int i) { return Wke.jsToDouble(es, Wke.jsArg(es, i)); }

// Truncation toward zero to a signed 64-bit integer. From 2^63 up to 2^64 the
// bits of the unsigned value are kept, and beyond that it saturates, so the
// 64-bit and handle numbers this host hands out come back with the same bits
// (all ones reaches scripts as 2^64 after rounding); NaN reads as 0.
static int64_t TruncateToInt64(double d) {
    if (std::isnan(d))
        return 0;
    d = std::trunc(d);
    const double two63 = 9223372036854775808.0, two64 = 18446744073709551616.0;
    if (d < -two63)
        return INT64_MIN;
    if (d < two63)
        return static_cast<int64_t>(d);
    if (d < two64)
        return static_cast<int64_t>(static_cast<uint64_t>(d));
    return -1;  // all ones
}

int64_t ArgTruncated(jsExecState es, int i) { return TruncateToInt64(ArgNumber(es, i)); }

uint32_t ArgLow32(jsExecState es, int i) { return static_cast<uint32_t>(ArgTruncated(es, i)); }

HANDLE ArgHandle(jsExecState es, int i) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(static_cast<int32_t>(ArgLow32(es, i))));
}

HWND ArgHwnd(jsExecState es, int i) { return static_cast<HWND>(ArgHandle(es, i)); }

jsValue ArgGet(jsExecState es, jsValue object, const char* property) {
    return Wke.jsGet(es, object, property);
}

// ---- Making results ----

jsValue ResultUndefined() { return Wke.jsUndefined(); }

jsValue ResultBool(bool b) { return b ? Wke.jsTrue() : Wke.jsFalse(); }

jsValue ResultInt(int n) { return Wke.jsInt(n); }

jsValue ResultUnsigned(uint32_t n) { return Wke.jsDouble(static_cast<double>(n)); }

jsValue ResultU64(uint64_t n) { return Wke.jsDouble(static_cast<double>(n)); }

jsValue ResultHandle(const void* h) {
    int32_t low = static_cast<int32_t>(reinterpret_cast<uintptr_t>(h));
    return ResultU64(static_cast<uint64_t>(static_cast<int64_t>(low)));
}

jsValue ResultString(jsExecState es, const wchar_t* s) { return Wke.jsStringW(es, s ? s : L""); }

jsValue ResultString(jsExecState es, const std::wstring& s) { return Wke.jsStringW(es, s.c_str()); }

jsValue ResultNarrow(jsExecState es, const char* utf8) { return Wke.jsString(es, utf8 ? utf8 : ""); }

jsValue NewRecord(jsExecState es) { return Wke.jsObject(es); }

void RecordSet(jsExecState es, jsValue record, const char* field, jsValue v) {
    Wke.jsSet(es, record, field, v);
}

void ListSet(jsExecState es, jsValue list, int index, jsValue v) { Wke.jsSetAt(es, list, index, v); }

// ---- The calling window ----

std::unordered_map<wkeWebView, HWND> ViewWindowMap;

HWND CallingWindowHandle(jsExecState es) {
    if (!es || !Wke.jsGetWebView)
        return nullptr;
    auto it = ViewWindowMap.find(Wke.jsGetWebView(es));
    return it == ViewWindowMap.end() ? nullptr : it->second;
}
