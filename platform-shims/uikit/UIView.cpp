/*
 * Implements views with lazily made layers, interface transitions, and the injection of touches
 * into a view. A view keeps its frame and scale itself and passes them to its layer once that
 * exists. Window::transitionToSize drives a rotation: it collects blocks from the root controller
 * in a coordinator, changes the geometry, runs the animations and queues the completions.
 * TouchInjector owns the touch objects and hands raw pointers to the view's callbacks.
 */
#include "platform-shims/uikit/UIView.h"

#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/quartzcore/Layer.h"
#include "platform-shims/uikit/UIScreen.h"

#include <algorithm>

namespace ui {

// Shifts the point by the difference of the two frame origins, taking both frames to share one
// coordinate space. A touch at (5, 5) in a view at (10, 20) is at (15, 15) for a view at (0, 10).
CGPoint Touch::locationInView(const View* view) const {
    if (!view || view == _view || !_view) return _location;
    const CGRect from = _view->frame();
    const CGRect to = view->frame();
    return CGPointMake(_location.x + from.origin.x - to.origin.x,
                       _location.y + from.origin.y - to.origin.y);
}

View::View(const CGRect& frame)
    : _frame(frame), _contentScaleFactor(Screen::mainScreen()->scale()) {}

View::~View() = default;

void View::setFrame(const CGRect& frame) {
    _frame = frame;
    // The layer gets the bounds, with origin (0, 0). If there is no layer yet, layer() applies the
    // current size when it makes one.
    if (_layer) _layer->setFrame(bounds());
}

// Creation waits for the first use because makeLayer is virtual, and a call from the View
// constructor would not reach a subclass override.
ca::Layer* View::layer() {
    if (!_layer) {
        _layer = makeLayer();
        _layer->setFrame(bounds());
        _layer->setContentsScale(_contentScaleFactor);
    }
    return _layer.get();
}

void View::setContentScaleFactor(CGFloat scale) {
    _contentScaleFactor = scale;
    layer()->setContentsScale(scale);
}

std::shared_ptr<ca::Layer> View::makeLayer() const { return std::make_shared<ca::Layer>(); }

void View::touchesBegan(const TouchSet& /*touches*/, Event* /*event*/) {}
void View::touchesMoved(const TouchSet& /*touches*/, Event* /*event*/) {}
void View::touchesEnded(const TouchSet& /*touches*/, Event* /*event*/) {}
void View::touchesCancelled(const TouchSet& /*touches*/, Event* /*event*/) {}

bool ViewControllerTransitionCoordinator::animateAlongsideTransition(Block animation,
                                                                     Block completion) {
    if (animation) _animations.push_back(std::move(animation));
    if (completion) _completions.push_back(std::move(completion));
    return true;
}

void ViewControllerTransitionCoordinator::runAnimations() {
    // The list is taken out before any block runs, so a block that registers another does not
    // disturb this loop, and a second call does not repeat these blocks.
    const std::vector<Block> blocks = std::move(_animations);
    _animations.clear();
    for (const Block& block : blocks) block(&_context);
}

void ViewControllerTransitionCoordinator::runCompletions() {
    const std::vector<Block> blocks = std::move(_completions);
    _completions.clear();
    for (const Block& block : blocks) block(&_context);
}

void ViewController::viewWillTransitionToSize(
    CGSize /*size*/, ViewControllerTransitionCoordinator* /*coordinator*/) {}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    _rootViewController = std::move(controller);
    if (_rootViewController && _rootViewController->view()) {
        _rootViewController->view()->setFrame(bounds());
    }
}

void Window::transitionToSize(CGSize size, InterfaceOrientation orientation, double duration) {
    auto coordinator = std::make_shared<ViewControllerTransitionCoordinator>(duration);
    // The controller is told first, while the screen, orientation and frames still hold their old
    // values; the blocks it registers run after the change.
    if (_rootViewController) _rootViewController->viewWillTransitionToSize(size, coordinator.get());

    Application::sharedApplication()->setStatusBarOrientation(orientation);
    const CGRect bounds = CGRectMake(0, 0, size.width, size.height);
    Screen::mainScreen()->setBounds(bounds);
    setFrame(bounds);
    if (_rootViewController && _rootViewController->view()) {
        _rootViewController->view()->setFrame(bounds);
    }
    coordinator->runAnimations();

    // A negative duration counts as zero; 0.5 seconds gives 500000000 nanoseconds.
    const auto delay = static_cast<int64_t>(std::max(0.0, duration) * double(NSEC_PER_SEC));
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delay), dispatch_get_main_queue(),
                   [coordinator] { coordinator->runCompletions(); });
}

} // namespace ui

namespace shim {

ui::Touch* TouchInjector::touchOf(int finger) const {
    const auto it = _down.find(finger);
    return it == _down.end() ? nullptr : it->second.get();
}

// Filters the fingers, updates their touches and makes at most one callback. With fingers 1 and 2
// down, Ended for 2 and 3 delivers one touch and leaves finger 1 down.
void TouchInjector::send(ui::TouchPhase phase, const std::vector<Finger>& fingers) {
    if (!_view) return;
    ui::TouchSet touches;
    for (const Finger& finger : fingers) {
        ui::Touch* touch = touchOf(finger.id);
        if (phase == ui::TouchPhase::Began) {
            if (touch) continue;
            auto created = std::make_unique<ui::Touch>(_view, finger.location);
            touch = created.get();
            // The raw pointer stays valid, since moving the unique_ptr into the map does not move
            // the touch itself.
            _down.emplace(finger.id, std::move(created));
        } else if (!touch) {
            continue;
        }
        touch->update(phase, finger.location);
        touches.push_back(touch);
    }
    if (touches.empty()) return;
    _event.setTimestamp(double(DispatchClock::now()) / double(NSEC_PER_SEC));
    switch (phase) {
    case ui::TouchPhase::Began: _view->touchesBegan(touches, &_event); break;
    case ui::TouchPhase::Moved:
    case ui::TouchPhase::Stationary: _view->touchesMoved(touches, &_event); break;
    case ui::TouchPhase::Ended: _view->touchesEnded(touches, &_event); break;
    case ui::TouchPhase::Cancelled: _view->touchesCancelled(touches, &_event); break;
    }
    // Touches are destroyed only after the callback, which still reads them; a view must not keep
    // their pointers beyond it.
    if (phase == ui::TouchPhase::Ended || phase == ui::TouchPhase::Cancelled) {
        for (const Finger& finger : fingers) _down.erase(finger.id);
    }
}

} // namespace shim
