// Update packages of the updater plugin: which archive paths may be
// written, a package applied file by file, and packages refused whole.
#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugins/rivenpatch/package.h"
#include "tests/support/scratch.h"

namespace {

// A ustar archive, built entry by entry.
struct Tar {
    // Uncompressed archive without its end marker, which Gzip() adds to a copy. Between entries
    // the length stays a multiple of 512, so a test can work out where a header starts and damage
    // it.
    std::string bytes;

    // Fills the fixed ustar offsets with zero-padded octal text. A name over 100 bytes is cut, and
    // one of exactly 100 has no terminator; longer names go through PaxFile().
    void Header(const std::string& name, char type, size_t size) {
        char h[512] = {};
        std::memcpy(h, name.data(), std::min<size_t>(name.size(), 100));
        std::snprintf(h + 100, 8, "%07o", 0644);
        std::snprintf(h + 108, 8, "%07o", 0);
        std::snprintf(h + 116, 8, "%07o", 0);
        std::snprintf(h + 124, 12, "%011llo", static_cast<unsigned long long>(size));
        std::snprintf(h + 136, 12, "%011o", 0);
        h[156] = type;
        // The literal is split because "\000" would be read as a single octal escape, losing the
        // two version digits after the terminator.
        std::memcpy(h + 257,
                    "ustar\0"
                    "00",
                    8);
        // The checksum is taken with its own field read as eight spaces, so this must come before
        // the sum. The bytes are added unsigned, as UTF-8 names would otherwise count negative.
        // Six digits and a terminator then replace seven of the spaces.
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : h)
            sum += c;
        std::snprintf(h + 148, 8, "%06o", sum);
        bytes.append(h, 512);
    }
    void Data(const std::string& data) {
        bytes += data;
        // Pads to the next 512-byte block: 3 bytes get 509 zeros. The outer remainder turns a
        // padding of 512 into 0, so empty data and exact multiples add no extra block.
        bytes.append((512 - data.size() % 512) % 512, '\0');
    }
    Tar& File(const std::string& name, const std::string& data, char type = '0') {
        Header(name, type, data.size());
        Data(data);
        return *this;
    }
    // A name through a pax extended header (UTF-8, any length).
    // A pax header holding these records as they are (well-formed or not).
    Tar& PaxRecords(const std::string& records) {
        // The records apply to the entry that follows, so a reader that honours a path record
        // never uses "ignored-name".
        Header("PaxHeader", 'x', records.size());
        Data(records);
        return File("ignored-name", "x");
    }
    Tar& PaxFile(const std::string& name, const std::string& data) {
        std::string record = " path=" + name + "\n";
        size_t length = record.size();
        // A pax record starts with its own length, digits included. For "../x.dll" the rest is 15
        // bytes, and two digits make 17. The inner sum covers the digits tipping the length over a
        // power of ten: 98 plus 2 is 100, which needs three digits, so the result is 101.
        length += std::to_string(length + std::to_string(length).size()).size();
        std::string pax = std::to_string(length) + record;
        Header("PaxHeader", 'x', pax.size());
        Data(pax);
        return File("ignored-name", data);
    }
    std::string Gzip() const {
        // Two zero blocks end a tar archive.
        std::string full = bytes + std::string(1024, '\0');
        z_stream z{};
        // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own. The
        // output buffer is sized from deflateBound, so one Z_FINISH call completes the stream.
        deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        std::string out(deflateBound(&z, uLong(full.size())) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(full.data());
        z.avail_in = uInt(full.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }
};

// A missing file gives a marker text rather than an empty string, so that a check for an empty
// file cannot pass when the file was never created.
std::string Slurp(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "(missing)";
    char buf[4096];
    DWORD got = 0;
    std::string s;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got)
        s.append(buf, got);
    CloseHandle(h);
    return s;
}

// Replaces any existing content, but the parent directory must already exist.
void Put(const std::wstring& path, const std::string& data) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD wrote = 0;
    ::WriteFile(h, data.data(), DWORD(data.size()), &wrote, nullptr);
    CloseHandle(h);
}

}  // namespace

