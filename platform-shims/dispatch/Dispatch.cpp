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
    // Copies of what the main thread asks on every pass, written under the mutex and read
    // without it: an idle pass finds the queue empty without taking the lock.
    std::atomic<size_t> count{0};
    std::atomic<uint64_t> earliestDue{DISPATCH_TIME_FOREVER};
    // The waiter sleeps on this word (bumped by every submission) with a bare futex instead of
    // a condition variable: once a condition variable has been signalled, glibc hands its
    // mutex back after every later wait with a wake-up system call, one more each idle frame.
    std::atomic<uint32_t> arrivals{0};
    // Announced by the waiter before it reads `arrivals`; a submitter bumps `arrivals` before
    // it reads this (both sequentially consistent), so one of them sees the other.
    std::atomic<bool> sleeping{false};
};

namespace {

// Constant-initialised: no guard to test on each call, and ready before any static constructor
// that submits.
constinit dispatch_queue_s gMainQueue;

dispatch_queue_s& mainQueue() { return gMainQueue; }

std::atomic<bool> gVirtual{false};
std::atomic<uint64_t> gVirtualNow{0};
// Added to the steady clock so that real time resumes where virtual time stopped.
std::atomic<uint64_t> gRealOffset{0};

// CLOCK_MONOTONIC, the steady clock's own, read without the library's wrapper around it.
uint64_t steadyNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * NSEC_PER_SEC + static_cast<uint64_t>(now.tv_nsec);
}

// Wakes the waiter, if one sleeps. A waiter that has not announced itself yet reads the new
// word, and with it what the caller wrote before, and does not sleep.
void notifyArrival(dispatch_queue_s& queue) {
    queue.arrivals.fetch_add(1);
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
    queue->count.store(queue->items.size());
    if (due < queue->earliestDue.load(std::memory_order_relaxed)) queue->earliestDue.store(due);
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

[[gnu::hot]] uint64_t DispatchClock::now() {
    if (gVirtual.load()) return gVirtualNow.load();
    return steadyNow() + gRealOffset.load();
}

[[gnu::hot]] bool DispatchClock::isVirtual() { return gVirtual.load(); }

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
    // Nothing due: answered from the copies, without the lock.
    if (queue.earliestDue.load() > now) return false;
    dispatch_block_t block;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (queue.items.empty()) return false;
        const size_t index = earliest(queue.items);
        if (queue.items[index].due > now) return false;
        block = std::move(queue.items[index].block);
        queue.items.erase(queue.items.begin() + static_cast<std::ptrdiff_t>(index));
        queue.count.store(queue.items.size());
        queue.earliestDue.store(queue.items.empty() ? DISPATCH_TIME_FOREVER
                                                    : queue.items[earliest(queue.items)].due);
    }
    struct Depth {
        Depth() { gRunningDepth.fetch_add(1); }
        ~Depth() { gRunningDepth.fetch_sub(1); }
    } depth;
    block(); // outside the lock: the block may submit more
    return true;
}

[[gnu::hot]] uint64_t nextDueTime() { return mainQueue().earliestDue.load(); }

[[gnu::hot]] void waitForWork(uint64_t until, uint64_t now) {
    dispatch_queue_s& queue = mainQueue();
    if (until <= now) return;
    queue.sleeping.store(true);
    const uint32_t before = queue.arrivals.load();
    // Read after the announcement: a block that came before it, or a switch to virtual time,
    // is seen here; one that comes after it wakes the futex (or changes the word first).
    if (DispatchClock::isVirtual() || queue.earliestDue.load() < until) {
        queue.sleeping.store(false);
        return;
    }
    // Capped so that a switch of clocks is noticed. `now` is the dispatch clock, the steady
    // clock (CLOCK_MONOTONIC) plus the offset.
    const uint64_t offset = gRealOffset.load();
    const uint64_t at = std::min(until, now + 50 * NSEC_PER_MSEC) - offset;
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(at / NSEC_PER_SEC);
    deadline.tv_nsec = static_cast<long>(at % NSEC_PER_SEC);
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

[[gnu::hot]] size_t pendingCount() { return mainQueue().count.load(); }

void discardAll() {
    dispatch_queue_s& queue = mainQueue();
    std::vector<dispatch_queue_s::Item> dropped;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        dropped.swap(queue.items);
        queue.count.store(0);
        queue.earliestDue.store(DISPATCH_TIME_FOREVER);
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
    if (semaphore->waiters == 0) return 0; // a waiter counts itself under the lock before it waits
    semaphore->available.notify_one();
    return 1;
}

void dispatch_release(dispatch_semaphore_t semaphore) { delete semaphore; }
