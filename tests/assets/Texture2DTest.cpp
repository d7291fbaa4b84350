/*
 * Drives a 2D texture from its asset side and checks what arrives at a recording graphics device.
 * Creating a texture or assigning images settles the size, level count, flags and usage, makes an
 * owned texture plus a view over its mip range, and uploads the levels. The device keeps the
 * uploaded bytes, so the tests compare them level by level with the source. Most tests share a
 * fixture that supplies the device; the last one builds its own device behind an agent and has to
 * wait for the render thread before it looks at the result.
 */
#include "kestrel/assets/Texture2D.h"

#include "kestrel/foundation/DebugMessage.h"
#include "kestrel/foundation/threading/MessageQueue.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/gfx/proxy/DeviceAgent.h"
#include "tests/assets/TextureTestSupport.h"
#include "tests/support/LogLines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace gfx = ks::gfx;
using ks::IntrusivePtr;
using ks::Texture2D;
using ks::gfx::test::RecordingTexture;

namespace {

class Texture2DTest : public kstest::RecordingDeviceTest {
protected:
    // Every TextureUpdated of the texture, as "null" or "texture".
    std::vector<std::string> watch(Texture2D* texture) {
        // The listener writes to the fixture's own list, so it has to be added before the calls
        // whose events a test wants to see, and the texture must not fire after the fixture is
        // gone.
        texture->getTextureUpdatedListeners().addEventListener(
            [this](ks::SimpleTexture*, ks::event::Event<ks::SimpleTexture::TextureUpdated>& e) {
                updates.push_back(e.get<0>() ? "texture" : "null");
            });
        return {};
    }
    std::vector<std::string> updates;
};

TEST_F(Texture2DTest, CreationChoosesLevelsFlagsAndUsage) {
    // The levels column is the count asked for and expectLevels the count the texture ends up
    // with; the two differ where a full chain is chosen instead.
    struct Case {
        const char* what;
        uint32_t width, height, levels;
        gfx::Filter mipFilter;
        uint32_t format;
        bool renderTarget;
        uint32_t expectLevels, expectFlags, expectUsage;
    };
    // With a mip filter and power-of-two sides the request for 1 level grows to the full chain:
    // 256 halves eight times down to 1, which gives 9 levels. With no mip filter, or with a side
    // of 300, the requested 3 and 2 stay. The compressed row gets the 9 levels too but not flag 1.
    // The render target row differs in usage by 16, from 6 to 22.
    const Case cases[] = {
        {"power of two with mips", 256, 256, 1, gfx::Filter::LINEAR, 35, false, 9, 1, 6},
        {"no mip filter", 256, 256, 3, gfx::Filter::NONE, 35, false, 3, 0, 6},
        {"not a power of two", 300, 256, 2, gfx::Filter::LINEAR, 35, false, 2, 0, 6},
        {"compressed", 256, 256, 1, gfx::Filter::LINEAR, 1026, false, 9, 0, 6},
        {"render target format", 64, 32, 1, gfx::Filter::NONE, 35, true, 1, 0, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const gfx::Format format : {gfx::Format::RGBA8, gfx::Format::ETC_RGB8}) {
            // The device is shared by all rows and keeps what was set, so a row without a render
            // target writes NONE instead of relying on the state left by the row before.
            device->setFormatFeatures(format, c.renderTarget ? gfx::FormatFeatureBit::RENDER_TARGET
                                                             : gfx::FormatFeatureBit::NONE);
        }
        IntrusivePtr<Texture2D> texture(new Texture2D());
        // The filter has to be set before create, which consults it when it picks the level count.
        texture->setMipFilter(c.mipFilter);
        texture->create(c.width, c.height, static_cast<ks::PixelFormat>(c.format), c.levels);
        gfx::Texture* created = texture->getGFXTextureOwned();
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(texture->mipmapLevel(), c.expectLevels);
        EXPECT_EQ(created->getInfo().levelCount, c.expectLevels);
        EXPECT_EQ(gfx::toNumber(created->getInfo().flags), c.expectFlags);
        EXPECT_EQ(gfx::toNumber(created->getInfo().usage), c.expectUsage);
        EXPECT_EQ(created->getInfo().type, gfx::TextureType::TEX2D);
        ASSERT_NE(texture->getGFXTexture(), nullptr);
        // The owned texture holds the levels; the one handed out for drawing is a view onto it.
        EXPECT_TRUE(texture->getGFXTexture()->isTextureView());
    }
}

// A level count past the full chain of the size is refused where every texture is made: the
// asset gets no texture, and no level is ever allocated.
TEST_F(Texture2DTest, LevelsPastTheFullMipChainMakeNoTexture) {
    IntrusivePtr<Texture2D> texture(new Texture2D());
    // The count is far too large to allocate by accident and go unnoticed: it must be turned down
    // from the numbers alone. Sides of 8 give 8, 4, 2 and 1, so 4 levels is the most.
    const std::vector<std::string> lines = kstest::captureLogLines(
        [&] { texture->create(8, 8, ks::PixelFormat::RGBA8888, 1000000000); });
    EXPECT_THAT(lines, testing::Contains("[ERROR]: Texture refused: 1000000000 levels exceed the 4 "
                                         "of a full mip chain of 8x8x1"));
    EXPECT_EQ(texture->getGFXTextureOwned(), nullptr);
    EXPECT_EQ(texture->getGFXTexture(), nullptr);
    // The full chain itself is taken.
    texture->create(8, 8, ks::PixelFormat::RGBA8888, 4);
    ASSERT_NE(texture->getGFXTextureOwned(), nullptr);
    EXPECT_EQ(texture->getGFXTextureOwned()->getInfo().levelCount, 4U);
}

TEST_F(Texture2DTest, ResetReplacesTheTextureAndTellsListeners) {
    IntrusivePtr<Texture2D> texture(new Texture2D());
    watch(texture);
    texture->create(4, 4);
    texture->create(8, 8);
    // The second create reports the loss of the first texture before it reports the new one, so a
    // listener can let go of the old pointer in between.
    EXPECT_THAT(updates, testing::ElementsAre("texture", "null", "texture"));
    EXPECT_EQ(texture->getGFXTextureOwned()->getWidth(), 8U);
    texture->setImage(nullptr); // no image: size 0, nothing made
    EXPECT_EQ(texture->getWidth(), 0U);
    EXPECT_EQ(texture->getHeight(), 0U);
    EXPECT_EQ(texture->getGFXTexture(), nullptr);
    EXPECT_EQ(texture->getGFXTextureOwned(), nullptr);
    EXPECT_EQ(updates.back(), "null");
}

TEST_F(Texture2DTest, MipRangeMakesAViewOverTheLevelsThatExist) {
    IntrusivePtr<Texture2D> texture(new Texture2D());
    texture->create(16, 16, ks::PixelFormat::RGBA8888, 4);
    // Four levels are numbered 0 to 3, so the range 2 to 5 is cut to 2 to 3 and the view gets two
    // levels.
    texture->setMipRange(2, 5);
    gfx::Texture* view = texture->getGFXTexture();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getViewInfo().baseLevel, 2U);
    EXPECT_EQ(view->getViewInfo().levelCount, 2U);

