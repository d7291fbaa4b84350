/*
 * Checks RenderWindow against a test device: how its targets and framebuffer are made, resized,
 * refused and dropped, and how it deals with its swapchain and cameras. Offscreen tests build a
 * description with one helper, pass it to initialize and read back sizes, formats, usage bits and
 * attachments. Refusals are checked both by the captured log lines and by the window keeping its
 * former state. The orientation test installs a process-wide callback that reads a global, so it
 * must put both back at its end. A new window counts as resized, so tests that watch this mark for
 * a change clear it first.
 */
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/RenderWindow.h"
#include "tests/support/LogLines.h"
#include "tests/support/scene/CameraBuilders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using ks::gfx::Format;
using ks::gfx::SurfaceTransform;
using ks::gfx::Texture;
using ks::gfx::TextureFlagBit;
using ks::gfx::TextureUsageBit;
using ks::scene::Camera;
using ks::scene::IRenderWindowInfo;
using ks::scene::RenderWindow;
using kstest::SceneDevice;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

using WindowPtr = ks::IntrusivePtr<RenderWindow>;
using CameraPtr = ks::IntrusivePtr<Camera>;

// The orientation source is a plain function pointer and can carry no state, so the angle passes
// through this global. The swapchain test writes it before each resize.
int32_t gOrientation = 0;
int32_t currentOrientation() { return gOrientation; }

// Describes a window without a swapchain. Each entry of colors becomes one attachment in the same
// order, so texture i of the window later has the format colors[i]. Format::UNKNOWN as depth means
// no depth texture.
IRenderWindowInfo offscreen(uint32_t width, uint32_t height, std::vector<Format> colors,
                            Format depth) {
    IRenderWindowInfo info;
    info.title = "target";
    info.width = width;
    info.height = height;
    for (Format format : colors) {
        ks::gfx::ColorAttachment attachment;
        attachment.format = format;
        info.renderPassInfo.colorAttachments.push_back(attachment);
    }
    info.renderPassInfo.depthStencilAttachment.format = depth;
    return info;
}

uint32_t usage(const Texture* texture) { return uint32_t(texture->getInfo().usage); }

// Only the difference of the two ids is checked, since the first id depends on how many windows
// were made before. Names are built from the id: id 4 gives Color4 and DepthStencil4.
TEST(RenderWindow, IdsAndNamesCountUpAndANewWindowIsOneByOne) {
    WindowPtr first = new RenderWindow();
    WindowPtr second = new RenderWindow();
    EXPECT_EQ(second->getRenderWindowId(), first->getRenderWindowId() + 1);
    for (const WindowPtr& w : {first, second}) {
        const std::string id = std::to_string(w->getRenderWindowId());
        EXPECT_EQ(w->getColorName(), "Color" + id);
        EXPECT_EQ(w->getDepthStencilName(), "DepthStencil" + id);
        EXPECT_EQ(w->getWidth(), 1U);
        EXPECT_EQ(w->getHeight(), 1U);
        EXPECT_TRUE(w->isRenderWindowResized());
    }
}

