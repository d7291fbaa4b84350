/*
 * Runs a RenderPipeline on a recording device and checks what it hands to flows, computes for
 * cameras, caches for quads and gives up on destroy. Most tests share a fixture whose pipeline is
 * already the current instance when the body starts; flows reach it through initialize and log
 * into a common journal. Camera sizes enter through ensureEnoughSize, and the size kept there
 * decides what a pixel rectangle means to the quad cache. Frame graph pools, the call log and the
 * pipeline state cache are shared beyond one pipeline, so the tests empty them or measure against
 * them with care.
 */
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/math/Rect.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXQueryPool.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/renderer/framegraph/DeviceObjectPool.h"
#include "kestrel/renderer/framegraph/FrameGraph.h"
#include "kestrel/renderer/pipeline/classic/RenderFlow.h"
#include "kestrel/renderer/pipeline/classic/RenderStage.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/RenderWindow.h"
#include "kestrel/scene/Skybox.h"
#include "kestrel/scene/SubModel.h"
#include "tests/support/LogLines.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/TestPipeline.h"
#include "tests/support/scene/CameraBuilders.h"
#include "tests/support/scene/NodeBuilders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

using ks::IntrusivePtr;
using ks::pipeline::RenderFlow;
using ks::pipeline::RenderPipeline;
using ks::scene::Camera;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// A flow that writes each camera it renders into a shared journal, by camera name.
class JournalFlow final : public RenderFlow {
public:
    // The label is kept here because these flows are handed over without a call to their own
    // initialize, so the base has been given no name.
    JournalFlow(std::string name, std::vector<std::string>* journal)
        : _label(std::move(name)), _journal(journal) {}
    void activate(RenderPipeline* pipeline) override {
        RenderFlow::activate(pipeline);
        _journal->push_back(_label + " activate");
    }
    // Replaces the base render, so no stages run. The camera is dereferenced and must not be null.
    void render(Camera* camera) override { _journal->push_back(_label + " " + camera->getName()); }
    // The entry follows the base teardown and uses the flow's own label, which that teardown
    // cannot touch.
    void destroy() override {
        RenderFlow::destroy();
        _journal->push_back(_label + " destroy");
    }

private:
    std::string _label;
    std::vector<std::string>* _journal;
};

class RenderPipelineTest : public testing::Test {
protected:
    // The layout is set through a static call, before any test body can activate the pipeline and
    // ask the manager for its descriptor set.
    void SetUp() override { ks::pipeline::GlobalDSManager::setDescriptorSetLayout(); }

    // The camera info takes raw pointers to the window and the node, so the fixture keeps owning
    // handles to both until the test is over. Growth of the two vectors moves only the handles,
    // and the pointed-to objects stay where they are.
    IntrusivePtr<Camera> camera(const std::string& name, uint32_t width, uint32_t height) {
        windows.push_back(scene.makeWindow(width, height));
        nodes.push_back(kstest::makeNode(name));
        ks::scene::ICameraInfo info;
        info.name = name;
        info.node = nodes.back().get();
        info.window = windows.back().get();
        IntrusivePtr<Camera> made = new Camera(scene.device.get());
        made->initialize(info);
        return made;
    }
    IntrusivePtr<RenderFlow> flow(const std::string& name) {
        return new JournalFlow(name, &journal);
    }
    // The pipeline is initialized but not activated; tests that need activation call it
    // themselves.
    void initializeWith(std::vector<IntrusivePtr<RenderFlow>> flows) {
        ks::pipeline::RenderPipelineInfo info;
        info.tag = 5;
        info.flows = std::move(flows);
        EXPECT_TRUE(pipeline->initialize(info));
    }

    // Declaration order matters. Members are destroyed in reverse, so the pipeline handle goes
    // first, while the journal, nodes and windows still exist, and the scene with its device goes
    // last. The device is likewise there before the pipeline is constructed.
    kstest::SceneDevice scene;
    std::vector<IntrusivePtr<ks::scene::RenderWindow>> windows;
    std::vector<kstest::NodePtr> nodes;
    std::vector<std::string> journal;
    IntrusivePtr<kstest::TestPipeline> pipeline{new kstest::TestPipeline()};
};

