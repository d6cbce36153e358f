// Machine information. Handware_Info runs each question on its own worker
// and reports the answer once to the page's callback; the device and screen
// answers are JSON texts whose names are escaped, so any device name gives
// valid JSON. GetDEVPRINT and GetRunTimeState call the identity plugin on
// the main thread.
#include "system/machine_info.h"

#include <windows.h>
#include <setupapi.h>
#include <shlwapi.h>

#include <algorithm>

#include "host/base/process_state.h"
#include "host/base/worker.h"
#include "host/bridge/plugin_loader.h"
#include "plugins/devprint/devprint.h"
#include "system/lazy_import.h"

namespace {

// ---- Registry ----

// A string value of an open key, read in full whatever its length.
bool ReadRegistryString(HKEY key, const wchar_t* name, std::wstring& out) {
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = (DWORD)(value.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value[0]), &bytes) !=
        ERROR_SUCCESS)
        return false;
    value.resize(wcsnlen(value.c_str(), bytes / sizeof(wchar_t)));
    out = value;
    return true;
}

// ---- Device names ----

// setupapi is loaded when devices are first listed (it is not needed before).
struct SetupApi {
    decltype(&SetupDiGetClassDevsW) getClassDevs = LAZY_IMPORT(L"setupapi.dll", SetupDiGetClassDevsW);
    decltype(&SetupDiEnumDeviceInfo) enumDeviceInfo = LAZY_IMPORT(L"setupapi.dll", SetupDiEnumDeviceInfo);
    decltype(&SetupDiGetDeviceRegistryPropertyW) getDeviceRegistryProperty =
        LAZY_IMPORT(L"setupapi.dll", SetupDiGetDeviceRegistryPropertyW);
    decltype(&SetupDiDestroyDeviceInfoList) destroyDeviceInfoList =
        LAZY_IMPORT(L"setupapi.dll", SetupDiDestroyDeviceInfoList);
    bool usable() const {
        return getClassDevs && enumDeviceInfo && getDeviceRegistryProperty && destroyDeviceInfoList;
    }
};

const SetupApi& Setup() {
    static const SetupApi api;
    return api;
}

bool ReadDeviceText(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property, std::wstring& out) {
    DWORD bytes = 0;
    Setup().getDeviceRegistryProperty(set, &device, property, nullptr, nullptr, 0, &bytes);
    if (bytes == 0)
        return false;
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!Setup().getDeviceRegistryProperty(set, &device, property, nullptr, reinterpret_cast<BYTE*>(&text[0]),
                                           (DWORD)(text.size() * sizeof(wchar_t)), nullptr))
        return false;
    text.resize(wcsnlen(text.c_str(), text.size()));
    out = text;
    return true;
}

// The descriptions of the present devices of a setup class, in enumeration
// order, each once. A device whose class cannot be read is left out. (The
// class image and class description are not asked for: nothing here uses
// them, and where they are not available, as under Wine, asking would hide
// every device.)
std::vector<std::wstring> DeviceNames(const GUID& setupClass) {
    std::vector<std::wstring> names;
    if (!Setup().usable())
        return names;
    HDEVINFO set = Setup().getClassDevs(&setupClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return names;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; Setup().enumDeviceInfo(set, i, &device); ++i) {
        std::wstring className, description;
        if (!ReadDeviceText(set, device, SPDRP_CLASS, className))
            continue;
        if (!ReadDeviceText(set, device, SPDRP_DEVICEDESC, description))
            description.clear();
        if (std::find(names.begin(), names.end(), description) == names.end())
            names.push_back(description);
    }
    Setup().destroyDeviceInfoList(set);
    return names;
}

void AppendJsonString(std::wstring& out, const std::wstring& text) {
    out += L'"';
    for (wchar_t c : text) {
        switch (c) {
        case L'"':
            out += L"\\\"";
            break;
        case L'\\':
            out += L"\\\\";
            break;
        case L'\n':
            out += L"\\n";
            break;
        case L'\r':
            out += L"\\r";
            break;
        case L'\t':
            out += L"\\t";
            break;
        default:
            if (c < 0x20)
                out += FormatW(L"\\u%04x", (unsigned)c);
            else
                out += c;
        }
    }
    out += L'"';
}

// ---- Screen modes ----

