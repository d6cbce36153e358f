// The few Win32 types and calls the portable parsers use, on Linux, for the
// native sanitizer and fuzzing build (tests/fuzz). Files are POSIX file
// descriptors, threads pthreads, virtual memory mmap/mprotect with the
// protections kept in a table so that VirtualQuery answers as Windows would.
// Calls a fuzzed unit must not make (writing files, folders) fail.
//
// Kept small on purpose: a unit that needs more puts its Win32 calls behind
// an interface of its own instead of growing this file.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>

#define WINAPI
#define __stdcall
#define __cdecl
#define __declspec(x)

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
// DWORD and LONG are fixed 32-bit types because long is 64 bits on 64-bit Linux; wrap-around and
// structure layouts depend on that width.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef unsigned int UINT;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t SIZE_T;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
typedef void* HMODULE;
typedef void* HINSTANCE;
typedef char CHAR;
// wchar_t is four bytes on Linux, so sizes in bytes must come from sizeof(WCHAR), not from an
// assumed two.
typedef wchar_t WCHAR;
typedef const wchar_t* LPCWSTR;
typedef wchar_t* LPWSTR;
typedef const char* LPCSTR;
typedef DWORD* LPDWORD;
typedef void (*FARPROC)();
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID);

#define TRUE 1
#define FALSE 0
#define INFINITE 0xFFFFFFFFu
// Not null, so a null test alone misses it; the file calls below compare against it before they
// touch the object.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 1u
#define FILE_SHARE_WRITE 2u
#define OPEN_EXISTING 3u
#define CREATE_ALWAYS 2u
#define FILE_BEGIN 0u
#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define MOVEFILE_REPLACE_EXISTING 1u
#define MOVEFILE_WRITE_THROUGH 8u
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 8u
#define ERROR_SUCCESS 0u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_BAD_EXE_FORMAT 193u
#define ERROR_OUTOFMEMORY 14u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_DLL_INIT_FAILED 1114u
#define ERROR_INVALID_PARAMETER 87u
#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u

// LowPart comes first, which matches QuadPart on a little-endian machine: 0x100000002 reads as
// LowPart 2 and HighPart 1.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    LONGLONG QuadPart;
};

struct OVERLAPPED {
    ULONG_PTR Internal, InternalHigh;
    DWORD Offset, OffsetHigh;
    HANDLE hEvent;
};

struct SYSTEM_INFO {
    DWORD dwPageSize;
    DWORD dwNumberOfProcessors;
};

struct VS_FIXEDFILEINFO {
    DWORD dwSignature, dwStrucVersion, dwFileVersionMS, dwFileVersionLS, dwProductVersionMS,
        dwProductVersionLS, dwFileFlagsMask, dwFileFlags, dwFileOS, dwFileType, dwFileSubtype, dwFileDateMS,
        dwFileDateLS;
};
#define VOS_NT_WINDOWS32 0x00040004u
#define VFT_APP 1u

// ---- Handles: files and threads ----

namespace qvshim {
// What a HANDLE really points to. kind says whether fd or thread counts; the handle owns the
// object until CloseHandle deletes it.
struct Object {
    enum Kind { File, Thread } kind;
    int fd = -1;
    pthread_t thread{};
};
// One value per thread, shared by all units that include this header. A successful call does not
// clear it, so read it only after a failure.
inline thread_local DWORD lastError = 0;
}  // namespace qvshim

inline void SetLastError(DWORD e) { qvshim::lastError = e; }
inline DWORD GetLastError() { return qvshim::lastError; }

// Paths are taken as plain ASCII (what the harnesses pass).
inline HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD, void*, DWORD disposition, DWORD, HANDLE) {
    if (access & GENERIC_WRITE || disposition != OPEN_EXISTING) {
        SetLastError(5);  // the harnesses write nothing
        return INVALID_HANDLE_VALUE;
    }
    std::string narrow;
    for (const wchar_t* p = path; *p; ++p)
        narrow.push_back((char)*p);
    // Every failed open reports the same error code, whatever errno says.
    int fd = open(narrow.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(2);
        return INVALID_HANDLE_VALUE;
    }
    return new qvshim::Object{qvshim::Object::File, fd};
}

inline BOOL ReadFile(HANDLE h, void* into, DWORD size, DWORD* got, OVERLAPPED* at) {
    auto* o = static_cast<qvshim::Object*>(h);
    if (!o || h == INVALID_HANDLE_VALUE || o->kind != qvshim::Object::File)
        return FALSE;
    // With an OVERLAPPED the read is positional and leaves the descriptor's own offset alone. The
    // widening cast must precede the shift: OffsetHigh 1 and Offset 16 give 4294967312. At the end
    // of the file n is 0, which still returns TRUE with *got set to 0.
    ssize_t n = at ? pread(o->fd, into, size, (off_t)(((uint64_t)at->OffsetHigh << 32) | at->Offset))
                   : read(o->fd, into, size);
    if (n < 0)
        return FALSE;
    if (got)
        *got = (DWORD)n;
    return TRUE;
}

