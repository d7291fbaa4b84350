/*
 * Exercises compute-based light clustering on a recording device, where three compute programs
 * build clusters from a camera's projection, reset an index buffer and assign lights. The fixture
 * sets up a pipeline, scene and camera, make() creates the culling object, and frame() runs the
 * frame graph with a consuming pass so that the buffers can be inspected. Other tests call the
 * private update through an access struct and look at constants, light slots or the rebuild flag.
 * Some state outlives a frame: the stored projection decides whether clusters are rebuilt, and
 * light capacity doesn't shrink. The graph has to be reset between frames.
 */
#include "kestrel/renderer/pipeline/classic/ClusterLightCulling.h"

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/gfx/base/GFXBarrier.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXPipelineLayout.h"
#include "kestrel/gfx/base/GFXPipelineState.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/renderer/framegraph/FrameGraph.h"
#include "kestrel/renderer/pipeline/classic/ClusterLightCullingPrograms.h"
#include "kestrel/renderer/pipeline/classic/PipelineUBO.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/RangedDirectionalLight.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"
#include "tests/support/LogLines.h"
#include "tests/support/scene/PipelineRoot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ks::pipeline {
// Reaches the private steps: the projection rule needs a stored projection of our choosing.
struct ClusterLightCullingAccess {
    // Returned by reference, so a test can overwrite the stored projections as well as read them
    // back.
    static std::vector<Mat4>& lastProjection(ClusterLightCulling& culling) {
        return culling._lastProjection;
    }
    // The camera member is set first because update() takes no argument. Calling it alone fills
    // the constants, the light slots and the rebuild flag without running the frame graph.
    static void update(ClusterLightCulling& culling, scene::Camera* camera) {
        culling._camera = camera;
        culling.update();
    }
    // The graphics objects of one program: 0 build, 1 reset, 2 culling.
    struct ProgramObjects {
        gfx::Shader* shader;
        gfx::DescriptorSetLayout* layout;
        gfx::PipelineLayout* pipelineLayout;
        gfx::PipelineState* state;
        gfx::DescriptorSet* set;
    };
    // The raw pointers belong to the culling object and are good until make() replaces it or
    // TearDown resets it. The index has to be 0, 1 or 2, as it goes straight into the array.
    static ProgramObjects program(ClusterLightCulling& culling, int which) {
        const ClusterLightCulling::Program* programs[] = {&culling._build, &culling._reset,
                                                          &culling._culling};
        const ClusterLightCulling::Program& p = *programs[which];
        return {p.shader.get(), p.layout.get(), p.pipelineLayout.get(), p.state.get(), p.set.get()};
    }
};
} // namespace ks::pipeline

namespace {

using ks::IntrusivePtr;
using ks::Vec3;
using ks::framegraph::BufferResource;
using ks::framegraph::FrameGraph;
using ks::framegraph::ResourceEntry;
using ks::pipeline::ClusterLightCulling;
using ks::pipeline::ClusterLightCullingAccess;

// A camera at the origin looking down -z (near 1, far 100) on a compute-capable recording
// device, the pipeline recording into the device's command buffer, and lights placed by hand.
class ClusterLightCullingTest : public kstest::PipelineRootTest {
protected:
    void SetUp() override {
        PipelineRootTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so this check keeps
        // the rest from running on a half-built fixture.
        if (HasFatalFailure()) return;
        // Feature and limit have to be in place before make(), since initialize() depends on them
        // for whether programs are created and how deep a work group is.
        device.setFeature(ks::gfx::Feature::COMPUTE_SHADER, true);
        device.capabilities().maxComputeWorkGroupInvocations = 256;
        commandBuffer =
            dynamic_cast<ks::gfx::test::RecordingCommandBuffer*>(device.getCommandBuffer());
        ASSERT_NE(commandBuffer, nullptr);
        // The pipeline gets this one buffer as its entire list, so what it records lands in the
        // commands the tests read.
        classic->getCommandBuffers().assign(1, commandBuffer);

        scene = new ks::scene::RenderScene();
        scene->activate();
        camera = new ks::scene::Camera(&device);
        ks::scene::ICameraInfo info;
        info.name = "eye";
        info.node = new ks::Node("eye");
        info.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE;
        camera->initialize(info);
        camera->attachToScene(scene);
        camera->setNearClip(1.0F);
        camera->setFarClip(100.0F);
        camera->update(true);
    }
    // The culling object goes first, while the device and pipeline it was made on still exist, and
    // the base TearDown comes last for the same reason. Scene and camera are tested for null
    // because SetUp can stop before creating them.
    void TearDown() override {
        culling.reset();
        if (scene) {
            scene->removeSphereLights();
            scene->removeSpotLights();
            scene->removePointLights();
            scene->removeRangedDirLights();
        }
        if (camera) camera->destroy();
        camera = nullptr;
        scene = nullptr;
        classic->getCommandBuffers().clear();
        PipelineRootTest::TearDown();
    }

