#pragma once

#include "platform-shims/uikit/UIView.h"

#include <cstdint>

// The root view controller: full screen, status bar hidden, rotations forwarded to the
// platform bridge. Its view is the game's View. Main thread only.
class ViewController : public ui::ViewController {
public:
    // The screen edges whose system gestures wait for a second swipe: top, left, bottom, right.
    static constexpr uint32_t ALL_EDGES = 15;

    bool shouldAutorotate() const { return true; }
    bool prefersStatusBarHidden() const { return true; }
    uint32_t preferredScreenEdgesDeferringSystemGestures() const { return ALL_EDGES; }
    bool prefersHomeIndicatorAutoHidden() const { return false; }

    // Size in points: the bridge hears of it, and the view's Metal layer is resized to pixels.
    void viewWillTransitionToSize(CGSize size,
                                  ui::ViewControllerTransitionCoordinator* coordinator) override;
};
