// A stand-in for the web engine in native tests: script values live in a
// table, functions are C++ lambdas with a declared parameter count, and
// every jsCall is recorded. Install() points the host's engine table at it.
#pragma once
#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/bridge/engine.h"

namespace fake {

struct Value {
    jsType type = WKE_JS_UNDEFINED;
    double number = 0;
    std::wstring text;
    std::map<std::string, jsValue> properties;  // objects
    int length = 0;                             // functions: declared parameters
    std::function<jsValue(const std::vector<jsValue>&)> body;
};

struct Call {
    jsValue function;
    std::vector<jsValue> args;
};

// Resets the value table and the records, and installs the fake entry points.
void Install();

jsValue Undefined();
jsValue Number(double d);
jsValue String(const std::wstring& s);
jsValue Object(const std::map<std::string, jsValue>& properties = {});
// A function declaring `length` parameters; body (if any) gives its result.
jsValue Function(int length, std::function<jsValue(const std::vector<jsValue>&)> body = {});

const Value& Get(jsValue v);
bool IsUndefined(jsValue v);
double NumberOf(jsValue v);
std::wstring TextOf(jsValue v);

// Every jsCall so far, in order.
extern std::vector<Call> Calls;
std::vector<Call> CallsOf(jsValue function);

// Runs a bound handler as if a script in `view` called it with these arguments.
jsValue Invoke(jsNativeFunction handler, wkeWebView view, const std::vector<jsValue>& args);

// The views the fake engine created, and the input each one received.
struct ViewState {
    std::vector<UINT> mouseMessages;
    std::vector<POINT> mousePoints;
    int paints = 0;
    bool dirty = false;
    int width = 0, height = 0;
};
ViewState& StateOf(wkeWebView view);

}  // namespace fake
