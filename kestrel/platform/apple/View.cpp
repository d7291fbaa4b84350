/*
 * Sets up the Metal layer that the game renders into and turns UIKit touches into engine touch
 * events. The constructor sizes the layer in physical pixels and gives it the default device. The
 * four touch overrides pass a type through dispatchTouchEvent to broadcastTouches, which builds
 * one event from the whole set and broadcasts it, unless _preventTouch holds it back.
 */
#include "kestrel/platform/apple/View.h"

#include "kestrel/foundation/Events.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/platform/BasePlatform.h"
#include "platform-shims/metal/MTLDevice.h"
#include "platform-shims/quartzcore/Layer.h"
#include "platform-shims/uikit/UIScreen.h"

View::View(const CGRect& frame) : ui::View(frame), _platform(ks::BasePlatform::getPlatform()) {
    (void)_platform;
    const auto scale = static_cast<float>(ui::Screen::mainScreen()->nativeScale());
    setContentScaleFactor(scale);
    ca::MetalLayer* layer = metalLayer();
    layer->setPixelFormat(mtl::PixelFormat::BGRA8Unorm);
    _device = mtl::CreateSystemDefaultDevice();
    layer->setDevice(_device);
    // The drawable is measured in pixels, the frame in points: 375 x 812 points at scale 3 give
    // 1125 x 2436. Fractions are cut off.
    layer->setDrawableSize(CGSizeMake(static_cast<int>(frame.size.width * scale),
                                      static_cast<int>(frame.size.height * scale)));
}

View::~View() = default;

std::shared_ptr<ca::Layer> View::makeLayer() const { return std::make_shared<ca::MetalLayer>(); }

// The cast holds because makeLayer creates a ca::MetalLayer; change the two together.
ca::MetalLayer* View::metalLayer() { return static_cast<ca::MetalLayer*>(layer()); }

void View::touchesBegan(const ui::TouchSet& touches, ui::Event* event) {
    if (!_preventTouch) dispatchTouchEvent(ks::TouchEvent::BEGAN, touches, event);
}

void View::touchesMoved(const ui::TouchSet& touches, ui::Event* event) {
    if (!_preventTouch) dispatchTouchEvent(ks::TouchEvent::MOVED, touches, event);
}

void View::touchesEnded(const ui::TouchSet& touches, ui::Event* event) {
    if (!_preventTouch) dispatchTouchEvent(ks::TouchEvent::ENDED, touches, event);
}

void View::touchesCancelled(const ui::TouchSet& touches, ui::Event* event) {
    if (!_preventTouch) dispatchTouchEvent(ks::TouchEvent::CANCELLED, touches, event);
}

void View::dispatchTouchEvent(int32_t type, const ui::TouchSet& touches, ui::Event* /*event*/) {
    broadcastTouches(type, touches);
}

void View::broadcastTouches(int32_t type, const ui::TouchSet& touches) {
    // The range test relies on the four types being consecutive, from BEGAN to CANCELLED.
    if (type < ks::TouchEvent::BEGAN || type > ks::TouchEvent::CANCELLED) {
        KS_LOG_ERROR("Touch event of unknown type %d dropped", type);
        return;
    }
    ks::TouchEvent touchEvent;
    touchEvent.type = type;
    touchEvent.windowId = 1;
    touchEvent.touches.reserve(touches.size());
    for (const ui::Touch* touch : touches) {
        // Null entries are skipped, so the event may hold fewer touches than were reserved.
        if (!touch) continue;
        const CGPoint location = touch->locationInView(touch->view());
        // The touch object stays the same for one finger: its address names the finger.
        const auto index =
            static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(touch)));
        touchEvent.touches.push_back(
            {static_cast<float>(location.x), static_cast<float>(location.y), index});
    }
    ks::events::Touch::broadcast(touchEvent);
}
