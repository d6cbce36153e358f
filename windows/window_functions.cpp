// Window functions and naming. Most take a window argument resolved by one of
// the rules of window_naming.h; numbers are truncated toward zero and their
// low 32 bits used, so 0x80000000, -1 and 0xF012 pass as written.
#include "windows/window_functions.h"

#include <windows.h>
#include <shellapi.h>
#include <cwchar>

#include "host/bridge/bridge.h"
#include "host/base/crc32.h"
#include "host/base/process_state.h"
#include "windows/web_window.h"
#include "windows/window_input.h"
#include "windows/window_naming.h"

// Rectangles and points go to the page in its CSS pixels (raw at scale 1).
static jsValue RectRecord(jsExecState es, const RECT& r) {
    const float s = PageScale(es);
    jsValue record = NewRecord(es);
    RecordSet(es, record, "left", ResultInt(ToPage(r.left, s)));
    RecordSet(es, record, "top", ResultInt(ToPage(r.top, s)));
    RecordSet(es, record, "right", ResultInt(ToPage(r.right, s)));
    RecordSet(es, record, "bottom", ResultInt(ToPage(r.bottom, s)));
    return record;
}

// wParam is taken as an unsigned and lParam as a signed 32-bit value.
static WPARAM ArgWParam(jsExecState es, int i) { return (WPARAM)ArgLow32(es, i); }
static LPARAM ArgLParam(jsExecState es, int i) { return (LPARAM)(int32_t)ArgLow32(es, i); }

// ---- System queries ----

// GetCursorPos() -> {x, y}
static jsValue WKE_CALL js_GetCursorPos(jsExecState es) {
    POINT p{};
    GetCursorPos(&p);
    const float s = PageScale(es);
    jsValue record = NewRecord(es);
    RecordSet(es, record, "x", ResultInt(ToPage(p.x, s)));
    RecordSet(es, record, "y", ResultInt(ToPage(p.y, s)));
    return record;
}

// GetSystemMetrics(index) -> integer
// Screen sizes and positions come in the page's CSS pixels; other metrics
// (counts, flags, frame parts) as the system gives them.
static jsValue WKE_CALL js_GetSystemMetrics(jsExecState es) {
    const int index = (int)ArgLow32(es, 0);
    const int value = GetSystemMetrics(index);
    switch (index) {
    case SM_CXSCREEN:
    case SM_CYSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CYFULLSCREEN:
    case SM_CXMAXIMIZED:
    case SM_CYMAXIMIZED:
    case SM_XVIRTUALSCREEN:
    case SM_YVIRTUALSCREEN:
    case SM_CXVIRTUALSCREEN:
    case SM_CYVIRTUALSCREEN:
        return ResultInt(ToPage(value, PageScale(es)));
    }
    return ResultInt(value);
}

// FindWindow(class name, title) -> handle or 0
static jsValue WKE_CALL js_FindWindow(jsExecState es) {
    std::wstring className = ArgString(es, 0);
    std::wstring title = ArgString(es, 1);
    return ResultHandle(FindWindowW(className.c_str(), title.c_str()));
}

// GetWindowRect(window) -> {left, top, right, bottom}, all 0 on failure
static jsValue WKE_CALL js_GetWindowRect(jsExecState es) {
    RECT r{};
    if (!GetWindowRect(ResolveWindowArg(es, 0), &r))
        r = RECT{};
    return RectRecord(es, r);
}

// EnumDisplaySettings() -> {0: {left, top, right, bottom}, 1: ...}; a device
// whose reading fails leaves a gap.
static jsValue WKE_CALL js_EnumDisplaySettings(jsExecState es) {
    const int monitors = GetSystemMetrics(SM_CMONITORS);
    jsValue result = NewRecord(es);
    for (int i = 0; i < monitors; ++i) {
        DISPLAY_DEVICEW device{};
        device.cb = sizeof(device);
        if (!EnumDisplayDevicesW(nullptr, i, &device, 0))
            continue;
        DEVMODEW mode{};
        mode.dmSize = sizeof(mode);
        if (!EnumDisplaySettingsW(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode))
            continue;
        const LONG x = mode.dmPosition.x, y = mode.dmPosition.y;
        RECT r{x, y, x + (LONG)mode.dmPelsWidth, y + (LONG)mode.dmPelsHeight};
        ListSet(es, result, i, RectRecord(es, r));
    }
    return result;
}

// ---- Window calls (rule A: name, "" or numeric handle) ----

