#pragma once

#include <cstdint>
#include <memory>

// Core Motion: the device's motion sensors, polled. Samples come from shim::MotionSensors,
// which tests (and the headless runner) feed. Main thread only.
namespace cm {

struct Acceleration { // in g
    double x = 0, y = 0, z = 0;
};

struct RotationRate { // radians per second
    double x = 0, y = 0, z = 0;
};

struct AccelerometerData {
    Acceleration acceleration;
};

struct DeviceMotion {
    Acceleration userAcceleration;
    Acceleration gravity;
    RotationRate rotationRate;
};

class MotionManager {
public:
    MotionManager() = default;
    MotionManager(const MotionManager&) = delete;
    MotionManager& operator=(const MotionManager&) = delete;
    ~MotionManager();

    bool isDeviceMotionAvailable() const;
    bool isAccelerometerAvailable() const;

    void startDeviceMotionUpdates();
    void stopDeviceMotionUpdates();
    bool isDeviceMotionActive() const { return _deviceMotionActive; }
    double deviceMotionUpdateInterval() const { return _deviceMotionUpdateInterval; }
    void setDeviceMotionUpdateInterval(double seconds) { _deviceMotionUpdateInterval = seconds; }

    void startAccelerometerUpdates();
    void stopAccelerometerUpdates();
    bool isAccelerometerActive() const { return _accelerometerActive; }
    double accelerometerUpdateInterval() const { return _accelerometerUpdateInterval; }
    void setAccelerometerUpdateInterval(double seconds) { _accelerometerUpdateInterval = seconds; }

    // The latest sample delivered since updates started; null before the first one, and when
    // the sensor is missing.
    const DeviceMotion* deviceMotion() const;
    const AccelerometerData* accelerometerData() const;

private:
    bool _deviceMotionActive{false};
    bool _accelerometerActive{false};
    double _deviceMotionUpdateInterval{0.01};
    double _accelerometerUpdateInterval{0.01};
    uint64_t _deviceMotionStartedAt{0}; // sample generation at start
    uint64_t _accelerometerStartedAt{0};
};

} // namespace cm

namespace shim {

// The device's sensors: which exist, and the latest reading of each. A reading reaches a
// manager only while its updates run and when it was injected after they started.
class MotionSensors {
public:
    static void setDeviceMotionAvailable(bool available);
    static void setAccelerometerAvailable(bool available);
    static void injectDeviceMotion(const cm::DeviceMotion& sample);
    static void injectAccelerometer(const cm::AccelerometerData& sample);
    // Number of update starts since the last reset, per sensor.
    static int deviceMotionStarts();
    static int accelerometerStarts();
    // Both sensors present, no readings, counters 0.
    static void reset();
};

} // namespace shim
