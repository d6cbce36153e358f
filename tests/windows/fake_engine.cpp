/*
 * Replaces the browser engine with tables in memory, so that window code can run against the Wke
 * function table. Install fills that table with the F_ functions; a jsValue is then an index into
 * Values, and a jsExecState is a pointer to an ExecState. Script functions called through jsCall
 * are recorded in Calls, which tests read with CallsOf, while Invoke goes the other way and runs a
 * native handler with chosen arguments. The tables are globals without a lock, so engine calls
 * belong on one thread, and Install has to come before the first value is made.
 */
#include "fake_engine.h"

#include <cmath>
#include <cwchar>
#include <deque>
#include <memory>

namespace fake {

std::vector<Call> Calls;

namespace {
std::deque<Value> Values;  // jsValue v is Values[v]; 0 is undefined (stable addresses)

// What a jsExecState points to. States made by F_wkeGlobalExec carry a view and no arguments;
// those made by Invoke carry both.
struct ExecState {
    wkeWebView view = nullptr;
    std::vector<jsValue> args;
};
std::map<wkeWebView, std::unique_ptr<ExecState>> GlobalStates;
std::map<wkeWebView, ViewState> Views;
// Keeps the state of every Invoke alive after the handler returns, so a jsExecState the handler
// stored still points to an object.
std::vector<std::unique_ptr<ExecState>> InvokeStates;
std::vector<std::string> NarrowStrings;
int NextView = 1;

// The new value's index is its jsValue. Slot 0 is filled by Install, so the first value added gets
// 1 and is not mistaken for undefined.
jsValue Add(Value v) {
    Values.push_back(std::move(v));
    return (jsValue)(Values.size() - 1);
}

ExecState* StateOfEs(jsExecState es) { return reinterpret_cast<ExecState*>(es); }

jsValue WKE_CALL F_jsUndefined() { return 0; }
jsValue WKE_CALL F_jsInt(int n) { return Number(n); }
jsValue WKE_CALL F_jsDouble(double d) { return Number(d); }
jsValue WKE_CALL F_jsTrue() {
    Value v;
    v.type = WKE_JS_BOOLEAN;
    v.number = 1;
    return Add(v);
}
jsValue WKE_CALL F_jsFalse() {
    Value v;
    v.type = WKE_JS_BOOLEAN;
    return Add(v);
}
jsValue WKE_CALL F_jsStringW(jsExecState, const wchar_t* s) { return String(s ? s : L""); }
jsValue WKE_CALL F_jsString(jsExecState, const char* s) {
    std::wstring w;
    // Widens byte by byte and treats null as empty. The unsigned char cast stops sign extension:
    // byte 0xE9 becomes 0x00E9, not 0xFFE9.
    for (const char* p = s; p && *p; ++p)
        w += (wchar_t)(unsigned char)*p;
    return String(w);
}
jsValue WKE_CALL F_jsObject(jsExecState) { return Object(); }
jsType WKE_CALL F_jsTypeOf(jsValue v) { return Get(v).type; }
wkeBool WKE_CALL F_jsIsUndefined(jsValue v) { return IsUndefined(v); }
double WKE_CALL F_jsToDouble(jsExecState, jsValue v) { return NumberOf(v); }
int WKE_CALL F_jsToInt(jsExecState, jsValue v) {
    double d = NumberOf(v);
    // NaN and infinities become 0. Going through int64_t lets larger values wrap to 32 bits:
    // 4294967295.0 gives -1.
    return std::isfinite(d) ? (int)(int64_t)d : 0;
}
const wchar_t* WKE_CALL F_jsToStringW(jsExecState, jsValue v) {
    // Kept alive by the value table: a fresh string value per conversion.
    jsValue s = String(TextOf(v));
    return Values[s].text.c_str();
}
const char* WKE_CALL F_jsToString(jsExecState, jsValue v) {
    std::string narrow;
    for (wchar_t c : TextOf(v))
        narrow += (char)c;
    NarrowStrings.push_back(narrow);
    return NarrowStrings.back().c_str();
}
jsValue WKE_CALL F_jsGet(jsExecState, jsValue object, const char* name) {
    // Get returns the shared undefined value for an unknown handle, whose property map is empty,
    // so the lookup needs no check of its own.
    const Value& o = Get(object);
    auto it = o.properties.find(name);
    return it == o.properties.end() ? 0 : it->second;
}
void WKE_CALL F_jsSet(jsExecState, jsValue object, const char* name, jsValue v) {
    // Writes to handle 0 or an unknown handle are dropped, which keeps the undefined slot free of
    // properties.
    if (object > 0 && (size_t)object < Values.size())
        Values[object].properties[name] = v;
}
void WKE_CALL F_jsSetAt(jsExecState es, jsValue object, int index, jsValue v) {
    // An element is stored as a property named by its decimal index, so index 0 is read back as
    // "0". The object's length does not change.
    F_jsSet(es, object, std::to_string(index).c_str(), v);
}
int WKE_CALL F_jsGetLength(jsExecState, jsValue v) { return Get(v).length; }
jsValue WKE_CALL F_jsCall(jsExecState, jsValue fn, jsValue, jsValue* args, int n) {
    Call call{fn, std::vector<jsValue>(args, args + n)};
    // Recorded before the body runs, so an outer call precedes the calls its body makes. The body
    // gets the local copy's arguments, which stay put if nested calls make Calls grow.
    Calls.push_back(call);
    // Copy: the body may add values and move the table.
    auto body = Get(fn).body;
    return body ? body(call.args) : 0;
}
int WKE_CALL F_jsArgCount(jsExecState es) { return (int)StateOfEs(es)->args.size(); }
jsValue WKE_CALL F_jsArg(jsExecState es, int i) {
    auto& args = StateOfEs(es)->args;
    // An index outside the arguments reads as undefined, as a missing argument does in script.
    return i >= 0 && (size_t)i < args.size() ? args[i] : 0;
}
jsType WKE_CALL F_jsArgType(jsExecState es, int i) { return Get(F_jsArg(es, i)).type; }
wkeWebView WKE_CALL F_jsGetWebView(jsExecState es) { return StateOfEs(es)->view; }

wkeWebView WKE_CALL F_wkeCreateWebView() {
    // View handles are invented numbers, 0x1000, 0x2000 and so on, used as map keys and not as
    // memory. Install does not reset the counter, so a later view gets a new handle.
    wkeWebView view = reinterpret_cast<wkeWebView>((uintptr_t)(0x1000 * NextView++));
    Views[view] = ViewState{};
    return view;
}
void WKE_CALL F_wkeDestroyWebView(wkeWebView view) {
    Views.erase(view);
    // Frees the view's global state too; a jsExecState obtained from F_wkeGlobalExec must not be
    // used after this.
    GlobalStates.erase(view);
}
jsExecState WKE_CALL F_wkeGlobalExec(wkeWebView view) {
    auto& state = GlobalStates[view];
    // Created at the first request and returned again afterwards, so a view has one global state
    // until it is destroyed.
    if (!state) {
        state = std::make_unique<ExecState>();
        state->view = view;
    }
    return reinterpret_cast<jsExecState>(state.get());
}
void WKE_CALL F_wkeSetTransparent(wkeWebView, wkeBool) {}
void WKE_CALL F_wkeSetDeviceScale(wkeWebView, float) {}
void WKE_CALL F_wkeSetCookieEnabled(wkeWebView, wkeBool) {}
void WKE_CALL F_wkeLoadURLW(wkeWebView, const wchar_t*) {}
void WKE_CALL F_wkeLoadFileW(wkeWebView, const wchar_t*) {}
jsValue WKE_CALL F_wkeRunJSW(wkeWebView, const wchar_t*) { return 0; }
void WKE_CALL F_wkeResize(wkeWebView view, int w, int h) {
    Views[view].width = w;
    Views[view].height = h;
}
void WKE_CALL F_wkeSetDirty(wkeWebView view, wkeBool d) { Views[view].dirty = d; }
wkeBool WKE_CALL F_wkeIsDirty(wkeWebView view) { return Views[view].dirty; }
void WKE_CALL F_wkePaint(wkeWebView view, void* bits, int pitch) {
    // Paints the size last set by F_wkeResize, so bits must have room for that many rows of pitch
    // bytes.
    ViewState& s = Views[view];
    s.paints++;
    s.dirty = false;
    // Half-transparent red, premultiplied: B G R A = 0 0 128 128.
    for (int y = 0; y < s.height; ++y) {
        // The pitch counts bytes, so the row address is computed on a char pointer before the cast
        // to 32-bit pixels.
        uint32_t* row = (uint32_t*)((char*)bits + (size_t)y * pitch);
        for (int x = 0; x < s.width; ++x)
            row[x] = 0x80800000u;
    }
}
wkeBool WKE_CALL F_wkeMouseEvent(wkeWebView view, unsigned message, int x, int y, unsigned) {
    // Both lists grow together, so entry i of one belongs to entry i of the other.
    Views[view].mouseMessages.push_back(message);
    Views[view].mousePoints.push_back(POINT{x, y});
    return 1;
}
wkeBool WKE_CALL F_wkeMouseWheel(wkeWebView, int, int, int, unsigned) { return 1; }
wkeBool WKE_CALL F_wkeKey(wkeWebView, unsigned, unsigned, wkeBool) { return 1; }
wkeBool WKE_CALL F_wkeContextMenuEvent(wkeWebView, int, int, unsigned) { return 0; }
void WKE_CALL F_wkeFocus(wkeWebView) {}
void WKE_CALL F_wkeUnfocus(wkeWebView) {}
wkeRect WKE_CALL F_wkeGetCaret(wkeWebView) { return wkeRect{}; }
}  // namespace

void Install() {
    // Starts a new value table, so a jsValue from before this call must not be used again. Views
    // and exec states are kept.
    Values.clear();
    Values.push_back(Value{});  // 0: undefined
    Calls.clear();
    // Clears the whole table first, so an engine function not assigned below does not keep an
    // entry from earlier.
    Wke = EngineApi{};
    Wke.jsUndefined = F_jsUndefined;
    Wke.jsInt = F_jsInt;
    Wke.jsDouble = F_jsDouble;
    Wke.jsTrue = F_jsTrue;
    Wke.jsFalse = F_jsFalse;
    Wke.jsStringW = F_jsStringW;
    Wke.jsString = F_jsString;
    Wke.jsObject = F_jsObject;
    Wke.jsTypeOf = F_jsTypeOf;
    Wke.jsIsUndefined = F_jsIsUndefined;
    Wke.jsToDouble = F_jsToDouble;
    Wke.jsToInt = F_jsToInt;
    Wke.jsToStringW = F_jsToStringW;
    Wke.jsToString = F_jsToString;
    Wke.jsGet = F_jsGet;
    Wke.jsSet = F_jsSet;
    Wke.jsSetAt = F_jsSetAt;
    Wke.jsGetLength = F_jsGetLength;
    Wke.jsCall = F_jsCall;
    Wke.jsArgCount = F_jsArgCount;
    Wke.jsArg = F_jsArg;
    Wke.jsArgType = F_jsArgType;
    Wke.jsGetWebView = F_jsGetWebView;
    Wke.wkeCreateWebView = F_wkeCreateWebView;
    Wke.wkeDestroyWebView = F_wkeDestroyWebView;
    Wke.wkeGlobalExec = F_wkeGlobalExec;
    Wke.wkeSetTransparent = F_wkeSetTransparent;
    Wke.wkeSetDeviceScale = F_wkeSetDeviceScale;
    Wke.wkeSetCookieEnabled = F_wkeSetCookieEnabled;
    Wke.wkeLoadURLW = F_wkeLoadURLW;
    Wke.wkeLoadFileW = F_wkeLoadFileW;
    Wke.wkeRunJSW = F_wkeRunJSW;
    Wke.wkeResize = F_wkeResize;
    Wke.wkeSetDirty = F_wkeSetDirty;
    Wke.wkeIsDirty = F_wkeIsDirty;
    Wke.wkePaint = F_wkePaint;
    Wke.wkeMouseEvent = F_wkeMouseEvent;
    Wke.wkeMouseWheel = F_wkeMouseWheel;
    Wke.wkeKeyDown = F_wkeKey;
    Wke.wkeKeyUp = F_wkeKey;
    Wke.wkeKeyPress = F_wkeKey;
    Wke.wkeContextMenuEvent = F_wkeContextMenuEvent;
    Wke.wkeFocus = F_wkeFocus;
    Wke.wkeUnfocus = F_wkeUnfocus;
    Wke.wkeGetCaret = F_wkeGetCaret;
}

jsValue Undefined() { return 0; }
jsValue Number(double d) {
    Value v;
    v.type = WKE_JS_NUMBER;
    v.number = d;
    return Add(v);
}
jsValue String(const std::wstring& s) {
    Value v;
    v.type = WKE_JS_STRING;
    v.text = s;
    return Add(v);
}
// Copies the map, but its values are handles: a property refers to the same table slot as the
// handle passed in.
jsValue Object(const std::map<std::string, jsValue>& properties) {
    Value v;
    v.type = WKE_JS_OBJECT;
    v.properties = properties;
    return Add(v);
}
// The length is what F_jsGetLength reports, and the body is what F_jsCall runs. With an empty
// body, a call is recorded and returns undefined.
jsValue Function(int length, std::function<jsValue(const std::vector<jsValue>&)> body) {
    Value v;
    v.type = WKE_JS_FUNCTION;
    v.length = length;
    v.body = std::move(body);
    return Add(v);
}

const Value& Get(jsValue v) {
    // Static, so the reference returned for zero, negative or unknown handles outlives the call.
    // References to table slots last until Install clears the table.
    static const Value undefined;
    return v > 0 && (size_t)v < Values.size() ? Values[v] : undefined;
}
bool IsUndefined(jsValue v) { return Get(v).type == WKE_JS_UNDEFINED; }

double NumberOf(jsValue v) {
    const Value& value = Get(v);
    switch (value.type) {
    case WKE_JS_NUMBER:
    case WKE_JS_BOOLEAN:
        return value.number;
    case WKE_JS_STRING: {
        // An empty string counts as 0, as in script.
        if (value.text.empty())
            return 0;
        wchar_t* end = nullptr;
        double d = std::wcstod(value.text.c_str(), &end);
        // The whole text has to be a number: "12" gives 12, while "12px" stops at the p and gives
        // NAN.
        return end && *end == 0 ? d : NAN;
    }
    default:
        return NAN;
    }
}

std::wstring TextOf(jsValue v) {
    const Value& value = Get(v);
    switch (value.type) {
    case WKE_JS_STRING:
        return value.text;
    case WKE_JS_NUMBER: {
        wchar_t buffer[64];
        // 17 significant digits are enough to tell any two doubles apart, and %g drops trailing
        // zeros: 7 prints as "7", but 0.1 as "0.10000000000000001".
        swprintf(buffer, 64, L"%.17g", value.number);
        return buffer;
    }
    case WKE_JS_BOOLEAN:
        return value.number ? L"true" : L"false";
    case WKE_JS_UNDEFINED:
        return L"undefined";
    default:
        return L"[object]";
    }
}

std::vector<Call> CallsOf(jsValue function) {
    std::vector<Call> out;
    // Matches by handle and keeps the order of the calls. The result is a copy, so a test waiting
    // for further calls has to ask again.
    for (const Call& c : Calls)
        if (c.function == function)
            out.push_back(c);
    return out;
}

jsValue Invoke(jsNativeFunction handler, wkeWebView view, const std::vector<jsValue>& args) {
    auto state = std::make_unique<ExecState>();
    state->view = view;
    state->args = args;
    // Taken before the state is moved into InvokeStates; the move passes on ownership and leaves
    // the object at the same address.
    jsExecState es = reinterpret_cast<jsExecState>(state.get());
    InvokeStates.push_back(std::move(state));
    return handler(es);
}

// A view not seen before gets a fresh entry. The reference stays valid until the view is
// destroyed, even if other views are added.
ViewState& StateOf(wkeWebView view) { return Views[view]; }

}  // namespace fake
