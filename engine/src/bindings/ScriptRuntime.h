// The one script runtime of the engine, shared by every view's context, and
// the bookkeeping around each entry into script: call scopes for values,
// the time budget of a top-level task, pending jobs after it, stack limits.
#pragma once

#include "../../include/wke.h"
#include "page/ExecState.h"

#include <quickjs.h>

#include <cstdint>
#include <string>

namespace wke {

class ScriptContext;
class WebView;

class ScriptRuntime {
public:
    static bool start();
    static void stop();
    static JSRuntime* runtime();
    // A context of no page, for value handling when no page's context is at
    // hand (the host may keep values after their page went).
    static JSContext* utilityContext();
    static bool running() { return runtime() != nullptr; }

    static JSClassID nodeClass();
    static JSClassID eventClass();
    static JSClassID requestClass();

    // Depth of script entries on the stack (0: the host's own code).
    static int depth();
    // The context of the innermost entry into script (null: none): the page
    // whose script is running, also while it calls into another window.
    static ScriptContext* enteredContext();
    static void runGarbageCollector();
    static bool usesFastAllocator();
};

// Wraps every entry into script: a top-level entry starts a new outer value
// round, resets the time budget and the stack top, and runs pending jobs
// when it ends; every entry has its own value scope and keeps its context
// from being torn down under it.
class ScriptEntry {
public:
    explicit ScriptEntry(ScriptContext* context);
    ~ScriptEntry();
    ScriptEntry(const ScriptEntry&) = delete;
    ScriptEntry& operator=(const ScriptEntry&) = delete;
    bool topLevel() const { return topLevel_; }

private:
    ScriptContext* context_;
    ScriptContext* outerContext_;
    bool topLevel_;
    uint64_t savedDeadline_;
};

// While a native handler runs, its time does not count against the script's
// budget (it may show a modal dialog).
class NativeCallTimePause {
public:
    NativeCallTimePause();
    ~NativeCallTimePause();

private:
    uint64_t remaining_;
};

}  // namespace wke
