/*
 * Checks how views receive touches, how a view sets up its layer and how a window rotation reaches
 * its controller. Touches are fed in by finger number through an injector, and a recording view
 * keeps what arrived for later comparison. The rotation test runs on virtual time and steps the
 * main run loop itself. The screen, the application and the clock are shared by the process, so
 * the tests that depend on them reset them first, and the rotation test restores them at its end.
 */
#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/foundation/RunLoop.h"
#include "platform-shims/quartzcore/Layer.h"
#include "platform-shims/uikit/UIApplication.h"
#include "platform-shims/uikit/UIScreen.h"
#include "platform-shims/uikit/UIView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One call of a touch handler. The pointers serve to compare identity and are not followed after
// the call. The locations are copied during the call, because the same touch object moves on with
// its finger.
struct Delivery {
    std::string phase;
    std::vector<ui::Touch*> touches;
    std::vector<CGPoint> locations;
};

class RecordingView final : public ui::View {
public:
    using ui::View::View;
    void touchesBegan(const ui::TouchSet& t, ui::Event*) override { record("began", t); }
    void touchesMoved(const ui::TouchSet& t, ui::Event*) override { record("moved", t); }
    void touchesEnded(const ui::TouchSet& t, ui::Event*) override { record("ended", t); }
    void touchesCancelled(const ui::TouchSet& t, ui::Event*) override { record("cancelled", t); }

    std::vector<Delivery> deliveries;

private:
    // Each location is stored at the index of its touch and is given in this view's own
    // coordinates.
    void record(const char* phase, const ui::TouchSet& touches) {
        Delivery d{phase, touches, {}};
        for (ui::Touch* touch : touches) d.locations.push_back(touch->locationInView(this));
        deliveries.push_back(d);
    }
};

// Handlers tell fingers apart by the address of the touch object, so it must stay the same from
// began to ended or cancelled. Five sends give five deliveries, and each is compared with the two
// pointers seen in the first.
TEST(UIKitTouches, EachFingerKeepsOneTouchObjectFromDownToUp) {
    RecordingView view(CGRectMake(0, 0, 390, 844));
    shim::TouchInjector fingers(&view);
    fingers.send(ui::TouchPhase::Began, {{1, {10, 20}}, {2, {30, 40}}});
    fingers.send(ui::TouchPhase::Moved, {{1, {11, 21}}, {2, {31, 41}}});
    fingers.send(ui::TouchPhase::Ended, {{2, {32, 42}}});
    // The entry for the lifted finger is dropped, while finger 1 in the same call is still
    // delivered.
    fingers.send(ui::TouchPhase::Moved, {{1, {12, 22}}, {2, {0, 0}}}); // finger 2 is up
    fingers.send(ui::TouchPhase::Cancelled, {{1, {13, 23}}});

    ASSERT_EQ(view.deliveries.size(), 5U);
    const auto& began = view.deliveries[0];
    EXPECT_EQ(began.phase, "began");
    ASSERT_EQ(began.touches.size(), 2U);
    ui::Touch* first = began.touches[0];
    ui::Touch* second = began.touches[1];
    EXPECT_NE(first, second);
    EXPECT_EQ(began.locations[1].x, 30);

    EXPECT_EQ(view.deliveries[1].touches, (std::vector<ui::Touch*>{first, second}));
    EXPECT_EQ(view.deliveries[2].phase, "ended");
    EXPECT_EQ(view.deliveries[2].touches, (std::vector<ui::Touch*>{second}));
    EXPECT_EQ(view.deliveries[2].locations[0].y, 42);
    EXPECT_EQ(view.deliveries[3].touches, (std::vector<ui::Touch*>{first}));
    EXPECT_EQ(view.deliveries[4].phase, "cancelled");
    // Both ways of finishing, ended and cancelled, release the finger's touch object.
    EXPECT_EQ(fingers.touchOf(1), nullptr);
    EXPECT_EQ(fingers.touchOf(2), nullptr);
}

