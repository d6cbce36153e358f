// What the engine's DOM links against from its script bindings: a node
// with no script wrapper (all of them, here) never calls these.
#pragma once
#include <quickjs.h>

#include <cstdlib>

namespace wke {
inline JSRuntime* g_noRuntime = nullptr;
JSRuntime* currentRuntime() { return g_noRuntime; }
}  // namespace wke
extern "C" void __JS_FreeValueRT(JSRuntime*, JSValue) { abort(); }
extern "C" void JS_MarkValue(JSRuntime*, JSValueConst, JS_MarkFunc*) { abort(); }
