#pragma once

#include "kestrel/platform/interfaces/modules/IAccelerometer.h"

namespace ks {

// Forwards to the shared motion dispatcher.
class Accelerometer : public IAccelerometer {
public:
    void setAccelerometerEnabled(bool isEnabled) override;
    void setAccelerometerInterval(float intervalInSeconds) override;
    const MotionValue& getDeviceMotionValue() override;
};

} // namespace ks
