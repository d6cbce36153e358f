// unzip (archive, prefix, destination, callback)
// unzip (prefix, destination, callback)      -- from the program's own pack
//
// The worker walks the archive twice: once to add up the sizes of the
// selected entries (t), then to extract them, reading each entry in 4 MiB
// blocks and appending every block to the output file; after each block the
// script gets callback(c, t); an entry's last report follows the closing of
// its file. The report with c == t is the last of a complete extraction.
//
// Names are UTF-8 where the entry carries the UTF-8 flag, otherwise in the
// OEM code page (as Windows Explorer and 7-Zip read them). An entry is
// selected when the prefix is empty or the entry's name begins with it
// (separators as "\", letter case ignored); the prefix is cut from the name
// and the rest appended to the destination (which should end with "\"),
// made a name Windows can hold by the rule un7z follows too
// (plugins/arcx/archive_names.h: device names and characters Windows refuses
// mapped as 7-Zip maps them, entries landing on one file numbered). A name
// that is absolute or has a ".." segment is never selected: nothing is
// written outside the destination. Links are never written (nor counted).
//
// A central directory that cannot be walked to its recorded end refuses
// the archive (one report (0, t, reason)). An entry that cannot be read
// here (encrypted, a method other than stored and deflated) or that fails
// (a block that cannot be written, damaged data, fewer bytes than recorded,
// a CRC error) leaves no file; its bytes are never counted, so c never
// reaches t, and one report callback(c, t, reason) names it; the entries
// after it are extracted.
//
// A streamed entry is written on a second thread (BlockWriter) while the
// next block inflates; a block counts once its write has ended.
//
// A deflated entry of up to kWholeEntryLimit bytes is read whole and
// inflated in one call by libdeflate (about twice as fast as zlib's
// streaming inflate), its CRC checked before anything is written; it is then
// written and reported in the same 4 MiB blocks. Any entry that path cannot
// take, or whose data does not inflate or check, streams through minizip as
// before, so damaged data ends exactly as described above.

#include "transfer/zip_extract.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <minizip/unzip.h>
#ifdef QV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "host/base/file_helpers.h"
#include "host/base/text.h"
#include "host/base/worker.h"
#include "host/bridge/delivery.h"
#include "host/bridge/bridge.h"
#include "pack/zip_file_io.h"
#include "plugins/arcx/archive_names.h"

