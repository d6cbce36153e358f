// arcx.dll: the box's archive plugin. Extracts 7z, RAR (4 and 5, single and
// multi-volume) and ZIP archives with libarchive, which it loads at run time
// from 7z.dll in its own folder.
//
// Exports (plain C functions):
//   un7zW(archive, second, third, destination, progress, key, interval)
//     Extracts the archive below destination. second and third are reserved
//     (ignored). progress(key, text, r, c, t) is called with the bytes
//     extracted so far (c) out of all bytes to extract (t):
//       r = 0   progress; text is the entry being written. The first report
//               has c = 0 (an archive with nothing to extract sends only
//               the closing reports, with c = t = 0); reports follow at most every `interval` ms
//               (0: after every block; negative: 300 ms).
//       a finished archive ends with a report (archive, 0, t, t) and then
//       one (archive, -4, t, t).
//       r = -1  the archive (or 7z.dll) cannot be opened
//       r = -2  damaged, unsupported or encrypted data (a CRC error too,
//               where libarchive only warns), a missing volume of a RAR
//               set, or fewer bytes than the headers promised
//       r = -3  an output file cannot be written
//       A failure report carries a readable text and never has c == t; no
//       report follows it.
//   dllexport_arcx(text, report, context)
//       "version"       reports "arcx <version>; <libarchive version>"
//       "list <path>"   reports every entry name, then "end"
//       anything else   reports "unknown request: <text>"
//
// Entries whose names are absolute or contain a ".." segment, and link
// entries, are passed over: nothing is ever written outside destination.
// Other names are made ones Windows can hold, and entries whose names land
// on one file are numbered, by the rule unzip follows too
// (plugins/arcx/archive_names.h). A failed entry leaves no file.
// libarchive does not check the data CRC of stored RAR5 entries; this plugin
// reads the RAR5 file headers itself and checks those entries. 7z archives
// of the common shape (one volume, LZMA2 or stored folders) are read and
// decoded by the plugin itself, on all cores (sevenzip.cpp; LZMA and BCJ
// folders too).
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "archive.h"
#include "archive_entry.h"
#ifdef QV_ARCX_FAST7Z
#include "sevenzip.h"
#include "plugins/arcx/arcx.h"
#endif
#include "plugins/arcx/archive_names.h"

#define ARCX_EXPORT extern "C" __declspec(dllexport)

typedef int(__cdecl* ArcxProgress)(uint32_t key, const wchar_t* text, int32_t r, uint64_t c, uint64_t t);
typedef int(__cdecl* ArcxText)(void* context, const wchar_t* text);

namespace {

constexpr char kVersion[] = "1.0";
constexpr int32_t kFinished = -4, kCannotOpen = -1, kBadData = -2, kCannotWrite = -3;
constexpr int kDefaultInterval = 300;
constexpr DWORD kReadBlock = 1u << 20;

// CRC-32 of extracted data: libdeflate's where the 7z fast path brings it
// (several times zlib's speed), zlib's otherwise.
uint32_t BlockCrc(uint32_t crc, const void* data, size_t size) {
#ifdef QV_ARCX_FAST7Z
    return sevenzip::Crc32(crc, data, size);
#else
    return (uint32_t)crc32_z(crc, (const Bytef*)data, size);
#endif
}

// ---- libarchive, loaded from 7z.dll beside this plugin ----

// clang-format off
#define ARCX_LIBARCHIVE(X)                                                                    \
    X(archive_read_new) X(archive_read_free) X(archive_read_support_format_7zip)               \
    X(archive_read_support_format_rar) X(archive_read_support_format_rar5)                     \
    X(archive_read_support_format_zip) X(archive_read_set_open_callback)                       \
    X(archive_read_set_read_callback) X(archive_read_set_seek_callback)                        \
    X(archive_read_set_skip_callback) X(archive_read_set_close_callback)                       \
    X(archive_read_set_switch_callback) X(archive_read_append_callback_data)                   \
    X(archive_read_open1) X(archive_read_next_header) X(archive_read_data_block)               \
    X(archive_error_string) X(archive_format) X(archive_version_string)                        \
    X(archive_entry_pathname_w) X(archive_entry_pathname_utf8) X(archive_entry_pathname)       \
    X(archive_entry_size) X(archive_entry_filetype) X(archive_set_error)                       \
    X(archive_read_set_format_option) X(archive_entry_hardlink_utf8)
// clang-format on

struct LibArchive {
#define ARCX_MEMBER(name) decltype(&::name) name = nullptr;
    ARCX_LIBARCHIVE(ARCX_MEMBER)
#undef ARCX_MEMBER
    bool ready = false;
};

LibArchive La;
INIT_ONCE LaOnce = INIT_ONCE_STATIC_INIT;

std::wstring OwnFolder() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCWSTR)&OwnFolder, &self);
    wchar_t path[4096];
    DWORD n = GetModuleFileNameW(self, path, 4096);
    std::wstring folder(path, n < 4096 ? n : 0);
    size_t cut = folder.find_last_of(L"\\/");
    return cut == std::wstring::npos ? L"" : folder.substr(0, cut + 1);
}

