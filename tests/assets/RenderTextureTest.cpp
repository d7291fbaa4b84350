/*
 * Checks how a render texture makes, reuses, resizes and gives up its window, and how it reads
 * pixels back, on a recording device that logs calls. Initializing a texture makes a window on the
 * Root, and the texture's GFX texture is the first colour texture of that window's framebuffer.
 * Later rebuilds and resizes go through the same window object. The Root must exist before a
 * texture can get a window; without one only the size is kept. destroy takes the window off the
 * Root, while merely releasing the texture does not.
 */
#include "kestrel/assets/RenderTexture.h"
#include "kestrel/foundation/DebugMessage.h"
#include "kestrel/gfx/base/GFXBarrier.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/KSObject.h"
#include "kestrel/scene/RenderWindow.h"
#include "tests/assets/TextureTestSupport.h"
#include "tests/support/LogLines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using ks::IntrusivePtr;
using ks::IRenderTextureCreateInfo;
using ks::RenderTexture;
using ks::gfx::Format;
using ks::gfx::test::CallLog;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Owns the Root, which textures reach without being handed it, so each test starts with an empty
// window list.
class RenderTextureTest : public kstest::RecordingDeviceTest {
protected:
    void SetUp() override {
        RecordingDeviceTest::SetUp();
        root = std::make_unique<ks::Root>(device);
    }
    void TearDown() override {
        // The Root goes before the base TearDown, since it was made on the base class's device.
        root.reset();
        // A destroyed texture waits in the destroy queue for the next frame: finish it here.
        ks::KSObject::deferredDestroy();
        RecordingDeviceTest::TearDown();
    }

    static IRenderTextureCreateInfo info(const char* name, uint32_t width, uint32_t height) {
        IRenderTextureCreateInfo i;
        i.name = name;
        i.width = width;
        i.height = height;
        return i;
    }

    // The doubled word is part of the logged text; the comparison is on the whole line.
    static std::string error7606() {
        return "[ERROR]: error error 7606, please go to " + ks::debug::ERROR_MAP_URL +
               "#7606 to see details.";
    }

    std::unique_ptr<ks::Root> root;
};

TEST_F(RenderTextureTest, DefaultPassMakesAWindowOnTheRoot) {
    IntrusivePtr<RenderTexture> texture(new RenderTexture());
    texture->initialize(info("mirror", 64, 32));

    ASSERT_NE(texture->getWindow(), nullptr);
    ASSERT_EQ(root->getWindows().size(), 1U);
    EXPECT_EQ(root->getWindows()[0].get(), texture->getWindow());
    EXPECT_EQ(texture->getName(), "mirror");
    EXPECT_EQ(texture->getWindow()->getTitle(), "mirror");

    const ks::gfx::RenderPass* pass = texture->getWindow()->getRenderPass();
    ASSERT_EQ(pass->getColorAttachments().size(), 1U);
    const ks::gfx::ColorAttachment& color = pass->getColorAttachments()[0];
    // Formats, access flags and the barrier type are compared as plain numbers, so a changed enum
    // value fails here even if its name stays.
    EXPECT_EQ(uint32_t(color.format), 35U);
    EXPECT_EQ(color.loadOp, ks::gfx::LoadOp::CLEAR);
    EXPECT_EQ(color.storeOp, ks::gfx::StoreOp::STORE);
    ASSERT_NE(color.barrier, nullptr);
    EXPECT_EQ(uint32_t(color.barrier->getInfo().prevAccesses), 0x80U);
    EXPECT_EQ(uint32_t(color.barrier->getInfo().nextAccesses), 0x80U);
    EXPECT_EQ(uint32_t(color.barrier->getInfo().type), 0U);
    EXPECT_EQ(uint32_t(pass->getDepthStencilAttachment().format), 55U);
    EXPECT_EQ(pass->getDepthStencilAttachment().barrier, nullptr);
    EXPECT_EQ(uint32_t(pass->getDepthStencilResolveAttachment().format), 0U);
    EXPECT_TRUE(pass->getSubpasses().empty());

    ks::gfx::Texture* gfxTexture = texture->getGFXTexture();
    ASSERT_NE(gfxTexture, nullptr);
    EXPECT_EQ(gfxTexture, texture->getWindow()->getFramebuffer()->getColorTextures()[0]);
    EXPECT_EQ(gfxTexture->getWidth(), 64U);
    EXPECT_EQ(gfxTexture->getHeight(), 32U);
    ASSERT_NE(texture->getWindow()->getDepthStencilTexture(), nullptr);

    // destroy clears the texture's own pointers and removes the window from the Root's list;
    // releasing the texture alone leaves the window there, as the last test shows.
    texture->destroy();
    EXPECT_EQ(texture->getWindow(), nullptr);
    EXPECT_EQ(texture->getGFXTexture(), nullptr);
    EXPECT_TRUE(root->getWindows().empty());
}

