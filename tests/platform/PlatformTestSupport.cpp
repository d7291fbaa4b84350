/*
 * Prepares and restores the process-wide shim state that the platform tests share, and supplies
 * recorders for log lines, window events and released applications. The shims are singletons, so
 * the fixture resets them before a test as well as after it, and a test cannot inherit device
 * facts from the one before.
 */
#include "tests/platform/PlatformTestSupport.h"

#include "kestrel/platform/BasePlatform.h"
#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/foundation/UserDefaults.h"
#include "platform-shims/posix/Posix.h"
#include "platform-shims/quartzcore/DisplayLink.h"
#include "platform-shims/uikit/UIApplication.h"
#include "platform-shims/uikit/UIDevice.h"
#include "platform-shims/uikit/UIScreen.h"

#include <sstream>

// The game shell's entry, as this test program's game defines it.
int ks::applicationMain(int /*argc*/, const char** /*argv*/) {
    // Calling an empty std::function would throw, so a test that sets no entry gets 0 as its
    // result.
    return kstest::gApplicationMain ? kstest::gApplicationMain() : 0;
}

namespace kstest {

std::function<int()> gApplicationMain;
std::vector<std::string> RecordingApplication::released;

void PlatformTest::SetUp() {
    shim::DispatchClock::setVirtual(true);
    shim::mainqueue::discardAll();
    ca::DisplayLink::setMaximumFramesPerSecond(60);
    ui::Screen::mainScreen()->resetToDefaults();
    ui::Device::currentDevice()->resetToDefaults();
    ui::Application::sharedApplication()->resetToDefaults();
    ns::UserDefaults::standardUserDefaults()->resetToDefaults();
    shim::Posix::setExitObserver([this](int status) { _exitStatuses.push_back(status); });
    gApplicationMain = nullptr;
}

void PlatformTest::TearDown() {
    gApplicationMain = nullptr;
    // The observer captures this fixture, so it has to be removed before the fixture is destroyed.
    shim::Posix::setExitObserver(nullptr);
    shim::mainqueue::discardAll();
    ui::Screen::mainScreen()->resetToDefaults();
    ui::Device::currentDevice()->resetToDefaults();
    ui::Application::sharedApplication()->resetToDefaults();
    ns::UserDefaults::standardUserDefaults()->resetToDefaults();
    shim::DispatchClock::setVirtual(false);
}

std::vector<std::string> LogCapture::stop() {
    // Tells the destructor that the capture has been fetched, as it can be fetched only once. For
    // the same reason stop() must not be called twice.
    _stopped = true;
    std::istringstream text(::testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        // "12:34:56 [WARN]: x" becomes "[WARN]: x"; a line of 9 characters or fewer is kept whole.
        lines.push_back(line.size() > 9 ? line.substr(9) : line); // "HH:MM:SS "
    }
    return lines;
}

// Both listeners also append to order, which is what lets a test check the sequence across the two
// kinds of event. They capture this, so a recorder must stay where it was constructed.
WindowEventRecorder::WindowEventRecorder() {
    windowListener.bind([this](const ks::WindowEvent& event) {
        windowEvents.push_back(event);
        order.push_back("window " + std::to_string(event.type));
    });
    orientationListener.bind([this](int degrees) {
        orientations.push_back(degrees);
        order.push_back("orientation " + std::to_string(degrees));
    });
}

RecordingApplication::~RecordingApplication() {
    released.push_back(arguments.empty() ? std::string() : arguments.front());
}

void RecordingApplication::setArguments(int argc, const char** argv) {
    // A second call replaces the earlier arguments, and the strings are copied, so argv need not
    // outlive the call.
    arguments.clear();
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
}

} // namespace kstest

#include "kestrel/platform/apple/IOSPlatform.h"

namespace kstest {

ks::IOSPlatform* processPlatform() {
    // The static runs init() once, on the first call. A platform of another type gives null, and
    // that null is kept as well, so tests assert the result before going on.
    static ks::IOSPlatform* const platform = [] {
        auto* p = dynamic_cast<ks::IOSPlatform*>(ks::BasePlatform::getPlatform());
        if (p) p->init();
        return p;
    }();
    return platform;
}

} // namespace kstest