// The insert-after argument of SetWindowPos, compared as text.
static HWND InsertAfter(jsExecState es, int i) {
    const wchar_t* text = ArgString(es, i);
    if (!wcscmp(text, L"0"))
        return HWND_TOP;
    if (!wcscmp(text, L"1"))
        return HWND_BOTTOM;
    if (!wcscmp(text, L"-1"))
        return HWND_TOPMOST;
    if (!wcscmp(text, L"-2"))
        return HWND_NOTOPMOST;
    if (!*text)
        return CallingWindowHandle(es);
    if (HWND named = WindowByName(text))
        return named;
    return ArgHwnd(es, i);
}

// SetWindowPos(window, insert-after, flags, x, y, cx, cy) -> non-zero on
// success; missing trailing arguments count as 0.
static jsValue WKE_CALL js_SetWindowPos(jsExecState es) {
    HWND hwnd = ResolveWindowArg(es, 0);
    HWND after = InsertAfter(es, 1);
    UINT flags = ArgLow32(es, 2);
    int x = (int)ArgLow32(es, 3), y = (int)ArgLow32(es, 4);
    int cx = (int)ArgLow32(es, 5), cy = (int)ArgLow32(es, 6);
    const float s = PageScale(es);
    return ResultInt(
        SetWindowPos(hwnd, after, ToDevice(x, s), ToDevice(y, s), ToDevice(cx, s), ToDevice(cy, s), flags));
}

// SetWindowText(window, text) -> 0 or 1
static jsValue WKE_CALL js_SetWindowText(jsExecState es) {
    HWND hwnd = ResolveWindowArg(es, 0);
    std::wstring text = ArgString(es, 1);
    return ResultInt(SetWindowTextW(hwnd, text.c_str()) ? 1 : 0);
}

// GetWindowLong(window, index) -> signed 32-bit value
static jsValue WKE_CALL js_GetWindowLong(jsExecState es) {
    HWND hwnd = ResolveWindowArg(es, 0);
    return ResultInt((int32_t)GetWindowLongW(hwnd, (int)ArgLow32(es, 1)));
}

// SetWindowLong(window, index, value) -> the previous value, signed 32-bit
static jsValue WKE_CALL js_SetWindowLong(jsExecState es) {
    HWND hwnd = ResolveWindowArg(es, 0);
    int index = (int)ArgLow32(es, 1);
    LONG value = (LONG)ArgLow32(es, 2);
    return ResultInt((int32_t)SetWindowLongW(hwnd, index, value));
}

// IsZoomed(window) -> 0 or 1
static jsValue WKE_CALL js_IsZoomed(jsExecState es) {
    return ResultInt(IsZoomed(ResolveWindowArg(es, 0)) ? 1 : 0);
}

// IsIconic(window) -> 0 or 1
static jsValue WKE_CALL js_IsIconic(jsExecState es) {
    return ResultInt(IsIconic(ResolveWindowArg(es, 0)) ? 1 : 0);
}

// ---- Icons and images: names are always strings ----

// LoadImage(instance, name, type, cx, cy, flags) -> handle or 0
static jsValue WKE_CALL js_LoadImage(jsExecState es) {
    HINSTANCE instance = (HINSTANCE)ArgHandle(es, 0);
    std::wstring name = ArgString(es, 1);
    UINT type = ArgLow32(es, 2);
    int cx = (int)ArgLow32(es, 3), cy = (int)ArgLow32(es, 4);
    UINT flags = ArgLow32(es, 5);
    return ResultHandle(LoadImageW(instance, name.c_str(), type, cx, cy, flags));
}

// LoadIcon(instance, name) -> handle or 0
static jsValue WKE_CALL js_LoadIcon(jsExecState es) {
    HINSTANCE instance = (HINSTANCE)ArgHandle(es, 0);
    std::wstring name = ArgString(es, 1);
    return ResultHandle(LoadIconW(instance, name.c_str()));
}

// ExtractIcon(instance, file, index) -> handle or 0
static jsValue WKE_CALL js_ExtractIcon(jsExecState es) {
    HINSTANCE instance = (HINSTANCE)ArgHandle(es, 0);
    std::wstring file = ArgString(es, 1);
    UINT index = ArgLow32(es, 2);
    return ResultHandle(ExtractIconW(instance, file.c_str(), index));
}

// DestroyIcon(icon) -> 0 or 1
static jsValue WKE_CALL js_DestroyIcon(jsExecState es) {
    return ResultInt(DestroyIcon((HICON)ArgHandle(es, 0)) ? 1 : 0);
}

