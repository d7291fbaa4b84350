#pragma once

#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/core/platform/BaseApplication.h"
#include "kestrel/core/platform/BaseEngine.h"
#include "kestrel/foundation/Scheduler.h"
#include "kestrel/network/HttpClient.h"
#include "tests/support/http/HttpTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace kstest {

// An engine that is only a scheduler: the tests run its posted functions themselves.
class SchedulerOnlyEngine final : public ks::BaseEngine {
public:
    SchedulerOnlyEngine() : scheduler(std::make_shared<ks::Scheduler>()) {}
    int32_t init() override { return 0; }
    int32_t run() override { return 0; }
    void pause() override {}
    void resume() override {}
    int32_t restart() override { return 0; }
    void close() override {}
    uint32_t getTotalFrames() const override { return 0; }
    void setPreferredFramesPerSecond(int32_t) override {}
    std::shared_ptr<ks::Scheduler> getScheduler() const override { return scheduler; }
    bool isInited() const override { return true; }
    std::shared_ptr<ks::Scheduler> scheduler;
};

class SchedulerOnlyApplication final : public ks::BaseApplication {
public:
    SchedulerOnlyApplication() : engine(std::make_shared<SchedulerOnlyEngine>()) {}
    int32_t init() override { return 0; }
    int32_t run(int, const char**) override { return 0; }
    void pause() override {}
    void resume() override {}
    void restart() override {}
    void close() override {}
    std::shared_ptr<ks::BaseEngine> getEngine() const override { return engine; }
    const std::vector<std::string>& getArguments() const override { return arguments; }
    void setArguments(int, const char**) override {}
    std::shared_ptr<SchedulerOnlyEngine> engine;
    std::vector<std::string> arguments;
};

// A current application with a scheduler and a loopback server; the HTTP client is destroyed
// after each test, so the next one binds to its own scheduler.
class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto application = ks::ApplicationRegistry::getInstance()
                               ->createApplication<SchedulerOnlyApplication>(0, nullptr);
        _application = dynamic_cast<SchedulerOnlyApplication*>(application.get());
        ASSERT_TRUE(_server.start());
    }
    void TearDown() override {
        ks::network::HttpClient::destroyInstance();
        _server.stop();
        ks::ApplicationRegistry::getInstance()->releaseAllApplications();
    }
    ks::Scheduler& scheduler() { return *_application->engine->scheduler; }
    // Runs the posted functions until `done` holds; bounded (20 s), so a lost result fails.
    bool runPostedUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 4000; ++i) {
            scheduler().runPostedFunctions();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    SchedulerOnlyApplication* _application{nullptr};
    HttpTestServer _server;
};

} // namespace kstest
