#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ks::gfx {
class Device;
class Swapchain;
} // namespace ks::gfx

namespace ks::scene {

class Camera;

// What a window is made from. So far only the size, the title and the swapchain are read.
struct IRenderWindowInfo {
    std::optional<std::string> title;
    uint32_t width{0};
    uint32_t height{0};
    gfx::Swapchain* swapchain{nullptr};
};

// A render target of cameras, which it keeps in ascending priority order. For now it holds its
// size, its swapchain and its cameras; render pass, targets and framebuffer come later. Main
// thread only.
class RenderWindow final : public RefCounted {
public:
    RenderWindow();
    ~RenderWindow() override;
    RenderWindow(const RenderWindow&) = delete;
    RenderWindow& operator=(const RenderWindow&) = delete;

    // Takes the title, the swapchain and the size of the description.
    bool initialize(gfx::Device* device, const IRenderWindowInfo& info);

    // Keeps one entry per camera, sorted by priority; equal priorities keep their attach order.
    void attachCamera(Camera* camera);
    // Removes the first entry of that camera; an absent one changes nothing.
    void detachCamera(Camera* camera);
    void sortCameras();

    uint32_t getWidth() const { return _width; }
    uint32_t getHeight() const { return _height; }
    gfx::Swapchain* getSwapchain() const { return _swapchain; }
    const std::string& getTitle() const { return _title; }
    const std::vector<IntrusivePtr<Camera>>& getCameras() const { return _cameras; }
    bool isRenderWindowResized() const { return _renderWindowResized; }
    void setRenderWindowResizeHandled() { _renderWindowResized = false; }

private:
    uint32_t _width{1};
    uint32_t _height{1};
    gfx::Swapchain* _swapchain{nullptr}; // not owned
    std::string _title;
    std::vector<IntrusivePtr<Camera>> _cameras;
    bool _renderWindowResized{true};
};

} // namespace ks::scene
