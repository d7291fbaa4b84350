#pragma once

#include "platform-shims/uikit/UIApplication.h"

#include <exception>
#include <functional>
#include <string>

namespace ns {
class Dictionary;

// A named exception with a reason, raised by application code and never caught by it: when one
// escapes a life-cycle call, the application driver ends the process as the system does.
class Exception final : public std::exception {
public:
    Exception(std::string name, std::string reason);
    [[noreturn]] static void raise(const std::string& name, const std::string& reason);

    const std::string& name() const { return _name; }
    const std::string& reason() const { return _reason; }
    const char* what() const noexcept override { return _reason.c_str(); }

private:
    std::string _name;
    std::string _reason;
};
} // namespace ns

namespace ui {

// The messages the system sends the application delegate. Launch is required; the others are
// optional and do nothing unless the delegate overrides them.
class ApplicationLifecycleDelegate : public ApplicationDelegate {
public:
    virtual bool applicationDidFinishLaunchingWithOptions(Application* application,
                                                          const ns::Dictionary* options) = 0;
    virtual void applicationDidBecomeActive(Application* /*application*/) {}
    virtual void applicationWillResignActive(Application* /*application*/) {}
    virtual void applicationDidEnterBackground(Application* /*application*/) {}
    virtual void applicationWillEnterForeground(Application* /*application*/) {}
    virtual void applicationWillTerminate(Application* /*application*/) {}
    virtual void applicationDidReceiveMemoryWarning(Application* /*application*/) {}
};

// Plays the system's part for a headless run: makes the delegate of the named runtime class,
// launches the application, makes it active, and runs the main run loop in the default mode in
// real time (display-link frames and main-queue blocks). On iOS the call never returns; here
// it returns 0 after the run limit (if any) has ended the application through resign active
// and terminate. An exception that escapes a delegate call ends the process at once, with the
// status UNCAUGHT_EXCEPTION_STATUS, after the line
// "*** Terminating app due to uncaught exception '<name>', reason: '<reason>'".
// A missing or unusable delegate class is reported and answered with 1.
int UIApplicationMain(int argc, char** argv, const char* principalClassName,
                      const char* delegateClassName);

// Settings and observation of the headless run. Main thread only.
class ApplicationDriver {
public:
    // The process status after an uncaught exception (the game failed, most often at launch).
    static constexpr int UNCAUGHT_EXCEPTION_STATUS = 1;

    // Ends the run once `seconds` (> 0) have passed, or once `done` answers true (checked after
    // every run-loop event). 0 and an empty function: no limit, the run goes on as on a device.
    static void setRunLimit(double seconds, std::function<bool()> done);
    // Asks the running driver to end the application at its next check (the system quitting it).
    static void requestTerminate();
    // The launch options handed to the delegate; null by default.
    static void setLaunchOptions(const ns::Dictionary* options);
    // The user leaving the application (resign active, enter background) and coming back
    // (enter foreground, become active), with the system's notifications. Nothing without a
    // lifecycle delegate or when the application is already in that place.
    static void enterBackground();
    static void enterForeground();
    // Back to no limit, no options, no pending terminate.
    static void reset();
};

} // namespace ui
