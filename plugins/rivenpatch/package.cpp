/*
 * Walks a gzip-compressed tar archive held in memory and either only checks its entries or writes
 * them below a folder. GzipReader hands out unpacked bytes strictly in order, and NextEntry turns
 * them into entries. The caller must then consume exactly that entry's data and padding, through
 * Skip or through WriteFileAtomically and SkipPadding, before asking for the next one.
 * ApplyPackage runs CheckPackage first and then starts over with a second reader on the same
 * bytes, so a refused entry late in the archive stops the run before anything is written.
 */
#include "plugins/rivenpatch/package.h"

#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Reads the gzip stream of a package in order.
class GzipReader {
public:
    // Keeps a reference to data and a raw pointer into it, so the string must outlive the reader
    // unchanged. 15 + 16 asks zlib for the largest window and a gzip wrapper.
    explicit GzipReader(const std::string& data) : data_(data) {
        ok_ = inflateInit2(&z_, 15 + 16) == Z_OK;
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z_.avail_in = uInt(std::min<size_t>(data.size(), 1u << 30));
    }
    ~GzipReader() { inflateEnd(&z_); }

    // Exactly n bytes, or false at the end of the stream or on damage.
    bool Read(void* out, size_t n) {
        z_.next_out = static_cast<Bytef*>(out);
        while (n > 0) {
            if (!ok_ || ended_) {
                z_.next_out = nullptr;
                return false;
            }
            z_.avail_out = uInt(std::min<size_t>(n, 1u << 30));
            uInt before = z_.avail_out;
            int rc = inflate(&z_, Z_NO_FLUSH);
            // What this call produced is before - avail_out: with 512 asked for and 200 still
            // free, n drops by 312. It is counted before rc is looked at because the call that
            // reports Z_STREAM_END may also deliver the last bytes.
            n -= before - z_.avail_out;
            if (rc == Z_STREAM_END)
                ended_ = true;
            else if (rc != Z_OK)
                ok_ = false;
        }
        // The stream must not keep a pointer to the caller's buffer after the call.
        z_.next_out = nullptr;
        return true;
    }
    // Measures compressed input, not output; an empty package counts as 1 to avoid dividing by
    // zero.
    double Consumed() const { return data_.empty() ? 1.0 : double(z_.total_in) / double(data_.size()); }

private:
    const std::string& data_;
    z_stream z_{};
    bool ok_ = false, ended_ = false;
};

struct Entry {
    std::string path;
    char type = 0;
    uint64_t size = 0;
};

// Octal text, spaces allowed in front, ended by NUL, a space or the field's edge: "00000001750"
// gives 512 + 7 * 64 + 5 * 8 = 1000. A field without a digit is refused.
bool ParseOctal(const char* field, size_t width, uint64_t& value) {
    value = 0;
    size_t i = 0;
    while (i < width && field[i] == ' ')
        ++i;
    bool any = false;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i, any = true)
        value = value * 8 + uint64_t(field[i] - '0');
    return any && (i == width || field[i] == 0 || field[i] == ' ');
}

// The "path" record of a pax extended header, if any. Each record is
// "<length> <key>=<value>\n" where length, in decimal digits, counts the
// whole record. False when a record is malformed: a length that is not
// plain digits, too short to hold its own digits, the space and the
// newline, or reaching past the records.
bool PaxPath(const std::string& records, std::string& path) {
    size_t at = 0;
    while (at < records.size()) {
        size_t length = 0, digits = 0;
        while (at + digits < records.size() && records[at + digits] >= '0' && records[at + digits] <= '9') {
            // Tested before multiplying, so that a long run of digits cannot wrap length round to
            // a small value.
            if (length > (records.size() - (records[at + digits] - '0')) / 10)
                return false;  // longer than everything left
            length = length * 10 + size_t(records[at + digits] - '0');
            ++digits;
        }
        if (digits == 0 || at + digits >= records.size() || records[at + digits] != ' ' ||
            length < digits + 2 || length > records.size() - at || records[at + length - 1] != '\n')
            return false;
        // For "16 path=a/b.txt\n" length is 16 and digits 2, so 12 characters are taken from
        // offset 3: "path=a/b.txt". The test against digits + 2 above keeps the subtraction from
        // wrapping. With several path records the last one wins.
        std::string record = records.substr(at + digits + 1, length - digits - 2);  // without "\n"
        if (record.rfind("path=", 0) == 0)
            path = record.substr(5);
        at += length;
    }
    return true;
}

