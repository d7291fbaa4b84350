#pragma once

#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/platform/interfaces/modules/IAccelerometer.h"

#include <cstdint>
#include <string>

namespace ks {

// Static access to the device answers of the registered OS interfaces. When the platform has
// not registered the interface (before its init), each call logs and answers a neutral value.
class Device {
public:
    Device() = delete;

    static int32_t getDPI();
    static float getDevicePixelRatio();
    static void setKeepScreenOn(bool keepScreenOn);
    static void setAccelerometerEnabled(bool isEnabled);
    static void setAccelerometerInterval(float interval);
    static const IAccelerometer::MotionValue& getDeviceMotionValue();
    static int32_t getDeviceOrientation();
    static std::string getDeviceModel();
    static void vibrate(float duration);
    static float getBatteryLevel();
    static int32_t getNetworkType();
    static Vec4 getSafeAreaEdge();
};

} // namespace ks