TEST_F(RenderPipelineTest, TheLatestPipelineIsCurrentUntilItGoes) {
    EXPECT_EQ(RenderPipeline::getInstance(), pipeline.get());
    {
        IntrusivePtr<kstest::TestPipeline> newer = new kstest::TestPipeline();
        EXPECT_EQ(RenderPipeline::getInstance(), newer.get());
    }
    // The newer pipeline clears the slot when it goes and does not put the older one back,
    // although that one is still alive.
    EXPECT_EQ(RenderPipeline::getInstance(), nullptr);
    // Destroying the older pipeline finds the slot already null and must leave it so.
    pipeline = nullptr;
    EXPECT_EQ(RenderPipeline::getInstance(), nullptr);
}

TEST_F(RenderPipelineTest, FlowsRenderEveryCameraBeforeTheNextFlow) {
    initializeWith({flow("f1"), flow("f2")});
    EXPECT_EQ(pipeline->getTag(), 5U);
    ASSERT_TRUE(pipeline->activate(nullptr));
    EXPECT_THAT(journal, ElementsAre("f1 activate", "f2 activate"));
    // activation hands the device on and takes the manager's global set
    EXPECT_EQ(pipeline->getPipelineSceneData()->getDevice(), scene.device.get());
    ASSERT_NE(pipeline->getDescriptorSet(), nullptr);
    // Pointer equality shows that the pipeline uses the manager's own set and not a copy.
    EXPECT_EQ(pipeline->getDescriptorSet(),
              pipeline->getGlobalDSManager()->getGlobalDescriptorSet());
    EXPECT_EQ(pipeline->getDescriptorSetLayout(),
              pipeline->getGlobalDSManager()->getDescriptorSetLayout());
    journal.clear();

    IntrusivePtr<Camera> c1 = camera("c1", 800, 600);
    IntrusivePtr<Camera> c2 = camera("c2", 800, 600);
    // The list holds raw pointers, so c1 and c2 must stay alive through the call.
    pipeline->render({c1.get(), c2.get()});
    // The outer loop runs over flows and the inner one over cameras, so f1 has finished with both
    // cameras before f2 sees the first.
    EXPECT_THAT(journal, ElementsAre("f1 c1", "f1 c2", "f2 c1", "f2 c2"));
}

// The collection runs on every 1800th render of the process, cameras or not: over 1800
// renders without cameras, an object idle for exactly 1800 frames goes once, and one idle for
// 1799 frames stays (the collection is asked for 1800, not less).
TEST_F(RenderPipelineTest, EveryEighteenHundredthRenderCollectsTheFrameGraphOnce) {
    initializeWith({flow("f1")});
    ks::framegraph::DeviceObjectPools& pools = ks::RenderCore::getInstance()->getFrameGraphPools();
    // The pools belong to RenderCore and may hold idle objects from earlier tests; collecting with
    // 0 removes those, so the sizes below count only this test's buffers.
    pools.gc(0);
    ks::framegraph::BufferPool& pool = pools.buffers;
    ks::gfx::BufferInfo info;
    info.size = 16;
    ks::gfx::Buffer* older = pool.allocate(info);
    // Allocated while the first buffer is still in use. Had that one been freed already, the pool
    // could hand it out again and there would be one object instead of two.
    ks::gfx::Buffer* younger = pool.allocate(info);
    pool.free(older);
    // If the older buffer is freed at frame N, the younger is freed at N + 1. Adding 1799 brings
    // the counter to N + 1800, so the idle times are 1800 and 1799.
    ++pool.frameCounter;
    pool.free(younger);
    pool.frameCounter += 1799;

    int collections = 0;
    // Any 1800 renders in a row contain exactly one multiple of 1800, whatever count earlier tests
    // left. Starting from 700, for example, it is reached on the 1100th pass.
    for (int i = 0; i < 1800; ++i) {
        const size_t before = pool.size();
        pipeline->render({});
        // A collection is recognised by the pool shrinking during one render.
        if (pool.size() < before) ++collections;
    }
    EXPECT_EQ(collections, 1);
    EXPECT_EQ(pool.size(), 1U); // the younger one
    // The flow writes one entry per camera, so empty camera lists leave the journal empty.
    EXPECT_TRUE(journal.empty());
    // Removes the younger buffer too, so that it does not reach later tests through the shared
    // pools.
    pools.gc(0);
}

