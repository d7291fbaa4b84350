/*
 * Wraps a window's swapchain in a base class whose public calls forward to backend hooks. The base
 * itself sets the window id, handle and vsync mode; the transform, generation and two textures are
 * for the backend to fill, as the base does not write them. Width and height come from the colour
 * texture, so they follow whatever texture the backend puts there.
 */
#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXObject.h"
#include "kestrel/gfx/base/GFXTexture.h"

#include <cstdint>

namespace ks::gfx {

// Not reference-counted: deleted by its owner. Holds references on its two textures.
class Swapchain : public GFXObject {
public:
    Swapchain();
    ~Swapchain() override;

    void initialize(const SwapchainInfo& info);
    void destroy();
    void resize(uint32_t width, uint32_t height, SurfaceTransform transform) {
        doResize(width, height, transform);
    }
    void destroySurface() { doDestroySurface(); }
    // Passes the handle on without storing it; in the base, _windowHandle changes through
    // initialize, setWindowHandle and destroy.
    void createSurface(void* windowHandle) { doCreateSurface(windowHandle); }

    uint32_t getWindowId() const { return _windowId; }
    void* getWindowHandle() const { return _windowHandle; }
    void setWindowHandle(void* windowHandle) { _windowHandle = windowHandle; }
    VsyncMode getVSyncMode() const { return _vsyncMode; }
    SurfaceTransform getSurfaceTransform() const { return _surfaceTransform; }
    uint32_t getGeneration() const { return _generation; }
    Texture* getColorTexture() const { return _colorTexture.get(); }
    Texture* getDepthStencilTexture() const { return _depthStencilTexture.get(); }
    // Reads 0 while there is no colour texture, such as before initialize.
    uint32_t getWidth() const { return _colorTexture ? _colorTexture->getWidth() : 0; }
    uint32_t getHeight() const { return _colorTexture ? _colorTexture->getHeight() : 0; }

protected:
    virtual void doInit(const SwapchainInfo& info) = 0;
    virtual void doDestroy() = 0;
    virtual void doResize(uint32_t width, uint32_t height, SurfaceTransform transform) = 0;
    virtual void doDestroySurface() = 0;
    virtual void doCreateSurface(void* windowHandle) = 0;

    uint32_t _windowId{0};
    void* _windowHandle{nullptr};
    VsyncMode _vsyncMode{VsyncMode::RELAXED};
    SurfaceTransform _surfaceTransform{SurfaceTransform::IDENTITY};
    uint32_t _generation{0};
    IntrusivePtr<Texture> _colorTexture;
    IntrusivePtr<Texture> _depthStencilTexture;
};

} // namespace ks::gfx
