/*
 * Gives callers one plain entry point to device facts and controls that are spread over several
 * platform services. Each method looks its service up anew through lookUp and forwards the call.
 * When the service is missing, getters return a fixed fallback and setters do nothing, so callers
 * need no null checks of their own.
 */
#include "kestrel/platform/interfaces/modules/Device.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/platform/BasePlatform.h"
#include "kestrel/platform/interfaces/modules/IBattery.h"
#include "kestrel/platform/interfaces/modules/INetwork.h"
#include "kestrel/platform/interfaces/modules/IScreen.h"
#include "kestrel/platform/interfaces/modules/ISystem.h"
#include "kestrel/platform/interfaces/modules/IVibrator.h"

namespace ks {

namespace {

// The type selects the service; the name serves just the log text. A missing platform and an
// unregistered service both give null and the same error, logged on every failed call.
template <typename T>
T* lookUp(const char* name) {
    BasePlatform* platform = BasePlatform::getPlatform();
    T* found = platform ? platform->getInterface<T>() : nullptr;
    if (!found) KS_LOG_ERROR("Device: the %s interface is not registered", name);
    return found;
}

} // namespace

int32_t Device::getDPI() {
    auto* screen = lookUp<IScreen>("screen");
    return screen ? screen->getDPI() : 0;
}

float Device::getDevicePixelRatio() {
    auto* screen = lookUp<IScreen>("screen");
    // A ratio of 1 leaves sizes unchanged when a caller multiplies by it.
    return screen ? screen->getDevicePixelRatio() : 1.0F;
}

void Device::setKeepScreenOn(bool keepScreenOn) {
    if (auto* screen = lookUp<IScreen>("screen")) screen->setKeepScreenOn(keepScreenOn);
}

void Device::setAccelerometerEnabled(bool isEnabled) {
    if (auto* a = lookUp<IAccelerometer>("accelerometer")) a->setAccelerometerEnabled(isEnabled);
}

void Device::setAccelerometerInterval(float interval) {
    if (auto* a = lookUp<IAccelerometer>("accelerometer")) a->setAccelerometerInterval(interval);
}

const IAccelerometer::MotionValue& Device::getDeviceMotionValue() {
    // Static because the method returns a reference, which must stay valid after the call ends.
    static const IAccelerometer::MotionValue none{};
    auto* accelerometer = lookUp<IAccelerometer>("accelerometer");
    return accelerometer ? accelerometer->getDeviceMotionValue() : none;
}

int32_t Device::getDeviceOrientation() {
    auto* screen = lookUp<IScreen>("screen");
    return screen ? screen->getDeviceOrientation() : 0;
}

std::string Device::getDeviceModel() {
    auto* system = lookUp<ISystem>("system");
    return system ? system->getDeviceModel() : std::string();
}

void Device::vibrate(float duration) {
    if (auto* vibrator = lookUp<IVibrator>("vibrator")) vibrator->vibrate(duration);
}

float Device::getBatteryLevel() {
    auto* battery = lookUp<IBattery>("battery");
    // The fallback is -1 rather than 0, so a missing service does not read as an empty battery.
    return battery ? battery->getBatteryLevel() : -1.0F;
}

int32_t Device::getNetworkType() {
    auto* network = lookUp<INetwork>("network");
    return network ? network->getNetworkType() : 0;
}

Vec4 Device::getSafeAreaEdge() {
    auto* screen = lookUp<IScreen>("screen");
    return screen ? screen->getSafeAreaEdge() : Vec4();
}

} // namespace ks
