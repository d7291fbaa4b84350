#pragma once

// Cameras on the recording device (with the render core's owner for it): a device whose
// clip-space conventions a test sets, a swapchain with a settable surface transform, a render
// window over it, and a camera posed by a node.

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/RenderWindow.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/scene/NodeBuilders.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kstest {

// The device's clip-space conventions.
struct ClipSpace {
    float minZ{-1.0F};
    float signY{1.0F};       // clipSpaceSignY
    float screenSignY{1.0F}; // screenSpaceSignY
};

class SceneDevice {
public:
    explicit SceneDevice(const ClipSpace& clip = ClipSpace()) {
        device = std::make_unique<ks::gfx::test::RecordingDevice>();
        device->configure = [clip](ks::gfx::test::RecordingDevice& d) { apply(d, clip); };
        EXPECT_TRUE(device->initialize(ks::gfx::DeviceInfo()));
        renderCore = std::make_unique<ks::RenderCore>(device.get());
    }
    ~SceneDevice() {
        renderCore.reset();
        for (ks::gfx::Swapchain* swapchain : swapchains) {
            swapchain->destroy();
            delete swapchain;
        }
        device->destroy();
    }
    SceneDevice(const SceneDevice&) = delete;
    SceneDevice& operator=(const SceneDevice&) = delete;

    void setClipSpace(const ClipSpace& clip) { apply(*device, clip); }

    // A swapchain of that size, turned by the transform given to resize.
    ks::gfx::Swapchain* makeSwapchain(uint32_t width, uint32_t height,
                                      ks::gfx::SurfaceTransform transform, uint32_t windowId = 7) {
        ks::gfx::SwapchainInfo info;
        info.windowId = windowId;
        info.width = width;
        info.height = height;
        ks::gfx::Swapchain* swapchain = device->createSwapchain(info);
        swapchain->resize(width, height, transform);
        swapchains.push_back(swapchain);
        return swapchain;
    }

    // Turns a swapchain as the platform would, keeping its size.
    static void turn(ks::gfx::Swapchain* swapchain, ks::gfx::SurfaceTransform transform) {
        swapchain->resize(swapchain->getWidth(), swapchain->getHeight(), transform);
    }

    // A window of that size; with a swapchain when one is given.
    ks::IntrusivePtr<ks::scene::RenderWindow> makeWindow(uint32_t width, uint32_t height,
                                                         ks::gfx::Swapchain* swapchain = nullptr) {
        ks::IntrusivePtr<ks::scene::RenderWindow> window = new ks::scene::RenderWindow();
        ks::scene::IRenderWindowInfo info;
        info.width = width;
        info.height = height;
        info.swapchain = swapchain;
        window->initialize(device.get(), info);
        return window;
    }

    // An initialised camera (perspective unless told otherwise) on a window, posed by a node.
    ks::IntrusivePtr<ks::scene::Camera> makeCamera(
        ks::scene::RenderWindow* window, ks::Node* node,
        uint32_t projection = ks::scene::Camera::PROJECTION_PERSPECTIVE, uint32_t priority = 0) {
        ks::IntrusivePtr<ks::scene::Camera> camera = new ks::scene::Camera(device.get());
        ks::scene::ICameraInfo info;
        info.name = "camera";
        info.node = node;
        info.projection = projection;
        info.window = window;
        info.priority = priority;
        camera->initialize(info);
        return camera;
    }

    std::unique_ptr<ks::gfx::test::RecordingDevice> device;
    std::unique_ptr<ks::RenderCore> renderCore;
    std::vector<ks::gfx::Swapchain*> swapchains;

private:
    static void apply(ks::gfx::test::RecordingDevice& d, const ClipSpace& clip) {
        d.capabilities().clipSpaceMinZ = clip.minZ;
        d.capabilities().clipSpaceSignY = clip.signY;
        d.capabilities().screenSpaceSignY = clip.screenSignY;
    }
};

} // namespace kstest
