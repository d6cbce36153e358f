// A hidden window that stands in for a page: the families' workers report to
// it through sinks it hands out, by the same delivery a page's window gets
// (the worker waits until this thread has taken the report), and it keeps
// what they reported.
#pragma once
#include <windows.h>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/bridge/delivery.h"

struct ReportValue {
    CallbackValue::Kind kind = CallbackValue::Kind::Undefined;
    double number = 0;
    std::wstring text;
};

struct Report {
    bool text;          // a text report (exactly one string)
    uint64_t callback;  // which sink it came through
    std::vector<ReportValue> values;
    ULONGLONG tick;  // GetTickCount64 when it arrived
    double Number(size_t i) const { return i < values.size() ? values[i].number : -1; }
};

class ReportWindow {
public:
    ReportWindow();
    ~ReportWindow();
    HWND Handle() const { return hwnd_; }
    // Sinks for the Start* functions, told apart in Report::callback.
    ReportSink Sink(uint64_t callback);
    ReportSink TextSink(uint64_t callback);
    std::vector<Report>& Reports() { return reports_; }
    // Called for every report after it has been stored (on this thread).
    std::function<void(const Report&)> onReport;

    // Dispatches messages until cond() holds or ms pass; returns cond().
    bool PumpUntil(const std::function<bool()>& cond, DWORD ms);
    // Dispatches messages for ms.
    void Pump(DWORD ms);

private:
    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
    ReportSink MakeSink(uint64_t callback, bool text);
    HWND hwnd_ = nullptr;
    std::vector<Report> reports_;
};
