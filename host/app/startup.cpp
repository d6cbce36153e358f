// The program's life: start-up, the message loop and shut-down.
#include "host/app/startup.h"

#include <cstring>
#include <cwchar>
#include <vector>

#include "host/base/image_loader.h"
#include "host/base/start_trace.h"
#include "host/base/worker.h"
#include "host/bridge/bridge.h"
#include "host/app/function_table.h"
#include "pack/resource_pack.h"
#include "shared/file_mapping.h"
#include "system/machine_info.h"
#include "transfer/bittorrent.h"
#include "transfer/p2p_updater.h"
#include "windows/ie_window.h"
#include "windows/web_window.h"
#include "windows/window_functions.h"

namespace {

// The engine module: an image loaded from memory or a library loaded from
// disk. The buffer that holds the engine's file lives only while the image
// is being loaded.
LoadedImage* g_engineImage = nullptr;
std::vector<unsigned char> g_engineFile;
HMODULE g_engineLibrary = nullptr;

const wchar_t* const kBootPage = L"exe.zip.index.html";
constexpr DWORD kIdlePause = 10;     // ms
constexpr DWORD kWorkerGrace = 250;  // ms that shut-down waits for ending workers
}  // namespace

// ---- Window classes ----

bool RegisterWindowClasses() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, L"IDR_MAINFRAM");
    wc.lpfnWndProc = WebWindowProc;
    wc.lpszClassName = WEB_WINDOW_CLASS;
    bool ok = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    wc.lpfnWndProc = IeWindowProc;
    wc.lpszClassName = IE_WINDOW_CLASS;
    RegisterClassExW(&wc);
    return ok;
}

void UnregisterWindowClasses() { UnregisterClassW(WEB_WINDOW_CLASS, GetModuleHandleW(nullptr)); }

// ---- The engine ----

static void* FindInImage(void* module, const char* name) {
    return ImageFindExport(static_cast<LoadedImage*>(module), name);
}

