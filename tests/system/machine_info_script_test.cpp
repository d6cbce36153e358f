// Machine information as pages call it: every Handware_Info category's
// answer and its shape, the JSON texts valid whatever the names hold, and
// the identity plugin's loading and defaults against a recording stand-in
// (devprint_fake.dll). The plugin is process-wide and never unloaded, so the
// plugin tests run in this order.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "system/machine_info.h"
#include "tests/support/js_literal.h"
#include "tests/support/script_host.h"

using qvtest::RunScript;

namespace {

std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w)
        s += c < 128 ? (char)c : '?';
    return s;
}

std::string Calls() {
    if (!IdentityPluginLibrary)
        return "";
    auto take = reinterpret_cast<const char* (*)()>(
        reinterpret_cast<void*>(GetProcAddress(IdentityPluginLibrary, "fake_take_calls")));
    return take ? take() : "no fake_take_calls";
}

// Asks Handware_Info and waits for its answer: the callback's six arguments
// as a script array in `got`. False when no answer came.
bool Ask(const std::wstring& category, int waitMs = 10000) {
    EXPECT_EQ(RunScript(L"var got = null; Handware_Info(" + Js(category) +
                        L", function(a, b, c, d, e, f) { got = [a, b, c, d, e, f]; })"),
              L"true");
    if (!qvtest::PumpUntil([] { return RunScript(L"got !== null") == L"true"; }, waitMs))
        return false;
    // The answer, for the log.
    printf("%s: %s\n", Narrow(category).c_str(), Narrow(RunScript(L"JSON.stringify(got)")).c_str());
    return true;
}

}  // namespace

TEST(MachineInfoScript, JsonTextsStayValidWhateverTheNames) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    const std::vector<std::wstring> names = {
        L"Plain Adapter",
        L"Quote \" inside",
        L"back\\slash and \\\" both",
        L"new\nline\r\ttab",
        std::wstring(L"control \x01\x1f end"),
        L"\u6e38\u620f \xD83C\xDFAE",
        L"</script><b>",
        std::wstring(2000, L'n'),  // longer than any fixed buffer
        L"",
    };
    for (const std::wstring& name : names) {
        std::wstring json = DeviceListJson(L"media", {L"first", name});
        EXPECT_EQ(RunScript(L"var d = JSON.parse(" + Js(json) + L"); d.media.length + ':' + d.media[1].name"),
                  L"2:" + name)
            << Narrow(name);
    }
    EXPECT_EQ(DeviceListJson(L"display", {}), L"{\"display\":[]}");
    std::vector<std::wstring> many(200, L"A \"long\" adapter name of some length");
    EXPECT_EQ(RunScript(L"JSON.parse(" + Js(DeviceListJson(L"display", many)) + L").display.length"), L"200");

    // Modes: widest first, then tallest; exact duplicates once.
    std::vector<ScreenMode> modes;
    for (ScreenMode m : std::vector<ScreenMode>{{800, 600},
                                                {1920, 1080},
                                                {1280, 1024},
                                                {1920, 1200},
                                                {800, 600},
                                                {1280, 720},
                                                {1920, 1080},
                                                {640, 480}})
        InsertScreenMode(modes, m);
    EXPECT_EQ(
        ResolutionJson(modes, {1920, 1080}),
        L"{\"resolution\":[{\"width\":1920,\"height\":1200},{\"width\":1920,\"height\":1080},"
        L"{\"width\":1280,\"height\":1024},{\"width\":1280,\"height\":720},{\"width\":800,\"height\":600},"
        L"{\"width\":640,\"height\":480}],\"current\":[{\"width\":1920,\"height\":1080}]}");
    EXPECT_EQ(ResolutionJson({}, {0, 0}), L"{\"resolution\":[],\"current\":[{\"width\":0,\"height\":0}]}");
}

