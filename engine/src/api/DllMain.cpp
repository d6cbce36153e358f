// wke.dll's entry: nothing happens at load; wkeInit starts the engine.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
