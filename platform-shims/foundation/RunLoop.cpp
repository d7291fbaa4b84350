#include "platform-shims/foundation/RunLoop.h"

#include "platform-shims/dispatch/Dispatch.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace ns {

const char* const DefaultRunLoopMode = "kCFRunLoopDefaultMode";
const char* const RunLoopCommonModes = "kCFRunLoopCommonModes";
const char* const TrackingRunLoopMode = "UITrackingRunLoopMode";

namespace {

// Static initialisation runs on the thread that enters main().
const std::thread::id gMainThread = std::this_thread::get_id();

} // namespace

RunLoop::RunLoop(bool isMain)
    : _modeNames{DefaultRunLoopMode, RunLoopCommonModes, TrackingRunLoopMode}, _isMain(isMain) {}

RunLoop::ModeId RunLoop::findMode(const RunLoopMode& mode) const {
    for (size_t i = 0; i < _modeNames.size(); ++i) {
        if (_modeNames[i] == mode) return static_cast<ModeId>(i);
    }
    return UNKNOWN_MODE_ID;
}

RunLoop::ModeId RunLoop::internMode(const RunLoopMode& mode) {
    const ModeId found = findMode(mode);
    if (found != UNKNOWN_MODE_ID) return found;
    _modeNames.push_back(mode);
    return static_cast<ModeId>(_modeNames.size() - 1);
}

struct RunLoopAccess {
    static RunLoop* make(bool isMain) { return new RunLoop(isMain); }
};

RunLoop* RunLoop::mainRunLoop() {
    static RunLoop* const loop = RunLoopAccess::make(true); // lives to the end of the process
    return loop;
}

RunLoop* RunLoop::currentRunLoop() { return retainCurrentRunLoop().get(); }

std::shared_ptr<RunLoop> RunLoop::retainCurrentRunLoop() {
    if (isMainThread()) return std::shared_ptr<RunLoop>(mainRunLoop(), [](RunLoop*) {});
    thread_local std::shared_ptr<RunLoop> loop(RunLoopAccess::make(false));
    return loop;
}

bool RunLoop::isMainThread() { return std::this_thread::get_id() == gMainThread; }

bool RunLoop::runForSeconds(const RunLoopMode& mode, double seconds,
                            const std::function<bool()>& done) {
    const auto delta = static_cast<int64_t>(std::max(0.0, seconds) * double(NSEC_PER_SEC));
    return runUntil(mode, dispatch_time(DISPATCH_TIME_NOW, delta), done);
}

[[gnu::hot]] bool RunLoop::runUntil(const RunLoopMode& mode, uint64_t deadline,
                                    const std::function<bool()>& done) {
    const ModeId running = internMode(mode);
    _modeStack.push_back(mode);
    const size_t depth = _modeStack.size() - 1;
    _stopRequested = false;
    const bool drainsMainQueue = _isMain && isCommonMode(running);
    auto finish = [this](bool result) {
        _modeStack.pop_back();
        _stopRequested = false;
        return result;
    };
    // Whether the last check after a piece of work asked to end the run.
    bool ending = false;
    auto shouldEnd = [&] {
        ending = _stopRequested || (done && done());
        return ending;
    };
    // Whether `done` was asked after the last piece of work and only a wait on the main queue
    // came since: what ends that wait (a block, the next frame) is work, asked about again
    // after it runs, so the top of the pass need not ask once more (an idle frame's case).
    bool answered = false;

    while (true) {
        if (!answered && done && done()) return finish(true);
        answered = false;
        if (_stopRequested) return finish(false);
        uint64_t now = shim::DispatchClock::now();
        bool didWork = false;
        ending = false;

        if (drainsMainQueue) {
            // Only the blocks already queued: one that re-submits itself waits for the next pass.
            for (size_t n = shim::mainqueue::pendingCount(); n > 0; --n) {
                if (!shim::mainqueue::runOneDue(now)) break;
                didWork = true;
                if (shouldEnd()) break;
            }
        }
        // Asked at the top of the pass and after each block that ran.
        if (!ending) {
            RunLoopSource* onStack[STACK_SNAPSHOT_LINKS];
            std::vector<RunLoopSource*>* spilled = nullptr;
            if (_links.size() > STACK_SNAPSHOT_LINKS) [[unlikely]] {
                // A deque's elements stay where they are as a nested run adds a depth.
                if (_firing.size() <= depth) _firing.resize(depth + 1);
                spilled = &_firing[depth];
                spilled->clear(); // names only: the last pass's are of no use
            }
            size_t count = 0;
            for (const Registration& r : _links) {
                if (!modeIncludes(r.mode, running)) continue;
                if (spilled) {
                    spilled->push_back(r.link.get());
                } else {
                    onStack[count] = r.link.get();
                }
                ++count;
            }
            {
                const Snapshot snapshot{spilled ? spilled->data() : onStack, count, _snapshot};
                _snapshot = &snapshot;
                // Unnamed however the pass ends, a target's throw included: nothing may name a
                // snapshot whose stack has gone.
                struct Restore {
                    const Snapshot*& current;
                    const Snapshot* outer;
                    ~Restore() { current = outer; }
                } restore{_snapshot, snapshot.outer};
                for (size_t i = 0; i < count; ++i) {
                    if (!snapshot.links[i]->fireIfDue(now)) continue;
                    didWork = true;
                    if (shouldEnd()) break;
                }
            }
            // A link removed in the pass goes now, unless an outer pass took it too.
            if (!_heldForPasses.empty()) releaseHeldLinks();
        }
        if (didWork) {
            // Frames slower than their interval keep a link due on every pass: the deadline is
            // checked after work too, or such a run would never time out.
            now = shim::DispatchClock::now();
            if (now > deadline) return finish(false);
            // The ending was asked after the last piece of work; the top of a pass answers it.
            if (ending) continue;
            answered = true;
            // No second pass only to find nothing due (an idle frame's case): the due times
            // below say whether anything is, and what is due runs in the next pass.
        } else if (now >= deadline) {
            return finish(false);
        }

        uint64_t next = deadline;
        if (drainsMainQueue) next = std::min(next, shim::mainqueue::nextDueTime());
        for (const Registration& r : _links) {
            if (modeIncludes(r.mode, running)) next = std::min(next, r.link->nextFireTime());
        }
        if (next <= now) continue;
        if (_isMain && shim::DispatchClock::isVirtual()) [[unlikely]] {
            shim::DispatchClock::advanceTo(next);
            answered = false; // a time jump, not a wait that only work ends
        } else if (drainsMainQueue) [[likely]] {
            shim::mainqueue::waitForWork(next, now);
        } else {
            // A wake-up brings no work of its own: `done` is asked again at the top.
            answered = false;
            waitForWakeUp(next, now);
        }
    }
}

