// What the engine benchmarks share: an in-memory file system that serves
// the pages they load (name -> bytes in g_files), and a millisecond clock.
#pragma once
#include <windows.h>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "wke.h"

inline std::map<std::string, std::string> g_files;
struct MemoryFile {
    const std::string* data;
    size_t pos;
};
inline void* WKE_CALL fsOpen(const char* name) {
    auto it = g_files.find(name ? name : "");
    return it == g_files.end() ? nullptr : new MemoryFile{&it->second, 0};
}
inline void WKE_CALL fsClose(void* f) { delete static_cast<MemoryFile*>(f); }
inline size_t WKE_CALL fsSize(void* f) { return static_cast<MemoryFile*>(f)->data->size(); }
inline int WKE_CALL fsRead(void* f, void* buffer, size_t size) {
    auto* file = static_cast<MemoryFile*>(f);
    size_t n = std::min(size, file->data->size() - file->pos);
    memcpy(buffer, file->data->data() + file->pos, n);
    file->pos += n;
    return int(n);
}
inline int WKE_CALL fsSeek(void*, int, int) { return -1; }

inline double now() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) * 1000.0 / double(f.QuadPart);
}
