#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/platform/apple/AppDelegateBridge.h"
#include "kestrel/platform/apple/IOSPlatform.h"
#include "kestrel/platform/apple/modules/Accelerometer.h"
#include "kestrel/platform/apple/modules/Battery.h"
#include "kestrel/platform/apple/modules/Network.h"
#include "kestrel/platform/apple/modules/Screen.h"
#include "kestrel/platform/apple/modules/System.h"
#include "kestrel/platform/apple/modules/SystemWindowManager.h"
#include "kestrel/platform/apple/modules/Vibrator.h"
#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/foundation/RunLoop.h"
#include "platform-shims/quartzcore/DisplayLink.h"
#include "platform-shims/uikit/UIApplication.h"
#include "tests/platform/PlatformTestSupport.h"
#include "tests/support/LogLines.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace {

using kstest::LogCapture;
using kstest::PlatformTest;
using kstest::RecordingApplication;
using kstest::WindowEventRecorder;

// A platform of its own per test, its frames counted by the loop handler.
class IOSPlatformTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        RecordingApplication::released.clear();
        ks::ApplicationRegistry::getInstance()->releaseAllApplications();
        RecordingApplication::released.clear();
        ASSERT_EQ(platform.init(), 0);
        platform.setLoopHandler([this] {
            ++frames;
            if (onFrame) onFrame(frames);
        });
    }
    void TearDown() override {
        ks::ApplicationRegistry::getInstance()->releaseAllApplications();
        PlatformTest::TearDown();
    }

    static void run(double seconds, const char* mode = ns::DefaultRunLoopMode) {
        ns::RunLoop::mainRunLoop()->runForSeconds(mode, seconds);
    }
    static void createApplication(const char* name) {
        const char* argv[] = {name};
        ks::ApplicationRegistry::getInstance()->createApplication<RecordingApplication>(1, argv);
    }

    ks::IOSPlatform platform;
    int frames{0};
    std::function<void(int)> onFrame;
};

TEST_F(IOSPlatformTest, InitRegistersTheSevenInterfacesInOrder) {
    const std::vector<const std::type_info*> expected = {
        &typeid(ks::Accelerometer),
        &typeid(ks::Battery),
        &typeid(ks::Network),
        &typeid(ks::Screen),
        &typeid(ks::System),
        &typeid(ks::Vibrator),
        &typeid(ks::SystemWindowManager),
    };
    const auto& interfaces = platform.getInterfaces();
    ASSERT_EQ(interfaces.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(typeid(*interfaces[i]), *expected[i]) << "entry " << i;
    }
    EXPECT_EQ(platform.getInterface<ks::IScreen>(), interfaces[3].get());
    EXPECT_EQ(platform.getOS(), 4);
}

TEST_F(IOSPlatformTest, LookUpFindsTheFirstMatchAndDuplicatesAreIgnored) {
    auto second = std::make_shared<ks::Screen>();
    platform.registerInterface(second); // another object of a registered type: appended
    EXPECT_NE(platform.getInterface<ks::IScreen>(), second.get());

    LogCapture log;
    platform.registerInterface(second);
    EXPECT_EQ(log.stop(), (std::vector<std::string>{"[WARN]: Duplicate registration interface"}));
    EXPECT_EQ(platform.getInterfaces().size(), 8U);
}

TEST_F(IOSPlatformTest, FramesRunOnlyOnceLoopStartsTheTimerInTheDefaultMode) {
    run(1.0);
    EXPECT_EQ(frames, 0); // the display link exists but is on no run loop

    bool entered = false;
    kstest::gApplicationMain = [&] {
        entered = true;
        return 0;
    };
    EXPECT_EQ(platform.loop(), 0);
    EXPECT_TRUE(entered);
    EXPECT_EQ(platform.getFps(), 60);
    run(1.0);
    EXPECT_EQ(frames, 60);
    run(1.0, ns::TrackingRunLoopMode);
    EXPECT_EQ(frames, 60);
}

