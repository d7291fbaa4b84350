#include "platform-shims/quartzcore/DisplayLink.h"

#include "platform-shims/dispatch/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace ca {

namespace {

std::atomic<int> gMaximumFramesPerSecond{60};

// Rounded up, so that the frame whose time is not after t is floor((t - base) * rate / 1 s).
// Plain 64-bit division while the product fits (some centuries of frames): the 128-bit one is a
// library call, one more cold piece of code on every frame's path.
uint64_t frameTime(uint64_t base, uint64_t frame, int rate) {
    const auto r = static_cast<unsigned>(rate);
    if (frame <= (UINT64_MAX - r) / NSEC_PER_SEC) return base + (frame * NSEC_PER_SEC + r - 1) / r;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(frame) * NSEC_PER_SEC;
    return base + static_cast<uint64_t>((scaled + r - 1) / r);
}

// floor(elapsed * rate / 1 s): the index of the latest frame not after `elapsed`.
uint64_t frameAt(uint64_t elapsed, int rate) {
    const auto r = static_cast<unsigned>(rate);
    if (elapsed <= UINT64_MAX / r) return elapsed * r / NSEC_PER_SEC;
    return static_cast<uint64_t>(static_cast<unsigned __int128>(elapsed) * r / NSEC_PER_SEC);
}

} // namespace

std::shared_ptr<DisplayLink> DisplayLink::displayLinkWithTarget(Target target) {
    return std::shared_ptr<DisplayLink>(new DisplayLink(std::move(target)));
}

int DisplayLink::maximumFramesPerSecond() { return gMaximumFramesPerSecond.load(); }

void DisplayLink::setMaximumFramesPerSecond(int fps) {
    if (fps > 0) gMaximumFramesPerSecond.store(fps);
}

DisplayLink::DisplayLink(Target target) : _target(std::move(target)) {}

DisplayLink::~DisplayLink() = default;

int DisplayLink::effectiveRate() const {
    const int maximum = maximumFramesPerSecond();
    return _preferredFramesPerSecond <= 0 ? maximum : std::min(_preferredFramesPerSecond, maximum);
}

double DisplayLink::duration() const { return 1.0 / effectiveRate(); }

void DisplayLink::addToRunLoop(ns::RunLoop* runLoop, const ns::RunLoopMode& mode) {
    if (!_valid || !runLoop) return;
    if (_runLoop && _runLoop != runLoop) _runLoop->removeDisplayLink(this);
    if (!_runLoop || _runLoop != runLoop) scheduleFrom(shim::DispatchClock::now());
    _runLoop = runLoop;
    updateNextFireTime();
    runLoop->addDisplayLink(shared_from_this(), mode);
}

void DisplayLink::removeFromRunLoop(ns::RunLoop* runLoop, const ns::RunLoopMode& mode) {
    if (runLoop && runLoop == _runLoop) runLoop->removeDisplayLink(this, mode);
}

void DisplayLink::invalidate() {
    if (!_valid) return;
    _valid = false;
    // From inside its own frame the target is still running: it is dropped when it returns.
    if (_firingDepth == 0) dropTarget();
    ns::RunLoop* runLoop = _runLoop;
    _runLoop = nullptr;
    updateNextFireTime();
    if (runLoop) runLoop->removeDisplayLink(this); // may drop the last reference to this link
}

void DisplayLink::setPaused(bool paused) {
    if (paused == _paused) return;
    _paused = paused;
    if (!paused) scheduleFrom(shim::DispatchClock::now());
    updateNextFireTime();
}

void DisplayLink::setPreferredFramesPerSecond(int fps) {
    _preferredFramesPerSecond = std::max(0, fps);
    if (_rhythmRate > 0 && effectiveRate() != _rhythmRate) {
        // The new rhythm starts at the last frame of the old one.
        _base = frameTime(_base, _frame - 1, _rhythmRate);
        _frame = 1;
        _rhythmRate = effectiveRate();
        updateNextFireTime();
    }
}

void DisplayLink::scheduleFrom(uint64_t now) {
    _base = now;
    _frame = 1;
    _rhythmRate = effectiveRate();
    updateNextFireTime();
}

void DisplayLink::dropTarget() {
    // Moved out first: what the target holds may reach this link as it goes.
    Target dropped = std::move(_target);
    _target = nullptr;
}

void DisplayLink::updateNextFireTime() {
    _nextFireTime = !_valid || _paused || !_runLoop || _rhythmRate <= 0
                        ? DISPATCH_TIME_FOREVER
                        : frameTime(_base, _frame, _rhythmRate);
}

[[gnu::hot]] bool DisplayLink::fireIfDue(uint64_t now) {
    if (_nextFireTime > now) return false;
    // The latest frame not after `now` fires; earlier missed ones are dropped. A due time is
    // only set while the link can fire, so the next one follows from the rhythm alone.
    const uint64_t following = frameTime(_base, _frame + 1, _rhythmRate);
    if (now < following) {
        // On time (an idle frame's case): the frame that was due, whose time is known.
        _timestampNs = _nextFireTime;
        ++_frame;
        _nextFireTime = following;
    } else {
        const uint64_t latest = frameAt(now - _base, _rhythmRate);
        _timestampNs = frameTime(_base, latest, _rhythmRate);
        _frame = latest + 1;
        updateNextFireTime();
    }
    // Called in place, not through a copy: invalidate() leaves it alone while it runs.
    ++_firingDepth;
    if (_target) _target(this);
    if (--_firingDepth == 0 && !_valid) dropTarget();
    return true;
}

} // namespace ca
