#pragma once

#include "kestrel/foundation/RefCounted.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ks {

class Scheduler;

using SchedulerFunc = std::function<void(float)>;

class Timer : public RefCounted {
public:
    ~Timer() override = default;
    virtual void trigger(float dt) = 0;
    virtual void cancel() = 0;
};

// A timer of one target and key. Owned (one reference) by its target's entry in the scheduler.
class TimerTargetCallback final : public Timer {
public:
    TimerTargetCallback(Scheduler* scheduler, void* target, const std::string& key,
                        SchedulerFunc callback, float interval, uint32_t repeat, float delay);

    void update(float dt);
    void trigger(float dt) override;
    void cancel() override;

    void* getTarget() const { return _target; }
    const std::string& getKey() const { return _key; }
    float getInterval() const { return _interval; }
    void setInterval(float interval) { _interval = interval; }
    float getElapsed() const { return _elapsed; }

private:
    Scheduler* _scheduler;
    float _elapsed{-1.0f}; // -1: never updated
    bool _runForever;
    bool _useDelay;
    uint32_t _timesExecuted{0};
    uint32_t _repeat;
    float _delay;
    float _interval;
    void* _target;
    SchedulerFunc _callback;
    std::string _key;
};

// Timers per target and key, advanced once per tick, and the queue through which any thread
// hands work to the main thread. Everything but the posted-function queue is main-thread only.
class Scheduler final {
public:
    // A repeat count of this value runs for ever (0xFFFFFFFF is an ordinary count).
    static constexpr uint32_t REPEAT_FOREVER = 0xFFFFFFFEu;
    // A run of the posted functions stops once it has taken more than this.
    static constexpr int64_t POSTED_FUNCTIONS_BUDGET_NS = 16'999'999;

    using TimeSource = int64_t (*)(); // nanoseconds of a monotonic clock

    Scheduler();
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void schedule(const SchedulerFunc& callback, void* target, float interval, uint32_t repeat,
                  float delay, bool paused, const std::string& key);
    void schedule(const SchedulerFunc& callback, void* target, float interval, bool paused,
                  const std::string& key);
    void unschedule(const std::string& key, void* target);
    void unscheduleAllForTarget(void* target);
    void unscheduleAll();

    void update(float dt);

    void postToMainThread(std::function<void()> function);
    void runPostedFunctions();
    // Whether posted functions wait for the next run (any thread; tests wait on it).
    bool hasPostedFunctions() const;
    void removeAllPostedFunctions();

    // The clock that bounds a run of the posted functions; the steady clock unless a test
    // replaces it. Main thread only.
    void setTimeSource(TimeSource source);

    // Used by the timer being updated to stop firing once it or its target was removed.
    bool isCurrentTargetSalvaged() const { return _currentTargetSalvaged; }
    bool isCurrentTimerSalvaged() const;

private:
    struct TargetEntry;

    void removeEntry(void* target);

    // What an idle update reads, first and side by side: the map's count follows on the same line.
    TargetEntry* _currentTarget{nullptr};
    bool _currentTargetSalvaged{false};
    // Whether _functionsToPerform may hold any, written under the mutex: a frame with nothing
    // posted takes no lock.
    std::atomic<bool> _anyPosted{false};
    std::unordered_map<void*, std::unique_ptr<TargetEntry>> _targets;
    std::vector<void*> _updateOrder; // reused by update()

    std::vector<std::function<void()>> _functionsToPerform;
    mutable std::mutex _performMutex;
    TimeSource _timeSource;
};

} // namespace ks
