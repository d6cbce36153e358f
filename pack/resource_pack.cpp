// The resource pack file system. Names are looked up in the archives of the
// pack list (first match wins), then in the pack directories below the
// program directory, then as plain paths.
//
// Every archive's central directory is read once into an index of its entry
// names; the index is rebuilt when the archive file's size or last-write time
// changes. Each open PackFile still holds its own archive handle.
#include "pack/resource_pack.h"

#include <windows.h>
#include <minizip/unzip.h>

#include <deque>
#include <mutex>
#include <unordered_map>

#include "host/bridge/bridge.h"
#include "host/base/process_state.h"
#include "pack/zip_file_io.h"

struct PackFile {
    unzFile zip = nullptr;               // archive positioned on the open entry
    HANDLE file = INVALID_HANDLE_VALUE;  // or a plain file
    uint64_t position = 0;               // uncompressed bytes consumed (archive)
};

namespace {

// Entry names longer than this never match (they do not fit the reader's
// 260-byte name buffer).
constexpr size_t kMaxEntryName = 259;

std::deque<std::wstring> g_packs;

// The comparison form of a name: "\" separators, ASCII letters in capitals.
std::string FoldName(const char* name, size_t length) {
    std::string out(name, length);
    for (char& c : out) {
        if (c == '/')
            c = '\\';
        else if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

struct ArchiveIndex {
    ULONGLONG size = 0;
    FILETIME written{};
    bool isArchive = false;
    // Folded name -> positions of the entries with that name, in archive order.
    std::unordered_map<std::string, std::vector<unz64_file_pos>> entries;
};

std::mutex g_indexLock;
std::unordered_map<std::wstring, ArchiveIndex> g_indexes;  // by full path

zlib_filefunc64_def ZipFunctions() {
    zlib_filefunc64_def f;
    FillWin32ZipFileFunctions(&f);
    return f;
}

unzFile OpenArchive(const std::wstring& path) {
    zlib_filefunc64_def f = ZipFunctions();
    return unzOpen2_64(path.c_str(), &f);
}

void BuildIndex(const std::wstring& path, ArchiveIndex& index) {
    index.entries.clear();
    index.isArchive = false;
    unzFile zip = OpenArchive(path);
    if (!zip)
        return;
    index.isArchive = true;
    char name[kMaxEntryName + 1];
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK)
            continue;
        size_t length = info.size_filename;
        if (length == 0 || length > kMaxEntryName)
            continue;
        char last = name[length - 1];
        if (last == '/' || last == '\\')
            continue;  // a directory entry
        unz64_file_pos pos;
        if (unzGetFilePos64(zip, &pos) != UNZ_OK)
            continue;
        index.entries[FoldName(name, length)].push_back(pos);
    }
    unzClose(zip);
}

// Positions of the entries named `folded` in the archive at path (empty when
// the path is no archive or lacks the name). Rebuilds a stale index.
std::vector<unz64_file_pos> LookUp(const std::wstring& fullPath, const std::string& folded,
                                   bool forceRebuild) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(fullPath.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    ULONGLONG size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    std::lock_guard<std::mutex> lock(g_indexLock);
    auto found = g_indexes.find(fullPath);
    if (found == g_indexes.end() || forceRebuild || found->second.size != size ||
        CompareFileTime(&found->second.written, &data.ftLastWriteTime) != 0) {
        ArchiveIndex& index = g_indexes[fullPath];
        BuildIndex(fullPath, index);
        index.size = size;
        index.written = data.ftLastWriteTime;
        found = g_indexes.find(fullPath);
    }
    if (!found->second.isArchive)
        return {};
    auto entry = found->second.entries.find(folded);
    return entry == found->second.entries.end() ? std::vector<unz64_file_pos>{} : entry->second;
}

// Opens the entry at pos when it still carries the wanted name. 1 = opened,
// 0 = the entry cannot be opened, -1 = the index no longer fits the archive.
int OpenEntry(const std::wstring& fullPath, const unz64_file_pos& pos, const std::string& folded,
              PackFile* file) {
    unzFile zip = OpenArchive(fullPath);
    if (!zip)
        return -1;
    char name[kMaxEntryName + 1];
    unz_file_info64 info;
    if (unzGoToFilePos64(zip, &pos) != UNZ_OK ||
        unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.size_filename > kMaxEntryName || FoldName(name, info.size_filename) != folded) {
        unzClose(zip);
        return -1;
    }
    if (unzOpenCurrentFilePassword(zip, nullptr) != UNZ_OK) {
        unzClose(zip);
        return 0;
    }
    file->zip = zip;
    file->position = 0;
    return 1;
}

std::wstring FullPath(const std::wstring& path) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return path;
    std::wstring out(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
    out.resize(n);
    return out;
}

bool ArchivePass(const std::wstring& pack, const std::string& folded, PackFile* file) {
    std::wstring fullPath = FullPath(pack);
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool stale = false;
        for (const unz64_file_pos& pos : LookUp(fullPath, folded, attempt > 0)) {
            int rc = OpenEntry(fullPath, pos, folded, file);
            if (rc == 1)
                return true;
            if (rc < 0) {
                stale = true;
                break;
            }
        }
        if (!stale)
            return false;
    }
    return false;
}

