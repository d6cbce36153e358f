// Processes, modules and shell execution. Process and thread handles travel
// to scripts as handle numbers and come back as the low 32 bits of a
// truncated number (module handles: see Modules); the host never closes a
// handle it gave to a script. WaitForSingleObject and
// ShellExecuteEx wait on worker threads and report to the calling window.
#include "system/processes.h"

#include <objbase.h>
#include <psapi.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "host/base/worker.h"
#include "host/bridge/delivery.h"
#include "host/base/process_state.h"

// ---- The host process ----

// GetCommandLine(): the command line as the process received it.
static jsValue WKE_CALL js_GetCommandLine(jsExecState es) { return ResultString(es, GetCommandLineW()); }

// GetProcessPath(): the full path of the host executable.
static jsValue WKE_CALL js_GetProcessPath(jsExecState es) {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), (DWORD)path.size());
        if (n < path.size())
            return ResultString(es, n ? path.data() : L"");
        path.resize(path.size() * 2);
    }
}

// GetCurrentDirectory(): the current directory.
static jsValue WKE_CALL js_GetCurrentDirectory(jsExecState es) {
    std::vector<wchar_t> directory(GetCurrentDirectoryW(0, nullptr) + 1, L'\0');
    GetCurrentDirectoryW((DWORD)directory.size(), directory.data());
    return ResultString(es, directory.data());
}

// ---- Processes ----

// CreateProcess(application, command line, directory, inherit, flags): the
// process-creation object {return, dwProcessId, dwThreadId, hProcess,
// hThread}, every field 0 when the start failed. Empty strings are passed as
// empty strings; the handles stay open for the script.
static jsValue WKE_CALL js_CreateProcess(jsExecState es) {
    const wchar_t* application = ArgString(es, 0);
    std::wstring commandLine = ArgString(es, 1);  // CreateProcessW may write to it
    const wchar_t* directory = ArgString(es, 2);
    BOOL inherit = ArgInt(es, 3);
    DWORD flags = ArgLow32(es, 4);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    BOOL ok = CreateProcessW(application, commandLine.data(), nullptr, nullptr, inherit, flags, nullptr,
                             directory, &startup, &info);
    if (!ok)
        info = PROCESS_INFORMATION{};
    jsValue record = NewRecord(es);
    RecordSet(es, record, "return", ResultInt(ok ? 1 : 0));
    RecordSet(es, record, "dwProcessId", ResultUnsigned(info.dwProcessId));
    RecordSet(es, record, "dwThreadId", ResultUnsigned(info.dwThreadId));
    RecordSet(es, record, "hProcess", ResultHandle(info.hProcess));
    RecordSet(es, record, "hThread", ResultHandle(info.hThread));
    return record;
}

// OpenProcess(process id, desired access, inherit): the process handle, 0 on
// failure. Note the order differs from the Win32 call's.
static jsValue WKE_CALL js_OpenProcess(jsExecState es) {
    return ResultHandle(OpenProcess(ArgLow32(es, 1), ArgLow32(es, 2), ArgLow32(es, 0)));
}

// GetExitCodeProcess(handle): the exit code, 259 while the process runs, 0
// when the call fails.
static jsValue WKE_CALL js_GetExitCodeProcess(jsExecState es) {
    DWORD code = 0;
    if (!GetExitCodeProcess(ArgHandle(es, 0), &code))
        code = 0;
    return ResultUnsigned(code);
}

// ExitProcess(code): ends the host at once, without its orderly shut-down.
static jsValue WKE_CALL js_ExitProcess(jsExecState es) {
    ExitProcess(ArgLow32(es, 0));
    return ResultUndefined();  // not reached
}

// exit(): asks the main loop to end; the orderly shut-down follows after the
// current message.
static jsValue WKE_CALL js_exit(jsExecState) {
    RequestQuit();
    return ResultUndefined();
}

// Sleep(milliseconds): blocks the main thread, and every window with it.
static jsValue WKE_CALL js_Sleep(jsExecState es) {
    Sleep(ArgLow32(es, 0));
    return ResultUndefined();
}

// WaitForSingleObject(handle, timeout, callback): waits on a worker thread
// (4294967295 waits forever); true when the wait started.
static jsValue WKE_CALL js_WaitForSingleObject(jsExecState es) {
    // The callback receives the wait result: 0 signalled, 128 abandoned, 258
    // timed out, 4294967295 failed.
    HWND window = CallingWindowHandle(es);
    jsValue callback = Arg(es, 2);
    HANDLE handle = ArgHandle(es, 0);
    DWORD timeout = ArgLow32(es, 1);
    return ResultBool(StartWorker([window, callback, handle, timeout] {
        DWORD result = WaitForSingleObject(handle, timeout);
        ReportToCallback(window, callback, {(double)result});
    }));
}

// ---- Modules ----

// A module handle is the module's address. In a 32-bit host that is a handle
// number like any other; in a 64-bit host it lies above 4 GiB, so module
// handles travel as whole 64-bit numbers (exact: addresses stay below 2^53).
static jsValue ResultModule(HMODULE module) { return ResultU64((uint64_t)(int64_t)(intptr_t)module); }
static HMODULE ArgModule(jsExecState es, int i) { return (HMODULE)(intptr_t)ArgTruncated(es, i); }

