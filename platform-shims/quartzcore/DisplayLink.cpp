#include "platform-shims/quartzcore/DisplayLink.h"

#include "platform-shims/dispatch/Dispatch.h"

#include <algorithm>
#include <atomic>

namespace ca {

namespace {

std::atomic<int> gMaximumFramesPerSecond{60};

// Rounded up, so that the frame whose time is not after t is floor((t - base) * rate / 1 s).
uint64_t frameTime(uint64_t base, uint64_t frame, int rate) {
    const unsigned __int128 scaled = static_cast<unsigned __int128>(frame) * NSEC_PER_SEC;
    const auto r = static_cast<unsigned>(rate);
    return base + static_cast<uint64_t>((scaled + r - 1) / r);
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
    runLoop->addDisplayLink(shared_from_this(), mode);
}

void DisplayLink::removeFromRunLoop(ns::RunLoop* runLoop, const ns::RunLoopMode& mode) {
    if (runLoop && runLoop == _runLoop) runLoop->removeDisplayLink(this, mode);
}

void DisplayLink::invalidate() {
    if (!_valid) return;
    _valid = false;
    Target dropped = std::move(_target);
    _target = nullptr;
    ns::RunLoop* runLoop = _runLoop;
    _runLoop = nullptr;
    if (runLoop) runLoop->removeDisplayLink(this); // may drop the last reference to this link
}

void DisplayLink::setPaused(bool paused) {
    if (paused == _paused) return;
    _paused = paused;
    if (!paused) scheduleFrom(shim::DispatchClock::now());
}

void DisplayLink::setPreferredFramesPerSecond(int fps) {
    _preferredFramesPerSecond = std::max(0, fps);
    if (_rhythmRate > 0 && effectiveRate() != _rhythmRate) {
        // The new rhythm starts at the last frame of the old one.
        _base = frameTime(_base, _frame - 1, _rhythmRate);
        _frame = 1;
        _rhythmRate = effectiveRate();
    }
}

void DisplayLink::scheduleFrom(uint64_t now) {
    _base = now;
    _frame = 1;
    _rhythmRate = effectiveRate();
}

uint64_t DisplayLink::nextFireTime() const {
    if (!_valid || _paused || !_runLoop || _rhythmRate <= 0) return DISPATCH_TIME_FOREVER;
    return frameTime(_base, _frame, _rhythmRate);
}

bool DisplayLink::fireIfDue(uint64_t now) {
    const uint64_t due = nextFireTime();
    if (due > now) return false;
    // The latest frame not after `now` fires; earlier missed ones are dropped.
    const auto elapsed = static_cast<unsigned __int128>(now - _base);
    const auto latest =
        static_cast<uint64_t>(elapsed * static_cast<unsigned>(_rhythmRate) / NSEC_PER_SEC);
    _timestamp = double(frameTime(_base, latest, _rhythmRate)) / double(NSEC_PER_SEC);
    _frame = latest + 1;
    const std::shared_ptr<DisplayLink> keepAlive = shared_from_this();
    const Target target = _target; // the target may invalidate this link
    if (target) target(this);
    return true;
}

} // namespace ca
