/*
 * Hands queued tasks to sleeping threads. addTask appends under _queueMutex and wakes one worker,
 * which pops the front task and runs it with the mutex released, so tasks overlap and may finish
 * out of order. The destructor raises _stop, joins the workers and only then clears the queue.
 */
#include "kestrel/audio/AudioTaskPool.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"

#include <exception>

namespace ks {

AudioTaskPool::AudioTaskPool(uint32_t threadCount) {
    _workers.reserve(threadCount);
    for (uint32_t index = 0; index < threadCount; ++index) {
        _workers.emplace_back([this] { workerLoop(); });
    }
}

AudioTaskPool::~AudioTaskPool() {
    {
        // Without the lock, a worker that has just tested _stop could fall asleep after the notify
        // and never be joined.
        std::lock_guard<std::mutex> lock(_queueMutex);
        _stop = true;
    }
    _taskCondition.notify_all();
    for (std::thread& worker : _workers) {
        if (worker.joinable()) worker.join();
    }
    _tasks.clear(); // dropped without running, on this thread
}

void AudioTaskPool::addTask(Task task) {
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        _tasks.push_back(std::move(task));
    }
    _taskCondition.notify_one();
}

void AudioTaskPool::workerLoop() {
    setCurrentThreadName("audio pool");
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(_queueMutex);
            _taskCondition.wait(lock, [this] { return _stop || !_tasks.empty(); });
            // Tested before the queue, so tasks still waiting at shutdown are not taken.
            if (_stop) return;
            task = std::move(_tasks.front());
            _tasks.pop_front();
        }
        // Nothing may escape a worker task.
        try {
            task();
        } catch (const std::exception& exception) {
            KS_LOG_ERROR("AudioTaskPool: task failed: %s", exception.what());
        } catch (...) {
            KS_LOG_ERROR("AudioTaskPool: task failed");
        }
        task = nullptr; // destroyed here, outside the lock
    }
}

} // namespace ks
