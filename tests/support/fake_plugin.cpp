/*
 * Gathers calls into one semicolon-separated string shared by every thread of the module it is
 * linked into. Recording appends under the mutex, and taking copies the string out and empties it,
 * so a call is reported once.
 */
#include "tests/support/fake_plugin.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex lock;
std::string calls;
}  // namespace

void FakeLog(const char* format, ...) {
    // vsnprintf cuts a longer call to 511 characters and its terminator.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(lock);
    if (!calls.empty())
        calls += ';';
    calls += line;
}

std::string FakeNarrow(const wchar_t* w, const char* ifNull) {
    if (!w)
        return ifNull;
    char buf[512] = {};
    WideCharToMultiByte(CP_UTF8, 0, w, -1, buf, sizeof buf, nullptr, nullptr);
    return buf;
}

// The calls since the last look, "name args;name args".
FAKE const char* fake_take_calls() {
    // Static so the returned pointer outlives this call; the next take overwrites the text behind
    // it.
    static std::string taken;
    std::lock_guard<std::mutex> hold(lock);
    taken = calls;
    calls.clear();
    return taken.c_str();
}
