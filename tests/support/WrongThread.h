#pragma once

#include <string>
#include <thread>

#include "kestrel/foundation/threading/ThreadCheck.h"

namespace kstest {

// Calls fn on a thread named "worker" and waits for it: a main-thread-only entry point called
// there stops the program (builds without NDEBUG), which death tests observe.
template <typename Fn>
void callOnWorker(Fn fn) {
    std::thread worker([&fn] {
        ks::setCurrentThreadName("worker");
        fn();
    });
    worker.join();
}

// The failure message of a main-thread-only entry point called on callOnWorker's thread.
inline std::string onWorkerFailure(const std::string& entry) {
    return entry + " runs on worker, not on main";
}

} // namespace kstest
