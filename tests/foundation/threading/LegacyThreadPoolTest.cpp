/*
 * Tests a thread pool in its fixed form and in its elastic form, which grows when no worker is
 * idle and shrinks after a quiet period. Since workers run on their own, tests hold them inside
 * tasks and wait for a counter to reach a known state before checking anything. Tasks capture
 * locals by reference, so each test has to see its tasks finish, mostly by resetting the pool,
 * before those locals go away. Printed output is part of the checked behaviour.
 */
#include "kestrel/foundation/threading/LegacyThreadPool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ks {

// Exposes private pool state. The idle count is read under its mutex because workers change it,
// whereas the thread counts are read without a lock, from the same thread that pushes tasks.
struct LegacyThreadPoolTestAccess {
    static int32_t initedThreadNum(const LegacyThreadPool& pool) { return pool._initedThreadNum; }
    static int32_t maxThreadNum(const LegacyThreadPool& pool) { return pool._maxThreadNum; }
    static int32_t idleThreadNum(LegacyThreadPool& pool) {
        std::lock_guard<std::mutex> lock(pool._idleThreadNumMutex);
        return pool._idleThreadNum;
    }
    static bool isStopping(const LegacyThreadPool& pool) { return pool._isDone.load(); }
    // Stands in for five seconds of waiting.
    static void backdateLastShrink(LegacyThreadPool& pool) {
        // One second more than the five-second interval, so the next push sees it as elapsed.
        pool._lastShrinkTime -= std::chrono::seconds(6);
    }
};

} // namespace ks

// Its own names: the test programs compile several files as one unit.
namespace legacy_thread_pool_test {
namespace {

using ks::LegacyThreadPool;
using Access = ks::LegacyThreadPoolTestAccess;

// Waits for a state another thread reaches; gives up after 20 s so a fault fails, not hangs.
bool waitFor(const std::function<bool()>& done) {
    // A steady clock keeps the limit at 20 s even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Tasks that hold their worker until the gate opens.
struct Gate {
    std::atomic<bool> open{false};
    // Counts tasks that have started, not finished; once it reaches the number pushed, that many
    // workers are known to be occupied.
    std::atomic<int> arrived{0};
    LegacyThreadPool::Task holdTask() {
        // The task holds a pointer to this gate, so the gate must be opened and its tasks must
        // have finished before it is destroyed.
        return [this](int32_t) {
            arrived.fetch_add(1);
            while (!open.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        };
    }
};

std::string errorLine(const std::string& text) { return "[ERROR]: " + text + "\n"; }

TEST(LegacyThreadPool, FixedPoolRunsTasksFirstInFirstOutWithTheirSlot) {
    auto pool = LegacyThreadPool::createFixedPool(5);
    ASSERT_NE(pool, nullptr);
    Gate gate;
    std::mutex mutex;
    std::vector<int32_t> holderSlots;
    for (int i = 0; i < 4; ++i) {
        // The slot is stored before hold raises the arrival count, so once four arrivals are seen,
        // holderSlots is complete.
        pool->pushTask([&, hold = gate.holdTask()](int32_t slot) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                holderSlots.push_back(slot);
            }
            hold(slot);
        });
    }
    ASSERT_TRUE(waitFor([&] { return gate.arrived.load() == 4; }));

    // Four workers are held, so the fifth takes the queue alone, in queue order.
    std::vector<int> order;
    std::set<int32_t> freeSlots;
    for (int i = 0; i < 20; ++i) {
        pool->pushTask([&, i](int32_t slot) {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(i);
            freeSlots.insert(slot);
        });
    }
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return order.size() == 20;
    }));
    gate.open.store(true);
    // Waits for the workers to end, after which order and the slot sets can be read without the
    // mutex.
    pool.reset();

    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
    ASSERT_EQ(freeSlots.size(), 1u);
    std::set<int32_t> allSlots(holderSlots.begin(), holderSlots.end());
    // Four held slots plus the one that ran all the queued tasks must give 0 to 4, which shows
    // that no two workers share a slot number.
    allSlots.insert(*freeSlots.begin());
    EXPECT_EQ(allSlots, (std::set<int32_t>{0, 1, 2, 3, 4}));
}

