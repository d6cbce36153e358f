// DLL planting: the box is started from browsers, shortcuts and by itself
// with any working directory, so a plugin file planted in the current
// directory (as plugins\arcx.dll, arcx.dll, launch\rivenpatch.dll, ...) must
// never be loaded by any script function that loads a plugin, whatever
// name the script passes; the same names load the program's own plugins.
// Every plugin is the same do-nothing DLL (canary_plugin.dll) copied under
// each name; a copy counts as loaded when the process holds a module of that
// path.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "host/base/process_state.h"
#include "host/base/worker.h"
#include "host/bridge/plugin_loader.h"
#include "tests/support/script_host.h"

using qvtest::RunScript;

namespace {

const wchar_t* const kPlugins[] = {L"arcx.dll", L"pelicore.dll", L"rivenpatch.dll", L"devprint.dll",
                                   L"orbisgate.dll"};

std::wstring Literal(const std::wstring& s) {
    std::wstring out;
    for (wchar_t c : s)
        out += c == L'\\' ? std::wstring(L"\\\\") : std::wstring(1, c);
    return out;
}

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Copies of the canary under every plugin name in folder, folder\plugins
// and folder\launch; their paths.
std::vector<std::wstring> Plant(const std::wstring& folder) {
    std::wstring canary = qvtest::TestDirectory() + L"\\canary_plugin.dll";
    std::vector<std::wstring> planted;
    for (const wchar_t* sub : {L"", L"\\plugins", L"\\launch"}) {
        std::wstring dir = folder + sub;
        CreateDirectoryW(dir.c_str(), nullptr);
        for (const wchar_t* name : kPlugins) {
            std::wstring path = dir + L"\\" + name;
            EXPECT_TRUE(CopyFileW(canary.c_str(), path.c_str(), FALSE)) << Narrow(path);
            planted.push_back(path);
        }
    }
    return planted;
}

bool Loaded(const std::wstring& path) { return GetModuleHandleW(path.c_str()) != nullptr; }

// Every way a script asks for a plugin. The archive functions load on a
// worker; the caller waits for the workers.
std::vector<std::wstring> PluginCalls(const std::wstring& plantedFolder) {
    std::wstring elsewhere = Literal(plantedFolder);
    return {
        L"un7z('C:\\\\none.7z', '', '', 'C:\\\\none', function () {}, 300)",
        L"dllexport_arcx('', 'x', function () {})",
        L"dllexport_arcx('arcx.dll', 'x', function () {})",
        L"dllexport_arcx('plugins\\\\arcx.dll', 'x', function () {})",
        L"dllexport_arcx('" + elsewhere + L"\\\\plugins\\\\arcx.dll', 'x', function () {})",
        L"BT_session_create()",
        L"BT_session_create('pelicore.dll')",
        L"BT_session_create('plugins\\\\pelicore.dll')",
        L"BT_session_create('" + elsewhere + L"\\\\plugins\\\\pelicore.dll')",
        L"P2PUpdater_Init()",
        L"GetDEVPRINT()",
        L"GetDEVPRINT('devprint.dll')",
        L"GetDEVPRINT('" + elsewhere + L"\\\\plugins\\\\devprint.dll')",
        L"GetRunTimeState('devprint.dll', 'x')",
        L"GC_wrap_Init()",
    };
}

void CallEveryLoader(const std::wstring& plantedFolder) {
    for (const std::wstring& call : PluginCalls(plantedFolder))
        RunScript(call);
    ASSERT_TRUE(WaitForWorkers(20000));
}

}  // namespace