TEST_F(RenderPipelineTest, ConstantMacrosFollowTheDevice) {
    struct Case {
        // Either RENDER_TARGET or SAMPLED_TEXTURE alone turns the float texture macro on;
        // LINEAR_FILTER alone does not.
        ks::gfx::FormatFeatureBit rgba32f;
        bool cluster;
        bool inputAttachmentBenefit;
        // The expected values are named after the position of their macro in the string: first,
        // second and fifth.
        const char* first;
        const char* second;
        const char* fifth;
    };
    const Case cases[] = {
        {ks::gfx::FormatFeatureBit::NONE, false, false, "0", "0", "0"},
        {ks::gfx::FormatFeatureBit::RENDER_TARGET, true, true, "1", "1", "1"},
        {ks::gfx::FormatFeatureBit::SAMPLED_TEXTURE, false, false, "1", "0", "0"},
        {ks::gfx::FormatFeatureBit::LINEAR_FILTER, false, false, "0", "0", "0"},
    };
    for (const Case& c : cases) {
        scene.device->setFormatFeatures(ks::gfx::Format::RGBA32F, c.rgba32f);
        scene.device->setFeature(ks::gfx::Feature::INPUT_ATTACHMENT_BENEFIT,
                                 c.inputAttachmentBenefit);
        // The limits are the same in each case, so only the three macros named in the table vary.
        scene.device->capabilities().maxVertexUniformVectors = 256;
        scene.device->capabilities().maxFragmentUniformVectors = 224;
        pipeline->clusterEnabled = c.cluster;
        // The device and pipeline settings must be in place before this call, since the macro
        // string is built from them on activation. Repeated activation has to replace the string
        // and not append to it.
        ASSERT_TRUE(pipeline->activate(nullptr));
        // The whole text is compared, so macro order, the leading newline and the trailing newline
        // with eight spaces are all part of the expectation.
        const std::string expected = std::string("\n#define KS_DEVICE_SUPPORT_FLOAT_TEXTURE ") +
                                     c.first + "\n#define KS_ENABLE_CLUSTERED_LIGHT_CULLING " +
                                     c.second +
                                     "\n#define KS_DEVICE_MAX_VERTEX_UNIFORM_VECTORS 256"
                                     "\n#define KS_DEVICE_MAX_FRAGMENT_UNIFORM_VECTORS 224"
                                     "\n#define KS_DEVICE_CAN_BENEFIT_FROM_INPUT_ATTACHMENT " +
                                     c.fifth +
                                     "\n#define KS_PLATFORM_ANDROID_AND_WEBGL 0"
                                     "\n#define KS_ENABLE_WEBGL_HIGHP_STRUCT_VALUES 0"
                                     "\n#define KS_JOINT_UNIFORM_CAPACITY 72\n        ";
        EXPECT_EQ(pipeline->getConstantMacros(), expected);
    }
}

