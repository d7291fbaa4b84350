/*
 * Drives the scheduler by hand, with chosen time steps for timers and a fake clock for most tests
 * of posted functions, so results do not depend on real time. A timer is identified by its target
 * address and key together, and its first update only starts its clock, which is why the timer
 * tests begin with an extra update. Callbacks record their calls in local variables, and several
 * change the scheduler while it is walking its timers. Posted functions wait in a queue that is
 * drained directly or at the end of an update, within a time budget for each run.
 */
#include "kestrel/foundation/Scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

int targetA = 0; // timers are keyed by address only
int targetB = 0;

struct FiringCase {
    const char* what;
    float interval;
    // Counts the firings after the first one, so 3 means four calls.
    uint32_t repeat;
    float delay;
    std::vector<float> frames; // dt of each update, the first one starts the clock
    std::vector<float> fired;  // the times the callback received, in order
};

TEST(Scheduler, FiresByIntervalRepeatAndDelay) {
    // With an interval, the callback receives that interval and not the frame time: a frame of
    // 0.35 at 0.1 gives three calls with 0.1 each. A first firing after a delay receives the delay
    // instead. With interval 0 there is one call per update, which receives the time passed. A
    // burst also ends when the repeat count runs out: 0.55 has room for five calls, but repeat 1
    // allows two.
    const FiringCase cases[] = {
        {"first update never fires", 0.1f, ks::Scheduler::REPEAT_FOREVER, 0.0f, {100.0f}, {}},
        {"repeat 0 fires once", 1.0f, 0, 0.0f, {0.0f, 1.0f, 1.0f, 1.0f}, {1.0f}},
        {"repeat 3 fires 4 times",
         0.5f,
         3,
         0.0f,
         {0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
         {0.5f, 0.5f, 0.5f, 0.5f}},
        {"delay then interval", 1.0f, 2, 0.5f, {0.0f, 0.5f, 1.0f, 1.0f, 1.0f}, {0.5f, 1.0f, 1.0f}},
        {"delay not reached", 1.0f, 2, 0.5f, {0.0f, 0.25f, 0.2f}, {}},
        {"large dt fires several times",
         0.1f,
         ks::Scheduler::REPEAT_FOREVER,
         0.0f,
         {0.0f, 0.35f},
         {0.1f, 0.1f, 0.1f}},
        {"repeat cuts a burst", 0.1f, 1, 0.0f, {0.0f, 0.55f}, {0.1f, 0.1f}},
        {"interval 0 fires every update with the time since",
         0.0f,
         ks::Scheduler::REPEAT_FOREVER,
         0.0f,
         {0.0f, 0.25f, 0.5f},
         {0.25f, 0.5f}},
    };
    for (const FiringCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new scheduler for each case, since the target and key are the same and would otherwise
        // find the previous timer.
        ks::Scheduler scheduler;
        std::vector<float> fired;
        scheduler.schedule([&](float dt) { fired.push_back(dt); }, &targetA, c.interval, c.repeat,
                           c.delay, false, "timer");
        for (float dt : c.frames) scheduler.update(dt);
        // Stops here on a different count, so the loop below cannot index past the shorter list.
        ASSERT_EQ(fired.size(), c.fired.size());
        for (size_t i = 0; i < fired.size(); ++i) EXPECT_FLOAT_EQ(fired[i], c.fired[i]);
    }
}

TEST(Scheduler, BurstKeepsTheRemainder) {
    ks::Scheduler scheduler;
    int fired = 0;
    // This overload takes no repeat or delay: the flag after the interval is the paused state, and
    // the timer goes on firing.
    scheduler.schedule([&](float) { ++fired; }, &targetA, 0.1f, false, "timer");
    scheduler.update(0.0f);
    scheduler.update(0.35f);
    EXPECT_EQ(fired, 3);
    scheduler.update(0.04f); // 0.05 kept + 0.04 is short of the interval
    EXPECT_EQ(fired, 3);
    // 0.05 + 0.04 + 0.02 makes 0.11, which passes the interval once more.
    scheduler.update(0.02f);
    EXPECT_EQ(fired, 4);
}

TEST(Scheduler, RepeatCountExhaustedRemovesTheTimer) {
    ks::Scheduler scheduler;
    int fired = 0;
    scheduler.schedule([&](float) { ++fired; }, &targetA, 1.0f, 0, 0.0f, false, "once");
    scheduler.update(0.0f);
    scheduler.update(1.0f);
    // The key is free again: scheduling it makes a new timer, not an interval update.
    scheduler.schedule([&](float) { fired += 10; }, &targetA, 1.0f, 0, 0.0f, false, "once");
    // The new timer needs its own starting update, although the scheduler has already been
    // running.
    scheduler.update(0.0f);
    scheduler.update(1.0f);
    // The first callback adds 1 and the second adds 10, so 11 means that each ran exactly once.
    EXPECT_EQ(fired, 11);
}

TEST(Scheduler, SchedulingAnExistingKeyChangesOnlyTheInterval) {
    ks::Scheduler scheduler;
    std::vector<std::string> fired;
    scheduler.schedule([&](float) { fired.push_back("original"); }, &targetA, 1.0f, 1, 0.0f, false,
                       "timer");
    // Differs from the first call in callback, repeat and paused state as well, so the list shows
    // which settings took hold: a paused timer would leave it empty, and an unlimited one would
    // fill it with four entries.
    scheduler.schedule([&](float) { fired.push_back("replacement"); }, &targetA, 0.5f,
                       ks::Scheduler::REPEAT_FOREVER, 0.0f, true, "timer");
    scheduler.update(0.0f);
    for (int i = 0; i < 4; ++i) scheduler.update(0.5f);
    // Callback, repeat (1: two firings) and the unpaused state stayed.
    EXPECT_EQ(fired, (std::vector<std::string>{"original", "original"}));
}

TEST(Scheduler, PausedTargetDoesNotFire) {
    ks::Scheduler scheduler;
    int fired = 0;
    scheduler.schedule([&](float) { ++fired; }, &targetA, 0.0f, true, "timer");
    // With interval 0 an unpaused timer would have fired on the second and third update.
    for (int i = 0; i < 3; ++i) scheduler.update(1.0f);
    EXPECT_EQ(fired, 0);
}

TEST(Scheduler, CallbackUnschedulingItselfIsFreedAfterItReturns) {
    ks::Scheduler scheduler;
    bool freed = false;
    // Starts as true so that the check below fails if the callback never runs.
    bool freedInCallback = true;
    int selfCalls = 0;
    std::vector<std::string> later;
    // The deleter sets the flag when the last copy of the pointer goes away. The callback captures
    // one copy by value, so the flag tells when the scheduler destroys the stored callback.
    auto sentinel = std::shared_ptr<int>(new int(0), [&freed](int* p) {
        delete p;
        freed = true;
    });
    scheduler.schedule(
        [&, sentinel](float) {
            ++selfCalls;
            scheduler.unschedule("self", &targetA);
            // Still reads captured references after the timer was removed, so the callback object
            // has to outlive its own removal until it returns.
            freedInCallback = freed;
        },
        &targetA, 0.1f, false, "self");
    // Gives up the local copy, which leaves the stored callback as the only owner.
    sentinel.reset();
    scheduler.schedule([&](float) { later.push_back("next"); }, &targetA, 0.1f, false, "next");

    scheduler.update(0.0f);
    scheduler.update(0.35f); // enough for three firings of each
    EXPECT_EQ(selfCalls, 1); // never called again once removed
    EXPECT_FALSE(freedInCallback);
    // The scheduler still exists here, so the callback was freed by the update and not by the
    // destructor.
    EXPECT_TRUE(freed);
    EXPECT_EQ(later.size(), 3u); // the following timer was not skipped
}

TEST(Scheduler, CallbackUnschedulingItsTargetStopsItsFirings) {
    ks::Scheduler scheduler;
    std::vector<std::string> fired;
    scheduler.schedule(
        [&](float) {
            fired.push_back("first");
            scheduler.unscheduleAllForTarget(&targetA);
        },
        &targetA, 0.1f, false, "first");
    scheduler.schedule([&](float) { fired.push_back("second"); }, &targetA, 0.1f, false, "second");
    scheduler.schedule([&](float) { fired.push_back("other"); }, &targetB, 0.1f, false, "other");

    scheduler.update(0.0f);
    scheduler.update(0.35f);
    scheduler.update(0.35f);
    const auto firsts = std::count(fired.begin(), fired.end(), "first");
    const auto seconds = std::count(fired.begin(), fired.end(), "second");
    const auto others = std::count(fired.begin(), fired.end(), "other");
    EXPECT_EQ(firsts, 1);
    // The second timer was due in the same update, but its target was removed during the first
    // timer's turn, before its own came.
    EXPECT_EQ(seconds, 0);
    EXPECT_EQ(others, 7); // 0.7 s at 0.1: 3, then 4 with the remainder

    // The emptied target was freed: it starts afresh.
    scheduler.schedule([&](float) { fired.push_back("again"); }, &targetA, 0.1f, false, "first");
    scheduler.update(0.0f);
    scheduler.update(0.1f);
    EXPECT_EQ(std::count(fired.begin(), fired.end(), "again"), 1);
}

TEST(Scheduler, CallbacksMayAddAndRemoveOtherTargets) {
    ks::Scheduler scheduler;
    // Sized once and never grown, so the addresses of the elements stay fixed and serve as 200
    // distinct targets.
    std::vector<int> targets(200);
    int added = 0;
    scheduler.schedule(
        [&](float) {
            // Enough new targets to grow the map while it is being walked.
            for (int& target : targets) {
                scheduler.schedule([&](float) { ++added; }, &target, 0.0f, false, "child");
            }
            scheduler.unscheduleAllForTarget(&targetB);
        },
        &targetA, 0.0f, 0, 0.0f, false, "spawner");
    scheduler.schedule([](float) {}, &targetB, 0.0f, false, "victim");
    scheduler.update(0.0f);
    scheduler.update(0.1f);
    scheduler.update(0.1f);
    scheduler.update(0.1f);
    // Only a lower bound holds: whether new targets are already visited in the update that adds
    // them is left open. The two later updates are enough for each child to start its clock and
    // fire once.
    EXPECT_GE(added, 200);
    scheduler.unscheduleAll();
    scheduler.update(0.1f);
    const int before = added;
    scheduler.update(0.1f);
    EXPECT_EQ(added, before);
}

TEST(Scheduler, UnschedulingUnknownTimersDoesNothing) {
    ks::Scheduler scheduler;
    int fired = 0;
    scheduler.schedule([&](float) { ++fired; }, &targetA, 0.0f, false, "timer");
    scheduler.unschedule("missing", &targetA);
    scheduler.unschedule("timer", &targetB);
    scheduler.unschedule("timer", nullptr);
    scheduler.unschedule("", &targetA);
    scheduler.unscheduleAllForTarget(nullptr);
    scheduler.unscheduleAllForTarget(&targetB);
    scheduler.update(0.0f);
    scheduler.update(0.1f);
    // The wrong key, wrong target, null target and empty key left the real timer alone: it started
    // on the first update and fired on the second.
    EXPECT_EQ(fired, 1);
}

// A clock that only moves when the posted functions move it.
std::atomic<int64_t> fakeNow{0};
// The clock value is shared by the tests in this file, so each test that installs this function
// first sets it back to 0.
int64_t fakeClock() { return fakeNow.load(); }
// One millisecond in nanoseconds, the unit of the time source and of the budget.
constexpr int64_t MS = 1'000'000;

TEST(Scheduler, PostedFunctionsOverBudgetRunNextTimeAheadOfLaterOnes) {
    ks::Scheduler scheduler;
    fakeNow = 0;
    scheduler.setTimeSource(fakeClock);
    std::vector<std::string> ran;
    auto work = [&](const char* name) {
        return [&ran, &scheduler, name] {
            ran.push_back(name);
            fakeNow += 10 * MS;
            if (std::string(name) == "f2") {
                // Posted from inside a running function, so it has to line up behind f3 and f4,
                // which were already waiting.
                scheduler.postToMainThread([&ran] { ran.push_back("posted"); });
            }
        };
    };
    for (const char* name : {"f1", "f2", "f3", "f4"}) scheduler.postToMainThread(work(name));

    scheduler.runPostedFunctions(); // 0 and 10 ms run; at 20 ms the budget is spent
    EXPECT_EQ(ran, (std::vector<std::string>{"f1", "f2"}));
    scheduler.postToMainThread([&ran] { ran.push_back("after"); });
    // The budget counts from the start of this run, at 20 ms on the clock: f3 and f4 take it to
    // 40, and the two functions behind them must wait again.
    scheduler.runPostedFunctions();
    EXPECT_EQ(ran, (std::vector<std::string>{"f1", "f2", "f3", "f4"}));
    scheduler.update(0.0f); // the timer update ends with a run too
    EXPECT_EQ(ran, (std::vector<std::string>{"f1", "f2", "f3", "f4", "posted", "after"}));
}

TEST(Scheduler, BudgetIsExceededOnlyPastSeventeenMilliseconds) {
    ks::Scheduler scheduler;
    fakeNow = 0;
    scheduler.setTimeSource(fakeClock);
    int ran = 0;
    scheduler.postToMainThread([&] {
        ++ran;
        fakeNow += ks::Scheduler::POSTED_FUNCTIONS_BUDGET_NS; // exactly at the limit: goes on
    });
    scheduler.postToMainThread([&] {
        ++ran;
        fakeNow += 1;
    });
    scheduler.postToMainThread([&] { ++ran; });
    scheduler.runPostedFunctions();
    // The first function uses up the budget exactly and the second still runs. Its one extra
    // nanosecond goes past the limit and holds back the third.
    EXPECT_EQ(ran, 2);
}

TEST(Scheduler, PostedFunctionsFromSeveralThreadsAllRunInOrder) {
    ks::Scheduler scheduler;
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 2000;
    // Only the main thread, which runs the posted functions, touches these lists, so they need no
    // lock. The posting threads just pass on the reference.
    std::vector<std::vector<int>> seen(THREADS);
    std::vector<std::thread> posters;
    for (int t = 0; t < THREADS; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run.
        posters.emplace_back([&scheduler, &seen, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                scheduler.postToMainThread([&seen, t, i] { seen[t].push_back(i); });
            }
        });
    }
    // The main thread drains while the others post.
    size_t total = 0;
    auto count = [&] {
        total = 0;
        for (const auto& list : seen) total += list.size();
        return total;
    };
    // The number of rounds is limited so that a lost function ends in a failed check and not in an
    // endless loop.
    for (int round = 0; round < 100000 && count() < THREADS * PER_THREAD; ++round) {
        scheduler.runPostedFunctions();
        if (round > 1000) std::this_thread::yield();
    }
    for (std::thread& poster : posters) poster.join();
    // After the joins nothing new can arrive. Several rounds may still be needed, because the time
    // budget can cut a run short.
    for (int round = 0; round < 1000 && count() < THREADS * PER_THREAD; ++round) {
        scheduler.runPostedFunctions();
    }
    for (int t = 0; t < THREADS; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(PER_THREAD));
        // Order is promised only within one posting thread: each list must count up from 0,
        // however the threads were interleaved.
        for (int i = 0; i < PER_THREAD; ++i) ASSERT_EQ(seen[t][i], i);
    }
}

TEST(Scheduler, EmptyPostedFunctionIsAFailedCallAndTheRestRun) {
    ks::Scheduler scheduler;
    // A still clock: a slow log write on a loaded machine must not push the rest past the budget.
    fakeNow = 0;
    scheduler.setTimeSource(fakeClock);
    int ran = 0;
    scheduler.postToMainThread(nullptr);
    scheduler.postToMainThread([&] { ++ran; });
    testing::internal::CaptureStdout();
    scheduler.runPostedFunctions();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ran, 1);
    // The time holds no space, so cutting at the first one removes just the time. Comparing all
    // the rest also shows that a single line was written.
    EXPECT_EQ(out.substr(out.find(' ')),
              " [ERROR]: Scheduler: skipped an empty function posted to the main thread\n");
}

TEST(Scheduler, RemoveAllPostedFunctionsDropsThem) {
    ks::Scheduler scheduler;
    int ran = 0;
    scheduler.postToMainThread([&] { ++ran; });
    // Discards the waiting functions without calling them, so the run that follows finds nothing
    // to do.
    scheduler.removeAllPostedFunctions();
    scheduler.runPostedFunctions();
    EXPECT_EQ(ran, 0);
}

} // namespace
