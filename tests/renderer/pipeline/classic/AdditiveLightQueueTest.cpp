/*
 * Drives a queue that draws extra forward passes for punctual lights on a recording device, and
 * compares the command strings and light data it leaves behind. The tests put lights and models
 * into the pipeline's scene data, call gatherLightPasses to match lights to submodels and upload
 * their blocks, then recordCommandBuffer to turn those passes into draws. Gathering has to come
 * first because recording replays what it collected. A dynamic offset per light, slot index times
 * stride, links the uploaded data to the draw that uses it.
 */
#include "kestrel/renderer/pipeline/classic/AdditiveLightQueue.h"

#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/renderer/pipeline/classic/PipelineUBO.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/SphereLight.h"
#include "tests/renderer/pipeline/classic/PhaseQueueFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using ks::IntrusivePtr;
using ks::Vec3;
using Commands = std::vector<std::string>;

class AdditiveLightQueueTest : public kstest::PhaseQueueTest {
protected:
    // Scene data is emptied while the fixture still holds its references, so it isn't left listing
    // lights whose last reference may be gone. The root check covers a set-up that stopped early.
    void TearDown() override {
        if (root) data().clearValidPunctualLights();
        if (root) data().clearRenderObjects();
        spheres.clear();
        points.clear();
        PhaseQueueTest::TearDown();
    }
    ks::pipeline::PipelineSceneData& data() { return *pipeline()->getPipelineSceneData(); }

    // The returned raw pointer stays valid because the reference pushed into spheres keeps the
    // light alive until TearDown.
    ks::scene::SphereLight* sphere(const Vec3& at, float range) {
        IntrusivePtr<ks::scene::SphereLight> light = new ks::scene::SphereLight();
        light->setNode(nodeAt(at));
        light->setRange(range);
        light->update(); // position and box from the node
        light->setSize(0.25F);
        light->setColor(Vec3(0.5F, 0.25F, 1.0F));
        light->setLuminanceHDR(1700.0F);
        light->setLuminanceLDR(0.75F);
        light->setVisibility(ks::scene::Camera::DEFAULT_VISIBILITY);
        spheres.push_back(light);
        return light.get();
    }

    static IntrusivePtr<ks::Node> nodeAt(const Vec3& at) {
        IntrusivePtr<ks::Node> node = new ks::Node("light");
        node->setPosition(at.x, at.y, at.z);
        return node;
    }

    // One slot of the light data.
    std::array<float, 20> slot(const ks::pipeline::AdditiveLightQueue& queue, uint32_t i) const {
        std::array<float, 20> out{};
        // The stride is in bytes and the data in floats, hence the division by 4: with a stride of
        // 256, slot 3 starts at float 192. The 20 floats copied are the 80-byte block without the
        // padding after it.
        const float* at = queue.getLightBufferData().data() + i * queue.getLightBufferStride() / 4;
        std::copy(at, at + 20, out.begin());
        return out;
    }

    std::vector<IntrusivePtr<ks::scene::SphereLight>> spheres;
    std::vector<IntrusivePtr<ks::scene::PointLight>> points;
};

// The result is the smallest multiple of the alignment that holds 80 bytes: 64 gives 128, while 20
// gives 80 because 80 is already a multiple. The rows for 20 and 100 show that the alignment
// needn't be a power of two.
TEST_F(AdditiveLightQueueTest, LightStrideRoundsTheBlockUpToTheAlignment) {
    struct Case {
        uint32_t alignment;
        uint32_t stride;
    };
    // 0 counts as 1 rather than dividing by zero.
    const Case cases[] = {{0, 80}, {1, 80}, {16, 80}, {20, 80}, {64, 128}, {100, 100}, {256, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alignment);
        EXPECT_EQ(ks::pipeline::AdditiveLightQueue::lightStride(c.alignment), c.stride);
    }
    ks::pipeline::AdditiveLightQueue queue(pipeline()); // the device aligns to 256
    EXPECT_EQ(queue.getLightBufferStride(), 256U);
    EXPECT_EQ(queue.getLightBufferCount(), 16U);
    EXPECT_EQ(queue.getLightBuffer()->getSize(), 256U * 16U);
    EXPECT_EQ(queue.getLightBufferView()->getSize(), 80U);
    EXPECT_EQ(queue.getLightBufferData().size(), 64U * 16U);
}