// The next entry; false at the end of the archive. A damaged archive sets
// bad.
bool NextEntry(GzipReader& in, Entry& entry, bool& bad) {
    // Lives for one call, so a path from an 'x' header reaches the entry that follows it and no
    // later one.
    std::string paxPath;
    for (;;) {
        char block[512];
        if (!in.Read(block, sizeof block)) {
            bad = true;
            return false;
        }
        bool zero = true;
        for (char c : block)
            zero = zero && c == 0;
        // One all-zero block ends the archive normally; running out of data without one counts as
        // damage.
        if (zero)
            return false;
        unsigned sum = 0;
        // The checksum covers the header with its own eight bytes, 148 to 155, counted as spaces.
        for (int i = 0; i < 512; ++i)
            sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
        uint64_t stored = 0, size = 0;
        if (!ParseOctal(block + 148, 8, stored) || stored != sum || !ParseOctal(block + 124, 12, size) ||
            size > (uint64_t(1) << 40)) {
            bad = true;
            return false;
        }
        // Name and prefix may fill their fields with no NUL, hence strnlen. Prefix "data/maps" and
        // name "a.bin" join to "data/maps/a.bin".
        std::string name(block, strnlen(block, 100));
        if (std::memcmp(block + 257, "ustar", 5) == 0 && block[345])
            name = std::string(block + 345, strnlen(block + 345, 155)) + "/" + name;
        char type = block[156];
        if (type == 'x' || type == 'g') {
            if (size > (1u << 20)) {
                bad = true;
                return false;
            }
            // Data fills whole 512-byte blocks: 600 bytes of records occupy 1024, all of which
            // must be read to reach the next header. The resize below drops the padding. Records
            // of a 'g' header are read past but not used.
            std::string records(size_t((size + 511) / 512 * 512), '\0');
            if (!in.Read(records.data(), records.size())) {
                bad = true;
                return false;
            }
            records.resize(size_t(size));
            if (type == 'x' && !PaxPath(records, paxPath)) {
                bad = true;
                return false;
            }
            continue;
        }
        entry.path = paxPath.empty() ? name : paxPath;
        // Old tar headers mark a regular file with a NUL type; mapping it to '0' leaves callers
        // one value to test.
        entry.type = type == 0 ? '0' : type;
        entry.size = size;
        return true;
    }
}

bool Skip(GzipReader& in, uint64_t size) {
    char buffer[65536];
    uint64_t left = (size + 511) / 512 * 512;
    while (left > 0) {
        size_t n = size_t(std::min<uint64_t>(left, sizeof buffer));
        if (!in.Read(buffer, n))
            return false;
        left -= n;
    }
    return true;
}

std::wstring Utf16(const std::string& s) {
    // Invalid UTF-8 makes this return 0 and the result empty, which is how CheckPackage refuses
    // such names.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(n > 0 ? n : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), w.data(), n);
    return w;
}

std::wstring Target(const std::wstring& folder, std::string path) {
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    std::wstring w = Utf16(path);
    for (wchar_t& c : w)
        if (c == L'/')
            c = L'\\';
    return folder + L"\\" + w;
}

bool MakeFolders(const std::wstring& path) {
    // Searching from 3 passes over a root such as "C:\". For "C:\a\b" the loop tries "C:\a" and
    // ignores its result, since the last call decides.
    for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Writes one file beside its target and renames it into place.
bool WriteFileAtomically(GzipReader& in, const std::wstring& target, uint64_t size) {
    size_t slash = target.find_last_of(L'\\');
    if (slash != std::wstring::npos && !MakeFolders(target.substr(0, slash)))
        return false;
    // Being in the target's own folder, the temporary is on the same volume, so the move is a
    // rename and not a copy.
    std::wstring temp = target + kTemporarySuffix;
    HANDLE h =
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    std::vector<char> buffer(1 << 20);
    uint64_t left = size;
    bool ok = true;
    while (ok && left > 0) {
        size_t n = size_t(std::min<uint64_t>(left, buffer.size()));
        DWORD wrote = 0;
        ok =
            in.Read(buffer.data(), n) && WriteFile(h, buffer.data(), DWORD(n), &wrote, nullptr) && wrote == n;
        left -= n;
    }
    // Flushed before the rename, so that the target's name does not come to stand for data still
    // unwritten. After a failure the temporary is deleted and the old target remains.
    ok = ok && FlushFileBuffers(h);
    CloseHandle(h);
    ok = ok && MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok)
        DeleteFileW(temp.c_str());
    return ok;
}

