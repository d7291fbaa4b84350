/*
 * Checks how work gets from another thread to the engine's scheduler, and what becomes of it when
 * no engine is left. The scheduler is reached through a weak pointer, so a poster never keeps it
 * alive and has to cope with its being gone. Worker threads are joined before their results are
 * read, so the plain local variables need no lock.
 */
#include "kestrel/core/platform/MainThreadScheduler.h"

#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/foundation/Scheduler.h"
#include "tests/support/LogLines.h"
#include "tests/support/SchedulerOnlyApplication.h"
#include "tests/support/WrongThread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

using testing::ElementsAre;

TEST(MainThreadScheduler, IsTheCurrentEnginesAndEmptyWithoutOne) {
    ks::ApplicationRegistry* registry = ks::ApplicationRegistry::getInstance();
    // The registry is a shared instance, so applications left by earlier tests are released before
    // the empty state is checked.
    registry->releaseAllApplications();
    EXPECT_TRUE(ks::mainThreadScheduler().expired());
    auto application = registry->createApplication<kstest::SchedulerOnlyApplication>(0, nullptr);
    auto* made = static_cast<kstest::SchedulerOnlyApplication*>(application.get());
    EXPECT_EQ(ks::mainThreadScheduler().lock(), made->engine->scheduler);
    // The local handle goes first, so that the test itself does not hold on to the application
    // while the registry releases it.
    application.reset();
    registry->releaseAllApplications();
    EXPECT_TRUE(ks::mainThreadScheduler().expired());
}

// A result reaches the main thread's next run; once the engine has gone it is dropped where it
// is, with the line, without running, and what it holds goes with it on that thread.
TEST(MainThreadScheduler, PostsOrDropsOnTheWorkerWithALine) {
    auto scheduler = std::make_shared<ks::Scheduler>();
    const std::weak_ptr<ks::Scheduler> target = scheduler;
    int ran = 0;
    bool posted = false;
    std::thread([&] {
        posted = ks::postToMainThreadOrDrop(
            target, [&ran] { ++ran; }, "Test", "a result");
    }).join();
    EXPECT_TRUE(posted);
    // A true result means accepted, not run: the counter stays at 0 until runPostedFunctions is
    // called on this thread.
    EXPECT_EQ(ran, 0); // not on the worker
    scheduler->runPostedFunctions();
    EXPECT_EQ(ran, 1);

    scheduler.reset();
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> heldByResult = held;
    const std::vector<std::string> lines = kstest::captureLogLines([&] {
        // mutable matters here. In a const lambda std::move would copy the shared pointer, the
        // worker would keep a reference, and the expiry check inside the thread would fail.
        std::thread([&, result = std::move(held)]() mutable {
            posted = ks::postToMainThreadOrDrop(
                target, [&ran, result = std::move(result)] { ++ran; }, "Test", "a result");
            EXPECT_TRUE(heldByResult.expired()); // released here, on the worker
        }).join();
    });
    EXPECT_FALSE(posted);
    EXPECT_EQ(ran, 1);
    EXPECT_THAT(lines, ElementsAre("[ERROR]: Test: no engine is running, a result is dropped"));
}

#ifndef NDEBUG
// The threadsafe style starts the test program afresh for the dying child, which avoids continuing
// from a fork of a process that has several threads.
TEST(MainThreadSchedulerDeathTest, TheLookUpIsTheMainThreads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(kstest::callOnWorker([] { ks::mainThreadScheduler(); }),
                 kstest::onWorkerFailure("mainThreadScheduler"));
}
#endif

} // namespace