BOOL CALLBACK FindPrimaryMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM found) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info) && info.dwFlags == MONITORINFOF_PRIMARY) {
        *reinterpret_cast<std::wstring*>(found) = info.szDevice;
        return FALSE;
    }
    return TRUE;
}

std::vector<ScreenMode> PrimaryScreenModes() {
    std::wstring device;
    EnumDisplayMonitors(nullptr, nullptr, FindPrimaryMonitor, reinterpret_cast<LPARAM>(&device));
    std::vector<ScreenMode> modes;
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    for (DWORD i = 0; EnumDisplaySettingsW(device.empty() ? nullptr : device.c_str(), i, &mode); ++i)
        InsertScreenMode(modes, {(int)mode.dmPelsWidth, (int)mode.dmPelsHeight});
    return modes;
}

// ---- The answers ----

const GUID kDisplayClass = {0x4D36E968, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID kMediaClass = {0x4D36E96C, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

int32_t Int(DWORD v) { return (int32_t)v; }

void AnswerSystem(const ReportSink& report) {
    OSVERSIONINFOEXW v{};
    v.dwOSVersionInfoSize = sizeof v;
    GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&v));
    report({Int(v.dwMajorVersion), Int(v.dwMinorVersion), (int32_t)v.wProductType, (int32_t)v.wSuiteMask,
            (int32_t)GetSystemMetrics(SM_SERVERR2), std::wstring(v.szCSDVersion)});
}

void AnswerCpu(const ReportSink& report) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return;
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    DWORD mhz = 0, bytes = sizeof mhz, type = 0;
    if (RegQueryValueExW(key, L"~MHz", nullptr, &type, reinterpret_cast<BYTE*>(&mhz), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        mhz = 0;
    std::wstring name;
    ReadRegistryString(key, L"ProcessorNameString", name);
    RegCloseKey(key);
    report({Int(info.dwNumberOfProcessors), Int(info.dwProcessorType), Int(mhz), name});
}

void AnswerMemory(const ReportSink& report) {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    GlobalMemoryStatusEx(&status);
    report({(int32_t)((double)status.ullTotalPhys / (1024.0 * 1024.0 * 1024.0) + 0.5)});
}

void AnswerDirectX(const ReportSink& report) {
    std::wstring version;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\DirectX\\", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        if (!ReadRegistryString(key, L"Version", version))
            version.clear();
        RegCloseKey(key);
    }
    report({version.empty() ? std::wstring(L"Unavailable") : version});
}

}  // namespace

std::wstring DeviceListJson(const wchar_t* list, const std::vector<std::wstring>& names) {
    std::wstring json = L"{";
    AppendJsonString(json, list);
    json += L":[";
    for (size_t i = 0; i < names.size(); ++i) {
        json += i ? L",{\"name\":" : L"{\"name\":";
        AppendJsonString(json, names[i]);
        json += L"}";
    }
    return json + L"]}";
}

void InsertScreenMode(std::vector<ScreenMode>& modes, ScreenMode mode) {
    auto before = [](const ScreenMode& a, const ScreenMode& b) {
        return a.width != b.width ? a.width > b.width : a.height > b.height;
    };
    auto at = std::lower_bound(modes.begin(), modes.end(), mode, before);
    if (at == modes.end() || !(*at == mode))
        modes.insert(at, mode);
}

std::wstring ResolutionJson(const std::vector<ScreenMode>& modes, ScreenMode current) {
    std::wstring json = L"{\"resolution\":[";
    for (size_t i = 0; i < modes.size(); ++i)
        json += FormatW(L"%ls{\"width\":%d,\"height\":%d}", i ? L"," : L"", modes[i].width, modes[i].height);
    return json + FormatW(L"],\"current\":[{\"width\":%d,\"height\":%d}]}", current.width, current.height);
}

