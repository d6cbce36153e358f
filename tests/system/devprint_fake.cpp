// A recording stand-in for the identity plugin. GetDEVPRINT answers null the
// first time and an identity after; GetRunTimeState answers 1 for "present",
// a value wider than a byte for "wide" and 0 otherwise. fake_take_calls
// returns what reached the library since the last take.
#include <windows.h>

#include <string>

static std::string Calls, Taken;

static void Record(const std::string& call) { Calls += (Calls.empty() ? "" : ";") + call; }

extern "C" __declspec(dllexport) const char* __stdcall GetDEVPRINT(void) {
    static int count = 0;
    Record("identity");
    return count++ == 0 ? nullptr : "fake-identity-\xc3\xbc";
}

extern "C" __declspec(dllexport) int __stdcall GetRunTimeState(const char* name) {
    std::string n = name ? name : "(null)";
    Record("state " + n);
    if (n == "present")
        return 1;
    if (n == "wide")
        return 0x1A5;  // the host takes the low byte: 165
    return 0;
}

extern "C" __declspec(dllexport) const char* fake_take_calls(void) {
    Taken = Calls;
    Calls.clear();
    return Taken.c_str();
}
