// The box with a remote control, for the end-to-end tests: the real start-up,
// message loop and pages (the same pack as quorvanebox.exe), plus a thread
// timer that looks for "e2e_request.txt" in the program's folder every
// 200 ms. The file names a window on its first line and holds script below
// it; the script runs in that window's page and its value (as text) is
// written to "e2e_response.txt". The test driver writes the request, waits
// for the response and deletes it. The window name "!heaps" asks instead for
// what the process's heaps hold (the start-up benchmark's breakdown).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/base/text.h"
#include "host/bridge/engine.h"
#include "host/app/startup.h"
#include "windows/web_window.h"

namespace {

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p = path;
    return p.substr(0, p.find_last_of(L'\\'));
}

bool ReadAll(const std::wstring& path, std::string& out) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    char buf[65536];
    DWORD n = 0;
    out.clear();
    while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0)
        out.append(buf, n);
    CloseHandle(f);
    return true;
}

void WriteAll(const std::wstring& path, const std::string& text) {
    std::wstring tmp = path + L".tmp";
    HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    DWORD n = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(f);
    MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// One line per heap of the process: bytes committed, in live blocks and in
// free blocks, and the number of live blocks.
std::string HeapReport() {
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
    heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
    std::string out;
    for (HANDLE heap : heaps) {
        unsigned long long committed = 0, busy = 0, freeBytes = 0, blocks = 0;
        if (!HeapLock(heap))
            continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heap, &entry)) {
            if (entry.wFlags & PROCESS_HEAP_REGION) {
                committed += entry.Region.dwCommittedSize;
            } else if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                busy += entry.cbData;
                ++blocks;
                if (entry.wFlags & PROCESS_HEAP_ENTRY_MOVEABLE)
                    continue;
            } else if (!(entry.wFlags & PROCESS_HEAP_UNCOMMITTED_RANGE)) {
                freeBytes += entry.cbData;
            }
        }
        HeapUnlock(heap);
        char line[200];
        snprintf(line, sizeof line, "heap %p%s: %llu KiB committed, %llu KiB in %llu blocks, %llu KiB free\n",
                 heap, heap == GetProcessHeap() ? " (process)" : "", committed / 1024, busy / 1024, blocks,
                 freeBytes / 1024);
        out += line;
    }
    return out;
}

void CALLBACK Poll(HWND, UINT, UINT_PTR, DWORD) {
    static bool busy = false;
    if (busy)
        return;
    std::wstring folder = ProgramFolder();
    std::string request;
    if (!ReadAll(folder + L"\\e2e_request.txt", request))
        return;
    DeleteFileW((folder + L"\\e2e_request.txt").c_str());
    size_t eol = request.find('\n');
    std::string window = request.substr(0, eol);
    if (!window.empty() && window.back() == '\r')
        window.pop_back();
    std::string script = eol == std::string::npos ? "" : request.substr(eol + 1);
    std::string answer = "!no window";
    WebWindow* w = window == "!heaps" ? nullptr : FindWebWindowByName(Utf16(window).c_str());
    if (window == "!heaps") {
        answer = "=" + HeapReport();
    } else if (w && w->view) {
        busy = true;  // the script may run a modal loop that dispatches timers
        jsValue v = Wke.wkeRunJSW(w->view, Utf16(script).c_str());
        const wchar_t* text = Wke.jsToStringW(Wke.wkeGlobalExec(w->view), v);
        answer = "=" + Utf8(text ? text : L"");
        busy = false;
    }
    WriteAll(folder + L"\\e2e_response.txt", answer);
}

void StartRemoteControl() { SetTimer(nullptr, 0, 200, Poll); }

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return RunHost(StartRemoteControl); }
