// A running host inside a test program, for script-level tests of bound
// functions: the engine (wke.dll beside the test program), the pack file
// system, every function of the table, and one hidden WebWindow whose page
// runs the test's script, so handlers find a calling window.
//
//   TEST(Files, Something) {
//       ASSERT_TRUE(qvtest::StartScriptHost());
//       EXPECT_EQ(qvtest::RunScript(L"IsFileExists('C:\\\\nothing')"), L"false");
//   }
//
// The host stays up for the rest of the program (start it in every test that
// needs it; later calls return at once). Main thread only.
#pragma once
#include <windows.h>
#include <functional>
#include <string>

#include "host/bridge/engine.h"
#include "tests/support/scratch.h"

class WebWindow;

namespace qvtest {

// Starts the host once: loads wke.dll from the test program's directory,
// calls wkeInit, installs the pack file system, binds the function table,
// registers the window classes and opens a hidden window (named
// "qv_script_host") on page, or on a blank page of its own when page is
// null, and waits until the page has loaded. False (with a message on
// stderr) when any step fails.
bool StartScriptHost(const wchar_t* page = nullptr);

// The first half of StartScriptHost alone: engine, pack file system, function
// table, window classes. A test that binds probes of its own calls this,
// then Wke.jsBindFunction, then StartScriptHost (bindings reach only views
// created after them).
bool StartScriptEngine();

// Runs script in the host window's page and returns its value as text
// (String(value) in script terms: "undefined", "true", "3", ...).
std::wstring RunScript(const std::wstring& script);
// The same, returning the engine's value (valid until the next engine call).
jsValue RunScriptValue(const std::wstring& script);
// The execution state of the host window's page.
jsExecState ScriptState();

// Loads another page into the host window and waits until it has loaded.
bool LoadPage(const wchar_t* page, int timeoutMs = 10000);

// Dispatches messages (worker reports, timers) until done() is true or the
// time is up; true when done() became true.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000);
// Dispatches messages for the given time.
void Pump(int milliseconds);

// The host window.
HWND ScriptWindow();
WebWindow* ScriptWebWindow();

// The test program's directory (also the host's program directory).
std::wstring TestDirectory();

}  // namespace qvtest
