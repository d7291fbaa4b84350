#include "kestrel/renderer/render-graph/NativePipeline.h"

#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/SphereLight.h"

#include "tests/support/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace ks::render {
namespace {

using gfx::test::RecordingBuffer;
using gfx::test::RecordingCommandBuffer;

class ForwardLightDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        device.configure = [](gfx::test::RecordingDevice& d) {
            d.capabilities().uboOffsetAlignment = 256;
        };
        ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
        commandBuffer = device.createCommandBuffer(gfx::CommandBufferInfo());
    }
    void TearDown() override {
        commandBuffer = nullptr;
        device.destroy();
    }

    // A 200-byte "KSForwardLight" block at binding 4 of the local set.
    void declareBlock() {
        const uint32_t id = 3;
        library.layoutGraph.descriptorIds.emplace(ksstd::pmr::string("KSForwardLight"), id);
        gfx::UniformBlock ubo;
        ubo.members = {{"ks_lightPos", gfx::Type::FLOAT4, 12}, {"ks_extra", gfx::Type::FLOAT2, 1}};
        ubo.count = 1;
        library.builtinLocalLayoutData.uniformBlockMap.emplace(id, ubo);
        library.builtinLocalLayoutData.bindingIndex.emplace(id, 4);
    }

    // A sphere light at (x, 0, 0).
    const scene::Light* sphere(float x) {
        auto& light = held.emplace_back(new scene::SphereLight());
        static_cast<scene::SphereLight&>(*light).setPosition(Vec3(x, 0.0F, 0.0F));
        return light.get();
    }

    // The first float of the element at offset: the light's x position.
    static float firstFloat(const ForwardLightData& lights, uint32_t offset) {
        float value = 0.0F;
        std::memcpy(&value, lights.bytes.data() + offset, sizeof(value));
        return value;
    }

    RecordingCommandBuffer& recorder() {
        return static_cast<RecordingCommandBuffer&>(*commandBuffer);
    }

    gfx::test::RecordingDevice device;
    NativeProgramLibrary library;
    IntrusivePtr<gfx::CommandBuffer> commandBuffer;
    std::vector<IntrusivePtr<scene::Light>> held;
};

// Sixteen lights fill the first buffer; the seventeenth doubles it, makes a new first-element
// view, asks for a rebind and keeps what the first sixteen wrote. A light met again keeps its
// slot; upload sends only the used elements.
TEST_F(ForwardLightDataTest, GrowsBySlotsKeepsElementsAndUploadsOnlyUsedOnes) {
    declareBlock();
    ForwardLightData lights;
    lights.init(&library, &device, 16);
    ASSERT_EQ(lights.elementSize, 256U);
    lights.rebindNeeded = false;
    const IntrusivePtr<gfx::Buffer> firstView = lights.firstElementView;

    std::vector<const scene::Light*> made;
    for (int i = 0; i != 16; ++i) {
        made.push_back(sphere(static_cast<float>(i + 1)));
        EXPECT_EQ(lights.addLight(made.back(), false, nullptr, 1.0F), 256U * i);
    }
    EXPECT_EQ(lights.capacity, 16U);
    EXPECT_FALSE(lights.rebindNeeded);
    EXPECT_EQ(lights.addLight(made[3], false, nullptr, 1.0F), 3U * 256U);
    EXPECT_EQ(lights.lights.size(), 16U);

    const auto* seventeenth = sphere(17.0F);
    EXPECT_EQ(lights.addLight(seventeenth, false, nullptr, 1.0F), 16U * 256U);
    EXPECT_EQ(lights.capacity, 32U);
    EXPECT_TRUE(lights.rebindNeeded);
    EXPECT_NE(lights.firstElementView, firstView);
    EXPECT_EQ(lights.lightBuffer->getSize(), 32U * 256U);
    ASSERT_EQ(lights.bytes.size(), 32U * 256U);
    for (uint32_t i = 0; i != 17; ++i) EXPECT_EQ(firstFloat(lights, i * 256U), float(i + 1)) << i;

    lights.upload(commandBuffer);
    EXPECT_EQ(recorder().commands, (std::vector<std::string>{"updateBuffer 4352"}));
    auto& contents = static_cast<RecordingBuffer&>(*lights.lightBuffer).contents;
    float written = 0.0F;
    std::memcpy(&written, contents.data() + 16U * 256U, sizeof(written));
    EXPECT_EQ(written, 17.0F);

    // The next frame starts from slot 0 with zeroed bytes and keeps the grown capacity.
    lights.reset();
    EXPECT_EQ(lights.capacity, 32U);
    EXPECT_EQ(firstFloat(lights, 16U * 256U), 0.0F);
    EXPECT_EQ(lights.addLight(seventeenth, false, nullptr, 1.0F), 0U);
    recorder().commands.clear();
    lights.upload(commandBuffer);
    EXPECT_EQ(recorder().commands, (std::vector<std::string>{"updateBuffer 256"}));
}