    // The limit is written before initialize() reads it. Calling make() again in one test replaces
    // the earlier object, and with it the stored projection and the grown light capacity. The
    // default of 256 gives work groups two slices deep.
    ClusterLightCulling& make(uint32_t invocations = 256) {
        device.capabilities().maxComputeWorkGroupInvocations = invocations;
        culling = std::make_unique<ClusterLightCulling>(classic);
        culling->initialize(&device);
        return *culling;
    }

    // Position and range are set directly, without a node or an update() call. The local reference
    // ends with the function, so it's the scene's own reference that keeps the returned light
    // alive.
    ks::scene::SphereLight* sphereAt(const Vec3& at, float range = 2.0F) {
        IntrusivePtr<ks::scene::SphereLight> light = new ks::scene::SphereLight();
        light->setPosition(at);
        light->setRange(range);
        scene->addSphereLight(light);
        return light.get();
    }
    ks::scene::PointLight* pointAt(const Vec3& at, float range = 2.0F) {
        IntrusivePtr<ks::scene::PointLight> light = new ks::scene::PointLight();
        light->setPosition(at);
        light->setRange(range);
        scene->addPointLight(light);
        return light.get();
    }
    static IntrusivePtr<ks::Node> nodeAt(const Vec3& at) {
        IntrusivePtr<ks::Node> node = new ks::Node("light");
        node->setPosition(at.x, at.y, at.z);
        return node;
    }
    // A spot light also needs a direction, so it gets a node, and update() takes the placement
    // from it. Range and angle are set before that call.
    ks::scene::SpotLight* spotAt(const Vec3& at) {
        IntrusivePtr<ks::scene::SpotLight> light = new ks::scene::SpotLight();
        light->setNode(nodeAt(at));
        light->setRange(3.0F);
        light->setSpotAngle(1.0F);
        light->update();
        scene->addSpotLight(light);
        return light.get();
    }
    ks::scene::RangedDirectionalLight* rangedAt(const Vec3& at) {
        IntrusivePtr<ks::scene::RangedDirectionalLight> light =
            new ks::scene::RangedDirectionalLight();
        light->setNode(nodeAt(at));
        light->update();
        scene->addRangedDirLight(light);
        return light.get();
    }

    FrameGraph& graph() { return classic->getFrameGraph(); }

    // The frame's cluster passes and a lighting pass that consumes their buffers, as the
    // deferred lighting stage does; then compile and execute.
    void frame() {
        // Both records are cleared so that later checks see this frame alone. The graph isn't
        // reset here, since passes() and bufferInfo() still read it; a test that runs several
        // frames calls graph().reset() in between.
        commandBuffer->commands.clear();
        seen.clear();
        culling->clusterLightCulling(camera.get());
        const auto lighting = FrameGraph::internName("test lighting");
        struct Data {
            std::vector<std::pair<std::string, ks::framegraph::Handle>> reads;
        };
        graph().addPass<Data>(
            200, lighting,
            [](ks::framegraph::GraphPassBuilder& builder, Data& data) {
                for (const char* name :
                     {"clusterLightBuffer", "lightIndexBuffer", "lightGridBuffer"}) {
                    // Buffers are found on the blackboard by name. The handle is invalid when no
                    // cluster pass has published that buffer, and such names are left out instead
                    // of read.
                    const auto handle = builder.lookupBlackboard(FrameGraph::internName(name));
                    if (handle.isValid()) data.reads.emplace_back(name, builder.read(handle));
                }
                // This pass writes no resource, so it's marked as having a side effect to keep the
                // graph from dropping it as unused, together with the passes that feed it.
                builder.sideEffect();
            },
            [this](const Data& data, const ks::framegraph::PassResources& table) {
                for (const auto& [name, handle] : data.reads) {
                    seen[name] = dynamic_cast<ks::gfx::test::RecordingBuffer*>(
                        table.getRead(ks::framegraph::TypedHandle<BufferResource>(handle)));
                }
            });
        graph().compile();
        graph().execute();
    }

