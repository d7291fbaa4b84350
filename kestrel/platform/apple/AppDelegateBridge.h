#pragma once

#include "platform-shims/coregraphics/CGGeometry.h"
#include "platform-shims/uikit/UIView.h"

#include <cstdint>

namespace ns {
class Dictionary;
}
namespace ui {
class Application;
}

// Connects the application delegate to the platform: launch, life cycle, rotation and touches.
// Main thread only.
class AppDelegateBridge {
public:
    // Creates the main system window (id 1, the screen in points), runs the application entry
    // and starts the frame timer. Answers the platform loop's result as a BOOL (NO).
    bool applicationDidFinishLaunchingWithOptions(ui::Application* application,
                                                  const ns::Dictionary* launchOptions);
    void applicationWillResignActive(ui::Application* application);
    void applicationDidBecomeActive(ui::Application* application);
    void applicationWillTerminate(ui::Application* application);
    void applicationDidReceiveMemoryWarning(ui::Application* application);

    float getPixelRatio() const;

    // Window event 4 with the new size in pixels now; the orientation once the turn completed.
    void viewWillTransitionToSize(CGSize size,
                                  ui::ViewControllerTransitionCoordinator* coordinator);
    void dispatchTouchEvent(int32_t type, const ui::TouchSet& touches, ui::Event* event);
};
