#pragma once

#include "platform-shims/objc-runtime/Object.h"
#include "platform-shims/uikit/UIApplicationMain.h"

#include <memory>
#include <string>

class AppDelegateBridge;
class ViewController;

namespace ui {
class Window;
} // namespace ui

// The application delegate: launches the services, the window with the game view and the
// engine (through the platform bridge), and passes the life-cycle calls on, the services first.
// A runtime class ("AppDelegate") that the application driver makes by name. Main thread only.
class AppDelegate final : public objc::Object, public ui::ApplicationLifecycleDelegate {
    struct PrivateTag {};

public:
    static constexpr const char* CLASS_NAME = "AppDelegate";

    // The class-load hook: registers the class once; later calls do nothing.
    static void load();

    explicit AppDelegate(PrivateTag);
    ~AppDelegate() override;

    ui::Window* window() const override { return _window.get(); }
    void setWindow(std::shared_ptr<ui::Window> window);
    AppDelegateBridge* appDelegateBridge() const { return _appDelegateBridge.get(); }
    ViewController* viewController() const { return _viewController.get(); }

    bool applicationDidFinishLaunchingWithOptions(ui::Application* application,
                                                  const ns::Dictionary* launchOptions) override;
    bool applicationOpenURL(ui::Application* application, const std::string& url,
                            const ns::Dictionary* options);
    void applicationWillResignActive(ui::Application* application) override;
    void applicationDidBecomeActive(ui::Application* application) override;
    void applicationDidEnterBackground(ui::Application* application) override;
    void applicationWillEnterForeground(ui::Application* application) override;
    void applicationWillTerminate(ui::Application* application) override;
    void applicationDidReceiveMemoryWarning(ui::Application* application) override;

private:
    std::shared_ptr<ui::Window> _window;
    std::unique_ptr<AppDelegateBridge> _appDelegateBridge;
    std::shared_ptr<ViewController> _viewController;
};