// A finger that never began has no touch object. The view must then get no call at all, not one
// with an empty set.
TEST(UIKitTouches, UnknownFingersSendNothing) {
    RecordingView view(CGRectMake(0, 0, 100, 100));
    shim::TouchInjector fingers(&view);
    fingers.send(ui::TouchPhase::Moved, {{7, {1, 1}}});
    fingers.send(ui::TouchPhase::Ended, {{7, {1, 1}}});
    EXPECT_TRUE(view.deliveries.empty());
}

TEST(UIKitView, LayerTakesTheViewScaleAndBounds) {
    // The view's starting scale of 3 is that of the reset screen, so changes left by another test
    // would break the check below.
    ui::Screen::mainScreen()->resetToDefaults();
    ui::View view(CGRectMake(10, 20, 390, 844));
    EXPECT_EQ(view.contentScaleFactor(), 3);
    view.setContentScaleFactor(2);
    EXPECT_EQ(view.layer()->contentsScale(), 2);
    // The layer is sized from the view's bounds, so its origin is 0 although the view itself sits
    // at 10, 20.
    EXPECT_EQ(view.layer()->frame().origin.x, 0);
    EXPECT_EQ(view.layer()->frame().size.height, 844);
}

// Logs the steps of a rotation in the order they happen. The callbacks capture this, so the
// controller has to live until the completion has run.
class TransitionController final : public ui::ViewController {
public:
    void viewWillTransitionToSize(CGSize size,
                                  ui::ViewControllerTransitionCoordinator* coordinator) override {
        log.push_back("will " + std::to_string(int(size.width)) + "x" +
                      std::to_string(int(size.height)));
        coordinator->animateAlongsideTransition(
            [this](auto*) { log.push_back("animate"); },
            [this](auto*) {
                // Read when the completion runs, not when the rotation starts, so the log shows
                // that the status bar orientation is up to date by then.
                const auto orientation =
                    ui::Application::sharedApplication()->statusBarOrientation();
                log.push_back("completed " + std::to_string(int(orientation)));
            });
    }
    std::vector<std::string> log;
};

TEST(UIKitWindow, RotationTellsTheControllerThenCompletesLater) {
    // With virtual time the wait below doesn't depend on the speed of the machine. Discarding the
    // main queue keeps blocks from earlier tests out of this one.
    shim::DispatchClock::setVirtual(true);
    shim::mainqueue::discardAll();
    ui::Screen::mainScreen()->resetToDefaults();
    ui::Application::sharedApplication()->resetToDefaults();

    ui::Window window(ui::Screen::mainScreen()->bounds());
    auto controller = std::make_shared<TransitionController>();
    controller->setView(std::make_shared<ui::View>(window.bounds()));
    window.setRootViewController(controller);
    window.makeKeyAndVisible();

    window.transitionToSize(CGSizeMake(844, 390), ui::InterfaceOrientation::LandscapeRight, 0.3);
    // By the time transitionToSize returns, the controller has been told, the animation block has
    // run, and the screen and view have their new sizes. Only the completion is still to come.
    EXPECT_EQ(controller->log, (std::vector<std::string>{"will 844x390", "animate"}));
    EXPECT_EQ(ui::Screen::mainScreen()->bounds().size.width, 844);
    EXPECT_EQ(controller->view()->frame().size.height, 390);

    // Half a second goes past the 0.3 second transition, so the completion is due within this run.
    ns::RunLoop::mainRunLoop()->runForSeconds(ns::DefaultRunLoopMode, 0.5);
    EXPECT_EQ(controller->log,
              (std::vector<std::string>{"will 844x390", "animate", "completed 3"}));

    // Later tests expect the portrait screen and real time.
    ui::Screen::mainScreen()->resetToDefaults();
    ui::Application::sharedApplication()->resetToDefaults();
    shim::DispatchClock::setVirtual(false);
}

} // namespace
