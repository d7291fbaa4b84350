#pragma once

#include <time.h>

#include <cstdint>

namespace ks {

// Nanoseconds of the steady clock (the one std::chrono::steady_clock reads), taken from the
// system directly: the library's wrapper is one more cold page of code on every frame's path.
[[gnu::hot]] inline int64_t steadyNowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace ks
