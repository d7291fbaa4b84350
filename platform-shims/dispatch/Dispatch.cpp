#include "platform-shims/dispatch/Dispatch.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <vector>

struct dispatch_queue_s {
    struct Item {
        uint64_t due;
        uint64_t sequence;
        dispatch_block_t block;
    };

    std::mutex mutex;
    std::vector<Item> items; // unsorted; the queue stays short
    uint64_t nextSequence{0};
    // The waiter sleeps on this word (bumped by every submission) with a bare futex instead of
    // a condition variable: once a condition variable has been signalled, glibc hands its
    // mutex back after every later wait with a wake-up system call, one more each idle frame.
    std::atomic<uint32_t> arrivals{0};
    std::atomic<bool> sleeping{false}; // set under the mutex
};

namespace {

dispatch_queue_s& mainQueue() {
    static dispatch_queue_s queue;
    return queue;
}

std::atomic<bool> gVirtual{false};
std::atomic<uint64_t> gVirtualNow{0};
// Added to the steady clock so that real time resumes where virtual time stopped.
std::atomic<uint64_t> gRealOffset{0};

uint64_t steadyNow() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Wakes the waiter, if one sleeps; the caller holds the queue's mutex, so the waiter either has
// not read the word yet or is (about to be) asleep on it.
void notifyArrival(dispatch_queue_s& queue) {
    queue.arrivals.fetch_add(1, std::memory_order_release);
    if (queue.sleeping.load()) {
        syscall(SYS_futex, &queue.arrivals, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
}

void submit(dispatch_queue_t queue, uint64_t due, dispatch_block_t block) {
    if (!queue || !block) return;
    // Notified under the lock: once the block is taken the queue may be torn down (the main
    // queue at exit), and a notify still running on it from this thread would touch freed state.
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->items.push_back({due, queue->nextSequence++, std::move(block)});
    notifyArrival(*queue);
}

// Index of the earliest item by due time, then submission; caller holds the lock.
size_t earliest(const std::vector<dispatch_queue_s::Item>& items) {
    size_t best = 0;
    for (size_t i = 1; i < items.size(); ++i) {
        const auto& a = items[i];
        const auto& b = items[best];
        if (a.due < b.due || (a.due == b.due && a.sequence < b.sequence)) best = i;
    }
    return best;
}

} // namespace

dispatch_queue_t dispatch_get_main_queue() { return &mainQueue(); }

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) {
    if (when == DISPATCH_TIME_FOREVER) return DISPATCH_TIME_FOREVER;
    const uint64_t base = when == DISPATCH_TIME_NOW ? shim::DispatchClock::now() : when;
    if (delta >= 0) {
        const auto d = static_cast<uint64_t>(delta);
        return base > DISPATCH_TIME_FOREVER - d ? DISPATCH_TIME_FOREVER : base + d;
    }
    const uint64_t d = static_cast<uint64_t>(-(delta + 1)) + 1; // no overflow at INT64_MIN
    return base > d ? base - d : 0;
}

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block) {
    submit(queue, 0, std::move(block));
}

void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block) {
    submit(queue, when, std::move(block));
}

