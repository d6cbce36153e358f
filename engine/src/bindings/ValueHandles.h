// The 64-bit script values of the C interface.
//
// Numbers are stored as their IEEE bits (NaN made canonical). Everything
// else lives in the 0xFFF9... to 0xFFFF... range, which no canonical double
// uses: undefined, null, booleans and 32-bit integers are immediate; other
// values are handles into one of three tables:
//
//  - call scopes: a stack of values created while a native handler, jsCall
//    or wkeRunJSW runs; popped when that call returns, so a host that calls
//    a stored callback any number of times does not accumulate values;
//  - the outer rounds: values the host creates outside any call (arguments
//    it builds for jsCall, the results of top-level calls). They stay valid
//    through the next top-level call and are released by the one after;
//  - stable slots: every function value handed to the host. One slot per
//    function object (the same function always gives the same value), valid
//    until the script context that first handed it out is torn down, so
//    callbacks the host stores stay callable for the life of their view.
#pragma once

#include "../../include/wke.h"

#include <quickjs.h>

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace wke {

class ScriptContext;

class ValueHandles {
public:
    static ValueHandles& instance();

    // Encoding of immediates (no table involved).
    static jsValue fromDouble(double d);
    static jsValue fromInt(int n);
    static jsValue fromBool(bool b);
    static jsValue undefinedValue();
    static jsValue nullValue();

    // A handle for v (takes a new reference when needed). owner is the
    // context on whose behalf the value is handed out.
    jsValue toHandle(JSContext* ctx, JSValueConst v, ScriptContext* owner);
    // The value behind a handle as a new reference; undefined when stale.
    JSValue resolve(JSContext* ctx, jsValue v) const;
    jsType typeOf(jsValue v) const;
    bool isUndefined(jsValue v) const;
    // The context a stored function value belongs to (null for others).
    ScriptContext* ownerOf(jsValue v) const;
    // Number view of immediates; false for handles.
    static bool immediateNumber(jsValue v, double& out);

    // Strings handed out by jsToString/jsToStringW live with the current scope.
    const char* keepString(std::string s);
    const wchar_t* keepWideString(std::wstring s);

    void pushScope();
    void popScope(JSRuntime* rt);
    int scopeDepth() const { return int(scopes_.size()); }
    // A top-level call begins: releases the outer round before last.
    void beginOuterRound(JSRuntime* rt);

    void releaseContext(JSRuntime* rt, ScriptContext* owner);
    void releaseAll(JSRuntime* rt);

    struct Counts {
        size_t scoped, outer, stable;
    };
    Counts counts() const;

private:
    struct Round {
        uint32_t number = 0;
        std::vector<JSValue> values;
        std::deque<std::string> strings;
        std::deque<std::wstring> wideStrings;
    };
    struct Mark {
        size_t values, strings, wideStrings;
    };
    struct Slot {
        JSValue value = JS_UNDEFINED;
        uint32_t generation = 0;
        ScriptContext* owner = nullptr;
        bool used = false;
    };

    Round& currentRound() { return rounds_[round_ & 1]; }
    void clearRound(JSRuntime* rt, Round& r);

    std::vector<JSValue> scoped_;
    std::deque<std::string> strings_;
    std::deque<std::wstring> wideStrings_;
    std::vector<Mark> scopes_;

    Round rounds_[2];
    uint32_t round_ = 1;

    std::vector<Slot> slots_;
    std::vector<uint32_t> freeSlots_;
    std::unordered_map<void*, uint32_t> slotByObject_;
};

}  // namespace wke
