/*
 * Turns window messages into calls on the engine's thread. Queued tasks share one posted message
 * per batch, timers arrive as WM_TIMER or as a posted message, and workers hand over a
 * heap-allocated function as a message parameter; windowProc sends each to its handler. The window
 * made by start has to exist before timers or worker results can be delivered, and stop drops
 * queued tasks and timers without running them.
 */
#include "loader/EventLoop.h"

namespace wke {

namespace {
constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kWorkerDone = WM_APP + 2;
constexpr UINT kZeroTimer = WM_APP + 3;
const wchar_t kClassName[] = L"QuorvaneWebEngineLoop";
}  // namespace

EventLoop& EventLoop::instance() {
    static EventLoop loop;
    return loop;
}

bool EventLoop::start() {
    if (window_)
        return true;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);  // may already exist after a restart
    window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    return window_ != nullptr;
}

void EventLoop::stop() {
    for (auto& t : timers_)
        KillTimer(window_, t.first);
    timers_.clear();
    tasks_.clear();
    if (window_)
        DestroyWindow(window_);
    window_ = nullptr;
    // A flag left set would make post wait, after a restart, for a message that went with the old
    // window.
    taskMessagePending_ = false;
    UnregisterClassW(kClassName, GetModuleHandleW(nullptr));
}

void EventLoop::post(std::function<void()> fn) {
    tasks_.push_back(std::move(fn));
    // One message serves the whole queue. If posting fails the flag stays false, so the next post
    // tries again.
    if (!taskMessagePending_ && window_) {
        taskMessagePending_ = PostMessageW(window_, kRunTasks, 0, 0) != 0;
    }
}

void EventLoop::runTasks() {
    taskMessagePending_ = false;
    // Only the tasks queued so far: tasks they post wait for the next turn,
    // so a task that reposts itself cannot starve the message loop.
    size_t n = tasks_.size();
    // The empty check matters when a task calls stop, which clears the queue under this loop.
    for (size_t i = 0; i < n && !tasks_.empty(); ++i) {
        auto fn = std::move(tasks_.front());
        tasks_.pop_front();
        fn();
    }
    if (!tasks_.empty() && !taskMessagePending_ && window_)
        taskMessagePending_ = PostMessageW(window_, kRunTasks, 0, 0) != 0;
}

uint32_t EventLoop::startTimer(unsigned delayMs, bool repeat, std::function<void()> fn) {
    uint32_t id = nextTimer_++;
    if (nextTimer_ == 0)
        nextTimer_ = 1;
    // A repeating timer with delay 0 still goes through SetTimer at the minimum, so it cannot
    // flood the message queue.
    bool zero = delayMs == 0 && !repeat;
    timers_[id] = Timer{std::move(fn), repeat, delayMs, zero};
    if (zero) {
        // SetTimer cannot go below its minimum: a zero delay is a posted message.
        PostMessageW(window_, kZeroTimer, id, 0);
    } else {
        SetTimer(window_, id, delayMs < USER_TIMER_MINIMUM ? USER_TIMER_MINIMUM : delayMs, nullptr);
    }
    return id;
}

void EventLoop::cancelTimer(uint32_t id) {
    auto it = timers_.find(id);
    if (it == timers_.end())
        return;
    if (!it->second.zeroDelay)
        KillTimer(window_, id);
    timers_.erase(it);
}

void EventLoop::fireTimer(UINT_PTR id) {
    auto it = timers_.find(uint32_t(id));
    // A message may already be queued when its timer is cancelled; it finds no entry and runs
    // nothing.
    if (it == timers_.end()) {
        KillTimer(window_, id);
        return;
    }
    std::function<void()> fn;
    if (it->second.repeat) {
        fn = it->second.fn;  // the timer may be cancelled while it runs
    } else {
        fn = std::move(it->second.fn);
        if (!it->second.zeroDelay)
            KillTimer(window_, id);
        // Erased before the call, so fn may start other timers, and cancelling its own id does
        // nothing.
        timers_.erase(it);
    }
    fn();
}

bool EventLoop::postFromWorker(std::function<void()> fn) {
    HWND w = window_;
    if (!w)
        return false;
    auto* box = new std::function<void()>(std::move(fn));
    // windowProc owns box once the post succeeds; on failure it is still ours to delete.
    if (!PostMessageW(w, kWorkerDone, 0, reinterpret_cast<LPARAM>(box))) {
        delete box;
        return false;
    }
    return true;
}

LRESULT CALLBACK EventLoop::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    EventLoop& loop = instance();
    switch (msg) {
    case kRunTasks:
        loop.runTasks();
        return 0;
    case WM_TIMER:
    case kZeroTimer:
        loop.fireTimer(wp);
        return 0;
    case kWorkerDone: {
        auto* box = reinterpret_cast<std::function<void()>*>(lp);
        if (box) {
            if (loop.window_)
                (*box)();
            delete box;
        }
        return 0;
    }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace wke