TEST(PlantedPlugins, NeverLoadedFromTheWorkingDirectory) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    std::wstring program = qvtest::ScratchDirectory(L"program");
    std::wstring planted = qvtest::ScratchDirectory(L"working");
    SetProgramDirectory(program);
    std::vector<std::wstring> plants = Plant(planted);
    ASSERT_TRUE(SetCurrentDirectoryW(planted.c_str()));

    // The program has no plugins: nothing loads, whatever the script names.
    CallEveryLoader(planted);
    for (const std::wstring& path : plants)
        EXPECT_FALSE(Loaded(path)) << Narrow(path);

    // The program's own plugins load through the same calls; the planted
    // copies still do not.
    CreateDirectoryW((program + L"\\plugins").c_str(), nullptr);
    std::wstring canary = qvtest::TestDirectory() + L"\\canary_plugin.dll";
    for (const wchar_t* name : kPlugins)
        ASSERT_TRUE(CopyFileW(canary.c_str(), (program + L"\\plugins\\" + name).c_str(), FALSE));
    CallEveryLoader(planted);
    for (const wchar_t* name : kPlugins)
        EXPECT_TRUE(Loaded(program + L"\\plugins\\" + name)) << Narrow(name);
    for (const std::wstring& path : plants)
        EXPECT_FALSE(Loaded(path)) << Narrow(path);

    // What the entry point does before anything loads: the DLL search order
    // leaves out the current directory, so even a bare name given to the
    // system loader (the LoadLibrary script function) finds no plant.
    // (A name of its own: a bare name of a loaded module gives that module.)
    std::wstring planted_only = planted + L"\\planted_only.dll";
    ASSERT_TRUE(CopyFileW(canary.c_str(), planted_only.c_str(), FALSE));
    plants.push_back(planted_only);
    RestrictDllSearch();
    EXPECT_EQ(RunScript(L"LoadLibrary('planted_only.dll')"), L"0");
    for (const std::wstring& path : plants)
        EXPECT_FALSE(Loaded(path)) << Narrow(path);

    // The plants themselves are loadable: the test would see them.
    HMODULE direct = LoadLibraryW(plants.front().c_str());
    EXPECT_NE(direct, nullptr);
    EXPECT_TRUE(Loaded(plants.front()));
    SetCurrentDirectoryW(qvtest::TestDirectory().c_str());
}

TEST(PluginLoader, PathsInTheProgramsFolders) {
    SetProgramDirectory(L"C:\\Box");
    struct Case {
        const wchar_t* requested;
        unsigned folders;
        const wchar_t* path;  // "" refused
    } cases[] = {
        {L"arcx.dll", kPluginsFolder, L"C:\\Box\\plugins\\arcx.dll"},
        {L"plugins\\arcx.dll", kPluginsFolder, L"C:\\Box\\plugins\\arcx.dll"},
        {L"plugins/arcx.dll", kPluginsFolder, L"C:\\Box\\plugins\\arcx.dll"},
        {L"C:\\Box\\plugins\\arcx.dll", kPluginsFolder, L"C:\\Box\\plugins\\arcx.dll"},
        {L"c:\\box\\PLUGINS\\arcx.dll", kPluginsFolder, L"c:\\box\\PLUGINS\\arcx.dll"},
        {L"C:\\Box\\plugins\\sub\\..\\arcx.dll", kPluginsFolder, L"C:\\Box\\plugins\\arcx.dll"},
        {L"C:\\Box\\plugins\\..\\arcx.dll", kPluginsFolder, L""},
        {L"..\\arcx.dll", kPluginsFolder, L""},
        {L"plugins\\sub\\arcx.dll", kPluginsFolder, L""},
        {L"C:\\Elsewhere\\plugins\\arcx.dll", kPluginsFolder, L""},
        {L"\\\\server\\share\\plugins\\arcx.dll", kPluginsFolder, L""},
        {L"launch\\rivenpatch.dll", kPluginsFolder, L""},
        {L"launch\\rivenpatch.dll", kPluginsFolder | kLaunchFolder, L"C:\\Box\\launch\\rivenpatch.dll"},
        {L"devprint.dll", kProgramFolder, L"C:\\Box\\devprint.dll"},
        {L"C:\\Box\\devprint.dll", kPluginsFolder | kProgramFolder, L"C:\\Box\\devprint.dll"},
        {L"", kPluginsFolder, L""},
        {L"plugins\\", kPluginsFolder, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_wcsicmp(PluginPathFor(c.requested, c.folders).c_str(), c.path), 0)
            << Narrow(c.requested) << " -> " << Narrow(PluginPathFor(c.requested, c.folders));
    SetProgramDirectory(qvtest::TestDirectory());
}
