/*
 * Runs the engine through a game from the shared fixture and checks it mainly by the order of
 * lines in the call log. Listeners, posted functions and tracked objects add their lines as the
 * engine reaches them, so one comparison covers a whole frame or teardown. A test that needs a
 * running engine calls createGame, then init, and clears the log before the part it measures. The
 * platform, the clock source and the device settings outlive a single test, so they are put back
 * by the test or by the fixture.
 */
#include "tests/application/ApplicationTestSupport.h"

#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/editor-support/MiddlewareManager.h"
#include "kestrel/editor-support/spine-glue/SkeletonCacheMgr.h"
#include "kestrel/foundation/Events.h"
#include "kestrel/foundation/PendingReleaseList.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/Scheduler.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/device-manager/GFXDeviceManager.h"
#include "kestrel/gfx/metal/MTLDevice.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/platform/BasePlatform.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/scene-graph/KSObject.h"
#include "platform-shims/metal/MTLDevice.h"

#include <gmock/gmock.h>

#include <string>
#include <string_view>
#include <vector>

using kstest::calls;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

using EngineTest = kstest::ApplicationTest;

// Writes a line to the call log when it goes.
struct Tracked final : ks::RefCounted {
    explicit Tracked(std::string name) : name(std::move(name)) {}
    ~Tracked() override { calls().push_back(name); }
    std::string name;
};

// Logs from the pre-destroy hook, which runs in a deferred pass and not inside destroy(). That is
// what lets the teardown test tell its two passes apart.
struct TrackedObject final : ks::KSObject {
    explicit TrackedObject(std::string name) : name(std::move(name)) {}
    void onPreDestroy() override { calls().push_back("preDestroy " + name); }
    std::string name;
};

TEST_F(EngineTest, TickRunsItsStepsInOrder) {
    kstest::TestGame* game = createGame();
    ks::Engine* engine = game->engine();
    ASSERT_EQ(game->init(), 0);
    std::shared_ptr<ks::Scheduler> scheduler = engine->getScheduler();
    // Runs after BeforeTick and ahead of the Tick event of the next frame, while the function
    // posted inside the Tick listener still runs in that same frame. Posted work is therefore
    // handled at two points of a tick.
    scheduler->postToMainThread([] { calls().emplace_back("posted before the tick"); });

    ks::events::BeforeTick::Listener before([] { calls().emplace_back("BeforeTick"); });
    ks::events::Tick::Listener tick([&](float /*dt*/) {
        calls().emplace_back("Tick");
        // Queued during the frame: both run before the frame ends.
        auto* pending = new Tracked("pending released");
        // This reference is the one the list gives up later. Dropping it deletes the object, and
        // the destructor writes the line.
        pending->addRef();
        ks::PendingReleaseList::add(pending);
        scheduler->postToMainThread([] { calls().emplace_back("posted during the tick"); });
    });
    ks::events::AfterTick::Listener after([] { calls().emplace_back("AfterTick"); });
    // Drops the lines that init logged, such as the script runs.
    calls().clear();
    engine->tick();
    EXPECT_THAT(calls(), ElementsAre("BeforeTick", "posted before the tick", "Tick",
                                     "pending released", "posted during the tick", "AfterTick"));
    EXPECT_EQ(engine->getTotalFrames(), 1U);
    EXPECT_EQ(evalText("ticks.length"), "1"); // the script's frame function ran
}

// Ticks with no BeforeTick listener skip its bus; one that joins later, or goes and comes back,
// is told from its next frame on.
TEST_F(EngineTest, BeforeTickReachesListenersThatJoinBetweenFrames) {
    kstest::TestGame* game = createGame();
    ks::Engine* engine = game->engine();
    ASSERT_EQ(game->init(), 0);
    engine->tick();
    // The first listener hears frames 2 and 3, nobody hears frame 4, and the second listener hears
    // frame 5: 0 + 2 + 0 + 1 = 3.
    int told = 0;
    {
        // The listener leaves the bus when this block ends, which is what makes the following
        // frame one without listeners.
        ks::events::BeforeTick::Listener first([&] { ++told; });
        engine->tick();
        engine->tick();
    }
    engine->tick();
    EXPECT_EQ(told, 2);
    ks::events::BeforeTick::Listener second([&] { ++told; });
    engine->tick();
    EXPECT_EQ(told, 3);
}

