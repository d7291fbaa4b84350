#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/foundation/RunLoop.h"
#include "platform-shims/quartzcore/DisplayLink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Virtual time, an empty main queue and a 60 Hz display for every test.
class VirtualClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        shim::DispatchClock::setVirtual(true);
        shim::mainqueue::discardAll();
        ca::DisplayLink::setMaximumFramesPerSecond(60);
    }
    void TearDown() override {
        shim::mainqueue::discardAll();
        ca::DisplayLink::setMaximumFramesPerSecond(60);
        shim::DispatchClock::setVirtual(false);
    }

    static ns::RunLoop* mainLoop() { return ns::RunLoop::mainRunLoop(); }
};

// A link counting its frames; taken off the run loop when the test ends.
struct CountingLink {
    CountingLink() {
        link = ca::DisplayLink::displayLinkWithTarget([this](ca::DisplayLink*) { ++frames; });
    }
    ~CountingLink() { link->invalidate(); }
    std::shared_ptr<ca::DisplayLink> link;
    int frames{0};
};

TEST_F(VirtualClockTest, DisplayLinkFiresOnlyInItsModeAndWhileRunning) {
    struct Case {
        const char* what;
        bool added;
        const char* addedMode;
        bool paused;
        const char* runMode;
        int expectedFrames;
    };
    const Case cases[] = {
        {"never added to a run loop", false, "", false, ns::DefaultRunLoopMode, 0},
        {"default mode, running default", true, ns::DefaultRunLoopMode, false,
         ns::DefaultRunLoopMode, 60},
        {"default mode, running tracking", true, ns::DefaultRunLoopMode, false,
         ns::TrackingRunLoopMode, 0},
        {"default mode, paused", true, ns::DefaultRunLoopMode, true, ns::DefaultRunLoopMode, 0},
        {"common modes, running tracking", true, ns::RunLoopCommonModes, false,
         ns::TrackingRunLoopMode, 60},
        {"common modes, running a private mode", true, ns::RunLoopCommonModes, false, "PrivateMode",
         0},
        {"a private mode, running it", true, "PrivateMode", false, "PrivateMode", 60},
        {"a private mode, running another", true, "PrivateModeA", false, "PrivateModeB", 0},
        {"tracking mode, running default", true, ns::TrackingRunLoopMode, false,
         ns::DefaultRunLoopMode, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountingLink counter;
        if (c.added) counter.link->addToRunLoop(mainLoop(), c.addedMode);
        counter.link->setPaused(c.paused);
        mainLoop()->runForSeconds(c.runMode, 1.0);
        EXPECT_EQ(counter.frames, c.expectedFrames);
    }
}

TEST_F(VirtualClockTest, DisplayLinkRateFollowsThePreferredRateUpToTheDisplay) {
    struct Case {
        int preferred;
        int maximum;
        int expectedFrames;
    };
    const Case cases[] = {{30, 60, 30}, {0, 60, 60}, {1000, 60, 60}, {90, 120, 90}, {0, 120, 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preferred);
        ca::DisplayLink::setMaximumFramesPerSecond(c.maximum);
        CountingLink counter;
        counter.link->setPreferredFramesPerSecond(c.preferred);
        EXPECT_EQ(counter.link->preferredFramesPerSecond(), c.preferred);
        counter.link->addToRunLoop(mainLoop(), ns::DefaultRunLoopMode);
        mainLoop()->runForSeconds(ns::DefaultRunLoopMode, 1.0);
        EXPECT_EQ(counter.frames, c.expectedFrames);
    }
}

TEST_F(VirtualClockTest, DisplayLinkRemovedFromOneModeStillFiresInTheOthers) {
    CountingLink counter;
    counter.link->addToRunLoop(mainLoop(), ns::DefaultRunLoopMode);
    counter.link->addToRunLoop(mainLoop(), ns::TrackingRunLoopMode);
    counter.link->addToRunLoop(mainLoop(), ns::TrackingRunLoopMode); // once per mode
    EXPECT_EQ(mainLoop()->displayLinkCount(), 2U);
    counter.link->removeFromRunLoop(mainLoop(), "NoSuchMode"); // a name never seen: no change
    counter.link->removeFromRunLoop(mainLoop(), ns::TrackingRunLoopMode);
    EXPECT_EQ(mainLoop()->displayLinkCount(), 1U);
    mainLoop()->runForSeconds(ns::DefaultRunLoopMode, 0.5);
    EXPECT_EQ(counter.frames, 30);
    mainLoop()->runForSeconds(ns::TrackingRunLoopMode, 0.5);
    EXPECT_EQ(counter.frames, 30);
}

TEST_F(VirtualClockTest, DisplayLinkDropsFramesMissedInAnotherModeAndResumesAfterPause) {
    CountingLink counter;
    counter.link->addToRunLoop(mainLoop(), ns::DefaultRunLoopMode);
    mainLoop()->runForSeconds(ns::TrackingRunLoopMode, 1.0);
    EXPECT_EQ(counter.frames, 0);
    // The missed second is not replayed as a burst.
    mainLoop()->runForSeconds(ns::DefaultRunLoopMode, 1.0 / 60);
    EXPECT_EQ(counter.frames, 1);

    counter.link->setPaused(true);
    mainLoop()->runForSeconds(ns::DefaultRunLoopMode, 1.0);
    EXPECT_EQ(counter.frames, 1);
    counter.link->setPaused(false);
    mainLoop()->runForSeconds(ns::DefaultRunLoopMode, 0.5);
    EXPECT_EQ(counter.frames, 31);
}

TEST_F(VirtualClockTest, DisplayLinkFrameTimesStayExactPastThe64BitProducts) {
    // The frame fired at `now` is the latest not after it, and the next is due at the first
    // frame time after it, computed here in 128 bits whatever the size of the products.
    struct Case {
        int rate;
        uint64_t elapsed;
    };
    using u128 = unsigned __int128;
    const auto timeOf = [](uint64_t frame, unsigned rate) {
        return static_cast<uint64_t>((u128(frame) * NSEC_PER_SEC + rate - 1) / rate);
    };
    const uint64_t max = UINT64_MAX;
    const Case cases[] = {
        {60, timeOf(1, 60)},     // the first frame on time
        {60, timeOf(2, 60) - 1}, // and at its last moment
        {60, 1000000000},
        {60, 1000000001},
        {7, 999999999999},
        {60, max / 60},
        {60, max / 60 + 1},
        {120, max / 120 + 7},
        {7, max / 7 - 1},
        {60, max - 2000000000},
        {120, max - 1000000000},
        // Frame indexes on both sides of the last one whose time fits a 64-bit product.
        {60, timeOf(18446744072, 60)},
        {60, timeOf(18446744073, 60)},
        {60, timeOf(18446744074, 60) + 1},
        {120, timeOf(18446744073, 120) - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.elapsed << " ns");
        ca::DisplayLink::setMaximumFramesPerSecond(c.rate);
        CountingLink counter;
        counter.link->addToRunLoop(mainLoop(), ns::DefaultRunLoopMode);
        counter.link->scheduleFrom(0);
        ASSERT_TRUE(counter.link->fireIfDue(c.elapsed));
        EXPECT_EQ(counter.frames, 1);
        const auto rate = static_cast<unsigned>(c.rate);
        const uint64_t latest = static_cast<uint64_t>(u128(c.elapsed) * rate / NSEC_PER_SEC);
        const auto at = [&](uint64_t frame) { return timeOf(frame, rate); };
        EXPECT_EQ(counter.link->nextFireTime(), at(latest + 1));
        EXPECT_LE(at(latest), c.elapsed);
        EXPECT_GT(at(latest + 1), c.elapsed);
        EXPECT_DOUBLE_EQ(counter.link->timestamp(), double(at(latest)) / double(NSEC_PER_SEC));
        EXPECT_FALSE(counter.link->fireIfDue(at(latest + 1) - 1));
        // The next frame on time, as an idle run fires most: the same frame times.
        ASSERT_TRUE(counter.link->fireIfDue(at(latest + 1)));
        EXPECT_EQ(counter.frames, 2);
        EXPECT_DOUBLE_EQ(counter.link->timestamp(), double(at(latest + 1)) / double(NSEC_PER_SEC));
        EXPECT_EQ(counter.link->nextFireTime(), at(latest + 2));
    }
}

TEST_F(VirtualClockTest, DisplayLinkInvalidatedFromItsOwnFrameStops) {
    int frames = 0;
    auto link = ca::DisplayLink::displayLinkWithTarget([&frames](ca::DisplayLink* self) {
        if (++frames == 3) self->invalidate();
    });
    link->addToRunLoop(mainLoop(), ns::DefaultRunLoopMode);
    link.reset(); // the run loop holds the only reference now
    EXPECT_EQ(mainLoop()->displayLinkCount(), 1U);
    mainLoop()->runForSeconds(ns::DefaultRunLoopMode, 1.0);
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(mainLoop()->displayLinkCount(), 0U);
}

// The target stays whole while its frame runs, also when the frame invalidates the link (here
// from a frame nested in another, the loop run again from the first); it goes when the outer
// frame returns, and at once when the link is invalidated outside its frames.
TEST_F(VirtualClockTest, DisplayLinkKeepsItsTargetUntilItsFramesReturn) {
    auto token = std::make_shared<int>(7);
    const std::weak_ptr<int> watch = token;
    int frames = 0;
    bool heldAfterInvalidate = false;
    bool heldAfterNestedRun = false;
    auto link = ca::DisplayLink::displayLinkWithTarget([&, token](ca::DisplayLink* self) {
        ++frames;
        if (frames == 1) {
            mainLoop()->runForSeconds(ns::TrackingRunLoopMode, 0.1);
            heldAfterNestedRun = !watch.expired() && *token == 7;
        } else if (frames == 3) {
            self->invalidate();
            heldAfterInvalidate = !watch.expired() && *token == 7;
        }
    });
    token.reset();
    link->addToRunLoop(mainLoop(), ns::RunLoopCommonModes);
    mainLoop()->runForSeconds(ns::DefaultRunLoopMode, 1.0);
    EXPECT_EQ(frames, 3);
    EXPECT_TRUE(heldAfterInvalidate);
    EXPECT_TRUE(heldAfterNestedRun);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(link->nextFireTime(), DISPATCH_TIME_FOREVER);

    auto other = std::make_shared<int>(8);
    const std::weak_ptr<int> otherWatch = other;
    auto idle = ca::DisplayLink::displayLinkWithTarget([other](ca::DisplayLink*) {});
    other.reset();
    idle->addToRunLoop(mainLoop(), ns::DefaultRunLoopMode);
    idle->invalidate();
    EXPECT_TRUE(otherWatch.expired());
}

// A pass fires the links it took as it began, also one a target takes off the loop meanwhile
// (dropping its last reference): such a link stays whole until every pass that took it has ended,
// an outer pass included, and one that no running pass took goes at once.
TEST_F(VirtualClockTest, LinksTakenOffDuringAPassLiveUntilThePassesThatTookThemEnd) {
    int takenFrames = 0;
    int nestedFrames = 0;
    auto taken = ca::DisplayLink::displayLinkWithTarget([&](ca::DisplayLink*) { ++takenFrames; });
    auto nested = ca::DisplayLink::displayLinkWithTarget([&](ca::DisplayLink*) { ++nestedFrames; });
    auto untaken = ca::DisplayLink::displayLinkWithTarget([](ca::DisplayLink*) {});
    ca::DisplayLink* const takenLink = taken.get();
    ca::DisplayLink* const nestedLink = nested.get();
    ca::DisplayLink* const untakenLink = untaken.get();
    const std::weak_ptr<ca::DisplayLink> takenWatch = taken;
    const std::weak_ptr<ca::DisplayLink> nestedWatch = nested;
    const std::weak_ptr<ca::DisplayLink> untakenWatch = untaken;

    int frames = 0;
    bool takenHeldInPass = false;
    bool untakenGoneAtOnce = false;
    bool nestedHeldInBlock = false;
    bool nestedHeldAfterNestedRun = false;
    bool bothGoneByTheNextPass = false;
    auto first = ca::DisplayLink::displayLinkWithTarget([&](ca::DisplayLink*) {
        if (++frames == 2) {
            bothGoneByTheNextPass = takenWatch.expired() && nestedWatch.expired();
            return;
        }
        if (frames != 1) return;
        mainLoop()->removeDisplayLink(takenLink);
        takenHeldInPass = !takenWatch.expired();
        mainLoop()->removeDisplayLink(untakenLink); // in no mode this pass runs
        untakenGoneAtOnce = untakenWatch.expired();
        // Taken off inside a nested run, by a block: the outer pass took it, so it stays.
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 1000000), dispatch_get_main_queue(), [&] {
            mainLoop()->removeDisplayLink(nestedLink);
            nestedHeldInBlock = !nestedWatch.expired();
        });
        mainLoop()->runForSeconds(ns::TrackingRunLoopMode, 0.05);
        nestedHeldAfterNestedRun = !nestedWatch.expired();
    });
    first->addToRunLoop(mainLoop(), ns::DefaultRunLoopMode);
    taken->addToRunLoop(mainLoop(), ns::DefaultRunLoopMode);
    nested->addToRunLoop(mainLoop(), ns::RunLoopCommonModes);
    untaken->addToRunLoop(mainLoop(), ns::TrackingRunLoopMode);
    taken.reset(); // the run loop holds the only references now
    nested.reset();
    untaken.reset();

    mainLoop()->runForSeconds(ns::DefaultRunLoopMode, 0.1);
    EXPECT_TRUE(takenHeldInPass);
    EXPECT_TRUE(untakenGoneAtOnce);
    EXPECT_TRUE(nestedHeldInBlock);
    EXPECT_TRUE(nestedHeldAfterNestedRun);
    EXPECT_TRUE(bothGoneByTheNextPass);
    EXPECT_GE(frames, 2);
    EXPECT_EQ(takenFrames, 1);  // the pass that took it fired it after it was taken off
    EXPECT_EQ(nestedFrames, 1); // in the nested run, before the block took it off
    EXPECT_EQ(mainLoop()->displayLinkCount(), 1U);
    first->invalidate();
}

