/*
 * Serves motion readings from one process-wide record that the managers and the injecting side
 * share. An injection overwrites the stored sample and raises its generation; a manager notes the
 * generation when it starts and hands out a sample only once the two differ. Nothing here locks,
 * so both sides must stay on one thread.
 */
#include "platform-shims/coremotion/CMMotionManager.h"

namespace {

struct Sensors {
    bool deviceMotionAvailable{true};
    bool accelerometerAvailable{true};
    cm::DeviceMotion deviceMotion;
    cm::AccelerometerData accelerometer;
    uint64_t deviceMotionGeneration{0}; // bumped by each injection
    uint64_t accelerometerGeneration{0};
    // Counts starts over all managers; starting one that is already active adds nothing.
    int deviceMotionStarts{0};
    int accelerometerStarts{0};
};

Sensors& sensors() {
    static Sensors s;
    return s;
}

} // namespace

namespace cm {

MotionManager::~MotionManager() = default;

bool MotionManager::isDeviceMotionAvailable() const { return sensors().deviceMotionAvailable; }

bool MotionManager::isAccelerometerAvailable() const { return sensors().accelerometerAvailable; }

void MotionManager::startDeviceMotionUpdates() {
    // A repeated start must not move the start mark, or a sample already visible would turn null
    // until the next injection.
    if (_deviceMotionActive) return;
    _deviceMotionActive = true;
    // Started at generation 4, the getter returns null until an injection makes it 5, so readings
    // from before the start stay hidden.
    _deviceMotionStartedAt = sensors().deviceMotionGeneration;
    ++sensors().deviceMotionStarts;
}

void MotionManager::stopDeviceMotionUpdates() { _deviceMotionActive = false; }

void MotionManager::startAccelerometerUpdates() {
    if (_accelerometerActive) return;
    _accelerometerActive = true;
    _accelerometerStartedAt = sensors().accelerometerGeneration;
    ++sensors().accelerometerStarts;
}

void MotionManager::stopAccelerometerUpdates() { _accelerometerActive = false; }

const DeviceMotion* MotionManager::deviceMotion() const {
    const Sensors& s = sensors();
    if (!_deviceMotionActive || !s.deviceMotionAvailable) return nullptr;
    if (s.deviceMotionGeneration == _deviceMotionStartedAt) return nullptr;
    // Points into the shared record, so a later injection or reset changes the values behind it.
    return &s.deviceMotion;
}

const AccelerometerData* MotionManager::accelerometerData() const {
    const Sensors& s = sensors();
    if (!_accelerometerActive || !s.accelerometerAvailable) return nullptr;
    if (s.accelerometerGeneration == _accelerometerStartedAt) return nullptr;
    return &s.accelerometer;
}

} // namespace cm

namespace shim {

void MotionSensors::setDeviceMotionAvailable(bool available) {
    sensors().deviceMotionAvailable = available;
}

void MotionSensors::setAccelerometerAvailable(bool available) {
    sensors().accelerometerAvailable = available;
}

void MotionSensors::injectDeviceMotion(const cm::DeviceMotion& sample) {
    sensors().deviceMotion = sample;
    ++sensors().deviceMotionGeneration;
}

void MotionSensors::injectAccelerometer(const cm::AccelerometerData& sample) {
    sensors().accelerometer = sample;
    ++sensors().accelerometerGeneration;
}

int MotionSensors::deviceMotionStarts() { return sensors().deviceMotionStarts; }

int MotionSensors::accelerometerStarts() { return sensors().accelerometerStarts; }

void MotionSensors::reset() {
    Sensors& s = sensors();
    const uint64_t dm = s.deviceMotionGeneration; // generations only grow: managers compare them
    const uint64_t acc = s.accelerometerGeneration;
    s = Sensors{};
    // Back at 0, a manager started at 5 would see a difference and return the blank sample as a
    // new one.
    s.deviceMotionGeneration = dm;
    s.accelerometerGeneration = acc;
}

} // namespace shim