HANDLE OpenPlain(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

void AddResourcePack(const wchar_t* path, int front) {
    if (!path)
        return;
    if (front == 1)
        g_packs.emplace_front(path);
    else
        g_packs.emplace_back(path);
}

std::vector<std::wstring> ResourcePacks() { return {g_packs.begin(), g_packs.end()}; }

void* WKE_CALL PackOpen(const char* name) {
    if (!name)
        return nullptr;
    std::string wanted = name;
    for (char& c : wanted)
        if (c == '/')
            c = '\\';
    PackFile* file = new (std::nothrow) PackFile();
    if (!file)
        return nullptr;

    // A name that long matches no entry; skip the archives.
    if (wanted.size() <= kMaxEntryName) {
        std::string folded = FoldName(wanted.data(), wanted.size());
        for (const std::wstring& pack : g_packs)
            if (ArchivePass(pack, folded, file))
                return file;
    }

    std::wstring wideName = Utf16(wanted);
    for (const std::wstring& pack : g_packs) {
        HANDLE h = OpenPlain(ProgramDirectory() + L"\\" + pack + L"\\" + wideName);
        if (h != INVALID_HANDLE_VALUE) {
            file->file = h;
            return file;
        }
    }
    HANDLE h = OpenPlain(wideName);
    if (h != INVALID_HANDLE_VALUE) {
        file->file = h;
        return file;
    }
    delete file;
    return nullptr;
}

void WKE_CALL PackClose(void* handle) {
    PackFile* file = static_cast<PackFile*>(handle);
    if (!file)
        return;
    if (file->zip) {
        unzCloseCurrentFile(file->zip);
        unzClose(file->zip);
    }
    if (file->file != INVALID_HANDLE_VALUE)
        CloseHandle(file->file);
    delete file;
}

static uint64_t EntrySize(PackFile* file) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(file->zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return 0;
    return info.uncompressed_size;
}

size_t WKE_CALL PackSize(void* handle) {
    PackFile* file = static_cast<PackFile*>(handle);
    if (!file)
        return 0;
    if (file->zip)
        return static_cast<uint32_t>(EntrySize(file));
    LARGE_INTEGER size;
    if (file->file != INVALID_HANDLE_VALUE && GetFileSizeEx(file->file, &size))
        return static_cast<uint32_t>(size.QuadPart);
    return 0;
}

int WKE_CALL PackRead(void* handle, void* buffer, size_t size) {
    PackFile* file = static_cast<PackFile*>(handle);
    if (!file)
        return -1;
    if (size > 0x7FFFFFFF)
        size = 0x7FFFFFFF;
    if (file->zip) {
        int n = unzReadCurrentFile(file->zip, buffer, static_cast<unsigned>(size));
        if (n > 0)
            file->position += static_cast<unsigned>(n);
        return n;
    }
    DWORD read = 0;
    if (file->file == INVALID_HANDLE_VALUE ||
        !ReadFile(file->file, buffer, static_cast<DWORD>(size), &read, nullptr))
        return 0;
    return static_cast<int>(read);
}

int WKE_CALL PackSeek(void* handle, int offset, int origin) {
    PackFile* file = static_cast<PackFile*>(handle);
    if (!file || origin < 0 || origin > 2)
        return -1;
    if (file->zip) {
        // Inside a compressed entry: reopen it to go back, read through to go
        // forward.
        int64_t size = static_cast<int64_t>(EntrySize(file));
        int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(file->position) : size;
        int64_t target = base + offset;
        if (target < 0 || target > size || target > 0x7FFFFFFF)
            return -1;
        if (static_cast<uint64_t>(target) < file->position) {
            unzCloseCurrentFile(file->zip);
            file->position = 0;
            if (unzOpenCurrentFilePassword(file->zip, nullptr) != UNZ_OK)
                return -1;
        }
        char scratch[16384];
        while (file->position < static_cast<uint64_t>(target)) {
            uint64_t want = static_cast<uint64_t>(target) - file->position;
            int n = unzReadCurrentFile(
                file->zip, scratch, static_cast<unsigned>(want < sizeof(scratch) ? want : sizeof(scratch)));
            if (n <= 0)
                return -1;
            file->position += static_cast<unsigned>(n);
        }
        return static_cast<int>(target);
    }
    if (file->file == INVALID_HANDLE_VALUE)
        return -1;
    static const DWORD methods[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    LARGE_INTEGER to, now;
    to.QuadPart = offset;
    if (!SetFilePointerEx(file->file, to, &now, methods[origin]) || now.QuadPart > 0x7FFFFFFF)
        return -1;
    return static_cast<int>(now.QuadPart);
}
