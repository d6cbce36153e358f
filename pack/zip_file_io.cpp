#include "pack/zip_file_io.h"

#include <windows.h>

static voidpf ZCALLBACK ZipOpen(voidpf, const void* path, int mode) {
    if (!path)
        return nullptr;
    DWORD access = GENERIC_READ, share = FILE_SHARE_READ, disposition = OPEN_EXISTING;
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
        // reading: the defaults
    } else if (mode & ZLIB_FILEFUNC_MODE_EXISTING) {
        access = GENERIC_READ | GENERIC_WRITE;
        share = 0;
    } else if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
        access = GENERIC_READ | GENERIC_WRITE;
        share = 0;
        disposition = CREATE_ALWAYS;
    }
    HANDLE h = CreateFileW(static_cast<const wchar_t*>(path), access, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

static uLong ZCALLBACK ZipRead(voidpf, voidpf stream, void* buffer, uLong size) {
    DWORD done = 0;
    if (!stream || !ReadFile(stream, buffer, size, &done, nullptr))
        return 0;
    return done;
}

static uLong ZCALLBACK ZipWrite(voidpf, voidpf stream, const void* buffer, uLong size) {
    DWORD done = 0;
    if (!stream || !WriteFile(stream, buffer, size, &done, nullptr))
        return 0;
    return done;
}

static ZPOS64_T ZCALLBACK ZipTell(voidpf, voidpf stream) {
    LARGE_INTEGER zero{}, position{};
    if (!stream || !SetFilePointerEx(stream, zero, &position, FILE_CURRENT))
        return static_cast<ZPOS64_T>(-1);
    return static_cast<ZPOS64_T>(position.QuadPart);
}

static long ZCALLBACK ZipSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    DWORD method;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: method = FILE_BEGIN; break;
    case ZLIB_FILEFUNC_SEEK_CUR: method = FILE_CURRENT; break;
    case ZLIB_FILEFUNC_SEEK_END: method = FILE_END; break;
    default: return -1;
    }
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!stream || !SetFilePointerEx(stream, to, nullptr, method))
        return -1;
    return 0;
}

static int ZCALLBACK ZipClose(voidpf, voidpf stream) {
    if (!stream)
        return -1;
    return CloseHandle(stream) ? 0 : -1;
}

static int ZCALLBACK ZipError(voidpf, voidpf) { return static_cast<int>(GetLastError()); }

void FillWin32ZipFileFunctions(zlib_filefunc64_def* f) {
    f->zopen64_file = ZipOpen;
    f->zread_file = ZipRead;
    f->zwrite_file = ZipWrite;
    f->ztell64_file = ZipTell;
    f->zseek64_file = ZipSeek;
    f->zclose_file = ZipClose;
    f->zerror_file = ZipError;
    f->opaque = nullptr;
}