    // Reversed: the assertion is reported and the range kept; the view never wraps its count.
    testing::internal::CaptureStdout();
    // Taken literally, the count would be 1 - 6 + 1, which in unsigned 32-bit arithmetic is
    // 4294967292. The view instead starts at the last level of the range, 1, and covers one level,
    // while the getters still return 6 and 1.
    texture->setMipRange(6, 1);
    const auto lines = kstest::logLines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], "[FATAL]: assert assert 3124, please go to " + ks::debug::ERROR_MAP_URL +
                            "#3124 to see details.");
    EXPECT_EQ(lines[1], "[WARN]: SimpleTexture: base level 6 of '" + texture->getId() +
                            "' is past its last level 1");
    EXPECT_EQ(texture->getBaseLevel(), 6U);
    EXPECT_EQ(texture->getMaxLevel(), 1U);
    EXPECT_EQ(texture->getGFXTexture()->getViewInfo().baseLevel, 1U);
    EXPECT_EQ(texture->getGFXTexture()->getViewInfo().levelCount, 1U);
}

TEST_F(Texture2DTest, OneImageWithLevelsUploadsEachLevel) {
    // The levels lie back to back: 256 + 64 + 16 + 4 = 340 bytes, so level 2 starts at 320 and
    // level 3 at 336.
    std::vector<uint8_t> bytes(8 * 8 * 4 + 4 * 4 * 4 + 2 * 2 * 4 + 4);
    // The values wrap after 255, so level 1 begins with 0 like level 0. Levels 2 and 3 begin with
    // 64 and 80, so a wrong start offset shows up in the comparison.
    std::iota(bytes.begin(), bytes.end(), 0);
    IntrusivePtr<ks::ImageAsset> image = kstest::rgbaImage(bytes, 8, 8, {256, 64, 16, 4});
    IntrusivePtr<Texture2D> texture(new Texture2D());
    texture->setImage(image);
    gfx::Texture* created = texture->getGFXTextureOwned();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(texture->mipmapLevel(), 4U);
    EXPECT_TRUE(texture->isLoaded());
    // The single image is split into one generated entry per level.
    EXPECT_EQ(texture->getGeneratedMipmaps().size(), 4U);
    const std::vector<uint8_t> level2 = levelBytes(created, 2);
    EXPECT_EQ(level2, std::vector<uint8_t>(bytes.begin() + 320, bytes.begin() + 336));
    EXPECT_EQ(levelBytes(created, 3), std::vector<uint8_t>(bytes.begin() + 336, bytes.end()));
}