// What the run loop asks each pass without taking the queue's lock follows every change.
TEST_F(VirtualClockTest, MainQueueKnowsItsCountAndEarliestDueTime) {
    const uint64_t t = shim::DispatchClock::now();
    const auto expectState = [](size_t count, uint64_t due) {
        EXPECT_EQ(shim::mainqueue::pendingCount(), count);
        EXPECT_EQ(shim::mainqueue::nextDueTime(), due);
    };
    expectState(0, DISPATCH_TIME_FOREVER);
    EXPECT_FALSE(shim::mainqueue::runOneDue(t));
    std::vector<int> ran;
    dispatch_after(t + 300, dispatch_get_main_queue(), [&] { ran.push_back(300); });
    expectState(1, t + 300);
    dispatch_after(t + 100, dispatch_get_main_queue(), [&] { ran.push_back(100); });
    expectState(2, t + 100);
    dispatch_async(dispatch_get_main_queue(), [&] { ran.push_back(0); });
    expectState(3, 0);
    EXPECT_TRUE(shim::mainqueue::runOneDue(t));
    expectState(2, t + 100);
    EXPECT_FALSE(shim::mainqueue::runOneDue(t + 99));
    EXPECT_TRUE(shim::mainqueue::runOneDue(t + 100));
    expectState(1, t + 300);
    dispatch_after(t + 200, dispatch_get_main_queue(), [&] { ran.push_back(200); });
    expectState(2, t + 200);
    shim::mainqueue::discardAll();
    expectState(0, DISPATCH_TIME_FOREVER);
    EXPECT_EQ(ran, (std::vector<int>{0, 100}));
}

