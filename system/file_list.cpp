// GetFileList: a breadth-first listing of a directory tree by a name pattern,
// built on a worker thread in two phases (first the directories, then the
// matches in each) and handed to the calling window as one list.
#include "system/file_list.h"

#include <cwchar>
#include <set>
#include <tuple>
#include <vector>

#include "host/base/worker.h"
#include "host/bridge/delivery.h"

namespace {

bool IsDotName(const wchar_t* name) { return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0; }

// Paths are joined as "%s\%s": a root ending in "\" gives a doubled separator.
std::wstring Join(const std::wstring& directory, const wchar_t* name) { return directory + L'\\' + name; }

// What a directory is, independent of the path that reached it: volume and
// file index. Two paths with one identity are the same directory (one of them
// through a junction or a symbolic link).
using DirectoryId = std::tuple<DWORD, DWORD, DWORD>;

bool IdentityOf(const std::wstring& path, DirectoryId* id) {
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (known)
        *id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return known;
}

// Phase 1: the root and every directory below it, breadth first. The list is
// its own queue. A directory already reached by another path is not searched
// again, so links that lead back up the tree cannot make the walk endless; a
// link whose target cannot be identified is not followed. A directory that
// cannot be searched contributes nothing.
std::vector<std::wstring> CollectDirectories(const std::wstring& root) {
    std::vector<std::wstring> directories{root};
    std::set<DirectoryId> seen;
    DirectoryId id;
    if (IdentityOf(root, &id))
        seen.insert(id);
    for (size_t next = 0; next < directories.size(); ++next) {
        const std::wstring current = directories[next];
        WIN32_FIND_DATAW find;
        HANDLE search = FindFirstFileW(Join(current, L"*.*").c_str(), &find);
        if (search == INVALID_HANDLE_VALUE)
            continue;
        do {
            if (IsDotName(find.cFileName) || !(find.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                continue;
            std::wstring sub = Join(current, find.cFileName);
            if (IdentityOf(sub, &id)) {
                if (!seen.insert(id).second)
                    continue;
            } else if (find.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                continue;
            }
            directories.push_back(std::move(sub));
        } while (FindNextFileW(search, &find));
        FindClose(search);
    }
    return directories;
}

}  // namespace

// Phase 2: in each directory, in order, every entry (file or directory) that
// matches the pattern, in the order the search returns them.
FileList ListFiles(const wchar_t* root, const wchar_t* pattern) {
    std::wstring start = root ? root : L"";
    for (wchar_t& c : start)
        if (c == L'/')
            c = L'\\';
    FileList list;
    for (const std::wstring& directory : CollectDirectories(start)) {
        WIN32_FIND_DATAW find;
        HANDLE search = FindFirstFileW(Join(directory, pattern ? pattern : L"").c_str(), &find);
        if (search == INVALID_HANDLE_VALUE)
            continue;
        do {
            if (IsDotName(find.cFileName))
                continue;
            list.push_back({Join(directory, find.cFileName), find});
        } while (FindNextFileW(search, &find));
        FindClose(search);
    }
    return list;
}

// Seconds since 1970-01-01 UTC of a FILETIME (100-ns units since 1601), in
// unsigned 64-bit arithmetic.
static uint64_t UnixSeconds(const FILETIME& time) {
    uint64_t ticks = (uint64_t)time.dwHighDateTime << 32 | time.dwLowDateTime;
    return (ticks - 116444736000000000ull) / 10000000ull;
}

jsValue FileListToScript(jsExecState es, const FileList& entries) {
    jsValue list = NewRecord(es);
    int count = 0;
    for (const FileListEntry& entry : entries) {
        const WIN32_FIND_DATAW& find = entry.find;
        jsValue item = NewRecord(es);
        RecordSet(es, item, "fp", ResultString(es, entry.path));
        RecordSet(es, item, "fa", ResultUnsigned(find.dwFileAttributes));
        RecordSet(es, item, "fs", ResultU64((uint64_t)find.nFileSizeHigh << 32 | find.nFileSizeLow));
        RecordSet(es, item, "ftc", ResultU64(UnixSeconds(find.ftCreationTime)));
        RecordSet(es, item, "fta", ResultU64(UnixSeconds(find.ftLastAccessTime)));
        RecordSet(es, item, "ftw", ResultU64(UnixSeconds(find.ftLastWriteTime)));
        ListSet(es, list, count++, item);
    }
    RecordSet(es, list, "count", ResultInt(count));
    return list;
}

// GetFileList(path, pattern, callback) or GetFileList(path, callback) with the
// pattern "*.*": true when the worker started. The callback receives the
// file-list object.
static jsValue WKE_CALL js_GetFileList(jsExecState es) {
    bool noPattern = ArgIsFunction(es, 1);
    const wchar_t* pattern = noPattern ? L"*.*" : ArgString(es, 1);
    jsValue callback = Arg(es, noPattern ? 1 : 2);
    HWND window = CallingWindowHandle(es);
    return ResultBool(StartWorker(
        [window, callback, root = std::wstring(ArgString(es, 0)), pattern = std::wstring(pattern)] {
            FileList list = ListFiles(root.c_str(), pattern.c_str());
            RunOnWindow(window, [&](jsExecState es) {
                if (!es)
                    return;
                jsValue object = FileListToScript(es, list);
                Wke.jsCall(es, callback, Wke.jsUndefined(), &object, 1);
            });
        }));
}

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"GetFileList", 3, js_GetFileList},
};
const FunctionList FileListFunctions = kFunctions;
