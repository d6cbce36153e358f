// Loads a DLL image from a memory buffer without the system loader: maps its
// sections, relocates it, resolves its imports, sets section protections,
// runs its TLS callbacks and entry point, and finds its exports by name.
// PE32 images on 32-bit builds, PE32+ images on 64-bit builds.
#pragma once
#include <windows.h>
#include <cstddef>

struct LoadedImage;

// How imported libraries are loaded, searched and released (the defaults
// are LoadLibraryA, GetProcAddress and FreeLibrary), and whether the image's
// code runs: without entry points the image is mapped, relocated and bound
// but neither its TLS callbacks nor its entry point are called, at load or
// at free (for inspecting images).
struct ImageLoadOptions {
    void* (*loadLibrary)(const char* name, void* user) = nullptr;
    void* (*findProcedure)(void* library, const char* nameOrOrdinal, void* user) = nullptr;
    void (*freeLibrary)(void* library, void* user) = nullptr;
    void* user = nullptr;
    bool runEntryPoints = true;
};

// Loads the image held in data[0 .. size). Every header, section, directory,
// relocation and import is checked against the buffer and the image size.
// Null on failure with the thread's last error set:
//   ERROR_BAD_EXE_FORMAT   not a loadable image for this process (signatures,
//                          machine, truncated or inconsistent headers, bad
//                          relocation block, bad import table)
//   ERROR_OUTOFMEMORY      no memory for the image
//   ERROR_MOD_NOT_FOUND    an imported library does not load
//   ERROR_PROC_NOT_FOUND   an imported name or ordinal does not resolve
//   ERROR_DLL_INIT_FAILED  the entry point refused the attach call
LoadedImage* ImageLoad(const void* data, size_t size, const ImageLoadOptions* options = nullptr);

// The address of an export (name compared without regard to case), or null
// with the last error ERROR_PROC_NOT_FOUND.
void* ImageFindExport(LoadedImage* image, const char* name);

// Detaches and unloads the image and releases its libraries; null is ignored.
void ImageFree(LoadedImage* image);

// Where the image lies (for tests and diagnostics).
void* ImageBaseAddress(LoadedImage* image);
