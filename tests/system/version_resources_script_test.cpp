// Version resources as pages call them: which argument lands in which
// string, the results, and the undefined answers.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/js_literal.h"
#include "tests/support/script_host.h"

using qvtest::RunScript;

TEST(VersionResourcesScript, StampAndReadBack) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    std::wstring dir = qvtest::ScratchDirectory(L"stamp");
    std::wstring exe = dir + L"\\stamped.exe";
    // Stamping rewrites the file, so the test works on a copy.
    ASSERT_TRUE(CopyFileW((qvtest::TestDirectory() + L"\\child.exe").c_str(), exe.c_str(), FALSE));
    // The result is spliced into the scripts without quotes, so it has to be a complete literal
    // with its backslashes escaped.
    std::wstring file = Js(exe);

    EXPECT_EQ(RunScript(L"typeof GetPEFileVerInfo(" + file + L", 'FileVersion')"), L"undefined");
    // The setter answers undefined on success too, so only reading back shows that it worked. The
    // arguments come in the order in which the names are listed in the next script.
    EXPECT_EQ(
        RunScript(L"typeof SetPEFileVerInfo(" + file +
                  L", 'Company', 'Product', 'internal', 'original.exe', 'Description \u00e9', '1.2.3.4', "
                  L"'5.6.7.8', '(c) Copyright')"),
        L"undefined");
    EXPECT_EQ(
        RunScript(L"['CompanyName', 'ProductName', 'InternalName', 'OriginalFilename', 'FileDescription', "
                  L"'FileVersion', 'ProductVersion', 'LegalCopyright'].map(function(n) { return "
                  L"GetPEFileVerInfo(" +
                  file + L", n); }).join('|')"),
        L"Company|Product|internal|original.exe|Description \u00e9|1.2.3.4|5.6.7.8|(c) Copyright");
    EXPECT_EQ(RunScript(L"typeof GetPEFileVerInfo(" + file + L", 'Comments')"), L"undefined");

    // Fewer arguments: the missing ones are converted like any value.
    EXPECT_EQ(RunScript(L"SetPEFileVerInfo(" + file + L", 'Only company'); GetPEFileVerInfo(" + file +
                        L", 'CompanyName') + ',' + GetPEFileVerInfo(" + file + L", 'LegalCopyright')"),
              L"Only company,undefined");

    std::wstring missing = Js(dir + L"\\missing.exe");
    EXPECT_EQ(RunScript(L"typeof GetPEFileVerInfo(" + missing + L", 'FileVersion')"), L"undefined");
    EXPECT_EQ(
        RunScript(L"typeof SetPEFileVerInfo(" + missing + L", 'a', 'b', 'c', 'd', 'e', '1.0', '1.0', 'f')"),
        L"undefined");
    // The failed calls must not have created the file either.
    EXPECT_EQ(GetFileAttributesW((dir + L"\\missing.exe").c_str()), INVALID_FILE_ATTRIBUTES);
}