TEST_F(VirtualClockTest, MainQueueRunsBlocksInDueOrderInTheCommonModesOnly) {
    std::vector<std::string> order;
    const uint64_t start = shim::DispatchClock::now();
    uint64_t laterRanAt = 0;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_SEC / 2), dispatch_get_main_queue(),
                   [&] {
                       order.push_back("after 0.5 s");
                       laterRanAt = shim::DispatchClock::now();
                   });
    dispatch_async(dispatch_get_main_queue(), [&] { order.push_back("async 1"); });
    dispatch_async(dispatch_get_main_queue(), [&] {
        order.push_back("async 2");
        // Submitted from a block: runs in a later pass of the same run.
        dispatch_async(dispatch_get_main_queue(), [&] { order.push_back("nested"); });
    });

    mainLoop()->runForSeconds(ns::TrackingRunLoopMode, 1.0);
    EXPECT_EQ(order, (std::vector<std::string>{"async 1", "async 2", "nested", "after 0.5 s"}));
    EXPECT_EQ(laterRanAt - start, uint64_t(NSEC_PER_SEC / 2));

    // A mode outside the common ones leaves the queue alone.
    order.clear();
    dispatch_async(dispatch_get_main_queue(), [&] { order.push_back("later"); });
    mainLoop()->runForSeconds("PrivateMode", 1.0);
    EXPECT_TRUE(order.empty());
    mainLoop()->runForSeconds(ns::DefaultRunLoopMode, 0.0);
    EXPECT_EQ(order, (std::vector<std::string>{"later"}));
}