bool SkipPadding(GzipReader& in, uint64_t size) {
    char pad[512];
    // A size of 600 leaves 88 bytes in its last block, so 424 follow; the outer % turns 512 into 0
    // for exact multiples.
    size_t n = size_t((512 - size % 512) % 512);
    return n == 0 || in.Read(pad, n);
}

}  // namespace

bool IsSafeRelativePath(const std::string& path) {
    // A colon would name a drive or an alternate data stream, and a backslash is a separator that
    // the loop below does not split on.
    if (path.empty() || path[0] == '/' || path.find('\\') != std::string::npos ||
        path.find(':') != std::string::npos)
        return false;
    std::string p = path;
    if (p.back() == '/')
        p.pop_back();  // a folder
    size_t start = 0;
    bool first = true;
    for (;;) {
        size_t end = p.find('/', start);
        std::string part = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Windows drops trailing dots and spaces, so "a." would open "a".
        if (part.empty() || part == "." || part == ".." || part.back() == '.' || part.back() == ' ')
            return false;
        for (unsigned char c : part)
            if (c < 32 || std::strchr("<>\"|?*", c))
                return false;
        // A device name counts with an extension too: "con.txt" has the stem "CON" and is refused.
        std::string stem = part.substr(0, part.find('.'));
        for (char& c : stem)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        static const char* const reserved[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                               "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                               "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
        for (const char* r : reserved)
            if (stem == r)
                return false;
        if (first) {
            // Compared in lower case because Windows file names ignore case.
            std::string lower = part;
            for (char& c : lower)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            if (lower == ".rivenpatch")
                return false;
            first = false;
        }
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

PackageResult CheckPackage(const std::string& package, std::string& problem) {
    {
        GzipReader in(package);
        Entry e;
        bool bad = false;
        int count = 0;
        while (NextEntry(in, e, bad)) {
            ++count;
            // Only regular files ('0') and folders ('5') pass; links and the other tar types are
            // refused.
            if ((e.type != '0' && e.type != '5') || !IsSafeRelativePath(e.path) || Utf16(e.path).empty()) {
                problem = "refused entry: " + e.path;
                return PackageResult::Invalid;
            }
            if (!Skip(in, e.size)) {
                bad = true;
                break;
            }
        }
        if (bad) {
            problem = "damaged package";
            return PackageResult::Invalid;
        }
    }
    return PackageResult::Applied;
}

PackageResult ApplyPackage(const std::string& package, const std::wstring& folder,
                           const std::function<void(double)>& progress, std::string& problem) {
    // First pass: every entry must be one we may write.
    PackageResult checked = CheckPackage(package, problem);
    if (checked != PackageResult::Applied)
        return checked;
    // Second pass: write.
    GzipReader in(package);
    Entry e;
    bool bad = false;
    while (NextEntry(in, e, bad)) {
        std::wstring target = Target(folder, e.path);
        if (e.type == '5') {
            if (!MakeFolders(target)) {
                problem = "cannot create folder " + e.path;
                return PackageResult::Failed;
            }
            if (!Skip(in, e.size))
                return PackageResult::Failed;
        } else if (!WriteFileAtomically(in, target, e.size) || !SkipPadding(in, e.size)) {
            problem = "cannot write " + e.path;
            return PackageResult::Failed;
        }
        // Reported once per entry, so the value stands still while one large file is written.
        if (progress)
            progress(in.Consumed());
    }
    if (bad) {
        problem = "damaged package";
        return PackageResult::Failed;
    }
    if (progress)
        progress(1.0);
    return PackageResult::Applied;
}
