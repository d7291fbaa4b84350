#pragma once

#include "kestrel/gfx/base/GFXSwapchain.h"

#include <memory>

namespace ca {
class MetalDrawable;
class MetalLayer;
} // namespace ca

namespace ks::gfx {

struct KSMTLGPUSwapchainObject;

// Binds the view's Metal layer and hands out one drawable per frame. The window handle is the
// game's view (a ui::View whose layer is a ca::MetalLayer). Render thread.
class KSMTLSwapchain final : public Swapchain {
public:
    KSMTLSwapchain();
    ~KSMTLSwapchain() override;

    std::shared_ptr<ca::MetalDrawable> currentDrawable() const;
    ca::MetalLayer* layer() const;
    // Asks the layer until it gives a drawable; without a layer there is none to wait for.
    void acquire();
    void releaseDrawable();

protected:
    void doInit(const SwapchainInfo& info) override;
    void doDestroy() override;
    void doResize(uint32_t width, uint32_t height, SurfaceTransform transform) override;
    void doDestroySurface() override;
    void doCreateSurface(void* windowHandle) override;

private:
    KSMTLGPUSwapchainObject* _gpuSwapchainObj{nullptr};
};

} // namespace ks::gfx