TEST_F(VirtualClockTest, RunUntilEndsAtTheDeadlineOrWhenDone) {
    const uint64_t start = shim::DispatchClock::now();
    EXPECT_FALSE(mainLoop()->runForSeconds(ns::DefaultRunLoopMode, 2.0));
    EXPECT_EQ(shim::DispatchClock::now(), start + 2 * NSEC_PER_SEC);

    bool answered = false;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_SEC / 10), dispatch_get_main_queue(),
                   [&] { answered = true; });
    EXPECT_TRUE(mainLoop()->runForSeconds(ns::DefaultRunLoopMode, 5.0, [&] { return answered; }));
    EXPECT_EQ(shim::DispatchClock::now(), start + 2 * NSEC_PER_SEC + NSEC_PER_SEC / 10);
    EXPECT_EQ(mainLoop()->currentMode(), "");
}

// Frames that take longer than their interval keep the link due on every pass; the run still
// ends at its deadline, after the frame that crossed it.
TEST_F(VirtualClockTest, RunUntilEndsAtTheDeadlineWhenFramesAreSlow) {
    const uint64_t start = shim::DispatchClock::now();
    int frames = 0;
    auto link = ca::DisplayLink::displayLinkWithTarget([&frames](ca::DisplayLink*) {
        ++frames;
        shim::DispatchClock::advanceBy(NSEC_PER_SEC / 20); // 50 ms a frame at 60 Hz
    });
    link->addToRunLoop(mainLoop(), ns::DefaultRunLoopMode);
    EXPECT_FALSE(mainLoop()->runForSeconds(ns::DefaultRunLoopMode, 1.0));
    link->invalidate();
    // The first frame comes a display interval in; the twentieth ends past the deadline.
    EXPECT_EQ(frames, 20);
    EXPECT_GE(shim::DispatchClock::now(), start + NSEC_PER_SEC);
    EXPECT_LT(shim::DispatchClock::now(), start + NSEC_PER_SEC + NSEC_PER_SEC / 20);
}

