/*
 * Passes a size change to the bridge first, then resizes the game view's Metal layer using the
 * bridge's pixel ratio.
 */
#include "app-shell/ViewController.h"

#include "app-shell/AppDelegate.h"
#include "kestrel/platform/apple/AppDelegateBridge.h"
#include "kestrel/platform/apple/View.h"
#include "platform-shims/quartzcore/Layer.h"
#include "platform-shims/uikit/UIApplication.h"

void ViewController::viewWillTransitionToSize(
    CGSize size, ui::ViewControllerTransitionCoordinator* coordinator) {
    auto* delegate =
        dynamic_cast<AppDelegate*>(ui::Application::sharedApplication()->delegate().get());
    AppDelegateBridge* bridge = delegate ? delegate->appDelegateBridge() : nullptr;
    if (bridge == nullptr) return; // before launch there is nothing to resize
    bridge->viewWillTransitionToSize(size, coordinator);
    const float ratio = bridge->getPixelRatio();
    auto* gameView = dynamic_cast<View*>(view());
    if (gameView == nullptr) return;
    // Points become whole pixels, with fractions cut off: 375.5 points at ratio 3 give 1126, not
    // 1126.5.
    gameView->metalLayer()->setDrawableSize(
        CGSizeMake(static_cast<int>(size.width * ratio), static_cast<int>(size.height * ratio)));
}
