/*
 * Checks the state that the graphics objects keep for themselves, using the empty backend's device
 * from EmptyDeviceTest. The tests make small buffers, textures, descriptor sets and other objects,
 * then compare sizes, counts, hashes and slots with values worked out by hand. Refused input is
 * followed through both its results: the object's unchanged or empty state, and the error line
 * captured from standard output. The GfxObjects fixture supplies the buffer and texture helpers,
 * and DescriptorSets adds a layout and a set whose slot numbers the binding tests rely on.
 */
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXHash.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXQueryPool.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/gfx/base/GFXTexture.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "GfxTestSupport.h"

namespace ks::gfx {
namespace {

using test::EmptyDeviceTest;
using test::hasLogLine;

// Fills the four fields these tests vary and leaves the rest at their defaults. An entry made
// without it has the binding number INVALID_BINDING.
DescriptorSetLayoutBinding layoutBinding(uint32_t binding, DescriptorType type, uint32_t count,
                                         ShaderStageFlagBit stages) {
    DescriptorSetLayoutBinding entry;
    entry.binding = binding;
    entry.descriptorType = type;
    entry.count = count;
    entry.stageFlags = stages;
    return entry;
}

class GfxObjects : public EmptyDeviceTest {
protected:
    // Usage and memory are fixed, so tests differ in size, stride and flags only. The stride is
    // passed on unchanged, zero included, which lets a test see how the buffer corrects it. The
    // returned pointer keeps the buffer alive.
    IntrusivePtr<Buffer> makeBuffer(uint32_t size, uint32_t stride, BufferFlagBit flags) {
        BufferInfo info;
        info.usage = BufferUsageBit::UNIFORM;
        info.memUsage = MemoryUsageBit::HOST | MemoryUsageBit::DEVICE;
        info.size = size;
        info.stride = stride;
        info.flags = flags;
        return device->createBuffer(info);
    }
    // Accepts any level count, but the device refuses more than a full mip chain, and the result
    // is then null.
    IntrusivePtr<Texture> makeTexture(uint32_t width, uint32_t height, uint32_t levels) {
        TextureInfo info;
        info.usage = TextureUsageBit::SAMPLED;
        info.format = Format::RGBA8;
        info.width = width;
        info.height = height;
        info.levelCount = levels;
        return device->createTexture(info);
    }
};

// Works only while nothing else is created between these three lines, as each id must be exactly
// one more than the last. The sampler has to be new as well: one already in the cache would bring
// an older id.
TEST_F(GfxObjects, IdsComeFromOneSharedCounter) {
    IntrusivePtr<Buffer> buffer = makeBuffer(4, 4, BufferFlagBit::NONE);
    IntrusivePtr<Texture> texture = makeTexture(1, 1, 1);
    Sampler* sampler = device->getSampler(SamplerInfo());
    EXPECT_GT(buffer->getObjectID(), 0U);
    EXPECT_EQ(texture->getObjectID(), buffer->getObjectID() + 1);
    EXPECT_EQ(sampler->getObjectID(), texture->getObjectID() + 1);
    EXPECT_EQ(buffer->getObjectType(), ObjectType::BUFFER);
    EXPECT_EQ(sampler->getObjectType(), ObjectType::SAMPLER);
    // Null has the id 0 and the first buffer's id is above 0, so 0 can stand for "nothing bound"
    // in comparisons by id.
    EXPECT_EQ(GFXObject::getObjectID(nullptr), 0U);
}

TEST_F(GfxObjects, BufferClampsStrideAndCounts) {
    // A stride of zero becomes 1, which avoids a division by zero and makes the count equal to the
    // size in bytes.
    IntrusivePtr<Buffer> zeroStride = makeBuffer(100, 0, BufferFlagBit::NONE);
    EXPECT_EQ(zeroStride->getStride(), 1U);
    EXPECT_EQ(zeroStride->getCount(), 100U);
    IntrusivePtr<Buffer> strided = makeBuffer(100, 24, BufferFlagBit::NONE);
    // 100 / 24 is rounded down to 4: the last 4 bytes do not make a whole element.
    EXPECT_EQ(strided->getCount(), 4U);

    // The stride of 24 survives the resize and the count is worked out again: 240 / 24 = 10.
    strided->resize(240);
    EXPECT_EQ(strided->getSize(), 240U);
    EXPECT_EQ(strided->getCount(), 10U);
    strided->destroy();
    EXPECT_EQ(strided->getSize(), 0U);
    EXPECT_EQ(strided->getStride(), 0U);
}

TEST_F(GfxObjects, BufferWriteStaysInsideTheStagingArea) {
    IntrusivePtr<Buffer> buffer = makeBuffer(64, 1, BufferFlagBit::ENABLE_STAGING_WRITE);
    ASSERT_NE(buffer->getStagingAddress(), nullptr);
    std::array<uint8_t, 16> bytes{};
    bytes.fill(0xAB);

    // The last range that fits: 48 + 16 = 64, exactly the size. A check that refused an end equal
    // to the size would fail here.
    buffer->write(bytes.data(), 48, 16);
    EXPECT_EQ(buffer->getStagingAddress()[48], 0xAB);
    EXPECT_EQ(buffer->getStagingAddress()[63], 0xAB);
    EXPECT_EQ(buffer->getStagingAddress()[47], 0x00); // zero-filled

    // A new fill value, so that any byte copied by the three refused writes would stand out from
    // the 0xAB already there.
    bytes.fill(0xCD);
    buffer->write(bytes.data(), 49, 16);          // one byte past the end: nothing copied
    buffer->write(bytes.data(), 0xFFFFFFF8U, 16); // would wrap to 8 in 32 bits
    // Here the offset is fine and the size alone is too large. The source array holds 16 bytes, so
    // a copy would also read far past its end.
    buffer->write(bytes.data(), 0, 0xFFFFFFF0U);
    // Goes over all 64 bytes, since a wrapped offset would have landed near the start: 0xFFFFFFF8
    // + 16 gives 8 in 32 bits.
    for (uint32_t i = 0; i < 64; ++i) {
        EXPECT_EQ(buffer->getStagingAddress()[i], i >= 48 ? 0xAB : 0x00) << "byte " << i;
    }

    IntrusivePtr<Buffer> plain = makeBuffer(64, 1, BufferFlagBit::NONE);
    EXPECT_EQ(plain->getStagingAddress(), nullptr);
    plain->write(bytes.data(), 0, 16); // no staging area: nothing to write into
    plain->flush();                    // and nothing to send
}

TEST_F(GfxObjects, BufferResizeCarriesTheStagingArea) {
    IntrusivePtr<Buffer> buffer = makeBuffer(16, 1, BufferFlagBit::ENABLE_STAGING_WRITE);
    const std::array<uint8_t, 4> bytes{1, 2, 3, 4};
    buffer->write(bytes.data(), 12, 4);
    // The host copy has to grow with the buffer and keep its contents: byte 15, written before the
    // resize, must still be 4 afterwards.
    buffer->resize(64);
    const std::array<uint8_t, 4> tail{9, 9, 9, 9};
    buffer->write(tail.data(), 60, 4); // inside the grown buffer, so inside the host copy
    EXPECT_EQ(buffer->getStagingAddress()[15], 4);
    EXPECT_EQ(buffer->getStagingAddress()[63], 9);

    // The bound follows the new size: 12 + 4 = 16 was inside the first buffer but is past 8 now.
    buffer->resize(8);
    buffer->write(tail.data(), 12, 4); // beyond the shrunk size
    EXPECT_EQ(buffer->getSize(), 8U);
}

TEST_F(GfxObjects, BufferViewChecksItsRange) {
    IntrusivePtr<Buffer> parent = makeBuffer(64, 4, BufferFlagBit::NONE);
    IntrusivePtr<Buffer> view = device->createBuffer(BufferViewInfo{parent.get(), 16, 32});
    EXPECT_TRUE(view->isBufferView());
    EXPECT_EQ(view->getSize(), 32U);
    // The view does not take over its parent's stride of 4. Its whole range counts as one element,
    // so the stride is 32 and the count is 1.
    EXPECT_EQ(view->getStride(), 32U);
    EXPECT_EQ(view->getCount(), 1U);
    EXPECT_EQ(view->getOffset(), 16U);
    EXPECT_EQ(view->getUsage(), BufferUsageBit::UNIFORM);
    EXPECT_EQ(view->getStagingAddress(), nullptr);

    testing::internal::CaptureStdout();
    // 48 + 32 = 80 runs past the parent's 64 bytes, although offset and size would each fit alone.
    IntrusivePtr<Buffer> overlong = device->createBuffer(BufferViewInfo{parent.get(), 48, 32});
    IntrusivePtr<Buffer> orphan = device->createBuffer(BufferViewInfo{nullptr, 0, 4});
    view->resize(8);
    const std::string output = testing::internal::GetCapturedStdout();
    // A refused view still comes back as an object. It is not null, but it is no view and has size
    // 0, so callers have to check it by its state.
    EXPECT_FALSE(overlong->isBufferView());
    EXPECT_EQ(overlong->getSize(), 0U);
    EXPECT_FALSE(orphan->isBufferView());
    // The refused resize left the view at its old range.
    EXPECT_EQ(view->getSize(), 32U);
    EXPECT_TRUE(hasLogLine(output, "ERROR",
                           "Buffer view refused: range 32 at offset 48 exceeds the buffer's 64 "
                           "bytes"))
        << output;
    EXPECT_TRUE(hasLogLine(output, "ERROR", "Buffer view refused: no buffer to view")) << output;
    EXPECT_TRUE(
        hasLogLine(output, "ERROR",
                   "Buffer view " + std::to_string(view->getObjectID()) + " cannot be resized"))
        << output;
}

// Each texture starts at 256 by 256, where a full chain has 9 levels (256, 128, and so on down to
// 1). At 128 by 64 the longer edge gives 8 levels, and at 8 by 8 it gives 4, so the last case
// drops from 5 to 4.
TEST_F(GfxObjects, TextureResizeFollowsTheLevelRule) {
    struct Case {
        uint32_t levels, width, height, expectedLevels;
    };
    const Case cases[] = {
        {9, 128, 64, 8}, // a full chain stays full
        {3, 128, 64, 3}, // a partial chain keeps its count when it still fits
        {1, 128, 64, 1}, // a single level stays single
        {5, 8, 8, 4},    // a partial chain is cut to what the new size allows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        IntrusivePtr<Texture> texture = makeTexture(256, 256, c.levels);
        // Taken before the resize. The extent changes in every case, so the hash must change even
        // where the level count does not.
        const uint32_t oldHash = texture->getHash();
        texture->resize(c.width, c.height);
        EXPECT_EQ(texture->getInfo().levelCount, c.expectedLevels);
        EXPECT_EQ(texture->getWidth(), c.width);
        EXPECT_EQ(texture->getSize(), formatSize(Format::RGBA8, c.width, c.height, 1));
        EXPECT_EQ(texture->getHash(), Texture::computeHash(texture->getInfo()));
        EXPECT_NE(texture->getHash(), oldHash);
    }
}

TEST_F(GfxObjects, TextureKeepsInfoViewAndSize) {
    IntrusivePtr<Texture> texture = makeTexture(64, 32, 7);
    // 8192 bytes: the size counts the top level alone, although the texture has 7 levels.
    EXPECT_EQ(texture->getSize(), 64U * 32U * 4U);
    EXPECT_EQ(texture->getHash(), Texture::computeHash(texture->getInfo()));
    EXPECT_EQ(texture->getViewInfo().texture, texture.get());
    EXPECT_EQ(texture->getViewInfo().levelCount, 7U);
    EXPECT_EQ(texture->getRaw(), static_cast<void*>(texture.get()));

    TextureViewInfo viewInfo;
    viewInfo.texture = texture.get();
    viewInfo.format = Format::RGBA8;
    // The view starts at level 2, yet getWidth() below still gives the parent's 64 and not the 16
    // of that level.
    viewInfo.baseLevel = 2;
    IntrusivePtr<Texture> view = device->createTexture(viewInfo);
    EXPECT_TRUE(view->isTextureView());
    EXPECT_EQ(view->getWidth(), 64U);
    EXPECT_EQ(view->getSize(), texture->getSize());
    // A view is hashed from its view info, not from the info of the texture behind it.
    EXPECT_EQ(view->getHash(), Texture::computeHash(viewInfo));

    testing::internal::CaptureStdout();
    IntrusivePtr<Texture> orphan = device->createTexture(TextureViewInfo());
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(orphan->isTextureView());
    EXPECT_TRUE(hasLogLine(output, "ERROR", "Texture view refused: no texture to view"));

    // destroy() resets the record, so size, hash and format all read as those of a texture that
    // was never initialized.
    texture->destroy();
    EXPECT_EQ(texture->getSize(), 0U);
    EXPECT_EQ(texture->getHash(), 0U);
    EXPECT_EQ(texture->getFormat(), Format::UNKNOWN);
}

// The limit is the number of halvings of the longest edge plus one. An edge of 8 gives 4 levels
// (8, 4, 2, 1), 256 gives 9, and a 0 by 0 texture still counts as 1. For a volume of 4 by 4 by 16
// the depth is the longest edge and gives 5.
TEST_F(GfxObjects, LevelsPastAFullMipChainAreRefused) {
    struct Case {
        TextureType type;
        uint32_t width, height, depth, levels;
        const char* line; // null: made
    };
    const Case cases[] = {
        {TextureType::TEX2D, 8, 8, 1, 4, nullptr},
        {TextureType::TEX2D, 1, 256, 1, 9, nullptr},
        {TextureType::TEX2D, 8, 8, 1, 5,
         "Texture refused: 5 levels exceed the 4 of a full mip chain of 8x8x1"},
        {TextureType::TEX2D, 8, 8, 1, 1000000000,
         "Texture refused: 1000000000 levels exceed the 4 of a full mip chain of 8x8x1"},
        {TextureType::TEX2D, 0, 0, 1, 2,
         "Texture refused: 2 levels exceed the 1 of a full mip chain of 0x0x1"},
        {TextureType::TEX3D, 4, 4, 16, 5, nullptr}, // the depth halves too
        {TextureType::TEX3D, 4, 4, 16, 6,
         "Texture refused: 6 levels exceed the 5 of a full mip chain of 4x4x16"},
        // Only a volume's depth has levels; a 2D texture's depth is not its extent.
        {TextureType::TEX2D, 4, 4, 16, 5,
         "Texture refused: 5 levels exceed the 3 of a full mip chain of 4x4x1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                     std::to_string(c.depth) + " " + std::to_string(c.levels));
        TextureInfo info;
        info.type = c.type;
        info.usage = TextureUsageBit::SAMPLED;
        info.format = Format::RGBA8;
        info.width = c.width;
        info.height = c.height;
        info.depth = c.depth;
        info.levelCount = c.levels;
        testing::internal::CaptureStdout();
        // Refusal shows differently on the two paths: createTexture(info) returns null, while the
        // two-step form leaves an object that exists but holds nothing.
        IntrusivePtr<Texture> made(device->createTexture(info));
        // The factory and initialize: the form a script's device takes.
        IntrusivePtr<Texture> initialized(device->createTexture());
        initialized->initialize(info);
        const std::string output = testing::internal::GetCapturedStdout();
        if (c.line == nullptr) {
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(made->getInfo().levelCount, c.levels);
            EXPECT_EQ(initialized->getInfo().levelCount, c.levels);
            // An accepted texture must also be silent; even a harmless log line would fail this.
            EXPECT_EQ(output, "");
            continue;
        }
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(initialized->getInfo().levelCount, 1U); // as made: nothing taken
        EXPECT_EQ(initialized->getSize(), 0U);
        EXPECT_TRUE(hasLogLine(output, "ERROR", c.line)) << output;
    }
}

// A texture without storage, refused or destroyed, reports none: a resize does not give it a
// size.
TEST_F(GfxObjects, ATextureWithoutStorageIsNotResized) {
    TextureInfo huge;
    huge.usage = TextureUsageBit::SAMPLED;
    huge.format = Format::RGBA8;
    huge.width = 8;
    huge.height = 8;
    // A full chain for 8 by 8 has 4 levels, so initialize() refuses this info each time it is used
    // in the loop.
    huge.levelCount = 100;
    IntrusivePtr<Texture> refused(device->createTexture());
    IntrusivePtr<Texture> destroyed = makeTexture(16, 16, 1);
    destroyed->destroy();
    // One texture never had storage and the other has lost it. Both must then behave the same:
    // initialize() refuses, and resize() logs the texture's own id and leaves the extent at zero.
    for (Texture* texture : {refused.get(), destroyed.get()}) {
        testing::internal::CaptureStdout();
        texture->initialize(huge);
        texture->resize(32, 32);
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(texture->getWidth(), 0U);
        EXPECT_EQ(texture->getHeight(), 0U);
        EXPECT_EQ(texture->getSize(), 0U);
        EXPECT_TRUE(hasLogLine(output, "ERROR",
                               "Texture " + std::to_string(texture->getObjectID()) +
                                   " is not initialized and cannot be resized"))
            << output;
    }
    // Initialised again, it resizes as any other.
    huge.levelCount = 1;
    // An earlier refusal is not permanent: with one level the same object initializes and then
    // resizes to 32 * 32 * 4 = 4096 bytes.
    refused->initialize(huge);
    refused->resize(32, 32);
    EXPECT_EQ(refused->getWidth(), 32U);
    EXPECT_EQ(refused->getSize(), 32U * 32U * 4U);
}

// Adds a layout with two bindings and a set made from it. Slots 0 and 1 belong to binding 3 and
// slot 2 to binding 1, and the tests below count on these numbers.
class DescriptorSets : public GfxObjects {
protected:
    void SetUp() override {
        // Must come first: the base fixture provides the device that the layout and the set are
        // made with.
        GfxObjects::SetUp();
        DescriptorSetLayoutInfo info;
        // Binding 3 is listed before binding 1 on purpose, so numbering by list order can be told
        // from numbering by binding number.
        info.bindings.push_back(
            layoutBinding(3, DescriptorType::UNIFORM_BUFFER, 2, ShaderStageFlagBit::ALL));
        info.bindings.push_back(
            layoutBinding(1, DescriptorType::SAMPLER_TEXTURE, 1, ShaderStageFlagBit::FRAGMENT));
        layout = device->createDescriptorSetLayout(info);
        set = device->createDescriptorSet(DescriptorSetInfo{layout.get()});
    }

    // Declared before the set, so it is released after it: C++ destroys members in reverse order
    // of declaration.
    IntrusivePtr<DescriptorSetLayout> layout;
    IntrusivePtr<DescriptorSet> set;
};

TEST_F(DescriptorSets, LayoutNumbersDescriptorsInListOrder) {
    EXPECT_EQ(layout->getDescriptorCount(), 3U);
    // Indexed by binding number, so the table has 4 entries for a highest binding of 3. Binding 3
    // comes first in the list and starts at descriptor 0. It takes two, so binding 1 starts at 2.
    // The undeclared numbers 0 and 2 hold INVALID_BINDING.
    const std::vector<uint32_t> descriptors{INVALID_BINDING, 2, INVALID_BINDING, 0};
    // The same indexing, but the value is the position in the binding list: binding 3 is entry 0
    // and binding 1 is entry 1.
    const std::vector<uint32_t> bindings{INVALID_BINDING, 1, INVALID_BINDING, 0};
    EXPECT_EQ(layout->getDescriptorIndices(), descriptors);
    EXPECT_EQ(layout->getBindingIndices(), bindings);
    EXPECT_TRUE(layout->getDynamicBindings().empty());
}

TEST_F(DescriptorSets, LayoutListsDynamicBindingsOncePerInitialize) {
    DescriptorSetLayoutInfo info;
    info.bindings.push_back(
        layoutBinding(5, DescriptorType::DYNAMIC_UNIFORM_BUFFER, 3, ShaderStageFlagBit::VERTEX));
    info.bindings.push_back(
        layoutBinding(2, DescriptorType::DYNAMIC_STORAGE_BUFFER, 1, ShaderStageFlagBit::COMPUTE));
    IntrusivePtr<DescriptorSetLayout> dynamic = device->createDescriptorSetLayout(info);
    // A binding appears once for each of its descriptors, in list order: three times 5, then one
    // 2.
    const std::vector<uint32_t> expected{5, 5, 5, 2};
    EXPECT_EQ(dynamic->getDynamicBindings(), expected);
    dynamic->destroy();
    EXPECT_EQ(dynamic->getDescriptorCount(), 0U);
    EXPECT_TRUE(dynamic->getDescriptorIndices().empty());
    // A second initialize() must start from an empty list. If the entries were only appended,
    // there would be 8 here instead of 4.
    dynamic->initialize(info);
    EXPECT_EQ(dynamic->getDynamicBindings(), expected);
}

// Two of the four entries are refused, one for its binding number and one for its count, and the
// layout carries on with the others. The refused count would otherwise need billions of slots.
TEST_F(DescriptorSets, LayoutRefusesUnboundedBindings) {
    DescriptorSetLayoutInfo info;
    info.bindings.push_back(
        layoutBinding(0, DescriptorType::UNIFORM_BUFFER, 1, ShaderStageFlagBit::VERTEX));
    info.bindings.push_back(DescriptorSetLayoutBinding()); // binding INVALID_BINDING
    info.bindings.push_back(layoutBinding(2, DescriptorType::SAMPLER_TEXTURE, 0xFFFFFFFF,
                                          ShaderStageFlagBit::FRAGMENT));
    info.bindings.push_back(
        layoutBinding(1, DescriptorType::SAMPLER_TEXTURE, 2, ShaderStageFlagBit::FRAGMENT));

    testing::internal::CaptureStdout();
    IntrusivePtr<DescriptorSetLayout> refused = device->createDescriptorSetLayout(info);
    const std::string output = testing::internal::GetCapturedStdout();
    const std::string id = std::to_string(refused->getObjectID());

    // Refused entries are removed from the list, so binding 1, given last, is now entry 1. The
    // count is 1 + 2 = 3.
    ASSERT_EQ(refused->getBindings().size(), 2U);
    EXPECT_EQ(refused->getBindings()[1].binding, 1U);
    EXPECT_EQ(refused->getDescriptorCount(), 3U);
    // The table ends at binding 1: the refused binding 2 does not lengthen it.
    const std::vector<uint32_t> descriptors{0, 1};
    EXPECT_EQ(refused->getDescriptorIndices(), descriptors);
    EXPECT_TRUE(hasLogLine(
        output, "ERROR",
        "Descriptor set layout " + id + ": binding number 4294967295 refused (above 65535)"))
        << output;
    // Binding 0 has already taken one descriptor when this entry is reached, so 65535 left means a
    // total of 65536.
    EXPECT_TRUE(hasLogLine(output, "ERROR",
                           "Descriptor set layout " + id +
                               ": binding 2 refused: count 4294967295 exceeds the 65535 "
                               "descriptors left"))
        << output;
}

TEST_F(DescriptorSets, BindReplacesOnlyADifferentObject) {
    IntrusivePtr<Buffer> buffer = makeBuffer(16, 16, BufferFlagBit::NONE);
    IntrusivePtr<Buffer> other = makeBuffer(16, 16, BufferFlagBit::NONE);
    IntrusivePtr<Texture> texture = makeTexture(4, 4, 1);
    Sampler* sampler = device->getSampler(SamplerInfo());

    // Has to come before the other binds, on a set where nothing has changed yet, because the
    // answer reports a change.
    EXPECT_FALSE(set->bindBufferJSB(3, nullptr, 0)); // same id (0) as the empty slot
    EXPECT_TRUE(set->bindBufferJSB(3, buffer.get(), 1));
    // Index 1 of binding 3 is slot 1. The next line reads index 0, which must still be empty.
    EXPECT_EQ(set->getBuffer(3, 1), buffer.get());
    EXPECT_EQ(set->getBuffer(3), nullptr);
    set->bindBuffer(3, other.get(), 0, AccessFlagBit::VERTEX_SHADER_READ_UNIFORM_BUFFER);
    // The buffer has the same id as the one bound, so the bind counts as no change even though the
    // access flags differ.
    set->bindBuffer(3, other.get(), 0, AccessFlagBit::COMPUTE_SHADER_WRITE); // no change
    EXPECT_EQ(set->getBuffer(3, 0), other.get());

    EXPECT_TRUE(set->bindTextureJSB(1, texture.get(), 0));
    EXPECT_TRUE(set->bindSamplerJSB(1, sampler, 0));
    EXPECT_EQ(set->getTexture(1), texture.get());
    EXPECT_EQ(set->getSampler(1), sampler);
    // Binding 1 owns slot 2 only; binding 3 owns slots 0 and 1.
    EXPECT_EQ(set->getTexture(3, 0), nullptr);
    EXPECT_EQ(set->getBuffer(1), nullptr);
}

// A sampler the device did not make (a script's own) is read back while it lives; the set draws
// with the device's sampler of the same record, which is what it reads back once the own one
// has gone.
TEST_F(DescriptorSets, AnOwnSamplerIsReadBackWhileItLivesAndDrawnAsTheDevices) {
    SamplerInfo info;
    info.minFilter = Filter::POINT;
    Sampler* devices = device->getSampler(info);
    ASSERT_TRUE(devices->isDeviceOwned());
    // Made without the device, so it is not in the device's cache and the test alone decides when
    // it is deleted.
    auto own = std::make_unique<Sampler>(info);
    EXPECT_FALSE(own->isDeviceOwned());
    EXPECT_EQ(deviceSamplerFor(own.get()), devices);
    EXPECT_EQ(deviceSamplerFor(nullptr), nullptr);

    set->bindSampler(1, own.get(), 0);
    EXPECT_EQ(set->getSampler(1), own.get());
    // Deletes the sampler while the set still has it bound. The set must notice this and answer
    // with the device's sampler instead of the dead pointer.
    own.reset();
    EXPECT_EQ(set->getSampler(1), devices);

    // A device sampler bound over an own one is read back itself, and an own one of another
    // record draws as that record's.
    auto other = std::make_unique<Sampler>(SamplerInfo{});
    set->bindSampler(1, other.get(), 0);
    set->bindSampler(1, devices, 0);
    // The default-record sampler was already replaced when it is deleted, so its end must not
    // disturb the slot.
    other.reset();
    EXPECT_EQ(set->getSampler(1), devices);
    other = std::make_unique<Sampler>(SamplerInfo{});
    set->bindSampler(1, other.get(), 0);
    other.reset();
    // Now it is deleted while bound, so the slot falls back to the device's sampler of the default
    // record, not to the point-filter one bound earlier.
    EXPECT_EQ(set->getSampler(1), device->getSampler(SamplerInfo{}));
    // Binding null must also clear the device sampler kept for drawing, or it would be read back
    // here.
    set->bindSampler(1, nullptr, 0);
    EXPECT_EQ(set->getSampler(1), nullptr);
}

// A set whose update clears the dirty flag, as the drawing backends' sets do (the empty
// backend's update does nothing).
class UpdatingSet final : public DescriptorSet {
public:
    void update() override { _isDirty = false; }
    void forceUpdate() override { _isDirty = false; }

protected:
    // Both hooks can stay empty, since the slots the test binds to are set up by the base class in
    // initialize().
    void doInit(const DescriptorSetInfo& /*info*/) override {}
    void doDestroy() override {}
};

// The sampler bind's dirty flag and result follow the given sampler's id against the one bound
// before, also where the slot draws with the device's sampler of the same record.
TEST_F(DescriptorSets, SamplerBindResultFollowsTheGivenSamplersId) {
    SamplerInfo pointInfo;
    pointInfo.minFilter = Filter::POINT;
    Sampler* devices = device->getSampler(pointInfo);
    auto own = std::make_unique<Sampler>(pointInfo);
    auto ownTwin = std::make_unique<Sampler>(pointInfo);
    auto ownOther = std::make_unique<Sampler>(SamplerInfo{});
    Sampler* const none = nullptr;

    struct Case {
        const char* what;
        Sampler* first;  // bound, then the set is updated
        Sampler* second; // bound after the update
        bool result;     // bindSamplerJSB's answer for the second bind
    };
    // The answer goes by object id and not by record. An own sampler and its twin draw with the
    // same device sampler, yet binding one over the other counts as a change. Only the same object
    // again, or null over null, gives false.
    const Case cases[] = {
        {"the device's sampler again", devices, devices, false},
        {"the device's sampler over an own one of its record", own.get(), devices, true},
        {"an own sampler over the device's of its record", devices, own.get(), true},
        {"the same own sampler again", own.get(), own.get(), false},
        {"another own sampler of the same record", own.get(), ownTwin.get(), true},
        {"an own sampler of another record", own.get(), ownOther.get(), true},
        {"null over the device's sampler", devices, none, true},
        {"null over an empty slot", none, none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new set for each case, so that the slot starts out empty. With UpdatingSet, update()
        // clears the flag raised by the first bind, and the answer below reflects the second bind
        // alone.
        IntrusivePtr<DescriptorSet> fresh(new UpdatingSet());
        fresh->initialize(DescriptorSetInfo{layout.get()});
        fresh->bindSampler(1, c.first, 0);
        fresh->update();
        EXPECT_EQ(fresh->bindSamplerJSB(1, c.second, 0), c.result);
        EXPECT_EQ(fresh->getSampler(1), c.second); // read back as given while it lives
        // Without this update, the flag raised by the second bind would still be set and the
        // repeated bind could not answer false.
        fresh->update();
        EXPECT_FALSE(fresh->bindSamplerJSB(1, c.second, 0)); // bound now: no change
    }
}

TEST_F(DescriptorSets, RefusedBindsLeaveEverySlotUntouched) {
    IntrusivePtr<Buffer> buffer = makeBuffer(16, 16, BufferFlagBit::NONE);
    IntrusivePtr<Texture> texture = makeTexture(4, 4, 1);
    Sampler* sampler = device->getSampler(SamplerInfo());
    const std::string id = std::to_string(set->getObjectID());

    struct Case {
        uint32_t binding, index;
        const char* what;
    };
    // The table has entries for bindings 0 to 3, so 4 is just past it. Binding 1 starts at slot 2,
    // so its index 1 would be slot 3, while the set has slots 0 to 2.
    const Case cases[] = {
        {4, 0, "binding past the table"},
        {0xFFFFFFFF, 0, "INVALID_BINDING"},
        {2, 0, "binding inside the table but not declared"},
        {1, 1, "index past the slot arrays"},
        {3, 0xFFFFFFFF, "index that would wrap the slot number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        set->bindBuffer(c.binding, buffer.get(), c.index);
        set->bindTexture(c.binding, texture.get(), c.index);
        set->bindSampler(c.binding, sampler, c.index);
        const std::string output = testing::internal::GetCapturedStdout();
        const std::string where =
            " slot for binding " + std::to_string(c.binding) + " index " + std::to_string(c.index);
        EXPECT_TRUE(hasLogLine(output, "ERROR", "Descriptor set " + id + ": no buffer" + where))
            << output;
        EXPECT_TRUE(hasLogLine(output, "ERROR", "Descriptor set " + id + ": no texture" + where));
        EXPECT_TRUE(hasLogLine(output, "ERROR", "Descriptor set " + id + ": no sampler" + where));
        // Reading at a refused position gives null.
        EXPECT_EQ(set->getBuffer(c.binding, c.index), nullptr);
    }
    // Looks at the declared bindings after all the refused calls, in case one of them wrote into a
    // slot that belongs to another binding.
    for (uint32_t binding : {1U, 3U}) {
        for (uint32_t index : {0U, 1U}) {
            EXPECT_EQ(set->getBuffer(binding, index), nullptr);
            EXPECT_EQ(set->getTexture(binding, index), nullptr);
            EXPECT_EQ(set->getSampler(binding, index), nullptr);
        }
    }
    EXPECT_FALSE(set->bindBufferJSB(3, nullptr, 0)); // the dirty flag was never set
}

TEST_F(GfxObjects, InputAssemblerPresetsItsDraw) {
    IntrusivePtr<Buffer> vertices = makeBuffer(120, 12, BufferFlagBit::NONE);
    IntrusivePtr<Buffer> indices = makeBuffer(36, 2, BufferFlagBit::NONE);
    InputAssemblerInfo info;
    info.attributes.push_back({"a_position", Format::RGB32F, false, 0, false, 0});
    info.vertexBuffers.push_back(vertices.get());
    IntrusivePtr<InputAssembler> unindexed = device->createInputAssembler(info);
    // 120 bytes at a stride of 12 are 10 vertices, and 36 bytes at a stride of 2 are 18 indices
    // further down.
    EXPECT_EQ(unindexed->getVertexCount(), 10U);
    EXPECT_EQ(unindexed->getIndexCount(), 0U);
    EXPECT_EQ(unindexed->getAttributesHash(), hashAttributes(info.attributes));

    // The vertex buffer stays in the info, so the index buffer is the only difference. With it the
    // preset draw is indexed, and the vertex count is 0 instead of 10.
    info.indexBuffer = indices.get();
    IntrusivePtr<InputAssembler> indexed = device->createInputAssembler(info);
    EXPECT_EQ(indexed->getIndexCount(), 18U);
    EXPECT_EQ(indexed->getVertexCount(), 0U);

    InputAssemblerInfo nullFirst;
    nullFirst.vertexBuffers.push_back(nullptr); // a script may send a hole
    IntrusivePtr<InputAssembler> holed = device->createInputAssembler(nullFirst);
    // With a null first vertex buffer there is nothing to count from, so the preset is 0 vertices
    // rather than a crash.
    EXPECT_EQ(holed->getVertexCount(), 0U);

    indexed->destroy();
    EXPECT_EQ(indexed->getIndexBuffer(), nullptr);
    EXPECT_EQ(indexed->getAttributesHash(), 0U);
    EXPECT_EQ(indexed->getIndexCount(), 0U);
}

TEST_F(GfxObjects, FramebufferHashFollowsItsAttachments) {
    RenderPassInfo passInfo;
    ColorAttachment attachment;
    attachment.format = Format::RGBA8;
    passInfo.colorAttachments.push_back(attachment);
    IntrusivePtr<RenderPass> pass = device->createRenderPass(passInfo);
    EXPECT_NE(pass->getHash(), RenderPass::computeHash(passInfo)); // two different rules
    IntrusivePtr<Texture> color = makeTexture(64, 64, 1);

    FramebufferInfo info;
    info.renderPass = pass.get();
    info.colorTextures.push_back(color.get());
    // The sum starts from the number of attachments. The texture's id and hash and then the render
    // pass's hash are combined into it in that order.
    uint32_t expected = 1; // one colour texture, nothing else
    hashCombine(expected, color->getObjectID());
    hashCombine(expected, color->getHash());
    hashCombine(expected, pass->getHash());
    const uint32_t before = Framebuffer::computeHash(info);
    EXPECT_EQ(before, expected);

    // The info still holds the same pointers, and the texture keeps its id. Its own hash follows
    // the new size, so the framebuffer hash computed from the same info changes as well.
    color->resize(32, 32);
    EXPECT_NE(Framebuffer::computeHash(info), before);
}

TEST_F(GfxObjects, QueryPoolEntersMissingResults) {
    QueryPool* pool = device->getQueryPool();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->getMaxQueryObjects(), 32767U);
    EXPECT_TRUE(pool->getForceWait());
    // Must be asked before getResult(): reading a missing id enters it with the value 0, so the
    // same question is answered with true afterwards.
    EXPECT_FALSE(pool->hasResult(7));
    EXPECT_EQ(pool->getResult(7), 0U);
    EXPECT_TRUE(pool->hasResult(7));
}

} // namespace
} // namespace ks::gfx
