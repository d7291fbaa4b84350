/*
 * Runs queued tasks first in, first out on threads whose number can move between a minimum and a
 * maximum. A slot number ties a thread to its abort, idle and inited flags; init gives the slot
 * arrays their full size. pushTask resizes the pool if allowed, queues the task and wakes a
 * worker; workerLoop takes tasks until the queue is empty, then sleeps on _sleepCondition.
 * _sleepMutex is the outer lock: _queueMutex and _idleThreadNumMutex are taken inside it or alone,
 * so taking it while holding either could deadlock.
 */
#include "kestrel/foundation/threading/LegacyThreadPool.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <system_error>

namespace ks {

namespace {

using Clock = std::chrono::steady_clock;

// The per-thread arrays are indexed by the pool's signed slot numbers.
template <typename Vector>
auto& slotOf(Vector& slots, int32_t slot) {
    return slots[static_cast<size_t>(slot)];
}

// Whole milliseconds, printed as seconds.
double secondsSince(Clock::time_point start) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    // Integer division drops what is below a millisecond: 2,345,678,901 ns becomes 2345, then
    // 2.345.
    return static_cast<double>(ns.count() / 1000000) / 1000.0;
}

} // namespace

// Negative counts become 0, and a null name becomes an empty string, which workerLoop takes as no
// name.
LegacyThreadPool::LegacyThreadPool(int32_t minThreadNum, int32_t maxThreadNum,
                                   const char* threadName)
    : _threadName(threadName != nullptr ? threadName : ""),
      _minThreadNum(std::max(minThreadNum, 0)),
      _maxThreadNum(std::max(maxThreadNum, 0)) {
    init();
}

LegacyThreadPool::~LegacyThreadPool() { stop(); }

std::unique_ptr<LegacyThreadPool> LegacyThreadPool::createFixedPool(int32_t threadNum,
                                                                    const char* threadName) {
    if (threadNum < 1) {
        KS_LOG_ERROR_POS("LegacyThreadPool: a fixed pool needs at least one thread, got %d",
                         threadNum);
        return nullptr;
    }
    std::unique_ptr<LegacyThreadPool> pool(new (std::nothrow)
                                               LegacyThreadPool(threadNum, threadNum, threadName));
    // Only pushTask reads this flag, so it can be set after the constructor has started the
    // workers.
    if (pool) pool->_isFixedSize = true;
    return pool;
}

void LegacyThreadPool::init() {
    _lastShrinkTime = Clock::now();
    // A maximum below the minimum is raised to it: (4, 2) gives four slots, and init tries to
    // start all four.
    _maxThreadNum = std::max(_maxThreadNum, _minThreadNum);
    _threads.resize(static_cast<size_t>(_maxThreadNum));
    _abortFlags.resize(static_cast<size_t>(_maxThreadNum));
    _idleFlags.resize(static_cast<size_t>(_maxThreadNum));
    _initedFlags.resize(static_cast<size_t>(_maxThreadNum));
    for (int32_t i = 0; i < _maxThreadNum; ++i) {
        slotOf(_abortFlags, i) = std::make_shared<std::atomic<bool>>(true);
        slotOf(_idleFlags, i) = std::make_shared<std::atomic<bool>>(false);
        slotOf(_initedFlags, i) = std::make_shared<std::atomic<bool>>(false);
        if (i < _minThreadNum) {
            slotOf(_abortFlags, i)->store(false);
            if (startWorker(i)) {
                slotOf(_initedFlags, i)->store(true);
                ++_initedThreadNum;
            }
        }
    }
}