inline BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER to, LARGE_INTEGER* now, DWORD method) {
    auto* o = static_cast<qvshim::Object*>(h);
    if (!o || h == INVALID_HANDLE_VALUE || method != FILE_BEGIN)
        return FALSE;
    // A thread object has fd -1, so lseek fails here and no test of kind is needed. Seeking past
    // the end succeeds; later reads then get 0 bytes.
    off_t r = lseek(o->fd, (off_t)to.QuadPart, SEEK_SET);
    if (r < 0)
        return FALSE;
    if (now)
        now->QuadPart = r;
    return TRUE;
}

inline BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size) {
    auto* o = static_cast<qvshim::Object*>(h);
    if (!o || h == INVALID_HANDLE_VALUE)
        return FALSE;
    off_t end = lseek(o->fd, 0, SEEK_END);
    if (end < 0)
        return FALSE;
    size->QuadPart = end;
    return TRUE;
}

inline BOOL CloseHandle(HANDLE h) {
    auto* o = static_cast<qvshim::Object*>(h);
    if (!o || h == INVALID_HANDLE_VALUE)
        return FALSE;
    // A thread that was never joined is detached: it keeps running and gives back its resources
    // when it ends.
    if (o->kind == qvshim::Object::Thread)
        pthread_detach(o->thread);
    else if (o->fd >= 0)
        close(o->fd);
    delete o;
    return TRUE;
}

// Writing and folders: refused.
inline BOOL WriteFile(HANDLE, const void*, DWORD, DWORD*, OVERLAPPED*) { return FALSE; }
inline BOOL FlushFileBuffers(HANDLE) { return FALSE; }
inline BOOL CreateDirectoryW(LPCWSTR, void*) { return FALSE; }
inline BOOL MoveFileExW(LPCWSTR, LPCWSTR, DWORD) { return FALSE; }
inline BOOL DeleteFileW(LPCWSTR) { return FALSE; }

inline HANDLE CreateThread(void*, size_t, LPTHREAD_START_ROUTINE start, LPVOID arg, DWORD, DWORD*) {
    struct Start {
        LPTHREAD_START_ROUTINE start;
        LPVOID arg;
        // Adapts the Win32 start routine to the signature pthreads expects; the routine's return
        // value is dropped.
        static void* Run(void* p) {
            // The arguments travel on the heap because CreateThread may return before this runs.
            // They are copied and freed first, so nothing is left to release after the routine.
            Start s = *static_cast<Start*>(p);
            delete static_cast<Start*>(p);
            s.start(s.arg);
            return nullptr;
        }
    };
    auto* o = new qvshim::Object{qvshim::Object::Thread};
    if (pthread_create(&o->thread, nullptr, Start::Run, new Start{start, arg}) != 0) {
        delete o;
        return nullptr;
    }
    return o;
}

// Waits for a thread to end (the only object the units wait for).
inline DWORD WaitForSingleObject(HANDLE h, DWORD) {
    auto* o = static_cast<qvshim::Object*>(h);
    // Blocks until the thread ends, whatever timeout was passed. The handle must be a thread not
    // yet waited for.
    pthread_join(o->thread, nullptr);
    o->kind = qvshim::Object::File;  // joined: CloseHandle only frees it (no descriptor)
    o->fd = -1;
    return 0;
}

inline void GetSystemInfo(SYSTEM_INFO* info) {
    info->dwPageSize = 4096;
    info->dwNumberOfProcessors = 2;  // a fuzzing run keeps to few threads
}

// ---- Slim reader/writer locks and condition variables ----

struct SRWLOCK {
    pthread_rwlock_t lock;
};
#define SRWLOCK_INIT \
    { PTHREAD_RWLOCK_INITIALIZER }
struct CONDITION_VARIABLE {
    // Pthread conditions pair with a mutex, not a reader/writer lock, so each variable brings its
    // own. It also guards generation.
    pthread_mutex_t m;
    pthread_cond_t c;
    // Counts wakes. Sleepers test only whether it changed, so overflow to 0 does no harm.
    unsigned generation;
};
#define CONDITION_VARIABLE_INIT \
    { PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0 }
#define CONDITION_VARIABLE_LOCKMODE_SHARED 1u

