/*
 * Feeds image and buffer assets bytes through their different setters, then checks the size,
 * format, data pointer and reference counts that come back. The extraction cases go further: the
 * smaller images point into the parent's bytes rather than at copies, so the tests compare
 * addresses as well as lengths. Ownership is tested by replacing or dropping the parent first and
 * reading through an extracted level afterwards. Those reads show a lifetime error reliably only
 * under AddressSanitizer.
 */
#include "kestrel/assets/BufferAsset.h"
#include "kestrel/assets/ImageAsset.h"

#include "kestrel/core/platform/Image.h"
#include "tests/support/LogLines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using ks::ImageAsset;
using ks::IntrusivePtr;
using ks::PixelFormat;

TEST(ImageAsset, StartsAsAnEmptyRgba8Image) {
    IntrusivePtr<ImageAsset> image(new ImageAsset());
    EXPECT_EQ(image->getFormat(), PixelFormat::RGBA8888);
    // The number is pinned as well as the name, because the next test casts raw numbers to
    // PixelFormat.
    EXPECT_EQ(static_cast<uint32_t>(image->getFormat()), 35U);
    EXPECT_EQ(image->getWidth(), 0U);
    EXPECT_EQ(image->getHeight(), 0U);
    EXPECT_FALSE(image->isCompressed());
    EXPECT_TRUE(image->getMipmapLevelDataSize().empty());
    EXPECT_EQ(image->getData(), nullptr);
}

TEST(ImageAsset, CompressedFormatsAreTheBlockRangeAndTheOlderThree) {
    struct Case {
        uint32_t format;
        bool compressed;
    };
    // The pairs sit on both sides of each change: 71 and 72, 102 and 103, 1023 and 1024, 1026 and
    // 1027. An off-by-one in any range check therefore flips at least one case.
    constexpr Case CASES[] = {{35, false},  {71, false},  {72, true},    {85, true},
                              {102, true},  {103, false}, {116, false},  {1023, false},
                              {1024, true}, {1026, true}, {1027, false}, {56, false}};
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(ks::isCompressedPixelFormat(static_cast<PixelFormat>(c.format)), c.compressed);
    }
}

TEST(ImageAsset, ExtractedLevelsWalkTheStoredSizes) {
    // The length is the sum of the five level sizes set below: 256 + 64 + 16 + 8 + 4 = 348. The
    // vector is declared before the images that borrow from it, so it outlives them.
    std::vector<uint8_t> pixels(348, 0);
    IntrusivePtr<ImageAsset> image(new ImageAsset());
    image->_uuid = "u";
    image->setUrl("a.png");
    image->setData(pixels.data(), static_cast<uint32_t>(pixels.size()));
    image->setWidth(16);
    image->setHeight(4);
    image->setMipmapLevelDataSize({256, 64, 16, 8, 4});
    const std::vector<IntrusivePtr<ImageAsset>> levels = image->extractMipmaps();
    struct Level {
        uint32_t width, height, offset, length;
    };
    // Each side is halved and held at 1 or more, so height goes 4, 2, 1, 1, 1 while width keeps
    // shrinking. Each offset is the sum of the sizes before it, for example 256 + 64 = 320 for the
    // third level.
    constexpr Level EXPECTED[] = {
        {16, 4, 0, 256}, {8, 2, 256, 64}, {4, 1, 320, 16}, {2, 1, 336, 8}, {1, 1, 344, 4}};
    // The loop indexes EXPECTED by level, so a wrong count has to stop the test here.
    ASSERT_EQ(levels.size(), 5U);
    for (size_t i = 0; i < levels.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(levels[i]->getWidth(), EXPECTED[i].width);
        EXPECT_EQ(levels[i]->getHeight(), EXPECTED[i].height);
        // Equal addresses prove that a level borrows the parent's bytes; a copy with the same
        // content would fail.
        EXPECT_EQ(levels[i]->getData(), pixels.data() + EXPECTED[i].offset);
        EXPECT_EQ(levels[i]->getDataLength(), EXPECTED[i].length);
        EXPECT_EQ(levels[i]->_uuid, "u");
        EXPECT_EQ(levels[i]->getUrl(), "");
    }

    IntrusivePtr<ImageAsset> first = image->extractMipmap0();
    EXPECT_EQ(first->_uuid, "u");
    EXPECT_EQ(first->getUrl(), ""); // the uuid is copied, the URL is not
    EXPECT_EQ(first->getWidth(), 16U);
    EXPECT_TRUE(first->getMipmapLevelDataSize().empty());

    // Without stored sizes there is nothing to split, so the list has a single entry.
    image->setMipmapLevelDataSize({});
    const auto self = image->extractMipmaps();
    ASSERT_EQ(self.size(), 1U);
    EXPECT_EQ(self[0].get(), image.get()); // the image itself, not a copy
}

