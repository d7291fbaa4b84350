/*
 * Checks the Metal view, the touch path from view to touch events, the rotation announcements and
 * the motion dispatcher. Touches and rotations are injected through the UIKit shims and observed
 * by listeners on the engine's events. Motion samples are injected into the sensor shim and read
 * back from a dispatcher that the whole process shares. Because that dispatcher keeps its state
 * between tests, the motion tests have to undo what they change.
 */
#include "kestrel/platform/apple/AppDelegateBridge.h"
#include "kestrel/platform/apple/KSMotionDispatcher.h"
#include "kestrel/platform/apple/View.h"
#include "kestrel/platform/interfaces/modules/Device.h"
#include "platform-shims/coremotion/CMMotionManager.h"
#include "platform-shims/foundation/RunLoop.h"
#include "platform-shims/metal/MTLDevice.h"
#include "platform-shims/quartzcore/Layer.h"
#include "platform-shims/uikit/UIScreen.h"
#include "tests/platform/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

using kstest::LogCapture;
using kstest::PlatformTest;
using kstest::WindowEventRecorder;

// Collects the touch events sent while a test runs. The listener is declared after the vector it
// fills, so it is destroyed first and cannot write to a vector that is gone.
class TouchTest : public PlatformTest {
protected:
    TouchTest() {
        listener.bind([this](const ks::TouchEvent& event) { events.push_back(event); });
    }
    static int32_t indexOf(const ui::Touch* touch) {
        // The finger index is the low 32 bits of the touch object's address, so it stays the same
        // as long as UIKit reuses the object for that finger. An address ending in 0x80000010
        // gives a negative index, which is valid.
        return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(touch)));
    }

    std::vector<ks::TouchEvent> events;
    ks::events::Touch::Listener listener;
};

TEST_F(PlatformTest, ViewDrawsThroughAMetalLayerAtTheNativeScale) {
    ui::Screen::mainScreen()->setScale(3);
    ui::Screen::mainScreen()->setNativeScale(2.61);
    View view(CGRectMake(0, 0, 390, 844));
    // The scale passes through a float, and 2.61f widened to double is not equal to the double
    // 2.61. The expected value therefore takes the same way.
    EXPECT_EQ(view.contentScaleFactor(), static_cast<double>(2.61f));
    ca::MetalLayer* layer = view.metalLayer();
    EXPECT_EQ(static_cast<uint32_t>(layer->pixelFormat()), 80U);
    EXPECT_EQ(view.device(), mtl::CreateSystemDefaultDevice());
    EXPECT_EQ(layer->device(), view.device());
    EXPECT_EQ(layer->contentsScale(), static_cast<double>(2.61f));
    // The products are 1017.9 and 2202.84, so rounding to nearest would give 1018 and 2203 and
    // fail here.
    EXPECT_EQ(layer->drawableSize().width, 1017);  // 390 x 2.61, cut
    EXPECT_EQ(layer->drawableSize().height, 2202); // 844 x 2.61, cut
    EXPECT_FALSE(view.preventTouch());
}

