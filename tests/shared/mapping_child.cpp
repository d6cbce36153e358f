// mapping_child NAME: CreateNamedMapping(NAME) in a second process; the exit
// code is its result.
#include <windows.h>
#include <shellapi.h>

#include "shared/file_mapping.h"

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    return argc < 2 ? -1 : CreateNamedMapping(argv[1], 0);
}