    struct PassRow {
        std::string name;
        uint16_t insertPoint;
    };
    std::vector<PassRow> passes() {
        std::vector<PassRow> rows;
        for (const auto& pass : graph().getPasses()) {
            rows.push_back({pass->name.str, pass->insertPoint});
        }
        return rows;
    }
    // The info of the graph's buffer of that name; null when the build has none.
    const ks::gfx::BufferInfo* bufferInfo(const char* name) {
        for (const auto& resource : graph().getVirtualResources()) {
            if (std::string(resource->name.str) != name) continue;
            // The pointer returned leads into the graph's resource entry, so it has to be used
            // before graph().reset(). A resource with the right name but another type gives null
            // through the failed cast.
            const auto* entry = dynamic_cast<const ResourceEntry<BufferResource>*>(resource.get());
            return entry ? &entry->get().getDesc() : nullptr;
        }
        return nullptr;
    }
    // The device buffer the consuming pass was handed under that name in the last frame.
    ks::gfx::test::RecordingBuffer* deviceBuffer(const char* name) {
        const auto found = seen.find(name);
        return found == seen.end() ? nullptr : found->second;
    }
    std::vector<std::string> dispatches() const {
        std::vector<std::string> found;
        for (const std::string& command : commandBuffer->commands) {
            // rfind with position 0 matches only at the start, so it's a prefix test. Binds are
            // left out, and barriers are kept because their place between two dispatches matters.
            if (command.rfind("dispatch", 0) == 0 || command.rfind("pipelineBarrier", 0) == 0) {
                found.push_back(command);
            }
        }
        return found;
    }
    static std::vector<float> floats(const std::vector<uint8_t>& bytes) {
        std::vector<float> values(bytes.size() / sizeof(float));
        // The integer division above leaves out a trailing partial float. The empty check avoids
        // calling memcpy with the null pointer that an empty vector may return.
        if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
        return values;
    }

    // Borrowed from the device, which hands it out in SetUp; the fixture doesn't release it.
    ks::gfx::test::RecordingCommandBuffer* commandBuffer{nullptr};
    IntrusivePtr<ks::scene::RenderScene> scene;
    IntrusivePtr<ks::scene::Camera> camera;
    std::unique_ptr<ClusterLightCulling> culling;
    // Filled by the consuming pass in frame() with pointers that aren't owned here, and cleared at
    // the start of the next frame.
    std::map<std::string, ks::gfx::test::RecordingBuffer*> seen;
};

TEST_F(ClusterLightCullingTest, WorkGroupDepthFollowsTheInvocationLimit) {
    struct Row {
        uint32_t invocations;
        uint32_t zThreads;
        uint32_t groupsZ;
    };
    // One layer of a 16x8 group is 128 invocations, so 256 allows 2 layers and 512 allows 4. With
    // 511, three layers would fit, yet the depth stays at 2. The groups together cover 24 slices:
    // 24 / 1, 24 / 2 and 24 / 4 give 24, 12 and 6.
    const Row rows[] = {{255, 1, 24}, {256, 2, 12}, {511, 2, 12}, {512, 4, 6}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.invocations);
        std::vector<std::string> lines;
        lines = kstest::captureLogLines([&] { make(row.invocations); });
        EXPECT_TRUE(culling->isInitialized());
        EXPECT_EQ(culling->getClusterZThreads(), row.zThreads);
        const ks::gfx::DispatchInfo& build = culling->getBuildDispatch();
        const ks::gfx::DispatchInfo& reset = culling->getResetDispatch();
        const ks::gfx::DispatchInfo& cull = culling->getCullingDispatch();
        EXPECT_EQ((std::vector<uint32_t>{build.groupCountX, build.groupCountY, build.groupCountZ}),
                  (std::vector<uint32_t>{1, 1, row.groupsZ}));
        EXPECT_EQ((std::vector<uint32_t>{reset.groupCountX, reset.groupCountY, reset.groupCountZ}),
                  (std::vector<uint32_t>{1, 1, 1}));
        EXPECT_EQ((std::vector<uint32_t>{cull.groupCountX, cull.groupCountY, cull.groupCountZ}),
                  (std::vector<uint32_t>{1, 1, row.groupsZ}));
        const std::string expected =
            "[INFO]:  work group size: 16x8x" + std::to_string(row.zThreads);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1)
            << ::testing::PrintToString(lines);
    }
}

TEST_F(ClusterLightCullingTest, WithoutComputeShadersNothingIsMadeOrAdded) {
    device.setFeature(ks::gfx::Feature::COMPUTE_SHADER, false);
    // The light is in view, so the empty graph below follows from the missing feature and not from
    // a lack of lights.
    sphereAt(Vec3(0.0F, 0.0F, -10.0F));
    const uint32_t shaders = device.createdCount(ks::gfx::ObjectType::SHADER);
    const auto lines = kstest::captureLogLines([&] { make(); });
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
    EXPECT_FALSE(culling->isInitialized());
    EXPECT_EQ(culling->getConstantsBuffer(), nullptr);
    EXPECT_EQ(device.createdCount(ks::gfx::ObjectType::SHADER), shaders);
    culling->clusterLightCulling(camera.get());
    EXPECT_TRUE(graph().getPasses().empty());
    graph().reset();
}