TEST_F(TouchTest, OneEventPerCallbackWithStableFingerIndexes) {
    View view(CGRectMake(0, 0, 390, 844));
    shim::TouchInjector fingers(&view);
    fingers.send(ui::TouchPhase::Began, {{1, {10.5, 20}}, {2, {30, 40}}});
    // The injector makes the touch objects when the fingers come down, so their indexes can be
    // taken only after the first send. They are read while both fingers are still down.
    const int32_t first = indexOf(fingers.touchOf(1));
    const int32_t second = indexOf(fingers.touchOf(2));
    fingers.send(ui::TouchPhase::Moved, {{1, {11, 21}}, {2, {31, 41}}});
    fingers.send(ui::TouchPhase::Ended, {{2, {32, 42}}});
    fingers.send(ui::TouchPhase::Cancelled, {{1, {12, 22}}});

    struct Expected {
        int32_t type;
        std::vector<ks::TouchInfo> touches;
    };
    // Types 0 to 3 stand for began, moved, ended and cancelled. Fingers reported together share
    // one event, and an event carries just the touches that changed, so the last two have one
    // touch each. Positions stay in points and are not multiplied by the screen scale.
    const std::vector<Expected> expected = {
        {0, {{10.5f, 20, first}, {30, 40, second}}},
        {1, {{11, 21, first}, {31, 41, second}}},
        {2, {{32, 42, second}}},
        {3, {{12, 22, first}}},
    };
    // A wrong count stops the test here, since the loop below would otherwise index past the end
    // of events.
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].type, expected[i].type);
        EXPECT_EQ(events[i].windowId, 1U);
        ASSERT_EQ(events[i].touches.size(), expected[i].touches.size());
        for (size_t t = 0; t < expected[i].touches.size(); ++t) {
            EXPECT_EQ(events[i].touches[t].x, expected[i].touches[t].x);
            EXPECT_EQ(events[i].touches[t].y, expected[i].touches[t].y);
            EXPECT_EQ(events[i].touches[t].index, expected[i].touches[t].index);
        }
    }
}

TEST_F(TouchTest, PreventedTouchesSendNothing) {
    View view(CGRectMake(0, 0, 390, 844));
    view.setPreventTouchEvent(true);
    shim::TouchInjector fingers(&view);
    for (ui::TouchPhase phase :
         {ui::TouchPhase::Began, ui::TouchPhase::Moved, ui::TouchPhase::Ended}) {
        fingers.send(phase, {{1, {1, 1}}});
    }
    // The first finger has already ended, so a second one is needed to reach the cancelled phase.
    // That way all four phases are tried with touches prevented.
    fingers.send(ui::TouchPhase::Began, {{2, {1, 1}}});
    fingers.send(ui::TouchPhase::Cancelled, {{2, {1, 1}}});
    EXPECT_TRUE(events.empty());
}

TEST_F(TouchTest, TouchTypesOutsideTheFourPhasesAreDropped) {
    View view(CGRectMake(0, 0, 390, 844));
    ui::Touch touch(&view, {5, 5});
    AppDelegateBridge bridge;
    LogCapture log;
    // Both entry points, the bridge and the view, are given a type just outside the range 0 to 3.
    // Such a type is logged and dropped, so it cannot reach listeners that know four types. The
    // event argument may be null.
    bridge.dispatchTouchEvent(4, {&touch}, nullptr);
    view.dispatchTouchEvent(-1, {&touch}, nullptr);
    bridge.dispatchTouchEvent(2, {&touch}, nullptr); // a known type still goes through
    EXPECT_EQ(log.stop(),
              (std::vector<std::string>{"[ERROR]: Touch event of unknown type 4 dropped",
                                        "[ERROR]: Touch event of unknown type -1 dropped"}));
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].type, 2);
}

// The view controller of the game shell: it passes the rotation to the bridge.
class ForwardingController final : public ui::ViewController {
public:
    void viewWillTransitionToSize(CGSize size,
                                  ui::ViewControllerTransitionCoordinator* coordinator) override {
        bridge.viewWillTransitionToSize(size, coordinator);
    }
    AppDelegateBridge bridge;
};