static void* FindInLibrary(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

EngineLoad LoadEngine() {
    void* file = PackOpen("wke.dll");
    if (!file)
        return EngineLoad::NotInPacks;
    size_t size = PackSize(file);
    g_engineFile.assign(size + 4, 0);
    int read = PackRead(file, g_engineFile.data(), size);
    PackClose(file);
    TraceStart("engine read from the pack");

    if (read >= 0 && static_cast<size_t>(read) == size) {
        g_engineImage = ImageLoad(g_engineFile.data(), size);
        if (g_engineImage && !EngineResolve(FindInImage, g_engineImage)) {
            ImageFree(g_engineImage);
            g_engineImage = nullptr;
        }
        TraceStart(g_engineImage ? "engine image loaded" : "engine image refused");
    }
    // The image holds its own copy of every section: the file is not needed
    // any more (it is as large as the engine and would stay resident).
    if (g_engineImage) {
        g_engineFile.clear();
        g_engineFile.shrink_to_fit();
    }
    if (!g_engineImage) {
        for (const wchar_t* form : {L"%ls\\wke.dll", L"%ls\\plugins\\wke.dll"}) {
            std::wstring path = FormatW(form, ProgramDirectory().c_str());
            g_engineLibrary = LoadLibraryW(path.c_str());
            if (g_engineLibrary)
                break;
        }
        if (!g_engineLibrary || !EngineResolve(FindInLibrary, g_engineLibrary)) {
            UnloadEngine();
            return EngineLoad::Unusable;
        }
    }
    return EngineLoad::Loaded;
}

void UnloadEngine() {
    if (g_engineLibrary)
        FreeLibrary(g_engineLibrary);
    g_engineLibrary = nullptr;
    ImageFree(g_engineImage);
    g_engineImage = nullptr;
    g_engineFile.clear();
    g_engineFile.shrink_to_fit();
    Wke = EngineApi{};
}

// ---- Loop and shut-down ----

void RunMessageLoop() {
    MSG msg;
    for (;;) {
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                break;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            if (WindowObjectMap.empty())
                PostQuitMessage(0);
            // The idle pause ends early when a message is posted or a worker
            // sends one: a sleeping loop would hold every worker report for
            // up to the whole pause.
            MsgWaitForMultipleObjectsEx(0, nullptr, kIdlePause, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        }
        if (QuitRequested())
            PostQuitMessage(0);
    }
}

// The updater, the transfer kernel and the identity plugin, in that order.
// The first two keep themselves loaded once their threads run (freeing code
// under a running thread would crash the process at its end).
static void FreePluginLibraries() {
    for (HMODULE* module : {&P2PUpdaterLibrary, &BtKernelLibrary, &IdentityPluginLibrary})
        if (*module) {
            FreeLibrary(*module);
            *module = nullptr;
        }
}

// What the families hold until shut-down, in this order: the global window
// record, the script-created file mappings, the updater's default instance.
// Each does nothing when its family never acquired it.
static void ReleaseFamilies() {
    CloseGlobalWindowRecord();
    CloseAllNamedMappings();
    EndDefaultUpdaterInstance();
}

void ShutdownHost(bool classesRegistered) {
    // One window at a time: each destruction changes the map.
    while (!WindowObjectMap.empty()) {
        auto first = WindowObjectMap.begin();
        HWND hwnd = first->first;
        WebWindow* w = first->second;
        DestroyWindow(hwnd);  // WM_DESTROY gives back the last reference
        auto again = WindowObjectMap.find(hwnd);
        if (again != WindowObjectMap.end() && again->second == w)
            w->DestroyNow();
    }
    // A worker still running (a download between passes, an extraction, a
    // wait for a process) may be inside a plugin, and the C runtime's exit
    // would destroy objects under it. Those that are ending get a moment;
    // if any is left, the process ends here without unloading anything:
    // ExitProcess stops the workers first, as a kill would, which every
    // transfer survives (its stored state is consistent at every moment).
    if (!WaitForWorkers(kWorkerGrace)) {
        ReleaseFamilies();
        ExitProcess(1);
    }
    ReleaseFamilies();
    FreePluginLibraries();
    if (Wke.wkeShutdown)
        Wke.wkeShutdown();
    UnloadEngine();
    if (classesRegistered)
        UnregisterWindowClasses();
}

// Per-monitor DPI awareness, the best the system has: version 2 (Windows 10
// 1703 on), then per-monitor (8.1), then system-wide (Vista). Windows then
// never stretch the box's pixels; each window paints at its monitor's scale.
static void MakeDpiAware() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32)
        return;
    typedef BOOL(WINAPI * SetContext)(HANDLE);
    auto setContext = reinterpret_cast<SetContext>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    if (setContext && setContext(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4))))  // per monitor v2
        return;
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        typedef HRESULT(WINAPI * SetAwareness)(int);
        auto setAwareness = reinterpret_cast<SetAwareness>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
        // E_ACCESSDENIED: already set (a manifest said so).
        HRESULT hr = setAwareness ? setAwareness(2) : E_NOTIMPL;  // per monitor
        if (SUCCEEDED(hr) || hr == E_ACCESSDENIED)
            return;
    }
    typedef BOOL(WINAPI * SetDpiAware)();
    if (auto setDpiAware = reinterpret_cast<SetDpiAware>(
            reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDPIAware"))))
        setDpiAware();
}

int RunHost(void (*bindMore)()) {
    TraceStart("entry point");
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    wchar_t* slash = wcsrchr(path, L'\\');
    if (!slash)
        return 1;
    SetProgramDirectory(std::wstring(path, slash));

    ReadSystemVersion();

    MakeDpiAware();

    std::vector<wchar_t> modulePath(4096);
    DWORD n = GetModuleFileNameW(nullptr, modulePath.data(), static_cast<DWORD>(modulePath.size()));
    AddResourcePack(std::wstring(modulePath.data(), n).c_str(), 0);
    TraceStart("program pack added");

    if (LoadEngine() != EngineLoad::Loaded)
        return 0;
    Wke.wkeInit();
    TraceStart("engine started");
    Wke.wkeSetFileSystem(PackOpen, PackClose, PackSize, PackRead, PackSeek);
    if (!BindAllFunctions()) {
        // Two families bound one name: a build fault, refused before any page runs.
        OutputDebugStringW(L"quorvanebox: a script function name is bound twice\n");
        ShutdownHost(false);
        return 1;
    }
    if (bindMore)
        bindMore();
    TraceStart("functions bound");

    void* boot = PackOpen(Utf8(kBootPage).c_str());
    if (!boot) {
        ShutdownHost(false);
        return 1;
    }
    PackClose(boot);
    RegisterWindowClasses();
    EnterExternalFunctions();

    if (WebWindow* w = WebWindow::New()) {
        int failed = w->Create(kBootPage, WS_POPUP, 0, nullptr);
        w->Load(kBootPage);
        if (failed)
            w->Release();
    }
    TraceStart("message loop");
    RunMessageLoop();
    ShutdownHost(true);
    return 1;
}

// ---- Script function ----

// GetCoreVersion() -> "ver.<build date>.<build time>", fixed per build.
static jsValue WKE_CALL js_GetCoreVersion(jsExecState es) {
    return ResultNarrow(es, Format("ver.%s.%s", __DATE__, __TIME__).c_str());
}

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"GetCoreVersion", 0, js_GetCoreVersion},
};
const FunctionList CoreFunctions = kFunctions;
