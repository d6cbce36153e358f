// ArgPack: a reference-counted, growable array of VARIANTs. It carries a job's
// inputs from a script function to its worker thread, and each report from
// the worker back to the calling window:
//   item 0  the window to deliver to (64-bit handle, 0 = none)
//   item 1  the script callback (64-bit script value, as the page passed it)
//   item 2… the values for the callback (or the job's inputs)
// The reference count is the only field touched by several threads at once.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <cstdint>

// Private messages of the host windows; wParam is an ArgPack whose one
// reference passes to the receiver, lParam is 0.
enum : UINT {
    WM_HOST_CALLBACK = WM_USER + 214,
    WM_HOST_FILELIST = WM_USER + 215,
    WM_HOST_TRAYICON = WM_USER + 216,
    WM_HOST_TEXT = WM_USER + 217,
};

class ArgPack {
public:
    // A new pack with reference count 1, or null when memory runs out.
    static ArgPack* Create();
    // A new pack holding the window and the callback (items 0 and 1, as
    // VT_UI8), ready for the job's inputs or a report's values; null when
    // memory runs out.
    static ArgPack* CreateJob(uint64_t window, uint64_t callback);
    static ArgPack* CreateJob(HWND window, uint64_t callback) {
        return CreateJob((uint64_t)(uintptr_t)window, callback);
    }

    void AddRef();
    void Release();

    uint32_t Count() const { return count_; }
    // The item at index, or an empty VARIANT beyond the count.
    const VARIANT& Item(uint32_t index) const;
    VARIANT& Item(uint32_t index);
    // Resizes to n items (copies of the first min(n, count), the rest empty).
    // Resizing a non-empty pack to 0 changes nothing. False when out of memory.
    bool Resize(uint32_t n);

    bool AppendString(const wchar_t* s);
    bool AppendInt(int32_t v);
    bool AppendUInt64(uint64_t v);
    bool AppendDouble(double v);

    // Readers for workers; a wrong type reads as 0 / null.
    const wchar_t* String(uint32_t index) const;   // VT_BSTR, or null
    uint64_t UInt64(uint32_t index) const;         // VT_UI8 / VT_I8 / VT_INT
    double Double(uint32_t index) const;           // VT_R8 / VT_INT
    HWND Window() const { return (HWND)(uintptr_t)UInt64(0); }

    // A report for the same window and callback as this starting pack:
    // items 0 and 1 copied as VT_UI8, ready for the report's values.
    ArgPack* NewReport() const;

private:
    ArgPack() = default;
    ~ArgPack();
    VARIANT* Append();

    volatile LONG refs_ = 0;
    uint32_t count_ = 0;
    VARIANT* items_ = nullptr;
    VARIANT spare_{};
};

// Sends a report to the window of its item 0 and waits until the window's
// thread has run the callback. The receiver releases the pack; when the
// window is gone (or item 0 is 0) the pack is released here, so nothing leaks.
void DeliverReport(ArgPack* report, UINT message = WM_HOST_CALLBACK);

// Starts a detached worker thread that owns the starting pack's reference.
// False when the thread could not start (the pack is then released).
bool StartWorker(ArgPack* start, DWORD (WINAPI* worker)(void* pack));