// The pass is used as given; a native handle in the record never reaches the window (a device
// would read it as a texture), and saying so is logged.
TEST_F(RenderTextureTest, GivenPassIsUsedUnchangedAndExternalResourceIsNot) {
    IRenderTextureCreateInfo i = info("probe", 8, 8);
    ks::gfx::RenderPassInfo pass;
    ks::gfx::ColorAttachment color;
    // RGBA16F and LOAD both differ from the default pass (RGBA8, CLEAR), so a fallback to the
    // default could not go unnoticed.
    color.format = Format::RGBA16F;
    color.loadOp = ks::gfx::LoadOp::LOAD;
    pass.colorAttachments.push_back(color);
    i.passInfo = pass; // no depth-stencil format: no depth texture
    i.externalFlag = ks::gfx::TextureFlagBit(8);
    i.externalResLow = 0x10U;
    i.externalResHigh = 0x2U;

    IntrusivePtr<RenderTexture> texture(new RenderTexture());
    const std::vector<std::string> lines = kstest::captureLogLines([&] { texture->initialize(i); });
    EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr(
                           "RenderTexture: the external resource fields of 'probe' are not used")));
    const std::vector<ks::gfx::ColorAttachment>& made =
        texture->getWindow()->getRenderPass()->getColorAttachments();
    ASSERT_EQ(made.size(), 1U);
    EXPECT_EQ(made[0].format, Format::RGBA16F);
    EXPECT_EQ(made[0].loadOp, ks::gfx::LoadOp::LOAD);
    EXPECT_EQ(made[0].barrier, nullptr);
    EXPECT_EQ(texture->getWindow()->getDepthStencilTexture(), nullptr);
    EXPECT_EQ(texture->getGFXTexture()->getFormat(), Format::RGBA16F);
    EXPECT_EQ(texture->getGFXTexture()->getInfo().externalRes, nullptr);
    EXPECT_EQ(texture->getGFXTexture()->getInfo().flags, ks::gfx::TextureFlagBit::NONE);

    // initialize without a name empties it; the own-size form takes the default pass
    i.name.reset();
    texture->initialize(i);
    EXPECT_EQ(texture->getName(), "");
    // The pass given to initialize is not remembered: initWindow without arguments goes back to
    // the default one, so the format changes from RGBA16F to RGBA8.
    texture->initWindow();
    EXPECT_EQ(texture->getGFXTexture()->getInfo().externalRes, nullptr);
    EXPECT_EQ(texture->getGFXTexture()->getFormat(), Format::RGBA8);
}

TEST_F(RenderTextureTest, InitWindowAgainRebuildsTheSameWindow) {
    IntrusivePtr<RenderTexture> texture(new RenderTexture());
    texture->initialize(info("rt", 16, 16));
    ks::scene::RenderWindow* window = texture->getWindow();
    // Holding a reference keeps the old texture's address occupied. Were it freed, the new texture
    // could land on the same address and the comparison below would fail by chance.
    IntrusivePtr<ks::gfx::Texture> first = texture->getGFXTexture();

    texture->_width = 32;
    texture->initWindow();
    EXPECT_EQ(texture->getWindow(), window);
    EXPECT_EQ(root->getWindows().size(), 1U);
    EXPECT_NE(texture->getGFXTexture(), first.get());
    EXPECT_EQ(texture->getGFXTexture()->getWidth(), 32U);

    // the other ways of making the window reuse it as well
    texture->reset(info("rt", 4, 4));
    texture->onLoaded();
    texture->initDefault();
    EXPECT_EQ(texture->getWindow(), window);
    EXPECT_EQ(root->getWindows().size(), 1U);
    EXPECT_EQ(texture->getGFXTexture()->getWidth(), 1U);
    EXPECT_TRUE(texture->isDefault());
}

