// Painting: the pixel buffer the view paints into (rebuilt on every size
// change), presenting a dirty view on the window (per-pixel alpha for layered
// windows, a plain block transfer otherwise), and the render mapping into
// which every presented frame is copied (wkeUpdateRenderFM).
#include "windows/web_window.h"

#include <algorithm>
#include <cstring>

#include "host/bridge/bridge.h"
#include "host/base/start_trace.h"
#include "windows/window_naming.h"

// ---- Pixel buffer and presenting ----

void WebWindow::RebuildPixelBuffer() {
    exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    GetWindowRect(hwnd, &rect);
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
    if (view)
        Wke.wkeResize(view, width, height);

    if (memoryDC)
        DeleteDC(memoryDC);
    memoryDC = CreateCompatibleDC(nullptr);
    if (pixelBitmap)
        DeleteObject(pixelBitmap);
    pixelBitmap = nullptr;
    pixels = nullptr;
    if (width <= 0 || height <= 0 || !memoryDC)
        return;

    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;  // top-down rows
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    pixelBitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (!pixelBitmap) {
        pixels = nullptr;
        return;
    }
    SelectObject(memoryDC, pixelBitmap);
}

void WebWindow::Present() {
    if (!view || !Wke.wkeIsDirty(view))
        return;
    // Without a pixel buffer (no size yet) there is nothing to paint into.
    if (!pixels || !memoryDC || width <= 0 || height <= 0)
        return;
    bool firstOnScreen = !framePresented && IsWindowVisible(hwnd);
    if (firstOnScreen)
        TraceStart("first frame painting", name.c_str());
    Wke.wkePaint(view, pixels, width * 4);
    if (firstOnScreen)
        TraceStart("first frame painted", name.c_str());
    HDC windowDC = GetDC(hwnd);
    if (exStyle & WS_EX_LAYERED) {
        SIZE size{width, height};
        POINT source{0, 0};
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        UpdateLayeredWindow(hwnd, windowDC, nullptr, &size, memoryDC, &source, 0, &blend, ULW_ALPHA);
    } else {
        BitBlt(windowDC, 0, 0, width, height, memoryDC, 0, 0, SRCCOPY);
    }
    ReleaseDC(hwnd, windowDC);
    if (firstOnScreen) {
        framePresented = true;
        TraceStart("first frame on screen", name.c_str());
    }
    if (render.view && render.size) {
        uint64_t frame = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
        std::memcpy(render.view, pixels, static_cast<size_t>(frame < render.size ? frame : render.size));
    }
}

// ---- Render mapping ----

// The bytes a view can take: the mapping may already exist with a smaller
// size than requested, and then the view is only as large as the mapping.
static uint64_t ViewCapacity(void* view) {
    MEMORY_BASIC_INFORMATION info{};
    if (!VirtualQuery(view, &info, sizeof(info)))
        return 0;
    return info.RegionSize;
}

// wkeUpdateRenderFM(window, mapping name, size) -> 1 or 0
static jsValue WKE_CALL js_wkeUpdateRenderFM(jsExecState es) {
    WebWindow* w = ResolveHostWindow(es, 0);
    std::wstring name = ArgString(es, 1);
    const uint64_t size = (uint64_t)ArgTruncated(es, 2);
    if (!w)
        return ResultInt(0);
    HANDLE mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, (DWORD)size, name.c_str());
    if (!mapping)
        return ResultInt(0);
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!view) {
        CloseHandle(mapping);
        return ResultInt(0);
    }
    const uint64_t usable = std::min(size, ViewCapacity(view));
    std::memset(view, 0, (size_t)usable);
    if (w->render.view)
        UnmapViewOfFile(w->render.view);
    if (w->render.mapping)
        CloseHandle(w->render.mapping);
    w->render.name = name;
    w->render.mapping = mapping;
    w->render.view = view;
    w->render.size = usable;
    return ResultInt(1);
}

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"wkeUpdateRenderFM", 3, js_wkeUpdateRenderFM},
};
const FunctionList RenderMappingFunctions = kFunctions;