TEST_F(IOSPlatformTest, SetFpsChangesTheDisplayLinkRate) {
    platform.loop();
    platform.setFps(30);
    EXPECT_EQ(platform.getFps(), 30);
    EXPECT_EQ(platform.UniversalPlatform::getFps(), 60);
    run(1.0);
    EXPECT_EQ(frames, 30);
}

TEST_F(IOSPlatformTest, PauseAndResumeStopTheFramesAndAnnounceTheWindow) {
    platform.loop();
    WindowEventRecorder recorder;
    platform.onPause();
    run(1.0);
    EXPECT_EQ(frames, 0);
    platform.onResume();
    run(0.5);
    EXPECT_EQ(frames, 30);
    EXPECT_EQ(recorder.order, (std::vector<std::string>{"window 5", "window 1"}));
    for (const ks::WindowEvent& event : recorder.windowEvents) {
        EXPECT_EQ(event.width, 0);
        EXPECT_EQ(event.height, 0);
        EXPECT_EQ(event.windowId, 0U);
    }
}

TEST_F(IOSPlatformTest, ExitWithoutACloseOnlySetsQuit) {
    createApplication("game");
    platform.loop();
    platform.exit();
    EXPECT_TRUE(platform.isQuitRequested());
    run(1.0);
    EXPECT_EQ(frames, 60); // the link keeps ticking
    EXPECT_TRUE(_exitStatuses.empty());
    EXPECT_TRUE(RecordingApplication::released.empty());
}

// An exit asked for before the close cannot be carried out: one line says why, however often
// the game asks, and the game goes on until it closes and exits.
TEST_F(IOSPlatformTest, ExitBeforeACloseSaysOnceThatTheCloseComesFirst) {
    createApplication("game");
    platform.loop();
    LogCapture log;
    platform.exit();
    platform.exit();
    EXPECT_EQ(log.stop(), (std::vector<std::string>{
                              "[WARN]: __exit() was called before __close(): the game must "
                              "call __close() first; it keeps running until it does"}));
    EXPECT_TRUE(_exitStatuses.empty());
    platform.requestClose();
    platform.exit();
    EXPECT_EQ(_exitStatuses, (std::vector<int>{0}));
}

// A close requested while the close is being handled (a close handler that closes again) is
// the close already under way: the handler runs once.
TEST_F(IOSPlatformTest, ACloseRequestedDuringTheCloseDoesNothing) {
    createApplication("game");
    platform.loop();
    int closes = 0;
    ks::events::WindowEvent::Listener closeAgain([&](const ks::WindowEvent& event) {
        if (event.type != ks::WindowEvent::CLOSE || ++closes > 5) return;
        platform.requestClose();
    });
    platform.requestClose();
    platform.requestClose();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(platform.isCloseRequested());
}

TEST_F(IOSPlatformTest, ExitAfterACloseReleasesTheGameAndExitsWithZero) {
    createApplication("game");
    platform.loop();
    WindowEventRecorder recorder;
    platform.requestClose();
    EXPECT_TRUE(platform.isCloseRequested());
    EXPECT_EQ(recorder.order, (std::vector<std::string>{"window 7"}));
    run(0.5);
    EXPECT_EQ(frames, 30); // frames keep coming after the close

    platform.exit();
    EXPECT_EQ(_exitStatuses, (std::vector<int>{0}));
    EXPECT_EQ(RecordingApplication::released, (std::vector<std::string>{"game"}));
    run(0.5);
    EXPECT_EQ(frames, 30); // the released engine's frame function is gone
}

// A callback on the main queue (a download's end) is a script call like a frame: an exit it asks
// for waits until it has returned, then happens once.
TEST_F(IOSPlatformTest, ExitFromAMainQueueBlockWaitsForTheBlockToReturn) {
    createApplication("game");
    platform.loop();
    std::vector<std::string> releasedInBlock{"not run"};
    dispatch_async(dispatch_get_main_queue(), [&] {
        platform.requestClose();
        platform.exit();
        platform.exit();
        releasedInBlock = RecordingApplication::released;
    });
    run(0.5);
    EXPECT_TRUE(releasedInBlock.empty());
    EXPECT_EQ(_exitStatuses, (std::vector<int>{0}));
    EXPECT_EQ(RecordingApplication::released, (std::vector<std::string>{"game"}));
}

