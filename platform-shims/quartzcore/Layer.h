#pragma once

#include "platform-shims/coregraphics/CGGeometry.h"
#include "platform-shims/metal/MTLCommandBuffer.h"
#include "platform-shims/metal/MTLPixelFormat.h"
#include "platform-shims/metal/MTLResource.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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

class MetalLayer;

// What a drawable knows of its layer: the layer, until the layer goes (a present may still be
// in flight on the completion thread then).
struct MetalLayerLink {
    std::mutex mutex;
    MetalLayer* layer{nullptr};
};

// One image of a Metal layer's pool: its texture can be drawn into and read back. Back in the
// pool once presented and no longer referenced.
class MetalDrawable final : public mtl::Drawable {
public:
    MetalDrawable(std::shared_ptr<MetalLayerLink> link, std::shared_ptr<mtl::Texture> texture);
    const std::shared_ptr<mtl::Texture>& texture() const { return _texture; }
    void present() override;

private:
    std::shared_ptr<MetalLayerLink> _link;
    std::shared_ptr<mtl::Texture> _texture;
};

// A layer that Metal draws into. Its drawables are _drawableSize pixels of _pixelFormat (the
// bounds in pixels while no drawable size is set), from a pool of three.
class MetalLayer : public Layer {
public:
    static constexpr size_t MAX_DRAWABLES = 3;

    MetalLayer();
    ~MetalLayer() override;

    mtl::PixelFormat pixelFormat() const { return _pixelFormat; }
    void setPixelFormat(mtl::PixelFormat format) { _pixelFormat = format; }
    const std::shared_ptr<mtl::Device>& device() const { return _device; }
    void setDevice(std::shared_ptr<mtl::Device> device) { _device = std::move(device); }
    CGSize drawableSize() const { return _drawableSize; }
    void setDrawableSize(const CGSize& size) { _drawableSize = size; }
    bool framebufferOnly() const { return _framebufferOnly; }
    void setFramebufferOnly(bool only) { _framebufferOnly = only; }
    bool presentsWithTransaction() const { return _presentsWithTransaction; }
    void setPresentsWithTransaction(bool flag) { _presentsWithTransaction = flag; }

    // The next free drawable; waits up to one second for one to come back to the pool, then
    // answers nil, as the platform does. Any thread.
    std::shared_ptr<MetalDrawable> nextDrawable();

    // Observation for tests: how many drawables were presented, and the texture of the last.
    uint64_t presentedCount() const;
    std::shared_ptr<mtl::Texture> lastPresentedTexture() const;

private:
    friend class MetalDrawable;
    void drawablePresented(const std::shared_ptr<mtl::Texture>& texture);

    mtl::PixelFormat _pixelFormat{mtl::PixelFormat::BGRA8Unorm};
    std::shared_ptr<mtl::Device> _device;
    CGSize _drawableSize{};
    bool _framebufferOnly{true};
    bool _presentsWithTransaction{false};

    std::shared_ptr<MetalLayerLink> _link;
    mutable std::mutex _mutex;
    std::condition_variable _returned;
    std::vector<std::shared_ptr<MetalDrawable>> _pool;
    uint64_t _presentedCount{0};
    std::shared_ptr<mtl::Texture> _lastPresented;
};

} // namespace ca
