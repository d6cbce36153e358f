// The file functions through which minizip reaches archives: Win32 file
// calls on UTF-16 paths (the "path" given to unzOpen2_64 is a wchar_t*).
#pragma once
#include <minizip/ioapi.h>

void FillWin32ZipFileFunctions(zlib_filefunc64_def* functions);
