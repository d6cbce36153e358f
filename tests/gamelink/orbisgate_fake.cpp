// A recording stand-in for the game client plugin. Every export records its
// call ("name client args...", texts as the bytes it got); fake_take_calls
// returns what reached the library since the last take. Answers:
//   GC_wrap_Init               0x80000001 (beyond a signed 32-bit number)
//   GC_wrap_UnInit             -3
//   GC_wrap_RunGame(c, text)   the text read as a number (0x... accepted)
//   GC_wrap_Get_ping_result    n 0: nothing; n 1: "12 ms 中"; n 2: the whole
//                              buffer filled, no NUL
//   GC_wrap_find_user          "found:<name as UTF-8>"; the name "full"
//                              fills the whole buffer, no NUL
//   GC_wrap_get_chat_data      per client: "chunk 1 中", a 16384-byte chunk
//                              without NUL, "chunk 3", then 0
//   GC_wrap_SetEventCallback   raises "事件 event <client>" from a thread of
//                              its own (and a null sink and a null text,
//                              which the host ignores) before it returns
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "plugins/orbisgate/orbisgate.h"

static std::mutex Lock;
static std::string Calls, Taken;
static std::map<uint32_t, int> ChatCount;

static void Record(const std::string& call) {
    std::lock_guard<std::mutex> hold(Lock);
    Calls += (Calls.empty() ? "" : ";") + call;
}

static std::string N(uint32_t v) { return std::to_string(v); }
static std::string T(const char* text) { return text ? text : "(null)"; }

static std::string Utf8(const wchar_t* w) {
    if (!w)
        return "(null)";
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

extern "C" {

__declspec(dllexport) uint32_t GC_wrap_Init(void) {
    Record("Init");
    return 0x80000001u;
}

__declspec(dllexport) int32_t GC_wrap_UnInit(uint32_t c) {
    Record("UnInit " + N(c));
    return -3;
}

__declspec(dllexport) int32_t GC_wrap_SetEventCallback(uint32_t c, OrbisEventSink* sink) {
    std::string text = "\xe4\xba\x8b\xe4\xbb\xb6 event " + N(c);
    std::thread([sink, text] {
        sink->raise(nullptr, "ignored: no sink");
        sink->raise(sink, nullptr);
        sink->raise(sink, text.c_str());
    }).join();
    Record("SetEventCallback " + N(c) + (sink && sink->raise ? " sink" : " no sink"));
    return 1;
}

__declspec(dllexport) int32_t GC_wrap_Login(uint32_t c, const char* text) {
    Record("Login " + N(c) + " " + T(text));
    return 1;
}

__declspec(dllexport) int32_t GC_wrap_Logout(uint32_t c) {
    Record("Logout " + N(c));
    return 1;
}

__declspec(dllexport) uint32_t GC_wrap_RunGame(uint32_t c, const char* text) {
    Record("RunGame " + N(c) + " " + T(text));
    return static_cast<uint32_t>(std::strtoul(text ? text : "0", nullptr, 0));
}

__declspec(dllexport) int32_t GC_wrap_reset_ping(uint32_t c, const char* text) {
    Record("reset_ping " + N(c) + " " + T(text));
    return 1;
}

__declspec(dllexport) int32_t GC_wrap_insert_ping(uint32_t c, const char* text) {
    Record("insert_ping " + N(c) + " " + T(text));
    return 1;
}

__declspec(dllexport) int32_t GC_wrap_Get_ping_result(uint32_t c, int32_t n, char* buffer, int32_t size) {
    Record("Get_ping_result " + N(c) + " " + std::to_string(n) + " " + std::to_string(size) +
           (buffer && buffer[0] == 0 && buffer[size - 1] == 0 ? " zeroed" : " dirty"));
    if (n == 1)
        std::strcpy(buffer, "12 ms \xe4\xb8\xad");
    else if (n == 2)
        std::memset(buffer, 'p', size);
    return 1;
}

__declspec(dllexport) int32_t GC_wrap_find_user(uint32_t c, const wchar_t* name, char* buffer, int32_t size) {
    std::string n = Utf8(name);
    Record("find_user " + N(c) + " " + n + " " + std::to_string(size));
    if (n == "full")
        std::memset(buffer, 'f', size);
    else
        std::strcpy(buffer, ("found:" + n).c_str());
    return 1;
}

__declspec(dllexport) int32_t GC_wrap_send_chat_message(uint32_t c, const char* text) {
    Record("send_chat_message " + N(c) + " " + T(text));
    return 1;
}

__declspec(dllexport) int32_t GC_wrap_get_chat_data(uint32_t c, char* buffer, int32_t size) {
    int k;
    {
        std::lock_guard<std::mutex> hold(Lock);
        k = ++ChatCount[c];
    }
    Record("get_chat_data " + N(c) + " " + std::to_string(size) +
           (buffer[size - 1] == 0 ? " zeroed" : " dirty"));
    switch (k) {
    case 1:
        std::strcpy(buffer, "chunk 1 \xe4\xb8\xad");
        return 1;
    case 2:
        std::memset(buffer, 'c', size);
        return 7;
    case 3:
        std::strcpy(buffer, "chunk 3");
        return -1;
    default:
        return 0;
    }
}

__declspec(dllexport) const char* fake_take_calls(void) {
    std::lock_guard<std::mutex> hold(Lock);
    Taken = Calls;
    Calls.clear();
    return Taken.c_str();
}
}
