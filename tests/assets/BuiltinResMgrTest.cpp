/*
 * Looks up built-in assets by name and compares the bytes they hold on a recording device with
 * expected colours. The fixture starts a script engine and a device, then makes the manager that
 * the tests query. One test covers the contents of the solid, checker and cube textures. The other
 * covers repeated registration and which manager counts as the current instance.
 */
#include "kestrel/assets/BuiltinResMgr.h"

#include "kestrel/assets/Texture2D.h"
#include "kestrel/assets/TextureCube.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace gfx = ks::gfx;

namespace {

// Built-ins are made from scripts: a running script engine and a device.
class BuiltinResMgrTest : public kstest::ScriptTest {
protected:
    void SetUp() override {
        kstest::ScriptTest::SetUp();
        device = new gfx::test::RecordingDevice();
        ASSERT_TRUE(device->initialize(gfx::DeviceInfo()));
        manager = std::make_unique<ks::BuiltinResMgr>();
    }
    void TearDown() override {
        // The manager goes first, while the device holding its textures still exists. The script
        // engine, started first, stops last.
        manager.reset();
        device->destroy();
        delete device;
        kstest::ScriptTest::TearDown();
    }

    // Returns an empty vector for an unknown name, an asset of another kind, or a texture without
    // a device object or stored level, so a wrong lookup shows up as a byte mismatch and not as a
    // crash. The static_cast relies on the textures coming from the RecordingDevice.
    std::vector<uint8_t> pixels(const std::string& name, uint32_t layer = 0) {
        auto* texture = dynamic_cast<ks::SimpleTexture*>(manager->getAsset(name));
        if (!texture || !texture->getGFXTextureOwned()) return {};
        auto* stored = static_cast<gfx::test::RecordingTexture*>(texture->getGFXTextureOwned())
                           ->levelBytes(0, layer);
        return stored ? *stored : std::vector<uint8_t>();
    }

    gfx::test::RecordingDevice* device{nullptr};
    std::unique_ptr<ks::BuiltinResMgr> manager;
};

// Four equal RGBA texels, 16 bytes: a whole 2x2 image.
std::vector<uint8_t> solid(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return {r, g, b, a, r, g, b, a, r, g, b, a, r, g, b, a};
}

TEST_F(BuiltinResMgrTest, TheTenTexturesHoldTheirTables) {
    EXPECT_EQ(ks::BuiltinResMgr::getInstance(), manager.get());
    // Constructing the manager makes it the current instance but creates no textures; lookups give
    // null until initBuiltinRes() runs.
    EXPECT_EQ(manager->getAsset("white-texture"), nullptr);
    EXPECT_FALSE(manager->isInitialized());
    ASSERT_TRUE(manager->initBuiltinRes());
    EXPECT_TRUE(manager->isInitialized());

    struct Solid {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Solid solids[] = {
        {"black-texture", solid(0x00, 0x00, 0x00, 0xFF)},
        {"empty-texture", solid(0x00, 0x00, 0x00, 0x00)},
        {"grey-texture", solid(0x77, 0x77, 0x77, 0xFF)},
        {"white-texture", solid(0xFF, 0xFF, 0xFF, 0xFF)},
        {"normal-texture", solid(0x7F, 0x7F, 0xFF, 0xFF)},
    };
    for (const Solid& s : solids) {
        SCOPED_TRACE(s.name);
        auto* texture = dynamic_cast<ks::Texture2D*>(manager->getAsset(s.name));
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->_uuid, s.name);
        EXPECT_EQ(texture->getWidth(), 2U);
        EXPECT_EQ(texture->getGFXPixelFormat(), gfx::Format::RGBA8);
        EXPECT_EQ(pixels(s.name), s.bytes);
    }

    const std::vector<uint8_t> checker = pixels("default-texture");
    ASSERT_EQ(checker.size(), 16U * 16U * 4U);
    const auto at = [&checker](uint32_t x, uint32_t y) {
        // Rows are 16 texels of 4 bytes, so (8, 0) starts at byte 32 and (0, 8) at byte 512.
        const size_t i = (y * 16 + x) * 4;
        return std::vector<uint8_t>(checker.begin() + i, checker.begin() + i + 4);
    };
    EXPECT_EQ(at(0, 0), (std::vector<uint8_t>{0x55, 0x55, 0x55, 0xFF}));
    EXPECT_EQ(at(8, 0), (std::vector<uint8_t>{0xDD, 0xDD, 0xDD, 0xFF}));
    EXPECT_EQ(at(0, 8), (std::vector<uint8_t>{0xDD, 0xDD, 0xDD, 0xFF}));
    EXPECT_EQ(at(15, 15), (std::vector<uint8_t>{0x55, 0x55, 0x55, 0xFF}));

    // Cube twins only for black, grey, white and default; point mip filter; six faces.
    for (const char* name : {"black-cube-texture", "grey-cube-texture", "white-cube-texture",
                             "default-cube-texture"}) {
        SCOPED_TRACE(name);
        auto* cube = dynamic_cast<ks::TextureCube*>(manager->getAsset(name));
        ASSERT_NE(cube, nullptr);
        EXPECT_EQ(cube->getSamplerInfo().mipFilter, gfx::Filter::POINT);
        ASSERT_EQ(cube->getMipmaps().size(), 1U);
        EXPECT_NE(cube->getMipmaps()[0].front, cube->getMipmaps()[0].back);
        // Layer 5 is the last of the six faces. Cutting the five characters "-cube" turns
        // "black-cube-texture" into "black-texture", whose bytes must match.
        EXPECT_EQ(pixels(name, 5),
                  pixels(std::string(name).replace(std::string(name).find("-cube"), 5, "")));
    }
    EXPECT_EQ(manager->getAsset("empty-cube-texture"), nullptr);
    EXPECT_EQ(manager->getAsset("normal-cube-texture"), nullptr);
}

TEST_F(BuiltinResMgrTest, RegistrationKeepsTheFirst) {
    ASSERT_TRUE(manager->initBuiltinRes());
    ks::Asset* white = manager->getAsset("white-texture");
    ASSERT_TRUE(manager->initBuiltinRes()); // nothing made again
    EXPECT_EQ(manager->getAsset("white-texture"), white);

    ks::IntrusivePtr<ks::Asset> stencil(new ks::Asset());
    manager->addAsset("default-clear-stencil", stencil);
    manager->addAsset("white-texture", stencil);
    EXPECT_EQ(manager->getAsset("default-clear-stencil"), stencil.get());
    EXPECT_EQ(manager->getAsset("white-texture"), white);
    // One reference is the test's and one is the manager's under the stencil name; the refused
    // second registration took none.
    EXPECT_EQ(stencil->getRefCount(), 2);

    {
        // The newest manager takes over as the instance. Its destruction clears the pointer and
        // does not hand it back to the fixture's manager, which is still alive.
        ks::BuiltinResMgr newer;
        EXPECT_EQ(ks::BuiltinResMgr::getInstance(), &newer);
    }
    EXPECT_EQ(ks::BuiltinResMgr::getInstance(), nullptr);
}

} // namespace
