// WebWindow: one top-level host window showing one web view, and the three
// process-wide maps through which windows are found. Main thread only.
#pragma once
#include <windows.h>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "host/bridge/bridge.h"
#include "host/bridge/function_list.h"

// The window class of every WebWindow.
#define WEB_WINDOW_CLASS L"S_8271_engine_v1 wke"
// The identifier of each window's present timer and its period.
constexpr UINT_PTR kPresentTimerId = 213456;
constexpr UINT kPresentTimerPeriod = 10;

class WebWindow {
public:
    // A new object holding one reference, taken by its creator.
    static WebWindow* New();

    // Creates the web view and the native window and enters them into the
    // maps. 0 on success, 1 on failure; on failure the web view is released
    // again and the object is in no map.
    int Create(const wchar_t* name, DWORD style, DWORD exStyle, HWND owner);
    // Starts loading a page ("http:"/"https:" as an address, anything else as
    // a name served by the resource packs). 0 when started, 1 without a view.
    int Load(const wchar_t* text);
    // Paints a dirty view onto the window (window_paint.cpp).
    void Present();
    // Rebuilds the pixel buffer for the window's current size (window_paint.cpp).
    void RebuildPixelBuffer();

    void AddRef();
    // Drops one reference; the last one destroys and frees the object.
    void Release();
    // Destroys the object now whatever its count (shutdown only).
    void DestroyNow();

    // Set by the window procedure when WM_DESTROY arrives, so destruction
    // does not destroy the native window a second time.
    bool nativeDestroyed = false;
    // The first frame shown on screen has been presented (start-up trace).
    bool framePresented = false;

    volatile LONG refCount = 0;
    wkeWebView view = nullptr;
    HWND hwnd = nullptr;
    DWORD exStyle = 0;
    int width = 0, height = 0;
    // Device pixels per CSS pixel: the window's DPI / 96. Pages lay out in
    // CSS pixels, and the window functions take and give their numbers in
    // CSS pixels at this scale (1 at 96 DPI: raw pixels).
    float scale = 1;
    HDC memoryDC = nullptr;
    HBITMAP pixelBitmap = nullptr;
    void* pixels = nullptr;
    std::wstring name;
    // The http(s) address the window loaded, empty for a pack page: F5
    // loads it again (window_input.cpp).
    std::wstring networkUrl;
    // Hit-test mask (drag regions).
    unsigned char* hitTestMask = nullptr;
    int maskWidth = 0, maskHeight = 0;
    // Page callbacks for window messages; 0 = unset.
    jsValue onClose = 0, onSize = 0, onExitSizeMove = 0, onSysCommand = 0, onMinMaxInfo = 0, onDropFiles = 0;
    int minTrackWidth = 0, minTrackHeight = 0;
    RECT rect{};
    struct Offset {
        int dx, dy;
    };
    std::map<HWND, Offset> followers;
    int thickLeft = 0, thickTop = 0, thickRight = 0, thickBottom = 0;
    UINT_PTR presentTimer = 0;
    std::map<uint32_t, jsValue> trayCallbacks;
    // A page took the mouse capture (SetCapture from script, as a popup
    // such as the tray menu does): the window keeps it across its own
    // clicks, and a press outside it counts as a click elsewhere, which
    // takes the focus from the view (window_input.cpp).
    bool pageCapture = false;
    // A WM_MOUSELEAVE is asked for (TrackMouseEvent) while the pointer is
    // over the window: on it the view learns the pointer left (no element
    // stays hovered, e.g. after a minimise from a caption button).
    bool trackingLeave = false;
    struct RenderMapping {
        std::wstring name;
        HANDLE mapping = nullptr;
        void* view = nullptr;
        uint64_t size = 0;
    } render;

private:
    WebWindow() = default;
    ~WebWindow();
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;
};

// window handle -> WebWindow, one entry per live WebWindow.
extern std::map<HWND, WebWindow*> WindowObjectMap;
// name key (CRC-32 of the UTF-16 name) -> window handle.
extern std::unordered_map<uint32_t, HWND> WindowNameMap;

// The WebWindow of a window handle, or null.
WebWindow* FindWebWindow(HWND hwnd);
// The WebWindow of the view that runs es (ViewWindowMap), or null.
WebWindow* CallingWindow(jsExecState es);
// The WebWindow registered under a name, or null.
WebWindow* FindWebWindowByName(const wchar_t* name);

// The scale (DPI / 96) of a window: the monitor's for a per-monitor aware
// process, else the system's; 1 when neither can be read.
float WindowScale(HWND hwnd);
// The scale of the page that runs es: its window's, else the system's.
float PageScale(jsExecState es);
// Page (CSS) numbers to device pixels and back, rounded to the nearest.
inline int ToDevice(int v, float scale) {
    double d = v * (double)scale;
    return (int)(d < 0 ? d - 0.5 : d + 0.5);
}
inline int ToPage(int v, float scale) {
    double d = v / (double)scale;
    return (int)(d < 0 ? d - 0.5 : d + 0.5);
}
// WM_DPICHANGED: the window takes the new scale and the system's suggested
// rectangle (so it keeps its place and its size in CSS pixels).
void OnDpiChanged(WebWindow* w, WPARAM wParam, LPARAM lParam);

// The class procedure of WEB_WINDOW_CLASS (window_proc.cpp).
LRESULT CALLBACK WebWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Script functions of this family.
extern const FunctionList WebWindowFunctions;

// Script functions of this family.
extern const FunctionList RenderMappingFunctions;
