#pragma once

namespace ns {
class Dictionary;
} // namespace ns
namespace ui {
class Application;
} // namespace ui

// The protocol of the game shell's service objects: the application life-cycle calls the service
// list forwards. Every call is optional: the list passes one only to a service whose class
// responds to its selector (the names below), so the defaults here never run for it.
class SDKDelegate {
public:
    static constexpr const char* DID_FINISH_LAUNCHING =
        "application:didFinishLaunchingWithOptions:";
    static constexpr const char* DID_BECOME_ACTIVE = "applicationDidBecomeActive:";
    static constexpr const char* WILL_RESIGN_ACTIVE = "applicationWillResignActive:";
    static constexpr const char* DID_ENTER_BACKGROUND = "applicationDidEnterBackground:";
    static constexpr const char* WILL_ENTER_FOREGROUND = "applicationWillEnterForeground:";
    static constexpr const char* WILL_TERMINATE = "applicationWillTerminate:";
    static constexpr const char* DID_RECEIVE_MEMORY_WARNING = "applicationDidReceiveMemoryWarning:";

    virtual ~SDKDelegate() = default;

    virtual bool applicationDidFinishLaunchingWithOptions(ui::Application* /*application*/,
                                                          const ns::Dictionary* /*options*/) {
        return true;
    }
    virtual void applicationDidBecomeActive(ui::Application* /*application*/) {}
    virtual void applicationWillResignActive(ui::Application* /*application*/) {}
    virtual void applicationDidEnterBackground(ui::Application* /*application*/) {}
    virtual void applicationWillEnterForeground(ui::Application* /*application*/) {}
    virtual void applicationWillTerminate(ui::Application* /*application*/) {}
    virtual void applicationDidReceiveMemoryWarning(ui::Application* /*application*/) {}
};
