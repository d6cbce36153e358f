// The pack functions as pages call them: wke_FILE_add_path, ReadUTF8File,
// WriteUTF8File.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host/bridge/bridge.h"
#include "host/base/file_helpers.h"
#include "pack/resource_pack.h"
#include "tests/support/script_host.h"

namespace {

std::wstring Escaped(const std::wstring& path) {
    std::wstring out;
    for (wchar_t c : path) {
        if (c == L'\\')
            out += L"\\\\";
        else
            out += c;
    }
    return out;
}

std::string FileBytes(const std::wstring& path) {
    uint64_t size = ReadFileRegion(path.c_str(), nullptr, 0, 0);
    if (size == kFileFailure)
        return "<missing>";
    std::string bytes(static_cast<size_t>(size), '\0');
    ReadFileRegion(path.c_str(), bytes.data(), 0, static_cast<uint32_t>(size));
    return bytes;
}

class PackFunctions : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(qvtest::StartScriptHost());
        std::wstring fixtures = Escaped(qvtest::TestDirectory() + L"\\fixtures\\");
        qvtest::RunScript(L"wke_FILE_add_path('" + fixtures + L"front.zip', 0)");
    }
};

TEST_F(PackFunctions, ReadUTF8File) {
    struct Case {
        const wchar_t* name;
        const wchar_t* text;
    } cases[] = {
        {L"js/down.js", L"front down"}, {L"JS\\\\DOWN.JS", L"front down"},
        {L"bom.txt", L"with bom"},                     // the byte order mark is dropped
        {L"short.txt", L"\u00e9"},                     // shorter than a mark: unchanged
        {L"no/such/file.txt", L""},     {L"js", L""},  // a directory entry
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qvtest::RunScript(std::wstring(L"ReadUTF8File('") + c.name + L"')"), c.text) << c.name;
    }
}

TEST_F(PackFunctions, AddPathFrontOrBack) {
    std::wstring fixtures = Escaped(qvtest::TestDirectory() + L"\\fixtures\\");
    EXPECT_EQ(qvtest::RunScript(L"wke_FILE_add_path('" + fixtures + L"back.zip', 2)"), L"undefined");
    EXPECT_EQ(qvtest::RunScript(L"ReadUTF8File('shared.txt')"), L"front");  // 2 is not 1: at the back
    qvtest::RunScript(L"wke_FILE_add_path('" + fixtures + L"back.zip', 1)");
    EXPECT_EQ(qvtest::RunScript(L"ReadUTF8File('shared.txt')"), L"back");
}

TEST_F(PackFunctions, WriteUTF8FileCreatesParentsAndCountsTheMark) {
    std::wstring root = qvtest::ScratchDirectory(L"write");
    std::wstring path = root + L"\\x\\y\\z.json";
    std::wstring result = qvtest::RunScript(L"WriteUTF8File('" + Escaped(path) + L"', '{\"a\":\"\u00e9\"}')");
    EXPECT_EQ(result, L"13");  // 3 + 10 bytes of UTF-8
    EXPECT_EQ(FileBytes(path), "\xef\xbb\xbf{\"a\":\"\xc3\xa9\"}");
    // Rewriting truncates; an empty text leaves just the mark.
    EXPECT_EQ(qvtest::RunScript(L"WriteUTF8File('" + Escaped(path) + L"', '')"), L"3");
    EXPECT_EQ(FileBytes(path), "\xef\xbb\xbf");
    // Read back through the plain pass, without the mark.
    qvtest::RunScript(L"WriteUTF8File('" + Escaped(path) + L"', 'round trip')");
    EXPECT_EQ(qvtest::RunScript(L"ReadUTF8File('" + Escaped(path) + L"')"), L"round trip");
}

TEST_F(PackFunctions, WriteUTF8FileFailureIsNotACount) {
    std::wstring dir = qvtest::ScratchDirectory(L"unwritable");
    // A path whose "file" is an existing directory cannot be written.
    std::wstring result = qvtest::RunScript(L"WriteUTF8File('" + Escaped(dir) + L"', 'text')");
    EXPECT_EQ(result, L"18446744073709552000");  // all ones as a number
}

}  // namespace
