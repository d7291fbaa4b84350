#include "kestrel/foundation/Scheduler.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/SteadyClock.h"

#include <algorithm>
#include <iterator>

namespace ks {

struct Scheduler::TargetEntry {
    std::vector<TimerTargetCallback*> timers; // one reference each
    void* target{nullptr};
    int32_t timerIndex{0};
    TimerTargetCallback* currentTimer{nullptr};
    bool currentTimerSalvaged{false};
    bool paused{false};
};

// ---- TimerTargetCallback ----

TimerTargetCallback::TimerTargetCallback(Scheduler* scheduler, void* target, const std::string& key,
                                         SchedulerFunc callback, float interval, uint32_t repeat,
                                         float delay)
    : _scheduler(scheduler),
      _runForever(repeat == Scheduler::REPEAT_FOREVER),
      _useDelay(delay > 0.0f),
      _repeat(repeat),
      _delay(delay),
      _interval(interval),
      _target(target),
      _callback(std::move(callback)),
      _key(key) {}

void TimerTargetCallback::trigger(float dt) {
    if (_callback) _callback(dt);
}

void TimerTargetCallback::cancel() { _scheduler->unschedule(_key, _target); }

void TimerTargetCallback::update(float dt) {
    if (_elapsed == -1.0f) { // the clock starts now; this frame's time is not counted
        _elapsed = 0.0f;
        _timesExecuted = 0;
        return;
    }
    _elapsed += dt;

    if (_useDelay) {
        if (_elapsed < _delay) return;
        trigger(_delay);
        _elapsed -= _delay;
        ++_timesExecuted;
        _useDelay = false;
        if (!_runForever && _timesExecuted > _repeat) {
            cancel();
            return;
        }
        // A callback that removed this timer (or its target) must not be called again.
        if (_scheduler->isCurrentTimerSalvaged() || _scheduler->isCurrentTargetSalvaged()) return;
    }

    const float step = _interval > 0.0f ? _interval : _elapsed;
    while (_elapsed >= step) {
        trigger(step);
        _elapsed -= step;
        ++_timesExecuted;
        if (!_runForever && _timesExecuted > _repeat) {
            cancel();
            break;
        }
        if (_elapsed <= 0.0f) break;
        if (_scheduler->isCurrentTargetSalvaged() || _scheduler->isCurrentTimerSalvaged()) break;
    }
}

// ---- Scheduler ----

Scheduler::Scheduler() : _timeSource(steadyNowNs) {
    _targets.max_load_factor(1.0f);
    _functionsToPerform.reserve(30);
}

Scheduler::~Scheduler() {
    unscheduleAll();
    removeAllPostedFunctions();
}

void Scheduler::setTimeSource(TimeSource source) { _timeSource = source ? source : steadyNowNs; }

bool Scheduler::isCurrentTimerSalvaged() const {
    return _currentTarget && _currentTarget->currentTimerSalvaged;
}

void Scheduler::schedule(const SchedulerFunc& callback, void* target, float interval,
                         uint32_t repeat, float delay, bool paused, const std::string& key) {
    auto found = _targets.find(target);
    TargetEntry* entry = nullptr;
    if (found == _targets.end()) {
        auto created = std::make_unique<TargetEntry>();
        created->target = target;
        created->paused = paused;
        entry = created.get();
        _targets.emplace(target, std::move(created));
    } else {
        entry = found->second.get();
    }

    for (TimerTargetCallback* timer : entry->timers) {
        if (timer->getKey() == key) {
            KS_LOG_DEBUG(
                "KSScheduler#scheduleSelector. Selector already scheduled. Updating "
                "interval from: %.4f to %.4f",
                timer->getInterval(), interval);
            timer->setInterval(interval);
            return;
        }
    }

    if (entry->timers.empty()) entry->timers.reserve(10);
    auto* timer = new TimerTargetCallback(this, target, key, callback, interval, repeat, delay);
    timer->addRef();
    entry->timers.push_back(timer);
}

void Scheduler::schedule(const SchedulerFunc& callback, void* target, float interval, bool paused,
                         const std::string& key) {
    schedule(callback, target, interval, REPEAT_FOREVER, 0.0f, paused, key);
}

void Scheduler::removeEntry(void* target) { _targets.erase(target); }

void Scheduler::unschedule(const std::string& key, void* target) {
    if (!target || key.empty()) return;
    auto found = _targets.find(target);
    if (found == _targets.end()) return;
    TargetEntry* entry = found->second.get();

    for (size_t i = 0; i < entry->timers.size(); ++i) {
        TimerTargetCallback* timer = entry->timers[i];
        if (timer->getKey() != key) continue;
        if (timer == entry->currentTimer && !entry->currentTimerSalvaged) {
            timer->addRef(); // kept alive until its update returns
            entry->currentTimerSalvaged = true;
        }
        entry->timers.erase(entry->timers.begin() + static_cast<std::ptrdiff_t>(i));
        timer->release();
        if (entry->timerIndex >= static_cast<int32_t>(i)) --entry->timerIndex;
        if (entry->timers.empty()) {
            if (entry == _currentTarget) {
                _currentTargetSalvaged = true;
            } else {
                removeEntry(target);
            }
        }
        return;
    }
}

void Scheduler::unscheduleAllForTarget(void* target) {
    if (!target) return;
    auto found = _targets.find(target);
    if (found == _targets.end()) return;
    TargetEntry* entry = found->second.get();

    if (entry->currentTimer && !entry->currentTimerSalvaged &&
        std::find(entry->timers.begin(), entry->timers.end(), entry->currentTimer) !=
            entry->timers.end()) {
        entry->currentTimer->addRef();
        entry->currentTimerSalvaged = true;
    }
    // Take the array first: a timer's destructor may reach back into the scheduler.
    std::vector<TimerTargetCallback*> timers;
    timers.swap(entry->timers);
    if (entry == _currentTarget) {
        _currentTargetSalvaged = true;
    } else {
        removeEntry(target);
    }
    for (TimerTargetCallback* timer : timers) timer->release();
}

void Scheduler::unscheduleAll() {
    // unscheduleAllForTarget erases from the map: walk a copy of the keys.
    std::vector<void*> targets;
    targets.reserve(_targets.size());
    for (const auto& [target, entry] : _targets) targets.push_back(target);
    for (void* target : targets) unscheduleAllForTarget(target);
}

[[gnu::hot]] void Scheduler::update(float dt) {
    if (_targets.empty()) {
        // Nothing scheduled (an idle game): the walk below would only shuffle its key list.
        _currentTarget = nullptr;
        _currentTargetSalvaged = false;
        runPostedFunctions();
        return;
    }
    // Callbacks may add targets (a rehash would invalidate a live map iterator) or remove other
    // targets, so the walk goes over the keys present now and looks each one up again.
    std::vector<void*> order;
    order.swap(_updateOrder);
    order.clear();
    order.reserve(_targets.size());
    for (const auto& [target, entry] : _targets) order.push_back(target);

    for (void* target : order) {
        auto found = _targets.find(target);
        if (found == _targets.end()) continue;
        TargetEntry* entry = found->second.get();
        _currentTarget = entry;
        _currentTargetSalvaged = false;
        if (entry->paused) continue;

        for (entry->timerIndex = 0; entry->timerIndex < static_cast<int32_t>(entry->timers.size());
             ++entry->timerIndex) {
            entry->currentTimer = entry->timers[static_cast<size_t>(entry->timerIndex)];
            entry->currentTimerSalvaged = false;
            entry->currentTimer->update(dt);
            if (entry->currentTimerSalvaged) entry->currentTimer->release();
            entry->currentTimerSalvaged = false;
            entry->currentTimer = nullptr;
        }

        if (_currentTargetSalvaged && entry->timers.empty()) {
            _currentTarget = nullptr;
            removeEntry(target);
        }
    }
    _currentTarget = nullptr;
    _currentTargetSalvaged = false;
    order.swap(_updateOrder);

    runPostedFunctions();
}

void Scheduler::postToMainThread(std::function<void()> function) {
    std::lock_guard<std::mutex> lock(_performMutex);
    _functionsToPerform.push_back(std::move(function));
    _anyPosted.store(true, std::memory_order_release);
}

bool Scheduler::hasPostedFunctions() const {
    std::lock_guard<std::mutex> lock(_performMutex);
    return !_functionsToPerform.empty();
}

[[gnu::hot]] void Scheduler::runPostedFunctions() {
    // One posted from another thread just now runs at the next call, as one posted just after.
    if (!_anyPosted.load(std::memory_order_acquire)) return;
    const int64_t start = _timeSource();
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(_performMutex);
        _anyPosted.store(false, std::memory_order_relaxed);
        if (_functionsToPerform.empty()) return;
        batch.swap(_functionsToPerform);
    }

    size_t next = 0;
    for (; next < batch.size(); ++next) {
        if (_timeSource() - start > POSTED_FUNCTIONS_BUDGET_NS) break;
        if (!batch[next]) {
            KS_LOG_ERROR("Scheduler: skipped an empty function posted to the main thread");
            continue;
        }
        batch[next]();
    }

    if (next < batch.size()) {
        // The rest goes back in front of anything posted meanwhile, in its order.
        std::lock_guard<std::mutex> lock(_performMutex);
        const auto first = batch.begin() + static_cast<std::ptrdiff_t>(next);
        _functionsToPerform.insert(_functionsToPerform.begin(), std::make_move_iterator(first),
                                   std::make_move_iterator(batch.end()));
        _anyPosted.store(true, std::memory_order_release);
    }
}

void Scheduler::removeAllPostedFunctions() {
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(_performMutex);
        dropped.swap(_functionsToPerform);
    }
    // Destroyed outside the lock: a captured object's destructor may post again.
}

} // namespace ks