// On failure the slot's thread pointer stays null and the caller leaves its inited flag false, so
// a later stretchPool can try the same slot again.
bool LegacyThreadPool::startWorker(int32_t slot) {
    // The worker keeps its abort flag alive itself, whatever happens to the arrays.
    Flag abort = slotOf(_abortFlags, slot);
    try {
        slotOf(_threads, slot) =
            std::make_unique<std::thread>([this, slot, abort] { workerLoop(slot, *abort); });
    } catch (const std::system_error& e) {
        KS_LOG_ERROR_POS("LegacyThreadPool: cannot start worker %d: %s", slot, e.what());
        return false;
    }
    return true;
}

bool LegacyThreadPool::pushTask(Task task, TaskType type) {
    if (!task) {
        KS_LOG_ERROR_POS("LegacyThreadPool: an empty task is not queued");
        return false;
    }
    if (!_isFixedSize) {
        int32_t idleThreadNum = 0;
        {
            std::lock_guard<std::mutex> lock(_idleThreadNumMutex);
            idleThreadNum = _idleThreadNum;
        }
        // With a minimum of 2, three idle workers allow a shrink, none causes growth, and one or
        // two leave the size alone. A shrink also needs an empty queue and more than
        // _shrinkInterval seconds since the last one: at 5.0, 5000 ms is too early and 5001 ms is
        // enough.
        if (idleThreadNum > _minThreadNum) {
            const auto sinceShrink = std::chrono::duration_cast<std::chrono::milliseconds>(
                Clock::now() - _lastShrinkTime);
            if (isQueueEmpty() &&
                static_cast<float>(sinceShrink.count()) / 1000.0f > _shrinkInterval) {
                tryShrinkPool();
                _lastShrinkTime = Clock::now();
            }
        } else if (idleThreadNum == 0) {
            stretchPool(_stretchStep);
        }
    }
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        _taskQueue.push_back(TaskEntry{type, std::move(task)});
    }
    // A worker looks at the queue and begins its wait under this mutex. Taking it after the push
    // means the worker either sees the task or is already waiting when the notification comes;
    // without it the wake could fall between the two.
    std::lock_guard<std::mutex> lock(_sleepMutex);
    _sleepCondition.notify_one();
    return true;
}

bool LegacyThreadPool::isQueueEmpty() {
    std::lock_guard<std::mutex> lock(_queueMutex);
    return _taskQueue.empty();
}

bool LegacyThreadPool::popTask(Task& task) {
    std::lock_guard<std::mutex> lock(_queueMutex);
    if (_taskQueue.empty()) return false;
    task = std::move(_taskQueue.front().task);
    _taskQueue.pop_front();
    return true;
}

void LegacyThreadPool::runTask(Task& task, int32_t slot) {
    // An exception must not end the worker (nor the process).
    try {
        task(slot);
    } catch (const std::exception& e) {
        KS_LOG_ERROR_POS("LegacyThreadPool: a task failed: %s", e.what());
    } catch (...) {
        KS_LOG_ERROR_POS("LegacyThreadPool: a task failed");
    }
    // workerLoop reuses one Task variable, so without this the captured objects would live on
    // while the worker sleeps.
    task = nullptr;
}

void LegacyThreadPool::workerLoop(int32_t slot, const std::atomic<bool>& abort) {
    if (!_threadName.empty()) setCurrentThreadName(_threadName.c_str());
    Task task;
    bool havePopped = popTask(task);
    while (true) {
        while (havePopped) {
            runTask(task, slot);
            // A worker picked by tryShrinkPool ends after the task in hand and leaves the queue to
            // the others. stop does not raise this flag, so its workers keep popping until the
            // queue is empty.
            if (abort.load()) return;
            havePopped = popTask(task);
        }
        {
            std::unique_lock<std::mutex> sleepLock(_sleepMutex);
            {
                std::lock_guard<std::mutex> lock(_idleThreadNumMutex);
                ++_idleThreadNum;
            }
            slotOf(_idleFlags, slot)->store(true);
            // The queue is tried before the exit flags, so a task still waiting wins over a stop.
            // The loop also covers spurious wakes and tasks that another worker took first.
            while (true) {
                havePopped = popTask(task);
                if (havePopped || _isDone.load() || abort.load()) break;
                _sleepCondition.wait(sleepLock);
            }
            slotOf(_idleFlags, slot)->store(false);
            {
                std::lock_guard<std::mutex> lock(_idleThreadNumMutex);
                --_idleThreadNum;
            }
        }
        if (!havePopped) return;
    }
}

