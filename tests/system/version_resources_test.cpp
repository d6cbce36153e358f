// Stamping executables with a version block and reading their strings back:
// the block compared byte for byte with one laid out here independently,
// every string read back through the version API, the stamped program still
// running, and files that cannot be stamped left as they were.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "system/version_resources.h"
#include "tests/support/scratch.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The result has no trailing backslash, so callers add one before the file name.
std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p = path;
    return p.substr(0, p.rfind(L'\\'));
}

// Binary mode keeps line ends and a Ctrl-Z byte as they are. A file that cannot be opened gives an
// empty vector, not an error.
Bytes FileBytes(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Used for failure messages; characters outside ASCII become question marks, so the result is no
// good for comparing.
std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w)
        s += c < 128 ? (char)c : '?';
    return s;
}

// ---- An independent layout of the block ----
// A node: header, key, pad, value; a node with children then has a pad and
// each child followed by a pad, all counted in its length. A node without
// children ends at its value.
struct Node {
    std::wstring key;
    // 1 marks a text value, 0 a binary one.
    uint16_t type;
    Bytes value;
    uint16_t valueLength;
    std::vector<Node> children;
};

// Low byte first; with Put32 writing the low half first, 0xFEEF04BD comes out as BD 04 EF FE.
void Put16(Bytes& b, uint16_t v) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
// Pads relative to the start of this buffer. That also holds for nested nodes, since each child is
// laid out in its own buffer and then appended at a multiple of 4.
void PadTo4(Bytes& b) {
    while (b.size() % 4)
        b.push_back(0);
}
// wchar_t is a UTF-16 unit on Windows, so a surrogate pair passes through as two units. "ab" gives
// 6 bytes with its terminator.
Bytes Utf16z(const std::wstring& s) {
    Bytes b;
    for (wchar_t c : s)
        Put16(b, c);
    Put16(b, 0);
    return b;
}

// The six header bytes stay zero until the end, when the length is known. For Translation: 6 bytes
// of header and 24 of key make 30, padded to 32, and the 4-byte value brings the length to 36.
Bytes Serialize(const Node& n) {
    Bytes b(6, 0);
    Bytes key = Utf16z(n.key);
    b.insert(b.end(), key.begin(), key.end());
    PadTo4(b);
    b.insert(b.end(), n.value.begin(), n.value.end());
    if (!n.children.empty()) {
        PadTo4(b);
        for (const Node& child : n.children) {
            Bytes c = Serialize(child);
            b.insert(b.end(), c.begin(), c.end());
            // This pad counts in the parent's length but not in the child's. OriginalFilename with
            // the value "ab" says 46 in its own header and takes 48 bytes here.
            PadTo4(b);
        }
    }
    b[0] = b.size() & 0xFF;
    b[1] = b.size() >> 8;
    b[2] = n.valueLength & 0xFF;
    b[3] = n.valueLength >> 8;
    // The types used are 0 and 1, so the high byte, b[5], can stay zero.
    b[4] = n.type;
    return b;
}

Bytes ExpectedBlock(const VersionStrings& s, uint32_t fileMs, uint32_t fileLs, uint32_t productMs,
                    uint32_t productLs) {
    Bytes fixed;
    // Thirteen 32-bit words make the 52 bytes that the root node gives as its value length.
    for (uint32_t v : {0xFEEF04BDu, 0x00010000u, fileMs, fileLs, productMs, productLs, 0x3Fu, 0u, 0x00040004u,
                       1u, 0u, 0u, 0u})
        Put32(fixed, v);
    Node table{L"00090001", 1, {}, 0, {}};
    // The blocks are compared byte for byte, so this order has to match the one BuildVersionBlock
    // writes.
    const std::pair<const wchar_t*, std::wstring> strings[] = {
        {L"LegalCopyright", s.legalCopyright},   {L"OriginalFilename", s.originalFilename},
        {L"FileVersion", s.fileVersion},         {L"ProductName", s.productName},
        {L"InternalName", s.internalName},       {L"CompanyName", s.companyName},
        {L"FileDescription", s.fileDescription}, {L"ProductVersion", s.productVersion},
    };
    // The length includes the terminator, so an empty string still has length 1 and a two-byte
    // value.
    for (const auto& [key, value] : strings)
        table.children.push_back({key, 1, Utf16z(value), (uint16_t)(value.size() + 1), {}});
    Bytes translation;
    // The same pair, 9 and 1, forms the table's name 00090001 in hexadecimal. Readers build the
    // path to the strings from this pair, so the two must agree.
    Put16(translation, 9);
    Put16(translation, 1);
    Node root{L"VS_VERSION_INFO",
              0,
              fixed,
              52,
              {{L"StringFileInfo", 1, {}, 0, {table}},
               {L"VarFileInfo", 1, {}, 0, {{L"Translation", 0, translation, 4, {}}}}}};
    return Serialize(root);
}

