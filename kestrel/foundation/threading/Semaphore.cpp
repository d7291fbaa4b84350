#include "kestrel/foundation/threading/Semaphore.h"

namespace ks {

Semaphore::Semaphore(int32_t initialCount)
    : _permits(initialCount > 0 ? static_cast<uint64_t>(initialCount) : 0) {}

void Semaphore::wait() {
    std::unique_lock<std::mutex> lock(_mutex);
    const uint64_t ticket = _nextTicket++;
    _condition.wait(lock, [&] { return ticket < _permits; });
}

void Semaphore::signal(int32_t n) {
    if (n < 1) return;
    std::lock_guard<std::mutex> lock(_mutex);
    _permits += static_cast<uint64_t>(n);
    // Notified under the lock: a waiter that then destroys the semaphore cannot do so while
    // this call still touches it.
    _condition.notify_all();
}

} // namespace ks