// Frames start every 16 ms and each spends 2 ms of work: the frame time follows the interval
// between the starts, not the work, so a one-second timer fires after about one second.
TEST_F(EngineTest, FrameTimeIsTheSmoothedIntervalBetweenTickStarts) {
    kstest::TestGame* game = createGame();
    ks::Engine* engine = game->engine();
    ASSERT_EQ(game->init(), 0);
    ks::Engine::setTimeSource(kstest::fakeClock);
    // The start value does not matter, since the first tick has nothing to measure from and
    // carries 0.
    kstest::fakeNowNs = 1'000'000'000;

    std::vector<float> tickDts;
    std::vector<float> schedulerDts;
    ks::events::Tick::Listener work([&](float dt) {
        tickDts.push_back(dt);
        kstest::fakeNowNs += 2'000'000; // 2 ms of work inside the frame
    });
    int target = 0;
    int fired = 0;
    std::shared_ptr<ks::Scheduler> scheduler = engine->getScheduler();
    scheduler->schedule([&](float dt) { schedulerDts.push_back(dt); }, &target, 0.0f, false,
                        "every frame");
    scheduler->schedule([&](float) { ++fired; }, &fired, 1.0f, 0, 0.0f, false, "one second");

    auto frame = [&] {
        // Setting the clock from the saved start absorbs the 2 ms of work. Adding 16 ms to the
        // current value would make the starts 18 ms apart.
        const int64_t start = kstest::fakeNowNs;
        engine->tick();
        kstest::fakeNowNs = start + 16'000'000; // the next frame starts 16 ms after this one
    };
    frame();
    frame();
    frame();
    ASSERT_EQ(tickDts.size(), 3U);
    EXPECT_EQ(tickDts[0], 0.0f); // no interval before the first tick
    // The new interval weighs 0.9 and the previous smoothed value 0.1, with 16,666,667 ns as the
    // value before any measurement. That gives 16,066,666.7 ns for the second tick and
    // 16,006,666.7 ns for the third.
    const double second = 0.9 * 16'000'000 + 0.1 * 16666667.0;
    const double third = 0.9 * 16'000'000 + 0.1 * second;
    // The two expected values differ by 6e-5 s, so a tolerance of 1e-7 s allows for float rounding
    // and still tells them apart.
    EXPECT_NEAR(tickDts[1], second / 1e9, 1e-7);
    EXPECT_NEAR(tickDts[2], third / 1e9, 1e-7);
    EXPECT_NEAR(ks::Engine::getSmoothedFrameTimeNs(), third, 0.01);
    EXPECT_NEAR(ks::Engine::getFrameTime(), third / 1e9, 1e-7);
    // The scheduler gets the same time as the Tick event (a new timer starts on its 2nd update).
    EXPECT_EQ(schedulerDts, std::vector<float>(tickDts.begin() + 1, tickDts.end()));

    // 16 ms frames: 1 s is reached on the 64th frame, however little work each one does.
    while (fired == 0 && tickDts.size() < 200) frame();
    // Tick 1 only starts the timer. After it, 62 intervals make about 0.992 s and 63 make about
    // 1.008 s, so the timer is due on tick 64. If the 2 ms of work were measured instead, a second
    // would take about 500 ticks, and the loop would stop at 200 with nothing fired.
    EXPECT_EQ(fired, 1);
    EXPECT_NEAR(static_cast<double>(tickDts.size()), 64.0, 2.0);
}