namespace {

constexpr size_t kNameBuffer = 1u << 20;
constexpr uInt kBlock = 4u << 20;
// The largest entry inflated whole: its packed and unpacked bytes are both
// held in memory. Larger entries stream: buffers as large as the entry,
// touched once each, cost more in page faults than the faster inflate saves
// (measured under Wine with a 200 MiB entry: 1.4-2.8 s streamed, 5.8-8.9 s
// whole).
constexpr uint64_t kWholeEntryLimit = 8u << 20;

struct UnzipJob {
    bool hasArchive;
    std::wstring archive, prefix, destination;
    ReportSink report;
};

std::wstring Backslashed(std::wstring text) {
    for (wchar_t& ch : text)
        if (ch == L'/')
            ch = L'\\';
    return text;
}

// True when the stored name could lead outside the destination.
bool EscapesDestination(const std::string& name) {
    if (name.empty())
        return false;
    if (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'))
        return true;
    size_t start = 0;
    for (;;) {
        size_t end = name.find_first_of("/\\", start);
        std::string segment = name.substr(start, end == std::string::npos ? end : end - start);
        if (segment == "..")
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

bool Selected(const std::string& name, const std::string& prefix) {
    if (EscapesDestination(name))
        return false;
    if (prefix.empty())
        return true;
    if (name.size() < prefix.size())
        return false;
    std::string head = name.substr(0, prefix.size());
    for (char& ch : head)
        if (ch == '/')
            ch = '\\';
    return lstrcmpiA(head.c_str(), prefix.c_str()) == 0;
}

constexpr uLong kExtraBuffer = 1u << 16;

// The entry's name as UTF-8: as stored when the entry carries the UTF-8
// flag (or the name is ASCII); else the Unicode path of an Info-ZIP extra
// field (0x7075) made for this very name (its CRC-32 matches); else decoded
// from the OEM code page, as Windows Explorer and 7-Zip read it (936 on a
// Chinese system).
std::string EntryName(const unz_file_info64& info, const char* name, const unsigned char* extra) {
    size_t size = strlen(name);
    if (info.flag & (1u << 11))
        return std::string(name, size);
    size_t extraSize = info.size_file_extra < kExtraBuffer ? (size_t)info.size_file_extra : 0;
    for (size_t at = 0; at + 4 <= extraSize;) {
        unsigned id = extra[at] | extra[at + 1] << 8, length = extra[at + 2] | extra[at + 3] << 8;
        if (at + 4 + length > extraSize)
            break;
        const unsigned char* field = extra + at + 4;
        if (id == 0x7075 && length > 5 && field[0] == 1) {
            uint32_t crc = (uint32_t)field[1] | (uint32_t)field[2] << 8 | (uint32_t)field[3] << 16 |
                           (uint32_t)field[4] << 24;
            if (crc == (uint32_t)crc32(0, (const Bytef*)name, (uInt)size))
                return std::string((const char*)field + 5, length - 5);
        }
        at += 4 + length;
    }
    for (size_t i = 0; i < size; ++i)
        if ((unsigned char)name[i] >= 0x80)
            return Utf8(archive_names::Decode(name, size, CP_OEMCP));
    return std::string(name, size);
}

// A symbolic link made on Unix (its mode in the external attributes):
// never written, as un7z passes links over.
bool IsLink(const unz_file_info64& info) {
    return (info.version >> 8) == 3 && ((info.external_fa >> 16) & 0170000) == 0120000;
}

// Adds up the uncompressed sizes of the selected entries into total; false
// when the central directory cannot be walked to its recorded end (a
// damaged directory: every entry after the damage would be lost unseen).
bool SelectedTotal(unzFile zip, const unz_global_info64& global, const std::string& prefix, char* name,
                   unsigned char* extra, uint64_t& total) {
    total = 0;
    if (global.number_entry == 0)
        return true;
    uint64_t walked = 0;
    int rc = unzGoToFirstFile(zip);
    for (; rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name, kNameBuffer, extra, kExtraBuffer, nullptr, 0) != UNZ_OK)
            return false;
        ++walked;
        if (!IsLink(info) && Selected(EntryName(info, name, extra), prefix))
            total += info.uncompressed_size;
    }
    return rc == UNZ_END_OF_LIST_OF_FILE && walked == global.number_entry;
}

// Why an entry's data cannot be read here, or nullptr when it can: minizip
// reads stored and deflated data without a password only.
const char* Unreadable(const unz_file_info64& info) {
    if (info.flag & 1)
        return "encrypted (no password is given)";
    switch (info.compression_method) {
    case 0:
    case Z_DEFLATED:
        return nullptr;
    case 9:
        return "unsupported method Deflate64";
    case 12:
        return "unsupported method BZip2";
    case 14:
        return "unsupported method LZMA";
    case 93:
        return "unsupported method Zstandard";
    case 95:
        return "unsupported method xz";
    case 98:
        return "unsupported method PPMd";
    case 99:
        return "encrypted (AES, no password is given)";
    default:
        return "unsupported method";
    }
}

// Opens the output file for a new entry, replacing any file there (a
// read-only one too).
HANDLE CreateOutput(const std::wstring& out) {
    for (int attempt = 0;; ++attempt) {
        HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || attempt == 1)
            return file;
        SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// What the whole-entry path keeps between entries: a second handle on the
// archive for reading packed data at once, the decompressor and buffers that
// only grow.
struct WholeEntries {
#ifdef QV_HAVE_LIBDEFLATE
    HANDLE archive = INVALID_HANDLE_VALUE;
    libdeflate_decompressor* inflater = nullptr;
    std::vector<unsigned char> packed, data;

    explicit WholeEntries(const std::wstring& path) {
        archive = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        inflater = libdeflate_alloc_decompressor();
    }
    ~WholeEntries() {
        if (archive != INVALID_HANDLE_VALUE)
            CloseHandle(archive);
        if (inflater)
            libdeflate_free_decompressor(inflater);
    }
#else
    explicit WholeEntries(const std::wstring&) {}
#endif
    WholeEntries(const WholeEntries&) = delete;
    WholeEntries& operator=(const WholeEntries&) = delete;
};

// Reads the current entry's packed data whole and inflates it into
// whole.data; true when it inflated to exactly its recorded size and CRC.
// The entry is opened raw for this and closed again; false leaves nothing
// written and the entry closed, for the streaming path to take over.
bool InflateWhole(WholeEntries& whole, unzFile zip, const unz_file_info64& info) {
#ifdef QV_HAVE_LIBDEFLATE
    if (info.compression_method != Z_DEFLATED || (info.flag & 1) || info.uncompressed_size == 0 ||
        info.uncompressed_size > kWholeEntryLimit || info.compressed_size > kWholeEntryLimit ||
        whole.archive == INVALID_HANDLE_VALUE || !whole.inflater)
        return false;
    int method = 0, level = 0;
    if (unzOpenCurrentFile2(zip, &method, &level, 1) != UNZ_OK)
        return false;
    ZPOS64_T at = unzGetCurrentFileZStreamPos64(zip);
    unzCloseCurrentFile(zip);
    size_t packedSize = (size_t)info.compressed_size, size = (size_t)info.uncompressed_size;
    try {
        if (whole.packed.size() < packedSize)
            whole.packed.resize(packedSize);
        if (whole.data.size() < size)
            whole.data.resize(size);
    } catch (const std::bad_alloc&) {
        whole.packed = {};
        whole.data = {};
        return false;
    }
    LARGE_INTEGER to;
    to.QuadPart = (LONGLONG)at;
    DWORD got = 0;
    if (at == 0 || !SetFilePointerEx(whole.archive, to, nullptr, FILE_BEGIN) ||
        !ReadFile(whole.archive, whole.packed.data(), (DWORD)packedSize, &got, nullptr) || got != packedSize)
        return false;
    size_t produced = 0;
    if (libdeflate_deflate_decompress(whole.inflater, whole.packed.data(), packedSize, whole.data.data(),
                                      size, &produced) != LIBDEFLATE_SUCCESS ||
        produced != size)
        return false;
    return libdeflate_crc32(0, whole.data.data(), size) == (uint32_t)info.crc;
#else
    (void)whole, (void)zip, (void)info;
    return false;
#endif
}

// Creates the folders on the way to `out` (once per folder in a row).
void MakeFolderOf(const std::wstring& out, std::wstring& madeFolder) {
    size_t cut = out.find_last_of(L"\\/");
    if (cut != std::wstring::npos && out.compare(0, cut, madeFolder) != 0) {
        std::wstring parent = out.substr(0, cut);
        DWORD attributes = GetFileAttributesW(parent.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            CreateParentDirectories(out.c_str());
        madeFolder = parent;
    } else if (cut == std::wstring::npos) {
        CreateParentDirectories(out.c_str());
    }
}

// Writes an entry inflated whole (its CRC already checked) in blocks, with
// the reports of the streaming path: each block's report before the next
// block is written, the last one after the file is closed. When a block
// cannot be written the file is removed and the rest never counted.
bool WriteWhole(const UnzipJob& job, const std::wstring& out, const unsigned char* data, size_t size,
                uint64_t& c, uint64_t t) {
    HANDLE file = CreateOutput(out);
    bool failed = file == INVALID_HANDLE_VALUE;
    uint64_t held = 0;
    for (size_t at = 0; !failed && at < size;) {
        DWORD n = (DWORD)(size - at < kBlock ? size - at : kBlock);
        if (held) {
            job.report({(double)c, (double)t});
            held = 0;
        }
        DWORD written = 0;
        if (!WriteFile(file, data + at, n, &written, nullptr) || written != n) {
            failed = true;
            break;
        }
        at += n;
        c += n;
        held = n;
    }
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        if (failed)
            DeleteFileW(out.c_str());
    }
    if (held)
        job.report({(double)c, (double)t});
    return !failed;
}

// Writes one block at a time on a thread of its own, started with the first
// block of a job, so that the next block inflates while the last one goes to
// the disk (under Wine a 4 MiB write costs about a third of its inflating).
class BlockWriter {
public:
    BlockWriter() = default;
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;
    ~BlockWriter() {
        if (!thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> g(m);
            quit = true;
        }
        cv.notify_all();
        thread.join();
    }

    // Hands a block to the thread; data stays untouched until Wait. Without
    // a thread (none could be started) the block is written here.
    void Start(HANDLE file, const char* data, DWORD size) {
        if (!thread.joinable()) {
            try {
                thread = std::thread([this] { Run(); });
            } catch (...) {
                ok = Write({file, data, size});
                return;
            }
        }
        {
            std::lock_guard<std::mutex> g(m);
            block = {file, data, size};
            queued = true;
            done = false;
        }
        cv.notify_all();
    }

    // Waits for the block handed over last; true when it was written whole.
    bool Wait() {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [this] { return done; });
        return ok;
    }

private:
    struct Block {
        HANDLE file;
        const char* data;
        DWORD size;
    };

    static bool Write(const Block& b) {
        DWORD written = 0;
        return WriteFile(b.file, b.data, b.size, &written, nullptr) && written == b.size;
    }

    void Run() {
        std::unique_lock<std::mutex> l(m);
        for (;;) {
            cv.wait(l, [this] { return queued || quit; });
            if (quit)
                return;
            queued = false;
            Block b = block;
            l.unlock();
            bool whole = Write(b);
            l.lock();
            ok = whole;
            done = true;
            cv.notify_all();
        }
    }

    std::thread thread;
    std::mutex m;
    std::condition_variable cv;
    Block block{};
    bool queued = false, done = true, ok = true, quit = false;
};

// The streaming path's two blocks (one inflating, one being written) and
// their writer; kept for the whole job.
struct Streaming {
    std::unique_ptr<char[]> blocks[2];
    BlockWriter writer;

    bool Ready() {
        try {
            for (auto& b : blocks)
                if (!b)
                    b.reset(new char[kBlock]);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
};

// Extracts the current entry to `out` in blocks; "" when it was written
// whole, otherwise why not (the caller reports it and goes on with the next
// entry). The output file is opened once, at the entry's first block; an
// entry without data leaves no file. When a block cannot be written (a full
// disk, a locked file), or the data is damaged (a read error, fewer bytes
// than recorded, a CRC error), the entry is given up and its partial file
// removed; the rest of its bytes are never counted, so c never reaches t.
std::string ExtractEntry(const UnzipJob& job, unzFile zip, const unz_file_info64& info,
                         const std::wstring& out, Streaming& streaming, uint64_t& c, uint64_t t,
                         std::wstring& madeFolder, WholeEntries& whole) {
    if (const char* why = Unreadable(info)) {
        if (info.uncompressed_size != 0)
            return why;
    }
    if (InflateWhole(whole, zip, info)) {
        MakeFolderOf(out, madeFolder);
        if (!WriteWhole(job, out, whole.data.data(), (size_t)info.uncompressed_size, c, t))
            return "cannot be written";
        return "";
    }
    if (!streaming.Ready())
        return "out of memory";
    if (Unreadable(info) || unzOpenCurrentFilePassword(zip, nullptr) != UNZ_OK) {
        // Nothing readable: an existing file of that name goes, as for an
        // entry without data.
        SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(out.c_str());
        return info.uncompressed_size ? "damaged entry header" : "";
    }
    MakeFolderOf(out, madeFolder);
    HANDLE file = INVALID_HANDLE_VALUE;
    bool failed = false;
    // A block's report waits for the next read, and the entry's last report
    // for its CRC check and the closing of its file: a damaged entry never
    // shows as complete, and a page that takes c == t as "done" finds the
    // file complete and free to move, hash or open. A block is counted when
    // its write has ended, which the next read overlaps.
    uint64_t held = 0, read = 0;
    int current = 0;
    DWORD writing = 0;  // bytes of the block being written
    const char* why = "";
    for (;;) {
        char* data = streaming.blocks[current].get();
        int got = unzReadCurrentFile(zip, data, kBlock);
        if (got > 0)
            read += (uint64_t)got;
        if (writing) {
            if (!streaming.writer.Wait()) {
                failed = true;  // unwritable: the rest of this entry is given up
                why = "cannot be written";
                break;
            }
            c += writing;
            held = writing;
            writing = 0;
        }
        if (got != 0 && held) {
            job.report({(double)c, (double)t});
            held = 0;
        }
        if (got <= 0)
            break;  // end of the entry, or damaged data
        if (file == INVALID_HANDLE_VALUE) {
            file = CreateOutput(out);
            if (file == INVALID_HANDLE_VALUE) {
                failed = true;
                why = "cannot be written";
                break;
            }
        }
        streaming.writer.Start(file, data, (DWORD)got);
        writing = (DWORD)got;
        current ^= 1;
    }
    // Data that ends short of its recorded size or fails its CRC is not
    // what was stored: the file goes.
    bool damaged = unzCloseCurrentFile(zip) == UNZ_CRCERROR || read != info.uncompressed_size;
    if (damaged && !failed) {
        failed = true;
        why = "damaged data";
        c -= held;
        held = 0;
    }
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        if (failed)
            DeleteFileW(out.c_str());
    } else if (!failed) {
        // No data: an existing file of that name goes, whatever its attributes.
        SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(out.c_str());
    }
    if (held)
        job.report({(double)c, (double)t});
    return why;
}

void Unzip(const UnzipJob& job) {
    std::wstring destination = Backslashed(job.destination);
    std::wstring prefix16 = Backslashed(job.prefix);
    std::string prefix = Utf8(prefix16);

    zlib_filefunc64_def files;
    FillWin32ZipFileFunctions(&files);
    unzFile zip = job.hasArchive ? unzOpen2_64(Backslashed(job.archive).c_str(), &files) : nullptr;
    unz_global_info64 global;
    if (zip && unzGetGlobalInfo64(zip, &global) == UNZ_OK) {
        std::unique_ptr<char[]> name(new char[kNameBuffer]);
        std::unique_ptr<unsigned char[]> extra(new unsigned char[kExtraBuffer]);
        uint64_t t = 0;
        if (!SelectedTotal(zip, global, prefix, name.get(), extra.get(), t)) {
            // As Info-ZIP, 7-Zip and bsdtar do, a damaged directory refuses
            // the archive; one report says why (c below t).
            job.report({0.0, (double)(t ? t : 1), L"damaged archive (central directory): nothing extracted"});
            unzClose(zip);
            return;
        }
        uint64_t c = 0;
        archive_names::Claims claims;
        Streaming streaming;
        std::wstring madeFolder;
        WholeEntries whole(Backslashed(job.archive));
        for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
            unz_file_info64 info;
            if (unzGetCurrentFileInfo64(zip, &info, name.get(), kNameBuffer, extra.get(), kExtraBuffer,
                                        nullptr, 0) != UNZ_OK)
                break;
            std::string entry = EntryName(info, name.get(), extra.get());
            if (IsLink(info) || !Selected(entry, prefix))
                continue;
            std::wstring rest;
            if (entry.size() == prefix.size()) {
                rest = prefix16;
            } else {
                std::wstring stored = Utf16(entry.substr(prefix.size()));
                rest = archive_names::Relative(stored);
                if (rest.empty())
                    continue;  // only "." parts: the destination itself
                if (rest.back() != L'\\')
                    rest = claims.Claim(rest, stored);
            }
            std::wstring out = archive_names::LongPath(destination + rest);
            std::string why = ExtractEntry(job, zip, info, out, streaming, c, t, madeFolder, whole);
            // A skipped or failed entry is reported with its reason; its
            // bytes stay in t, so c stays below it.
            if (!why.empty() && c < t)
                job.report({(double)c, (double)t, Utf16(entry) + L": " + Utf16(why)});
        }
    }
    if (zip)
        unzClose(zip);
}

}  // namespace

bool StartUnzip(const wchar_t* archive, const wchar_t* prefix, const wchar_t* destination,
                ReportSink report) {
    UnzipJob job{archive != nullptr, archive ? archive : L"", prefix ? prefix : L"",
                 destination ? destination : L"", std::move(report)};
    return StartWorker([job = std::move(job)] { Unzip(job); });
}

static jsValue WKE_CALL js_unzip(jsExecState es) {
    int count = ArgCount(es);
    std::wstring texts[3];
    bool own = count == 3;
    int first = own ? 0 : 1;
    if (count == 4)
        texts[0] = ArgString(es, 0) ? ArgString(es, 0) : L"";
    if (own) {
        wchar_t self[4096];
        DWORD n = GetModuleFileNameW(nullptr, self, 4096);
        texts[0].assign(self, n < 4096 ? n : 4095);
    }
    for (int i = 0; i < 2; ++i)
        texts[1 + i] = ArgString(es, first + i) ? ArgString(es, first + i) : L"";
    bool known = count == 3 || count == 4;
    StartUnzip(known ? texts[0].c_str() : nullptr, texts[1].c_str(), texts[2].c_str(),
               CallbackSink(CallingWindowHandle(es), known ? Arg(es, first + 2) : 0));
    return ResultUndefined();
}

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"unzip", 4, js_unzip},
};
const FunctionList ZipExtractFunctions = kFunctions;
