// quorvanebox.exe: the Windows GUI entry point.
#include <windows.h>

#include "host/bridge/plugin_loader.h"
#include "host/app/startup.h"

// The DLL search is restricted before anything else loads: the box is
// started from browsers and shortcuts with any working directory.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    RestrictDllSearch();
    return RunHost();
}