TEST_F(ClusterLightCullingTest, ConstantsBufferAndResetBarrierAreMadeAsDescribed) {
    const uint32_t shaders = device.createdCount(ks::gfx::ObjectType::SHADER);
    const uint32_t states = device.createdCount(ks::gfx::ObjectType::PIPELINE_STATE);
    make();
    EXPECT_EQ(device.createdCount(ks::gfx::ObjectType::SHADER) - shaders, 3U);
    EXPECT_EQ(device.createdCount(ks::gfx::ObjectType::PIPELINE_STATE) - states, 3U);
    const ks::gfx::Buffer* constants = culling->getConstantsBuffer();
    ASSERT_NE(constants, nullptr);
    EXPECT_EQ(constants->getUsage(), ks::gfx::BufferUsageBit::UNIFORM);
    EXPECT_EQ(static_cast<uint32_t>(constants->getMemUsage()), 3U);
    // Two four-float vectors and two 4x4 matrices make 16 + 16 + 64 + 64 = 160 bytes, or 40
    // floats.
    EXPECT_EQ(constants->getSize(), 160U);
    EXPECT_EQ(constants->getStride(), 160U);
    EXPECT_EQ(culling->getLightBufferStride(), 64U);
    ASSERT_NE(culling->getResetBarrier(), nullptr);
    const ks::gfx::GeneralBarrierInfo& barrier = culling->getResetBarrier()->getInfo();
    EXPECT_EQ(static_cast<uint32_t>(barrier.prevAccesses), 0x800000U);
    EXPECT_EQ(static_cast<uint32_t>(barrier.nextAccesses), 0x8000U);
    EXPECT_EQ(static_cast<uint32_t>(barrier.type), 0U);
}

TEST_F(ClusterLightCullingTest, FrameAddsBothPassesWithTheirBuffersAndRecordsTheDispatches) {
    make();
    sphereAt(Vec3(0.0F, 0.0F, -10.0F));
    pointAt(Vec3(1.0F, 0.0F, -10.0F));
    pointAt(Vec3(-1.0F, 0.0F, -10.0F));
    frame();

    const auto rows = passes();
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].name, "clusterBuildPass");
    EXPECT_EQ(rows[0].insertPoint, 80);
    EXPECT_EQ(rows[1].name, "clusterCullingPass");
    EXPECT_EQ(rows[1].insertPoint, 81);

    struct BufferRow {
        const char* name;
        uint32_t memory;
        uint32_t size;
        uint32_t stride;
    };
    // With 16 * 8 * 24 = 3072 clusters, the sizes come to 32 bytes per cluster for clusterBuffer,
    // 800 for lightIndexBuffer and 16 for lightGridBuffer. The light buffer depends on the lights
    // instead: 4 slots of 64 bytes are 256.
    const BufferRow buffers[] = {{"clusterBuffer", 1, 98304, 98304},
                                 {"globalIndexBuffer", 1, 4, 4},
                                 {"clusterLightBuffer", 3, 256, 64},
                                 {"lightIndexBuffer", 1, 2457600, 2457600},
                                 {"lightGridBuffer", 1, 49152, 49152}};
    for (const BufferRow& row : buffers) {
        SCOPED_TRACE(row.name);
        const ks::gfx::BufferInfo* info = bufferInfo(row.name);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->usage, ks::gfx::BufferUsageBit::STORAGE);
        EXPECT_EQ(static_cast<uint32_t>(info->memUsage), row.memory);
        EXPECT_EQ(info->size, row.size);
        EXPECT_EQ(info->stride, row.stride);
    }

    // Build, reset and its barrier, then culling, each program bound with its set at 0.
    EXPECT_EQ(commandBuffer->commands,
              (std::vector<std::string>{
                  "bindPipelineState", "bindDescriptorSet set=0", "dispatch 1x1x12",
                  "bindPipelineState", "bindDescriptorSet set=0", "dispatch 1x1x1",
                  "pipelineBarrier general=1 buffers=0 textures=0", "bindPipelineState",
                  "bindDescriptorSet set=0", "dispatch 1x1x12"}));

    // Three lights: four slots, the count in float 15, uploaded whole.
    EXPECT_EQ(culling->getLightBufferCount(), 4U);
    // 4 slots of 16 floats: the fourth has no light but is still part of the data and of the
    // upload.
    EXPECT_EQ(culling->getLightBufferData().size(), 64U);
    EXPECT_EQ(culling->getLightBufferData()[15], 3.0F);
    ks::gfx::test::RecordingBuffer* lights = deviceBuffer("clusterLightBuffer");
    ASSERT_NE(lights, nullptr);
    EXPECT_EQ(floats(lights->lastUpdate), culling->getLightBufferData());
    graph().reset();
}

