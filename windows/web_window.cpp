// WebWindow: creation, loading, reference counting and destruction, the
// process-wide window maps, and the script functions that create windows,
// load pages into them and run script in them.
#include "windows/web_window.h"

#include <shellapi.h>
#include <new>
#include <cwchar>

#include "host/bridge/bridge.h"
#include "host/base/crc32.h"
#include "host/base/start_trace.h"

// Creates host windows, each pairing a native window with a web view, and loads pages or runs
// script in them on request from other pages. Create enters a window into the object, view and
// name maps once both halves exist, and lookups then go from a name to a handle and from the
// handle to the object. The destructor undoes this, taking the object out of the maps. Scale is
// read at creation and replaced on a DPI change, and the other conversions between page and device
// pixels rely on it.
std::map<HWND, WebWindow*> WindowObjectMap;
std::unordered_map<uint32_t, HWND> WindowNameMap;

WebWindow* CallingWindow(jsExecState es) { return FindWebWindow(CallingWindowHandle(es)); }

static UINT SystemDpi() {
    HDC dc = GetDC(nullptr);
    int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 0;
    if (dc)
        ReleaseDC(nullptr, dc);
    // Without a screen DC, or with a reading of 0, 96 stands in, which gives scale 1.
    return dpi > 0 ? (UINT)dpi : 96;
}

float WindowScale(HWND hwnd) {
    // GetDpiForWindow exists from Windows 10 1607 on.
    typedef UINT(WINAPI * GetDpiForWindowFn)(HWND);
    // Looked up once, on the first call. On systems without the export the pointer stays null and
    // the system DPI is used instead.
    static GetDpiForWindowFn getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    UINT dpi = hwnd && getDpiForWindow ? getDpiForWindow(hwnd) : 0;
    if (!dpi)
        dpi = SystemDpi();
    // Outside 50 %..800 % the reading is not believed.
    if (dpi < 48 || dpi > 768)
        dpi = 96;
    // For example 144 DPI gives 1.5. The range check above keeps the result between 0.5 and 8, so
    // callers can divide by it.
    return dpi / 96.0f;
}

float PageScale(jsExecState es) {
    if (WebWindow* w = CallingWindow(es))
        return w->scale;
    return WindowScale(nullptr);
}

// A mask made for the old size, stretched to the new one (nearest byte).
static void RescaleMask(WebWindow* w, int width, int height) {
    if (!w->hitTestMask || width <= 0 || height <= 0 || w->maskWidth <= 0 || w->maskHeight <= 0)
        return;
    // The new mask is built completely before the old one goes. If the allocation fails, the old
    // mask stays with its own matching dimensions.
    unsigned char* mask = new (std::nothrow) unsigned char[(size_t)width * height];
    if (!mask)
        return;
    for (int y = 0; y < height; ++y) {
        // The 64-bit product cannot overflow, and the division rounds down, so the source row
        // stays inside the old mask: from 100 rows to 150, row 149 reads 149 * 100 / 150 = 99.
        int sy = (int)((int64_t)y * w->maskHeight / height);
        for (int x = 0; x < width; ++x)
            mask[(size_t)y * width + x] =
                w->hitTestMask[(size_t)sy * w->maskWidth + (int)((int64_t)x * w->maskWidth / width)];
    }
    delete[] w->hitTestMask;
    w->hitTestMask = mask;
    w->maskWidth = width;
    w->maskHeight = height;
}

