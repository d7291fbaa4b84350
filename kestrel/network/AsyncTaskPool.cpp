/*
 * Runs tasks on one worker thread per task type and hands their callbacks back to the main thread.
 * The pool's enqueue wraps the callback in a post to the scheduler, then passes both to the
 * ThreadTasks of that type. There the task and its callback sit at the same position in two queues
 * guarded by one mutex, and run() takes them out as a pair.
 */
#include "kestrel/network/AsyncTaskPool.h"

#include "kestrel/core/platform/MainThreadScheduler.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/Scheduler.h"

namespace ks {

AsyncTaskPool* AsyncTaskPool::getInstance() {
    static AsyncTaskPool* const pool = new AsyncTaskPool(); // never destroyed
    return pool;
}

void AsyncTaskPool::enqueue(TaskType type, TaskCallBack callback, void* callbackParam,
                            std::function<void()> task) {
    const auto index = static_cast<int32_t>(type);
    // TASK_MAX_TYPE is the array's length, so indexes 0 to 2 are valid. For 3 or -1 neither the
    // task nor its callback runs.
    if (index < 0 || index >= static_cast<int32_t>(TaskType::TASK_MAX_TYPE)) {
        KS_LOG_ERROR("AsyncTaskPool: no task type %d", index);
        return;
    }
    // The engine is looked up here, on the main thread, and held weakly: a worker never reads
    // the registry, and a callback whose engine has gone (a restart) is dropped.
    std::weak_ptr<Scheduler> scheduler = mainThreadScheduler();
    _threadTasks[index].enqueue(
        [scheduler, callback = std::move(callback)](void* param) {
            postToMainThreadOrDrop(
                scheduler,
                [callback, param] {
                    if (callback) callback(param);
                },
                "AsyncTaskPool", "a task's callback");
        },
        callbackParam, std::move(task));
}

AsyncTaskPool::ThreadTasks::ThreadTasks() : _thread([this] { run(); }) {}

AsyncTaskPool::ThreadTasks::~ThreadTasks() {
    {
        std::lock_guard lock(_queueMutex);
        _stop = true;
        // Both queues are emptied under the same lock, which keeps them equal in length for run().
        _tasks.clear();
        _taskCallBacks.clear();
    }
    _condition.notify_all();
    _thread.join();
}

void AsyncTaskPool::ThreadTasks::enqueue(TaskCallBack callback, void* callbackParam,
                                         std::function<void()> task) {
    {
        std::lock_guard lock(_queueMutex);
        if (_stop) return;
        _tasks.push_back(std::move(task));
        _taskCallBacks.push_back({std::move(callback), callbackParam});
    }
    _condition.notify_one();
}

void AsyncTaskPool::ThreadTasks::run() {
    while (true) {
        std::function<void()> task;
        CallbackParam callback;
        {
            std::unique_lock lock(_queueMutex);
            _condition.wait(lock, [this] { return _stop || !_tasks.empty(); });
            // The wait ends on a stop or a task, so an empty queue here means stop.
            if (_tasks.empty()) return;
            task = std::move(_tasks.front());
            callback = std::move(_taskCallBacks.front());
            _tasks.pop_front();
            _taskCallBacks.pop_front();
        }
        // The lock is released by now, so a slow task does not block enqueue. An exception leaving
        // a thread's function would end the process, hence the catch.
        try {
            if (task) task();
        } catch (...) {
            KS_LOG_ERROR("AsyncTaskPool: a task threw; its callback still runs");
        }
        // Posts to the main thread (AsyncTaskPool::enqueue wraps the callback so).
        if (callback.callback) callback.callback(callback.callbackParam);
    }
}

} // namespace ks