TEST_F(ClusterLightCullingTest, ConstantsCarryTheCameraScaledByTheShadingScale) {
    make();
    sphereAt(Vec3(0.0F, 0.0F, -10.0F));
    // The viewport is a fraction of the camera's size. At a camera width of 800 and a shading
    // scale of 0.5, for example, the constants get x = 0.25 * 400 = 100 and a width of 0.5 * 400 =
    // 200.
    camera->setViewportInOrientedSpace(ks::Rect(0.25F, 0.0F, 0.5F, 1.0F));
    camera->update(true);
    classic->setShadingScale(0.5F);
    ClusterLightCullingAccess::update(*culling, camera.get());
    const auto& c = culling->getConstants();
    const float width = static_cast<float>(camera->getWidth()) * 0.5F;
    const float height = static_cast<float>(camera->getHeight()) * 0.5F;
    EXPECT_EQ(
        (std::vector<float>(c.begin(), c.begin() + 8)),
        (std::vector<float>{1.0F, 100.0F, 0.0F, 0.0F, 0.25F * width, 0.0F, 0.5F * width, height}));
    // Each matrix takes sixteen floats: the view starts at float 8, after the two vectors, and the
    // inverse projection at 24, ending at 40.
    EXPECT_EQ(0, std::memcmp(&c[8], camera->getMatView().m, 64));
    EXPECT_EQ(0, std::memcmp(&c[24], camera->getMatProjInv().m, 64));
    auto* constants = dynamic_cast<ks::gfx::test::RecordingBuffer*>(culling->getConstantsBuffer());
    ASSERT_NE(constants, nullptr);
    EXPECT_EQ(floats(constants->lastUpdate), std::vector<float>(c.begin(), c.end()));
}

TEST_F(ClusterLightCullingTest, LightsAreOrderedByKindAndFillTheirSlots) {
    make();
    // Added in the opposite order, and one light of each kind outside the frustum.
    rangedAt(Vec3(200.0F, 0.0F, -10.0F));
    ks::scene::RangedDirectionalLight* ranged = rangedAt(Vec3(0.0F, 1.0F, -20.0F));
    pointAt(Vec3(0.0F, 0.0F, 50.0F));
    ks::scene::PointLight* point = pointAt(Vec3(0.0F, -1.0F, -10.0F), 4.0F);
    ks::scene::SpotLight* spot = spotAt(Vec3(1.0F, 0.0F, -10.0F));
    sphereAt(Vec3(-300.0F, 0.0F, -10.0F));
    ks::scene::SphereLight* sphere = sphereAt(Vec3(-1.0F, 0.0F, -10.0F), 5.0F);
    sphere->setSize(0.5F);
    sphere->setColor(Vec3(0.5F, 1.0F, 1.0F));
    // With this switched on, the temperature colour multiplies the light's colour: (0.5, 1, 1)
    // times (1, 0.5, 0.25) gives the (0.5, 0.5, 0.25) expected in the slot.
    sphere->setUseColorTemperature(true);
    sphere->setColorTemperatureRGB(Vec3(1.0F, 0.5F, 0.25F));
    sphere->setLuminanceHDR(2.0F);
    sphere->setLuminanceLDR(0.75F);
    spot->setLuminanceLDR(0.5F);
    point->setLuminanceLDR(0.25F);
    ranged->setIlluminanceLDR(0.125F);

    // Both modes use the same lights, and update() runs again after each switch because the
    // intensity is resolved while the slots are filled. The expected slots differ between the
    // modes in float 7 alone.
    for (const bool hdr : {true, false}) {
        SCOPED_TRACE(hdr ? "HDR" : "LDR");
        sceneData().setHDR(hdr);
        ClusterLightCullingAccess::update(*culling, camera.get());
        // The order is sphere, spot, point, ranged directional, numbered 1 to 4 in float 3 of
        // their slots. The assertion stops the test on a mismatch, since the slot checks below
        // index by this order.
        ASSERT_EQ(culling->getValidLights(),
                  (std::vector<ks::scene::Light*>{sphere, spot, point, ranged}));
        const std::vector<float>& d = culling->getLightBufferData();
        ASSERT_EQ(d.size(), 64U);
        const auto slot = [&d](size_t i) {
            return std::vector<float>(d.begin() + 16 * i, d.begin() + 16 * (i + 1));
        };
        const float sphereLum = hdr ? 2.0F * camera->getExposure() * 10000.0F : 0.75F;
        const Vec3& spotDir = spot->getDirection();
        const Vec3& right = ranged->getRight();
        const Vec3& dir = ranged->getDirection();
        // Float 15 of the first slot carries the count.
        EXPECT_EQ(slot(0), (std::vector<float>{-1, 0, -10, 1, 0.5F, 0.5F, 0.25F, sphereLum, 0.5F, 5,
                                               0, 0, 0, 0, 0, 4}));
        const std::vector<float> s1 = slot(1);
        EXPECT_EQ((std::vector<float>(s1.begin(), s1.begin() + 4)),
                  (std::vector<float>{1, 0, -10, 2}));
        EXPECT_EQ(s1[9], 3.0F);
        EXPECT_FLOAT_EQ(s1[10], std::cos(0.5F)); // the cone's half angle, as a cosine
        EXPECT_EQ((std::vector<float>(s1.begin() + 12, s1.begin() + 15)),
                  (std::vector<float>{spotDir.x, spotDir.y, spotDir.z}));
        if (!hdr) {
            EXPECT_EQ(s1[7], 0.5F);
        }
        // Under HDR float 7 is compared with itself, so the one comparison still covers the other
        // fifteen floats. A point light has size 0 and range 4, and leaves the cone and direction
        // floats at 0.
        EXPECT_EQ(slot(2), (std::vector<float>{0, -1, -10, 3, 1, 1, 1, hdr ? slot(2)[7] : 0.25F, 0,
                                               4, 0, 0, 0, 0, 0, 0}));
        // Floats 8 to 10 hold the right vector here, where the other kinds keep size, range and
        // cone cosine, so how to read them depends on the kind in float 3.
        EXPECT_EQ(slot(3),
                  (std::vector<float>{0, 1, -20, 4, 1, 1, 1, hdr ? slot(3)[7] : 0.125F, right.x,
                                      right.y, right.z, 0, dir.x, dir.y, dir.z, 0}));
    }
}