TEST(RenderWindow, OffscreenTargetsAndFramebuffer) {
    SceneDevice scene;
    WindowPtr window = new RenderWindow();
    window->initialize(scene.device.get(),
                       offscreen(64, 32, {Format::RGBA8, Format::RGBA16F}, Format::DEPTH_STENCIL));
    ASSERT_EQ(window->getColorTextures().size(), 2U);
    const Texture* color = window->getColorTextures()[1].get();
    EXPECT_EQ(color->getFormat(), Format::RGBA16F);
    // 0x15 is 0x10 + 0x4 + 0x1 and the depth texture's 0x24 below is 0x20 + 0x4, so the two kinds
    // of target share just the 0x4 bit. Comparing for equality also fails on an extra bit.
    EXPECT_EQ(usage(color), 0x15U);
    EXPECT_EQ(color->getWidth(), 64U);
    EXPECT_EQ(color->getInfo().flags, TextureFlagBit::NONE);
    ASSERT_NE(window->getDepthStencilTexture(), nullptr);
    EXPECT_EQ(usage(window->getDepthStencilTexture()), 0x24U);
    EXPECT_EQ(window->getTitle(), "target");

    const ks::gfx::Framebuffer* fb = window->getFramebuffer();
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->getRenderPass(), window->getRenderPass());
    EXPECT_THAT(fb->getColorTextures(), ElementsAre(window->getColorTextures()[0].get(),
                                                    window->getColorTextures()[1].get()));
    EXPECT_EQ(fb->getDepthStencilTexture(), window->getDepthStencilTexture());

    window->resize(20, 10);
    EXPECT_EQ(window->getWidth(), 20U);
    EXPECT_EQ(window->getColorTextures()[0]->getHeight(), 10U);
    EXPECT_EQ(window->getDepthStencilTexture()->getWidth(), 20U);
    EXPECT_NE(window->getFramebuffer(), fb); // rebuilt over the resized textures

    // Whoever still holds the window's framebuffer finds it naming none of the textures that go.
    const ks::IntrusivePtr<ks::gfx::Framebuffer> held = window->getFramebuffer();
    // The reference in held keeps the framebuffer object alive past this call, so its emptied
    // state can be read. The window drops its textures and framebuffer here but keeps its last
    // size, still 20 wide.
    window->destroy();
    EXPECT_TRUE(window->getColorTextures().empty());
    EXPECT_EQ(window->getFramebuffer(), nullptr);
    EXPECT_TRUE(held->getColorTextures().empty());
    EXPECT_EQ(held->getDepthStencilTexture(), nullptr);
    EXPECT_EQ(held->getRenderPass(), nullptr);
    EXPECT_EQ(window->getWidth(), 20U);

    // No depth format: no depth texture, a colour-only framebuffer.
    WindowPtr flat = new RenderWindow();
    flat->initialize(scene.device.get(), offscreen(8, 8, {Format::RGBA8}, Format::UNKNOWN));
    EXPECT_EQ(flat->getDepthStencilTexture(), nullptr);
    EXPECT_EQ(flat->getFramebuffer()->getDepthStencilTexture(), nullptr);
    EXPECT_EQ(flat->getFramebuffer()->getColorTextures().size(), 1U);
}

// The handle halves come from scripts: the device would read them as a platform texture, so a
// window never hands them on; flag 8 still reaches the textures' flags.
TEST(RenderWindow, ExternalResourceIsNeverHandedToTheDevice) {
    // An empty optional means the value is not given, which is a different case from 0.
    // expectedFlags is compared on each colour texture, while expectedLines counts the log lines
    // of the whole window.
    struct Case {
        const char* name;
        std::optional<uint32_t> flag;
        std::optional<uint32_t> low;
        std::optional<uint32_t> high;
        uint32_t expectedFlags;
        size_t expectedLines;
    };
    // In these rows the log line depends on bit 8 and the low half. 0x1 lacks bit 8, so the
    // textures get flags 0 and nothing is logged though both halves are given. 0x9 is 8 + 1 and
    // reaches the textures whole, with one line. The last row gives a high half alone: the flag
    // still passes, but no line is written.
    const Case cases[] = {
        {"no flag", std::nullopt, 5, 1, 0, 0},
        {"flag without bit 8", 0x1, 5, 1, 0, 0},
        {"low only", 0x8, 5, std::nullopt, 0x8, 1},
        {"both halves", 0x9, 5, 1, 0x9, 1},
        {"bit 8 without handle", 0x8, std::nullopt, 1, 0x8, 0},
    };
    SceneDevice scene;
    for (const Case& c : cases) {
        // Two colour targets, yet at most one line is expected: the message is written per window,
        // not per texture.
        IRenderWindowInfo info = offscreen(4, 4, {Format::RGBA8, Format::RGBA8}, Format::UNKNOWN);
        if (c.flag) info.externalFlag = TextureFlagBit(*c.flag);
        info.externalResLow = c.low;
        info.externalResHigh = c.high;
        WindowPtr window = new RenderWindow();
        const std::vector<std::string> lines = kstest::captureLogLines(
            [&] { EXPECT_TRUE(window->initialize(scene.device.get(), info)); });
        for (const auto& texture : window->getColorTextures()) {
            EXPECT_EQ(texture->getInfo().externalRes, nullptr) << c.name;
            EXPECT_EQ(uint32_t(texture->getInfo().flags), c.expectedFlags) << c.name;
        }
        ASSERT_EQ(lines.size(), c.expectedLines) << c.name;
        if (c.expectedLines == 1) {
            EXPECT_THAT(lines[0], HasSubstr("external resource of 'target' is not used"));
        }
    }
}

