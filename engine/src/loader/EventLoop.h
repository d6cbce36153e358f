// The engine's own event loop, driven by the caller's message loop: a hidden
// message-only window receives posted task messages, timer messages and the
// completions that worker threads post back.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>

namespace wke {

class EventLoop {
public:
    bool start();
    void stop();

    // Runs fn on this thread after the current call returns.
    void post(std::function<void()> fn);
    // Runs fn after delayMs (every delayMs when repeat) until cancelled.
    uint32_t startTimer(unsigned delayMs, bool repeat, std::function<void()> fn);
    void cancelTimer(uint32_t id);
    // From any thread: runs fn on the engine's thread. Returns false when
    // the loop is gone (fn is then dropped).
    bool postFromWorker(std::function<void()> fn);

    static EventLoop& instance();

private:
    static LRESULT CALLBACK windowProc(HWND, UINT, WPARAM, LPARAM);
    void runTasks();
    void fireTimer(UINT_PTR id);

    struct Timer {
        std::function<void()> fn;
        bool repeat;
        unsigned delay;
        bool zeroDelay;
    };

    HWND window_ = nullptr;
    std::deque<std::function<void()>> tasks_;
    bool taskMessagePending_ = false;
    std::unordered_map<uint32_t, Timer> timers_;
    uint32_t nextTimer_ = 1;
};

}  // namespace wke