TEST_F(Texture2DTest, SeparateImagesUploadTheirFirstLevels) {
    // Each source has its own fill value, which tells in the end which image a level came from.
    // The second one carries 16 bytes for its first level and 4 for another.
    std::vector<uint8_t> a(4 * 4 * 4, 1), b(2 * 2 * 4 + 4, 2), c(4, 3);
    IntrusivePtr<Texture2D> texture(new Texture2D());
    std::vector<ks::ImageAsset*> assigned;
    // Added before the images are set, because the assignment itself fires the events, one per
    // image.
    texture->getAfterAssignImageListeners().addEventListener(
        [&assigned](ks::SimpleTexture*, ks::event::Event<ks::SimpleTexture::AfterAssignImage>& e) {
            assigned.push_back(e.get<0>());
        });
    texture->setMipmaps({kstest::rgbaImage(a, 4, 4), kstest::rgbaImage(b, 2, 2, {16, 4}),
                         kstest::rgbaImage(c, 1, 1)});
    gfx::Texture* created = texture->getGFXTextureOwned();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(texture->mipmapLevel(), 3U);
    EXPECT_EQ(assigned.size(), 3U);
    EXPECT_EQ(levelBytes(created, 0), a);
    EXPECT_EQ(levelBytes(created, 1), std::vector<uint8_t>(16, 2)); // b's first level only
    // Filled with 3, so it comes from the third image and not from the second level of the second
    // one.
    EXPECT_EQ(levelBytes(created, 2), c);
}

TEST_F(Texture2DTest, UploadsCheckTheirSourceAndKeepNonSquareLevels) {
    IntrusivePtr<Texture2D> texture(new Texture2D());
    // The chain is 8 x 2, 4 x 1, 2 x 1 and 1 x 1, or 64, 16, 8 and 4 bytes at four bytes a pixel.
    // The short side stops at 1 while the long one goes on halving.
    texture->create(8, 2, ks::PixelFormat::RGBA8888, 4);
    gfx::Texture* created = texture->getGFXTextureOwned();
    // Level 2 of 8 x 2 is 2 x 1, level 3 is 1 x 1: never 0 on a side.
    const std::vector<uint8_t> level3(4, 0x33);
    texture->uploadData(level3.data(), 4, 3);
    EXPECT_EQ(levelBytes(created, 3), level3);
    EXPECT_EQ(device->lastUpload.regions.back().texExtent.width, 1U);
    EXPECT_EQ(device->lastUpload.regions.back().texExtent.height, 1U);

    testing::internal::CaptureStdout();
    const std::vector<uint8_t> shortSource(20, 0x11); // level 1 is 4 x 1: 16 bytes fit
    // A source longer than the level is accepted, and the 4 bytes left over are not uploaded.
    texture->uploadData(shortSource.data(), 20, 1);
    texture->uploadData(shortSource.data(), 20, 0); // level 0 needs 64
    texture->uploadData(shortSource.data(), 20, 4); // past the chain: silently nothing
    // Matching the whole list proves that the other two calls logged nothing.
    EXPECT_THAT(kstest::logLines(testing::internal::GetCapturedStdout()),
                testing::ElementsAre("[WARN]: SimpleTexture: level 0 of '" + texture->getId() +
                                     "' needs 64 bytes, the source has 20"));
    EXPECT_EQ(levelBytes(created, 1), std::vector<uint8_t>(16, 0x11));
    // Empty means no bytes were recorded: a source that is too short is turned down whole, not
    // uploaded in part.
    EXPECT_TRUE(levelBytes(created, 0).empty());
}

