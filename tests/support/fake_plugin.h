// Stand-ins for the plugins, for the binding tests. A stand-in is a DLL that
// includes its plugin's header with <PLUGIN>_BUILDING defined (so every
// export it defines has the contract's signature), defines the exports it
// offers with FAKE, records each call with FakeLog, and is linked with
// fake_plugin.cpp, which exports fake_take_calls. Calls may arrive from any
// thread; the record is locked.
//
// The test's side (googletest): FakeCalls(module) and CheckScriptCalls.
#pragma once
#include <windows.h>

#include <initializer_list>
#include <string>

#define FAKE extern "C" __declspec(dllexport)

// Appends one call, printf-style, to the record ("call;call;...").
void FakeLog(const char* format, ...);
// UTF-8 of w; ifNull when w is null.
std::string FakeNarrow(const wchar_t* w, const char* ifNull = "(null)");

namespace qvtest {

// The calls a stand-in recorded since the last look, "" when module is null.
inline std::string FakeCalls(HMODULE module) {
    if (!module)
        return "";
    auto take = reinterpret_cast<const char* (*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "fake_take_calls")));
    return take ? take() : "no fake_take_calls";
}

struct ScriptCallCase {
    const wchar_t* script;
    const wchar_t* result;  // String(value)
    const char* calls;      // what reached the stand-in
};

#ifdef GTEST_API_  // googletest included before this header
// Runs each case's script with run (qvtest::RunScript) and expects its
// result and the calls the stand-in in module (read after each script, so
// a module the script loads counts) recorded meanwhile.
template <class Run>
void CheckScriptCalls(const HMODULE& module, std::initializer_list<ScriptCallCase> cases, Run run) {
    for (const ScriptCallCase& c : cases) {
        FakeCalls(module);
        std::wstring script = c.script;
        std::string shown(script.begin(), script.end());
        EXPECT_EQ(run(script), c.result) << shown;
        EXPECT_EQ(FakeCalls(module), c.calls) << shown;
    }
}
#endif

}  // namespace qvtest