TEST_F(ClusterLightCullingTest, LightSlotsGrowByPowersOfTwoAndNeverShrink) {
    make();
    std::vector<ks::scene::PointLight*> lights;
    for (int i = 0; i < 5; ++i) lights.push_back(pointAt(Vec3(0.0F, 0.0F, -10.0F - i)));
    struct Step {
        size_t visible;
        uint32_t slots;
        uint32_t bufferBytes;
    };
    // Four lights fill four slots exactly and cause no growth; the fifth takes the capacity to 8.
    // With 2 lights left it stays at 8, and at 64 bytes a slot the buffer remains 8 * 64 = 512
    // bytes.
    const Step steps[] = {{3, 4, 256}, {4, 4, 256}, {5, 8, 512}, {2, 8, 512}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.visible);
        for (size_t i = 0; i < lights.size(); ++i) {
            // Lights past the count move behind the camera.
            lights[i]->setPosition(Vec3(0.0F, 0.0F, i < step.visible ? -10.0F : 50.0F));
        }
        frame();
        EXPECT_EQ(culling->getLightBufferCount(), step.slots);
        EXPECT_EQ(culling->getLightBufferData().size(), 16U * step.slots);
        EXPECT_EQ(culling->getLightBufferData()[15], static_cast<float>(step.visible));
        const ks::gfx::BufferInfo* info = bufferInfo("clusterLightBuffer");
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->size, step.bufferBytes);
        ks::gfx::test::RecordingBuffer* buffer = deviceBuffer("clusterLightBuffer");
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->getSize(), step.bufferBytes);
        // The upload covers the whole buffer, unused slots included, so its size follows the
        // capacity and not the light count.
        EXPECT_EQ(buffer->lastUpdate.size(), step.bufferBytes);
        graph().reset();
    }
}

TEST_F(ClusterLightCullingTest, UnchangedProjectionSkipsTheBuildButStillResets) {
    make();
    sphereAt(Vec3(0.0F, 0.0F, -10.0F));
    // The barrier sits between reset and culling because both touch the global index buffer: reset
    // writes it, and culling reads and writes it.
    const std::vector<std::string> withBuild{"dispatch 1x1x12", "dispatch 1x1x1",
                                             "pipelineBarrier general=1 buffers=0 textures=0",
                                             "dispatch 1x1x12"};
    const std::vector<std::string> withoutBuild(withBuild.begin() + 1, withBuild.end());

    // No projection is stored yet, so the first frame has to build. The second finds the same one
    // and skips the build, and halving the field of view changes the projection and brings the
    // build back.
    frame();
    EXPECT_EQ(dispatches(), withBuild);
    graph().reset();
    frame();
    EXPECT_EQ(dispatches(), withoutBuild);
    graph().reset();
    camera->setFov(camera->getFov() * 0.5F);
    camera->update(true);
    frame();
    EXPECT_EQ(dispatches(), withBuild);
    graph().reset();
}

