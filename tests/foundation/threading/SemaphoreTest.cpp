#include "kestrel/foundation/threading/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using ks::Semaphore;

// Waits on another thread and reports whether `signalled` was already set when it passed.
bool waitSeesSignal(Semaphore& semaphore, std::atomic<bool>& signalled) {
    bool sawSignal = false;
    std::thread waiter([&] {
        semaphore.wait();
        sawSignal = signalled.load();
    });
    signalled = true;
    semaphore.signal(1);
    waiter.join();
    return sawSignal;
}

TEST(Semaphore, StartCountAllowsThatManyWaits) {
    Semaphore semaphore(3);
    for (int i = 0; i < 3; ++i) semaphore.wait();
    // The start count is used up: the next wait passes only on the signal.
    std::atomic<bool> signalled{false};
    EXPECT_TRUE(waitSeesSignal(semaphore, signalled));
}

TEST(Semaphore, SignalReleasesThatManyWaiters) {
    Semaphore semaphore;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            semaphore.wait();
            released.fetch_add(1);
        });
    }
    semaphore.signal(3);
    semaphore.signal(1);
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(released.load(), 4);
}

TEST(Semaphore, SignalBelowOneDoesNothing) {
    Semaphore semaphore;
    semaphore.signal(0);
    semaphore.signal(-5); // must not eat later permits
    semaphore.signal(2);
    semaphore.wait();
    semaphore.wait();
    // Exactly the two permits: a third wait passes only on a new signal.
    std::atomic<bool> signalled{false};
    EXPECT_TRUE(waitSeesSignal(semaphore, signalled));
}

} // namespace