// A reset (a test's fresh start) forgets the previous tick: the next one carries 0 again.
TEST_F(EngineTest, FrameTimeStartsAgainAfterAReset) {
    kstest::TestGame* game = createGame();
    ks::Engine* engine = game->engine();
    ASSERT_EQ(game->init(), 0);
    ks::Engine::setTimeSource(kstest::fakeClock);
    kstest::fakeNowNs = 5'000'000'000;
    std::vector<float> tickDts;
    ks::events::Tick::Listener listen([&](float dt) { tickDts.push_back(dt); });
    engine->tick();
    kstest::fakeNowNs += 20'000'000;
    engine->tick();
    ks::Engine::resetFrameTime();
    kstest::fakeNowNs += 3'000'000'000; // a long gap is not measured across the reset
    engine->tick();
    ASSERT_EQ(tickDts.size(), 3U);
    EXPECT_EQ(tickDts[0], 0.0f);
    // 0.9 * 20 ms + 0.1 * 16.67 ms is about 19.67 ms.
    EXPECT_NEAR(tickDts[1], (0.9 * 20'000'000 + 0.1 * 16666667.0) / 1e9, 1e-7);
    // Measured across the gap, the same formula would give 0.9 * 3 s + 0.1 * 19.67 ms, about 2.702
    // s.
    EXPECT_EQ(tickDts[2], 0.0f);
}

TEST_F(EngineTest, TeardownRunsItsSixteenStepsInOrder) {
    kstest::TestGame* game = createGame();
    ks::Engine* engine = game->engine();
    ASSERT_EQ(game->init(), 0);
    // Kept to compare after the teardown, which cleans up the script engine but leaves the object
    // in place.
    se::ScriptEngine* scripts = engine->getScriptEngine();

    auto* pending = new Tracked("pending released");
    pending->addRef();
    ks::PendingReleaseList::add(pending);
    auto* first = new TrackedObject("first");
    // Only queues the object. Its line comes from the deferredDestroy step, well after the log is
    // cleared below.
    first->destroy();
    // Something the script clean-up destroys is finished by the second pass.
    scripts->addBeforeCleanupHook([] {
        calls().emplace_back("script clean-up");
        (new TrackedObject("second"))->destroy();
    });
    // These two calls create the singletons, so that their teardown steps have something to
    // destroy.
    spine::SkeletonCacheMgr::getInstance();
    ks::middleware::MiddlewareManager::getInstance();
    // This extra owner keeps the old scheduler alive past the teardown, so the test can still ask
    // it to run its posted functions.
    std::shared_ptr<ks::Scheduler> scheduler = engine->getScheduler();
    scheduler->postToMainThread([] { calls().emplace_back("posted ran"); });

    // The render core's owner is the device's: made with it, gone in the step before it.
    ASSERT_NE(ks::RenderCore::getInstance(), nullptr);
    EXPECT_EQ(ks::RenderCore::getInstance()->getDevice(), engine->getDevice());
    ks::Engine::setTeardownObserver([](const char* step) {
        calls().emplace_back(step);
        // The observer is told of a step before its work is done, so the render core must already
        // be gone when this name arrives. The string_view makes the comparison go by text; two
        // char pointers would compare by address.
        if (std::string_view(step) == "destroyDevice" && ks::RenderCore::getInstance() == nullptr) {
            calls().emplace_back("render core gone");
        }
    });
    calls().clear();
    engine->destroy();
    ks::Engine::setTeardownObserver(nullptr);

    // Sixteen of these lines are step names. The other five are effects, each logged after the
    // step that causes it and before the next one.
    EXPECT_THAT(
        calls(),
        ElementsAre("releasePendingObjects", "pending released", "destroyHttpClient",
                    "clearScheduler", "deferredDestroy", "preDestroy first", "endAudio",
                    "destroyEventDispatcher", "cleanupScriptEngine", "script clean-up",
                    "destroySkeletonCacheMgr", "destroyMiddlewareManager", "deferredDestroyAgain",
                    "preDestroy second", "deleteBuiltinResAndProgramLib", "destroyRenderingModule",
                    "destroyDevice", "render core gone", "deleteFileUtils", "releaseScheduler",
                    "clearInited"));
    // Uses the lookup that does not create, because getInstance would bring the singleton back.
    EXPECT_EQ(spine::SkeletonCacheMgr::getInstanceIfExists(), nullptr);
    EXPECT_EQ(ks::middleware::MiddlewareManager::getInstanceIfExists(), nullptr);
    EXPECT_EQ(ks::KSObject::getQueuedObjectCount(), 0U);
    EXPECT_EQ(engine->getDevice(), nullptr);
    EXPECT_EQ(ks::gfx::Device::getInstance(), nullptr);
    EXPECT_EQ(ks::FileUtils::getInstance(), nullptr);
    EXPECT_EQ(engine->getScheduler(), nullptr);
    EXPECT_FALSE(engine->isInited());
    EXPECT_FALSE(se::ScriptEngine::isValid());
    EXPECT_EQ(engine->getScriptEngine(), scripts); // cleaned up, not deleted
    // The function was dropped by the teardown, not merely left waiting: running the queue by hand
    // does not produce its line either.
    scheduler->runPostedFunctions();
    EXPECT_THAT(calls(), testing::Not(testing::Contains("posted ran")));

    // A new init after the teardown makes new services around the same script engine.
    ASSERT_EQ(engine->init(), 0);
    EXPECT_TRUE(engine->isInited());
    EXPECT_NE(engine->getScheduler(), nullptr);
    // The old scheduler is still held here, so the new one cannot have reused its address and the
    // comparison means something.
    EXPECT_NE(engine->getScheduler(), scheduler);
    EXPECT_NE(ks::FileUtils::getInstance(), nullptr);
    ASSERT_NE(ks::RenderCore::getInstance(), nullptr);
    EXPECT_EQ(ks::RenderCore::getInstance()->getDevice(), engine->getDevice());
    EXPECT_EQ(engine->getScriptEngine(), scripts);
}