TEST(ImageAsset, LevelSizesPastTheDataBorrowNothing) {
    std::vector<uint8_t> pixels(8, 0);
    IntrusivePtr<ImageAsset> image(new ImageAsset());
    image->setData(pixels.data(), 8);
    image->setWidth(2);
    image->setHeight(2);
    // Level 0 asks for 16 bytes and is cut to the 8 that exist. Level 1 would start past the end,
    // so it gets a null pointer and zero length instead of an address outside the buffer.
    image->setMipmapLevelDataSize({16, 4}); // claims more than there is
    const auto levels = image->extractMipmaps();
    ASSERT_EQ(levels.size(), 2U);
    EXPECT_EQ(levels[0]->getDataLength(), 8U);
    EXPECT_EQ(levels[1]->getData(), nullptr);
    EXPECT_EQ(levels[1]->getDataLength(), 0U);
}

TEST(ImageAsset, ExtractedImagesKeepTheirBytesAlive) {
    ks::Image decoded;
    const std::vector<uint8_t> rgba(4 * 4 * 4, 0x5A);
    ASSERT_TRUE(decoded.initWithRawData(rgba.data(), static_cast<uint32_t>(rgba.size()), 4, 4));
    IntrusivePtr<ImageAsset> image(new ImageAsset());
    image->setNativeAsset(std::any(&decoded));
    EXPECT_EQ(decoded.getData(), nullptr); // taken over
    IntrusivePtr<ImageAsset> level0 = image->extractMipmap0();
    // From here on the extracted level alone must keep the 64 bytes alive; index 63 below is the
    // last of them.
    image = nullptr; // the script let go of the parent first
    ASSERT_NE(level0->getData(), nullptr);
    EXPECT_EQ(level0->getData()[63], 0x5A); // still readable (AddressSanitizer checks)
}

TEST(ImageAsset, NativeAssetFromDecodedImageThenMemorySource) {
    ks::Image decoded;
    const std::vector<uint8_t> rgba(2 * 2 * 4, 0x11);
    ASSERT_TRUE(decoded.initWithRawData(rgba.data(), 16, 2, 2));
    IntrusivePtr<ImageAsset> image(new ImageAsset());
    image->setNativeAsset(std::any());
    EXPECT_EQ(image->getData(), nullptr);
    image->setNativeAsset(std::any(&decoded));
    EXPECT_EQ(image->getWidth(), 2U);
    EXPECT_EQ(image->getDataLength(), 16U);
    EXPECT_EQ(image->getData()[0], 0x11);

    // Empty buffer handle: no script engine is needed for the ownership rules.
    ks::IMemoryImageSource source;
    source.data = new ks::ArrayBuffer();
    source.width = 8;
    source.height = 4;
    source.format = PixelFormat::RGB_ETC1;
    source.mipmapLevelDataSize = {16};
    // The std::any holds a copy of the source only until this statement ends. That leaves two
    // references to the buffer, one in source and one in the image, which is the count checked
    // below.
    image->setNativeAsset(std::any(source)); // the decoded pixels are freed once, here
    EXPECT_EQ(image->getData(), nullptr);
    EXPECT_EQ(image->getWidth(), 8U);
    EXPECT_TRUE(image->isCompressed());
    EXPECT_EQ(image->getMipmapLevelDataSize(), std::vector<uint32_t>{16});
    EXPECT_EQ(source.data->getRefCount(), 2);

    testing::internal::CaptureStdout();
    image->setNativeAsset(std::any(42));
    // A null pointer of the right type is refused like an unknown type. Neither call touches the
    // asset, so the width of 8 from the memory source remains.
    image->setNativeAsset(std::any(static_cast<ks::Image*>(nullptr)));
    EXPECT_THAT(kstest::logLines(testing::internal::GetCapturedStdout()),
                testing::ElementsAre("[WARN]: ImageAsset::setNativeAsset, unknown type!",
                                     "[WARN]: ImageAsset::setNativeAsset, unknown type!"));
    EXPECT_EQ(image->getWidth(), 8U);
}