TEST(RpPackage, SafeRelativePaths) {
    // Several rows are near misses of each other: dots inside a name pass while a ".." component
    // does not, and .rivenpatch is refused in any letter case, but only as the first component.
    // Colons, device names and trailing dots or spaces are refused because Windows gives them a
    // meaning of their own.
    struct Case {
        const char* path;
        bool safe;
    } cases[] = {
        {"game.exe", true},
        {"data/levels/1.bin", true},
        {"data/", true},
        {"\xe5\x85\xb3\xe5\x8d\xa1.bin", true},
        {"a..b", true},
        {"", false},
        {"/etc/passwd", false},
        {"../up.dll", false},
        {"data/../../up.dll", false},
        {"data/./x", false},
        {"data//x", false},
        {"C:/Windows/x.dll", false},
        {"c:x", false},
        {"file.txt:stream", false},
        {"data\\..\\x", false},
        {"NUL", false},
        {"data/com1.txt", false},
        {"trailing.", false},
        {"trailing ", false},
        {"bad?name", false},
        {".rivenpatch/version", false},
        {".RivenPatch/x", false},
        {"data/.rivenpatch", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSafeRelativePath(c.path), c.safe) << c.path;
}

TEST(RpPackage, AppliesEveryFileAndOverwritesStaleTemporaries) {
    std::wstring dir = qvtest::ScratchDirectory(L"rp_apply");
    // The package has an entry for this directory too, so one that already exists must not count
    // as an error.
    CreateDirectoryW((dir + L"\\data").c_str(), nullptr);
    Put(dir + L"\\game.exe", "old exe");
    Put(dir + L"\\keep.txt", "not in the package");
    Put(dir + L"\\game.exe.rpnew", "half of a killed write");
    std::string big(300000, 'x');
    // Multiplying by 7 repeats every 256 bytes; the slow second term shifts the pattern, so a
    // block written twice or in the wrong place shows up. Byte 0 is 0, byte 1024 is 1.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + i / 1000);
    // No entry creates deep/er, so its parents have to be made for the file itself.
    std::string package = Tar()
                              .File("game.exe", "new exe")
                              .File("data/", "", '5')
                              .File("data/level.bin", big)
                              .PaxFile("data/\xe5\x85\xb3\xe5\x8d\xa1.txt", "utf-8 name")
                              .File("deep/er/empty.bin", "")
                              .Gzip();
    std::vector<double> progress;
    std::string problem;
    ASSERT_EQ(ApplyPackage(
                  package, dir, [&](double p) { progress.push_back(p); }, problem),
              PackageResult::Applied)
        << problem;
    EXPECT_EQ(Slurp(dir + L"\\game.exe"), "new exe");
    EXPECT_EQ(Slurp(dir + L"\\data\\level.bin"), big);
    // The same two characters as the UTF-8 bytes in the package, which shows that the pax path was
    // used and converted.
    EXPECT_EQ(Slurp(dir + L"\\data\\\x5173\x5361.txt"), "utf-8 name");
    EXPECT_EQ(Slurp(dir + L"\\deep\\er\\empty.bin"), "");
    EXPECT_EQ(Slurp(dir + L"\\keep.txt"), "not in the package");
    EXPECT_EQ(GetFileAttributesW((dir + L"\\game.exe.rpnew").c_str()), INVALID_FILE_ATTRIBUTES);
    // Fatal, since back() on an empty vector is undefined.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress[i - 1], progress[i]);
}

// A package with one entry that must not be written, or damaged anywhere,
// writes nothing at all, not even the good entries before it.
TEST(RpPackage, RefusedPackagesWriteNothing) {
    std::string good = Tar().File("game.exe", "new").File("data/a.bin", "aaa").Gzip();
    std::string truncated = good.substr(0, good.size() / 2);
    std::string corrupt = Tar().File("game.exe", "new").File("data/a.bin", "aaa").bytes;
    // The first entry takes 1024 bytes, a header and one padded block, so this is byte 6 of the
    // second name. The '.' of "data/a.bin" becomes '{', still legal in a Windows file name, which
    // leaves the checksum as the fault.
    corrupt[1030] ^= 0x55;  // the second header's name: its checksum fails
    // The pax rows build on "6 a=b\n", which really is 6 bytes long. 4294967290 is 2^32 - 6, so it
    // becomes -6 when cut to 32 bits. "10 path=xy" has the right length but ends in a letter where
    // the newline belongs.
    struct Case {
        const char* what;
        std::string package;
    } cases[] = {
        {"traversal", Tar().File("game.exe", "new").File("../outside.dll", "x").Gzip()},
        {"absolute", Tar().File("game.exe", "new").File("/outside.dll", "x").Gzip()},
        {"own state", Tar().File("game.exe", "new").File(".rivenpatch/version", "99").Gzip()},
        {"symbolic link", Tar().File("game.exe", "new").File("link", "", '2').Gzip()},
        {"hard link", Tar().File("game.exe", "new").File("link", "", '1').Gzip()},
        {"pax traversal", Tar().File("game.exe", "new").PaxFile("../x.dll", "x").Gzip()},
        // Record lengths that went backwards made the walk endless.
        {"pax length negative", Tar().File("game.exe", "new").PaxRecords("6 a=b\n-6 path=x\n").Gzip()},
        {"pax length wraps 32 bits",
         Tar().File("game.exe", "new").PaxRecords("6 a=b\n4294967290 path=x\n").Gzip()},
        {"pax length past the records", Tar().File("game.exe", "new").PaxRecords("99 path=x\n").Gzip()},
        {"pax length too short", Tar().File("game.exe", "new").PaxRecords("3 path=x\n").Gzip()},
        {"pax record without newline", Tar().File("game.exe", "new").PaxRecords("10 path=xy").Gzip()},
        {"truncated", truncated},
        {"bad checksum", Tar{corrupt}.Gzip()},
        {"not gzip", "PK\x03\x04 not a package"},
        {"empty", ""},
    };
    std::wstring dir = qvtest::ScratchDirectory(L"rp_refused");
    for (const Case& c : cases) {
        // Restored for each case, so that an earlier overwrite cannot affect this one. The data
        // directory is not cleared: if one case leaves it behind, the later ones fail as well, and
        // the first failure is the one to look at.
        Put(dir + L"\\game.exe", "old");
        std::string problem;
        EXPECT_EQ(ApplyPackage(c.package, dir, nullptr, problem), PackageResult::Invalid) << c.what;
        EXPECT_FALSE(problem.empty()) << c.what;
        EXPECT_EQ(Slurp(dir + L"\\game.exe"), "old") << c.what;
        EXPECT_EQ(GetFileAttributesW((dir + L"\\data").c_str()), INVALID_FILE_ATTRIBUTES) << c.what;
        EXPECT_EQ(GetFileAttributesW((dir + L"\\..\\outside.dll").c_str()), INVALID_FILE_ATTRIBUTES)
            << c.what;
    }
}

// A file that cannot be replaced stops the apply: the file stays whole and
// no temporary is left beside it.
TEST(RpPackage, UnwritableTargetFailsCleanly) {
    std::wstring dir = qvtest::ScratchDirectory(L"rp_locked");
    Put(dir + L"\\locked.dll", "old");
    // Sharing only reads keeps others from writing, deleting or renaming over the file while the
    // handle is open, so it has to stay open until ApplyPackage returns.
    HANDLE hold = CreateFileW((dir + L"\\locked.dll").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hold, INVALID_HANDLE_VALUE);
    std::string problem;
    // The package itself is valid, hence Failed and not Invalid. The good entry comes first so
    // that the replacement fails partway through.
    EXPECT_EQ(ApplyPackage(Tar().File("a.txt", "a").File("locked.dll", "new").Gzip(), dir, nullptr, problem),
              PackageResult::Failed);
    CloseHandle(hold);
    EXPECT_EQ(Slurp(dir + L"\\locked.dll"), "old");
    // Files written before the failure stay in place; an apply that fails is not rolled back.
    EXPECT_EQ(Slurp(dir + L"\\a.txt"), "a");
    EXPECT_EQ(GetFileAttributesW((dir + L"\\locked.dll.rpnew").c_str()), INVALID_FILE_ATTRIBUTES);
}