// What a frame leaves behind is taken up before the loop waits: a block it queued runs at the
// frame's own time, and a run whose end it brought about ends with no further wait.
TEST_F(VirtualClockTest, WorkAFrameLeavesIsTakenUpBeforeTheWait) {
    int frames = 0;
    uint64_t secondFrameAt = 0;
    uint64_t blockRanAt = 0;
    uint64_t lastFrameAt = 0;
    auto link = ca::DisplayLink::displayLinkWithTarget([&](ca::DisplayLink*) {
        ++frames;
        lastFrameAt = shim::DispatchClock::now();
        if (frames == 2) {
            secondFrameAt = lastFrameAt;
            dispatch_async(dispatch_get_main_queue(),
                           [&] { blockRanAt = shim::DispatchClock::now(); });
        }
    });
    link->addToRunLoop(mainLoop(), ns::DefaultRunLoopMode);
    EXPECT_TRUE(
        mainLoop()->runForSeconds(ns::DefaultRunLoopMode, 10.0, [&] { return frames == 3; }));
    link->invalidate();
    EXPECT_EQ(frames, 3);
    EXPECT_NE(secondFrameAt, 0u);
    EXPECT_EQ(blockRanAt, secondFrameAt);
    EXPECT_EQ(shim::DispatchClock::now(), lastFrameAt);
}