// With a null device initialize returns false and logs one line. Title and size are still those of
// a new window, so nothing of the description is left behind.
TEST(RenderWindow, InitializeWithoutADeviceChangesNothing) {
    WindowPtr window = new RenderWindow();
    const std::vector<std::string> lines = kstest::captureLogLines([&] {
        EXPECT_FALSE(
            window->initialize(nullptr, offscreen(64, 32, {Format::RGBA8}, Format::UNKNOWN)));
    });
    EXPECT_EQ(lines.size(), 1U);
    EXPECT_EQ(window->getWidth(), 1U);
    EXPECT_EQ(window->getTitle(), "");
    EXPECT_EQ(window->getRenderPass(), nullptr);
    EXPECT_TRUE(window->getColorTextures().empty());
}

// A window whose targets the device refuses reports the size of what it has, not the size it
// was asked for; a refused resize changes nothing.
TEST(RenderWindow, RefusedTargetsLeaveTheWindowAsItWas) {
    SceneDevice scene;
    // Sets the side limit so that the two refused resizes below have different causes. 65536 is
    // over the limit by its side alone. 16384 is just within it and fails by memory: 16384 x 16384
    // x 16 bytes for RGBA32F is 4 GiB, against 1 GiB for RGBA8.
    scene.device->capabilities().maxTextureSize = 16384;
    WindowPtr window = new RenderWindow();
    std::vector<std::string> lines = kstest::captureLogLines([&] {
        EXPECT_FALSE(window->initialize(
            scene.device.get(), offscreen(65536, 65536, {Format::RGBA8}, Format::DEPTH_STENCIL)));
    });
    EXPECT_THAT(lines, testing::Contains("[ERROR]: RenderWindow: targets of 65536x65536 refused; "
                                         "the window is left as it was"));
    EXPECT_EQ(window->getWidth(), 1U);
    EXPECT_EQ(window->getHeight(), 1U);
    EXPECT_EQ(window->getTitle(), "");
    EXPECT_TRUE(window->getColorTextures().empty());
    EXPECT_EQ(window->getDepthStencilTexture(), nullptr);
    EXPECT_EQ(window->getRenderPass(), nullptr);
    EXPECT_EQ(window->getFramebuffer(), nullptr);

    ASSERT_TRUE(window->initialize(
        scene.device.get(),
        offscreen(64, 32, {Format::RGBA8, Format::RGBA32F}, Format::DEPTH_STENCIL)));
    // Cleared so that the loop can tell whether a refused resize marks the window as resized.
    window->setRenderWindowResizeHandled();
    const ks::gfx::Framebuffer* framebuffer = window->getFramebuffer();
    // At 16384 x 16384 only the float target passes the 4 GiB of one texture: none is resized.
    for (const auto& [width, height] : {std::pair{65536U, 65536U}, std::pair{16384U, 16384U}}) {
        lines = kstest::captureLogLines([&] { window->resize(width, height); });
        EXPECT_THAT(lines, testing::Contains("[ERROR]: RenderWindow: a resize to " +
                                             std::to_string(width) + "x" + std::to_string(height) +
                                             " refused; the window stays 64x32"));
        EXPECT_EQ(window->getWidth(), 64U);
        EXPECT_EQ(window->getHeight(), 32U);
        // At 16384 the RGBA8 target alone would fit, so finding it still at 64 shows that the
        // targets change together or not at all.
        EXPECT_EQ(window->getColorTextures()[0]->getWidth(), 64U);
        EXPECT_EQ(window->getColorTextures()[1]->getWidth(), 64U);
        EXPECT_EQ(window->getDepthStencilTexture()->getHeight(), 32U);
        EXPECT_EQ(window->getFramebuffer(), framebuffer);
        EXPECT_FALSE(window->isRenderWindowResized());
    }
}