void AnswerHardwareQuestion(const std::wstring& category, const ReportSink& report) {
    if (category == L"language") {
        report({Int(GetACP())});
    } else if (category == L"system") {
        AnswerSystem(report);
    } else if (category == L"bit") {
        SYSTEM_INFO info{};
        GetNativeSystemInfo(&info);
        WORD arch = info.wProcessorArchitecture;
        report({(int32_t)(arch == PROCESSOR_ARCHITECTURE_AMD64 || arch == PROCESSOR_ARCHITECTURE_IA64 ? 64
                                                                                                      : 32)});
    } else if (category == L"cpu") {
        AnswerCpu(report);
    } else if (category == L"memory") {
        AnswerMemory(report);
    } else if (category == L"display") {
        report({DeviceListJson(L"display", DeviceNames(kDisplayClass))});
    } else if (category == L"media") {
        report({DeviceListJson(L"media", DeviceNames(kMediaClass))});
    } else if (category == L"directx") {
        AnswerDirectX(report);
    } else if (category == L"resolution") {
        report({ResolutionJson(PrimaryScreenModes(),
                               {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)})});
    }
}

// Handware_Info(category, callback): true once the worker has started; the
// callback later receives the answer's values as its arguments.
static jsValue WKE_CALL js_Handware_Info(jsExecState es) {
    HWND window = CallingWindowHandle(es);
    jsValue callback = Arg(es, 1);
    return ResultBool(StartWorker([window, callback, category = std::wstring(ArgString(es, 0))] {
        AnswerHardwareQuestion(category, CallbackSink(window, callback));
    }));
}

// ---- The identity plugin ----

HMODULE IdentityPluginLibrary = nullptr;

namespace {

// The plugin's entry points (plugins/devprint/devprint.h).
using GetDevprintFn = decltype(&::GetDEVPRINT);
using GetRunTimeStateFn = decltype(&::GetRunTimeState);

struct IdentityPlugin {
    GetDevprintFn getDevprint = nullptr;
    GetRunTimeStateFn getRunTimeState = nullptr;
    bool devprintLookedUp = false, runTimeStateLookedUp = false;
    std::string identity;  // kept once non-empty
} Identity;

// Loads the plugin unless one is loaded. A relative name is looked for in
// the program's plugins folder, then in the program directory; never in the
// current directory or along PATH, so nothing planted there is loaded.
bool LoadIdentityPlugin(const std::wstring& library) {
    if (IdentityPluginLibrary)
        return true;
    IdentityPluginLibrary = LoadNamedPlugin(library, kPluginsFolder | kProgramFolder);
    return IdentityPluginLibrary != nullptr;
}

template <class Fn>
Fn Export(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(IdentityPluginLibrary, name)));
}

}  // namespace

// GetDEVPRINT([library]): the machine identity from the plugin, kept for the
// rest of the process once non-empty; "" while the plugin is missing (a
// later call tries again).
static jsValue WKE_CALL js_GetDEVPRINT(jsExecState es) {
    if (Identity.identity.empty()) {
        if (!Identity.devprintLookedUp &&
            LoadIdentityPlugin(ArgCount(es) >= 1 ? std::wstring(ArgString(es, 0)) : L"devprint.dll")) {
            Identity.getDevprint = Export<GetDevprintFn>("GetDEVPRINT");
            Identity.devprintLookedUp = true;
        }
        if (Identity.getDevprint) {
            const char* id = Identity.getDevprint();
            Identity.identity = id ? id : "";
        }
    }
    return ResultNarrow(es, Identity.identity.c_str());
}

// GetRunTimeState(name) or GetRunTimeState(library, name): the plugin's
// one-byte answer for the named runtime; 0 when the plugin or its entry
// point is missing. With one argument that argument is the name.
static jsValue WKE_CALL js_GetRunTimeState(jsExecState es) {
    bool withLibrary = ArgCount(es) >= 2;
    if (!Identity.runTimeStateLookedUp &&
        LoadIdentityPlugin(withLibrary ? std::wstring(ArgString(es, 0)) : L"devprint.dll")) {
        Identity.getRunTimeState = Export<GetRunTimeStateFn>("GetRunTimeState");
        Identity.runTimeStateLookedUp = true;
    }
    if (!Identity.getRunTimeState)
        return ResultInt(0);
    return ResultInt(Identity.getRunTimeState(ArgNarrow(es, withLibrary ? 1 : 0)));
}

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"Handware_Info", 2, js_Handware_Info},
    {"GetDEVPRINT", 1, js_GetDEVPRINT},
    {"GetRunTimeState", 2, js_GetRunTimeState},
};
const FunctionList MachineInfoFunctions = kFunctions;
