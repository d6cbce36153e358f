/*
 * Runs the script engine and one window inside the test program. Starting goes through the engine,
 * then the window, then the page load, which pumps messages until the page reports itself
 * complete. Scripts run in the window's view, found afresh from g_hwnd on each use. When that
 * lookup fails, both window globals are cleared, so a later StartScriptHost opens a new window
 * while the loaded engine is kept.
 */
#include "tests/support/script_host.h"

#include <cstdio>

#include "host/bridge/bridge.h"
#include "host/app/function_table.h"
#include "host/app/startup.h"
#include "pack/resource_pack.h"
#include "windows/web_window.h"

namespace qvtest {
namespace {

HMODULE g_engine = nullptr;
WebWindow* g_window = nullptr;
HWND g_hwnd = nullptr;

// Passed to EngineResolve as its lookup callback; module is the wke.dll handle travelling as a
// plain pointer.
void* FindInLibrary(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

// Returns false so that a failing step can report and leave in one statement.
bool Fail(const char* what) {
    std::fprintf(stderr, "script host: %s (error %lu)\n", what, GetLastError());
    std::fflush(stderr);
    return false;
}

bool WriteText(const std::wstring& path, const char* text) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(h, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    CloseHandle(h);
    return ok;
}

// The new document has replaced the one marked before the load, and is complete.
bool PageLoaded() {
    // The marker is a global of the old page, so it disappears only when the new page has its own
    // global object. Without it, the old page's "complete" would end the wait at once.
    return RunScript(
               L"typeof qvScriptHostOldPage === 'undefined' && typeof document !== 'undefined' ? "
               L"String(document.readyState) : 'loading'") == L"complete";
}

}  // namespace

std::wstring TestDirectory() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir = path;
    // Cuts before the last backslash: C:\t\a.exe gives C:\t.
    return dir.substr(0, dir.rfind(L'\\'));
}

bool StartScriptEngine() {
    SetProgramDirectory(TestDirectory());
    // Engine set-up is entered only while no library is loaded; the program directory above is set
    // on every call.
    if (!g_engine) {
        g_engine = LoadLibraryW((TestDirectory() + L"\\wke.dll").c_str());
        if (!g_engine)
            return Fail("wke.dll does not load from the test program's directory");
        // Fills the Wke function table from the library, so it has to come before the first call
        // through Wke.
        if (!EngineResolve(FindInLibrary, g_engine))
            return Fail("wke.dll has no wkeInit");
        Wke.wkeInit();
        Wke.wkeSetFileSystem(PackOpen, PackClose, PackSize, PackRead, PackSeek);
        if (!BindAllFunctions())
            return Fail("a script function name is bound twice");
        if (!RegisterWindowClasses())
            return Fail("window classes cannot be registered");
    }
    return true;
}

bool StartScriptHost(const wchar_t* page) {
    if (g_hwnd)
        return true;
    if (!StartScriptEngine())
        return false;
    if (!page) {
        std::wstring dir = TestDirectory() + L"\\qv_script_host";
        CreateDirectoryW(dir.c_str(), nullptr);
        if (!WriteText(dir + L"\\blank.html",
                       "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body></body></html>\n"))
            return Fail("the blank page cannot be written");
        AddResourcePack(L"qv_script_host", 0);
        page = L"blank.html";
    }
    g_window = WebWindow::New();
    // Create reports success as 0.
    if (!g_window || g_window->Create(L"qv_script_host", WS_POPUP, 0, nullptr) != 0) {
        if (g_window)
            g_window->Release();
        g_window = nullptr;
        return Fail("the host window cannot be created");
    }
    // Must be set before LoadPage, which finds the window through this handle.
    g_hwnd = g_window->hwnd;
    return LoadPage(page);
}

bool LoadPage(const wchar_t* page, int timeoutMs) {
    WebWindow* w = ScriptWebWindow();
    if (!w)
        return Fail("no host window to load into");
    // Marks the page being replaced, before the load starts; PageLoaded looks for the mark to be
    // gone.
    RunScript(L"var qvScriptHostOldPage = 1");
    if (w->Load(page) != 0)
        return Fail("the host window has no view");
    if (!PumpUntil(PageLoaded, timeoutMs))
        return Fail("the page did not finish loading");
    return true;
}

jsValue RunScriptValue(const std::wstring& script) {
    WebWindow* w = ScriptWebWindow();
    // Without a window or view the result is the engine's undefined, or 0 if that function was not
    // resolved.
    if (!w || !w->view)
        return Wke.jsUndefined ? Wke.jsUndefined() : 0;
    return Wke.wkeRunJSW(w->view, script.c_str());
}

jsExecState ScriptState() {
    WebWindow* w = ScriptWebWindow();
    return w && w->view ? Wke.wkeGlobalExec(w->view) : nullptr;
}

std::wstring RunScript(const std::wstring& script) {
    jsValue v = RunScriptValue(script);
    // Looked up after the script has run, so a window that is gone by then gives the "<no host
    // window>" text instead of a conversion.
    jsExecState es = ScriptState();
    if (!es)
        return L"<no host window>";
    const wchar_t* text = Wke.jsToStringW(es, v);
    return text ? text : L"";
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        // Checked before the clock, so even a timeout of 0 tests the condition once.
        if (done())
            return true;
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        if (static_cast<int>(GetTickCount() - start) >= timeoutMs)
            return false;
        MSG msg;
        bool any = false;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            any = true;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Sleeps only when the queue was empty; after dispatching messages the condition is tested
        // again at once.
        if (!any)
            Sleep(5);
    }
}

void Pump(int milliseconds) {
    // The condition never holds, so the time limit is the normal way out.
    PumpUntil([] { return false; }, milliseconds);
}

HWND ScriptWindow() { return g_hwnd; }

WebWindow* ScriptWebWindow() {
    // A handle that no longer maps to a WebWindow clears both globals, which lets StartScriptHost
    // get past its early return.
    WebWindow* w = FindWebWindow(g_hwnd);
    if (!w)
        g_hwnd = nullptr, g_window = nullptr;
    return w;
}

}  // namespace qvtest
