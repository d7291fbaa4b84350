/*
 * Starts, stops and reads one motion source for the process: device motion where it is available,
 * the plain accelerometer otherwise. Enabling starts the source at the stored interval, and each
 * read pulls the latest sample and converts it into a value object held here. Starting, stopping,
 * retiming and reading each ask again which source is available, so they must keep to the same
 * test.
 */
#include "kestrel/platform/apple/KSMotionDispatcher.h"

#include "platform-shims/coremotion/CMMotionManager.h"

namespace {
KSMotionDispatcher* gSharedDispatcher = nullptr;
} // namespace

KSMotionDispatcher* KSMotionDispatcher::sharedMotionDispatcher() {
    if (!gSharedDispatcher) gSharedDispatcher = new KSMotionDispatcher(); // kept to process end
    return gSharedDispatcher;
}

KSMotionDispatcher::KSMotionDispatcher()
    : _motionManager(std::make_unique<cm::MotionManager>()),
      _interval(1.0F / 60.0F),
      _enabled(false) {}

KSMotionDispatcher::~KSMotionDispatcher() {
    if (gSharedDispatcher == this) gSharedDispatcher = nullptr;
}

void KSMotionDispatcher::setMotionEnabled(bool enabled) {
    // A repeated request ends here, so the sensors get one start per stop.
    if (enabled == _enabled) return;
    const bool deviceMotion = _motionManager->isDeviceMotionAvailable();
    if (!enabled) {
        if (deviceMotion) {
            _motionManager->stopDeviceMotionUpdates();
        } else {
            _motionManager->stopAccelerometerUpdates();
        }
    } else if (deviceMotion) {
        _motionManager->startDeviceMotionUpdates();
        _motionManager->setDeviceMotionUpdateInterval(_interval);
    } else {
        _motionManager->startAccelerometerUpdates();
        _motionManager->setAccelerometerUpdateInterval(_interval);
    }
    _enabled = enabled;
}

void KSMotionDispatcher::setMotionInterval(float interval) {
    // Kept even while disabled, since the next enable applies it; while running it takes effect at
    // once.
    _interval = interval;
    if (!_enabled) return;
    if (_motionManager->isDeviceMotionAvailable()) {
        _motionManager->setDeviceMotionUpdateInterval(_interval);
    } else {
        _motionManager->setAccelerometerUpdateInterval(_interval);
    }
}

// The returned reference is to a member that the next call overwrites, so copy it to compare two
// samples.
const ks::IAccelerometer::MotionValue& KSMotionDispatcher::getMotionValue() {
    auto scaled = [](double value, double factor) { return static_cast<float>(value * factor); };
    if (_motionManager->isDeviceMotionAvailable()) {
        // No sample yet reads as zeros.
        const cm::DeviceMotion* motion = _motionManager->deviceMotion();
        const cm::DeviceMotion sample = motion ? *motion : cm::DeviceMotion{};
        const cm::Acceleration& user = sample.userAcceleration;
        const cm::Acceleration& gravity = sample.gravity;
        // Samples come in units of g: at rest with gravity.z at -1 and user.z at 0, accelerationZ
        // is 0 and accelerationIncludingGravityZ about -9.81.
        _motionValue.accelerationX = scaled(user.x, GRAVITY);
        _motionValue.accelerationY = scaled(user.y, GRAVITY);
        _motionValue.accelerationZ = scaled(user.z, GRAVITY);
        _motionValue.accelerationIncludingGravityX = scaled(user.x + gravity.x, GRAVITY);
        _motionValue.accelerationIncludingGravityY = scaled(user.y + gravity.y, GRAVITY);
        _motionValue.accelerationIncludingGravityZ = scaled(user.z + gravity.z, GRAVITY);
        // Radians per second become degrees per second: 2 gives about 114.6.
        _motionValue.rotationRateAlpha = scaled(sample.rotationRate.x, RADIANS_TO_DEGREES);
        _motionValue.rotationRateBeta = scaled(sample.rotationRate.y, RADIANS_TO_DEGREES);
        _motionValue.rotationRateGamma = scaled(sample.rotationRate.z, RADIANS_TO_DEGREES);
    } else {
        // This source does not separate gravity from movement, so just the including-gravity
        // fields are written; the others keep what they held.
        const cm::AccelerometerData* data = _motionManager->accelerometerData();
        const cm::Acceleration acceleration = data ? data->acceleration : cm::Acceleration{};
        _motionValue.accelerationIncludingGravityX = scaled(acceleration.x, GRAVITY);
        _motionValue.accelerationIncludingGravityY = scaled(acceleration.y, GRAVITY);
        _motionValue.accelerationIncludingGravityZ = scaled(acceleration.z, GRAVITY);
    }
    return _motionValue;
}