TEST_F(RenderPipelineTest, ClearColourKeepsRgbOnlyWhenTheCameraClearsColour) {
    IntrusivePtr<Camera> cam = camera("c", 800, 600);
    // Alpha is set to 1 so that passing it through would show; the expected alpha is 0 in each
    // case.
    cam->setClearColor({0.25F, 0.5F, 0.75F, 1.0F});
    struct Case {
        uint32_t flags;
        std::array<float, 4> expected;
    };
    // Bit 1 decides. Flags 7 contain it and keep the colour, while 6 is 2 + 4 and gives black.
    const Case cases[] = {
        {0, {0, 0, 0, 0}}, {1, {0.25F, 0.5F, 0.75F, 0}}, {2, {0, 0, 0, 0}},
        {6, {0, 0, 0, 0}}, {7, {0.25F, 0.5F, 0.75F, 0}},
    };
    for (const Case& c : cases) {
        cam->setClearFlag(c.flags);
        const ks::gfx::Color color = pipeline->getClearcolor(cam.get());
        // The extra parentheses keep the commas inside the braces from being read as separators
        // between macro arguments.
        EXPECT_EQ((std::array<float, 4>{color.x, color.y, color.z, color.w}), c.expected)
            << "flags " << c.flags;
    }
}

TEST_F(RenderPipelineTest, SizeGrowsPerDimensionAndNeverShrinks) {
    EXPECT_EQ(pipeline->getWidth(), 0U);
    EXPECT_EQ(pipeline->getHeight(), 0U);
    IntrusivePtr<Camera> a = camera("a", 800, 600);
    IntrusivePtr<Camera> b = camera("b", 1024, 480);
    // Width and height are maximised separately: 1024 comes from b and 600 from a, a size that
    // neither camera has.
    pipeline->ensureEnoughSize({a.get(), b.get()});
    EXPECT_EQ(pipeline->getWidth(), 1024U);
    EXPECT_EQ(pipeline->getHeight(), 600U);
    IntrusivePtr<Camera> small = camera("small", 320, 200);
    // The earlier cameras are not in this list, so the size must be remembered by the pipeline and
    // not recomputed from the current cameras.
    pipeline->ensureEnoughSize({small.get()});
    EXPECT_EQ(pipeline->getWidth(), 1024U);
    EXPECT_EQ(pipeline->getHeight(), 600U);
}

TEST_F(RenderPipelineTest, RenderAreaScissorAndViewportFollowTheShadingScale) {
    IntrusivePtr<Camera> cam = camera("c", 800, 600);
    cam->setViewportInOrientedSpace(ks::Rect(0.25F, 0.5F, 0.5F, 0.5F));
    // The fractions are scaled by the 800 x 600 window: x is 0.25 * 800 = 200, y is 0.5 * 600 =
    // 300, width is 0.5 * 800 = 400 and height is 0.5 * 600 = 300. The function is static, so it
    // works without any pipeline's shading scale.
    const ks::gfx::Rect area = RenderPipeline::getRenderArea(cam.get());
    EXPECT_EQ((std::array<int64_t, 4>{area.x, area.y, area.width, area.height}),
              (std::array<int64_t, 4>{200, 300, 400, 300}));

    pipeline->setShadingScale(0.5F);
    EXPECT_EQ(pipeline->getPipelineSceneData()->getShadingScale(), 0.5F);
    // The area of 200, 300, 400, 300 is multiplied by the scale of 0.5, position as well as size,
    // giving 100, 150, 200, 150. The viewport below follows the same sum.
    const ks::gfx::Rect scissor = pipeline->getScissor(cam.get());
    EXPECT_EQ((std::array<int64_t, 4>{scissor.x, scissor.y, scissor.width, scissor.height}),
              (std::array<int64_t, 4>{100, 150, 200, 150}));
    const ks::gfx::Viewport viewport = pipeline->getViewport(cam.get());
    EXPECT_EQ(
        (std::array<int64_t, 4>{viewport.left, viewport.top, viewport.width, viewport.height}),
        (std::array<int64_t, 4>{100, 150, 200, 150}));
    EXPECT_EQ(viewport.minDepth, 0.0F);
    EXPECT_EQ(viewport.maxDepth, 1.0F);
}

