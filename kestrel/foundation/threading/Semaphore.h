#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ks {

// Counting semaphore whose waiters are released in the order they started waiting.
class Semaphore final {
public:
    Semaphore() : Semaphore(0) {}
    explicit Semaphore(int32_t initialCount);
    ~Semaphore() = default;

    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void wait();
    // Releases n waits; nothing when n < 1.
    void signal(int32_t n = 1);

private:
    std::mutex _mutex;
    std::condition_variable _condition;
    // Tickets instead of a bare count: a waiter passes once the number of permits handed out
    // exceeds its ticket, so permits go to waiters first-in first-out.
    uint64_t _nextTicket{0};
    uint64_t _permits{0};
};

} // namespace ks