TEST_F(ClusterLightCullingTest, ProjectionDifferencesRebuildPastARelativeTolerance) {
    make();
    sphereAt(Vec3(0.0F, 0.0F, -10.0F));
    camera->update(true);
    const ks::Mat4 projection = camera->getMatProj();
    constexpr float INF = std::numeric_limits<float>::infinity();
    struct Row {
        const char* what;
        size_t element;
        float stored; // the previous frame's element; the camera keeps its own
        bool rebuild;
    };
    const float big = projection.m[0]; // a scale above 1: the tolerance grows with it
    // The margin is 1e-6 times the element for large values and 1e-6 itself near zero. For an
    // element of 2, say, it's 2e-6: a factor of 1 + 0.5e-6 is 1e-6 off and tolerated, while 1 +
    // 4e-6 is 8e-6 off and rebuilds. Float spacing just above 1 is about 1.2e-7, so even the
    // smaller factor gives a different number.
    const Row rows[] = {
        {"identical", 0, big, false},
        {"within 1e-6 of a large element", 0, big * (1.0F + 0.5e-6F), false},
        {"past 1e-6 of a large element", 0, big * (1.0F + 4e-6F), true},
        {"within 1e-6 absolute of a zero element", 1, 0.5e-6F, false},
        {"past 1e-6 absolute of a zero element", 1, 4e-6F, true},
        {"infinite before", 1, INF, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ks::Mat4 stored = projection;
        stored.m[row.element] = row.stored;
        // Puts one altered matrix in place of the stored history; update() then compares it with
        // the camera's current projection and overwrites it.
        ClusterLightCullingAccess::lastProjection(*culling).assign(1, stored);
        ClusterLightCullingAccess::update(*culling, camera.get());
        EXPECT_EQ(culling->isRebuildClusters(), row.rebuild);
        // The camera's projection is stored for the next frame.
        EXPECT_EQ(0, std::memcmp(ClusterLightCullingAccess::lastProjection(*culling)[0].m,
                                 projection.m, sizeof(projection.m)));
    }
    // Infinite on both sides still rebuilds.
    ks::Mat4 stored = projection;
    // Infinity equals infinity, and the difference of the two is NaN, which fails any greater-than
    // test. Neither an equality check nor a plain tolerance check would therefore report a change,
    // so infinite elements need a rule of their own.
    stored.m[1] = INF;
    ClusterLightCullingAccess::lastProjection(*culling).assign(1, stored);
    ks::scene::Camera* eye = camera.get();
    // getMatProj() returns a reference, so writing through it changes the camera's own matrix. No
    // camera update may run before the check, as it could compute the matrix afresh, and the old
    // value is put back afterwards.
    ks::Mat4& current = const_cast<ks::Mat4&>(eye->getMatProj());
    const float kept = current.m[1];
    current.m[1] = INF;
    ClusterLightCullingAccess::update(*culling, eye);
    EXPECT_TRUE(culling->isRebuildClusters());
    current.m[1] = kept;
}

TEST_F(ClusterLightCullingTest, OnlyTheFirstCameraWithVisibleLightsAddsPasses) {
    make();
    // No light in the frustum: no pass.
    pointAt(Vec3(0.0F, 0.0F, 50.0F));
    culling->clusterLightCulling(camera.get());
    EXPECT_TRUE(graph().getPasses().empty());
    graph().reset();

    // A visible light is added so that the camera's non-zero block offset is the reason left for
    // adding no pass. The light would also show up among the valid lights if update() ran.
    pointAt(Vec3(0.0F, 0.0F, -10.0F));
    classic->getPipelineUBO()->advanceCameraBlockOffset();
    ASSERT_NE(classic->getPipelineUBO()->getCameraBlockOffset(), 0U);
    culling->clusterLightCulling(camera.get());
    EXPECT_TRUE(graph().getPasses().empty());
    EXPECT_TRUE(culling->getValidLights().empty()); // not even updated
    graph().reset();
}

TEST_F(ClusterLightCullingTest, ProgramsAreDescribedToTheDeviceAsTheirTextsDeclare) {
    using Access = ClusterLightCullingAccess;
    using ks::gfx::MemoryAccessBit;
    struct BufferRow {
        uint32_t binding;
        std::string name;
        MemoryAccessBit access;
        bool operator==(const BufferRow&) const = default;
    };
    struct Row {
        const char* what;
        bool constants; // "KSConst" at binding 0
        std::vector<BufferRow> buffers;
    };
    // Rows are in the order of the program index, since one loop variable picks the row, the
    // source text and the program.
    const Row rows[] = {
        {"build", true, {{1, "b_clustersBuffer", MemoryAccessBit::WRITE_ONLY}}},
        {"reset", false, {{0, "b_globalIndexBuffer", MemoryAccessBit::WRITE_ONLY}}},
        {"culling",
         true,
         {{1, "b_ksLightsBuffer", MemoryAccessBit::READ_ONLY},
          {2, "b_clusterLightIndicesBuffer", MemoryAccessBit::WRITE_ONLY},
          {3, "b_clusterLightGridBuffer", MemoryAccessBit::WRITE_ONLY},
          {4, "b_clustersBuffer", MemoryAccessBit::READ_ONLY},
          {5, "b_globalIndexBuffer", MemoryAccessBit::READ_WRITE}}},
    };
    // The device's API number picks the text form: 2 the GLES 3 one, 1 none, others explicit.
    for (const uint32_t api : {3U, 2U, 1U, 0U}) {
        device.setGfxAPI(static_cast<ks::gfx::API>(api));
        // 512 invocations give 4 slices per group, which has to match the 4 passed to
        // clusterProgramSources() for the texts to be equal. The API is set before this call
        // because the programs are created in it.
        make(512);
        const auto sources = ks::pipeline::clusterProgramSources(static_cast<ks::gfx::API>(api), 4);
        const std::string* texts[] = {&sources.build, &sources.reset, &sources.culling};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::string(rows[i].what) + " api " + std::to_string(api));
            const auto objects = Access::program(*culling, i);
            ASSERT_NE(objects.shader, nullptr);
            EXPECT_EQ(objects.shader->getName(), "Compute ");
            ASSERT_EQ(objects.shader->getStages().size(), 1U);
            EXPECT_EQ(objects.shader->getStages()[0].stage, ks::gfx::ShaderStageFlagBit::COMPUTE);
            EXPECT_EQ(objects.shader->getStages()[0].source, *texts[i]);
            // With API 1 the source is empty, but shader, layouts, state and set are still created
            // and checked like the others.
            EXPECT_EQ(objects.shader->getStages()[0].source.empty(), api == 1);

            const auto& blocks = objects.shader->getBlocks();
            ASSERT_EQ(blocks.size(), rows[i].constants ? 1U : 0U);
            if (rows[i].constants) {
                EXPECT_EQ(blocks[0].name, "KSConst");
                EXPECT_EQ(blocks[0].set, 0U);
                EXPECT_EQ(blocks[0].binding, 0U);
                const std::vector<ks::gfx::Uniform> members{
                    {"ks_nearFar", ks::gfx::Type::FLOAT4, 1},
                    {"ks_viewPort", ks::gfx::Type::FLOAT4, 1},
                    {"ks_matView", ks::gfx::Type::MAT4, 1},
                    {"ks_matProjInv", ks::gfx::Type::MAT4, 1}};
                EXPECT_EQ(blocks[0].members, members);
            }
            std::vector<BufferRow> buffers;
            for (const auto& buffer : objects.shader->getBuffers()) {
                EXPECT_EQ(buffer.set, 0U);
                EXPECT_EQ(buffer.count, 1U);
                buffers.push_back({buffer.binding, buffer.name, buffer.memoryAccess});
            }
            EXPECT_EQ(buffers, rows[i].buffers);

            // One layout binding per resource: uniform buffer 1 or storage buffer 4, compute.
            std::vector<std::pair<uint32_t, uint32_t>> bindings;
            for (const auto& binding : objects.layout->getBindings()) {
                EXPECT_EQ(binding.count, 1U);
                EXPECT_EQ(binding.stageFlags, ks::gfx::ShaderStageFlagBit::COMPUTE);
                bindings.emplace_back(binding.binding,
                                      static_cast<uint32_t>(binding.descriptorType));
            }
            // The constants come first and the buffers follow by rising binding; comparing vectors
            // makes this order part of the check.
            std::vector<std::pair<uint32_t, uint32_t>> expected;
            if (rows[i].constants) expected.emplace_back(0, 1);
            for (const BufferRow& buffer : rows[i].buffers)
                expected.emplace_back(buffer.binding, 4);
            EXPECT_EQ(bindings, expected);
            EXPECT_EQ(objects.set->getLayout(), objects.layout);
            EXPECT_EQ(objects.pipelineLayout->getSetLayouts(),
                      std::vector<ks::gfx::DescriptorSetLayout*>{objects.layout});
            EXPECT_EQ(objects.state->getBindPoint(), ks::gfx::PipelineBindPoint::COMPUTE);
            EXPECT_EQ(objects.state->getShader(), objects.shader);
            EXPECT_EQ(objects.state->getPipelineLayout(), objects.pipelineLayout);
        }
    }
}

