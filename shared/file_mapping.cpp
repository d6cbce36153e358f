// Named shared memory. A mapping holds one NUL-terminated UTF-16 string at
// byte 0, of at most 2047 characters. The mapping table records the mappings
// this process created, by the name key of their name; shutdown closes what
// is left in it. Main thread only; nothing is locked between processes.
#include "shared/file_mapping.h"

#include <cstring>
#include <cwchar>
#include <unordered_map>

#include "host/base/crc32.h"
#include "host/base/process_state.h"

namespace {
struct MappingEntry {
    HANDLE handle;
    void* view;
    uint64_t size;
};
std::unordered_map<uint32_t, MappingEntry> MappingTable;

constexpr uint32_t kDefaultMappingSize = 0x4000;
constexpr size_t kMaxTextBytes = 4094;  // 2047 characters

// The bytes that can be read or written from the start of a mapped view: the
// whole view, rounded up to pages.
size_t ViewBytes(const void* view) {
    MEMORY_BASIC_INFORMATION info{};
    return VirtualQuery(view, &info, sizeof info) ? info.RegionSize : 0;
}
}  // namespace

int CreateNamedMapping(const wchar_t* name, int64_t size) {
    uint32_t key = NameKey(name);
    if (MappingTable.count(key))
        return kMappingExists;
    if (size == 0)
        size = kDefaultMappingSize;
    DWORD bytes = static_cast<DWORD>(size);
    HANDLE handle = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, name);
    if (!handle)
        return kMappingFailed;
    bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    void* view = MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!view) {
        CloseHandle(handle);
        return kMappingFailed;
    }
    // Someone else created it: keep this handle and view open until the
    // process ends, but leave the mapping out of the table.
    if (existed)
        return kMappingExists;
    std::memset(view, 0, bytes);
    MappingTable[key] = {handle, view, bytes};
    return kMappingCreated;
}

bool WriteNamedMapping(const wchar_t* name, const wchar_t* text) {
    HANDLE handle = OpenFileMappingW(FILE_MAP_WRITE, TRUE, name);
    if (!handle)
        return false;
    void* view = MapViewOfFile(handle, FILE_MAP_WRITE, 0, 0, 0);
    if (!view) {
        CloseHandle(handle);
        return false;
    }
    // Below 4096 bytes the text goes with its terminator; longer text is cut
    // to 2047 characters without one (what follows in the mapping ends it).
    size_t bytes = std::wcslen(text) * sizeof(wchar_t);
    bytes = bytes < kMaxTextBytes + 2 ? bytes + sizeof(wchar_t) : kMaxTextBytes;
    size_t room = ViewBytes(view);
    std::memcpy(view, text, bytes < room ? bytes : room);
    UnmapViewOfFile(view);
    CloseHandle(handle);
    return true;
}

bool ReadNamedMapping(const wchar_t* name, std::wstring* text) {
    HANDLE handle = OpenFileMappingW(FILE_MAP_READ, TRUE, name);
    if (!handle)
        return false;
    const void* view = MapViewOfFile(handle, FILE_MAP_READ, 0, 0, 0);
    if (!view) {
        CloseHandle(handle);
        return false;
    }
    const wchar_t* chars = static_cast<const wchar_t*>(view);
    text->assign(chars, wcsnlen(chars, ViewBytes(view) / sizeof(wchar_t)));
    UnmapViewOfFile(view);
    CloseHandle(handle);
    return true;
}

bool CloseNamedMapping(const wchar_t* name) {
    auto it = MappingTable.find(NameKey(name));
    if (it == MappingTable.end())
        return false;
    UnmapViewOfFile(it->second.view);
    CloseHandle(it->second.handle);
    MappingTable.erase(it);
    return true;
}

void CloseAllNamedMappings() {
    for (auto& [key, entry] : MappingTable) {
        UnmapViewOfFile(entry.view);
        CloseHandle(entry.handle);
    }
    MappingTable.clear();
}

// CreateFileMapping(name, size): 183 when created here, 1 when it already
// existed (here or in another process), 0 on failure. Without a size the
// mapping has 16384 bytes.
static jsValue WKE_CALL js_CreateFileMapping(jsExecState es) {
    int64_t size = ArgCount(es) < 2 ? 0 : ArgTruncated(es, 1);
    return ResultInt(CreateNamedMapping(ArgString(es, 0), size));
}

// WriteFileMapping(name, text, unused): undefined in every case.
static jsValue WKE_CALL js_WriteFileMapping(jsExecState es) {
    WriteNamedMapping(ArgString(es, 0), ArgString(es, 1));
    return ResultUndefined();
}

// ReadFileMapping(name, unused): the string, or undefined when no mapping of
// that name can be opened.
static jsValue WKE_CALL js_ReadFileMapping(jsExecState es) {
    std::wstring text;
    if (!ReadNamedMapping(ArgString(es, 0), &text))
        return ResultUndefined();
    return ResultString(es, text);
}

// CloseFileMapping(name): 1 when this process had created it, else 0.
static jsValue WKE_CALL js_CloseFileMapping(jsExecState es) {
    return ResultInt(CloseNamedMapping(ArgString(es, 0)) ? 1 : 0);
}

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"CreateFileMapping", 2, js_CreateFileMapping},
    {"ReadFileMapping", 2, js_ReadFileMapping},
    {"WriteFileMapping", 3, js_WriteFileMapping},
    {"CloseFileMapping", 1, js_CloseFileMapping},
};
const FunctionList FileMappingFunctions = kFunctions;
