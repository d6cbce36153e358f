// quorvanebox.exe: the Windows GUI entry point.
#include <windows.h>

#include "host/startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return RunHost(); }
