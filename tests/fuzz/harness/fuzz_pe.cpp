// The in-memory image loader, without running the image's code (PE32+ as
// fuzz_pe; PE32 as fuzz_pe32, built without _WIN64):
// headers, sections, relocations, imports (resolved to a stand-in), TLS and
// exception directories, section protections, and export look-ups.
#include <windows.h>

#include "host/base/image_loader.h"

static_assert(sizeof(IMAGE_NT_HEADERS64) == 264 && sizeof(IMAGE_NT_HEADERS32) == 248 &&
                  sizeof(IMAGE_SECTION_HEADER) == 40 && sizeof(IMAGE_DOS_HEADER) == 64,
              "the shim's PE structures have the file's layout");

void TraceStart(const char*) {}

namespace {
int g_library;
void* Load(const char*, void*) { return &g_library; }
void* Find(void*, const char*, void*) { return &g_library; }
void Free(void*, void*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImageLoadOptions options;
    options.loadLibrary = Load;
    options.findProcedure = Find;
    options.freeLibrary = Free;
    options.runEntryPoints = false;
    LoadedImage* image = ImageLoad(data, size, &options);
    if (!image)
        return 0;
    for (const char* name : {"wkeInit", "DllMain", "a", ""})
        ImageFindExport(image, name);
    ImageFree(image);
    return 0;
}