TEST_F(RenderPipelineTest, QuadInputAssemblersAreCachedPerRelativeArea) {
    // Before any camera the pipeline has no size to relate a rectangle to.
    const uint32_t buffersBefore = scene.device->createdCount(ks::gfx::ObjectType::BUFFER);
    {
        ks::gfx::InputAssembler* none = nullptr;
        // The call must report the error and return null before it creates anything; the buffer
        // count below confirms that no vertex buffer was made on the way.
        EXPECT_THAT(kstest::captureLogLines([&] {
                        none = pipeline->getIAByRenderArea({0, 0, 400, 300});
                    }),
                    ElementsAre(HasSubstr("[ERROR] file "),
                                "[ERROR]: RenderPipeline: no quad for a render area before the "
                                "pipeline has a size"));
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(scene.device->createdCount(ks::gfx::ObjectType::BUFFER), buffersBefore);
    }

    IntrusivePtr<Camera> cam = camera("c", 800, 600);
    pipeline->ensureEnoughSize({cam.get()});
    // Divided by the 800 x 600 size, this is 200/800 = 0.25, 150/600 = 0.25, 400/800 = 0.5 and
    // 300/600 = 0.5. The cache goes by these relative values.
    ks::gfx::InputAssembler* ia = pipeline->getIAByRenderArea({200, 150, 400, 300});
    ASSERT_NE(ia, nullptr);
    EXPECT_EQ(pipeline->getIAByRenderArea({200, 150, 400, 300}), ia);
    EXPECT_EQ(pipeline->getQuadVertexBufferCount(), 1U);
    // One buffer for two requests: the second was answered from the cache, and the quad has no
    // buffer besides its vertices.
    EXPECT_EQ(scene.device->createdCount(ks::gfx::ObjectType::BUFFER), buffersBefore + 1);

    const auto& attributes = ia->getAttributes();
    ASSERT_EQ(attributes.size(), 2U);
    EXPECT_EQ(attributes[0].name, "a_position");
    EXPECT_EQ(attributes[1].name, "a_texCoord");
    for (const ks::gfx::Attribute& attribute : attributes) {
        EXPECT_EQ(static_cast<uint32_t>(attribute.format), 21U); // RG32F
        EXPECT_FALSE(attribute.isNormalized);
        EXPECT_FALSE(attribute.isInstanced);
        // Both attributes read from the same interleaved buffer, and they are told apart by name,
        // since both have location 0.
        EXPECT_EQ(attribute.stream, 0U);
        EXPECT_EQ(attribute.location, 0U);
    }
    ASSERT_EQ(ia->getVertexBuffers().size(), 1U);
    auto* vb = static_cast<ks::gfx::test::RecordingBuffer*>(ia->getVertexBuffers()[0]);
    EXPECT_EQ(static_cast<uint32_t>(vb->getUsage()), 10U);
    EXPECT_EQ(static_cast<uint32_t>(vb->getMemUsage()), 1U);
    // Four vertices of four floats, two for position and two for texture coordinates: 16 bytes a
    // vertex and 64 in total.
    EXPECT_EQ(vb->getSize(), 64U);
    EXPECT_EQ(vb->getStride(), 16U);
    // The vertices of the quad over (0.25, 0.25, 0.5, 0.5), screen Y pointing up.
    const std::array<float, 16> expected = {-1, -1, 0.25F, 0.25F, 1, -1, 0.75F, 0.25F,
                                            -1, 1,  0.25F, 0.75F, 1, 1,  0.75F, 0.75F};
    // Fatal on a wrong size, because the memcpy below reads 64 bytes from this data.
    ASSERT_EQ(vb->lastUpdate.size(), 64U);
    std::array<float, 16> uploaded{};
    std::memcpy(uploaded.data(), vb->lastUpdate.data(), 64);
    // Exact comparison works here because quarters and halves have exact float representations.
    EXPECT_EQ(uploaded, expected);

    // A larger window changes what the same pixel rectangle means.
    IntrusivePtr<Camera> wide = camera("wide", 1600, 600);
    // The width becomes 1600, so the same rectangle now starts at 200/1600 = 0.125 and is 400/1600
    // = 0.25 wide. That is a new cache entry, and the old one stays beside it.
    pipeline->ensureEnoughSize({wide.get()});
    ks::gfx::InputAssembler* other = pipeline->getIAByRenderArea({200, 150, 400, 300});
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, ia);
    EXPECT_EQ(pipeline->getQuadVertexBufferCount(), 2U);

    // The pointers ia and other must not be used after this call.
    pipeline->destroyQuadInputAssembler();
    EXPECT_EQ(pipeline->getQuadVertexBufferCount(), 0U);
    ks::gfx::InputAssembler* again = pipeline->getIAByRenderArea({200, 150, 400, 300});
    // Only checked for null: a new object may get the address of a destroyed one, so comparing
    // with the old pointer would prove nothing.
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(pipeline->getQuadVertexBufferCount(), 1U);
}

