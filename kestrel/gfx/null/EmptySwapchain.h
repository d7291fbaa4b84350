#pragma once

#include "kestrel/gfx/base/GFXSwapchain.h"

namespace ks::gfx {

class EmptySwapchain final : public Swapchain {
protected:
    void doInit(const SwapchainInfo& info) override;
    void doDestroy() override;
    void doResize(uint32_t width, uint32_t height, SurfaceTransform transform) override;
    void doDestroySurface() override {}
    void doCreateSurface(void* /*windowHandle*/) override {}
};

} // namespace ks::gfx
