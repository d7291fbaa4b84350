/*
 * Registers the delegate's runtime class during static initialization, so that it can be created
 * by name once main runs. Launch then goes from the services to the window, controller and view,
 * and ends in the bridge. Later events reach the services through SDKWrapper; only resigning,
 * becoming active and terminating go on to the bridge, which exists from launch onwards.
 */
#include "app-shell/AppDelegate.h"

#include "app-shell/SDKWrapper.h"
#include "app-shell/ViewController.h"
#include "kestrel/platform/apple/AppDelegateBridge.h"
#include "kestrel/platform/apple/View.h"
#include "platform-shims/objc-runtime/Runtime.h"
#include "platform-shims/uikit/UIScreen.h"
#include "platform-shims/uikit/UIView.h"

#include <mutex>

namespace {

// Constant-initialized, so it is ready when the initializer of gLoaded below calls load().
std::once_flag gLoadOnce;

// The platform runs the class-load hook before main.
[[maybe_unused]] const bool gLoaded = (AppDelegate::load(), true);

} // namespace

void AppDelegate::load() {
    std::call_once(gLoadOnce, [] {
        objc::Class* cls = objc::registerClass(CLASS_NAME);
        // PrivateTag is private to the class, so make_shared can use the public constructor only
        // through code with access, like this lambda.
        cls->setAllocInit([] { return std::make_shared<AppDelegate>(PrivateTag{}); });
    });
}

AppDelegate::AppDelegate(PrivateTag) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::setWindow(std::shared_ptr<ui::Window> window) { _window = std::move(window); }

bool AppDelegate::applicationDidFinishLaunchingWithOptions(ui::Application* application,
                                                           const ns::Dictionary* launchOptions) {
    // The first use of shared() loads the service list; if that raises, no bridge or window has
    // been made yet.
    SDKWrapper::shared()->applicationDidFinishLaunchingWithOptions(application, launchOptions);
    _appDelegateBridge = std::make_unique<AppDelegateBridge>();

    const CGRect bounds = ui::Screen::mainScreen()->bounds();
    _window = std::make_shared<ui::Window>(bounds);
    _viewController = std::make_shared<ViewController>();
    auto view = std::make_shared<View>(bounds);
    view->setContentScaleFactor(ui::Screen::mainScreen()->scale());
    view->setMultipleTouchEnabled(true);
    // The view is attached before the window is shown and before the bridge's launch call below.
    _viewController->setView(view);
    _window->setRootViewController(_viewController);
    _window->makeKeyAndVisible();

    // The bridge's answer is the launch result; the one from the services is dropped.
    return _appDelegateBridge->applicationDidFinishLaunchingWithOptions(application, launchOptions);
}

bool AppDelegate::applicationOpenURL(ui::Application* /*application*/, const std::string& /*url*/,
                                     const ns::Dictionary* /*options*/) {
    return false;
}

void AppDelegate::applicationWillResignActive(ui::Application* application) {
    SDKWrapper::shared()->applicationWillResignActive(application);
    // Null until launch has got past the services; before that only they hear the event.
    if (_appDelegateBridge) _appDelegateBridge->applicationWillResignActive(application);
}

void AppDelegate::applicationDidBecomeActive(ui::Application* application) {
    SDKWrapper::shared()->applicationDidBecomeActive(application);
    if (_appDelegateBridge) _appDelegateBridge->applicationDidBecomeActive(application);
}

void AppDelegate::applicationDidEnterBackground(ui::Application* application) {
    // Moving to the background and back is told to the services alone.
    SDKWrapper::shared()->applicationDidEnterBackground(application);
}

void AppDelegate::applicationWillEnterForeground(ui::Application* application) {
    SDKWrapper::shared()->applicationWillEnterForeground(application);
}

void AppDelegate::applicationWillTerminate(ui::Application* application) {
    SDKWrapper::shared()->applicationWillTerminate(application);
    if (_appDelegateBridge) _appDelegateBridge->applicationWillTerminate(application);
}

// Memory warnings stay with the services: the engine is not told (its low-memory event is
// never raised in this configuration).
void AppDelegate::applicationDidReceiveMemoryWarning(ui::Application* application) {
    SDKWrapper::shared()->applicationDidReceiveMemoryWarning(application);
}