// Cameras keep a plain pointer to their window: a window that goes clears it (ASan shows a
// read through a stale one).
TEST(RenderWindow, AWindowThatGoesLeavesItsCamerasNoPointer) {
    SceneDevice scene;
    auto node = kstest::makeNode("eye");
    CameraPtr camera;
    CameraPtr destroyedWith;
    {
        // Two ways for a window to go. This one loses its last reference at the end of the block;
        // the other is destroyed by a call while a reference to it is still held. Both must clear
        // their camera's pointer, and the cameras outlive the block so they can be asked.
        WindowPtr window = scene.makeWindow(10, 10);
        camera = scene.makeCamera(window.get(), node.get(), Camera::PROJECTION_PERSPECTIVE, 0);
        ASSERT_EQ(camera->getWindow(), window.get());
        WindowPtr other = scene.makeWindow(10, 10);
        destroyedWith =
            scene.makeCamera(other.get(), node.get(), Camera::PROJECTION_PERSPECTIVE, 0);
        other->destroy();
        EXPECT_EQ(destroyedWith->getWindow(), nullptr);
    }
    EXPECT_EQ(camera->getWindow(), nullptr);
    camera->resize(4, 4); // reads no window
    camera->update(true);
}

TEST(RenderWindow, SwapchainResizeFollowsTheDeviceOrientation) {
    // Four entries cover the first four rows below. 45 has none, so it falls back to IDENTITY with
    // one log line.
    EXPECT_EQ(ks::scene::orientationToSurfaceTransform.size(), 4U);
    struct Case {
        int32_t degrees;
        SurfaceTransform transform;
        bool logs;
    };
    const Case cases[] = {
        {0, SurfaceTransform::IDENTITY, false},     {90, SurfaceTransform::ROTATE_90, false},
        {180, SurfaceTransform::ROTATE_180, false}, {-90, SurfaceTransform::ROTATE_270, false},
        {45, SurfaceTransform::IDENTITY, true},
    };
    // The source is shared by the whole process. The loop uses EXPECT and no ASSERT, so a failed
    // case still reaches the lines that set the source back to null and the angle to 0.
    ks::scene::setDeviceOrientationSource(&currentOrientation);
    SceneDevice scene;
    for (const Case& c : cases) {
        // Starting from ROTATE_180 means that each expected transform, except in the 180 row,
        // differs from the start and can only come from the resize.
        ks::gfx::Swapchain* swapchain = scene.makeSwapchain(30, 30, SurfaceTransform::ROTATE_180);
        WindowPtr window = scene.makeWindow(30, 30, swapchain);
        // A window on a swapchain uses the swapchain's colour texture instead of making its own,
        // which is why its size is checked against that texture after the resize.
        EXPECT_EQ(window->getColorTextures()[0].get(), swapchain->getColorTexture());
        auto node = kstest::makeNode("eye");
        CameraPtr camera = scene.makeCamera(window.get(), node.get());
        window->setRenderWindowResizeHandled();

        gOrientation = c.degrees;
        const auto lines = kstest::captureLogLines([&] { window->resize(100, 50); });
        EXPECT_EQ(swapchain->getSurfaceTransform(), c.transform) << c.degrees;
        EXPECT_EQ(lines.size(), c.logs ? 1U : 0U) << c.degrees;
        EXPECT_EQ(window->getWidth(), swapchain->getColorTexture()->getWidth());
        EXPECT_EQ(window->getHeight(), swapchain->getColorTexture()->getHeight());
        EXPECT_EQ(camera->getWidth(), 100U);
        EXPECT_EQ(camera->getHeight(), 50U);
        EXPECT_TRUE(window->isRenderWindowResized());
        window->destroy();
    }
    ks::scene::setDeviceOrientationSource(nullptr);
    gOrientation = 0;
}

