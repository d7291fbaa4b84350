#pragma once

#include "platform-shims/uikit/UIView.h"

#include <cstdint>
#include <memory>

namespace ca {
class MetalLayer;
}
namespace mtl {
class Device;
}
namespace ks {
class BasePlatform;
}

// The game view: a Metal layer the graphics device draws into, and the source of the engine's
// touch events. Main thread only.
class View : public ui::View {
public:
    // initWithFrame:
    explicit View(const CGRect& frame);
    ~View() override;

    ca::MetalLayer* metalLayer();
    const std::shared_ptr<mtl::Device>& device() const { return _device; }

    bool preventTouch() const { return _preventTouch; }
    void setPreventTouchEvent(bool flag) { _preventTouch = flag; }

    void touchesBegan(const ui::TouchSet& touches, ui::Event* event) override;
    void touchesMoved(const ui::TouchSet& touches, ui::Event* event) override;
    void touchesEnded(const ui::TouchSet& touches, ui::Event* event) override;
    void touchesCancelled(const ui::TouchSet& touches, ui::Event* event) override;

    void dispatchTouchEvent(int32_t type, const ui::TouchSet& touches, ui::Event* event);

    // One engine touch event of the given type (0 began, 1 moved, 2 ended, 3 cancelled) for
    // window 1, one entry per touch in enumeration order. Another type is logged and dropped.
    static void broadcastTouches(int32_t type, const ui::TouchSet& touches);

protected:
    std::shared_ptr<ca::Layer> makeLayer() const override;

private:
    ks::BasePlatform* _platform;
    bool _preventTouch{false};
    std::shared_ptr<mtl::Device> _device;
};
