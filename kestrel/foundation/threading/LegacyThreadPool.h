#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ks {

// Worker threads for blocking work (image and file work, HTTP transfers). Tasks run in queue
// order on whichever worker is free; a task hands its results to the main thread itself.
// A pool that is not fixed grows and shrinks inside pushTask, so it expects one pushing thread.
class LegacyThreadPool final {
public:
    using TaskType = int32_t;
    // Receives the index of the worker slot that runs it.
    using Task = std::function<void(int32_t)>;

    // `threadName` names every worker (ks::setCurrentThreadName); null leaves them unnamed.
    LegacyThreadPool(int32_t minThreadNum, int32_t maxThreadNum, const char* threadName = nullptr);
    ~LegacyThreadPool();
    LegacyThreadPool(const LegacyThreadPool&) = delete;
    LegacyThreadPool& operator=(const LegacyThreadPool&) = delete;

    // All n threads start at once and the pool never changes size; null for n < 1.
    static std::unique_ptr<LegacyThreadPool> createFixedPool(int32_t threadNum,
                                                             const char* threadName = nullptr);

    // False (and a log line) for an empty task, which is not queued.
    bool pushTask(Task task, TaskType type = 0);

    // Runs every task already queued, then joins the workers. The destructor calls it.
    void stop();

private:
    friend struct LegacyThreadPoolTestAccess;

    using Flag = std::shared_ptr<std::atomic<bool>>;
    struct TaskEntry {
        TaskType type{0};
        Task task;
    };

    void init();
    bool startWorker(int32_t slot);
    void workerLoop(int32_t slot, const std::atomic<bool>& abort);
    bool popTask(Task& task);
    void runTask(Task& task, int32_t slot);
    bool isQueueEmpty();
    void stretchPool(int32_t count);
    bool tryShrinkPool();

    std::string _threadName;
    std::vector<std::unique_ptr<std::thread>> _threads;
    std::vector<Flag> _abortFlags;
    std::vector<Flag> _idleFlags;
    std::vector<Flag> _initedFlags;

    std::deque<TaskEntry> _taskQueue;
    std::mutex _queueMutex;

    std::atomic<bool> _isDone{false};
    std::atomic<bool> _isStop{false};

    int32_t _idleThreadNum{0};
    std::mutex _idleThreadNumMutex;

    std::mutex _sleepMutex;
    std::condition_variable _sleepCondition;

    int32_t _minThreadNum{0};
    int32_t _maxThreadNum{0};
    int32_t _initedThreadNum{0};

    std::chrono::steady_clock::time_point _lastShrinkTime;
    float _shrinkInterval{5.0f};
    int32_t _shrinkStep{2};
    int32_t _stretchStep{2};
    bool _isFixedSize{false};
};

} // namespace ks
