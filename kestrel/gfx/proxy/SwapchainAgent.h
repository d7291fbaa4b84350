#pragma once

#include "kestrel/gfx/base/GFXSwapchain.h"

#include <cstdint>

namespace ks::gfx {

// Main-thread face of a backend swapchain. Every operation but destroy waits for the render
// thread, then mirrors the backend's textures, generation and surface transform.
class SwapchainAgent final : public Swapchain {
public:
    explicit SwapchainAgent(Swapchain* actor);
    ~SwapchainAgent() override;

    Swapchain* getActor() const { return _actor; }

protected:
    void doInit(const SwapchainInfo& info) override;
    void doDestroy() override;
    void doResize(uint32_t width, uint32_t height, SurfaceTransform transform) override;
    void doDestroySurface() override;
    void doCreateSurface(void* windowHandle) override;

private:
    void mirrorTextures();
    void refreshTextures();

    Swapchain* _actor{nullptr};
};

} // namespace ks::gfx