TEST_F(RenderTextureTest, ResizeClampsEachSideAndResizesTheWindow) {
    struct Case {
        uint32_t width, height, expectWidth, expectHeight;
    };
    IntrusivePtr<RenderTexture> texture(new RenderTexture());
    texture->resize(0, 5000); // no window yet: only the size
    EXPECT_EQ(texture->getWidth(), 1U);
    EXPECT_EQ(texture->getHeight(), 2048U);
    texture->initWindow();
    // The limits are 1 and 2048, both included. Each side is clamped on its own: 2049 x 0 becomes
    // 2048 x 1, and 300 x 2048 passes unchanged.
    for (const Case& c : {Case{0, 5000, 1, 2048}, Case{2049, 0, 2048, 1},
                          Case{300, 2048, 300, 2048}, Case{1, 1, 1, 1}}) {
        texture->resize(c.width, c.height);
        EXPECT_EQ(texture->getWidth(), c.expectWidth);
        EXPECT_EQ(texture->getHeight(), c.expectHeight);
        EXPECT_EQ(texture->getWindow()->getWidth(), c.expectWidth);
        EXPECT_EQ(texture->getGFXTexture()->getHeight(), c.expectHeight);
    }
}

// Runs without the fixture, so there is neither a Root nor a window. Unlike resize, initialize
// stores the size as given, which is how 2049 and 0 can reach validate at all.
TEST(RenderTextureValidate, SidesMustBeOneTo2048) {
    struct Case {
        uint32_t width, height;
        bool valid;
    };
    for (const Case& c : {Case{0, 0, false}, Case{2049, 1, false}, Case{1, 2049, false},
                          Case{2048, 2048, true}, Case{1, 1, true}}) {
        IntrusivePtr<RenderTexture> texture(new RenderTexture());
        IRenderTextureCreateInfo i;
        i.width = c.width;
        i.height = c.height;
        texture->initialize(i); // no root: size only, and never clamped
        EXPECT_EQ(texture->validate(), c.valid) << c.width << "x" << c.height;
    }
}

TEST_F(RenderTextureTest, ReadPixelsCopiesTheRegionOrRefusesIt) {
    IntrusivePtr<RenderTexture> texture(new RenderTexture());
    std::vector<uint8_t> pixels;
    EXPECT_THAT(kstest::captureLogLines([&] { pixels = texture->readPixels(0, 0, 1, 1); }),
                ElementsAre(error7606()));
    EXPECT_THAT(pixels, IsEmpty());

    texture->initialize(info("rt", 8, 16));
    pixels = texture->readPixels(2, 1, 3, 2);
    // 3 x 2 pixels of 4 bytes give 24 bytes. Nothing was drawn, so each holds the recording
    // texture's filler value.
    EXPECT_EQ(pixels, std::vector<uint8_t>(3 * 2 * 4, ks::gfx::test::RecordingTexture::UNWRITTEN));

    // an empty region still issues the copy
    CallLog::clear();
    EXPECT_THAT(texture->readPixels(0, 0, 0, 10), IsEmpty());
    EXPECT_THAT(CallLog::names(), ElementsAre("Device.copyTextureToBuffers"));

    // a region leaving the texture, also by wrapping around 32 bits, reads nothing
    struct Case {
        uint32_t x, y, width, height;
    };
    // The texture is 8 x 16. 6 + 3 = 9 and 15 + 2 = 17 overshoot by one. In 32 bits 1 + 0xFFFFFFFF
    // wraps to 0, and so does the area 0x10000 x 0x10000, so a bounds check relying on either
    // result would let the region through.
    for (const Case& c : {Case{6, 0, 3, 1}, Case{0, 15, 1, 2}, Case{1, 0, 0xFFFFFFFFU, 1},
                          Case{0, 0, 0x10000U, 0x10000U}}) {
        CallLog::clear();
        EXPECT_THAT(kstest::captureLogLines(
                        [&] { pixels = texture->readPixels(c.x, c.y, c.width, c.height); }),
                    ElementsAre(error7606()));
        EXPECT_THAT(pixels, IsEmpty());
        // The refusal comes before the device is asked to copy anything.
        EXPECT_THAT(CallLog::names(), IsEmpty());
    }
}

TEST_F(RenderTextureTest, ReleasingWithoutDestroyLeavesTheWindowWithTheRoot) {
    {
        IntrusivePtr<RenderTexture> texture(new RenderTexture());
        texture->initialize(info("rt", 2, 2));
    }
    // The Root keeps the window, so dropping the last reference to the texture without destroy
    // does not remove it. Code that wants the window gone has to call destroy.
    EXPECT_EQ(root->getWindows().size(), 1U);
}

} // namespace
