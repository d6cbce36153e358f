// Worker threads: detached threads that run one piece of work and end. The
// host does not track them; a worker owns whatever its work captured.
#pragma once
#include <functional>

// Starts a detached thread running work. False when no thread could be
// started (work is then dropped without running).
bool StartWorker(std::function<void()> work);
