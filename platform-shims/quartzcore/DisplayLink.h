#pragma once

#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/foundation/RunLoop.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace ca {

// A timer synchronised with the display refresh. It fires only while it is on a run loop that
// runs in one of the modes it was added in, and while it is not paused. Main thread only.
class DisplayLink final : public ns::RunLoopSource,
                          public std::enable_shared_from_this<DisplayLink> {
public:
    using Target = std::function<void(DisplayLink*)>;

    // The link calls `target` on every frame; it holds the target until invalidate().
    static std::shared_ptr<DisplayLink> displayLinkWithTarget(Target target);

    // The display's highest rate (60 by default; a ProMotion screen has 120). Settable by tests.
    static int maximumFramesPerSecond();
    static void setMaximumFramesPerSecond(int fps);

    DisplayLink(const DisplayLink&) = delete;
    DisplayLink& operator=(const DisplayLink&) = delete;
    ~DisplayLink() override;

    // The run loop keeps the link until it is removed or invalidated.
    void addToRunLoop(ns::RunLoop* runLoop, const ns::RunLoopMode& mode);
    void removeFromRunLoop(ns::RunLoop* runLoop, const ns::RunLoopMode& mode);
    // Removes the link from its run loop and drops the target; the link never fires again.
    void invalidate();

    bool isPaused() const { return _paused; }
    void setPaused(bool paused);
    // 0 asks for the display's highest rate; rates above it are served at that rate.
    int preferredFramesPerSecond() const { return _preferredFramesPerSecond; }
    void setPreferredFramesPerSecond(int fps);

    // Seconds on the dispatch clock of the last frame, and the frame interval in effect.
    double timestamp() const { return double(_timestampNs) / double(NSEC_PER_SEC); }
    double duration() const;

    // The run loop's side.
    // Hot: asked on every pass, and its out-of-line copy would sit on a page of its own.
    [[gnu::hot]] uint64_t nextFireTime() const override { return _nextFireTime; }
    // Fires when due at `now`: calls the target once and moves to the next frame (frames
    // missed while the run loop was busy or in another mode are dropped, not replayed). The
    // run loop keeps the link alive for the call (the target may invalidate it).
    bool fireIfDue(uint64_t now) override;
    void scheduleFrom(uint64_t now); // next frame one interval after `now`

private:
    explicit DisplayLink(Target target);
    int effectiveRate() const;
    // Kept with the state it follows from, so the run loop's two questions a pass are loads.
    void updateNextFireTime();
    void dropTarget();

    Target _target;
    ns::RunLoop* _runLoop{nullptr};
    int _preferredFramesPerSecond{0};
    bool _paused{false};
    bool _valid{true};
    uint64_t _base{0};  // clock time of frame 0 of the current rhythm
    uint64_t _frame{1}; // index of the next frame after _base
    int _rhythmRate{0}; // rate that _base and _frame refer to
    // Kept in clock nanoseconds, converted when asked: a frame then loads no floating-point
    // constant (a cold line of its own) for a time nothing may read.
    uint64_t _timestampNs{0};
    uint64_t _nextFireTime{DISPATCH_TIME_FOREVER};
    // Frames of this link running now (a frame may run the loop again): while one runs, the
    // target stays where it is.
    uint32_t _firingDepth{0};
};

} // namespace ca