TEST_F(EngineTest, WindowEventsBecomeStatusChangesAndBusEvents) {
    kstest::TestGame* game = createGame();
    ks::Engine* engine = game->engine();
    ASSERT_EQ(game->init(), 0);
    ks::events::EnterBackground::Listener background([] { calls().emplace_back("background"); });
    ks::events::EnterForeground::Listener foreground([] { calls().emplace_back("foreground"); });
    ks::events::Close::Listener close([] { calls().emplace_back("close"); });
    ks::events::WindowEnter::Listener enter([] { calls().emplace_back("enter"); });
    ks::events::WindowLeave::Listener leave([] { calls().emplace_back("leave"); });
    ks::events::Resize::Listener resize([](int w, int h, uint32_t id) {
        calls().push_back("resize " + std::to_string(w) + "x" + std::to_string(h) + " " +
                          std::to_string(id));
    });
    struct Case {
        int32_t type;
        std::vector<std::string> expected;
    };
    // The game's hook is logged before the bus event. Types 1 and 2, 3 and 4, and 5 and 6 behave
    // alike, and 0 and 42 leave no line. Type 7 stands last because closing changes the frame
    // rate, which is checked after the loop.
    const std::vector<Case> cases = {
        {1, {"onResume", "foreground"}},
        {2, {"onResume", "foreground"}},
        {3, {"resize 2532x1170 1"}},
        {4, {"resize 2532x1170 1"}},
        {5, {"onPause", "background"}},
        {6, {"onPause", "background"}},
        {8, {"enter"}},
        {9, {"leave"}},
        {0, {}},
        {42, {}},
        {7, {"onClose", "close"}},
    };
    for (const Case& c : cases) {
        calls().clear();
        // Every case carries the same size and window id, so only the type decides whether a
        // resize is reported.
        ks::WindowEvent event;
        event.type = c.type;
        event.width = 2532;
        event.height = 1170;
        event.windowId = 1;
        ks::events::WindowEvent::broadcast(event);
        EXPECT_EQ(calls(), c.expected) << "type " << c.type;
    }
    // Closing asks for frames as fast as they come until the game exits.
    EXPECT_EQ(engine->getFrameIntervalNs(), 1'000'000);
    EXPECT_EQ(ks::BasePlatform::getPlatform()->getFps(), 1000);
    // The platform is shared by the whole run, so the rate of 1000 must not stay behind for later
    // tests.
    engine->setPreferredFramesPerSecond(60);
}