TEST(MachineInfoScript, EveryCategoryAnswersWithItsShape) {
    ASSERT_TRUE(qvtest::StartScriptHost());

    ASSERT_TRUE(Ask(L"language"));
    EXPECT_EQ(RunScript(L"got.slice(0, 2).join()"), std::to_wstring(GetACP()) + L",");

    ASSERT_TRUE(Ask(L"system"));
    OSVERSIONINFOEXW v{};
    v.dwOSVersionInfoSize = sizeof v;
    GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&v));
    EXPECT_EQ(RunScript(L"got.slice(0, 4).join()"),
              std::to_wstring(v.dwMajorVersion) + L"," + std::to_wstring(v.dwMinorVersion) + L"," +
                  std::to_wstring(v.wProductType) + L"," + std::to_wstring(v.wSuiteMask));
    EXPECT_EQ(RunScript(L"typeof got[4] + typeof got[5]"), L"numberstring");
    EXPECT_EQ(RunScript(L"got[5]"), v.szCSDVersion);

    // A 32-bit host on 64-bit Windows answers for the machine: 64.
    ASSERT_TRUE(Ask(L"bit"));
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    EXPECT_EQ(RunScript(L"got[0]"), sizeof(void*) == 8 || wow64 ? L"64" : L"32");

    ASSERT_TRUE(Ask(L"cpu"));
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    EXPECT_EQ(RunScript(L"got.slice(0, 2).join()"),
              std::to_wstring(info.dwNumberOfProcessors) + L"," + std::to_wstring(info.dwProcessorType));
    EXPECT_EQ(RunScript(L"typeof got[2] + typeof got[3] + (got[2] >= 0)"), L"numberstringtrue");

    ASSERT_TRUE(Ask(L"memory"));
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    GlobalMemoryStatusEx(&memory);
    EXPECT_EQ(RunScript(L"got[0]"), std::to_wstring((int)((double)memory.ullTotalPhys / (1 << 30) + 0.5)));

    ASSERT_TRUE(Ask(L"directx"));
    EXPECT_EQ(RunScript(L"typeof got[0] === 'string' && got[0].length > 0 && got[1] === undefined"), L"true");

    // Device lists: valid JSON, one object per name, each name once.
    for (const wchar_t* list : {L"display", L"media"}) {
        SCOPED_TRACE(Narrow(list));
        ASSERT_TRUE(Ask(list));
        EXPECT_EQ(
            RunScript(L"var l = JSON.parse(got[0])." + std::wstring(list) +
                      L"; var seen = {}; l.every(function(d) { var ok = Object.keys(d).join() === 'name' && "
                      L"typeof d.name === 'string' && !seen[d.name]; seen[d.name] = 1; return ok; })"),
            L"true");
        EXPECT_EQ(RunScript(L"Object.keys(JSON.parse(got[0])).join()"), list);
    }
    ASSERT_TRUE(Ask(L"display"));
    EXPECT_NE(RunScript(L"JSON.parse(got[0]).display.length"), L"0");  // every machine has an adapter

    // Resolutions: sorted widest first, then tallest, no duplicates; the
    // current entry is the screen size.
    ASSERT_TRUE(Ask(L"resolution"));
    EXPECT_EQ(RunScript(L"var r = JSON.parse(got[0]); r.resolution.every(function(m, i) { var p = "
                        L"r.resolution[i - 1]; return !p || p.width > m.width || (p.width === m.width && "
                        L"p.height > m.height); })"),
              L"true");
    EXPECT_EQ(RunScript(L"JSON.stringify(r.current)"),
              L"[{\"width\":" + std::to_wstring(GetSystemMetrics(SM_CXSCREEN)) + L",\"height\":" +
                  std::to_wstring(GetSystemMetrics(SM_CYSCREEN)) + L"}]");
    EXPECT_EQ(RunScript(L"r.resolution.length > 0"), L"true");

    // Categories are exact: anything else never calls back.
    for (const wchar_t* unknown : {L"Language", L"gpu", L"", L"cpu "}) {
        SCOPED_TRACE(Narrow(unknown));
        EXPECT_FALSE(Ask(unknown, 300));
    }
}

// Where the host looks for the plugin by default.
std::wstring DefaultPluginPath() { return qvtest::TestDirectory() + L"\\plugins\\devprint.dll"; }

TEST(MachineInfoScript, PluginDefaultsWhileItIsMissing) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    DeleteFileW(DefaultPluginPath().c_str());  // left by an earlier run
    // A plugin planted in the current directory is not loaded.
    std::wstring planted = qvtest::ScratchDirectory(L"planted");
    ASSERT_TRUE(CopyFileW((qvtest::TestDirectory() + L"\\devprint_fake.dll").c_str(),
                          (planted + L"\\devprint.dll").c_str(), FALSE));
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(planted.c_str()));
    EXPECT_EQ(RunScript(L"GetDEVPRINT()"), L"");
    EXPECT_EQ(RunScript(L"GetRunTimeState('present')"), L"0");
    EXPECT_EQ(RunScript(L"GetRunTimeState('devprint.dll', 'present')"), L"0");
    SetCurrentDirectoryW(previous);

    EXPECT_EQ(RunScript(L"GetDEVPRINT('C:\\\\no such folder\\\\devprint.dll')"), L"");
    EXPECT_EQ(RunScript(L"GetRunTimeState('C:\\\\no such folder\\\\devprint.dll', 'present')"), L"0");
    EXPECT_EQ(IdentityPluginLibrary, nullptr);
}

TEST(MachineInfoScript, PluginLoadsOnceAndKeepsTheIdentity) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    // The default name is found in the program's plugins folder.
    CreateDirectoryW((qvtest::TestDirectory() + L"\\plugins").c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((qvtest::TestDirectory() + L"\\devprint_fake.dll").c_str(),
                          DefaultPluginPath().c_str(), FALSE));
    struct Case {
        std::wstring script, result;
        const char* calls;
    } cases[] = {
        // A null identity counts as empty: the next call asks again.
        {L"GetDEVPRINT()", L"", "identity"},
        {L"GetDEVPRINT()", L"fake-identity-\u00fc", "identity"},
        // Kept once non-empty; the library stays whatever later calls name.
        {L"GetDEVPRINT('C:\\\\elsewhere\\\\devprint.dll')", L"fake-identity-\u00fc", ""},
        {L"GetRunTimeState('C:\\\\elsewhere\\\\devprint.dll', 'present')", L"1", "state present"},
        {L"GetRunTimeState('x', 'wide')", L"165", "state wide"},
        {L"GetRunTimeState('x', 'caf\u00e9')", L"0", "state caf\xc3\xa9"},
        // One argument is the name.
        {L"GetRunTimeState('present')", L"1", "state present"},
        {L"GetRunTimeState()", L"0", "state undefined"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunScript(c.script), c.result) << Narrow(c.script);
        EXPECT_EQ(Calls(), c.calls) << Narrow(c.script);
    }
    wchar_t loaded[MAX_PATH] = {};
    GetModuleFileNameW(IdentityPluginLibrary, loaded, MAX_PATH);
    EXPECT_EQ(lstrcmpiW(loaded, DefaultPluginPath().c_str()), 0);
}