TEST_F(RenderPipelineTest, OcclusionAnswersFromQueryPoolZeroOnly) {
    IntrusivePtr<Camera> cam = camera("c", 800, 600);
    IntrusivePtr<ks::scene::Model> model = new ks::scene::Model();
    IntrusivePtr<ks::scene::SubModel> subModel = new ks::scene::SubModel();
    // The sub-model itself is given no bounds in this test; the model linked here is what receives
    // them.
    subModel->setOwner(model.get());

    // no world bounds: never occluded
    EXPECT_FALSE(pipeline->isOccluded(cam.get(), subModel.get()));
    model->createBoundingShape(ks::Vec3(-1, -1, -1), ks::Vec3(1, 1, 1));
    // the camera inside the bounds: never occluded
    cam->setPosition(ks::Vec3(0.5F, 0, 0));
    EXPECT_FALSE(pipeline->isOccluded(cam.get(), subModel.get()));
    // Ten units along z is well outside the box from -1 to 1, so the position no longer settles
    // the answer and the query result counts.
    cam->setPosition(ks::Vec3(0, 0, 10));
    // a pipeline without query pools has nothing to say
    EXPECT_FALSE(pipeline->isOccluded(cam.get(), subModel.get()));

    ks::gfx::QueryPoolInfo info;
    info.maxQueryObjects = 8;
    auto* pool =
        static_cast<ks::gfx::test::RecordingQueryPool*>(scene.device->createQueryPool(info));
    // The list was empty, so this pool lands at index 0, the one that is consulted. The list holds
    // a raw pointer and the test remains the owner.
    pipeline->getQueryPools().push_back(pool);
    // A missing result is different from a result of zero: it counts as visible, so an object is
    // drawn until a query has answered.
    EXPECT_FALSE(pipeline->isOccluded(cam.get(), subModel.get())); // no result yet
    // Results are filed under the sub-model's id. Zero means occluded, while the 12 set further
    // down means visible.
    pool->setResult(subModel->getId(), 0);
    EXPECT_TRUE(pipeline->isOccluded(cam.get(), subModel.get()));
    pool->setResult(subModel->getId(), 12);
    EXPECT_FALSE(pipeline->isOccluded(cam.get(), subModel.get()));
    // The pointer is taken out of the pipeline before the pool is deleted, so the pipeline is not
    // left with a dangling entry.
    pipeline->getQueryPools().clear();
    pool->destroy();
    delete pool;
}

