// The identity plugin itself (<build>/plugins/devprint.dll): the identity's
// form, the same in this process and in two others, different once the
// machine GUID differs (as on another machine or Wine prefix); and the
// runtime questions, with the registry values they read set and cleared
// here and restored afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

namespace {

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p = path;
    return p.substr(0, p.rfind(L'\\'));
}

// <build>/tests/system -> <build>/plugins/devprint.dll
std::wstring PluginPath() {
    std::wstring dir = ProgramFolder();
    // Two cuts climb two levels: C:\b\tests\system becomes C:\b\tests, then C:\b.
    dir = dir.substr(0, dir.rfind(L'\\'));
    dir = dir.substr(0, dir.rfind(L'\\'));
    return dir + L"\\plugins\\devprint.dll";
}

// Members initialize in declaration order, so module has to stay first: both lookups below use it.
// A missing export leaves its pointer null, which the tests assert on before calling.
struct Plugin {
    HMODULE module = LoadLibraryW(PluginPath().c_str());
    const char*(WINAPI* getDevprint)() = reinterpret_cast<const char*(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetDEVPRINT")));
    // Declared with a byte result, so only the low byte of what the plugin returns is compared.
    unsigned char(WINAPI* getRunTimeState)(const char*) =
        reinterpret_cast<unsigned char(WINAPI*)(const char*)>(
            reinterpret_cast<void*>(GetProcAddress(module, "GetRunTimeState")));
};

// The plugin is loaded on first use and stays loaded, so the tests share one module and its state.
Plugin& ThePlugin() {
    static Plugin plugin;
    return plugin;
}

// The identity another process sees.
std::string ProbeIdentity() {
    std::wstring probe = ProgramFolder() + L"\\devprint_probe.exe";
    // Both paths are quoted so that a folder name with spaces still arrives as one argument.
    std::wstring line = L"\"" + probe + L"\" \"" + PluginPath() + L"\"";
    // Makes the pipe's handles inheritable, which the child needs to write to its end.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return "no pipe";
    // The child has no use for the read end, so it is kept out of the inheritance.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, hence the modifiable buffer. Handle
    // inheritance is on so that writeEnd is valid in the child.
    BOOL started =
        CreateProcessW(probe.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // This process's copy must be closed before reading. While it is open the pipe still has a
    // writer, and ReadFile would wait forever after the child exits.
    CloseHandle(writeEnd);
    std::string out;
    char buffer[256];
    DWORD n;
    // Collects output piece by piece until the child's end closes and ReadFile fails.
    while (started && ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n)
        out.append(buffer, n);
    CloseHandle(readEnd);
    // This text, like "no pipe" above, is not 64 characters long, so it cannot pass for an
    // identity in the tests.
    if (!started)
        return "not started";
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return out;
}

// Sets a value of an HKEY_LOCAL_MACHINE key for the life of the guard and
// puts back what was there (or removes it) afterwards.
class RegistryOverride {
public:
    // view selects the 32-bit or 64-bit registry, or the process's default with 0. name is kept as
    // a pointer, so it must outlive the guard; the tests pass literals.
    RegistryOverride(const wchar_t* path, REGSAM view, const wchar_t* name) : name_(name) {
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_READ | KEY_WRITE | view, nullptr, &key_,
                        nullptr);
        DWORD bytes = 0;
        // The first query asks only for type and size, the second fetches the bytes. If the value
        // does not exist, saved_ stays empty, which tells the destructor to delete the value
        // instead of restoring it.
        if (key_ && RegQueryValueExW(key_, name, nullptr, &type_, nullptr, &bytes) == ERROR_SUCCESS) {
            saved_.emplace(bytes, '\0');
            RegQueryValueExW(key_, name, nullptr, &type_, reinterpret_cast<BYTE*>(&(*saved_)[0]), &bytes);
        }
    }
    ~RegistryOverride() {
        if (!key_)
            return;
        if (saved_)
            RegSetValueExW(key_, name_, 0, type_, reinterpret_cast<const BYTE*>(saved_->data()),
                           (DWORD)saved_->size());
        else
            RegDeleteValueW(key_, name_);
        RegCloseKey(key_);
    }
    bool Ok() const { return key_ != nullptr; }
    void SetDword(DWORD value) {
        RegSetValueExW(key_, name_, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    void SetText(const std::wstring& text) {
        // The size is in bytes and counts the terminator: "abc" is stored as 8 bytes.
        RegSetValueExW(key_, name_, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       (DWORD)((text.size() + 1) * sizeof(wchar_t)));
    }

private:
    HKEY key_ = nullptr;
    const wchar_t* name_;
    // Kept with the bytes so that the old value is restored under its own type, whatever type the
    // test wrote.
    DWORD type_ = 0;
    std::optional<std::string> saved_;
};

bool InSystemDirectories(const wchar_t* file) {
    wchar_t dir[MAX_PATH];
    // The WOW64 directory holds the 32-bit DLLs on 64-bit Windows. On 32-bit Windows that call
    // fails and the ordinary system directory is used.
    if (!GetSystemWow64DirectoryW(dir, MAX_PATH) && !GetSystemDirectoryW(dir, MAX_PATH))
        return false;
    return GetFileAttributesW((std::wstring(dir) + L"\\" + file).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

TEST(Devprint, IdentityIsAStableAnonymousHash) {
    Plugin& plugin = ThePlugin();
    ASSERT_TRUE(plugin.getDevprint);
    const char* first = plugin.getDevprint();
    ASSERT_NE(first, nullptr);
    std::string identity = first;
    EXPECT_EQ(identity.size(), 64u);
    EXPECT_EQ(identity.find_first_not_of("0123456789abcdef"), std::string::npos) << identity;
    // Compares pointers, not text: a second call has to return the very same buffer.
    EXPECT_EQ(plugin.getDevprint(), first);
    EXPECT_EQ(ProbeIdentity(), identity);
    EXPECT_EQ(ProbeIdentity(), identity);

    // Another machine GUID, another identity; the old GUID, the old one.
    {
        // The guard ends with this block, so the original GUID is back before the last probe
        // below.
        RegistryOverride guid(L"SOFTWARE\\Microsoft\\Cryptography", KEY_WOW64_64KEY, L"MachineGuid");
        ASSERT_TRUE(guid.Ok());
        guid.SetText(L"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
        // Asked of a new process, since the plugin loaded here has already produced its identity
        // under the old GUID.
        std::string other = ProbeIdentity();
        EXPECT_EQ(other.size(), 64u);
        EXPECT_NE(other, identity);
    }
    EXPECT_EQ(ProbeIdentity(), identity);
}

TEST(Devprint, RuntimeQuestions) {
    Plugin& plugin = ThePlugin();
    ASSERT_TRUE(plugin.getRunTimeState);
    // Near misses of known names, such as "directx" for "directx9", must answer 0 like an empty
    // name.
    for (const char* unknown : {"", "vc2005", "dotnet4_x64", "directx", "vc2015_x86", "x64"})
        EXPECT_EQ(plugin.getRunTimeState(unknown), 0) << unknown;
    EXPECT_EQ(plugin.getRunTimeState(nullptr), 0);

    {
        RegistryOverride dotnet(L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full", 0, L"Install");
        ASSERT_TRUE(dotnet.Ok());
        dotnet.SetDword(1);
        EXPECT_EQ(plugin.getRunTimeState("dotnet4"), 1);
        // Names are matched without regard to case.
        EXPECT_EQ(plugin.getRunTimeState("DotNet4"), 1);
        dotnet.SetDword(0);
        EXPECT_EQ(plugin.getRunTimeState("dotnet4"), 0);
    }

    // The 2015-2022 runtime needs its files and the redistributable's mark.
    bool files = InSystemDirectories(L"vcruntime140.dll") && InSystemDirectories(L"msvcp140.dll");
    {
        RegistryOverride vc(L"SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x86", KEY_WOW64_32KEY,
                            L"Installed");
        ASSERT_TRUE(vc.Ok());
        vc.SetDword(1);
        // With the mark set, the files decide: 1 if both are present, otherwise 0.
        for (const char* name : {"vc2015", "VC2019", "vc2022"})
            EXPECT_EQ(plugin.getRunTimeState(name), files ? 1 : 0) << name;
        // With the mark cleared the answer is 0 even where both files exist.
        vc.SetDword(0);
        EXPECT_EQ(plugin.getRunTimeState("vc2015"), 0);
    }
    // No registry value is set for this question or the next; the expected answer comes from the
    // presence of two DLLs alone.
    EXPECT_EQ(plugin.getRunTimeState("directx9"),
              InSystemDirectories(L"d3d9.dll") && InSystemDirectories(L"d3dx9_43.dll") ? 1 : 0);
    EXPECT_EQ(plugin.getRunTimeState("vc2010"),
              InSystemDirectories(L"msvcr100.dll") && InSystemDirectories(L"msvcp100.dll") ? 1 : 0);
}