TEST_F(VirtualClockTest, DispatchTimeSaturatesAndClamps) {
    EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER, 5), DISPATCH_TIME_FOREVER);
    EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER - 3, 10), DISPATCH_TIME_FOREVER);
    EXPECT_EQ(dispatch_time(100, -1000), 0U);
    EXPECT_EQ(dispatch_time(100, INT64_MIN), 0U);
    EXPECT_EQ(dispatch_time(100, 23), 123U);
}

TEST(DispatchRealClock, BlockFromAnotherThreadWakesTheMainRunLoop) {
    ASSERT_FALSE(shim::DispatchClock::isVirtual());
    std::atomic<bool> ran{false};
    bool ranOnMain = false;
    std::thread worker([&] {
        dispatch_async(dispatch_get_main_queue(), [&] {
            ranOnMain = ns::RunLoop::isMainThread();
            ran = true;
        });
    });
    const bool done = ns::RunLoop::mainRunLoop()->runForSeconds(ns::DefaultRunLoopMode, 10.0,
                                                                [&] { return ran.load(); });
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(ranOnMain);
}

// A frame is followed by one check of `done`: the wait after it ends only with more work (the
// next frame, a block), which is checked again after it runs, so the top of the next pass does
// not ask once more.
TEST(DispatchRealClock, AnIdleFrameAsksWhetherToEndOnce) {
    ASSERT_FALSE(shim::DispatchClock::isVirtual());
    shim::mainqueue::discardAll();
    CountingLink counter;
    counter.link->addToRunLoop(ns::RunLoop::mainRunLoop(), ns::DefaultRunLoopMode);
    int asked = 0;
    const bool done = ns::RunLoop::mainRunLoop()->runForSeconds(ns::DefaultRunLoopMode, 10.0, [&] {
        ++asked;
        return counter.frames == 3;
    });
    EXPECT_TRUE(done);
    EXPECT_EQ(counter.frames, 3);
    // On entry, after the first wait (no work came before it), once after each frame, and once
    // more at the top of the pass that ends the run.
    EXPECT_LE(asked, 2 + 3 + 1);
}

// Each block comes while the loop is on its way to sleep or asleep (the worker submits the next
// as soon as the last has run): none may wait for the loop's own time-out. Losing each wake-up
// would take 50 ms apiece, five seconds in all, past the run's limit.
TEST(DispatchRealClock, EveryBlockFromAnotherThreadWakesTheWaitingLoop) {
    ASSERT_FALSE(shim::DispatchClock::isVirtual());
    constexpr int ROUNDS = 100;
    std::atomic<int> ran{0};
    std::atomic<bool> ended{false};
    std::thread worker([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            while (ran.load() < i) {
                if (ended.load()) return;
            }
            // Later and later after the last block, so that some land between the loop's last
            // look at the queue and its sleep.
            const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(i * 40);
            while (std::chrono::steady_clock::now() < until) {}
            dispatch_async(dispatch_get_main_queue(), [&] { ran.fetch_add(1); });
        }
    });
    const bool done = ns::RunLoop::mainRunLoop()->runForSeconds(
        ns::DefaultRunLoopMode, 3.0, [&] { return ran.load() == ROUNDS; });
    ended = true;
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(ran.load(), ROUNDS);
    shim::mainqueue::discardAll();
}

TEST(DispatchClock, NeverGoesBackwardsAcrossSwitches) {
    shim::DispatchClock::setVirtual(true);
    shim::DispatchClock::advanceBy(3600 * NSEC_PER_SEC);
    const uint64_t virtualNow = shim::DispatchClock::now();
    shim::DispatchClock::advanceTo(virtualNow - 1); // the past is ignored
    EXPECT_EQ(shim::DispatchClock::now(), virtualNow);
    shim::DispatchClock::setVirtual(false);
    EXPECT_GE(shim::DispatchClock::now(), virtualNow);
}

TEST(DispatchOnce, RunsTheBlockOnce) {
    static dispatch_once_t once;
    int runs = 0;
    for (int i = 0; i < 3; ++i) dispatch_once(&once, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
}

} // namespace
