/*
 * Gives minizip its archive I/O as callbacks over Win32 file handles. FillWin32ZipFileFunctions
 * installs them in minizip's table; the open callback allocates a ZipStream, which the read,
 * write, tell and seek callbacks get back as their stream argument until the close callback frees
 * it. They share the stream's logical position, so the system's own file pointer means nothing
 * between calls and is set again before each transfer. Nothing locks a stream, so calls on one
 * stream must not overlap.
 */
#include "pack/zip_file_io.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <new>

// minizip reads an archive's headers a byte or a few bytes at a time; every
// stream therefore reads through a buffer, and seeks only move its logical
// position. Writes go straight to the file at the logical position.
namespace {

// Also the remaining size from which ZipRead bypasses the buffer, and the reach of its backward
// window.
constexpr size_t kBufferSize = 64 * 1024;

struct ZipStream {
    HANDLE file = INVALID_HANDLE_VALUE;
    uint64_t position = 0;     // logical position
    uint64_t bufferStart = 0;  // file offset of buffer[0]
    // Zero marks the buffer empty whatever bufferStart holds, so buffer itself can start out
    // uninitialised.
    size_t bufferLength = 0;   // valid bytes in buffer
    unsigned char buffer[kBufferSize];
};

bool MoveTo(HANDLE file, uint64_t position) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
}

voidpf ZCALLBACK ZipOpen(voidpf, const void* path, int mode) {
    if (!path)
        return nullptr;
    DWORD access = GENERIC_READ, share = FILE_SHARE_READ, disposition = OPEN_EXISTING;
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
        // reading: the defaults
    } else if (mode & ZLIB_FILEFUNC_MODE_EXISTING) {
        // Write modes ask for read access too, because ZipRead serves these streams as well; share
        // 0 keeps others from opening the file meanwhile.
        access = GENERIC_READ | GENERIC_WRITE;
        share = 0;
    } else if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
        access = GENERIC_READ | GENERIC_WRITE;
        share = 0;
        disposition = CREATE_ALWAYS;
    }
    HANDLE h = CreateFileW(static_cast<const wchar_t*>(path), access, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    // The nothrow form turns lack of memory into a null result, so no exception passes through
    // minizip's C code; the handle has no owner yet and is closed here.
    ZipStream* s = new (std::nothrow) ZipStream;
    if (!s) {
        CloseHandle(h);
        return nullptr;
    }
    s->file = h;
    return s;
}

// Loops until size bytes are delivered, from the buffer where it covers the position; a short
// count means end of file or a failed read.
uLong ZCALLBACK ZipRead(voidpf, voidpf stream, void* out, uLong size) {
    ZipStream* s = static_cast<ZipStream*>(stream);
    if (!s)
        return 0;
    unsigned char* to = static_cast<unsigned char*>(out);
    uLong done = 0;
    while (done < size) {
        if (s->position >= s->bufferStart && s->position < s->bufferStart + s->bufferLength) {
            size_t at = static_cast<size_t>(s->position - s->bufferStart);
            size_t n = s->bufferLength - at;
            if (n > size - done)
                n = size - done;
            std::memcpy(to + done, s->buffer + at, n);
            done += static_cast<uLong>(n);
            s->position += n;
            continue;
        }
        if (!MoveTo(s->file, s->position))
            break;
        DWORD got = 0;
        if (size - done >= kBufferSize) {
            // A large read bypasses the buffer.
            if (!ReadFile(s->file, to + done, size - done, &got, nullptr) || got == 0)
                break;
            // The buffer is left alone and stays valid for its own offsets.
            done += got;
            s->position += got;
            continue;
        }
        // Reading just in front of the buffer (the end-of-archive search walks
        // backwards): fill the window that ends where the buffer began.
        uint64_t start = s->position;
        // With bufferStart 200000 and position 199000, the window starts at 134464 and ends at
        // 200000, so further steps back are served from memory.
        if (s->bufferLength && s->position < s->bufferStart && s->bufferStart - s->position < kBufferSize)
            start = s->bufferStart >= kBufferSize ? s->bufferStart - kBufferSize : 0;
        if (!MoveTo(s->file, start) || !ReadFile(s->file, s->buffer, kBufferSize, &got, nullptr) || got == 0)
            break;
        s->bufferStart = start;
        s->bufferLength = got;
        // A short read may end before the wanted position; without this check the loop would
        // refill the same window forever.
        if (s->position >= start + got)
            break;
    }
    return done;
}

uLong ZCALLBACK ZipWrite(voidpf, voidpf stream, const void* data, uLong size) {
    ZipStream* s = static_cast<ZipStream*>(stream);
    DWORD done = 0;
    if (!s || !MoveTo(s->file, s->position) || !WriteFile(s->file, data, size, &done, nullptr))
        return 0;
    s->bufferLength = 0;  // the buffer may hold what was just overwritten
    s->position += done;
    return done;
}

ZPOS64_T ZCALLBACK ZipTell(voidpf, voidpf stream) {
    ZipStream* s = static_cast<ZipStream*>(stream);
    return s ? s->position : static_cast<ZPOS64_T>(-1);
}

long ZCALLBACK ZipSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    ZipStream* s = static_cast<ZipStream*>(stream);
    if (!s)
        return -1;
    int64_t base;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = static_cast<int64_t>(s->position);
        break;
    case ZLIB_FILEFUNC_SEEK_END: {
        LARGE_INTEGER size;
        if (!GetFileSizeEx(s->file, &size))
            return -1;
        base = size.QuadPart;
        break;
    }
    default:
        return -1;
    }
    // The unsigned offset is reinterpreted as signed, so a wrapped negative value moves backwards.
    // A target past the end is accepted, and reading there returns 0.
    int64_t target = base + static_cast<int64_t>(offset);
    if (target < 0)
        return -1;
    s->position = static_cast<uint64_t>(target);
    return 0;
}

int ZCALLBACK ZipClose(voidpf, voidpf stream) {
    ZipStream* s = static_cast<ZipStream*>(stream);
    if (!s)
        return -1;
    BOOL ok = CloseHandle(s->file);
    // The stream is freed even when CloseHandle fails, so the pointer must not be used again.
    delete s;
    return ok ? 0 : -1;
}

int ZCALLBACK ZipError(voidpf, voidpf) { return static_cast<int>(GetLastError()); }

}  // namespace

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
