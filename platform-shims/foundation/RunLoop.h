#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The run loop of a thread, as far as the engine needs it: timed sources (display links) added
// in a mode, and, on the main run loop, the blocks of the main dispatch queue (which run in the
// common modes). Time comes from shim::DispatchClock: with the virtual clock, running "for one
// second" jumps from event to event without sleeping. A worker thread's loop sleeps until it is
// woken (wakeUp, from any thread), a source is due or its deadline passes.
namespace ns {

using RunLoopMode = std::string;

// Something a run loop fires at times of its own (a display link). Same thread as its loop.
class RunLoopSource {
public:
    virtual ~RunLoopSource() = default;
    // DISPATCH_TIME_FOREVER when it will not fire.
    virtual uint64_t nextFireTime() const = 0;
    // Fires when due at `now`; true when it did.
    virtual bool fireIfDue(uint64_t now) = 0;
};

extern const char* const DefaultRunLoopMode; // "kCFRunLoopDefaultMode"
extern const char* const RunLoopCommonModes; // "kCFRunLoopCommonModes"
// The mode UIKit runs while a touch tracks (scrolling); one of the common modes.
extern const char* const TrackingRunLoopMode; // "UITrackingRunLoopMode"

class RunLoop {
public:
    static RunLoop* mainRunLoop();
    // The calling thread's run loop (the main one on the main thread).
    static RunLoop* currentRunLoop();
    // The same, kept alive for a holder on another thread that will wake it later (a worker's
    // loop otherwise ends with its thread).
    static std::shared_ptr<RunLoop> retainCurrentRunLoop();
    static bool isMainThread();

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Runs in `mode` until the clock reaches `deadline` (nanoseconds on the dispatch clock),
    // `done` answers true (checked after each event), or stop() is called. True when `done`
    // ended the run. Re-entrant: a block may run the loop again (in any mode).
    bool runUntil(const RunLoopMode& mode, uint64_t deadline,
                  const std::function<bool()>& done = nullptr);
    bool runForSeconds(const RunLoopMode& mode, double seconds,
                       const std::function<bool()>& done = nullptr);
    // Ends the innermost run at its next check.
    void stop();
    // The mode of the innermost run, empty when the loop is not running.
    RunLoopMode currentMode() const;
    // Safe from any thread: a sleeping run of this loop checks its `done` again at once.
    void wakeUp();

    // Source bookkeeping (ca::DisplayLink calls these).
    void addDisplayLink(const std::shared_ptr<RunLoopSource>& link, const RunLoopMode& mode);
    void removeDisplayLink(const RunLoopSource* link, const RunLoopMode& mode);
    void removeDisplayLink(const RunLoopSource* link); // every mode
    size_t displayLinkCount() const { return _links.size(); }

private:
    explicit RunLoop(bool isMain);
    friend struct RunLoopAccess;

    // Modes are compared as small numbers, each name given one the first time this loop sees
    // it: a pass compares its mode with every link's, and an idle frame's pass does little else.
    using ModeId = uint32_t;
    static constexpr ModeId DEFAULT_MODE_ID = 0;
    static constexpr ModeId COMMON_MODES_ID = 1;
    static constexpr ModeId TRACKING_MODE_ID = 2;
    static constexpr ModeId UNKNOWN_MODE_ID = ~0U;
    ModeId internMode(const RunLoopMode& mode);
    ModeId findMode(const RunLoopMode& mode) const; // UNKNOWN_MODE_ID for a name never seen
    static bool isCommonMode(ModeId mode) {
        return mode == DEFAULT_MODE_ID || mode == TRACKING_MODE_ID;
    }
    static bool modeIncludes(ModeId registered, ModeId running) {
        return registered == running || (registered == COMMON_MODES_ID && isCommonMode(running));
    }

    struct Registration {
        std::shared_ptr<RunLoopSource> link;
        ModeId mode;
    };

    // The links one pass fires, taken before any fires (a target may add or remove links). It
    // names them without owning them: a link removed while a pass that took it runs is held in
    // _heldForPasses until the last such pass ends, as a counted copy of the list would hold it,
    // and a pass touches no counts. Passes nest when a target runs the loop again.
    struct Snapshot {
        RunLoopSource* const* links;
        size_t count;
        const Snapshot* outer;
    };
    // Up to this many links a pass's snapshot sits on its stack; more go to _firing.
    static constexpr size_t STACK_SNAPSHOT_LINKS = 8;
    bool inRunningPass(const RunLoopSource* link) const;
    // Takes off link's registrations in *mode, or in every mode when mode is null.
    void removeRegistrations(const RunLoopSource* link, const ModeId* mode);
    // A removed registration's link: let go at once unless a running pass took it.
    void letGo(std::shared_ptr<RunLoopSource>&& link);
    // After a pass: what no running pass takes any longer goes.
    void releaseHeldLinks();
    // A worker loop's sleep until wakeUp or `next`.
    [[gnu::noinline]] void waitForWakeUp(uint64_t next, uint64_t now);

    std::vector<Registration> _links;
    // Index = ModeId; the three named modes first. Same thread as the loop.
    std::vector<RunLoopMode> _modeNames;
    // Snapshots of more than STACK_SNAPSHOT_LINKS links: one list per nesting depth, kept from
    // pass to pass so that a frame's pass allocates nothing. A deque, so that a nested run
    // adding a depth leaves the outer lists where they are.
    std::deque<std::vector<RunLoopSource*>> _firing;
    const Snapshot* _snapshot{nullptr}; // the innermost running pass's
    std::vector<std::shared_ptr<RunLoopSource>> _heldForPasses;
    std::vector<RunLoopMode> _modeStack;
    bool _stopRequested{false};
    bool _isMain;
    std::mutex _wakeMutex;
    std::condition_variable _wakeCondition;
    bool _woken{false};
};

} // namespace ns