// ---- Visibility, messages, focus and capture ----

// ShowWindow(window, command) -> the call's result
static jsValue WKE_CALL js_ShowWindow(jsExecState es) {
    HWND hwnd = ResolveWindowArg(es, 0);
    return ResultInt(ShowWindow(hwnd, (int)ArgLow32(es, 1)));
}

// PostMessage(window, message, wParam, lParam) -> non-zero on success
static jsValue WKE_CALL js_PostMessage(jsExecState es) {
    HWND hwnd = ResolveWindowArg(es, 0);
    return ResultInt(PostMessageW(hwnd, ArgLow32(es, 1), ArgWParam(es, 2), ArgLParam(es, 3)));
}

// SendMessage(window, message, wParam, lParam) -> the result, signed 32-bit
static jsValue WKE_CALL js_SendMessage(jsExecState es) {
    HWND hwnd = ResolveWindowArg(es, 0);
    UINT message = ArgLow32(es, 1);
    WPARAM wParam = ArgWParam(es, 2);
    LPARAM lParam = ArgLParam(es, 3);
    return ResultInt((int32_t)SendMessageW(hwnd, message, wParam, lParam));
}

// SetFocus(window) -> the window that had the focus, or 0
static jsValue WKE_CALL js_SetFocus(jsExecState es) {
    return ResultHandle(SetFocus(ResolveWindowArg(es, 0)));
}

// SetCapture(window) -> the window that had the capture, or 0
// A host window keeps a capture taken from script across its own clicks
// (window_input.cpp).
static jsValue WKE_CALL js_SetCapture(jsExecState es) {
    HWND hwnd = ResolveWindowArg(es, 0);
    if (WebWindow* w = FindWebWindow(hwnd))
        return ResultHandle(TakePageCapture(w));
    return ResultHandle(SetCapture(hwnd));
}

// ReleaseCapture() -> 0 or 1
static jsValue WKE_CALL js_ReleaseCapture(jsExecState) {
    if (WebWindow* w = FindWebWindow(GetCapture()))
        EndPageCapture(w, false);
    return ResultInt(ReleaseCapture() ? 1 : 0);
}

// ---- Host windows and names ----

// SetWindowMinTrackSize(window, width, height): rule B
static jsValue WKE_CALL js_SetWindowMinTrackSize(jsExecState es) {
    if (WebWindow* w = ResolveHostWindow(es, 0)) {
        w->minTrackWidth = (int)ArgLow32(es, 1);
        w->minTrackHeight = (int)ArgLow32(es, 2);
    }
    return ResultUndefined();
}

// SetCurrentWindowFlag(name): the name moves to the calling window.
static jsValue WKE_CALL js_SetCurrentWindowFlag(jsExecState es) {
    const wchar_t* name = ArgString(es, 0);
    if (HWND hwnd = CallingWindowHandle(es))
        WindowNameMap[NameKey(name)] = hwnd;
    return ResultUndefined();
}

// Brings a window to the front even when another thread owns the
// foreground, by borrowing that thread's input state for a moment.
static void ForceForeground(HWND hwnd) {
    SetForegroundWindow(hwnd);
    DWORD foregroundThread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    DWORD thread = GetCurrentThreadId();
    AttachThreadInput(thread, foregroundThread, TRUE);
    SetForegroundWindow(hwnd);
    AttachThreadInput(thread, foregroundThread, FALSE);
}

// SetForegroundWindow(name) -> 1 when the name is known, else 0 (rule C)
static jsValue WKE_CALL js_SetForegroundWindow(jsExecState es) {
    HWND hwnd = ResolveNamedWindow(es, 0);
    if (!hwnd)
        return ResultInt(0);
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    ShowWindow(hwnd, SW_SHOW);
    SetWindowPos(hwnd, hwnd, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
    ForceForeground(hwnd);
    return ResultInt(1);
}

// ---- The global window record ----
// 16 bytes of named shared memory; bytes 0 to 3 hold a window handle.

constexpr DWORD kRecordSize = 16;

namespace {
HANDLE GlobalRecordMapping = nullptr;
void* GlobalRecordView = nullptr;

// Creates or opens the record; *existed tells whether it was there before.
HANDLE OpenRecord(const wchar_t* name, bool* existed) {
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kRecordSize, name);
    *existed = mapping && GetLastError() == ERROR_ALREADY_EXISTS;
    return mapping;
}

HWND ReadRecordHandle(const void* view) { return (HWND)(intptr_t) * (const int32_t*)view; }

void WriteRecordHandle(void* view, HWND hwnd) {
    *(volatile uint32_t*)view = 0;
    *(volatile uint32_t*)view = (uint32_t)(uintptr_t)hwnd;
}
}  // namespace

