#pragma once

#include <functional>
#include <memory>

namespace ks {

class Scheduler;

// The one way back to the main thread for work done on other threads (network, audio, image
// and task-pool workers).
//
// Take the scheduler on the main thread when the work starts (the application registry is the
// main thread's): it is the current application's engine's, held weakly, so a worker never reads
// the registry and never keeps a finished engine alive. Empty when no application or engine runs.
std::weak_ptr<Scheduler> mainThreadScheduler();

// Hands `function` to the main thread and returns true. When the engine has gone (or none ran)
// the function is dropped here, on the calling thread, with the line "<who>: no engine is
// running, <what> is dropped", and false is returned: it never runs off the main thread. What it
// captures is released where it is dropped, so it carries plain data only; script values and
// other main-thread objects stay on the main thread, found again by a job number or a shared flag.
bool postToMainThreadOrDrop(const std::weak_ptr<Scheduler>& scheduler,
                            std::function<void()> function, const char* who, const char* what);

} // namespace ks