inline void AcquireSRWLockExclusive(SRWLOCK* l) { pthread_rwlock_wrlock(&l->lock); }
inline void ReleaseSRWLockExclusive(SRWLOCK* l) { pthread_rwlock_unlock(&l->lock); }
inline void AcquireSRWLockShared(SRWLOCK* l) { pthread_rwlock_rdlock(&l->lock); }
inline void ReleaseSRWLockShared(SRWLOCK* l) { pthread_rwlock_unlock(&l->lock); }

inline BOOL SleepConditionVariableSRW(CONDITION_VARIABLE* cv, SRWLOCK* l, DWORD ms, ULONG flags) {
    // Taken before the caller's lock is released: a waker needs m too, so it cannot slip in
    // between reading generation and starting to wait, and no wake is lost.
    pthread_mutex_lock(&cv->m);
    unsigned seen = cv->generation;
    pthread_rwlock_unlock(&l->lock);
    int rc = 0;
    if (ms == INFINITE) {
        // A spurious wakeup leaves generation unchanged and goes back to waiting.
        while (cv->generation == seen && rc == 0)
            rc = pthread_cond_wait(&cv->c, &cv->m);
    } else {
        timespec until;
        // The timed wait takes an absolute deadline, so looping does not extend it. For 1500 ms
        // from 10 s + 700000000 ns, the sum is 11 s + 1200000000 ns, carried to 12 s + 200000000
        // ns. Both parts are below one second, so one carry is enough.
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += ms / 1000;
        until.tv_nsec += (long)(ms % 1000) * 1000000;
        if (until.tv_nsec >= 1000000000) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000;
        }
        while (cv->generation == seen && rc == 0)
            rc = pthread_cond_timedwait(&cv->c, &cv->m, &until);
    }
    // Must come before taking the caller's lock again: a waker holding that lock may be waiting
    // for m, and keeping m here would deadlock both.
    pthread_mutex_unlock(&cv->m);
    if (flags & CONDITION_VARIABLE_LOCKMODE_SHARED)
        pthread_rwlock_rdlock(&l->lock);
    else
        pthread_rwlock_wrlock(&l->lock);
    // FALSE after a timeout, but the caller's lock is held again either way.
    return rc == 0;
}

inline void WakeAllConditionVariable(CONDITION_VARIABLE* cv) {
    pthread_mutex_lock(&cv->m);
    cv->generation++;
    pthread_cond_broadcast(&cv->c);
    pthread_mutex_unlock(&cv->m);
}
// Waking all is allowed because sleepers must recheck their own condition anyway.
inline void WakeConditionVariable(CONDITION_VARIABLE* cv) { WakeAllConditionVariable(cv); }

// ---- Text ----

// UTF-8 to UTF-16 code units (as Windows counts them), strict under
// MB_ERR_INVALID_CHARS: overlong forms, surrogates and values past U+10FFFF
// fail with 0.
inline int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int size, wchar_t* out,
                               int room) {
    // A negative size, the Win32 way to pass NUL-terminated text, is refused here.
    if (codePage != CP_UTF8 || !text || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + size;
    int n = 0;
    // Counts units even without a buffer or room, so a null out yields the size needed.
    auto put = [&](uint32_t unit) {
        if (out && n < room)
            out[n] = (wchar_t)unit;
        ++n;
    };
    while (p < end) {
        uint32_t c = *p++;
        // Continuation bytes needed after this lead byte: 0xE4 >> 4 is 14, so two. A stray
        // continuation byte gives -1.
        int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // Smallest value that needs this length; anything lower is overlong, as C0 80 decodes to
        // 0, below 0x80.
        uint32_t min = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
        // The length test keeps the loop below from reading past end.
        bool bad = more < 0 || end - p < more;
        if (!bad && more > 0) {
            // Strips the length bits from the lead byte. E4 B8 AD starts as 4, becomes 0x138, then
            // 0x4E2D.
            c &= 0x3F >> more;
            for (int i = 0; i < more; ++i) {
                if ((p[i] & 0xC0) != 0x80)
                    bad = true;
                c = (c << 6) | (p[i] & 0x3F);
            }
            bad = bad || c < min || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000);
        }
        if (bad) {
            if (flags & MB_ERR_INVALID_CHARS) {
                SetLastError(1113);
                return 0;
            }
            // Only the lead byte is consumed, so a cut-off E4 B8 at the end yields two replacement
            // units.
            put(0xFFFD);
            continue;
        }
        p += more;
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00, each in its own wchar_t.
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
    }
    // Fails even though the first room units have already been written.
    if (out && n > room) {
        SetLastError(122);
        return 0;
    }
    return n;
}

// Only the sign of the result has meaning; case is folded by the current locale.
inline int lstrcmpiA(const char* a, const char* b) { return strcasecmp(a, b); }

#include "pe_shim.h"
