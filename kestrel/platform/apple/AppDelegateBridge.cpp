/*
 * Turns application delegate callbacks into platform calls and engine events. Launch caches the
 * platform, and pausing, resuming and terminating go through that pointer, so they do nothing
 * before a successful launch or after termination. Memory warnings, resizes and touches are passed
 * on without it, and screen values are looked up afresh each time.
 */
#include "kestrel/platform/apple/AppDelegateBridge.h"

#include "kestrel/foundation/Events.h"
#include "kestrel/platform/apple/IOSPlatform.h"
#include "kestrel/platform/apple/View.h"
#include "kestrel/platform/interfaces/modules/IScreen.h"
#include "kestrel/platform/interfaces/modules/ISystemWindowManager.h"
#include "platform-shims/uikit/UIScreen.h"

namespace {

// Taken at launch, cleared at termination.
ks::IOSPlatform* gPlatform = nullptr;

ks::IScreen* screenInterface() {
    ks::BasePlatform* platform = ks::BasePlatform::getPlatform();
    return platform ? platform->getInterface<ks::IScreen>() : nullptr;
}

} // namespace

bool AppDelegateBridge::applicationDidFinishLaunchingWithOptions(
    ui::Application* /*application*/, const ns::Dictionary* /*launchOptions*/) {
    // Null both when there is no platform and when it is not an IOSPlatform; launch then answers
    // false.
    gPlatform = dynamic_cast<ks::IOSPlatform*>(ks::BasePlatform::getPlatform());
    if (!gPlatform) return false;

    const CGRect bounds = ui::Screen::mainScreen()->bounds();
    ks::ISystemWindowInfo info;
    info.title = "";
    info.x = -1;
    info.y = -1;
    info.width = static_cast<int32_t>(bounds.size.width);
    info.height = static_cast<int32_t>(bounds.size.height);
    info.flags = -1;
    info.externalHandle = 0;
    // The window is requested before loop() starts the game; without a window manager the launch
    // still goes on.
    if (auto* windows = gPlatform->getInterface<ks::ISystemWindowManager>()) {
        windows->createWindow(info);
    }
    return gPlatform->loop() != 0;
}

void AppDelegateBridge::applicationWillResignActive(ui::Application* /*application*/) {
    if (gPlatform) gPlatform->onPause();
}

void AppDelegateBridge::applicationDidBecomeActive(ui::Application* /*application*/) {
    if (gPlatform) gPlatform->onResume();
}

// Close comes before destroy, and the pointer is cleared last, so later life-cycle callbacks are
// ignored.
void AppDelegateBridge::applicationWillTerminate(ui::Application* /*application*/) {
    if (!gPlatform) return;
    gPlatform->onClose();
    gPlatform->onDestroy();
    gPlatform = nullptr;
}

void AppDelegateBridge::applicationDidReceiveMemoryWarning(ui::Application* /*application*/) {
    ks::events::LowMemory::broadcast();
}

float AppDelegateBridge::getPixelRatio() const {
    const ks::IScreen* screen = screenInterface();
    return screen ? screen->getDevicePixelRatio()
                  : static_cast<float>(ui::Screen::mainScreen()->nativeScale());
}

void AppDelegateBridge::viewWillTransitionToSize(
    CGSize size, ui::ViewControllerTransitionCoordinator* coordinator) {
    // Points become pixels with the fraction dropped: 390 x 844 at ratio 3 gives 1170 x 2532.
    const double ratio = getPixelRatio();
    ks::WindowEvent resized;
    resized.type = ks::WindowEvent::RESIZED;
    resized.width = static_cast<int32_t>(size.width * ratio);
    resized.height = static_cast<int32_t>(size.height * ratio);
    resized.windowId = 1;
    ks::events::WindowEvent::broadcast(resized);

    if (!coordinator) return;
    // Nothing runs alongside the animation; the second argument is the completion. It captures
    // nothing, so it does not depend on this object's lifetime.
    coordinator->animateAlongsideTransition(
        nullptr, [](ui::ViewControllerTransitionCoordinatorContext* /*context*/) {
            // Read when the turn has completed: the interface orientation is the new one.
            const ks::IScreen* screen = screenInterface();
            ks::events::Orientation::broadcast(screen ? screen->getDeviceOrientation() : 0);
        });
}

void AppDelegateBridge::dispatchTouchEvent(int32_t type, const ui::TouchSet& touches,
                                           ui::Event* /*event*/) {
    View::broadcastTouches(type, touches);
}