TEST(RenderWindow, NativeWindowDestroyDropsOnlyItsOwnSurface) {
    SceneDevice scene;
    // The last argument, 7, is the id that onNativeWindowDestroy is matched against. The handle
    // set next only has to be non-null, as the test asks just whether it is there.
    ks::gfx::Swapchain* swapchain = scene.makeSwapchain(8, 8, SurfaceTransform::IDENTITY, 7);
    swapchain->setWindowHandle(reinterpret_cast<void*>(uintptr_t(0x1234)));
    WindowPtr window = scene.makeWindow(8, 8, swapchain);
    WindowPtr offscreenWindow = new RenderWindow();
    offscreenWindow->initialize(scene.device.get(),
                                offscreen(8, 8, {Format::RGBA8}, Format::UNKNOWN));

    ks::gfx::test::CallLog::clear();
    window->onNativeWindowDestroy(3);
    // The id is the right one, but this window has no swapchain and so no surface to destroy.
    offscreenWindow->onNativeWindowDestroy(7);
    EXPECT_TRUE(ks::gfx::test::CallLog::names().empty());
    EXPECT_NE(swapchain->getWindowHandle(), nullptr);

    window->onNativeWindowDestroy(7);
    EXPECT_THAT(ks::gfx::test::CallLog::names(), ElementsAre("Swapchain.destroySurface"));
    EXPECT_EQ(swapchain->getWindowHandle(), nullptr);
}

TEST(RenderWindow, CamerasStaySortedAndOnlyEnabledOnesAreExtracted) {
    SceneDevice scene;
    WindowPtr window = scene.makeWindow(10, 10);
    auto node = kstest::makeNode("eye");
    // The cameras are made with no window, so the loop below decides the order of attachment:
    // priorities 2, 0, 1, 1. The list becomes 0, 1, 1, 2, and of the two cameras with priority 1
    // the one attached first stays first.
    CameraPtr two = scene.makeCamera(nullptr, node.get(), Camera::PROJECTION_PERSPECTIVE, 2);
    CameraPtr zero = scene.makeCamera(nullptr, node.get(), Camera::PROJECTION_PERSPECTIVE, 0);
    CameraPtr one = scene.makeCamera(nullptr, node.get(), Camera::PROJECTION_PERSPECTIVE, 1);
    CameraPtr oneLater = scene.makeCamera(nullptr, node.get(), Camera::PROJECTION_PERSPECTIVE, 1);
    for (const CameraPtr& c : {two, zero, one, oneLater}) {
        c->setEnabled(true); // as a camera in a scene
        window->attachCamera(c.get());
    }
    window->setRenderWindowResizeHandled();
    window->attachCamera(one.get()); // already there
    EXPECT_FALSE(window->isRenderWindowResized());
    EXPECT_THAT(window->getCameras(),
                ElementsAre(zero.get(), one.get(), oneLater.get(), two.get()));

    one->setEnabled(false);
    // The sentinel shows that extraction appends and does not clear the vector. It is also the
    // window's first camera, which is added all the same, so entries already in the vector are not
    // filtered out.
    Camera* sentinel = zero.get();
    std::vector<Camera*> extracted{sentinel};
    window->extractRenderCameras(extracted);
    EXPECT_THAT(extracted, ElementsAre(sentinel, zero.get(), oneLater.get(), two.get()));

    window->detachCamera(zero.get());
    window->detachCamera(zero.get()); // absent: nothing
    EXPECT_THAT(window->getCameras(), ElementsAre(one.get(), oneLater.get(), two.get()));
    window->clearCameras();
    EXPECT_TRUE(window->getCameras().empty());
}

} // namespace
