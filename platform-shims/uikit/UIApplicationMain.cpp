#include "platform-shims/uikit/UIApplicationMain.h"

#include "kestrel/foundation/Log.h"
#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/objc-runtime/Runtime.h"
#include "platform-shims/foundation/RunLoop.h"

#include <cstdlib>
#include <memory>
#include <utility>

namespace ns {

Exception::Exception(std::string name, std::string reason)
: _name(std::move(name)), _reason(std::move(reason)) {}

void Exception::raise(const std::string& name, const std::string& reason) {
    throw Exception(name, reason);
}

} // namespace ns

namespace ui {

namespace {

struct DriverSettings {
    double seconds{0.0};
    std::function<bool()> done;
    const ns::Dictionary* launchOptions{nullptr};
    bool terminateRequested{false};
};

DriverSettings& settings() {
    static DriverSettings instance;
    return instance;
}

[[noreturn]] void terminateApp(const char* name, const char* reason) {
    KS_LOG_ERROR("*** Terminating app due to uncaught exception '%s', reason: '%s'", name, reason);
    std::abort();
}

// Runs one delegate call the way the system does: nothing the application raises is caught by
// the application, so the process ends.
template <typename Call>
void deliver(Call&& call) {
    try {
        call();
    } catch (const ns::Exception& exception) {
        terminateApp(exception.name().c_str(), exception.reason().c_str());
    } catch (const std::exception& exception) {
        terminateApp("std::exception", exception.what());
    }
}

std::shared_ptr<ApplicationLifecycleDelegate> makeDelegate(const char* className) {
    objc::Class* cls = className ? objc::classFromString(className) : nullptr;
    if (cls == nullptr) {
        KS_LOG_ERROR("UIApplicationMain: no delegate class named '%s'", className ? className : "");
        return nullptr;
    }
    auto delegate = std::dynamic_pointer_cast<ApplicationLifecycleDelegate>(cls->createInstance());
    if (!delegate) {
        KS_LOG_ERROR("UIApplicationMain: class '%s' is not an application delegate", className);
    }
    return delegate;
}

} // namespace

int UIApplicationMain(int /*argc*/, char** /*argv*/, const char* /*principalClassName*/,
                      const char* delegateClassName) {
    std::shared_ptr<ApplicationLifecycleDelegate> delegate = makeDelegate(delegateClassName);
    if (!delegate) return 1;
    Application* application = Application::sharedApplication();
    application->setDelegate(delegate);

    DriverSettings& run = settings();
    deliver([&] {
        delegate->applicationDidFinishLaunchingWithOptions(application, run.launchOptions);
    });
    deliver([&] { delegate->applicationDidBecomeActive(application); });

    // Without a limit this runs as long as the process (as on a device, the game ends itself).
    const uint64_t deadline =
        run.seconds > 0.0
            ? dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(run.seconds * NSEC_PER_SEC))
            : DISPATCH_TIME_FOREVER;
    ns::RunLoop::mainRunLoop()->runUntil(ns::DefaultRunLoopMode, deadline, [&run] {
        return run.terminateRequested || (run.done && run.done());
    });

    // The system quitting a foreground application.
    deliver([&] { delegate->applicationWillResignActive(application); });
    deliver([&] { delegate->applicationWillTerminate(application); });
    return 0;
}

void ApplicationDriver::setRunLimit(double seconds, std::function<bool()> done) {
    settings().seconds = seconds > 0.0 ? seconds : 0.0;
    settings().done = std::move(done);
}

void ApplicationDriver::requestTerminate() { settings().terminateRequested = true; }

void ApplicationDriver::setLaunchOptions(const ns::Dictionary* options) {
    settings().launchOptions = options;
}

void ApplicationDriver::reset() { settings() = DriverSettings{}; }

} // namespace ui
