// Delivery of worker results to pages. A worker never calls the engine: it
// hands the window a piece of work to run on the window's thread, in the
// window's view, and waits until that work has run. Every report of every
// family travels this one way, as WM_HOST_CALLBACK; the window procedure
// passes the message to RunDelivery and knows nothing of report kinds.
//
// Reports from one worker therefore arrive in the order sent, one at a time,
// and pace the worker to the page. A window that is gone (or never was) runs
// nothing, and the worker learns so from the result.
#pragma once
#include <windows.h>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/bridge/engine.h"

// The private message of every report. wParam is the delivery, which stays
// owned by the sender; lParam is its check value, so a message that did not
// come from this process's workers is recognised and ignored.
constexpr UINT WM_HOST_CALLBACK = WM_USER + 214;

// Work for a window's thread. es is the window's script state, or null when
// the window has no web view.
using WindowWork = std::function<void(jsExecState es)>;

// Sends work to window and waits until the window's thread has run it. True
// when it ran; false (nothing ran) when window is null or gone. May be called
// from any thread, the window's own included.
bool RunOnWindow(HWND window, const WindowWork& work);

// The window procedure's side of WM_HOST_CALLBACK: runs the delivery in es
// and returns 0. A message without a delivery or with a wrong check value is
// ignored.
LRESULT RunDelivery(jsExecState es, WPARAM wParam, LPARAM lParam);

// One value a worker passes to a page callback.
struct CallbackValue {
    enum class Kind { Undefined, Number, Integer, Text };
    Kind kind = Kind::Undefined;
    double number = 0;
    int32_t integer = 0;
    std::wstring text;

    CallbackValue() = default;
    CallbackValue(double n) : kind(Kind::Number), number(n) {}
    CallbackValue(int32_t n) : kind(Kind::Integer), integer(n) {}
    CallbackValue(std::wstring s) : kind(Kind::Text), text(std::move(s)) {}
    CallbackValue(const wchar_t* s) : kind(Kind::Text), text(s ? s : L"") {}
};
using CallbackValues = std::vector<CallbackValue>;

// Calls callback with as many arguments as it declares (its length): value i
// for argument i, undefined beyond the values. This-value undefined; the
// result is ignored.
void CallWithDeclaredArguments(jsExecState es, jsValue callback, const CallbackValues& values);

// The reports of the worker families: callback(values...) by the rule above,
// and callback(text) with exactly one argument whatever it declares. True
// when the window ran it.
bool ReportToCallback(HWND window, jsValue callback, const CallbackValues& values);
bool ReportText(HWND window, jsValue callback, const std::wstring& text);

// Where a worker sends its reports. A worker knows only this: the script
// functions give it a sink that delivers to the calling window's callback,
// tests give it one that records. True when the report was taken.
using ReportSink = std::function<bool(const CallbackValues& values)>;
// callback(values...) in window (ReportToCallback).
ReportSink CallbackSink(HWND window, jsValue callback);
// callback(text) in window, text being the first value (ReportText).
ReportSink TextSink(HWND window, jsValue callback);
