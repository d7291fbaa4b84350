#pragma once

#include "kestrel/core/platform/BaseApplication.h"
#include "kestrel/core/platform/BaseEngine.h"
#include "kestrel/foundation/Scheduler.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    uint32_t getTotalFrames() const override { return totalFrames; }
    void setPreferredFramesPerSecond(int32_t /*fps*/) override {}
    std::shared_ptr<ks::Scheduler> getScheduler() const override { return scheduler; }
    bool isInited() const override { return true; }
    std::shared_ptr<ks::Scheduler> scheduler;
    uint32_t totalFrames{0}; // set by tests that follow the frame count
};

// The current application of tests that need only a scheduler on the "main thread".
class SchedulerOnlyApplication final : public ks::BaseApplication {
public:
    SchedulerOnlyApplication() : engine(std::make_shared<SchedulerOnlyEngine>()) {}
    int32_t init() override { return 0; }
    int32_t run(int /*argc*/, const char** /*argv*/) override { return 0; }
    void pause() override {}
    void resume() override {}
    void restart() override {}
    void close() override {}
    std::shared_ptr<ks::BaseEngine> getEngine() const override { return engine; }
    const std::vector<std::string>& getArguments() const override { return arguments; }
    void setArguments(int /*argc*/, const char** /*argv*/) override {}
    std::shared_ptr<SchedulerOnlyEngine> engine;
    std::vector<std::string> arguments;
};

} // namespace kstest
