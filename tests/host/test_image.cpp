// A small DLL for the in-memory loader tests: exports, pointer data that
// needs relocations, imports from kernel32, an entry point that counts its
// calls, and a C++ exception that must unwind inside the image.
#include <windows.h>
#include <stdexcept>

static int g_attachCount = 0;
static int* g_detachCounter = nullptr;
static const char* const g_words[] = {"alpha", "beta", "gamma"};

extern "C" {
__declspec(dllexport) int QvAdd(int a, int b) { return a + b; }
__declspec(dllexport) const char* QvWord(int i) { return g_words[i]; }
__declspec(dllexport) DWORD QvProcessId() { return GetCurrentProcessId(); }
__declspec(dllexport) int QvAttachCount() { return g_attachCount; }
__declspec(dllexport) void QvCountDetachIn(int* counter) { g_detachCounter = counter; }
__declspec(dllexport) int QvThrowAndCatch(int v) {
    try {
        if (v >= 0)
            throw std::runtime_error("unwind");
    } catch (const std::exception&) {
        return v * 2;
    }
    return -1;
}
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        char refuse[8];
        if (GetEnvironmentVariableA("QV_TEST_IMAGE_REFUSE", refuse, sizeof(refuse)))
            return FALSE;
        ++g_attachCount;
    } else if (reason == DLL_PROCESS_DETACH && g_detachCounter) {
        ++*g_detachCounter;
    }
    return TRUE;
}
