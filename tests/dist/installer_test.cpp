// The installer, silently, as a user without administrator rights runs it:
// install into the user's local application data, start the box from there,
// install again over it (an upgrade), uninstall with and without downloaded
// games. Arguments, relative to this program's folder: the installer, the
// same installer with a stand-in ActiveX control, the built quorvanebox.exe,
// and the plugin files the installer must hold (comma-separated).
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace {

const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuorvaneBox";
const wchar_t kAppKey[] = L"Software\\Quorvane\\QuorvaneBox";
const wchar_t kControlClass[] = L"Software\\Classes\\CLSID\\{6F1C2B7A-3E55-4D1B-9A7C-51A2D0C4E8F3}";
const wchar_t kShortcut[] = L"\\Quorvane Box.lnk";

std::wstring ProgramDirectory() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L'\\'));
}

// Argument i (1-based) as a full path below this program's folder.
std::wstring ArgPath(int i) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring arg = i < argc ? argv[i] : L"";
    LocalFree(argv);
    return arg.empty() ? arg : ProgramDirectory() + L"\\" + arg;
}

std::vector<std::wstring> PluginNames() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring list = argc > 4 ? argv[4] : L"";
    LocalFree(argv);
    std::vector<std::wstring> names;
    std::wstringstream in(list);
    for (std::wstring name; std::getline(in, name, L',');)
        if (!name.empty())
            names.push_back(name);
    return names;
}

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::wstring result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)))
        result = path;
    CoTaskMemFree(path);
    return result;
}

std::wstring InstallDirectory() { return KnownFolder(FOLDERID_LocalAppData) + L"\\QuorvaneBox"; }

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadAll(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::wstring& path, const std::string& bytes) {
    std::ofstream(path.c_str(), std::ios::binary | std::ios::trunc) << bytes;
}

bool KeyExists(HKEY root, const std::wstring& key) {
    HKEY h;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

std::wstring RegString(HKEY root, const std::wstring& key, const wchar_t* value) {
    wchar_t buffer[1024];
    DWORD size = sizeof(buffer);
    if (RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return L"";
    return buffer;
}

DWORD RegDword(HKEY root, const std::wstring& key, const wchar_t* value) {
    DWORD data = 0, size = sizeof(data);
    RegGetValueW(root, key.c_str(), value, RRF_RT_REG_DWORD, nullptr, &data, &size);
    return data;
}

// The version in a file's version resource, "a.b.c.d".
std::wstring FileVersion(const std::wstring& file) {
    DWORD ignored = 0, size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    std::vector<BYTE> block(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!size || !GetFileVersionInfoW(file.c_str(), 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length))
        return L"";
    wchar_t text[64];
    swprintf(text, 64, L"%u.%u.%u.%u", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
             HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
    return text;
}

// Runs a command, waits for it and returns its exit code (or -1).
int RunProgram(const std::wstring& exe, const std::wstring& args, DWORD timeoutMs = 240000) {
    std::wstring command = L"\"" + exe + L"\" " + args;
    STARTUPINFOW si{sizeof(si)};
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        ADD_FAILURE() << "cannot start " << std::string(exe.begin(), exe.end());
        return -1;
    }
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    else
        ADD_FAILURE() << "timed out";
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

// Uninstalls silently (the games question answers No) and waits until the
// uninstaller has finished.
void Uninstall(const std::wstring& dir) {
    std::wstring uninstaller = dir + L"\\uninstall.exe";
    ASSERT_TRUE(Exists(uninstaller));
    // It runs from a copy of itself in %TEMP% and deletes the original last,
    // just before it removes the (then empty) program folder.
    EXPECT_EQ(RunProgram(uninstaller, L"/S"), 0);
    for (int i = 0; i < 1200 && Exists(uninstaller); ++i)
        Sleep(100);
    EXPECT_FALSE(Exists(uninstaller)) << "the uninstaller did not finish";
    Sleep(1000);
}

// Leaves the user with nothing of ours, whatever an earlier run left.
void RemoveEverything() {
    std::wstring dir = InstallDirectory();
    if (Exists(dir + L"\\uninstall.exe"))
        Uninstall(dir);
    qvtest::RemoveTree(dir);
    RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);
    RegDeleteKeyW(HKEY_CURRENT_USER, kUninstallKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, kAppKey);
    RegDeleteKeyW(HKEY_CURRENT_USER, kAppKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, kControlClass);
    RegDeleteKeyW(HKEY_CURRENT_USER, kControlClass);
    DeleteFileW((KnownFolder(FOLDERID_Programs) + kShortcut).c_str());
    DeleteFileW((KnownFolder(FOLDERID_Desktop) + kShortcut).c_str());
}

// Everything an uninstall must take away, whatever it keeps.
void ExpectNothingOfOursBut(const std::wstring& dir) {
    for (const wchar_t* file : {L"quorvanebox.exe", L"uninstall.exe", L"tarnlink.dll", L"plugins"})
        EXPECT_FALSE(Exists(dir + L"\\" + file)) << "left behind: " << std::string(file, file + wcslen(file));
    EXPECT_FALSE(Exists(KnownFolder(FOLDERID_Programs) + kShortcut));
    EXPECT_FALSE(Exists(KnownFolder(FOLDERID_Desktop) + kShortcut));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUninstallKey));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kAppKey));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\Quorvane"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kControlClass));
}

