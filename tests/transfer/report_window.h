// A hidden window that stands in for a page: it receives the reports that
// workers send with WM_HOST_CALLBACK / WM_HOST_TEXT and keeps their values.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ReportValue {
    VARTYPE type = VT_EMPTY;
    double number = 0;
    std::wstring text;
    bool isNull = false;  // a VT_BSTR holding no string
};

struct Report {
    UINT message;
    uint64_t callback;                // item 1
    std::vector<ReportValue> values;  // items 2 and on
    ULONGLONG tick;                   // GetTickCount64 when it arrived
    double Number(size_t i) const { return i < values.size() ? values[i].number : -1; }
};

class ReportWindow {
public:
    ReportWindow();
    ~ReportWindow();
    HWND Handle() const { return hwnd_; }
    std::vector<Report>& Reports() { return reports_; }
    // Called for every report after it has been stored (on this thread).
    std::function<void(const Report&)> onReport;

    // Dispatches messages until cond() holds or ms pass; returns cond().
    bool PumpUntil(const std::function<bool()>& cond, DWORD ms);
    // Dispatches messages for ms.
    void Pump(DWORD ms);

private:
    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
    HWND hwnd_ = nullptr;
    std::vector<Report> reports_;
};