void OnDpiChanged(WebWindow* w, WPARAM wParam, LPARAM lParam) {
    float scale = LOWORD(wParam) / 96.0f;
    if (LOWORD(wParam) < 48 || LOWORD(wParam) > 768)
        return;
    // The stored thicknesses are already in device pixels, so they change by new scale over old,
    // which must be taken before w->scale is overwritten. Going from 96 to 144 DPI gives 1.5, and
    // a thickness of 8 becomes 12.
    float ratio = scale / w->scale;
    w->scale = scale;
    w->thickLeft = ToDevice(w->thickLeft, ratio);
    w->thickTop = ToDevice(w->thickTop, ratio);
    w->thickRight = ToDevice(w->thickRight, ratio);
    w->thickBottom = ToDevice(w->thickBottom, ratio);
    if (w->view)
        Wke.wkeSetDeviceScale(w->view, scale);
    const RECT* r = reinterpret_cast<const RECT*>(lParam);
    if (r) {
        // Done before the resize, so the mask already fits the new rectangle when SetWindowPos
        // sends its messages.
        RescaleMask(w, r->right - r->left, r->bottom - r->top);
        SetWindowPos(w->hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (w->view)
        Wke.wkeSetDirty(w->view, 1);
}

WebWindow* FindWebWindow(HWND hwnd) {
    if (!hwnd)
        return nullptr;
    auto it = WindowObjectMap.find(hwnd);
    return it == WindowObjectMap.end() ? nullptr : it->second;
}

WebWindow* FindWebWindowByName(const wchar_t* name) {
    auto it = WindowNameMap.find(NameKey(name));
    return it == WindowNameMap.end() ? nullptr : FindWebWindow(it->second);
}

// ---- Life of the object ----

WebWindow* WebWindow::New() {
    WebWindow* w = new (std::nothrow) WebWindow();
    // The count starts at 0, so this makes it 1: the reference that belongs to the caller.
    if (w)
        w->AddRef();
    return w;
}

void WebWindow::AddRef() { InterlockedIncrement(&refCount); }

void WebWindow::Release() {
    // The caller must not touch the object after giving up its reference, since this may have
    // freed it.
    if (InterlockedDecrement(&refCount) == 0)
        delete this;
}

void WebWindow::DestroyNow() { delete this; }

int WebWindow::Create(const wchar_t* windowName, DWORD style, DWORD extendedStyle, HWND owner) {
    name = windowName ? windowName : L"";
    view = Wke.wkeCreateWebView();
    if (!view)
        return 1;
    // The window starts with no size at the origin; a page can place it later through
    // SetWindowPos.
    hwnd = CreateWindowExW(extendedStyle, WEB_WINDOW_CLASS, name.c_str(), style, 0, 0, 0, 0, owner, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) {
        // Nobody can reach an object without a window: give the view back now;
        // the creator's reference then frees the object.
        Wke.wkeDestroyWebView(view);
        view = nullptr;
        return 1;
    }
    exStyle = extendedStyle;
    // Read only now because the DPI can depend on the monitor the window was created on.
    scale = WindowScale(hwnd);
    Wke.wkeSetDeviceScale(view, scale);
    // Messages sent during CreateWindowExW arrive before this entry exists, so FindWebWindow gives
    // null for them.
    WindowObjectMap[hwnd] = this;
    ViewWindowMap[view] = hwnd;
    WindowNameMap.emplace(NameKey(name), hwnd);  // the first window keeps a name
    Wke.wkeSetTransparent(view, 1);
    Wke.wkeSetCookieEnabled(view, 1);
    // With no timer procedure given, the ticks reach the window procedure as WM_TIMER.
    presentTimer = SetTimer(hwnd, kPresentTimerId, kPresentTimerPeriod, nullptr);
    TraceStart("window created", name.c_str());
    return 0;
}

int WebWindow::Load(const wchar_t* text) {
    if (!view)
        return 1;
    if (!text)
        text = L"";
    TraceStart("page load", text);
    // Cleared before text is read, so a caller reloading the stored address must pass a copy, not
    // networkUrl's own buffer.
    networkUrl.clear();
    // The comparison is case-sensitive: "HTTP:" in capitals takes the file branch.
    if (wcsncmp(text, L"http:", 5) == 0 || wcsncmp(text, L"https:", 6) == 0) {
        networkUrl = text;
        Wke.wkeLoadURLW(view, text);
    } else {
        Wke.wkeLoadFileW(view, text);
    }
    return 0;
}

WebWindow::~WebWindow() {
    // The tray icon is removed while the window handle still exists, because the handle together
    // with identifier 1 names the icon, as in ShellNotifyIcon.
    if (hwnd) {
        NOTIFYICONDATAW nid{};
        nid.cbSize = sizeof(nid);
        nid.hWnd = hwnd;
        nid.uID = 1;
        Shell_NotifyIconW(NIM_DELETE, &nid);
    }
    if (view) {
        ViewWindowMap.erase(view);
        Wke.wkeDestroyWebView(view);
        view = nullptr;
    }
    if (pixelBitmap)
        DeleteObject(pixelBitmap);
    if (memoryDC)
        DeleteDC(memoryDC);
    pixelBitmap = nullptr;
    memoryDC = nullptr;
    pixels = nullptr;
    if (hwnd) {
        // The entry goes before DestroyWindow, so messages sent during the destruction no longer
        // find this half-destroyed object.
        auto it = WindowObjectMap.find(hwnd);
        if (it != WindowObjectMap.end() && it->second == this)
            WindowObjectMap.erase(it);
        if (!nativeDestroyed) {
            // Set before the call because DestroyWindow sends WM_DESTROY synchronously.
            nativeDestroyed = true;
            DestroyWindow(hwnd);
        }
        // The search goes by handle, not by the window's own name, because SetCurrentWindowFlag
        // can register further names for one window or move a name to another.
        for (auto it = WindowNameMap.begin(); it != WindowNameMap.end();) {
            if (it->second == hwnd)
                it = WindowNameMap.erase(it);
            else
                ++it;
        }
    }
    name.clear();
    delete[] hitTestMask;
    hitTestMask = nullptr;
    if (render.view)
        UnmapViewOfFile(render.view);
    if (render.mapping)
        CloseHandle(render.mapping);
    render = RenderMapping{};
    followers.clear();
    trayCallbacks.clear();
}

// ---- Script functions ----

// wkeCreateWindow(name, style, exStyle, owner name, page) -> undefined
static jsValue WKE_CALL js_wkeCreateWindow(jsExecState es) {
    std::wstring name = ArgString(es, 0);
    DWORD style = ArgLow32(es, 1);
    DWORD exStyle = ArgLow32(es, 2);
    std::wstring ownerName = ArgString(es, 3);
    std::wstring page = ArgString(es, 4);

    HWND owner = nullptr;
    if (!ownerName.empty()) {
        auto it = WindowNameMap.find(NameKey(ownerName));
        // An owner name that is not registered falls back to the calling window; an empty one
        // leaves the new window without an owner.
        owner = it != WindowNameMap.end() ? it->second : CallingWindowHandle(es);
    }
    WebWindow* w = WebWindow::New();
    if (!w)
        return ResultUndefined();
    int failed = w->Create(name.c_str(), style, exStyle, owner);
    // After a failed Create the view is null, so Load returns 1 without doing anything. On success
    // the creator's reference is kept and stays with the live window.
    w->Load(page.c_str());
    if (failed)
        w->Release();  // unreachable: no window, no map entry
    return ResultUndefined();
}

// WKELoadFile(page): loads a page into the calling window.
static jsValue WKE_CALL js_WKELoadFile(jsExecState es) {
    std::wstring page = ArgString(es, 0);
    if (WebWindow* w = CallingWindow(es))
        w->Load(page.c_str());
    return ResultUndefined();
}

// wkeLoadFile(window name, page) -> true when the named window exists.
static jsValue WKE_CALL js_wkeLoadFile(jsExecState es) {
    std::wstring name = ArgString(es, 0);
    std::wstring page = ArgString(es, 1);
    WebWindow* w = FindWebWindowByName(name.c_str());
    if (!w)
        return ResultBool(false);
    w->Load(page.c_str());
    return ResultBool(true);
}

// wkeRunJS(window name, script) -> the script's value in the named window.
static jsValue WKE_CALL js_wkeRunJS(jsExecState es) {
    std::wstring name = ArgString(es, 0);
    std::wstring script = ArgString(es, 1);
    WebWindow* w = FindWebWindowByName(name.c_str());
    // A window whose view is gone is treated like an unknown name.
    if (!w || !w->view)
        return ResultUndefined();
    return Wke.wkeRunJSW(w->view, script.c_str());
}

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"wkeCreateWindow", 5, js_wkeCreateWindow},
    {"WKELoadFile", 1, js_WKELoadFile},
    {"wkeLoadFile", 2, js_wkeLoadFile},
    {"wkeRunJS", 2, js_wkeRunJS},
};
const FunctionList WebWindowFunctions = kFunctions;
