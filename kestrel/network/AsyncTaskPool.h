#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ks {

// Slow work off the main thread: one worker per task type runs its tasks in queue order, and
// after each posts the task's callback to the main thread through the current engine's
// scheduler. The pool lives from its first use to the end of the process.
class AsyncTaskPool final {
public:
    enum class TaskType : int32_t { TASK_IO = 0, TASK_NETWORK, TASK_OTHER, TASK_MAX_TYPE };
    using TaskCallBack = std::function<void(void*)>;

    static AsyncTaskPool* getInstance();

    // Main thread (it takes the current engine's scheduler). `callback` runs on the main thread
    // with `callbackParam` after `task` has run on the type's worker; when that engine is gone
    // by then, it is dropped with a log line.
    void enqueue(TaskType type, TaskCallBack callback, void* callbackParam,
                 std::function<void()> task);

    class ThreadTasks {
    public:
        ThreadTasks();
        ~ThreadTasks(); // drops what waits, lets a running task finish, joins
        ThreadTasks(const ThreadTasks&) = delete;
        ThreadTasks& operator=(const ThreadTasks&) = delete;

        // Dropped, unrun, once stopped. The callback runs on the worker after the task; the pool
        // gives it the posting to the main thread.
        void enqueue(TaskCallBack callback, void* callbackParam, std::function<void()> task);

    private:
        struct CallbackParam {
            TaskCallBack callback;
            void* callbackParam;
        };
        void run();

        std::deque<std::function<void()>> _tasks;
        std::deque<CallbackParam> _taskCallBacks;
        std::mutex _queueMutex;
        std::condition_variable _condition;
        bool _stop{false};
        std::thread _thread; // last: starts once the queues exist
    };

private:
    AsyncTaskPool() = default;
    ThreadTasks _threadTasks[static_cast<int>(TaskType::TASK_MAX_TYPE)];
};

} // namespace ks