TEST_F(IOSPlatformTest, ExitFromInsideAFrameFinishesTheFrameFirst) {
    createApplication("game");
    platform.loop();
    std::vector<std::string> releasedDuringFrame;
    onFrame = [&](int frame) {
        if (frame != 2) return;
        platform.requestClose();
        platform.exit();
        releasedDuringFrame = RecordingApplication::released;
    };
    run(1.0);
    EXPECT_TRUE(releasedDuringFrame.empty());
    EXPECT_EQ(RecordingApplication::released, (std::vector<std::string>{"game"}));
    EXPECT_EQ(_exitStatuses, (std::vector<int>{0}));
    EXPECT_EQ(frames, 2);
}

// The start scripts run inside the application entry, which holds the game: an exit they ask
// for waits until the entry has returned, so that the release tears the game down, and no frame
// runs after it.
TEST_F(IOSPlatformTest, ExitFromTheStartScriptsWaitsForTheEntryToReturn) {
    std::vector<std::string> releasedInEntry{"not run"};
    kstest::gApplicationMain = [&] {
        const char* argv[] = {"game"};
        std::shared_ptr<ks::BaseApplication> game =
            ks::ApplicationRegistry::getInstance()->createApplication<RecordingApplication>(1,
                                                                                            argv);
        platform.requestClose();
        platform.exit();
        platform.exit();
        releasedInEntry = RecordingApplication::released;
        EXPECT_TRUE(_exitStatuses.empty());
        return 0;
    };
    EXPECT_EQ(platform.loop(), 0);
    EXPECT_TRUE(releasedInEntry.empty());
    EXPECT_EQ(RecordingApplication::released, (std::vector<std::string>{"game"}));
    EXPECT_EQ(_exitStatuses, (std::vector<int>{0}));
    run(0.5);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(_exitStatuses, (std::vector<int>{0}));

    // Without a close first the exit only sets quit, as it does later: the game starts and runs.
    ks::IOSPlatform other;
    ASSERT_EQ(other.init(), 0);
    int otherFrames = 0;
    other.setLoopHandler([&] { ++otherFrames; });
    kstest::gApplicationMain = [&] {
        other.exit();
        return 0;
    };
    kstest::captureLogLines([&] { EXPECT_EQ(other.loop(), 0); });
    EXPECT_TRUE(other.isQuitRequested());
    run(0.1);
    EXPECT_GT(otherFrames, 0);
    EXPECT_EQ(_exitStatuses, (std::vector<int>{0}));
}

TEST_F(IOSPlatformTest, AClosedGameThatNeverExitsIsEndedAfterTheBound) {
    createApplication("game");
    platform.loop();
    platform.requestClose();
    LogCapture log;
    run(10.0);
    EXPECT_EQ(log.stop(), (std::vector<std::string>{
                              "[WARN]: The game did not exit within 300 frames after closing; "
                              "exiting"}));
    EXPECT_EQ(frames, ks::IOSPlatform::MAX_FRAMES_AFTER_CLOSE);
    // Not 0: the safety net, not the game, ended the run.
    EXPECT_EQ(_exitStatuses, (std::vector<int>{ks::IOSPlatform::SAFETY_NET_EXIT_STATUS}));
    EXPECT_EQ(ks::IOSPlatform::SAFETY_NET_EXIT_STATUS, 3);
    EXPECT_TRUE(platform.isEndedBySafetyNet());
    EXPECT_EQ(RecordingApplication::released, (std::vector<std::string>{"game"}));
}

