#include "host/base/worker.h"

#include <windows.h>
#include <new>

static DWORD WINAPI RunWork(void* param) {
    auto* work = static_cast<std::function<void()>*>(param);
    (*work)();
    delete work;
    return 0;
}

bool StartWorker(std::function<void()> work) {
    auto* owned = new (std::nothrow) std::function<void()>(std::move(work));
    if (!owned)
        return false;
    HANDLE thread = CreateThread(nullptr, 0, RunWork, owned, 0, nullptr);
    if (!thread) {
        delete owned;
        return false;
    }
    CloseHandle(thread);
    return true;
}
