#pragma once

#include "kestrel/platform/interfaces/modules/IAccelerometer.h"

#include <memory>

namespace cm {
class MotionManager;
} // namespace cm

// Runs the device's motion sensors for the accelerometer interface and reads them on demand
// (polled, no update handler). One per process; main thread only.
class KSMotionDispatcher {
public:
    // Standard gravity and degrees per radian, as single-precision values.
    static constexpr double GRAVITY = 9.806650161743164;
    static constexpr double RADIANS_TO_DEGREES = 57.295780181884766;

    static KSMotionDispatcher* sharedMotionDispatcher();
    ~KSMotionDispatcher(); // clears the singleton

    KSMotionDispatcher(const KSMotionDispatcher&) = delete;
    KSMotionDispatcher& operator=(const KSMotionDispatcher&) = delete;

    void setMotionEnabled(bool enabled);
    void setMotionInterval(float interval);
    const ks::IAccelerometer::MotionValue& getMotionValue();

    bool isEnabled() const { return _enabled; }
    float getInterval() const { return _interval; }
    cm::MotionManager* getMotionManager() const { return _motionManager.get(); }

private:
    KSMotionDispatcher();

    std::unique_ptr<cm::MotionManager> _motionManager;
    ks::IAccelerometer::MotionValue _motionValue;
    float _interval;
    bool _enabled;
};