TEST_F(PlatformTest, RotationAnnouncesPixelsThenTheOrientation) {
    ASSERT_NE(kstest::processPlatform(), nullptr);
    struct Case {
        CGSize size;
        ui::InterfaceOrientation orientation;
        int32_t width, height, degrees;
    };
    // The new size comes in points and is announced in pixels: 844 x 3 is 2532 and 390 x 3 is
    // 1170. The two landscape rows have equal sizes, so the degrees alone tell them apart.
    const Case cases[] = {
        {{844, 390}, ui::InterfaceOrientation::LandscapeLeft, 2532, 1170, 90},
        {{844, 390}, ui::InterfaceOrientation::LandscapeRight, 2532, 1170, -90},
        {{390, 844}, ui::InterfaceOrientation::PortraitUpsideDown, 1170, 2532, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        ui::Window window(ui::Screen::mainScreen()->bounds());
        auto controller = std::make_shared<ForwardingController>();
        controller->setView(std::make_shared<View>(window.bounds()));
        window.setRootViewController(controller);

        // Created after the window is set up, so that it records nothing but the transition.
        WindowEventRecorder recorder;
        window.transitionToSize(c.size, c.orientation, 0.3);
        ASSERT_EQ(recorder.windowEvents.size(), 1U);
        EXPECT_EQ(recorder.windowEvents[0].type, 4);
        EXPECT_EQ(recorder.windowEvents[0].width, c.width);
        EXPECT_EQ(recorder.windowEvents[0].height, c.height);
        EXPECT_EQ(recorder.windowEvents[0].windowId, 1U);
        EXPECT_TRUE(recorder.orientations.empty()); // not before the turn has completed
        // The turn takes 0.3 seconds, so running the loop for 0.5 lets its completion fire, which
        // sends the orientation. Listeners thus know the new size before they hear of the turn.
        ns::RunLoop::mainRunLoop()->runForSeconds(ns::DefaultRunLoopMode, 0.5);
        EXPECT_EQ(recorder.order, (std::vector<std::string>{
                                      "window 4", "orientation " + std::to_string(c.degrees)}));
    }
}

// This fixture does not build on PlatformTest and resets the sensors alone. The dispatcher is
// shared by the process, and TearDown() switches it off but does not restore its interval, so a
// test that changes the interval puts it back itself.
class MotionTest : public ::testing::Test {
protected:
    void SetUp() override { shim::MotionSensors::reset(); }
    void TearDown() override {
        dispatcher()->setMotionEnabled(false);
        shim::MotionSensors::reset();
    }
    static KSMotionDispatcher* dispatcher() { return KSMotionDispatcher::sharedMotionDispatcher(); }
};

TEST_F(MotionTest, ConstantsAreTheSinglePrecisionValues) {
    // The constants are floats widened to double: 9.80665f becomes 9.806650161743164. Using the
    // double literal 9.80665 instead would shift results in their last digits.
    EXPECT_EQ(KSMotionDispatcher::GRAVITY, 9.806650161743164);
    EXPECT_EQ(KSMotionDispatcher::GRAVITY, static_cast<double>(9.80665f));
    EXPECT_EQ(KSMotionDispatcher::RADIANS_TO_DEGREES, 57.295780181884766);
    EXPECT_EQ(KSMotionDispatcher::RADIANS_TO_DEGREES, static_cast<double>(57.29578f));
    EXPECT_EQ(dispatcher()->getInterval(), 0.016666668f);
}

TEST_F(MotionTest, DeviceMotionGivesAccelerationGravityAndRotation) {
    dispatcher()->setMotionEnabled(true);
    const auto& before = dispatcher()->getMotionValue(); // no sample yet: zeros
    EXPECT_EQ(before.accelerationX, 0.0f);
    EXPECT_EQ(before.accelerationIncludingGravityY, 0.0f);

    cm::DeviceMotion sample;
    sample.userAcceleration = {0.5, 0, 0};
    sample.gravity = {0, -1, 0};
    sample.rotationRate = {std::numbers::pi, 0, 0};
    shim::MotionSensors::injectDeviceMotion(sample);
    const auto& value = dispatcher()->getMotionValue();
    // Sensor values are in units of g and are multiplied by 9.80665: 0.5 gives 4.903325. The
    // fields that include gravity add both vectors first, so y is 0 - 1, which gives -9.80665.
    // Rotation turns from radians into degrees per second, pi into 180.
    EXPECT_EQ(value.accelerationX, 4.903325f);
    EXPECT_EQ(value.accelerationIncludingGravityX, 4.903325f);
    EXPECT_EQ(value.accelerationIncludingGravityY, -9.80665f);
    EXPECT_EQ(value.accelerationIncludingGravityZ, 0.0f);
    EXPECT_EQ(value.rotationRateAlpha, 180.0f);
    EXPECT_EQ(value.rotationRateBeta, 0.0f);
}

TEST_F(MotionTest, EnablingTwiceStartsOnceAndIntervalsReachTheRunningSensor) {
    dispatcher()->setMotionEnabled(false); // already off: nothing
    dispatcher()->setMotionEnabled(true);
    dispatcher()->setMotionEnabled(true);
    // The second enable must not start the sensor again, so the count stays at 1.
    EXPECT_EQ(shim::MotionSensors::deviceMotionStarts(), 1);
    EXPECT_EQ(dispatcher()->getMotionManager()->deviceMotionUpdateInterval(), 1.0f / 60.0f);
    // The interval is changed while the sensor runs and has to reach the motion manager at once,
    // without switching motion off and on.
    dispatcher()->setMotionInterval(0.05f);
    EXPECT_EQ(dispatcher()->getMotionManager()->deviceMotionUpdateInterval(), 0.05f);
    dispatcher()->setMotionEnabled(false);
    EXPECT_FALSE(dispatcher()->getMotionManager()->isDeviceMotionActive());
    // Puts back the default that the constants test expects, since the shared dispatcher would
    // carry 0.05 into later tests.
    dispatcher()->setMotionInterval(1.0f / 60.0f);
}

TEST_F(MotionTest, WithoutDeviceMotionOnlyTheAccelerometerFieldsChange) {
    // Availability is set before motion is enabled, because enabling is what starts a sensor.
    // Without device motion the dispatcher falls back to the accelerometer.
    shim::MotionSensors::setDeviceMotionAvailable(false);
    dispatcher()->setMotionEnabled(true);
    EXPECT_EQ(shim::MotionSensors::accelerometerStarts(), 1);
    EXPECT_EQ(shim::MotionSensors::deviceMotionStarts(), 0);
    // A copy and not a reference, so that later samples cannot change what is compared below. The
    // accelerometer cannot separate gravity from movement and measures no rotation, so those
    // fields must keep their earlier values.
    const ks::IAccelerometer::MotionValue earlier = dispatcher()->getMotionValue();
    shim::MotionSensors::injectAccelerometer({{0, -1, 0.5}});
    const auto& value = dispatcher()->getMotionValue();
    EXPECT_EQ(value.accelerationIncludingGravityY, -9.80665f);
    EXPECT_EQ(value.accelerationIncludingGravityZ, 4.903325f);
    EXPECT_EQ(value.accelerationX, earlier.accelerationX);
    EXPECT_EQ(value.rotationRateAlpha, earlier.rotationRateAlpha);
}

TEST_F(MotionTest, NoSensorsAtAllReadsZerosThroughTheDeviceCalls) {
    ASSERT_NE(kstest::processPlatform(), nullptr);
    shim::MotionSensors::setDeviceMotionAvailable(false);
    shim::MotionSensors::setAccelerometerAvailable(false);
    ks::Device::setAccelerometerEnabled(true);
    ks::Device::setAccelerometerInterval(0.1f);
    // Enabling succeeds as a state even though no sensor could be started, and the interval is
    // kept as well. Callers therefore cannot tell from isEnabled() that samples will arrive.
    EXPECT_TRUE(dispatcher()->isEnabled());
    EXPECT_EQ(dispatcher()->getInterval(), 0.1f);
    // No accelerometer was started, so this sample has no receiver and the values stay at zero.
    shim::MotionSensors::injectAccelerometer({{1, 1, 1}});
    const auto& value = ks::Device::getDeviceMotionValue();
    EXPECT_EQ(value.accelerationIncludingGravityX, 0.0f);
    EXPECT_EQ(value.accelerationIncludingGravityY, 0.0f);
    ks::Device::setAccelerometerEnabled(false);
    dispatcher()->setMotionInterval(1.0f / 60.0f);
}

} // namespace
