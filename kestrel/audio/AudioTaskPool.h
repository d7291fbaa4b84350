#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ks {

// The audio engine's decode threads: a fixed set of workers taking tasks in queue order. The
// destructor stops the workers after their running tasks and drops the tasks still queued
// (destroying them without running them). Tasks may be added from any thread.
class AudioTaskPool final {
public:
    using Task = std::function<void()>;

    static constexpr uint32_t DEFAULT_THREAD_COUNT = 4;

    explicit AudioTaskPool(uint32_t threadCount = DEFAULT_THREAD_COUNT);
    ~AudioTaskPool();
    AudioTaskPool(const AudioTaskPool&) = delete;
    AudioTaskPool& operator=(const AudioTaskPool&) = delete;

    void addTask(Task task);

private:
    void workerLoop();

    std::vector<std::thread> _workers;
    std::deque<Task> _tasks;
    std::mutex _queueMutex;
    std::condition_variable _taskCondition;
    bool _stop{false};
};

} // namespace ks
