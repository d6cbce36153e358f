// A host program for the start-up tests: the real start-up, message loop and
// shut-down, with two probes bound for its boot pages.
#include <windows.h>

#include "host/bridge/bridge.h"
#include "host/startup.h"

namespace {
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
}
}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return RunHost(BindProbes); }