// The raw RT_VERSION resource 1 of a file in a language, or nothing.
Bytes VersionResource(const std::wstring& path, WORD language) {
    // Loading as a data file maps the image without running any of its code.
    HMODULE image = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!image)
        return {};
    Bytes bytes;
    if (HRSRC found = FindResourceExW(image, RT_VERSION, MAKEINTRESOURCEW(1), language)) {
        const uint8_t* data = static_cast<const uint8_t*>(LockResource(LoadResource(image, found)));
        // The pointer leads into the mapped image, so the bytes are copied out before FreeLibrary
        // unmaps it.
        bytes.assign(data, data + SizeofResource(image, found));
    }
    FreeLibrary(image);
    return bytes;
}

// Returns the child's exit code. Failures get values unlike the 7 expected below: 1000 plus the
// error if it does not start, 999 if the code cannot be read, and 259 (STILL_ACTIVE) if it still
// runs after 30 seconds.
DWORD RunChild(const std::wstring& exe, const wchar_t* args) {
    std::wstring line = L"\"" + exe + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 1000 + GetLastError();
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 999;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

std::wstring Repeat(const std::wstring& unit, size_t n) {
    std::wstring s;
    while (n--)
        s += unit;
    return s;
}

}  // namespace

TEST(VersionResources, VersionQuads) {
    struct Case {
        const wchar_t* text;
        // ms holds the first two parts and ls the last two, the earlier part in the high 16 bits.
        uint32_t ms, ls;
    } cases[] = {
        {L"1.2.3.4", 0x00010002, 0x00030004},
        {L"70000.1.1.1", (4464u << 16) + 1, 0x00010001},  // low 16 bits of each part
        {L"1.2", 0x00010002, 0},
        {L"1.2.x.4", 0x00010002, 0},  // reading stops at the first part that does not parse
        {L"", 0, 0},
        {L"v1.2.3.4", 0, 0},
        {L" 7. 8.9.10", 0x00070008, 0x0009000A},  // blanks before a number are skipped
        {L"-1.0.0.0", 0xFFFF0000, 0},
        {L"1.2.3.4.5", 0x00010002, 0x00030004},
    };
    for (const Case& c : cases) {
        // Starting from 1 shows that the function sets both numbers even when nothing parses; the
        // expected zeros could otherwise be leftovers.
        uint32_t ms = 1, ls = 1;
        ParseVersionQuad(c.text, ms, ls);
        EXPECT_EQ(ms, c.ms) << Narrow(c.text);
        EXPECT_EQ(ls, c.ls) << Narrow(c.text);
    }
}

