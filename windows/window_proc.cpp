// The procedure of the web window class: it finds the window's object and
// turns messages into operations of its web view. This file holds the core
// (destruction, sizing, painting, presenting); input, callbacks and the
// worker messages join it as their families arrive.
#include "windows/web_window.h"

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
    Wke.wkePaint(view, pixels, width * 4);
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
    if (render.view && render.size) {
        uint64_t frame = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
        memcpy(render.view, pixels, static_cast<size_t>(frame < render.size ? frame : render.size));
    }
}

// ---- The dispatcher ----

LRESULT CALLBACK WebWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WebWindow* w = FindWebWindow(hwnd);
    if (!w)
        return DefWindowProcW(hwnd, message, wParam, lParam);

    switch (message) {
    case WM_DESTROY:
        w->nativeDestroyed = true;
        w->Release();
        return 0;
    case WM_SIZE:
        w->RebuildPixelBuffer();
        return 0;
    case WM_PAINT:
    case WM_NCCALCSIZE:
    case WM_NCPAINT:
    case WM_NCACTIVATE: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        if (w->view)
            Wke.wkeSetDirty(w->view, 1);
        w->Present();
        EndPaint(hwnd, &ps);
        if (message == WM_NCACTIVATE)
            return wParam ? 0 : 1;
        return 0;
    }
    case WM_CLOSE:
        return DestroyWindow(hwnd);
    case WM_TIMER:
        if (wParam == kPresentTimerId)
            w->Present();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}
