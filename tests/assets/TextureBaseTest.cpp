/*
 * Checks what textures share beneath their concrete type: ids and their hash, the mapping from
 * pixel formats to graphics formats, and the sampler state. Setters change the sampler
 * description, fetch a matching sampler from the device and tell the listeners, while the plain
 * fields can be written without any of that. Serialized settings arrive as comma-separated text
 * and go into the same description. The first tests run with no device at all, and the sampler
 * tests use a fixture that provides one.
 */
#include "kestrel/assets/Texture2D.h"

#include "kestrel/foundation/DebugMessage.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "tests/assets/TextureTestSupport.h"
#include "tests/support/LogLines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gfx = ks::gfx;
using ks::IntrusivePtr;
using ks::Texture2D;

namespace {

TEST(TextureBase, IdHashIsTheBlockStepPerSignedByte) {
    // Worked out by a separate script from the hash's description.
    struct Case {
        std::string id;
        uint32_t hash;
    };
    // The empty id returns the seed, 0x29A or 666. The last two rows hold bytes above 127, which
    // count as negative: 0xFF enters as -1, so reading bytes as unsigned would change both hashes.
    const Case cases[] = {{"", 0x29AU},
                          {"Tex.1", 0xADFDF577U},
                          {"Tex.999", 0xA08B31FDU},
                          {"Tex.\xC3\xA9", 0x72C8FA11U},
                          {"\xFF", 0x15EB20D5U}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(ks::TextureBase::hashId(c.id), c.hash);
    }
}

TEST(TextureBase, IdsCountUpAndCarryTheirHash) {
    IntrusivePtr<Texture2D> first(new Texture2D());
    IntrusivePtr<Texture2D> second(new Texture2D());
    ASSERT_EQ(first->getId().rfind("Tex.", 0), 0U);
    // Skips the four characters of the prefix. The test compares the numbers with each other, not
    // with fixed values, because textures made earlier in the same process have already used up
    // some.
    const auto number = [](const std::string& id) { return std::stoul(id.substr(4)); };
    EXPECT_EQ(number(second->getId()), number(first->getId()) + 1);
    EXPECT_EQ(first->getHash(), ks::TextureBase::hashId(first->getId()));
    EXPECT_NE(first->getHash(), second->getHash());
}

TEST(TextureBase, PixelFormatsMapToGraphicsFormats) {
    struct Case {
        uint32_t format;
        uint32_t gfx;
        bool compressed;
    };
    // 1024 to 1026 are translated to other numbers, and the rest pass through unchanged, 1027
    // included. The pairs 71 and 72, 102 and 103 pin both ends of the compressed range.
    constexpr Case CASES[] = {{1024, 83, true}, {1025, 85, true},  {1026, 72, true},
                              {35, 35, false},  {72, 72, true},    {102, 102, true},
                              {71, 71, false},  {103, 103, false}, {1027, 1027, false}};
    IntrusivePtr<Texture2D> texture(new Texture2D());
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.format);
        texture->setFormat(static_cast<ks::PixelFormat>(c.format));
        EXPECT_EQ(static_cast<uint32_t>(texture->getPixelFormat()), c.format);
        EXPECT_EQ(gfx::toNumber(texture->getGFXPixelFormat()), c.gfx);
        EXPECT_EQ(texture->isCompressed(), c.compressed);
    }
    // No value means the default format; the last row left 1027 behind, so 35 proves the reset.
    texture->setFormat(std::nullopt);
    EXPECT_EQ(static_cast<uint32_t>(texture->getPixelFormat()), 35U);
}

TEST(TextureBase, WithoutADeviceThereIsNoSampler) {
    // The test means nothing if another test left its device behind, so it stops here in that
    // case.
    ASSERT_EQ(gfx::Device::getInstance(), nullptr);
    IntrusivePtr<Texture2D> texture(new Texture2D());
    testing::internal::CaptureStdout();
    EXPECT_EQ(texture->getGFXSampler(), nullptr);
    EXPECT_THAT(kstest::logLines(testing::internal::GetCapturedStdout()),
                testing::ElementsAre("[ERROR]: error error 9302, please go to " +
                                     ks::debug::ERROR_MAP_URL + "#9302 to see details."));
    texture->setFilters(gfx::Filter::POINT, gfx::Filter::POINT); // kept, no sampler
    EXPECT_EQ(texture->getSamplerInfo().minFilter, gfx::Filter::POINT);
}

// A suite of its own, because GoogleTest does not allow TEST and TEST_F under one suite name.
class TextureSamplerTest : public kstest::RecordingDeviceTest {};

