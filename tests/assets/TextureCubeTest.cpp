/*
 * Checks how cube textures take six face images, stored mip levels, arrays of 2D textures and
 * baked atlases, and which array layer each face ends up on. Faces gives every face its own byte
 * value, a recording device keeps the uploaded bytes, and layerMarks() reads them back per layer,
 * so a swapped face shows up as a wrong number. The atlas tests use a separate fixture that starts
 * the script engine before the device. In both fixtures the device must outlive the cubes, which
 * are locals of the test body and so are released before TearDown().
 */
#include "kestrel/assets/TextureCube.h"

#include "kestrel/gfx/base/GFXTexture.h"
#include "tests/assets/TextureTestSupport.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gfx = ks::gfx;
using ks::IntrusivePtr;
using ks::ITextureCubeMipmap;
using ks::TextureCube;

namespace {

// Six faces whose every byte names the face: front 1, back 2, left 3, right 4, top 5, bottom 6.
struct Faces {
    // Without levelSizes a face holds one level of size * size * 4 bytes. With them the buffer is
    // their sum, for example {64, 16, 4} gives 84 bytes for the 4 x 4, 2 x 2 and 1 x 1 levels of
    // an RGBA8 face.
    explicit Faces(uint32_t size, std::vector<uint32_t> levelSizes = {}) {
        uint32_t total = size * size * 4;
        if (!levelSizes.empty()) {
            total = 0;
            for (uint32_t s : levelSizes) total += s;
        }
        // Each buffer gets its final size before an image is made from it, because rgbaImage()
        // hands over the raw data pointer. Resizing a buffer later could leave its image pointing
        // at freed memory.
        for (uint8_t f = 0; f < 6; ++f) bytes[f].assign(total, static_cast<uint8_t>(f + 1));
        level.front = kstest::rgbaImage(bytes[0], size, size, levelSizes);
        level.back = kstest::rgbaImage(bytes[1], size, size, levelSizes);
        level.left = kstest::rgbaImage(bytes[2], size, size, levelSizes);
        level.right = kstest::rgbaImage(bytes[3], size, size, levelSizes);
        level.top = kstest::rgbaImage(bytes[4], size, size, levelSizes);
        level.bottom = kstest::rgbaImage(bytes[5], size, size, levelSizes);
    }
    // Backing store for the images in level. It must stay alive and unmoved for as long as they
    // are in use.
    std::vector<uint8_t> bytes[6];
    ITextureCubeMipmap level;
};

class TextureCubeTest : public kstest::RecordingDeviceTest {
protected:
    // The face byte each layer received at a level.
    std::vector<uint8_t> layerMarks(TextureCube* cube, uint32_t level) {
        std::vector<uint8_t> marks;
        for (uint32_t layer = 0; layer < 6; ++layer) {
            const std::vector<uint8_t> bytes = levelBytes(cube->getGFXTextureOwned(), level, layer);
            // 0 stands for a layer that received nothing. The tests use face bytes from 1 upwards,
            // so 0 cannot be mistaken for an uploaded face.
            marks.push_back(bytes.empty() ? 0 : bytes[0]);
        }
        return marks;
    }
};

TEST_F(TextureCubeTest, FacesLandOnTheirLayers) {
    Faces faces(4);
    IntrusivePtr<TextureCube> cube(new TextureCube());
    std::vector<uint32_t> layers;
    // The listener has to be in place before setImage(), since the uploads it watches happen
    // inside that call.
    cube->getAfterAssignImageListeners().addEventListener(
        [&](ks::SimpleTexture*, ks::event::Event<ks::SimpleTexture::AfterAssignImage>&) {
            // The event follows each face's upload, so the last region of the last upload belongs
            // to the face just assigned. Collecting the base layers therefore records the walk
            // order as well as the mapping.
            layers.push_back(device->lastUpload.regions.back().texSubres.baseArrayLayer);
        });
    cube->setImage(&faces.level);
    ASSERT_NE(cube->getGFXTextureOwned(), nullptr);
    EXPECT_EQ(cube->getGFXTextureOwned()->getInfo().type, gfx::TextureType::CUBE);
    EXPECT_EQ(cube->getGFXTextureOwned()->getInfo().layerCount, 6U);
    // Walked front, back, left, right, top, bottom onto right 0, left 1, top 2, bottom 3,
    // front 4, back 5.
    EXPECT_THAT(layers, testing::ElementsAre(4, 5, 1, 0, 2, 3));
    // Read by layer instead of by walk order: layer 0 holds the right face (4), layer 1 the left
    // (3), layers 2 and 3 top and bottom (5, 6), layers 4 and 5 front and back (1, 2).
    EXPECT_THAT(layerMarks(cube, 0), testing::ElementsAre(4, 3, 5, 6, 1, 2));
    EXPECT_TRUE(cube->validate());
}

TEST_F(TextureCubeTest, UnequalLevelCountsLeaveTheCubeEmpty) {
    Faces faces(4, {64, 16, 4});
    // Only the back face drops to two levels while the other five keep three. The cube must refuse
    // the whole set, leaving width 0, no texture and no generated levels, and not fall back to the
    // two levels they share.
    faces.level.back->setMipmapLevelDataSize({64, 16});
    IntrusivePtr<TextureCube> cube(new TextureCube());
    cube->setImage(&faces.level);
    EXPECT_EQ(cube->getWidth(), 0U);
    EXPECT_EQ(cube->getGFXTextureOwned(), nullptr);
    EXPECT_TRUE(cube->getGeneratedMipmaps().empty());
}

TEST_F(TextureCubeTest, StoredLevelsExpandAndReupload) {
    Faces faces(4, {64, 16, 4});
    IntrusivePtr<TextureCube> cube(new TextureCube());
    cube->setImage(&faces.level);
    ASSERT_EQ(cube->getGeneratedMipmaps().size(), 3U);
    EXPECT_EQ(cube->mipmapLevel(), 3U);
    // Level 2 is the 1 x 1 level, the last 4 bytes of each 84-byte buffer. Seeing the marks here
    // shows that the smallest level also reached the right layers.
    EXPECT_THAT(layerMarks(cube, 2), testing::ElementsAre(4, 3, 5, 6, 1, 2));

    // Taken after the first upload, so the later comparison sees only textures made by
    // updateMipmaps().
    const uint32_t before = device->createdCount(gfx::ObjectType::TEXTURE);
    uint32_t uploads = 0;
    // Added after setImage(), so the uploads of the first assignment are not counted.
    cube->getAfterAssignImageListeners().addEventListener(
        [&uploads](ks::SimpleTexture*, ks::event::Event<ks::SimpleTexture::AfterAssignImage>&) {
            ++uploads;
        });
    // Starting at level 1 with a count of 0 covers the levels that remain: levels 1 and 2 over six
    // faces give the 12 uploads.
    cube->updateMipmaps(1, 0);
    EXPECT_EQ(uploads, 12U);
    EXPECT_EQ(device->createdCount(gfx::ObjectType::TEXTURE), before); // nothing re-made
}

TEST_F(TextureCubeTest, SixTexturesPerLevelFromAnArray) {
    // Sized once up front, so the inner buffers stay put while images refer to them.
    std::vector<std::vector<uint8_t>> bytes(7);
    std::vector<IntrusivePtr<ks::Texture2D>> textures;
    std::vector<ks::Texture2D*> raw;
    // Seven textures are one more than a level needs. The seventh, filled with 16, must not start
    // a second level, hence one level and marks that stop at 15.
    for (uint8_t i = 0; i < 7; ++i) {
        bytes[i].assign(16, static_cast<uint8_t>(10 + i));
        IntrusivePtr<ks::Texture2D> texture(new ks::Texture2D());
        texture->syncMipmapsForJS({kstest::rgbaImage(bytes[i], 2, 2)});
        // This vector owns the textures, and raw only borrows the pointers that
        // fromTexture2DArray() expects.
        textures.push_back(texture);
        raw.push_back(texture.get());
    }
    IntrusivePtr<TextureCube> cube(TextureCube::fromTexture2DArray(raw));
    ASSERT_EQ(cube->getMipmaps().size(), 1U);
    EXPECT_EQ(cube->mipmapLevel(), 1U);
    // Array order right, left, top, bottom, front, back: layer i takes texture i.
    EXPECT_THAT(layerMarks(cube, 0), testing::ElementsAre(10, 11, 12, 13, 14, 15));
}

TEST_F(TextureCubeTest, ValidityAndSerializedForm) {
    IntrusivePtr<TextureCube> cube(new TextureCube());
    EXPECT_FALSE(cube->validate());
    Faces faces(2);
    cube->setMipmapsForJS({faces.level});
    EXPECT_TRUE(cube->validate());
    // In this mode validate() judges the atlas images. The complete level set above no longer
    // decides the answer.
    cube->_mipmapMode = TextureCube::MIPMAP_MODE_BAKED_CONVOLUTION_MAP;
    EXPECT_TRUE(cube->isUsingOfflineMipmaps());
    ks::TextureCubeMipmapAtlasInfo atlas{faces.level, {{0, 0, 2, 2, 0}}};
    // atlas holds its own copy of the face pointers, so clearing top here leaves faces.level
    // complete.
    atlas.atlas.top = nullptr;
    cube->setMipmapAtlasForJS(atlas);
    EXPECT_FALSE(cube->validate()); // one atlas image missing, whatever the levels hold

    ks::TextureCubeSerializeData data;
    data.base = "1,1,0,0";
    data.rgbe = true;
    data.mipmapMode = 0;
    // The two entries keep their defaults, yet after deserialize() the cube has two levels with a
    // non-null bottom image.
    data.mipmaps.resize(2);
    cube->deserialize(std::any(data), std::any());
    EXPECT_TRUE(cube->isRGBE);
    EXPECT_EQ(cube->_mipmapMode, 0U);
    ASSERT_EQ(cube->getMipmaps().size(), 2U);
    EXPECT_NE(cube->getMipmaps()[1].bottom, nullptr);
    EXPECT_EQ(cube->getSamplerInfo().minFilter, gfx::Filter::POINT);
    // The any holds a string, not a TextureCubeSerializeData, so the two levels from the previous
    // call must survive.
    cube->deserialize(std::any(std::string("x")), std::any()); // silently ignored
    EXPECT_EQ(cube->getMipmaps().size(), 2U);
}

// The atlas makes script buffers: it needs the script engine.
class TextureCubeAtlasTest : public kstest::ScriptTest {
protected:
    void SetUp() override {
        kstest::ScriptTest::SetUp();
        device = new ks::gfx::test::RecordingDevice();
        ASSERT_TRUE(device->initialize(gfx::DeviceInfo()));
    }
    void TearDown() override {
        // Undoes SetUp() in reverse: the device goes first, while the script engine that backs the
        // script buffers is still running.
        device->destroy();
        delete device;
        kstest::ScriptTest::TearDown();
    }
    ks::gfx::test::RecordingDevice* device{nullptr};
};

TEST_F(TextureCubeAtlasTest, LevelsAreCutFromTheRowsBelowTheFirst) {
    // 64 pixels wide; level 0 is 64 x 64, levels 1 and 2 lie below it at columns 0 and 32.
    constexpr uint32_t WIDTH = 64, HEIGHT = 96;
    std::vector<uint8_t> faceBytes[6];
    ITextureCubeMipmap atlasFaces;
    // Same face order as LAYER_OF_FACE below. Index f ties together a byte buffer, its image slot
    // and its expected layer, so the orders must change together.
    IntrusivePtr<ks::ImageAsset>* slots[] = {&atlasFaces.front, &atlasFaces.back,
                                             &atlasFaces.left,  &atlasFaces.right,
                                             &atlasFaces.top,   &atlasFaces.bottom};
    for (uint32_t f = 0; f < 6; ++f) {
        faceBytes[f].resize(WIDTH * HEIGHT * 4);
        for (size_t i = 0; i < faceBytes[f].size(); ++i) {
            // The f * 31 term shifts the pattern per face: byte 0 is 0 for front, 31 for back and
            // 62 for left, so a face on the wrong layer does not match.
            faceBytes[f][i] = static_cast<uint8_t>((i * 7 + f * 31) & 0xFF);
        }
        *slots[f] = kstest::rgbaImage(faceBytes[f], WIDTH, HEIGHT);
    }
    IntrusivePtr<TextureCube> cube(new TextureCube());
    cube->_mipmapMode = TextureCube::MIPMAP_MODE_BAKED_CONVOLUTION_MAP;
    cube->setMipmapAtlasForJS(
        {atlasFaces, {{0, 0, 64, 64, 0}, {0, 64, 32, 32, 1}, {32, 64, 16, 16, 2}}});
    cube->initialize();
    gfx::Texture* created = cube->getGFXTextureOwned();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(gfx::toNumber(created->getInfo().flags), 0U); // offline levels: no generation
    auto* recording = static_cast<ks::gfx::test::RecordingTexture*>(created);

    // The face walk order gives each atlas image its layer.
    constexpr uint32_t LAYER_OF_FACE[] = {4, 5, 1, 0, 2, 3};
    struct Rect {
        uint32_t level, left, top, size;
    };
    constexpr Rect RECTS[] = {{0, 0, 0, 64}, {1, 0, 64, 32}, {2, 32, 64, 16}};
    for (uint32_t f = 0; f < 6; ++f) {
        for (const Rect& r : RECTS) {
            SCOPED_TRACE("face " + std::to_string(f) + " level " + std::to_string(r.level));
            std::vector<uint8_t> expected;
            for (uint32_t row = 0; row < r.size; ++row) {
                // Byte offset of a row inside the atlas. For level 2, row 0, it is ((64 + 0) * 64
                // + 32) * 4 = 16512, and 16 * 4 = 64 bytes follow. The expected level is thus
                // tightly packed, without the atlas's wider row stride.
                const size_t start = ((r.top + row) * WIDTH + r.left) * 4;
                expected.insert(expected.end(), faceBytes[f].begin() + start,
                                faceBytes[f].begin() + start + r.size * 4);
            }
            const std::vector<uint8_t>* got = recording->levelBytes(r.level, LAYER_OF_FACE[f]);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(*got, expected);
        }
    }
}

TEST_F(TextureCubeAtlasTest, AtlasesThatCannotBeCutAreRefused) {
    std::vector<uint8_t> small(64 * 64 * 4, 1);
    IntrusivePtr<ks::ImageAsset> image = kstest::rgbaImage(small, 64, 64);
    // All six slots share one image, so a single setFormat() further down changes every face.
    ITextureCubeMipmap faces{image, image, image, image, image, image};
    IntrusivePtr<TextureCube> cube(new TextureCube());
    kstest::CapturedLog log;
    cube->setMipmapAtlas({faces, {}}); // empty layout: nothing at all
    EXPECT_EQ(cube->getGFXTextureOwned(), nullptr);
    // Level 1 would read rows 64.. of an image with 64 rows.
    cube->setMipmapAtlas({faces, {{0, 0, 64, 64, 0}, {0, 64, 32, 32, 1}}});
    const std::string readPast = log.stop();
    EXPECT_NE(readPast.find("atlas level 1 of '" + cube->getId() + "' reads past"),
              std::string::npos);

    image->setFormat(ks::PixelFormat::RGB_A_ETC1);
    kstest::CapturedLog formatLog;
    // The layout fits the 64 x 64 image, which leaves the format as the reason for refusal.
    cube->setMipmapAtlas({faces, {{0, 0, 64, 64, 0}}});
    EXPECT_NE(formatLog.stop().find("is in format 1026, which has no pixel size"),
              std::string::npos);
}

} // namespace
