#include "report_window.h"

#include "argpack.h"

ReportWindow::ReportWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QvTestReportWindow";
    RegisterClassW(&wc);
    hwnd_ = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                          wc.hInstance, nullptr);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, (LONG_PTR)this);
}

ReportWindow::~ReportWindow() {
    // Reports still on their way are released by DeliverReport once the
    // window is gone.
    DestroyWindow(hwnd_);
}

LRESULT CALLBACK ReportWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if ((message == WM_HOST_CALLBACK || message == WM_HOST_TEXT) && wParam) {
        auto* self = (ReportWindow*)GetWindowLongPtrW(hwnd, GWLP_USERDATA);
        ArgPack* pack = (ArgPack*)wParam;
        Report report{message, pack->UInt64(1), {}, GetTickCount64()};
        for (uint32_t i = 2; i < pack->Count(); ++i) {
            const VARIANT& v = pack->Item(i);
            ReportValue value;
            value.type = v.vt;
            if (v.vt == VT_BSTR) {
                value.isNull = v.bstrVal == nullptr;
                value.text = v.bstrVal ? v.bstrVal : L"";
            } else {
                value.number = pack->Double(i);
            }
            report.values.push_back(value);
        }
        pack->Release();
        if (self) {
            self->reports_.push_back(report);
            if (self->onReport)
                self->onReport(self->reports_.back());
        }
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool ReportWindow::PumpUntil(const std::function<bool()>& cond, DWORD ms) {
    ULONGLONG end = GetTickCount64() + ms;
    while (!cond()) {
        ULONGLONG now = GetTickCount64();
        if (now >= end)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, (DWORD)(end - now < 20 ? end - now : 20),
                                  QS_ALLINPUT);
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
