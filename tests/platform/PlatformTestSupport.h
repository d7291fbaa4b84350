#pragma once

#include "kestrel/core/platform/BaseApplication.h"
#include "kestrel/foundation/Events.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kstest {

// What the test program's application entry does when the platform calls it.
extern std::function<int()> gApplicationMain;

// Virtual clock, empty main queue, default device facts, exits observed instead of performed.
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::vector<int> _exitStatuses;
};

// Log lines printed between construction and stop(), without their time of day.
class LogCapture {
public:
    LogCapture() { ::testing::internal::CaptureStdout(); }
    ~LogCapture() {
        if (!_stopped) ::testing::internal::GetCapturedStdout();
    }
    std::vector<std::string> stop();

private:
    bool _stopped{false};
};

// Records every window event and orientation broadcast while it lives.
struct WindowEventRecorder {
    WindowEventRecorder();
    std::vector<ks::WindowEvent> windowEvents;
    std::vector<int> orientations;
    std::vector<std::string> order; // "window <type>" and "orientation <degrees>"
    ks::events::WindowEvent::Listener windowListener;
    ks::events::Orientation::Listener orientationListener;
};

// An application that only records its release.
class RecordingApplication final : public ks::BaseApplication {
public:
    ~RecordingApplication() override;
    int32_t init() override { return 0; }
    int32_t run(int /*argc*/, const char** /*argv*/) override { return 0; }
    void pause() override {}
    void resume() override {}
    void restart() override {}
    void close() override {}
    std::shared_ptr<ks::BaseEngine> getEngine() const override { return nullptr; }
    const std::vector<std::string>& getArguments() const override { return arguments; }
    void setArguments(int argc, const char** argv) override;

    std::vector<std::string> arguments;
    static std::vector<std::string> released; // first argument of each released application
};

} // namespace kstest

namespace ks {
class IOSPlatform;
} // namespace ks

namespace kstest {
// The process's platform, initialised once for the whole test program.
ks::IOSPlatform* processPlatform();
} // namespace kstest
