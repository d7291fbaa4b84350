/*
 * A headless run is driven from here: the delegate is created by class name, launched and
 * activated, then the main run loop turns until a limit, a predicate or a terminate request ends
 * it. Delegate calls go through one wrapper that turns an escaping exception into the end of the
 * process. The driver's setters share one settings object with the run, so limits and launch
 * options belong before UIApplicationMain, while terminate requests and background changes can
 * come from code the loop runs.
 */
#include "platform-shims/uikit/UIApplicationMain.h"

#include "kestrel/foundation/Log.h"
#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/foundation/NotificationCenter.h"
#include "platform-shims/foundation/RunLoop.h"
#include "platform-shims/objc-runtime/Runtime.h"

#include <cstdio>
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
    // Not owned: the dictionary must stay alive until the launch call has used it.
    const ns::Dictionary* launchOptions{nullptr};
    bool terminateRequested{false};
};

// Built on first use, so the setters work before UIApplicationMain has started.
DriverSettings& settings() {
    static DriverSettings instance;
    return instance;
}

[[noreturn]] void terminateApp(const char* name, const char* reason) {
    KS_LOG_ERROR("*** Terminating app due to uncaught exception '%s', reason: '%s'", name, reason);
    // Headless, a status instead of the system's crash: a signal would read as a fault of the
    // runner. Nothing is torn down, as on a device.
    std::fflush(nullptr);
    // _Exit runs no exit handlers or static destructors and need not flush streams, hence the
    // flush just before it.
    std::_Exit(ApplicationDriver::UNCAUGHT_EXCEPTION_STATUS);
}

// Runs one delegate call the way the system does: nothing the application raises is caught by
// the application, so the process ends.
template <typename Call>
void deliver(Call&& call) {
    // ns::Exception derives from std::exception, so its handler has to come first; otherwise its
    // name would be lost and the log would say "std::exception".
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
    // The cast gives null for an instance of an unrelated class, which the caller turns into exit
    // status 1.
    auto delegate = std::dynamic_pointer_cast<ApplicationLifecycleDelegate>(cls->createInstance());
    if (!delegate) {
        KS_LOG_ERROR("UIApplicationMain: class '%s' is not an application delegate", className);
    }
    return delegate;
}

// The delegate call first, then the notification, as the system does.
void becomeActive(ApplicationLifecycleDelegate& delegate, Application* application) {
    // During this call the state is not yet Active; observers of the notification that follows do
    // see Active.
    deliver([&] { delegate.applicationDidBecomeActive(application); });
    application->setApplicationState(ApplicationState::Active);
    ns::NotificationCenter::defaultCenter().postNotificationName(
        UIApplicationDidBecomeActiveNotification, nullptr);
}

// Null when no delegate is set or when it lacks the life-cycle interface. The application keeps
// ownership, so the pointer is only good while that delegate stays set.
ApplicationLifecycleDelegate* currentDelegate() {
    return dynamic_cast<ApplicationLifecycleDelegate*>(
        Application::sharedApplication()->delegate().get());
}

} // namespace

int UIApplicationMain(int /*argc*/, char** /*argv*/, const char* /*principalClassName*/,
                      const char* delegateClassName) {
    // This local reference keeps the delegate alive to the final terminate call, even if the
    // application's own reference is replaced during the run.
    std::shared_ptr<ApplicationLifecycleDelegate> delegate = makeDelegate(delegateClassName);
    if (!delegate) return 1;
    Application* application = Application::sharedApplication();
    application->setDelegate(delegate);

    DriverSettings& run = settings();
    // The delegate's bool answer is ignored: activation follows whether it returns true or false.
    deliver([&] {
        delegate->applicationDidFinishLaunchingWithOptions(application, run.launchOptions);
    });
    becomeActive(*delegate, application);

    // Without a limit this runs as long as the process (as on a device, the game ends itself).
    const uint64_t deadline =
        run.seconds > 0.0
            ? dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(run.seconds * NSEC_PER_SEC))
            : DISPATCH_TIME_FOREVER;
    // The deadline was fixed after launch and activation, so their time does not count: 2.5
    // seconds means 2,500,000,000 ns from that point. The predicate reads the settings by
    // reference, so a done function replaced during the run takes effect, but a new number of
    // seconds does not.
    ns::RunLoop::mainRunLoop()->runUntil(ns::DefaultRunLoopMode, deadline, [&run] {
        return run.terminateRequested || (run.done && run.done());
    });

    // The system quitting a foreground application.
    deliver([&] { delegate->applicationWillResignActive(application); });
    application->setApplicationState(ApplicationState::Inactive);
    deliver([&] { delegate->applicationWillTerminate(application); });
    return 0;
}

void ApplicationDriver::setRunLimit(double seconds, std::function<bool()> done) {
    // Negative values and NaN fail the comparison and become 0, meaning no time limit.
    settings().seconds = seconds > 0.0 ? seconds : 0.0;
    settings().done = std::move(done);
}

// The flag stays set until reset, so a request made before UIApplicationMain ends that run at the
// loop's first check, after launch and activation.
void ApplicationDriver::requestTerminate() { settings().terminateRequested = true; }

void ApplicationDriver::setLaunchOptions(const ns::Dictionary* options) {
    settings().launchOptions = options;
}

void ApplicationDriver::enterBackground() {
    Application* application = Application::sharedApplication();
    ApplicationLifecycleDelegate* delegate = currentDelegate();
    // A second call in a row stops here, so the delegate gets no duplicate messages.
    if (!delegate || application->applicationState() == ApplicationState::Background) return;
    deliver([&] { delegate->applicationWillResignActive(application); });
    // The state moves in two steps, each after its delegate call: an active application is still
    // Active while resigning and Inactive while entering the background.
    application->setApplicationState(ApplicationState::Inactive);
    deliver([&] { delegate->applicationDidEnterBackground(application); });
    application->setApplicationState(ApplicationState::Background);
}

void ApplicationDriver::enterForeground() {
    Application* application = Application::sharedApplication();
    ApplicationLifecycleDelegate* delegate = currentDelegate();
    if (!delegate || application->applicationState() != ApplicationState::Background) return;
    deliver([&] { delegate->applicationWillEnterForeground(application); });
    // Passes through Inactive, so observers of the foreground notification see neither Background
    // nor Active; becomeActive then does the last step.
    application->setApplicationState(ApplicationState::Inactive);
    ns::NotificationCenter::defaultCenter().postNotificationName(
        UIApplicationWillEnterForegroundNotification, nullptr);
    becomeActive(*delegate, application);
}

// Assigns into the same object, so references obtained from settings() stay valid. The
// application's own state is not touched; Application::resetToDefaults covers that.
void ApplicationDriver::reset() { settings() = DriverSettings{}; }

} // namespace ui
