#pragma once

#include "platform-shims/coregraphics/CGGeometry.h"
#include "platform-shims/uikit/UIApplication.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace ca {
class Layer;
}

namespace ui {

class View;

struct EdgeInsets {
    CGFloat top = 0, left = 0, bottom = 0, right = 0;
};

enum class TouchPhase : int { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Cancelled = 4 };

// One finger on the screen: the same object from the finger's touch-down to its lift.
class Touch {
public:
    Touch(View* view, CGPoint location) : _view(view), _location(location) {}
    Touch(const Touch&) = delete;
    Touch& operator=(const Touch&) = delete;

    View* view() const { return _view; }
    TouchPhase phase() const { return _phase; }
    // In the coordinates of `view`, or of the touch's own view when null.
    CGPoint locationInView(const View* view) const;

    void update(TouchPhase phase, CGPoint location) {
        _phase = phase;
        _location = location;
    }

private:
    View* _view;
    CGPoint _location; // in _view's coordinates
    TouchPhase _phase{TouchPhase::Began};
};

// The touches of one callback, in enumeration order.
using TouchSet = std::vector<Touch*>;

class Event {
public:
    double timestamp() const { return _timestamp; }
    void setTimestamp(double seconds) { _timestamp = seconds; }

private:
    double _timestamp{0.0};
};

// A rectangle of the screen with its backing layer. Main thread only.
class View {
public:
    explicit View(const CGRect& frame);
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    virtual ~View();

    CGRect frame() const { return _frame; }
    void setFrame(const CGRect& frame);
    CGRect bounds() const { return CGRectMake(0, 0, _frame.size.width, _frame.size.height); }

    // Made on first use by makeLayer(), the view's layer class.
    ca::Layer* layer();

    // Points to layer pixels; a new view takes the main screen's scale.
    CGFloat contentScaleFactor() const { return _contentScaleFactor; }
    void setContentScaleFactor(CGFloat scale);

    bool isMultipleTouchEnabled() const { return _multipleTouchEnabled; }
    void setMultipleTouchEnabled(bool enabled) { _multipleTouchEnabled = enabled; }

    // A full-screen view on a notched phone in portrait: status bar and home indicator.
    EdgeInsets safeAreaInsets() const { return _safeAreaInsets; }
    void setSafeAreaInsets(const EdgeInsets& insets) { _safeAreaInsets = insets; }

    // Touch callbacks: only the touches that changed in that phase.
    virtual void touchesBegan(const TouchSet& touches, Event* event);
    virtual void touchesMoved(const TouchSet& touches, Event* event);
    virtual void touchesEnded(const TouchSet& touches, Event* event);
    virtual void touchesCancelled(const TouchSet& touches, Event* event);

protected:
    virtual std::shared_ptr<ca::Layer> makeLayer() const;

private:
    CGRect _frame;
    std::shared_ptr<ca::Layer> _layer;
    CGFloat _contentScaleFactor;
    bool _multipleTouchEnabled{false};
    EdgeInsets _safeAreaInsets{47, 0, 34, 0};
};

// Handed to the animations and completions of a transition.
class ViewControllerTransitionCoordinatorContext {
public:
    explicit ViewControllerTransitionCoordinatorContext(double duration) : _duration(duration) {}
    double transitionDuration() const { return _duration; }
    bool isCancelled() const { return false; }

private:
    double _duration;
};

// An interface transition (a rotation) in progress. Animations run with the transition; the
// completions run once it has finished, on the main queue.
class ViewControllerTransitionCoordinator {
public:
    using Block = std::function<void(ViewControllerTransitionCoordinatorContext*)>;

    explicit ViewControllerTransitionCoordinator(double duration) : _context(duration) {}

    // Either block may be empty. True: the transition will run them.
    bool animateAlongsideTransition(Block animation, Block completion);

    // The system's side.
    void runAnimations();
    void runCompletions();

private:
    ViewControllerTransitionCoordinatorContext _context;
    std::vector<Block> _animations;
    std::vector<Block> _completions;
};

class ViewController {
public:
    ViewController() = default;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;
    virtual ~ViewController() = default;

    View* view() const { return _view.get(); }
    void setView(std::shared_ptr<View> view) { _view = std::move(view); }

    // Called before the interface changes size (rotation); size in points.
    virtual void viewWillTransitionToSize(CGSize size,
                                          ViewControllerTransitionCoordinator* coordinator);

private:
    std::shared_ptr<View> _view;
};

class Window : public View {
public:
    explicit Window(const CGRect& frame) : View(frame) {}

    ViewController* rootViewController() const { return _rootViewController.get(); }
    void setRootViewController(std::shared_ptr<ViewController> controller);
    void makeKeyAndVisible() { _keyAndVisible = true; }
    bool isKeyWindow() const { return _keyAndVisible; }

    // What the system does when the device turns: the root controller hears of the new size,
    // then the interface orientation, screen bounds and views change, animations run, and the
    // completions follow `duration` seconds later on the main queue.
    void transitionToSize(CGSize size, InterfaceOrientation orientation, double duration);

private:
    std::shared_ptr<ViewController> _rootViewController;
    bool _keyAndVisible{false};
};

} // namespace ui

namespace shim {

// Plays the system's part for fingers on a view: each call is one touch callback of the view
// with the touches of the fingers named. A finger's touch object lives from its Began to its
// Ended or Cancelled. Fingers unknown to a Moved, Ended or Cancelled call are skipped, and a
// Began for a finger already down is skipped too.
class TouchInjector {
public:
    struct Finger {
        int id;
        CGPoint location; // in the view's coordinates
    };

    explicit TouchInjector(ui::View* view) : _view(view) {}
    void send(ui::TouchPhase phase, const std::vector<Finger>& fingers);
    ui::Touch* touchOf(int finger) const;

private:
    ui::View* _view;
    std::map<int, std::unique_ptr<ui::Touch>> _down;
    ui::Event _event;
};

} // namespace shim
