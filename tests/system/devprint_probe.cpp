// devprint_probe PLUGIN: loads the identity plugin and prints its identity,
// so a test can compare what two processes see.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2)
        return 2;
    HMODULE plugin = LoadLibraryW(argv[1]);
    auto get = plugin ? reinterpret_cast<const char*(WINAPI*)()>(
                            reinterpret_cast<void*>(GetProcAddress(plugin, "GetDEVPRINT")))
                      : nullptr;
    if (!get)
        return 3;
    printf("%s", get());
    return 0;
}