// LoadLibrary(path): the module handle, 0 on failure.
static jsValue WKE_CALL js_LoadLibrary(jsExecState es) {
    return ResultModule(LoadLibraryW(ArgString(es, 0)));
}

// FreeLibrary(module): 1 or 0 (0 for the handle 0).
static jsValue WKE_CALL js_FreeLibrary(jsExecState es) {
    HMODULE module = ArgModule(es, 0);
    return ResultInt(module ? FreeLibrary(module) : 0);
}

// The three module-name functions fill a buffer of 524288 characters and
// give "" on failure.
constexpr DWORD kModuleNameChars = 524288;

// GetModuleBaseName(process, module): the module's file name; module 0 is the
// process's executable.
static jsValue WKE_CALL js_GetModuleBaseName(jsExecState es) {
    std::vector<wchar_t> name(kModuleNameChars, L'\0');
    if (!GetModuleBaseNameW(ArgHandle(es, 0), ArgModule(es, 1), name.data(), kModuleNameChars))
        name[0] = 0;
    return ResultString(es, name.data());
}

// GetModuleFileNameEx(process, module): the module's full path.
static jsValue WKE_CALL js_GetModuleFileNameEx(jsExecState es) {
    std::vector<wchar_t> name(kModuleNameChars, L'\0');
    if (!GetModuleFileNameExW(ArgHandle(es, 0), ArgModule(es, 1), name.data(), kModuleNameChars))
        name[0] = 0;
    return ResultString(es, name.data());
}

// GetProcessImageFileName(process): the image path in the kernel's device
// form ("\Device\HarddiskVolume1\..." instead of a drive letter).
static jsValue WKE_CALL js_GetProcessImageFileName(jsExecState es) {
    std::vector<wchar_t> name(kModuleNameChars, L'\0');
    if (!GetProcessImageFileNameW(ArgHandle(es, 0), name.data(), kModuleNameChars))
        name[0] = 0;
    return ResultString(es, name.data());
}

// ---- The shell ----

// ShellExecute(operation, file, parameters, directory, show): what
// ShellExecuteW returns, above 32 on success.
static jsValue WKE_CALL js_ShellExecute(jsExecState es) {
    HINSTANCE result = ShellExecuteW(GetDesktopWindow(), ArgString(es, 0), ArgString(es, 1), ArgString(es, 2),
                                     ArgString(es, 3), ArgInt(es, 4));
    return ResultInt((int)(intptr_t)result);
}

// ShellExecuteA(the same, as narrow strings passed through unchanged):
// undefined.
static jsValue WKE_CALL js_ShellExecuteA(jsExecState es) {
    ShellExecuteA(GetDesktopWindow(), ArgNarrow(es, 0), ArgNarrow(es, 1), ArgNarrow(es, 2), ArgNarrow(es, 3),
                  ArgInt(es, 4));
    return ResultUndefined();
}

// What ShellExecuteEx hands its worker.
struct ShellStart {
    HWND window;
    jsValue callback;
    std::wstring operation, file, parameters, directory;
    int show;
};

// The shell-start worker: starts the program, waits until it has ended (at
// once when nothing was started or the shell handed the file to a running
// program), then calls back without arguments.
static void ShellExecuteWorker(const ShellStart& start) {
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No error UI: a start that fails only calls back, like every failure here.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.hwnd = GetDesktopWindow();
    info.lpVerb = start.operation.c_str();
    info.lpFile = start.file.c_str();
    info.lpParameters = start.parameters.c_str();
    info.lpDirectory = start.directory.c_str();
    info.nShow = start.show;
    if (ShellExecuteExW(&info) && info.hProcess) {
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hProcess);
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    ReportToCallback(start.window, start.callback, {});
}

// ShellExecuteEx(operation, file, parameters, directory, show, callback):
// undefined; the callback runs once the started program has ended.
static jsValue WKE_CALL js_ShellExecuteEx(jsExecState es) {
    ShellStart start{CallingWindowHandle(es), Arg(es, 5),       ArgString(es, 0), ArgString(es, 1),
                     ArgString(es, 2),        ArgString(es, 3), ArgInt(es, 4)};
    StartWorker([start] { ShellExecuteWorker(start); });
    return ResultUndefined();
}

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"GetCommandLine", 0, js_GetCommandLine},
    {"GetProcessPath", 0, js_GetProcessPath},
    {"GetCurrentDirectory", 0, js_GetCurrentDirectory},
    {"CreateProcess", 5, js_CreateProcess},
    {"OpenProcess", 3, js_OpenProcess},
    {"LoadLibrary", 1, js_LoadLibrary},
    {"FreeLibrary", 1, js_FreeLibrary},
    {"GetModuleBaseName", 2, js_GetModuleBaseName},
    {"GetModuleFileNameEx", 2, js_GetModuleFileNameEx},
    {"GetProcessImageFileName", 1, js_GetProcessImageFileName},
    {"GetExitCodeProcess", 1, js_GetExitCodeProcess},
    {"ExitProcess", 1, js_ExitProcess},
    {"exit", 0, js_exit},
    {"WaitForSingleObject", 3, js_WaitForSingleObject},
    {"ShellExecute", 5, js_ShellExecute},
    {"ShellExecuteA", 5, js_ShellExecuteA},
    {"ShellExecuteEx", 6, js_ShellExecuteEx},
    {"Sleep", 1, js_Sleep},
};
const FunctionList ProcessFunctions = kFunctions;