TEST_F(TextureSamplerTest, SettersRefetchTheSamplerAndTellListeners) {
    IntrusivePtr<Texture2D> texture(new Texture2D());
    std::vector<gfx::Sampler*> seen;
    texture->getSamplerUpdatedListeners().addEventListener(
        [&seen](ks::TextureBase*, ks::event::Event<ks::TextureBase::SamplerUpdated>& event) {
            seen.push_back(event.get<0>());
        });
    gfx::Sampler* initial = texture->getGFXSampler();
    ASSERT_NE(initial, nullptr);

    texture->_minFilter = gfx::Filter::POINT; // the plain field: the sampler stays
    EXPECT_EQ(texture->getSamplerInfo().minFilter, gfx::Filter::LINEAR);
    EXPECT_EQ(texture->getGFXSampler(), initial);

    // With two arguments the third direction follows the first: it becomes MIRROR, not CLAMP.
    texture->setWrapMode(gfx::Address::MIRROR, gfx::Address::CLAMP);
    EXPECT_EQ(texture->_wrapR, gfx::Address::MIRROR);
    EXPECT_EQ(texture->getSamplerInfo().addressW, gfx::Address::MIRROR);
    texture->setAnisotropy(8);
    // One event per setter call; the write to the plain field above added none.
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_NE(seen[0], initial);
    EXPECT_EQ(seen[1], texture->getGFXSampler());
    EXPECT_EQ(seen[1]->getInfo().maxAnisotropy, 8U);
}

TEST_F(TextureSamplerTest, DeserializeReadsFourOrSixFields) {
    struct Case {
        const char* text;
        gfx::Filter min, mag, mip;
        gfx::Address wrapS, wrapT, wrapR;
        uint32_t anisotropy;
    };
    using F = gfx::Filter;
    using A = gfx::Address;
    // The starting state: linear, linear, none, wrap x3, 0.
    const Case cases[] = {
        {"1,2,0,1", F::POINT, F::LINEAR, F::NONE, A::WRAP, A::MIRROR, A::WRAP, 0},
        {"1,2,0,1,2,8", F::POINT, F::LINEAR, F::LINEAR, A::WRAP, A::MIRROR, A::WRAP, 8},
        {"1,2,0,1,2", F::POINT, F::LINEAR, F::NONE, A::WRAP, A::MIRROR, A::WRAP, 0},
        {"1,1,1", F::LINEAR, F::LINEAR, F::NONE, A::WRAP, A::WRAP, A::WRAP, 0},
        {",,1,,1,2,,2", F::POINT, F::POINT, F::NONE, A::CLAMP, A::CLAMP, A::CLAMP, 0},
        {" 2x,1,3,2", F::LINEAR, F::POINT, F::NONE, A::BORDER, A::CLAMP, A::BORDER, 0},
        {"9,1,0,0", F::LINEAR, F::LINEAR, F::NONE, A::WRAP, A::WRAP, A::WRAP, 0}, // refused
    };
    // The fields are min, mag, wrap S, wrap T, then mip and anisotropy, which count only when both
    // are there: five fields act like four, and three change nothing. Empty fields are skipped, so
    // ",,1,,1,2,,2" reads as 1,1,2,2. A number may have a space before it and letters after it.
    // The 9 in the last row voids the whole text, as mag stays LINEAR although its field says 1.
    // Wrap R copies wrap S.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        IntrusivePtr<Texture2D> texture(new Texture2D());
        testing::internal::CaptureStdout();
        // The qualified name bypasses the override in Texture2D, which does not accept a bare
        // string.
        texture->ks::TextureBase::deserialize(std::any(std::string(c.text)), std::any());
        // Ends the capture and drops the text, since some rows may log; the next row could not
        // start its own capture otherwise.
        testing::internal::GetCapturedStdout();
        const gfx::SamplerInfo& info = texture->getSamplerInfo();
        EXPECT_EQ(info.minFilter, c.min);
        EXPECT_EQ(info.magFilter, c.mag);
        EXPECT_EQ(info.mipFilter, c.mip);
        EXPECT_EQ(info.addressU, c.wrapS);
        EXPECT_EQ(info.addressV, c.wrapT);
        EXPECT_EQ(info.addressW, c.wrapR);
        EXPECT_EQ(info.maxAnisotropy, c.anisotropy);
    }
    IntrusivePtr<Texture2D> texture(new Texture2D());
    texture->ks::TextureBase::deserialize(std::any(42), std::any()); // ignored
    EXPECT_EQ(texture->getSamplerInfo().minFilter, gfx::Filter::LINEAR);
}

} // namespace
