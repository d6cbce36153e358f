// child MS CODE [MARKER]: a program for the process tests. Sleeps MS
// milliseconds, creates the file MARKER (when given) and exits with CODE.
#include <windows.h>
#include <shellapi.h>
#include <cwchar>

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc < 3)
        return 99;
    Sleep((DWORD)_wtoi(argv[1]));
    if (argc > 3)
        CloseHandle(CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    return _wtoi(argv[2]);
}