void CloseGlobalWindowRecord() {
    if (GlobalRecordView)
        UnmapViewOfFile(GlobalRecordView);
    if (GlobalRecordMapping)
        CloseHandle(GlobalRecordMapping);
    GlobalRecordView = nullptr;
    GlobalRecordMapping = nullptr;
}

// CreateGlobalHWND(mapping name) -> 1 when this call created the record and
// published the calling window, else 0. The record stays open (a second call
// keeps the earlier handle and view open until the process ends).
static jsValue WKE_CALL js_CreateGlobalHWND(jsExecState es) {
    bool existed = false;
    HANDLE mapping = OpenRecord(ArgString(es, 0), &existed);
    if (!mapping)
        return ResultInt(0);
    GlobalRecordMapping = mapping;
    GlobalRecordView = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!GlobalRecordView || existed)
        return ResultInt(0);
    WriteRecordHandle(GlobalRecordView, CallingWindowHandle(es));
    return ResultInt(1);
}

// UpdateGlobalHWND(mapping name, window name): publishes a named window in a
// record that exists already (rule C).
static jsValue WKE_CALL js_UpdateGlobalHWND(jsExecState es) {
    bool existed = false;
    HANDLE mapping = OpenRecord(ArgString(es, 0), &existed);
    if (!mapping)
        return ResultUndefined();
    if (void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0)) {
        HWND hwnd = ResolveNamedWindow(es, 1);
        if (existed && hwnd)
            WriteRecordHandle(view, hwnd);
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return ResultUndefined();
}

// DestroyGlobalHWND()
static jsValue WKE_CALL js_DestroyGlobalHWND(jsExecState) {
    CloseGlobalWindowRecord();
    return ResultUndefined();
}

// SetForegroundGlobalHWND(mapping name) -> 1 when a published window was
// brought to the front, else 0 (the record is then created and closed again).
static jsValue WKE_CALL js_SetForegroundGlobalHWND(jsExecState es) {
    bool existed = false;
    HANDLE mapping = OpenRecord(ArgString(es, 0), &existed);
    if (!mapping)
        return ResultInt(0);
    int result = 0;
    if (void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0)) {
        if (existed) {
            HWND hwnd = ReadRecordHandle(view);
            ShowWindow(hwnd, SW_SHOW);
            SetWindowPos(hwnd, hwnd, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
            ForceForeground(hwnd);
            SendMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
            result = 1;
        }
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return ResultInt(result);
}

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"GetCursorPos", 0, js_GetCursorPos},
    {"GetSystemMetrics", 1, js_GetSystemMetrics},
    {"FindWindow", 2, js_FindWindow},
    {"GetWindowRect", 1, js_GetWindowRect},
    {"EnumDisplaySettings", 0, js_EnumDisplaySettings},
    {"SetWindowPos", 7, js_SetWindowPos},
    {"SetWindowText", 2, js_SetWindowText},
    {"GetWindowLong", 2, js_GetWindowLong},
    {"SetWindowLong", 3, js_SetWindowLong},
    {"IsZoomed", 1, js_IsZoomed},
    {"IsIconic", 1, js_IsIconic},
    {"LoadImage", 6, js_LoadImage},
    {"LoadIcon", 2, js_LoadIcon},
    {"ExtractIcon", 3, js_ExtractIcon},
    {"DestroyIcon", 1, js_DestroyIcon},
    {"ShowWindow", 2, js_ShowWindow},
    {"PostMessage", 4, js_PostMessage},
    {"SendMessage", 4, js_SendMessage},
    {"SetFocus", 1, js_SetFocus},
    {"SetCapture", 1, js_SetCapture},
    {"ReleaseCapture", 0, js_ReleaseCapture},
    {"SetWindowMinTrackSize", 3, js_SetWindowMinTrackSize},
    {"CreateGlobalHWND", 1, js_CreateGlobalHWND},
    {"DestroyGlobalHWND", 0, js_DestroyGlobalHWND},
    {"SetForegroundGlobalHWND", 1, js_SetForegroundGlobalHWND},
    {"UpdateGlobalHWND", 2, js_UpdateGlobalHWND},
    {"SetForegroundWindow", 1, js_SetForegroundWindow},
    {"SetCurrentWindowFlag", 1, js_SetCurrentWindowFlag},
};
const FunctionList WindowFunctions = kFunctions;
