#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/gfx/base/GFXDef-common.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ks::gfx {
class Device;
class Framebuffer;
class RenderPass;
class Swapchain;
class Texture;
} // namespace ks::gfx

namespace ks::scene {

class Camera;

struct IRenderWindowInfo {
    std::optional<std::string> title;
    uint32_t width{0};
    uint32_t height{0};
    gfx::RenderPassInfo renderPassInfo;
    gfx::Swapchain* swapchain{nullptr};
    // The two halves of a platform texture handle, used only behind flag bit 8.
    std::optional<uint32_t> externalResLow;
    std::optional<uint32_t> externalResHigh;
    std::optional<gfx::TextureFlagBit> externalFlag;
};

// Device orientation in degrees to the swapchain surface transform.
extern const std::unordered_map<int32_t, gfx::SurfaceTransform> orientationToSurfaceTransform;

// Where swapchain windows read the device orientation (degrees) when they resize. The scene does
// not link the platform, so whoever owns the platform installs it; without one it is 0.
using DeviceOrientationSource = int32_t (*)();
void setDeviceOrientationSource(DeviceOrientationSource source);

// A render target of cameras, which it keeps in ascending priority order: a render pass, the
// textures it draws into (its own, or a swapchain's) and the framebuffer over them. Main thread
// only.
class RenderWindow final : public RefCounted {
public:
    RenderWindow();
    ~RenderWindow() override;
    RenderWindow(const RenderWindow&) = delete;
    RenderWindow& operator=(const RenderWindow&) = delete;

    // Whatever the device returns is stored; true. False without a device (nothing changes).
    bool initialize(gfx::Device* device, const IRenderWindowInfo& info);
    void destroy();
    void resize(uint32_t width, uint32_t height);

    // Appends the enabled cameras, each updated first; the list is not cleared.
    void extractRenderCameras(std::vector<Camera*>& cameras);
    // Keeps one entry per camera, sorted by priority; equal priorities keep their attach order.
    void attachCamera(Camera* camera);
    // Removes the first entry of that camera; an absent one changes nothing.
    void detachCamera(Camera* camera);
    void clearCameras();
    void sortCameras();

    void onNativeWindowDestroy(uint32_t windowId);
    // The system window of that id came back: its new native handle gets a fresh surface.
    void onNativeWindowResume(uint32_t windowId);

    uint32_t getWidth() const { return _width; }
    uint32_t getHeight() const { return _height; }
    gfx::Swapchain* getSwapchain() const { return _swapchain; }
    gfx::Framebuffer* getFramebuffer() const { return _framebuffer.get(); }
    gfx::RenderPass* getRenderPass() const { return _renderPass.get(); }
    gfx::Texture* getDepthStencilTexture() const { return _depthStencilTexture.get(); }
    const std::vector<IntrusivePtr<gfx::Texture>>& getColorTextures() const {
        return _colorTextures;
    }
    const std::string& getTitle() const { return _title; }
    const std::vector<IntrusivePtr<Camera>>& getCameras() const { return _cameras; }
    uint32_t getRenderWindowId() const { return _renderWindowId; }
    const std::string& getColorName() const { return _colorName; }
    const std::string& getDepthStencilName() const { return _depthStencilName; }
    bool isRenderWindowResized() const { return _renderWindowResized; }
    void setRenderWindowResizeHandled() { _renderWindowResized = false; }

    // The cameras that name this window: they read null once it goes (it holds them by count,
    // so they cannot hold it).
    WeakLinks& weakLinks() { return _weakLinks; }

private:
    void generateFrameBuffer();

    gfx::Device* _device{nullptr};
    uint32_t _width{1};
    uint32_t _height{1};
    gfx::Swapchain* _swapchain{nullptr}; // not owned
    std::string _title;
    IntrusivePtr<gfx::RenderPass> _renderPass;
    IntrusivePtr<gfx::Texture> _depthStencilTexture;
    IntrusivePtr<gfx::Framebuffer> _framebuffer;
    std::vector<IntrusivePtr<Camera>> _cameras;
    std::vector<IntrusivePtr<gfx::Texture>> _colorTextures;
    uint32_t _renderWindowId{0};
    bool _renderWindowResized{true};
    std::string _colorName;
    std::string _depthStencilName;
    WeakLinks _weakLinks; // last: cleared first as the window goes
};

} // namespace ks::scene