namespace shim {

uint64_t DispatchClock::now() {
    if (gVirtual.load()) return gVirtualNow.load();
    return steadyNow() + gRealOffset.load();
}

bool DispatchClock::isVirtual() { return gVirtual.load(); }

void DispatchClock::setVirtual(bool enabled) {
    if (enabled == gVirtual.load()) return;
    if (enabled) {
        gVirtualNow.store(now());
        gVirtual.store(true);
    } else {
        const uint64_t stoppedAt = gVirtualNow.load();
        const uint64_t steady = steadyNow();
        const uint64_t real = steady + gRealOffset.load();
        if (stoppedAt > real) gRealOffset.store(stoppedAt - steady);
        gVirtual.store(false);
    }
    dispatch_queue_s& queue = mainQueue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    notifyArrival(queue);
}

void DispatchClock::advanceTo(uint64_t time) {
    if (!gVirtual.load()) return;
    uint64_t current = gVirtualNow.load();
    while (time > current && !gVirtualNow.compare_exchange_weak(current, time)) {}
}

void DispatchClock::advanceBy(uint64_t nanoseconds) {
    const uint64_t current = gVirtualNow.load();
    const uint64_t limit = std::numeric_limits<uint64_t>::max() - 1; // FOREVER stays unreachable
    advanceTo(current > limit - nanoseconds ? limit : current + nanoseconds);
}

namespace mainqueue {

namespace {
std::atomic<uint32_t> gRunningDepth{0};
} // namespace

uint32_t runningDepth() { return gRunningDepth.load(); }

bool runOneDue(uint64_t now) {
    dispatch_queue_s& queue = mainQueue();
    dispatch_block_t block;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (queue.items.empty()) return false;
        const size_t index = earliest(queue.items);
        if (queue.items[index].due > now) return false;
        block = std::move(queue.items[index].block);
        queue.items.erase(queue.items.begin() + static_cast<std::ptrdiff_t>(index));
    }
    struct Depth {
        Depth() { gRunningDepth.fetch_add(1); }
        ~Depth() { gRunningDepth.fetch_sub(1); }
    } depth;
    block(); // outside the lock: the block may submit more
    return true;
}

uint64_t nextDueTime() {
    dispatch_queue_s& queue = mainQueue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (queue.items.empty()) return DISPATCH_TIME_FOREVER;
    return queue.items[earliest(queue.items)].due;
}

void waitForWork(uint64_t until) {
    dispatch_queue_s& queue = mainQueue();
    uint32_t before = 0;
    timespec deadline{};
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (DispatchClock::isVirtual()) return;
        const uint64_t steady = steadyNow(); // the steady clock is CLOCK_MONOTONIC
        const uint64_t now = steady + gRealOffset.load();
        if (until <= now) return;
        // Capped so that a switch of clocks is noticed.
        const uint64_t at = steady + std::min<uint64_t>(until - now, 50 * NSEC_PER_MSEC);
        deadline.tv_sec = static_cast<time_t>(at / NSEC_PER_SEC);
        deadline.tv_nsec = static_cast<long>(at % NSEC_PER_SEC);
        before = queue.arrivals.load(std::memory_order_relaxed);
        queue.sleeping.store(true);
    }
    // Returns at the deadline, on a wake-up, or at once when a block came since the read (the
    // word no longer holds `before`); a signal's early return is a spurious wake, as before.
    while (queue.arrivals.load(std::memory_order_acquire) == before) {
        const long result = syscall(SYS_futex, &queue.arrivals, FUTEX_WAIT_BITSET_PRIVATE, before,
                                    &deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
        if (result != 0 && errno == ETIMEDOUT) break;
        if (result != 0 && errno != EAGAIN && errno != EINTR) break;
    }
    queue.sleeping.store(false);
}

size_t pendingCount() {
    dispatch_queue_s& queue = mainQueue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    return queue.items.size();
}

void discardAll() {
    dispatch_queue_s& queue = mainQueue();
    std::vector<dispatch_queue_s::Item> dropped;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        dropped.swap(queue.items);
    }
    // Destroyed outside the lock: a captured object's destructor may submit.
}

} // namespace mainqueue

} // namespace shim

// ---- semaphores -------------------------------------------------------------------------------

struct dispatch_semaphore_s {
    std::mutex mutex;
    std::condition_variable available;
    long value{0};
    long waiters{0};
};

dispatch_semaphore_t dispatch_semaphore_create(long value) {
    if (value < 0) return nullptr;
    auto* semaphore = new dispatch_semaphore_s();
    semaphore->value = value;
    return semaphore;
}

long dispatch_semaphore_wait(dispatch_semaphore_t semaphore, dispatch_time_t timeout) {
    if (semaphore == nullptr) return 1;
    std::unique_lock<std::mutex> lock(semaphore->mutex);
    ++semaphore->waiters;
    const auto ready = [semaphore] { return semaphore->value > 0; };
    bool taken = true;
    if (timeout == DISPATCH_TIME_FOREVER) {
        semaphore->available.wait(lock, ready);
    } else {
        const uint64_t now = steadyNow() + gRealOffset.load();
        const uint64_t wait = timeout > now ? timeout - now : 0;
        taken = semaphore->available.wait_for(lock, std::chrono::nanoseconds(wait), ready);
    }
    --semaphore->waiters;
    if (!taken) return 1;
    --semaphore->value;
    return 0;
}

long dispatch_semaphore_signal(dispatch_semaphore_t semaphore) {
    if (semaphore == nullptr) return 0;
    // Notified under the lock: a waiter that takes this unit may release the semaphore as soon
    // as it has the mutex, and must not find a notify still running on it.
    std::lock_guard<std::mutex> lock(semaphore->mutex);
    ++semaphore->value;
    semaphore->available.notify_one();
    return semaphore->waiters > 0 ? 1 : 0;
}

void dispatch_release(dispatch_semaphore_t semaphore) { delete semaphore; }