TEST_F(RenderPipelineTest, ValuesEnvmapAndStagesByName) {
    pipeline->setValue("USE_A", 3);
    pipeline->setValue("USE_B", true);
    // The std::string is spelled out because a bare literal is a pointer, which C++ converts to
    // bool in preference to std::string.
    pipeline->setValue("USE_C", std::string("text"));
    EXPECT_EQ(pipeline->getMacros().at("USE_A"), ks::MacroValue(3));
    EXPECT_EQ(pipeline->getMacros().at("USE_B"), ks::MacroValue(true));
    EXPECT_EQ(pipeline->getMacros().at("USE_C"), ks::MacroValue(std::string("text")));

    EXPECT_FALSE(pipeline->isEnvmapEnabled());
    // The answer follows the skybox's image-based lighting switch at the time of the call, without
    // activation in between.
    pipeline->getPipelineSceneData()->getSkybox()->setUseIBL(true);
    EXPECT_TRUE(pipeline->isEnvmapEnabled());

    auto stageNamed = [](const std::string& name) {
        IntrusivePtr<ks::pipeline::RenderStage> stage = new ks::pipeline::RenderStage();
        stage->setName(name);
        return stage;
    };
    // Two stages share a name across flows, so the lookup result depends on flow order: the first
    // flow that has a match wins.
    IntrusivePtr<ks::pipeline::RenderStage> inFirst = stageNamed("shadow");
    IntrusivePtr<ks::pipeline::RenderStage> inSecond = stageNamed("shadow");
    IntrusivePtr<ks::pipeline::RenderStage> post = stageNamed("post");
    IntrusivePtr<RenderFlow> first = new RenderFlow();
    IntrusivePtr<RenderFlow> second = new RenderFlow();
    first->initialize({"first", 0, 0, {inFirst}});
    second->initialize({"second", 0, 0, {inSecond, post}});
    initializeWith({first, second});
    EXPECT_EQ(pipeline->getRenderstageByName("shadow"), inFirst.get());
    // The first flow has no such stage, so the search has to go on into the second.
    EXPECT_EQ(pipeline->getRenderstageByName("post"), post.get());
    // A prefix of "post" is not a match; names are compared whole.
    EXPECT_EQ(pipeline->getRenderstageByName("pos"), nullptr);
}

