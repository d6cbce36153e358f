// Registry, INI files, special folders, shell file operations and shortcuts
// as pages call them.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "tests/support/script_host.h"
#include "tests/support/js_literal.h"

using qvtest::RunScript;

TEST(RegistryScript, TarnlinkKeysAndLongValues) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    // Already a quoted script literal, so it is pasted in without Js. The root 0x80000001 used
    // with it is HKEY_CURRENT_USER.
    const std::wstring key = L"'Software\\\\Classes\\\\tarnlink'";
    // Removes what an interrupted run may have left, so the values read below are the ones written
    // here. It acts on the current user's real registry.
    RunScript(L"RegDeleteTree(0x80000001, " + key + L")");
    // The empty value name addresses the key's default value. String() turns a call without a
    // result into the text "undefined".
    EXPECT_EQ(RunScript(L"String(RegWriteString(0x80000001, " + key + L", '', 'tarnlink'))"), L"undefined");
    RunScript(L"RegWriteString(0x80000001, " + key + L", 'URL Protocol', 'c:\\\\box\\\\quorvanebox.exe')");
    EXPECT_EQ(RunScript(L"RegQueryString(0x80000001, 64, " + key + L", '')"), L"tarnlink");
    EXPECT_EQ(RunScript(L"RegQueryString(0x80000001, 32, " + key + L", 'URL Protocol')"),
              L"c:\\box\\quorvanebox.exe");
    // A missing value gives undefined, not an empty string, so pages can tell it from a value that
    // is empty.
    EXPECT_EQ(RunScript(L"String(RegQueryString(0x80000001, 64, " + key + L", 'missing'))"), L"undefined");
    // The value is 9003 characters long and ends in a distinct tail, so a fixed buffer that cut it
    // short would fail the comparison.
    EXPECT_EQ(RunScript(L"var long = 'x'.repeat(9000) + 'end'; RegWriteString(0x80000001, " + key +
                        L", 'long', long); RegQueryString(0x80000001, 64, " + key + L", 'long') === long"),
              L"true");
    EXPECT_EQ(RunScript(L"String(RegDeleteTree(0x80000001, " + key + L"))"), L"undefined");
    EXPECT_EQ(RunScript(L"String(RegQueryString(0x80000001, 64, " + key + L", ''))"), L"undefined");
    // Deleting a key that does not exist passes quietly and looks the same to the script as a
    // successful delete.
    EXPECT_EQ(RunScript(L"String(RegDeleteTree(0x80000001, 'Software\\\\No\\\\Such\\\\Key'))"), L"undefined");
}

TEST(IniScript, ReadAndWrite) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    std::wstring dir = qvtest::ScratchDirectory(L"ini");
    // The path must be a full one, because Windows looks for a bare INI name in its own directory.
    std::wstring file = Js(dir + L"\\box.ini");
    // The file does not exist yet. Here a missing entry reads as an empty string, unlike the
    // undefined of a missing registry value.
    EXPECT_EQ(RunScript(L"JSON.stringify(GetPrivateProfileString(" + file + L", 's', 'k'))"), L"\"\"");
    EXPECT_EQ(RunScript(L"WritePrivateProfileString(" + file + L", 's', 'k', 'v 1')"), L"1");
    EXPECT_EQ(RunScript(L"GetPrivateProfileString(" + file + L", 's', 'k')"), L"v 1");
    EXPECT_EQ(RunScript(L"JSON.stringify(GetPrivateProfileString(" + file + L", 's', 'other'))"), L"\"\"");
    qvtest::RemoveTree(dir);
}

TEST(ShellScript, SpecialFoldersFileOperationsShortcuts) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    wchar_t appData[MAX_PATH];
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, FALSE));
    // 0x1a is CSIDL_APPDATA, the folder asked for directly above.
    EXPECT_EQ(RunScript(L"SHGetSpecialFolderLocation(0x1a)"), appData);
    EXPECT_EQ(RunScript(L"String(SHGetSpecialFolderLocation(0x7777))"), L"undefined");

    std::wstring dir = qvtest::ScratchDirectory(L"shell");
    std::wstring tree = dir + L"\\tree";
    CreateDirectoryW(tree.c_str(), nullptr);
    // Closing the handle at once leaves an empty file that nothing holds open, so the tree can be
    // deleted later.
    CloseHandle(CreateFileW((tree + L"\\f").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    // wFunc 2 is FO_COPY. The flags 0x614 add up FOF_NOERRORUI (0x400), FOF_NOCONFIRMMKDIR
    // (0x200), FOF_NOCONFIRMATION (0x10) and FOF_SILENT (4), so no dialog can stall the test.
    EXPECT_EQ(RunScript(L"SHFileOperation('', {wFunc: 2, pFrom: " + Js(tree) + L", pTo: " +
                        Js(dir + L"\\copy") + L", fFlags: 0x614})"),
              L"0");
    // Since copy did not exist before, the tree becomes copy itself and the file is at copy\f, not
    // copy\tree\f.
    EXPECT_NE(GetFileAttributesW((dir + L"\\copy\\f").c_str()), INVALID_FILE_ATTRIBUTES);
    // wFunc 3 is FO_DELETE, which takes no pTo. FOF_ALLOWUNDO (0x40) is not set, so the recycle
    // bin is not asked for.
    EXPECT_EQ(RunScript(L"SHFileOperation('', {wFunc: 3, pFrom: " + Js(tree) + L", fFlags: 0x414})"), L"0");
    EXPECT_EQ(GetFileAttributesW(tree.c_str()), INVALID_FILE_ATTRIBUTES);

    // Neither new nor new\dir exists, so creating the shortcut has to create its folders too.
    std::wstring link = dir + L"\\new\\dir\\game.lnk";
    EXPECT_EQ(RunScript(L"String(CreateShortcut(" + Js(link) +
                        L", 'C:\\\\windows\\\\notepad.exe', '-x', "
                        L"'C:\\\\windows', 'C:\\\\windows\\\\notepad.exe'))"),
              L"undefined");
    EXPECT_NE(GetFileAttributesW(link.c_str()), INVALID_FILE_ATTRIBUTES);
    qvtest::RemoveTree(dir);
}