TEST_F(AdditiveLightQueueTest, TheLightBufferIsMadeOnThePipelinesDevice) {
    // A device made later is the process-wide one; the queue still belongs to its pipeline.
    ks::gfx::test::RecordingDevice other;
    ASSERT_TRUE(other.initialize(ks::gfx::DeviceInfo()));
    ASSERT_EQ(ks::gfx::Device::getInstance(), &other);
    // An alignment of 16 would give a stride of 80, so the 256 expected below can't come from this
    // device.
    other.capabilities().uboOffsetAlignment = 16;
    const uint32_t ours = device->createdCount(ks::gfx::ObjectType::BUFFER);
    {
        ks::pipeline::AdditiveLightQueue queue(pipeline());
        EXPECT_EQ(queue.getLightBufferStride(), 256U); // the pipeline's device aligns to 256
        EXPECT_EQ(device->createdCount(ks::gfx::ObjectType::BUFFER), ours + 2); // buffer, view
        EXPECT_EQ(other.createdCount(ks::gfx::ObjectType::BUFFER), 0U);
    }
    other.destroy();
}

TEST_F(AdditiveLightQueueTest, OpaqueForwardAddPassesDrawOncePerLightThatReachesThem) {
    // Of the three materials the first alone yields a light pass: the second sets the extra flag
    // on its default pass, and the third has no forward-add pass.
    ks::scene::Model* m =
        model({material({{"default"}, {"forward-add"}}),
               material({{"default", true}, {"forward-add"}}), material({{"default"}})});
    ks::scene::SubModel* lit = m->getSubModels()[0];
    ks::scene::SphereLight* near = sphere(Vec3(0.0F, 0.0F, -12.0F), 5.0F);
    ks::scene::SphereLight* far = sphere(Vec3(100.0F, 0.0F, 0.0F), 1.0F);
    ks::scene::SphereLight* otherLayers = sphere(Vec3(0.0F, 0.0F, -10.0F), 5.0F);
    otherLayers->setVisibility(1U << 3); // not the model's layer
    IntrusivePtr<ks::scene::PointLight> point = new ks::scene::PointLight();
    point->setNode(nodeAt(Vec3(1.0F, 0.0F, -10.0F)));
    point->setRange(3.0F);
    point->update();
    point->setVisibility(ks::scene::Camera::DEFAULT_VISIBILITY);
    point->setLuminanceHDR(900.0F);
    points.push_back(point);
    for (ks::scene::Light* light : std::vector<ks::scene::Light*>{near, far, otherLayers, point}) {
        data().addValidPunctualLight(light);
    }
    data().addRenderObject({10.0F, m});
    const float exposure = camera->getExposure();
    // A zero exposure would turn the HDR intensities below into zeros, and the comparisons would
    // no longer test the scale.
    ASSERT_GT(exposure, 0.0F);

    ks::pipeline::AdditiveLightQueue queue(pipeline());
    capture([&] { queue.gatherLightPasses(camera, commandBuffer); });
    // The whole light buffer, then the shadow block of each light's set.
    EXPECT_EQ(commandBuffer->commands,
              (Commands{"updateBuffer 4096", "updateBuffer 256", "updateBuffer 256",
                        "updateBuffer 256", "updateBuffer 256"}));
    EXPECT_EQ(queue.getInstancedLights(),
              (std::vector<const ks::scene::Light*>{near, far, otherLayers, point.get()}));
    // Slots follow the list of valid lights, including those that reach nothing, so point sits at
    // 3 * 256 = 768 although it's second in the pass.
    EXPECT_EQ(queue.getLightIndexOffsets(), (std::vector<uint32_t>{0, 256, 512, 768}));
    ASSERT_EQ(queue.getLightPasses().size(), 1U);
    const ks::pipeline::LightPass& pass = queue.getLightPasses()[0];
    EXPECT_EQ(pass.subModel, lit);
    EXPECT_EQ(pass.pass, lit->getPass(1));
    EXPECT_EQ(pass.shader, lit->getShader(1));
    EXPECT_EQ(pass.lights, (std::vector<const ks::scene::Light*>{near, point.get()}));
    EXPECT_EQ(pass.dynamicOffsets, (std::vector<uint32_t>{0, 768}));
    // The set binds a view of one 80-byte block, and the dynamic offset moves it to the light's
    // slot at draw time.
    EXPECT_EQ(lit->getDescriptorSet()->getBuffer(1), queue.getLightBufferView());

    // Slots: position and kind, colour and intensity, size and range.
    const float hdrScale = exposure * 10000.0F;
    EXPECT_EQ(slot(queue, 0), (std::array<float, 20>{0.0F, 0.0F, -12.0F, 1.0F, 0.5F, 0.25F, 1.0F,
                                                     1700.0F * hdrScale, 0.25F, 5.0F, 0.0F, 0.0F}));
    const std::array<float, 20> pointSlot = slot(queue, 3);
    EXPECT_EQ(pointSlot[3], 3.0F);
    EXPECT_FLOAT_EQ(pointSlot[7], 900.0F * hdrScale);
    EXPECT_EQ(pointSlot[8], 0.0F);
    EXPECT_EQ(pointSlot[9], 3.0F);

    commandBuffer->commands.clear();
    capture([&] { queue.recordCommandBuffer(device, renderPass, commandBuffer); });
    const std::string cameraOffset =
        std::to_string(pipeline()->getPipelineUBO()->getCameraBlockOffset());
    const std::string draw =
        "draw vertices=0 firstVertex=0 indices=0 firstIndex=0 vertexOffset=0 instances=0 "
        "firstInstance=0";
    // Pipeline state, set 1 and input assembler are bound once for the pass, while sets 0 and 2
    // are bound again before each light's draw.
    EXPECT_EQ(
        commandBuffer->commands,
        (Commands{"bindPipelineState", "bindDescriptorSet set=1", "bindInputAssembler",
                  "bindDescriptorSet set=0 " + cameraOffset, "bindDescriptorSet set=2 0", draw,
                  "bindDescriptorSet set=0 " + cameraOffset, "bindDescriptorSet set=2 768", draw}));
}

TEST_F(AdditiveLightQueueTest, LightBufferGrowsToThePowerOfTwoAboveTheLightCount) {
    data().setHDR(false);
    // Seventeen lights are one more than the initial 16 slots, so the count doubles to 32 and the
    // upload is 32 * 256 = 8192 bytes. Slot 16, read at the end, is the first one beyond the old
    // capacity.
    for (int i = 0; i < 17; ++i) data().addValidPunctualLight(sphere(Vec3(), 1.0F));
    ks::pipeline::AdditiveLightQueue queue(pipeline());
    capture([&] { queue.gatherLightPasses(camera, commandBuffer); });
    EXPECT_EQ(queue.getLightBufferCount(), 32U);
    EXPECT_EQ(queue.getLightBuffer()->getSize(), 32U * 256U);
    EXPECT_EQ(queue.getLightBufferView()->getSize(), 80U);
    EXPECT_EQ(queue.getLightBufferData().size(), 32U * 64U);
    ASSERT_FALSE(commandBuffer->commands.empty());
    EXPECT_EQ(commandBuffer->commands.front(), "updateBuffer 8192");
    // Without HDR the intensity is the LDR luminance as it is.
    EXPECT_EQ(slot(queue, 16)[7], 0.75F);
}

} // namespace
