// A host program for the start-up tests: the real start-up, message loop and
// shut-down, with probes bound for its boot pages.
#include <windows.h>

#include <atomic>

#include "host/base/worker.h"
#include "host/bridge/bridge.h"
#include "host/app/startup.h"

namespace {
// Set when the program's static objects are destroyed (the C runtime's exit).
std::atomic<bool> g_staticsGone{false};
struct StaticsWitness {
    ~StaticsWitness() { g_staticsGone = true; }
} g_witness;

// A worker that runs until the process ends. Should it still run while the
// C runtime destroys static objects (which a real worker may be using), it
// leaves a mark in the current directory.
jsValue WKE_CALL StartEndlessWorker(jsExecState) {
    StartWorker([] {
        while (!g_staticsGone)
            Sleep(1);
        CloseHandle(CreateFileW(L"worker-outlived-statics.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                nullptr));
    });
    return ResultUndefined();
}
jsValue WKE_CALL Quit(jsExecState) {
    RequestQuit();
    return ResultUndefined();
}
jsValue WKE_CALL CloseOwnWindow(jsExecState es) {
    DestroyWindow(CallingWindowHandle(es));
    return ResultUndefined();
}
void BindProbes() {
    Wke.jsBindFunction("qvQuit", Quit, 0);
    Wke.jsBindFunction("qvCloseOwnWindow", CloseOwnWindow, 0);
    Wke.jsBindFunction("qvStartEndlessWorker", StartEndlessWorker, 0);
}
}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return RunHost(BindProbes); }
