// Worker results reaching pages: the sender keeps the delivery on its own
// stack for as long as SendMessage waits, so nothing is allocated per report
// and nothing can be freed twice or leak when the window is gone.
#include "host/bridge/delivery.h"

#include <bcrypt.h>
#include <algorithm>

namespace {

// A callback never receives more arguments than this, whatever length a
// stored non-function value claims.
constexpr int kMaxCallbackArguments = 64;

struct Delivery {
    const WindowWork* work;
};

// A secret of this process: the check value of a delivery is its address
// mixed with it, which another process cannot produce.
uintptr_t Secret() {
    static const uintptr_t secret = [] {
        uintptr_t value = 0;
        if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                            BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
            value = (uintptr_t)GetTickCount64() * 0x9E3779B97F4A7C15ull ^ GetCurrentProcessId();
        return value | 1;
    }();
    return secret;
}

LPARAM CheckValue(WPARAM delivery) { return (LPARAM)((uintptr_t)delivery ^ Secret()); }

jsValue ToScript(jsExecState es, const CallbackValue& value) {
    switch (value.kind) {
    case CallbackValue::Kind::Number:
        return Wke.jsDouble(value.number);
    case CallbackValue::Kind::Integer:
        return Wke.jsInt(value.integer);
    case CallbackValue::Kind::Text:
        return Wke.jsStringW(es, value.text.c_str());
    default:
        return Wke.jsUndefined();
    }
}

}  // namespace

bool RunOnWindow(HWND window, const WindowWork& work) {
    if (!window || !IsWindow(window))
        return false;
    Delivery delivery{&work};
    WPARAM wParam = (WPARAM)&delivery;
    DWORD_PTR ran = 0;
    // SMTO_BLOCK with no time limit: the same wait as SendMessage, but a
    // window destroyed meanwhile ends it with 0 instead of a silent success.
    return SendMessageTimeoutW(window, WM_HOST_CALLBACK, wParam, CheckValue(wParam), SMTO_BLOCK, INFINITE,
                               &ran) &&
           ran == 1;
}

LRESULT RunDelivery(jsExecState es, WPARAM wParam, LPARAM lParam) {
    if (!wParam || lParam != CheckValue(wParam))
        return 0;
    const Delivery* delivery = reinterpret_cast<const Delivery*>(wParam);
    (*delivery->work)(es);
    return 1;
}

void CallWithDeclaredArguments(jsExecState es, jsValue callback, const CallbackValues& values) {
    int n = std::clamp(Wke.jsGetLength(es, callback), 0, kMaxCallbackArguments);
    std::vector<jsValue> args(n);
    for (int i = 0; i < n; ++i)
        args[i] = i < (int)values.size() ? ToScript(es, values[i]) : Wke.jsUndefined();
    Wke.jsCall(es, callback, Wke.jsUndefined(), args.data(), n);
}

bool ReportToCallback(HWND window, jsValue callback, const CallbackValues& values) {
    return RunOnWindow(window, [&](jsExecState es) {
        if (es)
            CallWithDeclaredArguments(es, callback, values);
    });
}

bool ReportText(HWND window, jsValue callback, const std::wstring& text) {
    return RunOnWindow(window, [&](jsExecState es) {
        if (!es)
            return;
        jsValue arg = Wke.jsStringW(es, text.c_str());
        Wke.jsCall(es, callback, Wke.jsUndefined(), &arg, 1);
    });
}

ReportSink CallbackSink(HWND window, jsValue callback) {
    return [window, callback](const CallbackValues& values) {
        return ReportToCallback(window, callback, values);
    };
}

ReportSink TextSink(HWND window, jsValue callback) {
    return [window, callback](const CallbackValues& values) {
        return ReportText(window, callback, values.empty() ? std::wstring() : values[0].text);
    };
}