TEST_F(ClusterLightCullingTest, PassesBindTheirBuffersWhereTheProgramsReadThem) {
    make();
    sphereAt(Vec3(0.0F, 0.0F, -10.0F));
    frame();
    // The sets are inspected after frame() has run and before the graph is reset, while they refer
    // to this frame's buffers.
    const auto build = ClusterLightCullingAccess::program(*culling, 0);
    const auto reset = ClusterLightCullingAccess::program(*culling, 1);
    const auto cull = ClusterLightCullingAccess::program(*culling, 2);
    ks::gfx::Buffer* constants = culling->getConstantsBuffer();
    EXPECT_EQ(build.set->getBuffer(0), constants);
    EXPECT_EQ(cull.set->getBuffer(0), constants);
    EXPECT_EQ(cull.set->getBuffer(1), deviceBuffer("clusterLightBuffer"));
    EXPECT_EQ(cull.set->getBuffer(2), deviceBuffer("lightIndexBuffer"));
    EXPECT_EQ(cull.set->getBuffer(3), deviceBuffer("lightGridBuffer"));
    // The cluster and global-index buffers the build pass wrote are the ones culling reads.
    ASSERT_NE(build.set->getBuffer(1), nullptr);
    EXPECT_EQ(cull.set->getBuffer(4), build.set->getBuffer(1));
    ASSERT_NE(reset.set->getBuffer(0), nullptr);
    EXPECT_EQ(cull.set->getBuffer(5), reset.set->getBuffer(0));
    // A set drops duplicates, so six entries mean that no two of culling's bindings share a
    // buffer.
    const std::set<ks::gfx::Buffer*> distinct{constants,
                                              cull.set->getBuffer(1),
                                              cull.set->getBuffer(2),
                                              cull.set->getBuffer(3),
                                              cull.set->getBuffer(4),
                                              cull.set->getBuffer(5)};
    EXPECT_EQ(distinct.size(), 6U);
    graph().reset();
}

} // namespace
