/*
 * Passes the enable switch, the interval in seconds and the motion reading to the one shared
 * motion dispatcher, so every Accelerometer object acts on the same settings.
 */
#include "kestrel/platform/apple/modules/Accelerometer.h"

#include "kestrel/platform/apple/KSMotionDispatcher.h"

namespace ks {

void Accelerometer::setAccelerometerEnabled(bool isEnabled) {
    KSMotionDispatcher::sharedMotionDispatcher()->setMotionEnabled(isEnabled);
}

void Accelerometer::setAccelerometerInterval(float intervalInSeconds) {
    KSMotionDispatcher::sharedMotionDispatcher()->setMotionInterval(intervalInSeconds);
}

const IAccelerometer::MotionValue& Accelerometer::getDeviceMotionValue() {
    return KSMotionDispatcher::sharedMotionDispatcher()->getMotionValue();
}

} // namespace ks
