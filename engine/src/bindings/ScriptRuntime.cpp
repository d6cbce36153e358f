/*
 * Keeps the one QuickJS runtime and the state shared by nested entries into script: depth,
 * deadline and innermost context. start() must come before any context is made, and stop() after
 * the page contexts are gone if the runtime is to be freed. Each ScriptEntry saves the outer state
 * in its constructor and puts it back in its destructor, so entries must end in reverse order.
 */
#include "bindings/ScriptRuntime.h"

#include "bindings/ScriptContext.h"
#include "bindings/ValueHandles.h"
#include "core/Allocator.h"
#include "page/WebView.h"

#include <windows.h>

#include <cstdlib>

namespace wke {

namespace {

JSRuntime* g_runtime = nullptr;
JSContext* g_utility = nullptr;
bool g_fastAllocator = true;
JSClassID g_nodeClass = 0, g_eventClass = 0, g_requestClass = 0;
int g_depth = 0;
// In GetTickCount64 milliseconds; 0 means that no limit is in force.
uint64_t g_deadline = 0;
ScriptContext* g_entered = nullptr;  // the innermost entry's context
uint64_t g_budgetMs = 10000;
constexpr size_t kStackLimit = 512 * 1024;

// A nonzero result makes QuickJS abort the running script.
int interruptHandler(JSRuntime*, void*) { return g_deadline && GetTickCount64() > g_deadline ? 1 : 0; }

}  // namespace

JSRuntime* currentRuntime() { return g_runtime; }

void registerNodeClass(JSRuntime* rt, JSClassID id);     // NodeBindings.cpp
void registerEventClass(JSRuntime* rt, JSClassID id);    // EventBindings.cpp
void registerRequestClass(JSRuntime* rt, JSClassID id);  // RequestBindings.cpp

bool ScriptRuntime::start() {
    if (g_runtime)
        return true;
    const char* alloc = getenv("WKE_ALLOCATOR");
    g_fastAllocator = !(alloc && strcmp(alloc, "system") == 0);
    if (const char* budget = getenv("WKE_SCRIPT_BUDGET_MS")) {
        // Text that is no number parses as 0 and, like a negative value, leaves the default budget
        // in place.
        long v = strtol(budget, nullptr, 10);
        if (v > 0)
            g_budgetMs = uint64_t(v);
    }
    g_runtime = g_fastAllocator ? JS_NewRuntime2(fastAllocatorFunctions(), nullptr) : JS_NewRuntime();
    if (!g_runtime)
        return false;
    JS_SetMaxStackSize(g_runtime, kStackLimit);
    JS_SetInterruptHandler(g_runtime, interruptHandler, nullptr);
    // The ids outlast stop(), so a later start() registers the same ones with its new runtime.
    if (!g_nodeClass)
        JS_NewClassID(&g_nodeClass);
    if (!g_eventClass)
        JS_NewClassID(&g_eventClass);
    if (!g_requestClass)
        JS_NewClassID(&g_requestClass);
    registerNodeClass(g_runtime, g_nodeClass);
    registerEventClass(g_runtime, g_eventClass);
    registerRequestClass(g_runtime, g_requestClass);
    g_utility = JS_NewContextRaw(g_runtime);
    if (g_utility)
        JS_AddIntrinsicBaseObjects(g_utility);
    return true;
}

void ScriptRuntime::stop() {
    if (!g_runtime)
        return;
    // Handles and the utility context go first, since what they hold would otherwise be counted as
    // live objects below.
    ValueHandles::instance().releaseAll(g_runtime);
    if (g_utility)
        JS_FreeContext(g_utility);
    g_utility = nullptr;
    JS_RunGC(g_runtime);
    JSMemoryUsage usage;
    JS_ComputeMemoryUsage(g_runtime, &usage);
    if (usage.obj_count == 0) {
        JS_FreeRuntime(g_runtime);
        // The runtime's memory came from this allocator, so it is released last.
        if (g_fastAllocator)
            fastAllocatorRelease();
    } else {
        // Something (a value kept across views) is still alive: freeing the
        // runtime now would abort the process. Leave it to process exit.
        OutputDebugStringW(L"wke: script objects still alive at shutdown; runtime left to process exit\n");
    }
    g_runtime = nullptr;
}

JSRuntime* ScriptRuntime::runtime() { return g_runtime; }
JSContext* ScriptRuntime::utilityContext() { return g_utility; }
JSClassID ScriptRuntime::nodeClass() { return g_nodeClass; }
JSClassID ScriptRuntime::eventClass() { return g_eventClass; }
JSClassID ScriptRuntime::requestClass() { return g_requestClass; }
int ScriptRuntime::depth() { return g_depth; }
bool ScriptRuntime::usesFastAllocator() { return g_fastAllocator; }

void ScriptRuntime::runGarbageCollector() {
    if (g_runtime && g_depth == 0)
        JS_RunGC(g_runtime);
}

ScriptContext* ScriptRuntime::enteredContext() { return g_entered; }

ScriptEntry::ScriptEntry(ScriptContext* context)
    : context_(context), outerContext_(g_entered), topLevel_(g_depth == 0), savedDeadline_(g_deadline) {
    if (context_)
        g_entered = context_;
    ValueHandles& values = ValueHandles::instance();
    if (topLevel_) {
        values.beginOuterRound(g_runtime);
        // The stack limit is measured from this point, and the host may call in from a different
        // stack depth each time.
        JS_UpdateStackTop(g_runtime);
    }
    // A nested entry shares the outer deadline. Under a NativeCallTimePause the deadline is 0, so
    // script entered from the handler gets a full budget, and the destructor restores the 0.
    if (topLevel_ || !g_deadline)
        g_deadline = GetTickCount64() + g_budgetMs;
    ++g_depth;
    values.pushScope();
    if (context_)
        context_->enter();
}

ScriptEntry::~ScriptEntry() {
    // Jobs run before the depth, scope and deadline are undone, so they count as part of this task
    // and its budget.
    if (topLevel_ && context_)
        context_->runPendingJobs();
    ValueHandles::instance().popScope(g_runtime);
    --g_depth;
    g_entered = outerContext_;
    g_deadline = topLevel_ ? 0 : savedDeadline_;
    if (context_)
        context_->leave();  // may tear the context down
}

NativeCallTimePause::NativeCallTimePause() {
    uint64_t now = GetTickCount64();
    // With the deadline at 60000 and the clock at 57000, 3000 remain; a handler that ends at 90000
    // leaves a deadline of 93000. An overdue script gets 1 ms.
    remaining_ = g_deadline > now ? g_deadline - now : 0;
    g_deadline = 0;
}

NativeCallTimePause::~NativeCallTimePause() {
    if (g_depth > 0)
        g_deadline = GetTickCount64() + (remaining_ ? remaining_ : 1);
}

}  // namespace wke

wke::ScriptContext* jsExecStateImpl::currentContext() const {
    if (magic != kMagic)
        return nullptr;
    // A state bound to a context never falls back to the view's newer one: once that context
    // retires, the answer is null.
    if (context)
        return context->alive() ? context : nullptr;
    return view ? view->context() : nullptr;
}
