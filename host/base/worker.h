// Worker threads: detached threads that run one piece of work and end. A
// worker owns whatever its work captured. The host only counts them, so that
// shut-down knows whether it may unload code and run the C runtime's exit
// while none of them can still be inside.
#pragma once
#include <windows.h>

#include <functional>

// Starts a detached thread running work. False when no thread could be
// started (work is then dropped without running).
bool StartWorker(std::function<void()> work);

// Waits up to timeout ms until no worker runs; true when none does.
bool WaitForWorkers(DWORD timeout);