TEST(LegacyThreadPool, DestructionRunsEveryQueuedTask) {
    auto pool = LegacyThreadPool::createFixedPool(5);
    ASSERT_NE(pool, nullptr);
    LegacyThreadPool* raw = pool.get();
    // Every worker is held until the stop has begun, so all ten tasks are still queued then.
    for (int i = 0; i < 5; ++i) {
        // Uses the raw pointer because the test thread is resetting pool while these tasks still
        // read the stop flag. The pool object stays alive meanwhile, as its destructor waits for
        // the workers.
        pool->pushTask([raw](int32_t) {
            while (!Access::isStopping(*raw))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
    }
    std::atomic<int> ran{0};
    for (int i = 0; i < 10; ++i) pool->pushTask([&](int32_t) { ran.fetch_add(1); });
    pool.reset();
    EXPECT_EQ(ran.load(), 10);
}

TEST(LegacyThreadPool, FixedPoolStartsEveryThreadAndPrintsNothing) {
    testing::internal::CaptureStdout();
    auto pool = LegacyThreadPool::createFixedPool(5);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(Access::initedThreadNum(*pool), 5);
    Gate gate;
    for (int i = 0; i < 5; ++i) pool->pushTask(gate.holdTask());
    EXPECT_TRUE(waitFor([&] { return gate.arrived.load() == 5; }));
    pool->pushTask([](int32_t) {}); // no idle worker: a fixed pool still does not stretch
    EXPECT_EQ(Access::initedThreadNum(*pool), 5);
    // Must come before the reset, which would otherwise wait forever for the held workers.
    gate.open.store(true);
    // Done before the output is fetched, so anything printed during shutdown would be caught as
    // well.
    pool.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(LegacyThreadPool, ElasticPoolStretchesWhenBusyAndShrinksWhenIdle) {
    LegacyThreadPool pool(2, 6);
    EXPECT_EQ(Access::initedThreadNum(pool), 2);
    // New threads need a moment to report themselves idle; pushing earlier could find an idle
    // count of 0 and stretch the pool too soon.
    ASSERT_TRUE(waitFor([&] { return Access::idleThreadNum(pool) == 2; }));

    Gate gate;
    testing::internal::CaptureStdout();
    pool.pushTask(gate.holdTask());
    pool.pushTask(gate.holdTask());
    // Arrival alone is not enough: the idle count is a separate value, and the next push must find
    // it at 0.
    EXPECT_TRUE(
        waitFor([&] { return gate.arrived.load() == 2 && Access::idleThreadNum(pool) == 0; }));
    pool.pushTask(gate.holdTask()); // nobody idle: two more threads
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_THAT(output, testing::MatchesRegex(
                            "stretch pool from 2 to 4, waste [0-9]+\\.[0-9]{6} seconds\n"));
    EXPECT_EQ(Access::initedThreadNum(pool), 4);
    EXPECT_TRUE(waitFor([&] { return gate.arrived.load() == 3; }));

    gate.open.store(true);
    // All four must be idle again, so that the following push has no reason to stretch and the
    // shrink message later shows exactly 4.
    ASSERT_TRUE(waitFor([&] { return Access::idleThreadNum(pool) == 4; }));
    std::atomic<bool> ran{false};
    testing::internal::CaptureStdout();
    pool.pushTask([&](int32_t) { ran.store(true); }); // within five seconds: no shrink yet
    // Both stretching and shrinking print a line, so empty output means that the push did neither.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(Access::initedThreadNum(pool), 4);

    // Taken and done, so the queue is empty again.
    ASSERT_TRUE(waitFor([&] { return ran.load() && Access::idleThreadNum(pool) == 4; }));
    ran.store(false);
    Access::backdateLastShrink(pool);
    testing::internal::CaptureStdout();
    pool.pushTask([&](int32_t) { ran.store(true); });
    output = testing::internal::GetCapturedStdout();
    // Two of the four idle threads go, which brings the pool back to its minimum of 2.
    EXPECT_THAT(output,
                testing::MatchesRegex("shrink pool, _idleThreadNum = 4 \n"
                                      "shrink 2 threads, waste: [0-9]+\\.[0-9]{6} seconds\n"));
    EXPECT_EQ(Access::initedThreadNum(pool), 2);
    // The task writes to ran, a local that is destroyed before the pool, so it has to finish
    // first.
    EXPECT_TRUE(waitFor([&] { return ran.load(); }));
}

TEST(LegacyThreadPool, MinimumAboveMaximumRaisesTheMaximum) {
    LegacyThreadPool pool(3, 1);
    EXPECT_EQ(Access::maxThreadNum(pool), 3);
    EXPECT_EQ(Access::initedThreadNum(pool), 3);
}

TEST(LegacyThreadPool, RefusesWhatWouldFailOnAWorker) {
    // A single worker fixes the order: the throwing task runs before the one that sets after, so
    // after can only become true if the worker survived.
    auto pool = LegacyThreadPool::createFixedPool(1);
    ASSERT_NE(pool, nullptr);
    std::atomic<bool> after{false};
    testing::internal::CaptureStdout();
    EXPECT_EQ(LegacyThreadPool::createFixedPool(0), nullptr);
    EXPECT_FALSE(pool->pushTask(LegacyThreadPool::Task{}));
    // Accepted with true, because the exception arises only later on the worker and cannot be
    // reported through this return value.
    EXPECT_TRUE(pool->pushTask([](int32_t) { throw std::runtime_error("disk gone"); }));
    EXPECT_TRUE(pool->pushTask([&](int32_t) { after.store(true); }));
    pool.reset(); // the worker survived the throw and ran the next task
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(after.load());
    EXPECT_THAT(output, testing::HasSubstr(errorLine(
                            "LegacyThreadPool: a fixed pool needs at least one thread, got 0")));
    EXPECT_THAT(output,
                testing::HasSubstr(errorLine("LegacyThreadPool: an empty task is not queued")));
    EXPECT_THAT(output,
                testing::HasSubstr(errorLine("LegacyThreadPool: a task failed: disk gone")));
}

} // namespace

} // namespace legacy_thread_pool_test