TEST_F(IOSPlatformTest, TerminateRunsFramesUntilTheGameExits) {
    createApplication("game");
    onFrame = [this](int frame) {
        if (frame == 5) platform.exit();
    };
    platform.onClose();
    LogCapture log;
    platform.onDestroy();
    EXPECT_EQ(log.stop(), std::vector<std::string>{}); // the exit it waits for is no misuse
    EXPECT_EQ(frames, 5);                              // run by the terminate, not the display link
    EXPECT_FALSE(platform.isEndedBySafetyNet());
    EXPECT_EQ(RecordingApplication::released, (std::vector<std::string>{"game"}));
    EXPECT_TRUE(_exitStatuses.empty()); // the system ends the process
}

// The system's terminate closes the game: an exit from its close handler is the exit the
// terminate waits for, not an exit before a close, and the game is released without frames.
TEST_F(IOSPlatformTest, ExitFromTheTerminatesCloseHandlerIsNoMisuse) {
    createApplication("game");
    platform.loop();
    ks::events::WindowEvent::Listener exitOnClose([&](const ks::WindowEvent& event) {
        if (event.type == ks::WindowEvent::CLOSE) platform.exit();
    });
    LogCapture log;
    platform.onClose();
    EXPECT_TRUE(platform.isClosed());
    EXPECT_FALSE(platform.isCloseRequested());
    EXPECT_TRUE(platform.isQuitRequested());
    platform.onDestroy();
    EXPECT_EQ(log.stop(), std::vector<std::string>{});
    EXPECT_EQ(frames, 0);
    EXPECT_FALSE(platform.isEndedBySafetyNet());
    EXPECT_EQ(RecordingApplication::released, (std::vector<std::string>{"game"}));
}

// An interrupt's status holds when the closed game then exits; when the bound ends it, the
// status is the safety net's.
TEST_F(IOSPlatformTest, ExitStatusOverrideHoldsForTheGamesExitNotTheSafetyNet) {
    struct Case {
        const char* what;
        bool gameExits;
        int override;
        int expected;
    };
    const Case cases[] = {
        {"the game exits", true, 130, 130},
        {"the bound ends it", false, 143, ks::IOSPlatform::SAFETY_NET_EXIT_STATUS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ks::IOSPlatform own;
        ASSERT_EQ(own.init(), 0);
        int ownFrames = 0;
        own.setLoopHandler([&] { ++ownFrames; });
        _exitStatuses.clear();
        createApplication("game");
        own.loop();
        own.setExitStatusOverride(c.override);
        own.requestClose();
        if (c.gameExits) {
            own.exit();
        } else {
            LogCapture log;
            run(10.0);
        }
        EXPECT_EQ(_exitStatuses, (std::vector<int>{c.expected}));
        EXPECT_EQ(own.isEndedBySafetyNet(), !c.gameExits);
        EXPECT_EQ(own.exitStatusOverride(), c.override);
        ks::ApplicationRegistry::getInstance()->releaseAllApplications();
    }
}

TEST_F(IOSPlatformTest, TerminateOfAGameThatNeverExitsIsBounded) {
    createApplication("game");
    LogCapture log;
    platform.onDestroy();
    EXPECT_EQ(log.stop(), (std::vector<std::string>{
                              "[WARN]: The game did not exit within 300 frames of terminating; "
                              "releasing it"}));
    EXPECT_EQ(frames, ks::IOSPlatform::MAX_FRAMES_AFTER_CLOSE);
    EXPECT_TRUE(platform.isEndedBySafetyNet());
    EXPECT_EQ(RecordingApplication::released, (std::vector<std::string>{"game"}));
}

// The terminate's frames come at the display's rate, as the display link's do, also after the
// close asked for 1000 per second: the bound is 300 frames of grace, about 5 s at 60 Hz.
TEST_F(IOSPlatformTest, TerminateFramesArePacedAtTheDisplaysRate) {
    createApplication("game");
    platform.setFps(1000); // what the close sets
    std::vector<uint64_t> times;
    onFrame = [&](int) { times.push_back(shim::DispatchClock::now()); };
    LogCapture log;
    platform.onDestroy();
    log.stop();
    ASSERT_EQ(times.size(), size_t(ks::IOSPlatform::MAX_FRAMES_AFTER_CLOSE));
    const uint64_t interval = NSEC_PER_SEC / ca::DisplayLink::maximumFramesPerSecond();
    for (size_t i = 1; i < times.size(); ++i) {
        ASSERT_NEAR(double(times[i] - times[i - 1]), double(interval), 1.0) << "frame " << i;
    }
}

TEST_F(IOSPlatformTest, DestroyAfterQuitReleasesAtOnce) {
    createApplication("first");
    createApplication("second");
    platform.exit();
    platform.onDestroy();
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(RecordingApplication::released, (std::vector<std::string>{"second", "first"}));
}

TEST_F(IOSPlatformTest, NativeWindowsCarryTheirIdAndHandle) {
    std::unique_ptr<ks::ISystemWindow> window(platform.createNativeWindow(7, 0));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getWindowId(), 7U);
    // The game view's own handle names a window too.
    const uint64_t issued = window->getWindowHandle();
    if (issued != 0) {
        std::unique_ptr<ks::ISystemWindow> again(platform.createNativeWindow(8, issued));
        EXPECT_NE(again, nullptr);
    }
}