TEST_F(EngineTest, PreferredFrameRate) {
    kstest::TestGame* game = createGame();
    ks::Engine* engine = game->engine();
    ks::BasePlatform* platform = ks::BasePlatform::getPlatform();
    // Gives the shared platform a known rate, whatever an earlier test left. The game is not
    // initialized here: the rate can be set before init.
    platform->setFps(60);
    engine->setPreferredFramesPerSecond(0);
    // The interval is 1e9 / rate to the nearest nanosecond: 16,666,666.7 goes up to 16,666,667 and
    // 33,333,333.3 goes down to 33,333,333.
    EXPECT_EQ(engine->getFrameIntervalNs(), 16'666'667);
    EXPECT_EQ(platform->getFps(), 60);
    engine->setPreferredFramesPerSecond(30);
    EXPECT_EQ(engine->getFrameIntervalNs(), 33'333'333);
    EXPECT_EQ(platform->getFps(), 30);

    testing::internal::CaptureStdout();
    engine->setPreferredFramesPerSecond(-5);
    // Reading the capture also ends it, so output of the checks below is printed again.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("[WARN]: Engine: preferred frame rate -5 refused\n"));
    // A refused rate changes neither side: both stay at the 30 set before.
    EXPECT_EQ(engine->getFrameIntervalNs(), 33'333'333);
    EXPECT_EQ(platform->getFps(), 30);
    platform->setFps(60);
}

TEST_F(EngineTest, RunHandsTheTickToThePlatform) {
    kstest::TestGame* game = createGame();
    ks::Engine* engine = game->engine();
    ASSERT_EQ(game->init(), 0);
    // Here run only installs the tick as the platform's loop handler; the frames come from the
    // runFrame calls.
    ASSERT_EQ(game->run(0, nullptr), 0);
    ks::BasePlatform::getPlatform()->runFrame();
    ks::BasePlatform::getPlatform()->runFrame();
    EXPECT_EQ(engine->getTotalFrames(), 2U);
    // Once the application is gone the platform's frames tick nothing.
    _game = nullptr;
    // The engine pointer must not be used after the release. The platform outlives the engine and
    // still holds the handler, so the next runFrame checks that a late frame does not reach it.
    _application.reset();
    ks::ApplicationRegistry::getInstance()->releaseAllApplications();
    ks::BasePlatform::getPlatform()->runFrame();
    ks::BasePlatform::getPlatform()->setLoopHandler(nullptr);
}

TEST_F(EngineTest, DeviceManagerFallsBackToTheEmptyDeviceWithoutTheAgent) {
    // The device is a single global instance and create returns an existing one, so the fallback
    // can only be seen when there is none. This test therefore makes no game.
    ASSERT_EQ(ks::gfx::Device::getInstance(), nullptr);
    mtl::shim::setSystemDeviceAvailable(false); // no GPU: the Metal device cannot start
    ks::gfx::DeviceManager::setDetachDeviceThread(true);
    ks::gfx::Device* device = ks::gfx::DeviceManager::create(ks::gfx::DeviceInfo{});
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device, ks::gfx::EmptyDevice::getInstance()); // Metal failed, no agent around it
    EXPECT_EQ(ks::gfx::KSMTLDevice::getInstance(), nullptr);
    // The request to detach was made above, and falling back to the empty device turned it off.
    EXPECT_FALSE(ks::gfx::DeviceManager::isDetachDeviceThread());
    EXPECT_EQ(ks::gfx::DeviceManager::create(ks::gfx::DeviceInfo{}), device); // the existing one
    // The test owns the device. Both create calls returned the same pointer, so it is destroyed
    // and deleted once.
    device->destroy();
    delete device;
    // The GPU shim and the detach flag are global, so both are set back for the tests that follow.
    mtl::shim::resetSystemDevice();
    ks::gfx::DeviceManager::setDetachDeviceThread(true);
    EXPECT_EQ(ks::gfx::Device::getInstance(), nullptr);
}

} // namespace