TEST(ImageAsset, SharedDataKeepsItsOwnerAndReleasesOwnedBytes) {
    ks::Image decoded;
    const std::vector<uint8_t> rgba(2 * 2 * 4, 0x22);
    ASSERT_TRUE(decoded.initWithRawData(rgba.data(), 16, 2, 2));
    IntrusivePtr<ImageAsset> image(new ImageAsset());
    image->setNativeAsset(std::any(&decoded)); // owned, freed by the flag
    auto block = std::make_shared<std::vector<uint8_t>>(8, 0x33);
    // The data may start inside the owner's block: offset 2 plus length 6 ends exactly at its 8
    // bytes. The owner is passed separately, and the image's share of it raises use_count to 2.
    image->setSharedData(block->data() + 2, 6, nullptr, block); // the decoded bytes go here
    EXPECT_EQ(image->getData(), block->data() + 2);
    EXPECT_EQ(image->getDataLength(), 6U);
    EXPECT_EQ(block.use_count(), 2);
    // A null pointer overrides the length given with it, so the length reads 0 and not 6. The
    // earlier owner is let go too, which brings use_count back to 1.
    image->setSharedData(nullptr, 6, nullptr);
    EXPECT_EQ(image->getData(), nullptr);
    EXPECT_EQ(image->getDataLength(), 0U);
    EXPECT_EQ(block.use_count(), 1);

    // Owned bytes an extracted level reads stay until their image goes.
    ASSERT_TRUE(decoded.initWithRawData(rgba.data(), 16, 2, 2));
    image->setNativeAsset(std::any(&decoded));
    IntrusivePtr<ImageAsset> level0 = image->extractMipmap0();
    // The parent moves on to other bytes while level0 still reads the old ones, so replacing the
    // data must not free them at once.
    image->setSharedData(block->data(), 8, nullptr, block);
    image = nullptr;
    ASSERT_NE(level0->getData(), nullptr);
    EXPECT_EQ(level0->getData()[15], 0x22); // AddressSanitizer checks the read
}

TEST(BufferAsset, TakesAPlainBufferPointerOnly) {
    IntrusivePtr<ks::BufferAsset> asset(new ks::BufferAsset());
    EXPECT_FALSE(asset->validate());
    // An asset without a buffer returns a holder of the usual type with a null pointer inside, not
    // an empty std::any. The pointer form of any_cast checks the type first, and the value form
    // then checks the content.
    const std::any empty = asset->getNativeAsset();
    ASSERT_NE(std::any_cast<IntrusivePtr<ks::ArrayBuffer>>(&empty), nullptr);
    EXPECT_EQ(std::any_cast<IntrusivePtr<ks::ArrayBuffer>>(empty), nullptr);

    IntrusivePtr<ks::ArrayBuffer> buffer(new ks::ArrayBuffer());
    asset->setNativeAsset(std::any(buffer.get()));
    EXPECT_TRUE(asset->validate());
    EXPECT_EQ(asset->buffer(), buffer.get());
    // The asset takes its own reference beside the one held by this test, although it was handed a
    // raw pointer.
    EXPECT_EQ(buffer->getRefCount(), 2);

    // The getter's holder, an empty holder or anything else: refused, nothing changes.
    testing::internal::CaptureStdout();
    asset->setNativeAsset(asset->getNativeAsset());
    asset->setNativeAsset(std::any());
    asset->setNativeAsset(std::any(std::string("bytes")));
    EXPECT_EQ(kstest::logLines(testing::internal::GetCapturedStdout()),
              std::vector<std::string>(3, "[WARN]: BufferAsset::setNativeAsset, unknown type!"));
    EXPECT_EQ(asset->buffer(), buffer.get());
    // The holder made by getNativeAsset was a temporary, so any reference it had is gone and the
    // count is unchanged.
    EXPECT_EQ(buffer->getRefCount(), 2);

    asset->setBuffer(nullptr);
    EXPECT_FALSE(asset->validate());
    EXPECT_EQ(buffer->getRefCount(), 1);
}

} // namespace
