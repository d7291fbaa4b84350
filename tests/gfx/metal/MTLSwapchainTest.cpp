/*
 * Runs swapchains against views with a simulated Metal layer and checks layer setup, the
 * drawable's life from acquire to present, resizing and teardown. Acquire gives a swapchain a
 * drawable, its colour texture shows that drawable's texture, and present lets go of both.
 * Presentations are counted as frames complete, so a test waits for the completion thread, or for
 * the device's own teardown, before reading a count.
 */
#include "kestrel/gfx/base/GFXQueue.h"
#include "kestrel/gfx/metal/MTLSwapchain.h"
#include "kestrel/gfx/metal/MTLTexture.h"
#include "platform-shims/metal/MTLResource.h"

#include "MetalTestSupport.h"

#include <gtest/gtest.h>

namespace ks::gfx::test {
namespace {

// Destroys what a test leaves in its list, ahead of the device teardown in the base class.
class MetalSwapchainTest : public MetalDeviceTest {
protected:
    // The result is not tracked: the caller has to put it in swapchains, or TearDown will not free
    // it.
    Swapchain* makeSwapchain(MetalView& view, uint32_t width = 64, uint32_t height = 32) {
        SwapchainInfo info;
        info.windowHandle = &view;
        info.width = width;
        info.height = height;
        return device->createSwapchain(info);
    }
    // Swapchains are deleted outright, not reference counted like shaders, so each may appear in
    // the list only once.
    void TearDown() override {
        for (Swapchain* swapchain : swapchains) {
            swapchain->destroy();
            delete swapchain;
        }
        MetalDeviceTest::TearDown();
    }
    // Holds live swapchains only; a test that deletes one must also take it out of here.
    std::vector<Swapchain*> swapchains;
};

TEST_F(MetalSwapchainTest, ConfiguresTheViewsLayer) {
    MetalView view;
    // Both values are the opposite of what is expected, so the checks pass only if creating the
    // swapchain really sets them.
    view.metalLayer()->setPixelFormat(mtl::PixelFormat::Invalid);
    view.metalLayer()->setPresentsWithTransaction(true);
    swapchains.push_back(makeSwapchain(view));
    EXPECT_EQ(view.metalLayer()->pixelFormat(), mtl::PixelFormat::BGRA8Unorm);
    EXPECT_FALSE(view.metalLayer()->framebufferOnly());
    EXPECT_FALSE(view.metalLayer()->presentsWithTransaction());
    Swapchain* swapchain = swapchains.back();
    EXPECT_EQ(swapchain->getColorTexture()->getFormat(), Format::BGRA8);
    EXPECT_EQ(swapchain->getDepthStencilTexture()->getFormat(), Format::DEPTH_STENCIL);
    auto* depth = static_cast<KSMTLTexture*>(swapchain->getDepthStencilTexture());
    ASSERT_NE(depth->getMTLTexture(), nullptr);
    EXPECT_EQ(depth->getMTLTexture()->pixelFormat(), mtl::PixelFormat::Depth32Float_Stencil8);
    EXPECT_EQ(depth->getMTLTexture()->storageMode(), mtl::StorageMode::Private);

    MetalView other;
    // A valid format already on the layer is left alone; only an invalid one is replaced. The
    // colour texture reports BGRA8 in either case.
    other.metalLayer()->setPixelFormat(mtl::PixelFormat::RGBA8Unorm);
    swapchains.push_back(makeSwapchain(other));
    EXPECT_EQ(other.metalLayer()->pixelFormat(), mtl::PixelFormat::RGBA8Unorm);
    EXPECT_EQ(swapchains.back()->getColorTexture()->getFormat(), Format::BGRA8);
}

TEST_F(MetalSwapchainTest, EverySwapchainIsAcquiredAndPresentedEachFrame) {
    MetalView a, b, c;
    swapchains = {makeSwapchain(a), makeSwapchain(b), makeSwapchain(c)};
    ASSERT_EQ(device->getMTLSwapchains().size(), 3U);
    frame();
    // Counts rise on another thread, so reading them without this wait would be a race.
    mtl::shim::waitForCompletionThread();
    EXPECT_EQ(a.metalLayer()->presentedCount(), 1U);
    EXPECT_EQ(c.metalLayer()->presentedCount(), 1U);

    // Removing the middle one keeps the others, in order.
    swapchains[1]->destroy();
    delete swapchains[1];
    // Keeps TearDown from deleting it twice, and makes the indices line up with the device's list
    // below.
    swapchains.erase(swapchains.begin() + 1);
    ASSERT_EQ(device->getMTLSwapchains().size(), 2U);
    EXPECT_EQ(device->getMTLSwapchains()[0], swapchains[0]);
    EXPECT_EQ(device->getMTLSwapchains()[1], swapchains[1]);
    // The first frame plus these four give 5 for a and c, while b stays at the 1 it had when it
    // was removed.
    for (int i = 0; i < 4; ++i) frame();
    mtl::shim::waitForCompletionThread();
    EXPECT_EQ(a.metalLayer()->presentedCount(), 5U);
    EXPECT_EQ(b.metalLayer()->presentedCount(), 1U);
    EXPECT_EQ(c.metalLayer()->presentedCount(), 5U);
}

TEST_F(MetalSwapchainTest, ColourTextureShowsTheCurrentDrawable) {
    MetalView view;
    swapchains.push_back(makeSwapchain(view));
    auto* color = static_cast<KSMTLTexture*>(swapchains[0]->getColorTexture());
    // The texture object exists from creation, but has nothing behind it until a drawable is
    // acquired.
    EXPECT_EQ(color->getMTLTexture(), nullptr);
    device->acquire(nullptr, 0);
    auto* swapchain = static_cast<KSMTLSwapchain*>(swapchains[0]);
    ASSERT_NE(swapchain->currentDrawable(), nullptr);
    EXPECT_EQ(color->getMTLTexture(), swapchain->currentDrawable()->texture());
    EXPECT_EQ(color->getMTLTexture()->width(), 64U);
    device->acquire(nullptr, 0); // keeps the drawable it holds
    EXPECT_EQ(color->getMTLTexture(), swapchain->currentDrawable()->texture());
    device->present();
    // Both are let go together, so the colour texture never refers to a drawable already
    // presented.
    EXPECT_EQ(swapchain->currentDrawable(), nullptr);
    EXPECT_EQ(color->getMTLTexture(), nullptr);
}

TEST_F(MetalSwapchainTest, TeardownWaitsForFramesPresentedWithoutASubmit) {
    MetalView view;
    swapchains.push_back(makeSwapchain(view));
    for (int i = 0; i < 3; ++i) {
        device->acquire(nullptr, 0);
        device->present(); // no submit: these frames hold no in-flight slot
    }
    for (Swapchain* swapchain : swapchains) {
        swapchain->destroy();
        delete swapchain;
    }
    // Emptied because the fixture's TearDown still runs and would otherwise delete them again.
    swapchains.clear();
    // Nothing here waits for the completion thread explicitly, so the count below holds only if
    // destroy itself waits for the frames.
    device->destroy();
    // Their completions use the device: every one has run before teardown returned.
    EXPECT_EQ(view.metalLayer()->presentedCount(), 3U);
    delete device;
    // The base teardown runs after this and must not find the deleted device.
    device = nullptr;
}

TEST_F(MetalSwapchainTest, AcquireWithoutALayerGivesNothingAndReturns) {
    MetalView view;
    swapchains.push_back(makeSwapchain(view));
    // With its surface gone the swapchain has no layer to ask, so acquire must return without a
    // drawable instead of waiting for one.
    swapchains[0]->destroySurface();
    device->acquire(nullptr, 0);
    EXPECT_EQ(static_cast<KSMTLSwapchain*>(swapchains[0])->currentDrawable(), nullptr);
    // A whole frame must also get through with nothing to present.
    frame();
    EXPECT_EQ(view.metalLayer()->presentedCount(), 0U);
}

TEST_F(MetalSwapchainTest, ResizeRemakesTheDepthStencilTexture) {
    MetalView view;
    swapchains.push_back(makeSwapchain(view));
    // This pointer is used across both resizes: the texture object stays, and only the Metal
    // texture inside it is replaced.
    auto* depth = static_cast<KSMTLTexture*>(swapchains[0]->getDepthStencilTexture());
    const auto before = depth->getMTLTexture();
    swapchains[0]->resize(64, 32, SurfaceTransform::ROTATE_90); // same size: nothing changes
    EXPECT_EQ(depth->getMTLTexture(), before);
    // A real change of size reaches both textures, the depth one by being remade and the colour
    // one in the width it reports.
    swapchains[0]->resize(128, 96, SurfaceTransform::IDENTITY);
    ASSERT_NE(depth->getMTLTexture(), nullptr);
    EXPECT_EQ(depth->getMTLTexture()->width(), 128U);
    EXPECT_EQ(swapchains[0]->getColorTexture()->getWidth(), 128U);
}

} // namespace
} // namespace ks::gfx::test
