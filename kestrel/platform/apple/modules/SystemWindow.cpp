/*
 * Answers the engine's window calls from the application's own view and screen. Closing goes to
 * the platform, the handle is read through the application delegate, and the size is computed from
 * the main screen on each call, so none of these answers is cached here.
 */
#include "kestrel/platform/apple/modules/SystemWindow.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/platform/apple/IOSPlatform.h"
#include "kestrel/platform/interfaces/modules/IScreen.h"
#include "platform-shims/uikit/UIApplication.h"
#include "platform-shims/uikit/UIScreen.h"
#include "platform-shims/uikit/UIView.h"

namespace ks {

void SystemWindow::closeWindow() {
    auto* platform = dynamic_cast<IOSPlatform*>(BasePlatform::getPlatform());
    if (!platform) {
        KS_LOG_ERROR("SystemWindow: no platform to close window %u", _windowId);
        return;
    }
    platform->requestClose();
}

uint64_t SystemWindow::getWindowHandle() const { return gameViewHandle(); }

uint64_t SystemWindow::gameViewHandle() {
    const auto& delegate = ui::Application::sharedApplication()->delegate();
    // Delegate, window and controller may each be null; a gap anywhere in the chain ends in a
    // handle of 0.
    const ui::Window* window = delegate ? delegate->window() : nullptr;
    const ui::ViewController* controller = window ? window->rootViewController() : nullptr;
    return reinterpret_cast<uintptr_t>(controller ? controller->view() : nullptr);
}

Size SystemWindow::getViewSize() const {
    const BasePlatform* platform = BasePlatform::getPlatform();
    const IScreen* screen = platform ? platform->getInterface<IScreen>() : nullptr;
    const ui::Screen* main = ui::Screen::mainScreen();
    // Bounds are in points, so 390 x 844 at a ratio of 3 gives 1170 x 2532 pixels.
    const float ratio =
        screen ? screen->getDevicePixelRatio() : static_cast<float>(main->nativeScale());
    const CGRect bounds = main->bounds();
    return Size(static_cast<float>(bounds.size.width * ratio),
                static_cast<float>(bounds.size.height * ratio));
}

} // namespace ks
