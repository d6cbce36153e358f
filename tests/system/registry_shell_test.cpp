// Registry strings (the tarnlink keys, long values, registry views, tree
// deletion) and shortcut files read back through IShellLinkW.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>

#include "system/registry.h"
#include "system/shell.h"

namespace {
const wchar_t kTestKey[] = L"Software\\QuorvaneTest";

// A key that cannot be opened for reading counts as missing, whatever the error. The view argument
// takes KEY_WOW64_32KEY or KEY_WOW64_64KEY; 0 leaves the choice to the process's own view.
bool KeyExists(HKEY root, const std::wstring& subkey, REGSAM view = 0) {
    HKEY key;
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}
}  // namespace

TEST(Registry, TarnlinkKeysRoundTrip) {
    const std::wstring exe = L"c:\\games\\quorvanebox.exe";
    struct Value {
        const wchar_t *subkey, *name;
        std::wstring data;
    } values[] = {
        {L"Software\\Classes\\tarnlink", L"", L"tarnlink"},
        {L"Software\\Classes\\tarnlink", L"URL Protocol", exe},
        {L"Software\\Classes\\tarnlink\\DefaultIcon", L"", exe},
        {L"Software\\Classes\\tarnlink\\shell\\open\\command", L"", L"\"" + exe + L"\" - \"%1\" -"},
    };
    // Values left by an earlier run go first, so what is read back below can only come from the
    // writes that follow.
    DeleteRegistryTree(HKEY_CURRENT_USER, L"Software\\Classes\\tarnlink");
    for (const Value& v : values)
        WriteRegistryString(HKEY_CURRENT_USER, v.subkey, v.name, v.data.c_str());
    for (const Value& v : values) {
        std::wstring back;
        EXPECT_TRUE(QueryRegistryString(HKEY_CURRENT_USER, true, v.subkey, v.name, &back)) << v.subkey;
        EXPECT_EQ(back, v.data);
    }
    // DefaultIcon and shell\open\command still exist here, so the deletion has to go down through
    // subkeys; a plain RegDeleteKeyW refuses a key that has any.
    DeleteRegistryTree(HKEY_CURRENT_USER, L"Software\\Classes\\tarnlink");
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\tarnlink"));
}

TEST(Registry, LongValuesMissingValuesAndStoredTypes) {
    std::wstring subkey = std::wstring(kTestKey) + L"\\long";
    // The lengths straddle 8192 bytes: 4095 characters and the terminator fill them exactly, while
    // 4096 characters need 8194. 70000 characters take 140002 bytes, more than a 16-bit size can
    // hold.
    for (size_t chars : {4095u, 4096u, 4097u, 10000u, 70000u}) {
        std::wstring data(chars, L'v');
        // A different last character exposes a read that has the right length but the wrong tail.
        data[chars - 1] = L'!';
        WriteRegistryString(HKEY_CURRENT_USER, subkey.c_str(), L"value", data.c_str());
        std::wstring back;
        EXPECT_TRUE(QueryRegistryString(HKEY_CURRENT_USER, false, subkey.c_str(), L"value", &back));
        EXPECT_EQ(back, data) << chars;
    }
    // Both failing reads, a missing value in an existing key and a missing key, must leave the
    // caller's string as it was.
    std::wstring back = L"unchanged";
    EXPECT_FALSE(QueryRegistryString(HKEY_CURRENT_USER, true, subkey.c_str(), L"nothing", &back));
    EXPECT_FALSE(QueryRegistryString(HKEY_CURRENT_USER, true, L"Software\\NoSuchKeyHere", L"", &back));
    EXPECT_EQ(back, L"unchanged");

    // 8192 bytes of text stored without a terminator, exactly filling the
    // first buffer: the read still ends after them.
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    std::wstring raw(4096, L'r');
    // The size is in bytes, 4096 characters of 2 bytes each. The REG_BINARY type also checks that
    // reading does not insist on a string type.
    RegSetValueExW(key, L"raw", 0, REG_BINARY, (const BYTE*)raw.data(), 8192);
    RegCloseKey(key);
    EXPECT_TRUE(QueryRegistryString(HKEY_CURRENT_USER, true, subkey.c_str(), L"raw", &back));
    EXPECT_EQ(back, raw);
    DeleteRegistryTree(HKEY_CURRENT_USER, kTestKey);
}