// Out of line: the main loop's idle pass, which never comes here, stays on fewer lines.
void RunLoop::waitForWakeUp(uint64_t next, uint64_t now) {
    // Sleeps until wakeUp or the next due time; a wake-up that came while the pass ran is not
    // lost (the flag stays set until a wait consumes it).
    std::unique_lock lock(_wakeMutex);
    if (shim::DispatchClock::isVirtual() && next != DISPATCH_TIME_FOREVER) {
        // Virtual time moves on the main thread only: look again shortly.
        _wakeCondition.wait_for(lock, std::chrono::milliseconds(1), [this] { return _woken; });
    } else if (next == DISPATCH_TIME_FOREVER) {
        _wakeCondition.wait(lock, [this] { return _woken; });
    } else {
        const uint64_t wait = std::min<uint64_t>(next - now, 3600 * NSEC_PER_SEC);
        _wakeCondition.wait_for(lock, std::chrono::nanoseconds(wait), [this] { return _woken; });
    }
    _woken = false;
}

void RunLoop::stop() { _stopRequested = true; }

void RunLoop::wakeUp() {
    // The main loop sleeps in the main queue in the common modes: an empty block ends that wait.
    if (_isMain) dispatch_async(dispatch_get_main_queue(), [] {});
    {
        std::lock_guard lock(_wakeMutex);
        _woken = true;
    }
    _wakeCondition.notify_all();
}

RunLoopMode RunLoop::currentMode() const {
    return _modeStack.empty() ? RunLoopMode() : _modeStack.back();
}

void RunLoop::addDisplayLink(const std::shared_ptr<RunLoopSource>& link, const RunLoopMode& mode) {
    if (!link) return;
    const ModeId id = internMode(mode);
    for (const Registration& r : _links) {
        if (r.link == link && r.mode == id) return;
    }
    _links.push_back({link, id});
}

void RunLoop::removeDisplayLink(const RunLoopSource* link, const RunLoopMode& mode) {
    const ModeId id = findMode(mode);
    if (id != UNKNOWN_MODE_ID) removeRegistrations(link, &id);
}

void RunLoop::removeDisplayLink(const RunLoopSource* link) { removeRegistrations(link, nullptr); }

void RunLoop::removeRegistrations(const RunLoopSource* link, const ModeId* mode) {
    // Moved out first: dropping the last reference destroys the link, which may call back here.
    std::vector<Registration> removed;
    for (auto it = _links.begin(); it != _links.end();) {
        if (it->link.get() == link && (mode == nullptr || it->mode == *mode)) {
            removed.push_back(std::move(*it));
            it = _links.erase(it);
        } else {
            ++it;
        }
    }
    for (Registration& r : removed) letGo(std::move(r.link));
}

bool RunLoop::inRunningPass(const RunLoopSource* link) const {
    for (const Snapshot* pass = _snapshot; pass != nullptr; pass = pass->outer) {
        for (size_t i = 0; i < pass->count; ++i) {
            if (pass->links[i] == link) return true;
        }
    }
    return false;
}

void RunLoop::letGo(std::shared_ptr<RunLoopSource>&& link) {
    if (link && inRunningPass(link.get())) _heldForPasses.push_back(std::move(link));
}

void RunLoop::releaseHeldLinks() {
    // Moved out first, as above.
    std::vector<std::shared_ptr<RunLoopSource>> released;
    for (auto it = _heldForPasses.begin(); it != _heldForPasses.end();) {
        if (inRunningPass(it->get())) {
            ++it;
        } else {
            released.push_back(std::move(*it));
            it = _heldForPasses.erase(it);
        }
    }
}

} // namespace ns
