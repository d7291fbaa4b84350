/*
 * Injects made-up samples into the motion sensors and checks what a manager hands out before,
 * during and after its updates run, or when a sensor is missing. A null pointer stands for no
 * sample.
 */
#include "platform-shims/coremotion/CMMotionManager.h"

#include <gtest/gtest.h>

namespace {

class CoreMotion : public ::testing::Test {
protected:
    // The sensor state is static and outlives each test, so it is reset on both sides.
    void SetUp() override { shim::MotionSensors::reset(); }
    void TearDown() override { shim::MotionSensors::reset(); }
};

TEST_F(CoreMotion, DeliversOnlySamplesTakenWhileUpdatesRun) {
    cm::MotionManager manager;
    cm::DeviceMotion sample;
    sample.userAcceleration = {0.5, 0, 0};
    shim::MotionSensors::injectDeviceMotion(sample); // before start: not delivered
    EXPECT_EQ(manager.deviceMotion(), nullptr);

    manager.startDeviceMotionUpdates();
    EXPECT_TRUE(manager.isDeviceMotionActive());
    // Starting does not bring back the sample injected earlier.
    EXPECT_EQ(manager.deviceMotion(), nullptr);
    shim::MotionSensors::injectDeviceMotion(sample);
    ASSERT_NE(manager.deviceMotion(), nullptr);
    EXPECT_EQ(manager.deviceMotion()->userAcceleration.x, 0.5);

    manager.startDeviceMotionUpdates(); // already running: not a second start
    EXPECT_EQ(shim::MotionSensors::deviceMotionStarts(), 1);
    manager.stopDeviceMotionUpdates();
    // Stopping also withdraws the last sample, so callers must not expect it afterwards.
    EXPECT_EQ(manager.deviceMotion(), nullptr);
}

TEST_F(CoreMotion, MissingSensorsDeliverNothing) {
    shim::MotionSensors::setDeviceMotionAvailable(false);
    shim::MotionSensors::setAccelerometerAvailable(false);
    cm::MotionManager manager;
    EXPECT_FALSE(manager.isDeviceMotionAvailable());
    EXPECT_FALSE(manager.isAccelerometerAvailable());
    // Starting without the sensor is allowed; the injected sample just never arrives.
    manager.startAccelerometerUpdates();
    shim::MotionSensors::injectAccelerometer({{0, -1, 0}});
    EXPECT_EQ(manager.accelerometerData(), nullptr);
}

} // namespace
