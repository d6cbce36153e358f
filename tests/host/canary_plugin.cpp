// A DLL that does nothing: planted under plugin names by planted_plugin_test,
// which asks the loader which copies of it were loaded.
#include <windows.h>

extern "C" __declspec(dllexport) int qv_canary() { return 1; }