void LegacyThreadPool::stretchPool(int32_t count) {
    if (_maxThreadNum <= 0) return;
    const auto start = Clock::now();
    const int32_t oldThreadCount = _initedThreadNum;
    int32_t started = 0;
    for (int32_t i = 0; i < _maxThreadNum && started < count; ++i) {
        if (slotOf(_initedFlags, i)->load()) continue;
        // Cleared before the thread starts: the flag is still raised in a slot that was never used
        // or was shrunk away, and the new worker would quit after its first task.
        slotOf(_abortFlags, i)->store(false);
        if (!startWorker(i)) break;
        slotOf(_initedFlags, i)->store(true);
        ++_initedThreadNum;
        ++started;
    }
    if (started > 0) {
        std::printf("stretch pool from %d to %d, waste %f seconds\n", oldThreadCount,
                    _initedThreadNum, secondsSince(start));
        std::fflush(stdout);
    }
}

bool LegacyThreadPool::tryShrinkPool() {
    std::printf("shrink pool, _idleThreadNum = %d \n", [this] {
        std::lock_guard<std::mutex> lock(_idleThreadNumMutex);
        return _idleThreadNum;
    }());
    std::fflush(stdout);
    const auto start = Clock::now();

    // Never goes below the minimum: with a step of 2 and a minimum of 2, five workers lose at most
    // two and three lose at most one.
    const int32_t maxShrink = std::min(_shrinkStep, _initedThreadNum - _minThreadNum);
    std::vector<int32_t> picked;
    for (int32_t i = 0; i < _maxThreadNum && static_cast<int32_t>(picked.size()) < maxShrink; ++i) {
        if (slotOf(_idleFlags, i)->load()) {
            slotOf(_abortFlags, i)->store(true);
            picked.push_back(i);
        }
    }
    {
        // One notification could reach a worker that was not picked, so all are woken; the others
        // find nothing to do and wait again. The lock must be released before the joins, because a
        // woken worker needs it to leave its wait.
        std::lock_guard<std::mutex> lock(_sleepMutex);
        _sleepCondition.notify_all();
    }
    for (int32_t slot : picked) {
        if (slotOf(_threads, slot)->joinable()) slotOf(_threads, slot)->join();
        slotOf(_threads, slot).reset();
        slotOf(_initedFlags, slot)->store(false);
        --_initedThreadNum;
    }
    std::printf("shrink %d threads, waste: %f seconds\n", static_cast<int32_t>(picked.size()),
                secondsSince(start));
    std::fflush(stdout);
    return _initedThreadNum <= _minThreadNum;
}

void LegacyThreadPool::stop() {
    // A second call returns here, so the destructor does nothing more after an explicit stop.
    if (_isDone.load() || _isStop.load()) return;
    _isDone.store(true);
    {
        std::lock_guard<std::mutex> lock(_sleepMutex);
        _sleepCondition.notify_all();
    }
    // Joining comes before the arrays are cleared: workers still use their slots while they drain
    // the queue, and destroying a joinable std::thread ends the process.
    for (int32_t i = 0; i < _maxThreadNum; ++i) {
        if (!slotOf(_initedFlags, i)->load()) continue;
        if (slotOf(_threads, i) && slotOf(_threads, i)->joinable()) slotOf(_threads, i)->join();
        slotOf(_initedFlags, i)->store(false);
        --_initedThreadNum;
    }
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        _taskQueue.clear();
    }
    _threads.clear();
    _abortFlags.clear();
    _isStop.store(true);
}

} // namespace ks