TEST_F(RenderPipelineTest, DestroyTearsDownInOrderAndLetsGo) {
    // The null between the flows has to be passed over by both activate and destroy.
    initializeWith({flow("f1"), nullptr, flow("f2")});
    ASSERT_TRUE(pipeline->activate(nullptr));
    journal.clear();
    // An extra handle keeps the scene data alive after the pipeline lets go, so that its state can
    // still be examined.
    IntrusivePtr<ks::pipeline::PipelineSceneData> sceneData = pipeline->getPipelineSceneData();
    // Even a null light is an entry in the list, which is enough to see that the list gets
    // emptied.
    sceneData->addValidPunctualLight(nullptr);
    ks::gfx::CommandBuffer* commandBuffer =
        scene.device->createCommandBuffer({scene.device->getQueue()});
    // The pipeline destroys what is in this list but does not delete it; the object remains the
    // test's to free.
    pipeline->getCommandBuffers().push_back(commandBuffer);
    ks::gfx::QueryPoolInfo poolInfo;
    ks::gfx::QueryPool* pool = scene.device->createQueryPool(poolInfo);
    pipeline->getQueryPools().push_back(pool);
    ks::gfx::BufferInfo idleInfo;
    idleInfo.size = 32;
    ks::framegraph::BufferPool& buffers =
        ks::RenderCore::getInstance()->getFrameGraphPools().buffers;
    ks::gfx::Buffer* idle = buffers.allocate(idleInfo);
    // Freed at the current frame, so the buffer has been idle for no frames at all. Only a
    // collection that asks for 0 removes it.
    buffers.free(idle);

    // one cached pipeline state
    IntrusivePtr<ks::scene::Pass> base = new ks::scene::Pass(nullptr);
    IntrusivePtr<ks::scene::Pass> pass = new ks::scene::Pass(nullptr);
    pass->initPassFromTarget(base.get(), ks::gfx::DepthStencilState(), 7);
    ks::gfx::ShaderInfo shaderInfo;
    shaderInfo.name = "s";
    IntrusivePtr<ks::gfx::Shader> shader = scene.device->createShader(shaderInfo);
    ks::gfx::InputAssemblerInfo iaInfo;
    iaInfo.attributes = {{"a_position", ks::gfx::Format::RGB32F}};
    IntrusivePtr<ks::gfx::InputAssembler> ia = scene.device->createInputAssembler(iaInfo);
    ks::gfx::RenderPassInfo passInfo;
    passInfo.colorAttachments.resize(1);
    IntrusivePtr<ks::gfx::RenderPass> renderPass = scene.device->createRenderPass(passInfo);
    // Fills the shared cache with one state, so that its size after destroy shows whether the
    // entry was kept.
    ASSERT_NE(ks::pipeline::PipelineStateManager::getOrCreatePipelineState(
                  pass.get(), shader.get(), ia.get(), renderPass.get()),
              nullptr);

    // Cleared right before the call, so a Cmd.destroy found afterwards must come from the
    // pipeline's teardown.
    ks::gfx::test::CallLog::clear();
    EXPECT_TRUE(pipeline->destroy());
    // The device's cache outlives the pipeline: the other pipeline draws with it too.
    EXPECT_EQ(ks::pipeline::PipelineStateManager::size(), 1U);
    EXPECT_THAT(journal, ElementsAre("f1 destroy", "f2 destroy"));
    EXPECT_TRUE(pipeline->getFlows().empty());
    EXPECT_EQ(pipeline->getDescriptorSet(), nullptr);
    EXPECT_EQ(pipeline->getGlobalDSManager(), nullptr);
    EXPECT_EQ(pipeline->getPipelineSceneData(), nullptr);
    // Two things are checked: the pipeline dropped its reference, and no other holder of the scene
    // data is left.
    EXPECT_EQ(sceneData->getRefCount(), 1); // only ours is left
    EXPECT_TRUE(sceneData->getValidPunctualLights().empty());
    EXPECT_TRUE(pipeline->getCommandBuffers().empty());
    EXPECT_TRUE(pipeline->getQueryPools().empty());
    EXPECT_EQ(buffers.size(), 0U); // collected with 0
    const std::vector<std::string> calls = ks::gfx::test::CallLog::names();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Cmd.destroy"), calls.end());
    // The getter must still answer after destroy, when there is no scene data to read the scale
    // from.
    EXPECT_EQ(pipeline->getShadingScale(), 1.0F); // without scene data: the neutral scale
    // Deleted only now, after the pipeline has called into the command buffer and emptied both
    // lists.
    delete commandBuffer;
    delete pool;
}

// A plain test without the fixture, because the clip space belongs to the device and differs
// between the cases.
TEST(QuadVertices, TheScreenYSignChoosesWhichRowSamplesTheTop) {
    struct Case {
        float screenSignY;
        std::array<float, 16> expected;
    };
    // the rectangle (0.1, 0.2, 0.5, 0.25): u from 0.1 to 0.6, v from 0.2 to 0.45
    const Case cases[] = {
        {1.0F, {-1, -1, 0.1F, 0.2F, 1, -1, 0.6F, 0.2F, -1, 1, 0.1F, 0.45F, 1, 1, 0.6F, 0.45F}},
        {-1.0F, {-1, -1, 0.1F, 0.45F, 1, -1, 0.6F, 0.45F, -1, 1, 0.1F, 0.2F, 1, 1, 0.6F, 0.2F}},
    };
    for (const Case& c : cases) {
        kstest::SceneDevice scene(kstest::ClipSpace{-1.0F, 1.0F, c.screenSignY});
        std::array<float, 16> vertices{};
        ks::render::computeQuadVertices(scene.device.get(), ks::Rect(0.1F, 0.2F, 0.5F, 0.25F),
                                        vertices);
        for (size_t i = 0; i < 16; ++i) {
            // Values such as 0.1 + 0.5 and 0.2 + 0.25 may be rounded in float arithmetic, so the
            // comparison allows a few units in the last place.
            EXPECT_FLOAT_EQ(vertices[i], c.expected[i]) << "sign " << c.screenSignY << " at " << i;
        }
    }
}

} // namespace
