/*
 * Collects worker reports on the thread that owns a message-only window. A sink passes its values
 * to RunOnWindow, and Proc runs the delivery when WM_HOST_CALLBACK arrives, so reports_ is filled
 * on the window's thread. That thread has to keep dispatching messages, through PumpUntil or Pump,
 * or waiting workers make no progress.
 */
#include "report_window.h"

ReportWindow::ReportWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QvTestReportWindow";
    // For a second ReportWindow in the process this call fails because the class exists; the
    // window is still created from the class name.
    RegisterClassW(&wc);
    hwnd_ = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, (LONG_PTR)this);
}

ReportWindow::~ReportWindow() {
    // Reports of workers still running then reach no window.
    DestroyWindow(hwnd_);
}

LRESULT CALLBACK ReportWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_HOST_CALLBACK)
        return RunDelivery(nullptr, wParam, lParam);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

ReportSink ReportWindow::MakeSink(uint64_t callback, bool text) {
    // The handle is copied so that the sink can be called on a worker's thread without reading the
    // object there.
    HWND hwnd = hwnd_;
    return [this, hwnd, callback, text](const CallbackValues& values) {
        return RunOnWindow(hwnd, [&](jsExecState) {
            Report report{text, callback, {}, GetTickCount64()};
            for (const CallbackValue& v : values) {
                ReportValue value{v.kind, v.kind == CallbackValue::Kind::Integer ? v.integer : v.number,
                                  v.text};
                report.values.push_back(value);
                if (text)
                    break;  // a text report carries exactly one string
            }
            // Stored before onReport runs, so the handler already finds the report in Reports().
            reports_.push_back(report);
            if (onReport)
                onReport(reports_.back());
        });
    };
}

ReportSink ReportWindow::Sink(uint64_t callback) { return MakeSink(callback, false); }

ReportSink ReportWindow::TextSink(uint64_t callback) { return MakeSink(callback, true); }

bool ReportWindow::PumpUntil(const std::function<bool()>& cond, DWORD ms) {
    ULONGLONG end = GetTickCount64() + ms;
    while (!cond()) {
        ULONGLONG now = GetTickCount64();
        if (now >= end)
            return false;
        // Waits 20 ms at most, because cond may change without a message arriving; with 5 ms left
        // it waits 5.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, (DWORD)(end - now < 20 ? end - now : 20), QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

void ReportWindow::Pump(DWORD ms) {
    PumpUntil([] { return false; }, ms);
}
