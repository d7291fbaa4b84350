#pragma once

// A short spin before a thread goes to sleep on a hand-off: between the render thread and the
// main thread the other side usually answers within microseconds, and waking a sleeping thread
// costs more than that (much more on a virtual machine).

#include <cstdint>

namespace ks {

// Checks a spinning waiter makes before it sleeps: some tens of microseconds.
constexpr int SPIN_CHECKS = 1000;

// A spin pays when the other side answers within its length; a longer wait costs the whole spin
// and the sleep behind it. So a waiter spins only while the hand-offs it slept through came
// within this time of its going to sleep (a little below the spin's length on the machines we
// run on), and sleeps at once after a long one (between frames).
constexpr int64_t SPIN_PAYS_WITHIN_NS = 20000;

// Spins that ran out in a row, at most counted: after the n-th the waiter sleeps through
// 2^(n-1) - 1 close hand-offs before it spins again (where the other side cannot run while this
// one spins, on one core, spinning never pays).
constexpr int32_t MAX_FAILED_SPINS = 7;

// Tells the processor this is a spin loop (saves power, frees the core's sibling).
inline void cpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace ks
