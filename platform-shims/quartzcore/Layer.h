#pragma once

#include "platform-shims/coregraphics/CGGeometry.h"
#include "platform-shims/metal/MTLPixelFormat.h"

#include <memory>

namespace mtl {
class Device;
}

namespace ca {

// The backing store of a view: bounds in points and the scale to pixels.
class Layer {
public:
    Layer() = default;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    virtual ~Layer() = default;

    CGRect frame() const { return _frame; }
    void setFrame(const CGRect& frame) { _frame = frame; }
    CGFloat contentsScale() const { return _contentsScale; }
    void setContentsScale(CGFloat scale) { _contentsScale = scale; }

private:
    CGRect _frame{};
    CGFloat _contentsScale{1.0};
};

// A layer that Metal draws into. Its drawables are _drawableSize pixels of _pixelFormat.
class MetalLayer : public Layer {
public:
    mtl::PixelFormat pixelFormat() const { return _pixelFormat; }
    void setPixelFormat(mtl::PixelFormat format) { _pixelFormat = format; }
    const std::shared_ptr<mtl::Device>& device() const { return _device; }
    void setDevice(std::shared_ptr<mtl::Device> device) { _device = std::move(device); }
    CGSize drawableSize() const { return _drawableSize; }
    void setDrawableSize(const CGSize& size) { _drawableSize = size; }

private:
    mtl::PixelFormat _pixelFormat{mtl::PixelFormat::BGRA8Unorm};
    std::shared_ptr<mtl::Device> _device;
    CGSize _drawableSize{};
};

} // namespace ca
