/*
 * Abstract motion sensor contract: a platform class supplies the on/off switch, the update
 * interval and the latest reading.
 */
#pragma once

#include "kestrel/platform/interfaces/OSInterface.h"

namespace ks {

class IAccelerometer : public OSInterface {
public:
    // Accelerations in m/s², rotation rates in degrees per second.
    struct MotionValue {
        float accelerationX = 0.0F;
        float accelerationY = 0.0F;
        float accelerationZ = 0.0F;
        float accelerationIncludingGravityX = 0.0F;
        float accelerationIncludingGravityY = 0.0F;
        float accelerationIncludingGravityZ = 0.0F;
        float rotationRateAlpha = 0.0F;
        float rotationRateBeta = 0.0F;
        float rotationRateGamma = 0.0F;
    };

    virtual void setAccelerometerEnabled(bool isEnabled) = 0;
    virtual void setAccelerometerInterval(float intervalInSeconds) = 0;
    // Returned by reference, so the implementation must own a value that outlives the call; copy
    // it to keep one reading.
    virtual const MotionValue& getDeviceMotionValue() = 0;
};

} // namespace ks