TEST_F(IOSPlatformTest, HandlesThePlatformNeverIssuedMakeNoWindow) {
    // A script hands the handle over as a number: it is never taken for an address.
    const auto lines =
        kstest::captureLogLines([&] { EXPECT_EQ(platform.createNativeWindow(7, 0xABC), nullptr); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("handle 0xabc was not issued by this platform"), std::string::npos)
        << lines[0];
}

TEST_F(PlatformTest, BridgeLaunchesRunsTheLifeCycleAndTerminates) {
    ks::IOSPlatform* platform = kstest::processPlatform();
    ASSERT_NE(platform, nullptr);
    ASSERT_EQ(ks::BasePlatform::getPlatform(), platform);
    RecordingApplication::released.clear();

    int frames = 0;
    kstest::gApplicationMain = [&] {
        const char* argv[] = {"game"};
        ks::ApplicationRegistry::getInstance()->createApplication<RecordingApplication>(1, argv);
        platform->setLoopHandler([&] {
            if (++frames == 3 && !platform->isCloseRequested()) platform->exit();
        });
        return 0;
    };
    AppDelegateBridge bridge;
    EXPECT_FALSE(bridge.applicationDidFinishLaunchingWithOptions(
        ui::Application::sharedApplication(), nullptr));
    auto* windows = platform->getInterface<ks::ISystemWindowManager>();
    ASSERT_NE(windows->getWindow(1), nullptr);
    EXPECT_EQ(bridge.getPixelRatio(), 3.0f);

    WindowEventRecorder recorder;
    bridge.applicationDidBecomeActive(nullptr);
    ns::RunLoop::mainRunLoop()->runForSeconds(ns::DefaultRunLoopMode, 0.02);
    EXPECT_EQ(frames, 1);
    bridge.applicationWillResignActive(nullptr);
    ns::RunLoop::mainRunLoop()->runForSeconds(ns::DefaultRunLoopMode, 1.0);
    EXPECT_EQ(frames, 1);

    ks::events::LowMemory::Listener lowMemory([&] { recorder.order.push_back("low memory"); });
    bridge.applicationDidReceiveMemoryWarning(nullptr);
    bridge.applicationWillTerminate(nullptr); // frames 2 and 3 run, the third asks to exit
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(recorder.order,
              (std::vector<std::string>{"window 1", "window 5", "low memory", "window 7"}));
    EXPECT_EQ(RecordingApplication::released, (std::vector<std::string>{"game"}));
    // The bridge has let go of the platform: later calls do nothing.
    bridge.applicationDidBecomeActive(nullptr);
    EXPECT_EQ(recorder.order.size(), 4U);
}

} // namespace
