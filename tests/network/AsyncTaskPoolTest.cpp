/*
 * Checks the order, the threads and the shutdown of AsyncTaskPool. A task runs on a worker thread,
 * and its callback is then posted to the main thread, where the test has to pump posted functions
 * for it to run. The tests use atomics to hold workers at known points, so that a queue is ended,
 * or the engine released, while a task is provably running.
 */
#include "kestrel/network/AsyncTaskPool.h"
#include "tests/network/NetworkTestSupport.h"

#include <atomic>
#include <thread>

namespace {

using ks::AsyncTaskPool;

class AsyncTaskPoolTest : public kstest::NetworkTest {};

// Has static storage, so the pointers handed to the pool as callback parameters stay valid however
// late the callbacks run.
int kIndices[] = {0, 1, 2, 3, 4};

TEST_F(AsyncTaskPoolTest, TasksOfATypeRunInOrderAndCallBackOnTheMainThreadAfterwards) {
    AsyncTaskPool* pool = AsyncTaskPool::getInstance();
    EXPECT_EQ(pool, AsyncTaskPool::getInstance());
    const std::thread::id mainThread = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<std::string> order;
    std::atomic<int> finishedTasks{0};
    std::vector<int> callbacks;
    bool offMain = true;
    for (int i = 0; i < 5; ++i) {
        // The index is copied because the loop variable changes before the lambdas run; the rest
        // is captured by reference and used until the wait below is over.
        pool->enqueue(
            AsyncTaskPool::TaskType::TASK_OTHER,
            [&, i](void* param) {
                offMain = offMain && std::this_thread::get_id() == mainThread;
                // Never before its task ended.
                EXPECT_GT(finishedTasks.load(), i);
                callbacks.push_back(*static_cast<int*>(param));
            },
            &kIndices[i],
            [&, i] {
                EXPECT_NE(std::this_thread::get_id(), mainThread);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::lock_guard lock(mutex);
                order.push_back("task" + std::to_string(i));
                // Counted after the name is stored. For the callback of task 2 the count must be
                // above 2, meaning that tasks 0, 1 and 2 have all ended.
                ++finishedTasks;
            });
    }
    ASSERT_TRUE(runPostedUntil([&] { return callbacks.size() == 5; }));
    EXPECT_TRUE(offMain); // "offMain" stays true only when every callback ran on this thread
    EXPECT_EQ(callbacks, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(order, (std::vector<std::string>{"task0", "task1", "task2", "task3", "task4"}));
}

TEST_F(AsyncTaskPoolTest, StoppedTasksAreDroppedAndNoEngineDropsTheCallback) {
    int ran = 0;
    {
        AsyncTaskPool::ThreadTasks tasks;
        std::atomic<bool> release{false};
        std::atomic<bool> started{false};
        tasks.enqueue([](void*) {}, nullptr,
                      [&] {
                          // Tells the test that this task has left the queue. Without the wait for
                          // it, the scope could end while the task was still waiting, and it would
                          // be dropped too.
                          started = true;
                          while (!release.load())
                              std::this_thread::sleep_for(std::chrono::milliseconds(1));
                          ++ran;
                      });
        tasks.enqueue([](void*) {}, nullptr, [&] { ++ran; }); // waits: dropped at the stop
        std::thread releaser([&] {
            // The delay lets the scope end while the first task is still held, so the second one
            // is still waiting when the queue stops.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release = true;
        });
        releaser.detach();
        while (!started.load()) std::this_thread::yield();
    } // the running task finishes, the waiting one is dropped
    EXPECT_EQ(ran, 1);
    // Runs what the first half posted, before the engine is taken away.
    scheduler().runPostedFunctions();

    // The engine goes while the task runs: the callback is dropped with a log line.
    bool called = false;
    std::atomic<bool> taskRan{false};
    std::atomic<bool> engineGone{false};
    testing::internal::CaptureStdout();
    AsyncTaskPool::getInstance()->enqueue(
        AsyncTaskPool::TaskType::TASK_IO, [&](void*) { called = true; }, nullptr,
        [&] {
            while (!engineGone.load()) std::this_thread::yield();
            taskRan = true;
        });
    _application = nullptr;
    ks::ApplicationRegistry::getInstance()->releaseAllApplications();
    // Set after the release, so the task cannot end, nor its callback be handed on, while an
    // engine still exists.
    engineGone = true;
    for (int i = 0; i < 500 && !taskRan.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The flag is set inside the task, a moment before the pool deals with the callback; the pause
    // leaves time for the log line to be written before the capture ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(taskRan.load());
    EXPECT_FALSE(called);
    EXPECT_NE(log.find("AsyncTaskPool: no engine is running, a task's callback is dropped"),
              std::string::npos);
}

} // namespace