struct Window {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK FindTitledWindow(HWND hwnd, LPARAM param) {
    auto* w = reinterpret_cast<Window*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    wchar_t title[128] = {};
    GetWindowTextW(hwnd, title, 128);
    if (pid == w->pid && IsWindowVisible(hwnd) && wcscmp(title, L"Quorvane Box (installed)") == 0) {
        w->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

// Starts the installed box (from another working folder) and waits for its
// window; prints the time it took.
void ExpectBoxShowsItsWindow(const std::wstring& exe) {
    std::wstring elsewhere = qvtest::ScratchDirectory(L"cwd");
    std::wstring command = L"\"" + exe + L"\"";
    STARTUPINFOW si{sizeof(si)};
    PROCESS_INFORMATION pi{};
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               elsewhere.c_str(), &si, &pi));
    Window w{pi.dwProcessId, nullptr};
    for (int i = 0; i < 1200 && !w.found; ++i) {
        EnumWindows(FindTitledWindow, reinterpret_cast<LPARAM>(&w));
        if (!w.found && WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0)
            break;
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_NE(w.found, nullptr) << "the installed box showed no window";
    if (w.found)
        std::printf("installed box: first window after %lld ms\n", static_cast<long long>(ms.count()));
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST(Installer, InstallStartUpgradeUninstall) {
    const std::wstring setup = ArgPath(1), setupWithControl = ArgPath(2), builtExe = ArgPath(3);
    const std::wstring dir = InstallDirectory();
    ASSERT_TRUE(Exists(setup));
    RemoveEverything();
    ExpectNothingOfOursBut(dir);

    // A fresh install: files, shortcuts, the uninstall entry.
    ASSERT_EQ(RunProgram(setup, L"/S"), 0);
    const std::wstring exe = dir + L"\\quorvanebox.exe";
    ASSERT_TRUE(Exists(exe));
    EXPECT_EQ(ReadAll(exe), ReadAll(builtExe));
    EXPECT_TRUE(Exists(dir + L"\\uninstall.exe"));
    for (const std::wstring& plugin : PluginNames())
        EXPECT_TRUE(Exists(dir + L"\\plugins\\" + plugin)) << std::string(plugin.begin(), plugin.end());
    EXPECT_TRUE(Exists(KnownFolder(FOLDERID_Programs) + kShortcut));
    EXPECT_TRUE(Exists(KnownFolder(FOLDERID_Desktop) + kShortcut));
    EXPECT_EQ(RegString(HKEY_CURRENT_USER, kUninstallKey, L"DisplayName"), L"Quorvane Box");
    EXPECT_EQ(RegString(HKEY_CURRENT_USER, kUninstallKey, L"Publisher"), L"Quorvane");
    const std::wstring version = FileVersion(exe);
    EXPECT_FALSE(version.empty());
    EXPECT_EQ(RegString(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion"), version);
    EXPECT_EQ(RegString(HKEY_CURRENT_USER, kUninstallKey, L"UninstallString"),
              L"\"" + dir + L"\\uninstall.exe\"");
    EXPECT_EQ(RegString(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation"), dir);
    const DWORD exeKiB = static_cast<DWORD>(ReadAll(exe).size() / 1024);
    const DWORD estimated = RegDword(HKEY_CURRENT_USER, kUninstallKey, L"EstimatedSize");
    EXPECT_GE(estimated, exeKiB);
    EXPECT_LT(estimated, exeKiB + 64 * 1024);
    std::printf("installed size: %lu KiB (registered estimate)\n", static_cast<unsigned long>(estimated));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kControlClass));

    // The box runs from there; its data pack (data\mainRes.data) opens a window.
    CreateDirectoryW((dir + L"\\data").c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((ProgramDirectory() + L"\\mainRes.data").c_str(),
                          (dir + L"\\data\\mainRes.data").c_str(), FALSE));
    ExpectBoxShowsItsWindow(exe);

    // An upgrade over it, from an older program, keeps the box's state and
    // the downloaded games and registers the control for this user only.
    const std::string config = "{\"ver\":7,\"down_path\":\"games\"}";
    WriteAll(dir + L"\\config.json", config);
    CreateDirectoryW((dir + L"\\games").c_str(), nullptr);
    CreateDirectoryW((dir + L"\\games\\demo").c_str(), nullptr);
    WriteAll(dir + L"\\games\\demo\\game.bin", "downloaded");
    WriteAll(exe, "an older program");
    const std::string dataPack = ReadAll(dir + L"\\data\\mainRes.data");
    ASSERT_TRUE(Exists(setupWithControl));
    ASSERT_EQ(RunProgram(setupWithControl, L"/S"), 0);
    EXPECT_EQ(ReadAll(exe), ReadAll(builtExe));
    EXPECT_EQ(ReadAll(dir + L"\\config.json"), config);
    EXPECT_EQ(ReadAll(dir + L"\\data\\mainRes.data"), dataPack);
    EXPECT_EQ(ReadAll(dir + L"\\games\\demo\\game.bin"), "downloaded");
    EXPECT_EQ(RegString(HKEY_CURRENT_USER, std::wstring(kControlClass) + L"\\InprocServer32", nullptr),
              dir + L"\\tarnlink.dll");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kControlClass)) << "registered for every user";

    // Uninstalled with games present: the program and its registrations go,
    // the games and the box's state stay (the question answers No).
    Uninstall(dir);
    ExpectNothingOfOursBut(dir);
    EXPECT_EQ(ReadAll(dir + L"\\games\\demo\\game.bin"), "downloaded");
    EXPECT_EQ(ReadAll(dir + L"\\config.json"), config);

    // Without games, an install and an uninstall leave no trace at all.
    qvtest::RemoveTree(dir + L"\\games");
    ASSERT_EQ(RunProgram(setup, L"/S"), 0);
    EXPECT_EQ(ReadAll(dir + L"\\config.json"), config);
    Uninstall(dir);
    ExpectNothingOfOursBut(dir);
    EXPECT_FALSE(Exists(dir)) << "the program folder is still there";
}

}  // namespace
