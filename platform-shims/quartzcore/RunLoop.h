#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ca {
class DisplayLink;
}

// The run loop of a thread, as far as the engine needs it: display links added in a mode, and,
// on the main run loop, the blocks of the main dispatch queue (which run in the common modes).
// It lives beside the display link it drives. Time comes from shim::DispatchClock: with the
// virtual clock, running "for one second" jumps from event to event without sleeping.
namespace ns {

using RunLoopMode = std::string;

extern const char* const DefaultRunLoopMode;  // "kCFRunLoopDefaultMode"
extern const char* const RunLoopCommonModes;  // "kCFRunLoopCommonModes"
// The mode UIKit runs while a touch tracks (scrolling); one of the common modes.
extern const char* const TrackingRunLoopMode; // "UITrackingRunLoopMode"

class RunLoop {
public:
    static RunLoop* mainRunLoop();
    // The calling thread's run loop (the main one on the main thread).
    static RunLoop* currentRunLoop();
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

    // Display-link bookkeeping (ca::DisplayLink calls these).
    void addDisplayLink(const std::shared_ptr<ca::DisplayLink>& link, const RunLoopMode& mode);
    void removeDisplayLink(const ca::DisplayLink* link, const RunLoopMode& mode);
    void removeDisplayLink(const ca::DisplayLink* link); // every mode
    size_t displayLinkCount() const { return _links.size(); }

private:
    explicit RunLoop(bool isMain) : _isMain(isMain) {}
    friend struct RunLoopAccess;

    static bool modeIncludes(const RunLoopMode& registered, const RunLoopMode& running);

    struct Registration {
        std::shared_ptr<ca::DisplayLink> link;
        RunLoopMode mode;
    };

    std::vector<Registration> _links;
    std::vector<RunLoopMode> _modeStack;
    bool _stopRequested{false};
    bool _isMain;
};

} // namespace ns