TEST_F(Texture2DTest, DescriptionSerializationAndDefaults) {
    IntrusivePtr<Texture2D> texture(new Texture2D());
    texture->create(64, 32);
    EXPECT_EQ(texture->description(), "<ks.Texture2D | Name =  | Dimension64 x 32>");
    // Having a size is not enough to validate; no image has been assigned yet.
    EXPECT_FALSE(texture->validate());

    testing::internal::CaptureStdout();
    // A bare string is what the base class reads, but here the sampler settings must come wrapped
    // together with the image ids. Any other type is reported and the filters stay as they were.
    texture->deserialize(std::any(std::string("1,1,0,0")), std::any());
    EXPECT_THAT(kstest::logLines(testing::internal::GetCapturedStdout()),
                testing::ElementsAre("[WARN]: serializedData is not ITexture2DSerializeData"));
    EXPECT_EQ(texture->getSamplerInfo().minFilter, gfx::Filter::LINEAR);

    ks::ITexture2DSerializeData data{"1,1,2,2", {"a", "b"}};
    texture->deserialize(std::any(data), std::any());
    EXPECT_EQ(texture->getSamplerInfo().minFilter, gfx::Filter::POINT);
    ASSERT_EQ(texture->getMipmaps().size(), 2U);
    // The ids have turned into image objects that stand in the list before any pixels exist, and
    // the id list is emptied.
    EXPECT_NE(texture->getMipmaps()[1], nullptr);
    EXPECT_TRUE(texture->getMipmapsUuids().empty());

    IntrusivePtr<Texture2D> fallback(new Texture2D());
    fallback->initDefault(std::string("u"));
    EXPECT_TRUE(fallback->isDefault());
    ASSERT_NE(fallback->getImage(), nullptr);
    EXPECT_TRUE(fallback->getImage()->isDefault());
    EXPECT_EQ(fallback->getGFXTexture(), nullptr); // a default image holds no pixels
}

TEST_F(Texture2DTest, DestroyDropsImagesAndTextures) {
    std::vector<uint8_t> bytes(16, 7);
    IntrusivePtr<Texture2D> texture(new Texture2D());
    texture->setImage(kstest::rgbaImage(bytes, 2, 2));
    ASSERT_NE(texture->getGFXTexture(), nullptr);
    EXPECT_TRUE(texture->destroy());
    // Checked before the deferred pass runs, so the textures and images go at once and do not wait
    // for it.
    EXPECT_EQ(texture->getGFXTexture(), nullptr);
    EXPECT_EQ(texture->getGFXTextureOwned(), nullptr);
    EXPECT_TRUE(texture->getMipmaps().empty());
    ks::KSObject::deferredDestroy();
}

// Behind the agent the upload goes through its checked copy, on the render thread.
TEST(Texture2DAgent, UploadsReachTheBackendBehindTheAgent) {
    // Built without the fixture, since the agent has to sit between the texture and the recording
    // device.
    auto* backend = new ks::gfx::test::RecordingDevice();
    auto* agent = new gfx::DeviceAgent(backend);
    ASSERT_TRUE(agent->initialize(gfx::DeviceInfo()));
    {
        std::vector<uint8_t> bytes(2 * 2 * 4);
        std::iota(bytes.begin(), bytes.end(), 1);
        // The inner block ends before the agent is destroyed, so the texture's last reference goes
        // while its device still exists.
        IntrusivePtr<Texture2D> texture(new Texture2D());
        texture->setImage(kstest::rgbaImage(bytes, 2, 2));
        ASSERT_NE(texture->getGFXTextureOwned(), nullptr);
        // The upload is only queued up to this point. Without the wait, the test would read the
        // record while the render thread may still be writing it.
        agent->getMessageQueue()->kickAndWait();
        EXPECT_EQ(backend->lastUpload.layers.size(), 1U);
        EXPECT_EQ(backend->lastUpload.layers[0], bytes);
        texture->destroy();
        ks::KSObject::deferredDestroy();
    }
    agent->destroy();
    delete agent;
}

} // namespace
