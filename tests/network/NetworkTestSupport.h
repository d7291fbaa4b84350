#pragma once

#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/network/HttpClient.h"
#include "tests/support/SchedulerOnlyApplication.h"
#include "tests/support/http/HttpTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace kstest {

// A current application with a scheduler and a loopback server; the HTTP client is destroyed
// after each test, so the next one binds to its own scheduler.
class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto application =
            ks::ApplicationRegistry::getInstance()->createApplication<SchedulerOnlyApplication>(
                0, nullptr);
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
