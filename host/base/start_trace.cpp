/*
 * Writes one line per start-up stage, timed from the creation of the process. The first call of
 * StartTraceOn or TraceStart reads the switch once, fixing the target, the start time and the
 * lock, and later calls find that state unchanged. TraceStart builds the whole line in memory and
 * hands it to Emit, which holds the lock so that lines from several threads don't mix.
 */
#include "host/base/start_trace.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "host/base/text.h"

namespace {

INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;
bool g_on = false;
std::wstring g_file;  // empty: standard error and the debugger
ULONGLONG g_created = 0;
CRITICAL_SECTION g_lock;

ULONGLONG Now100ns() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return (ULONGLONG(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Returns TRUE even when tracing stays off: FALSE would leave the one-time run open and repeat it
// at the next call.
BOOL CALLBACK ReadSwitch(PINIT_ONCE, void*, void**) {
    wchar_t value[1024];
    DWORD n = GetEnvironmentVariableW(L"QV_TRACE_START", value, 1024);
    // A value that doesn't fit with its terminator (1024 characters or more) counts as unset.
    if (n == 0 || n >= 1024)
        return TRUE;
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        g_created = (ULONGLONG(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    else
        g_created = Now100ns();
    if (std::wstring(value) != L"1")
        g_file = value;
    // The lock must exist before g_on is set, since Emit enters it without a test.
    InitializeCriticalSection(&g_lock);
    g_on = true;
    return TRUE;
}

void Emit(const std::string& line) {
    EnterCriticalSection(&g_lock);
    if (g_file.empty()) {
        HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        DWORD written = 0;
        if (err && err != INVALID_HANDLE_VALUE)
            WriteFile(err, line.data(), DWORD(line.size()), &written, nullptr);
        OutputDebugStringA(line.c_str());
    } else {
        HANDLE f = CreateFileW(g_file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(f, line.data(), DWORD(line.size()), &written, nullptr);
            CloseHandle(f);
        }
    }
    LeaveCriticalSection(&g_lock);
}

}  // namespace

bool StartTraceOn() {
    InitOnceExecuteOnce(&g_once, ReadSwitch, nullptr, nullptr);
    return g_on;
}

void TraceStart(const char* stage, const wchar_t* detail) {
    if (!StartTraceOn())
        return;
    ULONGLONG now = Now100ns();
    // Times are in units of 100 ns, so a difference of 25000 gives 2.5 ms. If the clock was set
    // back past the creation time, the unsigned difference would wrap, hence the 0.0.
    double ms = now > g_created ? double(now - g_created) / 10000.0 : 0.0;
    // The wall clock too (ms since 1970), so a driver can relate the stages
    // to its own clock.
    unsigned long long unixMs = (now - 116444736000000000ULL) / 10000ULL;
    char head[96];
    std::snprintf(head, sizeof head, "qv-start %9.1f ", ms);
    std::string line = head;
    line += stage ? stage : "";
    if (detail && *detail) {
        line += ' ';
        line += Utf8(detail);
    }
    char tail[48];
    std::snprintf(tail, sizeof tail, " (pid %lu, unix %llu)\n", GetCurrentProcessId(), unixMs);
    line += tail;
    Emit(line);
}

void TraceStart(const char* stage) { TraceStart(stage, nullptr); }
