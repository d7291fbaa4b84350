#pragma once

// A short spin before a thread goes to sleep on a hand-off: between the render thread and the
// main thread the other side usually answers within microseconds, and waking a sleeping thread
// costs more than that (much more on a virtual machine).

#include <chrono>

namespace ks {

// Checks a spinning waiter makes before it sleeps: some tens of microseconds.
constexpr int SPIN_CHECKS = 1000;

// A waiter spins only when its last sleep ended within this time: then the next hand-off is
// likely as close, and the spin saves a wake-up. After a longer sleep (an idle frame) it sleeps
// at once, so an idle frame costs no spin.
constexpr std::chrono::microseconds SPIN_PAYS_WITHIN{200};

// Tells the processor this is a spin loop (saves power, frees the core's sibling).
inline void cpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace ks
