/*
 * Hands out drawables from a small pool and records what was presented. Callers of nextDrawable
 * share the pool under the layer's mutex, and a drawable counts as free when the pool holds the
 * only reference to it. A present travels from the drawable through the shared link to the layer,
 * which stores the texture and wakes waiting callers. Locks are taken in the order link, then
 * layer.
 */
#include "platform-shims/quartzcore/Layer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace ca {

MetalDrawable::MetalDrawable(std::shared_ptr<MetalLayerLink> link,
                             std::shared_ptr<mtl::Texture> texture)
    : _link(std::move(link)), _texture(std::move(texture)) {}

void MetalDrawable::present() {
    // Held through the whole callback, so the layer's destructor waits for a running present; a
    // later one finds null and does nothing.
    std::lock_guard<std::mutex> lock(_link->mutex);
    if (_link->layer != nullptr) _link->layer->drawablePresented(_texture);
}

MetalLayer::MetalLayer() : _link(std::make_shared<MetalLayerLink>()) { _link->layer = this; }

MetalLayer::~MetalLayer() {
    // A drawable still in flight must not call back into a gone layer.
    std::lock_guard<std::mutex> lock(_link->mutex);
    _link->layer = nullptr;
}

std::shared_ptr<MetalDrawable> MetalLayer::nextDrawable() {
    std::shared_ptr<mtl::Device> device = _device ? _device : mtl::CreateSystemDefaultDevice();
    if (!device || _pixelFormat == mtl::PixelFormat::Invalid) return nullptr;
    CGSize size = _drawableSize;
    // One non-positive dimension is enough to take both from the frame. A frame of 100.5 by 50
    // points at scale 3 gives 301.5 by 150, floored to 301 by 150; the minimum is 1 by 1.
    if (size.width <= 0 || size.height <= 0) {
        size =
            CGSizeMake(frame().size.width * contentsScale(), frame().size.height * contentsScale());
    }
    const auto width = static_cast<uint64_t>(std::max(1.0, std::floor(double(size.width))));
    const auto height = static_cast<uint64_t>(std::max(1.0, std::floor(double(size.height))));

    std::unique_lock<std::mutex> lock(_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        // Free: only the pool holds it (presented and released by the engine).
        for (auto& drawable : _pool) {
            // The count cannot rise from one behind our back: new references are handed out here,
            // under the mutex. Returning copies the pointer, which marks the drawable as taken.
            if (drawable.use_count() != 1) continue;
            const auto& texture = drawable->texture();
            if (texture->width() != width || texture->height() != height ||
                texture->pixelFormat() != _pixelFormat) {
                // A free drawable of an old size or format gives up its slot. It is only nulled
                // here, as erasing would upset the loop; a busy one is checked once it comes back.
                drawable.reset();
                continue;
            }
            return drawable;
        }
        _pool.erase(std::remove(_pool.begin(), _pool.end(), nullptr), _pool.end());
        if (_pool.size() < MAX_DRAWABLES) {
            mtl::TextureDescriptor desc =
                mtl::TextureDescriptor::texture2DDescriptor(_pixelFormat, width, height, false);
            desc.usage = mtl::TextureUsageRenderTarget |
                         (_framebufferOnly ? 0 : mtl::TextureUsageShaderRead);
            std::shared_ptr<mtl::Texture> texture = device->newTextureWithDescriptor(desc);
            if (!texture) return nullptr;
            texture->setPresentable();
            _pool.push_back(std::make_shared<MetalDrawable>(_link, std::move(texture)));
            return _pool.back();
        }
        // Presents notify; a drawable dropped without presenting is seen at the next poll.
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        _returned.wait_for(lock, std::chrono::milliseconds(2));
    }
}

void MetalLayer::drawablePresented(const std::shared_ptr<mtl::Texture>& texture) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_presentedCount;
        // Keeps the texture, not the drawable, so the drawable's count can still fall to one.
        _lastPresented = texture;
    }
    _returned.notify_all();
}

uint64_t MetalLayer::presentedCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _presentedCount;
}

std::shared_ptr<mtl::Texture> MetalLayer::lastPresentedTexture() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _lastPresented;
}

} // namespace ca