TEST(VersionResources, StampedBlocksAreExactAndReadBack) {
    std::wstring dir = qvtest::ScratchDirectory(L"stamp");
    std::wstring child = ProgramFolder() + L"\\child.exe";
    struct Case {
        const char* what;
        VersionStrings strings;
    } cases[] = {
        {"all empty", {}},
        {"typical",
         {L"(c) 2026 Quorvane", L"quorvanebox.exe", L"1.2.3.4", L"Quorvane Box", L"qvbox", L"Quorvane",
          L"Game box", L"70000.1.1.1"}},
        {"every length modulo 4", {L"a", L"ab", L"abc", L"abcd", L"abcde", L"abcdef", L"abcdefg", L"2.0"}},
        {"non-ASCII",
         {L"\u00a9 Qu\u00f6rvane", L"\u6e38\u620f.exe", L"3.0.1.2", L"\u6e38\u620f\u76d2\u5b50",
          L"\xD83C\xDFAE pad", L"\u0421\u0435\u0440\u0432\u0435\u0440", L"\"quoted\" \\ back\tslash",
          L"4.5.6.7"}},
        {"long strings",
         {Repeat(L"c", 3000), Repeat(L"o", 2001), L"9.8.7.6", Repeat(L"\u00e9", 4002), Repeat(L"i", 1),
          Repeat(L"x", 2500), Repeat(L"d", 3333), L"1.0.0.1"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new file per case means that each stamp starts from the unstamped child.
        std::wstring exe = dir + L"\\stamped" + std::to_wstring(n++) + L".exe";
        ASSERT_TRUE(CopyFileW(child.c_str(), exe.c_str(), FALSE));
        ASSERT_TRUE(StampVersion(exe.c_str(), c.strings));

        uint32_t fileMs, fileLs, productMs, productLs;
        // The expected numbers come from ParseVersionQuad itself, so this test checks where they
        // land, while VersionQuads checks their values. The string keeps its own text: 70000.1.1.1
        // is stored as written, although the fixed part holds 4464 for its first number.
        ParseVersionQuad(c.strings.fileVersion, fileMs, fileLs);
        ParseVersionQuad(c.strings.productVersion, productMs, productLs);
        Bytes expected = ExpectedBlock(c.strings, fileMs, fileLs, productMs, productLs);
        // The builder's result and the resource in the file are compared separately, which tells a
        // wrong layout from a wrong write.
        EXPECT_EQ(BuildVersionBlock(c.strings), expected);
        EXPECT_EQ(VersionResource(exe, 1033), expected);

        const std::pair<const wchar_t*, const std::wstring*> names[] = {
            {L"CompanyName", &c.strings.companyName},
            {L"ProductName", &c.strings.productName},
            {L"InternalName", &c.strings.internalName},
            {L"OriginalFilename", &c.strings.originalFilename},
            {L"FileDescription", &c.strings.fileDescription},
            {L"FileVersion", &c.strings.fileVersion},
            {L"ProductVersion", &c.strings.productVersion},
            {L"LegalCopyright", &c.strings.legalCopyright},
        };
        for (const auto& [name, value] : names) {
            std::optional<std::wstring> read = ReadVersionString(exe.c_str(), name);
            // Must stop here on a missing string, because the next line dereferences the optional.
            ASSERT_TRUE(read.has_value()) << Narrow(name);
            EXPECT_EQ(*read, *value) << Narrow(name);
        }
        EXPECT_FALSE(ReadVersionString(exe.c_str(), L"Comments").has_value());

        // The shell's fixed version, through the version API.
        DWORD ignored = 0, size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
        std::vector<uint8_t> info(size);
        ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        // The pointer received leads into info, which therefore has to stay alive while fixed is
        // read.
        ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        EXPECT_EQ(fixed->dwFileVersionMS, fileMs);
        EXPECT_EQ(fixed->dwFileVersionLS, fileLs);

        // The stamped program still runs.
        EXPECT_EQ(RunChild(exe, L"0 7"), 7u);
    }
}

TEST(VersionResources, ReadsTheFirstTranslationThatHoldsTheName) {
    std::wstring fixture = ProgramFolder() + L"\\version_fixture.dll";
    // An empty optional never equals a text, so these comparisons also fail when nothing is found.
    EXPECT_EQ(ReadVersionString(fixture.c_str(), L"FileDescription"), L"English description");
    EXPECT_EQ(ReadVersionString(fixture.c_str(), L"Comments"), L"only in the second");
    EXPECT_FALSE(ReadVersionString(fixture.c_str(), L"ProductName").has_value());
    std::wstring child = ProgramFolder() + L"\\child.exe";
    EXPECT_FALSE(ReadVersionString(child.c_str(), L"FileVersion").has_value());  // no version resource
    EXPECT_FALSE(ReadVersionString(L"C:\\no\\such\\file.exe", L"FileVersion").has_value());

    // Stamping adds language 1033 beside the existing 2052 resource.
    std::wstring dir = qvtest::ScratchDirectory(L"languages");
    std::wstring copy = dir + L"\\fixture.dll";
    ASSERT_TRUE(CopyFileW(fixture.c_str(), copy.c_str(), FALSE));
    // Taken before stamping, to show afterwards that the existing resource kept its exact bytes.
    // The check that it is not empty keeps that comparison from passing on two empty results.
    Bytes chinese = VersionResource(copy, 2052);
    ASSERT_FALSE(chinese.empty());
    VersionStrings s;
    s.fileVersion = L"2.0.0.0";
    ASSERT_TRUE(StampVersion(copy.c_str(), s));
    EXPECT_EQ(VersionResource(copy, 2052), chinese);
    EXPECT_EQ(VersionResource(copy, 1033), BuildVersionBlock(s));
}

TEST(VersionResources, FilesThatCannotBeStampedStayUnchanged) {
    std::wstring dir = qvtest::ScratchDirectory(L"unchanged");
    std::wstring child = ProgramFolder() + L"\\child.exe";
    std::wstring readOnly = dir + L"\\read_only.exe", text = dir + L"\\text.exe", big = dir + L"\\big.exe";
    ASSERT_TRUE(CopyFileW(child.c_str(), readOnly.c_str(), FALSE));
    ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is used. It begins with MZ, so a look at the first two bytes is not enough to refuse it.
    std::ofstream(text.c_str(), std::ios::binary) << "MZ but not a program at all";
    ASSERT_TRUE(CopyFileW(child.c_str(), big.c_str(), FALSE));

    VersionStrings ordinary;
    ordinary.fileVersion = L"1.0.0.0";
    VersionStrings tooLong;
    // 40000 characters take 80000 bytes, while a 16-bit length ends at 65535. The builder reports
    // this with an empty block.
    tooLong.fileDescription = Repeat(L"x", 40000);  // beyond the format's 16-bit lengths
    EXPECT_TRUE(BuildVersionBlock(tooLong).empty());

    struct Case {
        const char* what;
        std::wstring path;
        // A reference, so ordinary and tooLong have to outlive the table of cases.
        const VersionStrings& strings;
    } cases[] = {
        {"read-only", readOnly, ordinary},
        {"not a program", text, ordinary},
        {"block too long", big, tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole content is compared, so a refused stamp that had already written part of the
        // file would show.
        Bytes before = FileBytes(c.path);
        EXPECT_FALSE(StampVersion(c.path.c_str(), c.strings));
        EXPECT_EQ(FileBytes(c.path), before);
    }
    std::wstring missing = dir + L"\\missing.exe";
    // A missing file is refused as well, and must not be created by the attempt.
    EXPECT_FALSE(StampVersion(missing.c_str(), ordinary));
    EXPECT_EQ(GetFileAttributesW(missing.c_str()), INVALID_FILE_ATTRIBUTES);
    // Windows does not delete read-only files, so the attribute is cleared to let the scratch
    // folder be removed.
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}
