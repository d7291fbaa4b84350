#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

// Grand Central Dispatch, as much as the engine uses: the main queue, run by the main run loop
// (platform-shims/foundation/RunLoop.h), and one-time initialisation. Times are nanoseconds on
// the dispatch clock (shim::DispatchClock), which tests can switch to a virtual clock.
struct dispatch_queue_s;
using dispatch_queue_t = dispatch_queue_s*;
using dispatch_time_t = uint64_t;
using dispatch_block_t = std::function<void()>;

inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
inline constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ULL;
inline constexpr int64_t NSEC_PER_SEC = 1000000000LL;
inline constexpr int64_t NSEC_PER_MSEC = 1000000LL;

// The queue whose blocks run on the main thread, one at a time, in order of due time then of
// submission, whenever the main run loop runs in one of the common modes.
dispatch_queue_t dispatch_get_main_queue();

// `when` plus `delta` nanoseconds; DISPATCH_TIME_NOW stands for the clock's current time.
// Saturates at DISPATCH_TIME_FOREVER; a negative result is clamped to 0 (already due).
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);

// Safe from any thread. An empty block or a null queue is ignored.
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);

using dispatch_once_t = std::once_flag;
inline void dispatch_once(dispatch_once_t* predicate, const dispatch_block_t& block) {
    std::call_once(*predicate, block);
}

// Counting semaphores. wait returns 0 once it took a unit, non-zero when `timeout` (a
// dispatch_time on the real clock, or DISPATCH_TIME_FOREVER) passed first; signal returns
// non-zero when it woke a waiter. Any thread. dispatch_release frees a semaphore nobody waits on.
struct dispatch_semaphore_s;
using dispatch_semaphore_t = dispatch_semaphore_s*;
dispatch_semaphore_t dispatch_semaphore_create(long value); // null for a negative value
long dispatch_semaphore_wait(dispatch_semaphore_t semaphore, dispatch_time_t timeout);
long dispatch_semaphore_signal(dispatch_semaphore_t semaphore);
void dispatch_release(dispatch_semaphore_t semaphore);

namespace shim {

// The clock of the main queue and of the display link. Real time (monotonic) by default; a test
// switches it to virtual time, which only moves when the test or the main run loop moves it.
// Never goes backwards, also across switches.
class DispatchClock {
public:
    static uint64_t now();
    static bool isVirtual();
    static void setVirtual(bool enabled);
    // Virtual time only (ignored otherwise); a time in the past is ignored.
    static void advanceTo(uint64_t time);
    static void advanceBy(uint64_t nanoseconds);
};

// The main run loop's side of the main queue.
namespace mainqueue {

// Runs the first block due at `now`, outside the queue's lock; false when none is due.
bool runOneDue(uint64_t now);
// Due time of the earliest block, DISPATCH_TIME_FOREVER when the queue is empty. This and
// pendingCount take no lock: an idle pass of the main run loop asks both.
uint64_t nextDueTime();
// Real clock: blocks until a block is submitted or the clock reaches `until`; `now` is the
// caller's reading of the clock, taken just before. Returns at once for virtual time, or when a
// block submitted since the caller last looked is due before `until`.
void waitForWork(uint64_t until, uint64_t now);
size_t pendingCount();
// How many main-queue blocks are running now (a block may run the loop again): 0 between them.
uint32_t runningDepth();
// Drops every pending block (test isolation).
void discardAll();

} // namespace mainqueue

} // namespace shim