TEST(Registry, ViewsSelect32Or64BitKeys) {
    const wchar_t* subkey = L"Software\\QuorvaneViewTest";
    HKEY key;
    // Writing under HKEY_LOCAL_MACHINE needs elevated rights; without them the test stops here.
    // The flag puts the key into the 32-bit view whatever the bitness of the test.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // Six bytes are two characters and the terminator.
    RegSetValueExW(key, L"v", 0, REG_SZ, (const BYTE*)L"32", 6);
    RegCloseKey(key);
    std::wstring back;
    // The second argument picks the view: false reads the 32-bit one, where the key was just made,
    // and true the 64-bit one, where a 64-bit test must not find it.
    EXPECT_TRUE(QueryRegistryString(HKEY_LOCAL_MACHINE, false, subkey, L"v", &back));
    EXPECT_EQ(back, L"32");
    if (sizeof(void*) == 8) {  // a 32-bit test under WoW64 sees the same
        EXPECT_FALSE(QueryRegistryString(HKEY_LOCAL_MACHINE, true, subkey, L"v", &back));
    }
    // The deletion names the same view as the creation; without the flag a 64-bit test would look
    // in the other view and leave the key behind.
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, subkey, KEY_WOW64_32KEY, 0);
}

TEST(Registry, DeleteTreeOfMissingOrEmptySubkeyDoesNothing) {
    // The canary lies under the test key, so a deletion that falls back to an existing parent, or
    // to the root, takes it along and is noticed.
    std::wstring canary = std::wstring(kTestKey) + L"\\canary";
    WriteRegistryString(HKEY_CURRENT_USER, canary.c_str(), L"", L"alive");
    DeleteRegistryTree(HKEY_CURRENT_USER, L"Software\\QuorvaneTest\\no\\such\\key");
    DeleteRegistryTree(HKEY_CURRENT_USER, L"");  // would empty all of HKCU
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, canary));
    // Two more levels below the canary make the final deletion cover a nested tree.
    WriteRegistryString(HKEY_CURRENT_USER, (canary + L"\\a\\b").c_str(), L"x", L"y");
    DeleteRegistryTree(HKEY_CURRENT_USER, kTestKey);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kTestKey));
}

TEST(Shortcut, CreatedInANewDirectoryAndReadBack) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW returns a path ending in a backslash, so none is added. The process id keeps
    // simultaneous runs apart.
    std::wstring dir = std::wstring(temp) + L"qv-link-" + std::to_wstring(GetCurrentProcessId());
    std::wstring link = dir + L"\\deeper\\game.lnk";
    // Neither folder level exists yet, and this test has not initialised COM at this point, so
    // CreateShellLink has to see to both itself.
    ASSERT_TRUE(CreateShellLink(link.c_str(), L"C:\\windows\\notepad.exe", L"- -id:42", L"C:\\windows",
                                L"C:\\windows\\notepad.exe", 2));

    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    IShellLinkW* shellLink = nullptr;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                           (void**)&shellLink)));
    IPersistFile* file = nullptr;
    shellLink->QueryInterface(IID_IPersistFile, (void**)&file);
    ASSERT_TRUE(SUCCEEDED(file->Load(link.c_str(), STGM_READ)));
    wchar_t text[MAX_PATH];
    int index = -1;
    // SLGP_RAWPATH returns the path as stored, without expanding environment variables. Paths are
    // compared without regard to case, the arguments exactly.
    shellLink->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
    EXPECT_EQ(lstrcmpiW(text, L"C:\\windows\\notepad.exe"), 0) << text;
    shellLink->GetArguments(text, MAX_PATH);
    EXPECT_STREQ(text, L"- -id:42");
    shellLink->GetWorkingDirectory(text, MAX_PATH);
    EXPECT_EQ(lstrcmpiW(text, L"C:\\windows"), 0) << text;
    shellLink->GetIconLocation(text, MAX_PATH, &index);
    EXPECT_EQ(lstrcmpiW(text, L"C:\\windows\\notepad.exe"), 0) << text;
    EXPECT_EQ(index, 2);
    // QueryInterface added a reference of its own, so both pointers are released, and before
    // CoUninitialize closes COM on this thread.
    file->Release();
    shellLink->Release();
    CoUninitialize();
    DeleteFileW(link.c_str());
    // RemoveDirectoryW takes only empty folders, hence the order: link, inner folder, outer
    // folder.
    RemoveDirectoryW((dir + L"\\deeper").c_str());
    RemoveDirectoryW(dir.c_str());
}