TEST_F(ForwardLightDataTest, NothingToUploadWithoutLights) {
    declareBlock();
    ForwardLightData lights;
    lights.init(&library, &device, 16);
    lights.upload(commandBuffer);
    EXPECT_TRUE(recorder().commands.empty());
}

// A layout without the block leaves the record without a buffer (activation logs it): no light
// gets an element, nothing is uploaded or bound, and the queues keep "no light".
TEST_F(ForwardLightDataTest, WithoutLightBufferNoOffsetsUploadsOrBinds) {
    ForwardLightData lights;
    EXPECT_THROW(lights.init(&library, &device, 16), std::out_of_range);
    ASSERT_EQ(lights.lightBuffer, nullptr);
    EXPECT_EQ(lights.addLight(sphere(1.0F), false, nullptr, 1.0F), 0xFFFFFFFFU);
    EXPECT_TRUE(lights.lights.empty());

    FrameCulling culling;
    culling.lightCulledLists.emplace_back();
    culling.lightCullingQueries[nullptr].emplace(LightQueryKey{0, nullptr, nullptr, held[0].get()},
                                                 0U);
    culling.drawQueues.emplace_back();
    culling.sceneQueries.emplace(7U, SceneQuery{0, 0, 0});
    lights.collectLights(culling, false, nullptr);
    EXPECT_EQ(culling.lightCulledLists[0].lightOffset, 0xFFFFFFFFU);
    EXPECT_EQ(culling.drawQueues[0].lightIndex, 0xFFFFFFFFU);

    lights.upload(commandBuffer);
    lights.bindToLocalSets(culling);
    EXPECT_TRUE(recorder().commands.empty());
}

// Two queries of one light share its element; a queue of a light-culled scene takes that
// element's offset, a queue without light culling keeps none.
TEST_F(ForwardLightDataTest, CollectLightsGivesQueriesAndQueuesTheirOffsets) {
    declareBlock();
    ForwardLightData lights;
    lights.init(&library, &device, 16);
    const auto* a = sphere(1.0F);
    const auto* b = sphere(2.0F);
    FrameCulling culling;
    culling.lightCulledLists.resize(3);
    auto& inner = culling.lightCullingQueries[nullptr];
    inner.emplace(LightQueryKey{0, nullptr, nullptr, a}, 0U);
    inner.emplace(LightQueryKey{1, nullptr, nullptr, b}, 1U);
    inner.emplace(LightQueryKey{2, nullptr, nullptr, a}, 2U);
    culling.drawQueues.resize(3);
    culling.sceneQueries.emplace(1U, SceneQuery{0, 1, 0});
    culling.sceneQueries.emplace(2U, SceneQuery{0, 0xFFFFFFFFU, 1});
    culling.sceneQueries.emplace(3U, SceneQuery{0, 2, 2});
    lights.collectLights(culling, false, nullptr);

    EXPECT_EQ(lights.lights.size(), 2U);
    EXPECT_EQ(culling.lightCulledLists[0].lightOffset, culling.lightCulledLists[2].lightOffset);
    EXPECT_NE(culling.lightCulledLists[0].lightOffset, culling.lightCulledLists[1].lightOffset);
    EXPECT_EQ(culling.drawQueues[0].lightIndex, culling.lightCulledLists[1].lightOffset);
    EXPECT_EQ(culling.drawQueues[1].lightIndex, 0xFFFFFFFFU);
    EXPECT_EQ(culling.drawQueues[2].lightIndex, culling.lightCulledLists[0].lightOffset);
    EXPECT_EQ(firstFloat(lights, culling.lightCulledLists[1].lightOffset), 2.0F);
}

} // namespace
} // namespace ks::render