BOOL CALLBACK LoadLibArchive(INIT_ONCE*, void*, void**) {
    HMODULE dll = LoadLibraryW((OwnFolder() + L"7z.dll").c_str());
    if (!dll)
        return TRUE;
    bool all = true;
// clang-format off
#define ARCX_RESOLVE(name)                                                   \
    La.name = (decltype(La.name))(void*)GetProcAddress(dll, #name);          \
    all = all && La.name;
    // clang-format on
    ARCX_LIBARCHIVE(ARCX_RESOLVE)
#undef ARCX_RESOLVE
    La.ready = all;
    return TRUE;
}

bool LibArchiveReady() {
    InitOnceExecuteOnce(&LaOnce, LoadLibArchive, nullptr, nullptr);
    return La.ready;
}

std::wstring Widen(const char* s) {
    if (!s || !*s)
        return L"";
    int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
    return w;
}

// ---- Volumes: one archive spread over several files ----

struct Volume {
    std::wstring path;
    HANDLE file = INVALID_HANDLE_VALUE;
    std::vector<char> buffer;
};

bool Exists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The first volume and every following one that exists: name.partN.rar,
// name.rar + name.r00, name.r01 ..., or name.ext.001, name.ext.002 ...
std::vector<std::wstring> VolumePaths(const std::wstring& first) {
    std::vector<std::wstring> paths{first};
    size_t dot = first.find_last_of(L'.');
    size_t slash = first.find_last_of(L"\\/");
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        return paths;
    std::wstring stem = first.substr(0, dot), ext = first.substr(dot);
    auto digitsBefore = [](const std::wstring& s, size_t end) {
        size_t start = end;
        while (start > 0 && iswdigit(s[start - 1]))
            --start;
        return start;
    };
    if (_wcsicmp(ext.c_str(), L".rar") == 0) {
        size_t start = digitsBefore(stem, stem.size());
        size_t width = stem.size() - start;
        if (width > 0 && start >= 5 && _wcsnicmp(stem.c_str() + start - 5, L".part", 5) == 0) {
            unsigned long n = wcstoul(stem.c_str() + start, nullptr, 10);
            for (;;) {
                wchar_t number[32];
                swprintf(number, 32, L"%0*lu", (int)width, ++n);
                std::wstring next = stem.substr(0, start) + number + ext;
                if (!Exists(next))
                    break;
                paths.push_back(next);
            }
        } else {
            for (int n = 0; n < 1000; ++n) {
                wchar_t suffix[16];
                swprintf(suffix, 16, n < 100 ? L".r%02d" : L".s%02d", n % 100);
                if (!Exists(stem + suffix))
                    break;
                paths.push_back(stem + suffix);
            }
        }
    } else if (ext.size() > 1 && digitsBefore(ext, ext.size()) == 1) {
        size_t width = ext.size() - 1;
        unsigned long n = wcstoul(ext.c_str() + 1, nullptr, 10);
        for (;;) {
            wchar_t number[32];
            swprintf(number, 32, L".%0*lu", (int)width, ++n);
            if (!Exists(stem + number))
                break;
            paths.push_back(stem + number);
        }
    }
    return paths;
}

int VolumeOpen(archive* a, void* data) {
    Volume* v = static_cast<Volume*>(data);
    if (v->file != INVALID_HANDLE_VALUE)
        return ARCHIVE_OK;
    v->file = CreateFileW(v->path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (v->file == INVALID_HANDLE_VALUE) {
        La.archive_set_error(a, ENOENT, "cannot open %ls", v->path.c_str());
        return ARCHIVE_FATAL;
    }
    v->buffer.resize(kReadBlock);
    return ARCHIVE_OK;
}

la_ssize_t VolumeRead(archive* a, void* data, const void** block) {
    Volume* v = static_cast<Volume*>(data);
    if (v->file == INVALID_HANDLE_VALUE && VolumeOpen(a, data) != ARCHIVE_OK)
        return -1;
    DWORD got = 0;
    if (!ReadFile(v->file, v->buffer.data(), kReadBlock, &got, nullptr))
        return -1;
    *block = v->buffer.data();
    return got;
}

la_int64_t VolumeSeek(archive*, void* data, la_int64_t offset, int whence) {
    Volume* v = static_cast<Volume*>(data);
    LARGE_INTEGER to, now;
    to.QuadPart = offset;
    DWORD method = whence == SEEK_SET ? FILE_BEGIN : whence == SEEK_CUR ? FILE_CURRENT : FILE_END;
    if (!SetFilePointerEx(v->file, to, &now, method))
        return ARCHIVE_FATAL;
    return now.QuadPart;
}

la_int64_t VolumeSkip(archive* a, void* data, la_int64_t request) {
    Volume* v = static_cast<Volume*>(data);
    LARGE_INTEGER now{}, size{};
    if (!SetFilePointerEx(v->file, now, &now, FILE_CURRENT) || !GetFileSizeEx(v->file, &size))
        return 0;
    la_int64_t skip = request < size.QuadPart - now.QuadPart ? request : size.QuadPart - now.QuadPart;
    return VolumeSeek(a, data, skip, SEEK_CUR) < 0 ? 0 : skip;
}

int VolumeClose(archive*, void* data) {
    Volume* v = static_cast<Volume*>(data);
    if (v->file != INVALID_HANDLE_VALUE)
        CloseHandle(v->file);
    v->file = INVALID_HANDLE_VALUE;
    return ARCHIVE_OK;
}

int VolumeSwitch(archive* a, void* from, void* to) {
    if (from)
        VolumeClose(a, from);
    return to ? VolumeOpen(a, to) : ARCHIVE_OK;
}

// An open archive over all its volumes.
struct Reader {
    archive* a = nullptr;
    std::vector<Volume> volumes;

    ~Reader() {
        if (a)
            La.archive_read_free(a);
        for (Volume& v : volumes)
            VolumeClose(nullptr, &v);
    }

    bool Open(const std::wstring& first) {
        for (const std::wstring& path : VolumePaths(first))
            volumes.push_back(Volume{path});
        a = La.archive_read_new();
        if (!a)
            return false;
        La.archive_read_support_format_7zip(a);
        La.archive_read_support_format_rar(a);
        La.archive_read_support_format_rar5(a);
        La.archive_read_support_format_zip(a);
        // Names without a Unicode form (ZIP names without the UTF-8 flag,
        // RAR 4 names without the Unicode field) are in the OEM code page,
        // as Windows Explorer and 7-Zip read them (936 on a Chinese system).
        char charset[16];
        snprintf(charset, sizeof charset, "CP%u", GetOEMCP());
        La.archive_read_set_format_option(a, "zip", "hdrcharset", charset);
        La.archive_read_set_format_option(a, "rar", "hdrcharset", charset);
        for (Volume& v : volumes)
            La.archive_read_append_callback_data(a, &v);
        La.archive_read_set_open_callback(a, VolumeOpen);
        La.archive_read_set_read_callback(a, VolumeRead);
        La.archive_read_set_seek_callback(a, VolumeSeek);
        La.archive_read_set_skip_callback(a, VolumeSkip);
        La.archive_read_set_close_callback(a, VolumeClose);
        La.archive_read_set_switch_callback(a, VolumeSwitch);
        return La.archive_read_open1(a) == ARCHIVE_OK;
    }

    std::wstring Error() const {
        const char* text = a ? La.archive_error_string(a) : nullptr;
        return text ? Widen(text) : L"unknown error";
    }
};

// ---- Stored RAR5 entries: their data CRCs, from the file headers ----

struct StoredEntry {
    std::string name;  // as stored, UTF-8 with "/"
    bool checked;      // a stored entry whose header carries a data CRC
    uint32_t crc;
    uint64_t size;  // unpacked size
    bool sized;     // the header records the unpacked size
    bool link;      // a redirection (link): never extracted
};

// Reads a RAR5 variable-length integer; false past the end.
bool ReadVint(const std::vector<uint8_t>& b, size_t& at, uint64_t& value) {
    value = 0;
    for (int shift = 0; at < b.size() && shift < 64; shift += 7) {
        uint8_t byte = b[at++];
        value |= (uint64_t)(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

bool ReadAt(HANDLE file, uint64_t offset, void* into, DWORD size) {
    LARGE_INTEGER to;
    to.QuadPart = (LONGLONG)offset;
    DWORD got = 0;
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) && ReadFile(file, into, size, &got, nullptr) &&
           got == size;
}

// True when the extra area of a file header (extraSize bytes at `at`) holds a
// redirection record: the entry is a link.
bool Rar5IsLink(const std::vector<uint8_t>& h, size_t at, size_t extraSize) {
    size_t end = at + extraSize;
    if (end > h.size())
        return false;
    while (at < end) {
        uint64_t size, type;
        size_t start = at;
        if (!ReadVint(h, at, size) || at + size > end)
            return false;
        size_t next = at + (size_t)size;
        if (ReadVint(h, at, type) && type == 5)
            return true;
        at = next > start ? next : end;
    }
    return false;
}

// The file entries of a RAR5 archive in order (the header of each file's
// last part: it carries the CRC of the whole file). Empty when the headers
// cannot be read (then nothing is checked).
std::vector<StoredEntry> Rar5Entries(const std::vector<Volume>& volumes) {
    static const uint8_t kSignature[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
    std::vector<StoredEntry> entries;
    for (const Volume& v : volumes) {
        HANDLE file =
            CreateFileW(v.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return {};
        uint8_t signature[8];
        uint64_t at = 8;
        bool ok = ReadAt(file, 0, signature, 8) && memcmp(signature, kSignature, 8) == 0;
        while (ok) {
            // CRC32, then the header size as a vint (at most 3 bytes).
            std::vector<uint8_t> head(7);
            LARGE_INTEGER size;
            GetFileSizeEx(file, &size);
            if (at + 7 > (uint64_t)size.QuadPart)
                break;
            if (!ReadAt(file, at, head.data(), 7))
                break;
            size_t pos = 4;
            uint64_t headerSize;
            if (!ReadVint(head, pos, headerSize) || headerSize > (1u << 21)) {
                ok = false;
                break;
            }
            std::vector<uint8_t> h(headerSize);
            if (!ReadAt(file, at + pos, h.data(), (DWORD)headerSize)) {
                ok = false;
                break;
            }
            size_t p = 0;
            uint64_t type, flags, extra = 0, dataSize = 0;
            ok = ReadVint(h, p, type) && ReadVint(h, p, flags) && (!(flags & 1) || ReadVint(h, p, extra)) &&
                 (!(flags & 2) || ReadVint(h, p, dataSize));
            if (!ok || type == 4)  // encrypted headers: nothing to check
                ok = false;
            else if (type == 2) {
                uint64_t fileFlags, unpacked, attributes, method, os, nameLength;
                ok = ReadVint(h, p, fileFlags) && ReadVint(h, p, unpacked) && ReadVint(h, p, attributes);
                if (ok && (fileFlags & 2))
                    p += 4;
                uint32_t crc = 0;
                if (ok && (fileFlags & 4) && p + 4 <= h.size()) {
                    memcpy(&crc, &h[p], 4);
                    p += 4;
                }
                ok = ok && ReadVint(h, p, method) && ReadVint(h, p, os) && ReadVint(h, p, nameLength) &&
                     p + nameLength <= h.size();
                if (ok && !(fileFlags & 1) && !(flags & 0x10)) {
                    StoredEntry e;
                    e.name.assign((const char*)&h[p], (size_t)nameLength);
                    e.checked = ((method >> 7) & 7) == 0 && (fileFlags & 4);
                    e.crc = crc;
                    e.size = unpacked;
                    e.sized = !(fileFlags & 8);
                    e.link = extra <= h.size() && Rar5IsLink(h, h.size() - (size_t)extra, (size_t)extra);
                    entries.push_back(e);
                }
            } else if (type == 5) {
                break;
            }
            at += pos + headerSize + dataSize;
        }
        CloseHandle(file);
        if (!ok)
            return {};
    }
    return entries;
}

// ---- Volume sets: is the last volume found the last one? ----

// What the last volume of a RAR set says about the set: whether it is a
// volume at all, whether it says more volumes follow (its end-of-archive
// record, or a file whose data continues).
struct VolumeEnd {
    bool volume = false, more = false;
    bool known = false;   // the signature opens the file (not an SFX stub)
    bool closed = false;  // RAR 5.0: the end block was reached
};

// RAR 5.0: blocks of CRC32, header size (vint), type, flags, [extra size],
// [data size]; the main block's archive flags (1: a volume), the end
// block's flags (1: not the last volume), a file block's header flag 0x10
// (its data continues in the next volume).
VolumeEnd Rar5VolumeEnd(HANDLE file) {
    VolumeEnd end;
    LARGE_INTEGER size{};
    uint8_t signature[8];
    if (!GetFileSizeEx(file, &size) || !ReadAt(file, 0, signature, 8) ||
        memcmp(signature, "Rar!\x1A\x07\x01\x00", 8))
        return end;
    end.known = true;
    uint64_t at = 8, total = (uint64_t)size.QuadPart;
    while (at + 7 <= total) {
        std::vector<uint8_t> head(7);
        if (!ReadAt(file, at, head.data(), 7))
            return end;
        size_t pos = 4;
        uint64_t headerSize;
        if (!ReadVint(head, pos, headerSize) || headerSize == 0 || headerSize > (1u << 21) ||
            at + pos + headerSize > total)
            return end;
        // Only a block's leading fields are wanted, not its name or extras.
        std::vector<uint8_t> h((size_t)(headerSize < 64 ? headerSize : 64));
        if (!ReadAt(file, at + pos, h.data(), (DWORD)h.size()))
            return end;
        size_t p = 0;
        uint64_t type, flags, extra = 0, dataSize = 0;
        if (!ReadVint(h, p, type) || !ReadVint(h, p, flags) || ((flags & 1) && !ReadVint(h, p, extra)) ||
            ((flags & 2) && !ReadVint(h, p, dataSize)))
            return end;
        if (type == 1) {
            uint64_t archiveFlags;
            if (!ReadVint(h, p, archiveFlags))
                return end;
            end.volume = archiveFlags & 1;
        } else if (type == 2 && (flags & 0x10)) {
            end.more = true;
        } else if (type == 5) {
            uint64_t endFlags;
            if (ReadVint(h, p, endFlags) && (endFlags & 1))
                end.more = true;
            end.closed = true;
            return end;
        } else if (type == 4) {
            end.closed = true;  // encrypted headers: nothing more to read
            return end;
        }
        uint64_t next = at + pos + headerSize + dataSize;
        if (next <= at)
            return end;
        at = next;
    }
    return end;
}

// RAR 1.5-4.x: blocks of CRC16, type, flags (16 bits), size (16 bits), and
// with flag 0x8000 a 32-bit data size (a file block's packed size, with
// its high half at 32 under flag 0x100); the main block's flag 1 (a
// volume), the end block's flag 1 (not the last volume), a file block's
// flag 2 (its data continues in the next volume).
VolumeEnd Rar4VolumeEnd(HANDLE file) {
    VolumeEnd end;
    LARGE_INTEGER size{};
    uint8_t signature[7];
    if (!GetFileSizeEx(file, &size) || !ReadAt(file, 0, signature, 7) ||
        memcmp(signature, "Rar!\x1A\x07\x00", 7))
        return end;
    uint64_t at = 7, total = (uint64_t)size.QuadPart;
    while (at + 7 <= total) {
        uint8_t h[36] = {};
        DWORD want = at + 36 <= total ? 36 : (DWORD)(total - at);
        if (!ReadAt(file, at, h, want))
            return end;
        uint8_t type = h[2];
        uint16_t flags = (uint16_t)(h[3] | h[4] << 8), headerSize = (uint16_t)(h[5] | h[6] << 8);
        if (headerSize < 7)
            return end;
        uint64_t dataSize = 0;
        if ((flags & 0x8000) && want >= 11)
            dataSize = (uint64_t)h[7] | (uint64_t)h[8] << 8 | (uint64_t)h[9] << 16 | (uint64_t)h[10] << 24;
        if (type == 0x74 && (flags & 0x100) && want >= 36)
            dataSize |=
                ((uint64_t)h[32] | (uint64_t)h[33] << 8 | (uint64_t)h[34] << 16 | (uint64_t)h[35] << 24)
                << 32;
        if (type == 0x73)
            end.volume = flags & 1;
        else if (type == 0x74 && (flags & 2))
            end.more = true;
        else if (type == 0x7B) {
            end.more = end.more || (flags & 1);
            return end;
        }
        at += headerSize + dataSize;
    }
    return end;
}

// What is missing from a RAR archive: the volume after the last one found
// when that says more follow, or the end of a RAR 5.0 archive cut short
// (every RAR 5.0 volume ends with an end block); "" when nothing is.
std::wstring MissingVolume(const Reader& reader) {
    int format = La.archive_format(reader.a) & ARCHIVE_FORMAT_BASE_MASK;
    if ((format != ARCHIVE_FORMAT_RAR && format != ARCHIVE_FORMAT_RAR_V5) || reader.volumes.empty())
        return L"";
    const std::wstring& last = reader.volumes.back().path;
    HANDLE file =
        CreateFileW(last.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return last;
    VolumeEnd end = format == ARCHIVE_FORMAT_RAR_V5 ? Rar5VolumeEnd(file) : Rar4VolumeEnd(file);
    CloseHandle(file);
    if (format == ARCHIVE_FORMAT_RAR_V5 && end.known && !end.closed)
        return L"the end of " + last + L" (truncated)";
    if (!end.volume || !end.more)
        return L"";
    return L"the volume after " + last;
}

// ---- Output paths ----

// The entry's path below destination by the names rule of unzip and un7z
// (plugins/arcx/archive_names.h): "" when the name is refused, otherwise a
// name Windows can hold.
std::wstring SafeRelative(const std::wstring& name) { return archive_names::Relative(name); }

std::wstring EntryName(archive_entry* entry) {
    const wchar_t* w = La.archive_entry_pathname_w(entry);
    if (w)
        return w;
    const char* utf8 = La.archive_entry_pathname_utf8(entry);
    if (utf8)
        return Widen(utf8);
    const char* narrow = La.archive_entry_pathname(entry);
    if (!narrow)
        return L"";
    int n = MultiByteToWideChar(CP_ACP, 0, narrow, -1, nullptr, 0);
    std::wstring s(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_ACP, 0, narrow, -1, s.data(), n);
    return s;
}

// RAR 4 names, from the file headers of every volume in order (a file's
// continuation in a later volume left out): "" for a name that carries its
// Unicode form (libarchive reads those right), otherwise the name decoded
// here. Such a name is UTF-8 when the header says so (the Unicode flag
// without Unicode data) or when its bytes are valid UTF-8 with non-ASCII
// characters (rar on Unix and macOS stores UTF-8 without saying so; OEM
// text of more than a character or two is almost never valid UTF-8), and
// otherwise in the OEM code page, as WinRAR and 7-Zip read it. Empty when
// the headers cannot be walked (libarchive's names are used then).
std::vector<std::wstring> Rar4Names(const std::vector<Volume>& volumes) {
    std::vector<std::wstring> names;
    for (const Volume& v : volumes) {
        HANDLE file =
            CreateFileW(v.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return {};
        LARGE_INTEGER size{};
        uint8_t signature[7];
        bool ok = GetFileSizeEx(file, &size) && ReadAt(file, 0, signature, 7) &&
                  memcmp(signature, "Rar!\x1A\x07\x00", 7) == 0;
        uint64_t at = 7, total = (uint64_t)size.QuadPart;
        while (ok && at + 7 <= total) {
            uint8_t base[11] = {};
            DWORD want = at + 11 <= total ? 11 : 7;
            if (!ReadAt(file, at, base, want)) {
                ok = false;
                break;
            }
            uint8_t type = base[2];
            uint16_t flags = (uint16_t)(base[3] | base[4] << 8),
                     headerSize = (uint16_t)(base[5] | base[6] << 8);
            if (headerSize < 7 || at + headerSize > total) {
                ok = false;
                break;
            }
            uint64_t dataSize = 0;
            if ((flags & 0x8000) && want == 11)
                dataSize = (uint64_t)base[7] | (uint64_t)base[8] << 8 | (uint64_t)base[9] << 16 |
                           (uint64_t)base[10] << 24;
            if (type == 0x74) {
                std::vector<uint8_t> h(headerSize);
                if (!ReadAt(file, at, h.data(), headerSize) || headerSize < 32) {
                    ok = false;
                    break;
                }
                size_t nameAt = (flags & 0x100) ? 40 : 32, nameSize = (size_t)(h[26] | h[27] << 8);
                if (flags & 0x100)
                    dataSize |= ((uint64_t)h[32] | (uint64_t)h[33] << 8 | (uint64_t)h[34] << 16 |
                                 (uint64_t)h[35] << 24)
                                << 32;
                if (nameAt + nameSize > h.size()) {
                    ok = false;
                    break;
                }
                if (!(flags & 0x01)) {  // not the continuation of a split file
                    const char* raw = (const char*)&h[nameAt];
                    size_t length = strnlen(raw, nameSize);
                    bool unicode = flags & 0x200;
                    std::wstring name;
                    if (!(unicode && length != nameSize)) {
                        int w =
                            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, raw, (int)length, nullptr, 0);
                        name = unicode || (w > 0 && w != (int)length)
                                   ? archive_names::Decode(raw, length, CP_UTF8)
                                   : archive_names::Decode(raw, length, CP_OEMCP);
                        for (wchar_t& ch : name)
                            if (ch == L'\\')
                                ch = L'/';
                    }
                    names.push_back(name);
                }
            } else if (type == 0x7B) {
                break;
            }
            at += headerSize + dataSize;
        }
        CloseHandle(file);
        if (!ok)
            return {};
    }
    return names;
}

// True when two names agree up to their first non-ASCII character
// (separators alike): the check that a header walked here is libarchive's
// entry (after that, a DBCS decoding may have swallowed ASCII bytes).
bool SameSkeleton(const std::wstring& a, const std::wstring& b) {
    for (size_t i = 0;; ++i) {
        wchar_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x >= 0x80 || y >= 0x80 || (x == 0 && y == 0))
            return (x >= 0x80) == (y >= 0x80) || (x == 0) == (y == 0);
        if ((x == L'\\' ? L'/' : x) != (y == L'\\' ? L'/' : y))
            return false;
    }
}

void CreateDirectories(const std::wstring& directory) {
    for (size_t i = directory.find(L'\\'); i != std::wstring::npos; i = directory.find(L'\\', i + 1))
        if (i > 0 && directory[i - 1] != L':')
            CreateDirectoryW(directory.substr(0, i).c_str(), nullptr);
    CreateDirectoryW(directory.c_str(), nullptr);
}

// The folders of one extraction: each is made once, not for every entry in
// it (every try costs a round trip to the file system).
struct Folders {
    std::set<std::wstring> made;

    void Make(const std::wstring& directory) {
        if (directory.empty() || made.count(directory))
            return;
        DWORD attributes = GetFileAttributesW(directory.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            CreateDirectories(directory);
        made.insert(directory);
    }
};

// ---- Extraction ----

struct Progress {
    ArcxProgress fn;
    uint32_t key;
    int interval;
    ULONGLONG last = 0;

    void Send(const wchar_t* text, int32_t r, uint64_t c, uint64_t t) {
        if (fn)
            fn(key, text, r, c, t);
        last = GetTickCount64();
    }
    // A progress report; only the closing reports carry c == t (a page
    // takes c == t for done), so a report that would is left out.
    void Maybe(const wchar_t* text, uint64_t c, uint64_t t) {
        if (c < t && (interval == 0 || GetTickCount64() - last >= (ULONGLONG)interval))
            Send(text, 0, c, t);
    }
    // A failure never shows c == t.
    void Fail(const std::wstring& text, int32_t r, uint64_t c, uint64_t t) {
        Send(text.c_str(), r, c, t > c ? t : c + 1);
    }
};

// The next entry; false at the end (rc ARCHIVE_EOF) or on an error.
bool NextHeader(Reader& reader, archive_entry** entry, int& rc) {
    rc = La.archive_read_next_header(reader.a, entry);
    return rc == ARCHIVE_OK || rc == ARCHIVE_WARN;
}

bool Extractable(archive_entry* entry) {
    mode_t type = La.archive_entry_filetype(entry);
    return type == AE_IFREG || type == AE_IFDIR;
}

// Opens out for writing, replacing any file there (a read-only one too).
HANDLE CreateOutput(const std::wstring& out) {
    HANDLE file =
        CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_NORMAL))
        file = CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    return file;
}

// Writes the decoder's blocks where they belong. Each block goes out as it
// comes, while it is still in the cache: gathering blocks into large writes
// measured slower (one more copy through memory).
struct Output {
    HANDLE file;
    la_int64_t end = 0;  // file offset just past the last block
    bool jumped = false;

    bool Put(const void* data, size_t size, la_int64_t offset) {
        if (offset != end) {  // a hole (sparse data)
            LARGE_INTEGER to;
            to.QuadPart = offset;
            SetFilePointerEx(file, to, nullptr, FILE_BEGIN);
            jumped = true;
        }
        end = offset + (la_int64_t)size;
        DWORD written = 0;
        return size == 0 || (WriteFile(file, data, (DWORD)size, &written, nullptr) && written == size);
    }
};

// Writes the current entry's data (`expected` bytes, 0 when not known) to
// out; false with r and text set on failure, and no file left. libarchive
// gives ARCHIVE_WARN for data that fails its CRC: that is damaged data too,
// as is an entry that ends short of its recorded size.
bool WriteEntry(Reader& reader, const std::wstring& out, const wchar_t* shown, Progress& progress,
                uint64_t& c, uint64_t t, uint64_t expected, uint32_t* crc, int32_t& r, std::wstring& text) {
    HANDLE file = CreateOutput(out);
    if (file == INVALID_HANDLE_VALUE) {
        r = kCannotWrite;
        text = L"cannot write " + out;
        return false;
    }
    Output output{file};
    bool ok = true;
    const uint64_t base = c;
    for (;;) {
        const void* block;
        size_t size;
        la_int64_t offset;
        int rc = La.archive_read_data_block(reader.a, &block, &size, &offset);
        if (rc == ARCHIVE_EOF)
            break;
        if (rc != ARCHIVE_OK) {
            r = kBadData;
            text = reader.Error() + L" (" + shown + L")";
            ok = false;
            break;
        }
        if (!output.Put(block, size, offset)) {
            r = kCannotWrite;
            text = L"cannot write " + out;
            ok = false;
            break;
        }
        if (crc)
            *crc = BlockCrc(*crc, block, size);
        c = base + (uint64_t)output.end;  // a hole counts as written
        progress.Maybe(shown, c, t);
    }
    if (ok && expected && (uint64_t)output.end != expected) {
        r = kBadData;
        text = L"Truncated data (" + std::wstring(shown) + L")";
        ok = false;
    }
    if (ok && output.jumped) {  // a hole at the end still counts
        LARGE_INTEGER to;
        to.QuadPart = output.end;
        SetFilePointerEx(file, to, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
    }
    CloseHandle(file);
    if (!ok)
        DeleteFileW(out.c_str());  // no partial file is left looking complete
    return ok;
}

// The bytes a RAR5 archive's files unpack to, from its file headers (links
// and names that would leave the destination count nothing); false when a
// size is not recorded there.
bool Rar5Total(const std::vector<StoredEntry>& stored, uint64_t& t) {
    t = 0;
    for (const StoredEntry& e : stored) {
        if (!e.sized)
            return false;
        if (!e.link && !SafeRelative(Widen(e.name.c_str())).empty())
            t += e.size;
    }
    return !stored.empty();
}

// The bytes to extract, read from the headers alone: for 7z and ZIP (their
// directories are at hand, and skipping an entry in a listing decodes
// nothing) and RAR 4 by a walk over the entries of a second reader.
bool CountByWalk(const std::wstring& archivePath, Progress& progress, uint64_t& t) {
    t = 0;
    Reader counting;
    if (!counting.Open(archivePath)) {
        progress.Fail(counting.Error() + L": " + archivePath, kCannotOpen, 0, 0);
        return false;
    }
    archive_entry* entry;
    int rc;
    while (NextHeader(counting, &entry, rc))
        if (Extractable(entry) && !La.archive_entry_hardlink_utf8(entry) &&
            !SafeRelative(EntryName(entry)).empty())
            t += (uint64_t)La.archive_entry_size(entry);
    if (rc != ARCHIVE_EOF) {
        progress.Fail(counting.Error() + L": " + archivePath, kBadData, 0, t);
        return false;
    }
    return true;
}

#ifdef QV_ARCX_FAST7Z
// Extracts a 7z archive of the shape sevenzip.cpp takes; false (nothing
// reported, nothing written) for any other archive.
bool ExtractFast7z(const std::wstring& archivePath, const std::wstring& destination, Progress& progress) {
    if (VolumePaths(archivePath).size() != 1)
        return false;
    sevenzip::Archive archive;
    {
        HANDLE file = CreateFileW(archivePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        bool taken = sevenzip::Open(file, archive);
        CloseHandle(file);
        if (!taken)
            return false;
    }
    // What will be written, as the general path counts it: files and
    // folders with safe names; no links, no deletion markers.
    std::vector<std::wstring> relatives(archive.items.size());
    uint64_t t = 0;
    archive_names::Claims claims;
    for (size_t i = 0; i < archive.items.size(); ++i) {
        const sevenzip::Item& item = archive.items[i];
        if (item.anti || item.link)
            continue;
        relatives[i] = SafeRelative(item.name);
        if (!relatives[i].empty() && !item.directory) {
            relatives[i] = claims.Claim(relatives[i], item.name);
            t += item.size;
        }
    }
    sevenzip::Decoder decoder(archivePath, archive);
    if (t)  // only the closing reports carry c == t
        progress.Send(archivePath.c_str(), 0, 0, t);
    Folders folders;
    uint64_t c = 0;
    for (size_t i = 0; i < archive.items.size(); ++i) {
        const sevenzip::Item& item = archive.items[i];
        const std::wstring& relative = relatives[i];
        std::wstring out = relative.empty() ? L"" : archive_names::LongPath(destination + relative);
        if (item.directory) {
            if (!out.empty())
                folders.Make(out.back() == L'\\' ? out.substr(0, out.size() - 1) : out);
            continue;
        }
        HANDLE file = INVALID_HANDLE_VALUE;
        if (!out.empty()) {
            size_t cut = out.find_last_of(L'\\');
            if (cut != std::wstring::npos)
                folders.Make(out.substr(0, cut));
            file = CreateOutput(out);
            if (file == INVALID_HANDLE_VALUE) {
                progress.Fail(L"cannot write " + out, kCannotWrite, c, t);
                return true;
            }
        }
        if (!item.hasStream) {
            if (file != INVALID_HANDLE_VALUE)
                CloseHandle(file);
            continue;
        }
        // The data is read (and checked) even for an entry not written:
        // the entries after it follow in the same stream.
        uint32_t crc = 0;
        const wchar_t* shown = relative.empty() ? item.name.c_str() : relative.c_str();
        for (uint64_t left = item.size; left;) {
            const uint8_t* data;
            size_t n = decoder.Next(data, left < (1u << 30) ? (size_t)left : (1u << 30));
            if (!n) {
                if (file != INVALID_HANDLE_VALUE) {
                    CloseHandle(file);
                    DeleteFileW(out.c_str());
                }
                progress.Fail(L"Damaged 7-Zip archive (" + std::wstring(shown) + L")", kBadData, c, t);
                return true;
            }
            crc = sevenzip::Crc32(crc, data, n);
            left -= n;
            if (file != INVALID_HANDLE_VALUE) {
                DWORD written = 0;
                if (!WriteFile(file, data, (DWORD)n, &written, nullptr) || written != n) {
                    CloseHandle(file);
                    DeleteFileW(out.c_str());
                    progress.Fail(L"cannot write " + out, kCannotWrite, c, t);
                    return true;
                }
                c += n;
                progress.Maybe(shown, c, t);
            }
        }
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        if (item.crcDefined && crc != item.crc) {
            if (file != INVALID_HANDLE_VALUE)
                DeleteFileW(out.c_str());
            progress.Fail(L"CRC error in " + std::wstring(shown), kBadData, c, t);
            return true;
        }
    }
    if (c < t) {
        progress.Fail(L"Incomplete archive: " + std::to_wstring(t - c) + L" bytes missing: " + archivePath,
                      kBadData, c, t);
        return true;
    }
    progress.Send(archivePath.c_str(), 0, c, c);
    progress.Send(archivePath.c_str(), kFinished, c, c);
    return true;
}
#endif

void Extract(const std::wstring& archivePath, std::wstring destination, Progress& progress) {
    if (!destination.empty() && destination.back() != L'\\' && destination.back() != L'/')
        destination += L'\\';
#ifdef QV_ARCX_FAST7Z
    // The fast path needs no libarchive: 7z.dll is loaded only for the rest.
    if (ExtractFast7z(archivePath, destination, progress))
        return;
#endif
    if (!LibArchiveReady()) {
        progress.Fail(L"7z.dll (libarchive) is missing beside arcx.dll", kCannotOpen, 0, 0);
        return;
    }

    Reader reader;
    if (!reader.Open(archivePath)) {
        progress.Fail(reader.Error() + L": " + archivePath, kCannotOpen, 0, 0);
        return;
    }
    archive_entry* entry;
    int rc;
    bool any = NextHeader(reader, &entry, rc);

    // The bytes to extract. RAR5 file headers carry them (a walk could cost a
    // second decoding of a solid archive); other formats are walked once.
    bool rar5 = any && La.archive_format(reader.a) == ARCHIVE_FORMAT_RAR_V5;
    std::vector<StoredEntry> stored;
    if (rar5)
        stored = Rar5Entries(reader.volumes);
    uint64_t t = 0;
    if (!(rar5 && Rar5Total(stored, t)) && !CountByWalk(archivePath, progress, t))
        return;

    std::wstring missing = MissingVolume(reader);
    if (!missing.empty()) {
        progress.Fail(L"Missing: " + missing, kBadData, 0, t);
        return;
    }

    if (t)  // only the closing reports carry c == t
        progress.Send(archivePath.c_str(), 0, 0, t);
    Folders folders;
    archive_names::Claims claims;
    size_t fileIndex = 0;
    uint64_t c = 0;
    std::vector<std::wstring> rar4Names;
    if (any && (La.archive_format(reader.a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAR)
        rar4Names = Rar4Names(reader.volumes);
    size_t entryIndex = 0;
    for (; any; any = NextHeader(reader, &entry, rc)) {
        mode_t type = La.archive_entry_filetype(entry);
        std::wstring name = EntryName(entry);
        if (entryIndex < rar4Names.size() && !rar4Names[entryIndex].empty() &&
            SameSkeleton(rar4Names[entryIndex], name))
            name = rar4Names[entryIndex];
        ++entryIndex;
        std::wstring relative = SafeRelative(name);
        if (type == AE_IFREG)
            ++fileIndex;
        if (relative.empty() || !Extractable(entry))
            continue;  // outside the destination, or a link
        // A hard link (RAR 5) gets a copy of its target, when that was
        // written by this extraction (as bsdtar and unar make it a link).
        // It counts nothing: its bytes are its target's.
        if (const char* target = La.archive_entry_hardlink_utf8(entry)) {
            std::wstring from = SafeRelative(Widen(target));
            if (type == AE_IFREG && !from.empty()) {
                from = archive_names::LongPath(destination + claims.Claim(from, Widen(target)));
                std::wstring to = archive_names::LongPath(destination + claims.Claim(relative, name));
                size_t cut = to.find_last_of(L'\\');
                if (cut != std::wstring::npos)
                    folders.Make(to.substr(0, cut));
                if (!CopyFileW(from.c_str(), to.c_str(), FALSE))
                    DeleteFileW(to.c_str());
            }
            continue;
        }
        // Other RAR 5 redirections (a file copy) are passed over as links.
        if (rar5 && type == AE_IFREG && fileIndex <= stored.size() && stored[fileIndex - 1].link &&
            La.archive_entry_pathname_utf8(entry) &&
            stored[fileIndex - 1].name == La.archive_entry_pathname_utf8(entry))
            continue;
        if (type == AE_IFREG)
            relative = claims.Claim(relative, name);
        std::wstring out = archive_names::LongPath(destination + relative);
        if (type == AE_IFDIR) {
            folders.Make(out.back() == L'\\' ? out.substr(0, out.size() - 1) : out);
            continue;
        }
        size_t cut = out.find_last_of(L'\\');
        if (cut != std::wstring::npos)
            folders.Make(out.substr(0, cut));

        const StoredEntry* check = nullptr;
        if (rar5 && fileIndex <= stored.size()) {
            const StoredEntry& e = stored[fileIndex - 1];
            const char* utf8 = La.archive_entry_pathname_utf8(entry);
            if (e.checked && utf8 && e.name == utf8)
                check = &e;
        }
        uint32_t crc = 0;
        int32_t r = 0;
        std::wstring text;
        uint64_t expected = (uint64_t)La.archive_entry_size(entry);
        if (!WriteEntry(reader, out, relative.c_str(), progress, c, t, expected, check ? &crc : nullptr, r,
                        text)) {
            progress.Fail(text, r, c, t);
            return;
        }
        if (check && crc != check->crc) {
            DeleteFileW(out.c_str());
            progress.Fail(L"CRC error in " + relative, kBadData, c, t);
            return;
        }
    }
    if (rc != ARCHIVE_EOF) {
        progress.Fail(reader.Error() + L": " + archivePath, kBadData, c, t);
        return;
    }
    // What the headers promised and what came out must agree: fewer bytes
    // mean entries (or parts of them) the reader never reached.
    if (c < t) {
        progress.Fail(L"Incomplete archive: " + std::to_wstring(t - c) + L" bytes missing: " + archivePath,
                      kBadData, c, t);
        return;
    }
    progress.Send(archivePath.c_str(), 0, c, c);
    progress.Send(archivePath.c_str(), kFinished, c, c);
}

}  // namespace

ARCX_EXPORT int __cdecl un7zW(const wchar_t* archive, const wchar_t* second, const wchar_t* third,
                              const wchar_t* destination, ArcxProgress progress, uint32_t key,
                              int32_t interval) {
    (void)second;
    (void)third;
    Progress reports{progress, key, interval < 0 ? kDefaultInterval : interval};
    Extract(archive ? archive : L"", destination ? destination : L"", reports);
    return 0;
}

ARCX_EXPORT int __cdecl dllexport_arcx(const wchar_t* text, ArcxText report, void* context) {
    std::wstring request = text ? text : L"";
    auto say = [&](const std::wstring& s) {
        if (report)
            report(context, s.c_str());
    };
    if (request == L"version") {
        std::wstring line = Widen(kVersion);
        line = L"arcx " + line;
        if (LibArchiveReady())
            line += L"; " + Widen(La.archive_version_string());
        else
            line += L"; 7z.dll missing";
        say(line);
    } else if (request.compare(0, 5, L"list ") == 0) {
        Reader reader;
        if (!LibArchiveReady()) {
            say(L"error: 7z.dll missing");
        } else if (!reader.Open(request.substr(5))) {
            say(L"error: " + reader.Error());
        } else {
            archive_entry* entry;
            for (int rc; NextHeader(reader, &entry, rc);)
                say(EntryName(entry));
            say(L"end");
        }
    } else {
        say(L"unknown request: " + request);
    }
    return 0;
}
