#include "host/base/worker.h"

#include <new>

namespace {

// Workers alive; idle is set while the count is zero (both change under the
// lock). A worker counts from StartWorker until its work and everything it
// captured are gone.
SRWLOCK g_lock = SRWLOCK_INIT;
long g_running = 0;
HANDLE IdleEvent() {
    static HANDLE idle = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    return idle;
}

void Enter() {
    HANDLE idle = IdleEvent();
    AcquireSRWLockExclusive(&g_lock);
    if (++g_running == 1 && idle)
        ResetEvent(idle);
    ReleaseSRWLockExclusive(&g_lock);
}

void Leave() {
    HANDLE idle = IdleEvent();
    AcquireSRWLockExclusive(&g_lock);
    if (--g_running == 0 && idle)
        SetEvent(idle);
    ReleaseSRWLockExclusive(&g_lock);
}

DWORD WINAPI RunWork(void* param) {
    auto* work = static_cast<std::function<void()>*>(param);
    (*work)();
    delete work;
    Leave();
    return 0;
}

}  // namespace

bool StartWorker(std::function<void()> work) {
    auto* owned = new (std::nothrow) std::function<void()>(std::move(work));
    if (!owned)
        return false;
    Enter();
    HANDLE thread = CreateThread(nullptr, 0, RunWork, owned, 0, nullptr);
    if (!thread) {
        delete owned;
        Leave();
        return false;
    }
    CloseHandle(thread);
    return true;
}

bool WaitForWorkers(DWORD timeout) {
    HANDLE idle = IdleEvent();
    return !idle || WaitForSingleObject(idle, timeout) == WAIT_OBJECT_0;
}
