#include "kestrel/renderer/pipeline/classic/forward/ForwardPipeline.h"

#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/renderer/framegraph/FrameGraph.h"
#include "kestrel/renderer/pipeline/classic/PipelineUBO.h"
#include "kestrel/renderer/pipeline/classic/RenderFlow.h"
#include "kestrel/renderer/pipeline/classic/RenderQueue.h"
#include "kestrel/renderer/pipeline/classic/forward/ForwardFlow.h"
#include "kestrel/renderer/pipeline/classic/forward/ForwardStage.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene/DrawBatch2D.h"
#include "kestrel/scene/Octree.h"
#include "kestrel/scene/RenderWindow.h"
#include "tests/renderer/pipeline/classic/ForwardFixture.h"
#include "tests/renderer/pipeline/classic/FrameWalk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace {

using ks::IntrusivePtr;
using ks::framegraph::FrameGraph;
using ks::framegraph::PassRecord;
using ks::framegraph::TargetAttachment;
using ks::framegraph::TextureResource;
using ks::gfx::Format;
using ks::gfx::LoadOp;
using ks::gfx::TextureUsageBit;
using Commands = std::vector<std::string>;

const std::string DRAW =
    "draw vertices=0 firstVertex=0 indices=0 firstIndex=0 vertexOffset=0 instances=0 "
    "firstInstance=0";

class ForwardPipelineTest : public kstest::ForwardTest {
protected:
    // Each of the stage's queues holds, in order, what plain inserts of the frame's objects
    // into a fresh queue of its description give after a sort.
    template <typename Objects, typename Descriptions>
    void expectQueuesMatchPlainInserts(const Objects& objects, const Descriptions& descriptions) {
        auto& queues = stage()->getRenderQueues();
        ASSERT_EQ(queues.size(), descriptions.size());
        for (size_t q = 0; q != queues.size(); ++q) {
            SCOPED_TRACE(q);
            ks::pipeline::RenderQueue plain(
                forward.get(), ks::pipeline::makeRenderQueueCreateInfo(*descriptions[q]));
            for (const ks::pipeline::RenderObject& ro : objects) {
                const auto& subModels = ro.model->getSubModels();
                for (uint32_t i = 0; i != subModels.size(); ++i) {
                    const auto& passes = subModels[i]->getPasses();
                    for (uint32_t j = 0; j != passes->size(); ++j) {
                        if ((*passes)[j]->getPhase() != stage()->getPhaseID()) continue;
                        plain.insertRenderPass(ro, i, j);
                    }
                }
            }
            plain.sort();
            const auto& held = queues[q]->getQueue();
            ASSERT_EQ(held.size(), plain.getQueue().size());
            for (size_t e = 0; e != held.size(); ++e) {
                const ks::pipeline::RenderPass& a = held[e];
                const ks::pipeline::RenderPass& b = plain.getQueue()[e];
                ASSERT_TRUE(a.priority == b.priority && a.hash == b.hash && a.depth == b.depth &&
                            a.shaderID == b.shaderID && a.passIndex == b.passIndex &&
                            a.subModel == b.subModel)
                    << "entry " << e;
            }
        }
    }
    ks::pipeline::ForwardStage* stage() const {
        return static_cast<ks::pipeline::ForwardStage*>(
            forward->getFlows()[2]->getStages()[0].get());
    }
    // Runs the forward stage alone and returns the graph's forward pass (the graph is reset by
    // the caller through `resetGraph`).
    const PassRecord* forwardPass() {
        capture([&] { stage()->render(camera); });
        static const auto name = FrameGraph::internName("forwardPass");
        for (const auto& pass : forward->getFrameGraph().getPasses()) {
            if (pass->name == name) return pass.get();
        }
        return nullptr;
    }
    const ks::gfx::TextureInfo* texture(const char* name) const {
        const auto handle = FrameGraph::internName(name);
        for (const auto& resource : forward->getFrameGraph().getVirtualResources()) {
            if (resource->name != handle) continue;
            return &static_cast<const ks::framegraph::ResourceEntry<TextureResource>&>(*resource)
                        .get()
                        .getDesc();
        }
        return nullptr;
    }
    void resetGraph() { forward->getFrameGraph().reset(); }

    void frame() {
        commands().clear();
        capture([&] { root->frameMove(0.016F, ++frames); });
    }
    // Culling walks the octree's cells (their order) or the scene's models (theirs).
    void setOctree(bool enabled) {
        ks::scene::Octree* octree = forward->getPipelineSceneData()->getOctree();
        ASSERT_NE(octree, nullptr);
        if (octree->isEnabled() == enabled) return;
        ks::scene::OctreeInfo info;
        info.setEnabled(enabled);
        octree->initialize(info);
        scene->activate();
    }
    // The commands of each forward pass (between its begin and end), in recording order.
    std::vector<Commands> forwardPasses() const {
        std::vector<Commands> passes;
        bool inside = false;
        for (const std::string& command : commands()) {
            if (command.rfind("beginRenderPass", 0) == 0) {
                passes.emplace_back();
                inside = true;
            } else if (command == "endRenderPass") {
                inside = false;
            } else if (inside) {
                passes.back().push_back(command);
            }
        }
        return passes;
    }

    int32_t frames{0};
};

TEST_F(ForwardPipelineTest, AnEmptyFlowListGetsShadowProbeAndForwardFlows) {
    const auto& flows = forward->getFlows();
    ASSERT_EQ(flows.size(), 3U);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"ShadowFlow", "ShadowStage"},
        {"ReflectionProbeFlow", "ReflectionStage"},
        {"ForwardFlow", "ForwardStage"}};
    for (size_t i = 0; i < flows.size(); ++i) {
        EXPECT_EQ(flows[i]->getName(), expected[i].first);
        ASSERT_EQ(flows[i]->getStages().size(), 1U);
        EXPECT_EQ(flows[i]->getStages()[0]->getName(), expected[i].second);
    }
    EXPECT_EQ(flows[2]->getPriority(), 1U);

    // A list given by scripts is kept as it is.
    IntrusivePtr<ks::pipeline::ForwardFlow> only = new ks::pipeline::ForwardFlow();
    only->initialize(ks::pipeline::ForwardFlow::getInitializeInfo());
    IntrusivePtr<ks::pipeline::ForwardPipeline> custom = new ks::pipeline::ForwardPipeline();
    ks::pipeline::RenderPipelineInfo info;
    info.flows = {only};
    EXPECT_TRUE(custom->initialize(info));
    ASSERT_EQ(custom->getFlows().size(), 1U);
    EXPECT_EQ(custom->getFlows()[0].get(), only.get());
    custom->destroy();
}

TEST_F(ForwardPipelineTest, ActivationPreparesTheRenderer) {
    ks::MacroRecord& macros = forward->getMacros();
    EXPECT_EQ(std::get<int32_t>(macros.at("KS_PIPELINE_TYPE")), 0);
    EXPECT_EQ(std::get<int32_t>(macros.at("KS_USE_DEBUG_VIEW")), 0);
    EXPECT_TRUE(std::get<bool>(macros.at("KS_USE_HDR")));
    ASSERT_TRUE(macros.count("KS_SUPPORT_FLOAT_TEXTURE"));

    EXPECT_EQ(forward->getCommandBuffers(),
              (std::vector<ks::gfx::CommandBuffer*>{device->getCommandBuffer()}));
    EXPECT_EQ(forward->getQueryPools(), (std::vector<ks::gfx::QueryPool*>{device->getQueryPool()}));
    EXPECT_EQ(forward->getWidth(), 64U);
    EXPECT_EQ(forward->getHeight(), 32U);

    // The shadow-map bindings sample with the point sampler.
    ks::gfx::DescriptorSet* set = forward->getDescriptorSet();
    ks::gfx::Sampler* point = forward->getGlobalDSManager()->getPointSampler();
    EXPECT_EQ(set->getSampler(4), point);
    EXPECT_EQ(set->getSampler(6), point);

    // The full-screen quad's indices: two triangles sharing the diagonal.
    auto* indices = dynamic_cast<ks::gfx::test::RecordingBuffer*>(forward->getQuadIndexBuffer());
    ASSERT_NE(indices, nullptr);
    EXPECT_EQ(indices->getSize(), 24U);
    EXPECT_EQ(indices->getStride(), 4U);
    EXPECT_EQ(indices->getUsage(),
              ks::gfx::BufferUsageBit::INDEX | ks::gfx::BufferUsageBit::TRANSFER_DST);
    std::vector<uint32_t> values(6);
    ASSERT_EQ(indices->contents.size(), 24U);
    std::memcpy(values.data(), indices->contents.data(), 24);
    EXPECT_EQ(values, (std::vector<uint32_t>{0, 1, 2, 1, 3, 2}));

    // Activated again, it still lists the device's command buffer once: listed twice, each frame
    // would be submitted twice.
    EXPECT_TRUE(forward->activate(root->getMainWindow()->getSwapchain()));
    EXPECT_EQ(forward->getCommandBuffers(),
              (std::vector<ks::gfx::CommandBuffer*>{device->getCommandBuffer()}));
    EXPECT_EQ(forward->getQueryPools(), (std::vector<ks::gfx::QueryPool*>{device->getQueryPool()}));
}

TEST_F(ForwardPipelineTest, AFailedStartupLogsItsPositionAndMessage) {
    IntrusivePtr<ks::pipeline::ForwardPipeline> other = new ks::pipeline::ForwardPipeline();
    other->initialize({});
    bool ok = true;
    const auto lines = capture([&] { ok = other->activate(nullptr); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[ERROR]: [ERROR] file "
                         "kestrel/renderer/pipeline/forward/ForwardPipeline: line 88 ",
                         "[ERROR]: ForwardPipeline startup failed!"}));
    other->destroy();
    // Once destroyed it refuses to start again (a script may still hold it).
    const auto again =
        capture([&] { ok = other->activate(root->getMainWindow()->getSwapchain()); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(again, (std::vector<std::string>{
                         "[ERROR]: [ERROR] file "
                         "kestrel/renderer/pipeline/forward/ForwardPipeline: line 83 ",
                         "[ERROR]: RenderPipeline active failed."}));
}

TEST_F(ForwardPipelineTest, ClearFlagsChooseTheLoadOperations) {
    struct Case {
        uint32_t flags;
        LoadOp color;
        LoadOp depth;
    };
    for (const Case& c :
         {Case{7, LoadOp::CLEAR, LoadOp::CLEAR}, Case{8, LoadOp::DISCARD, LoadOp::LOAD},
          Case{0, LoadOp::LOAD, LoadOp::LOAD}, Case{1, LoadOp::CLEAR, LoadOp::LOAD},
          Case{6, LoadOp::LOAD, LoadOp::CLEAR}, Case{2, LoadOp::LOAD, LoadOp::LOAD},
          Case{9, LoadOp::CLEAR, LoadOp::LOAD}}) {
        SCOPED_TRACE(c.flags);
        camera->setClearFlag(c.flags);
        camera->setClearColor({0.25F, 0.5F, 0.75F, 0.125F});
        camera->setClearDepth(0.5F);
        camera->setClearStencil(3);
        stage()->getClearColors()[0] = {9.0F, 9.0F, 9.0F, 9.0F};
        const PassRecord* pass = forwardPass();
        ASSERT_NE(pass, nullptr);
        EXPECT_EQ(pass->insertPoint, 100U);
        ASSERT_EQ(pass->attachments.size(), 2U);
        const TargetAttachment::Descriptor& color = pass->attachments[0].desc;
        const TargetAttachment::Descriptor& depth = pass->attachments[1].desc;
        EXPECT_EQ(color.usage, TargetAttachment::Usage::COLOR);
        EXPECT_EQ(color.loadOp, c.color);
        EXPECT_EQ(depth.usage, TargetAttachment::Usage::DEPTH_STENCIL);
        EXPECT_EQ(depth.loadOp, c.depth);
        EXPECT_FLOAT_EQ(depth.clearDepth, 0.5F);
        EXPECT_EQ(depth.clearStencil, 3U);
        EXPECT_EQ(color.beginAccesses, ks::gfx::AccessFlagBit::COLOR_ATTACHMENT_WRITE);
        EXPECT_EQ(depth.endAccesses, ks::gfx::AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_WRITE);
        // The camera's colour only when it clears colour; its alpha always.
        const bool clears = (c.flags & 1U) != 0;
        EXPECT_FLOAT_EQ(color.clearColor.x, clears ? 0.25F : 9.0F);
        EXPECT_FLOAT_EQ(color.clearColor.z, clears ? 0.75F : 9.0F);
        EXPECT_FLOAT_EQ(color.clearColor.w, 0.125F);
        resetGraph();
    }
}

TEST_F(ForwardPipelineTest, TargetsFollowTheWindowShadingScaleAndHDR) {
    struct Case {
        float scale;
        bool hdr;
        uint32_t width;
        uint32_t height;
        TextureUsageBit colorUsage;
        Format colorFormat;
    };
    kstest::testScreen(); // resizing reads the device orientation
    root->resize(1000, 600, 1);
    ASSERT_EQ(camera->getWindow()->getWidth(), 1000U);
    const auto target = TextureUsageBit::COLOR_ATTACHMENT;
    for (const Case& c :
         {Case{0.5F, true, 500, 300, target | TextureUsageBit::TRANSFER_SRC, Format::RGBA16F},
          Case{1.0F, false, 1000, 600, target, Format::RGBA8},
          Case{2.0F, true, 2000, 1200, target | TextureUsageBit::TRANSFER_SRC, Format::RGBA16F}}) {
        SCOPED_TRACE(c.scale);
        forward->setShadingScale(c.scale);
        forward->getPipelineSceneData()->setHDR(c.hdr);
        ASSERT_NE(forwardPass(), nullptr);
        const ks::gfx::TextureInfo* color = texture("outputTexture");
        const ks::gfx::TextureInfo* depth = texture("depthTexture");
        ASSERT_NE(color, nullptr);
        ASSERT_NE(depth, nullptr);
        EXPECT_EQ(color->width, c.width);
        EXPECT_EQ(color->height, c.height);
        EXPECT_EQ(color->usage, c.colorUsage);
        EXPECT_EQ(color->format, c.colorFormat);
        EXPECT_EQ(depth->width, c.width);
        EXPECT_EQ(depth->height, c.height);
        EXPECT_EQ(depth->usage, TextureUsageBit::DEPTH_STENCIL_ATTACHMENT);
        EXPECT_EQ(depth->format, Format::DEPTH_STENCIL);
        EXPECT_TRUE(forward->getFrameGraph()
                        .getBlackboard(FrameGraph::internName("outputTexture"))
                        .isValid());
        resetGraph();
    }
}

TEST_F(ForwardPipelineTest, TheForwardPassDrawsOpaqueThenTransparentObjects) {
    model({material({{"default", true}})}, ks::Vec3(0.0F, 0.0F, -20.0F)); // transparent
    model({material({{"default"}})}, ks::Vec3(0.0F, 0.0F, -10.0F));       // opaque
    model({material({{"shadow-caster"}})});                               // other phase
    frame();
    const std::vector<Commands> passes = forwardPasses();
    ASSERT_EQ(passes.size(), 1U);
    const Commands draw{"bindPipelineState", "bindDescriptorSet set=1", "bindDescriptorSet set=2",
                        "bindInputAssembler", DRAW};
    Commands expected{"setViewport 0,0,64x32", "setScissor 0,0,64x32", "bindDescriptorSet set=0 0"};
    expected.insert(expected.end(), draw.begin(), draw.end()); // opaque queue
    expected.push_back("bindDescriptorSet set=0 0");           // again before planar shadows
    expected.insert(expected.end(), draw.begin(), draw.end()); // transparent queue
    EXPECT_EQ(passes[0], expected);

    // The frame: one command buffer begun and ended, flushed and submitted, then presented.
    ASSERT_FALSE(commands().empty());
    EXPECT_EQ(commands().front(), "begin subpass=0");
    EXPECT_EQ(commands().back(), "end");
    Commands tail;
    for (const auto& call : ks::gfx::test::CallLog::names()) {
        if (call == "Device.flushCommands 1" || call == "Queue.submit 1" ||
            call == "Device.present") {
            tail.push_back(call);
        }
    }
    ASSERT_GE(tail.size(), 3U);
    EXPECT_EQ(Commands(tail.end() - 3, tail.end()),
              (Commands{"Device.flushCommands 1", "Queue.submit 1", "Device.present"}));
}

TEST_F(ForwardPipelineTest, AnEmptySceneRecordsOnlyTheUIAndTheProfiler) {
    ks::Material* ui = material({{"default"}});
    ks::gfx::InputAssemblerInfo iaInfo;
    iaInfo.attributes = {{"a_position", Format::RGB32F}};
    IntrusivePtr<ks::gfx::InputAssembler> ia = device->createInputAssembler(iaInfo);
    ks::scene::DrawBatch2D batch;
    batch.fillPass(ui, nullptr, 0, nullptr);
    batch.setInputAssembler(ia);
    batch.setVisFlags(camera->getVisibility());
    scene->appendBatch2D(&batch);

    frame();
    scene->removeBatches();
    const std::vector<Commands> passes = forwardPasses();
    ASSERT_EQ(passes.size(), 1U);
    EXPECT_EQ(passes[0],
              (Commands{"setViewport 0,0,64x32", "setScissor 0,0,64x32",
                        "bindDescriptorSet set=0 0", "bindPipelineState", "bindDescriptorSet set=1",
                        "bindInputAssembler", "bindDescriptorSet set=2", DRAW}));
}

TEST_F(ForwardPipelineTest, OnlyTheLaterSwapchainCameraDrawsTheProfiler) {
    kstest::systemWindows().add(2, 0x1002, 48.0F, 24.0F);
    ks::scene::RenderWindow* second = root->createRenderWindowFromSystemWindow(2U);
    ASSERT_NE(second, nullptr);
    IntrusivePtr<ks::scene::Camera> other = new ks::scene::Camera(device);
    ks::scene::ICameraInfo info;
    info.name = "other";
    info.node = cameraNode;
    info.window = second;
    info.priority = 1;
    other->initialize(info);
    other->attachToScene(scene);
    other->setEnabled(true);
    other->setClearFlag(7);

    // The profiler: an enabled model outside every scene.
    IntrusivePtr<ks::scene::Model> profiler = new ks::scene::Model();
    ks::Material* overlay = material({{"default"}});
    capture([&] { profiler->initSubModel(0, subMesh.get(), overlay); });
    profiler->setEnabled(true);
    forward->setProfiler(profiler);

    frame();
    std::vector<Commands> passes = forwardPasses();
    ASSERT_EQ(passes.size(), 2U);
    // The first camera binds its own camera slot and draws nothing.
    EXPECT_EQ(passes[0], (Commands{"setViewport 0,0,64x32", "setScissor 0,0,64x32",
                                   "bindDescriptorSet set=0 0"}));
    const std::string slot = std::to_string(forward->getPipelineUBO()->getAlignedCameraUBOSize());
    EXPECT_EQ(passes[1],
              (Commands{"setViewport 0,0,48x24", "setScissor 0,0,48x24",
                        "bindDescriptorSet set=0 " + slot, "setViewport 0,0,48x24",
                        "setScissor 0,0,48x24", "bindPipelineState", "bindDescriptorSet set=1",
                        "bindDescriptorSet set=2", "bindInputAssembler", DRAW}));

    // A disabled profiler draws nowhere.
    profiler->setEnabled(false);
    frame();
    passes = forwardPasses();
    ASSERT_EQ(passes.size(), 2U);
    EXPECT_EQ(passes[1].size(), 3U);

    forward->setProfiler(nullptr);
    other->destroy();
    root->destroyWindow(second);
}

} // namespace

namespace {

// The forward queues read each sub-model's passes and shaders from a copy beside its other
// fields: every way those lists change must reach the next frame's queues and draws (a copy
// kept after the change binds the old pass's set and sorts by the old shader). What a change
// brings is made before the first frame, so that only the change itself happens in between.
TEST_F(ForwardPipelineTest, AChangedPassOrShaderListIsDrawnByTheNextFrame) {
    struct Spare {
        ks::Material* material;
        IntrusivePtr<ks::gfx::Shader> shader;
    };
    struct Case {
        const char* what;
        std::function<void(ks::Material*, ks::scene::SubModel*, const Spare&)> change;
    };
    const Case cases[] = {
        {"the material rewrites its pass list in place",
         [this](ks::Material* shared, ks::scene::SubModel*, const Spare& spare) {
             shared->setEffectAsset(spare.material->getEffectAsset());
             capture([&] { shared->update(); });
         }},
        {"the sub-model takes another pass list",
         [](ks::Material*, ks::scene::SubModel* subModel, const Spare& spare) {
             subModel->setPasses(spare.material->getPasses());
         }},
        {"the sub-model takes other shaders",
         [](ks::Material*, ks::scene::SubModel* subModel, const Spare& spare) {
             subModel->setShaders({spare.shader});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ks::Material* shared = material({{"default"}});
        ks::scene::Model* drawn = model({shared});
        ks::scene::SubModel* subModel = drawn->getSubModels()[0].get();
        const Spare spare{material({{"default"}}), device->createShader({})};
        const auto frameSets = [&] {
            recording().setBinds.clear();
            frame();
            std::vector<ks::gfx::DescriptorSet*> sets;
            for (const auto& bind : recording().setBinds) {
                if (bind.index == 1) sets.push_back(bind.set);
            }
            return sets;
        };
        const IntrusivePtr<ks::scene::Pass> before = subModel->getPass(0); // kept alive
        const IntrusivePtr<ks::gfx::Shader> beforeShader = subModel->getShader(0);
        EXPECT_EQ(frameSets(), std::vector<ks::gfx::DescriptorSet*>{before->getDescriptorSet()});

        c.change(shared, subModel, spare);
        ks::scene::Pass* after = subModel->getPass(0);
        ASSERT_NE(after, nullptr);
        EXPECT_TRUE(after != before.get() || subModel->getShader(0) != beforeShader.get());
        EXPECT_EQ(frameSets(), std::vector<ks::gfx::DescriptorSet*>{after->getDescriptorSet()});
        const auto& queue = stage()->getRenderQueues()[0]->getQueue();
        ASSERT_EQ(queue.size(), 1U);
        EXPECT_EQ(queue[0].shaderID,
                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(subModel->getShader(0))));
        scene->removeModel(drawn);
    }
}

// Sub-models keep a copy of their first two passes; one with more passes reads its lists. Either
// way the forward pass draws the pass of the forward phase, wherever it sits in the list.
TEST_F(ForwardPipelineTest, TheForwardPassDrawsTheDefaultPassAtAnyIndex) {
    struct Case {
        const char* what;
        std::vector<kstest::PassSetup> passes;
        uint32_t drawn; // index of the "default" pass
    };
    const Case cases[] = {
        {"first of one", {{"default"}}, 0},
        {"second of two", {{"shadow-caster"}, {"default"}}, 1},
        {"third of three", {{"shadow-caster"}, {"shadow-caster"}, {"default"}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ks::scene::Model* drawn = model({material(c.passes)});
        ks::scene::SubModel* subModel = drawn->getSubModels()[0].get();
        recording().setBinds.clear();
        frame();
        std::vector<ks::gfx::DescriptorSet*> sets;
        for (const auto& bind : recording().setBinds) {
            if (bind.index == 1) sets.push_back(bind.set);
        }
        EXPECT_EQ(sets, std::vector<ks::gfx::DescriptorSet*>{
                            subModel->getPass(c.drawn)->getDescriptorSet()});
        const auto& queue = stage()->getRenderQueues()[0]->getQueue();
        ASSERT_EQ(queue.size(), 1U);
        EXPECT_EQ(queue[0].passIndex, c.drawn);
        EXPECT_EQ(queue[0].shaderID,
                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(subModel->getShader(c.drawn))));
        scene->removeModel(drawn);
    }
}

// Seeded walks of scene changes, two cameras sharing the stage's queues: each frame records
// what the same frame built without any kept result records (the later camera's queues).
class ForwardWalkTest : public kstest::FrameWalkTest<kstest::ForwardTest> {
protected:
    void SetUp() override {
        FrameWalkTest::SetUp();
        if (HasFatalFailure()) return;
        other = new ks::scene::Camera(device);
        ks::scene::ICameraInfo info;
        info.name = "other eye";
        info.node = new ks::Node("other eye");
        info.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE; // frustum set by hand
        other->initialize(info);
        other->attachToScene(scene);
        other->setFrustum(*camera->getFrustum());
        other->setForward(ks::Vec3(0.0F, 0.0F, -1.0F));
        other->setPosition(ks::Vec3(1.0F, 0.0F, 3.0F));
        other->setEnabled(true);
        other->setClearFlag(7);
    }
    void TearDown() override {
        if (other) other->destroy();
        other = nullptr;
        FrameWalkTest::TearDown();
    }
    kstest::WalkFrame renderFrame() override {
        ks::gfx::test::CallLog::clear(); // read by nothing here: kept small
        recording().setBinds.clear();
        recording().bindings.clear();
        commands().clear();
        capture([&] { root->frameMove(0.016F, ++frames); });
        kstest::WalkFrame seen;
        bool inside = false;
        for (const std::string& command : commands()) {
            if (command.rfind("beginRenderPass", 0) == 0) inside = true;
            if (inside) seen.commands.push_back(command);
            if (command == "endRenderPass") inside = false;
        }
        seen.bindings = recording().bindings;
        for (const auto& bind : recording().setBinds) {
            if (bind.index != 0) seen.sets.emplace_back(bind.index, bind.set);
        }
        auto* stage =
            static_cast<ks::pipeline::ForwardStage*>(forward->getFlows()[2]->getStages()[0].get());
        for (const auto& queue : stage->getRenderQueues()) {
            seen.queues.emplace_back(queue->getQueue().begin(), queue->getQueue().end());
        }
        return seen;
    }

    IntrusivePtr<ks::scene::Camera> other;
    int32_t frames{0};
};

TEST_F(ForwardWalkTest, EveryFrameRecordsWhatAFrameWithoutKeptResultsRecords) {
    std::array<uint32_t, KINDS> changed{};
    for (const uint32_t seed : {11U, 12U, 13U, 14U}) {
        Walk w;
        w.seed = seed;
        w.steps = 500;
        w.instancing = true;
        const auto counts = walk(w);
        for (size_t k = 0; k != KINDS; ++k) changed[k] += counts[k];
        scene->removeModels();
        walked.clear();
    }
    for (size_t k = 0; k != KINDS; ++k) {
        EXPECT_GT(changed[k], 0U) << KIND_NAMES[k] << " never changed a frame";
    }
}

} // namespace

// The stage writes its entries straight into the queues' storage, a block of room at a time,
// and keeps only the place of the queue the current pass goes to: whatever the mix of passes
// and however many entries, each queue holds what a queue filled through insertRenderPass
// holds, in the same order, also after a frame with fewer entries than the one before.
TEST_F(ForwardPipelineTest, QueuesHoldWhatPlainInsertsGiveAcrossBlocksAndPassChanges) {
    struct Case {
        const char* what;
        int opaque;      // models with one opaque pass
        int transparent; // models with one blended pass, placed between the opaque ones
        int multi;       // models with an opaque and a shadow pass and a blended sub-model
    };
    const Case cases[] = {
        {"one queue, more than a block", 600, 0, 0},
        {"queues alternating entry by entry", 300, 300, 0},
        {"several passes and sub-models", 20, 10, 150},
        {"fewer entries than the frame before", 5, 3, 2},
        {"nothing taken", 0, 0, 0},
    };
    ks::Material* opaque = material({{"default"}});
    ks::Material* blended = material({{"default", true}});
    ks::Material* twoPasses = material({{"shadow-caster"}, {"default"}});
    ks::Material* shadowOnly = material({{"shadow-caster"}});
    const auto& descriptions = ks::pipeline::ForwardStage::getInitializeInfo().renderQueues;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ks::scene::Model*> added;
        const auto at = [&](size_t i) {
            return ks::Vec3(static_cast<float>(i % 7) * 0.5F - 1.5F,
                            static_cast<float>(i % 5) * 0.5F - 1.0F,
                            -10.0F - static_cast<float>(i % 53));
        };
        for (int i = 0; i != std::max({c.opaque, c.transparent, c.multi}); ++i) {
            if (i < c.opaque) added.push_back(model({opaque}, at(added.size())));
            if (i < c.transparent) added.push_back(model({blended}, at(added.size())));
            if (i < c.multi) {
                added.push_back(model({twoPasses, shadowOnly, blended}, at(added.size())));
            }
        }
        frame();
        const auto& objects = forward->getPipelineSceneData()->getRenderObjects();
        ASSERT_NO_FATAL_FAILURE(expectQueuesMatchPlainInserts(objects, descriptions));
        auto& queues = stage()->getRenderQueues();
        const size_t expectedOpaque = static_cast<size_t>(c.opaque + c.multi);
        EXPECT_EQ(queues[0]->getQueue().size(), expectedOpaque);
        EXPECT_EQ(queues[1]->getQueue().size(), static_cast<size_t>(c.transparent + c.multi));
        for (ks::scene::Model* m : added) scene->removeModel(m);
    }
}

// The stage keeps what it read of each model's draws in the order it first met the models, and
// finds an object's draws a few places on from the last object's, else by the model's address.
// Frames over the same models (no list or priority changing in between) that meet them in other
// orders, with gaps short and long and with models met for the first time between others, must
// each queue what plain inserts give for that frame's objects.
TEST_F(ForwardPipelineTest, QueuesHoldWhatPlainInsertsGiveWhateverOrderTheModelsComeIn) {
    struct Case {
        const char* what;
        bool (*seen)(size_t); // which models are enabled
        bool octree;          // the octree's order instead of the scene's
    };
    const Case cases[] = {
        {"even models only", [](size_t i) { return i % 2 == 0; }, false},
        {"every model, the odd ones met later", [](size_t) { return true; }, false},
        {"every third model", [](size_t i) { return i % 3 == 0; }, false},
        {"a long run hidden", [](size_t i) { return i < 40 || i >= 140; }, false},
        {"the octree's order", [](size_t) { return true; }, true},
        {"every model, the octree off", [](size_t) { return true; }, false},
    };
    ks::Material* opaque = material({{"default"}});
    ks::Material* blended = material({{"default", true}});
    ks::Material* twoPasses = material({{"shadow-caster"}, {"default"}});
    std::vector<ks::scene::Model*> models;
    for (size_t i = 0; i != 200; ++i) {
        const ks::Vec3 at(static_cast<float>(i % 7) * 0.5F - 1.5F,
                          static_cast<float>(i % 5) * 0.5F - 1.0F,
                          -10.0F - static_cast<float>(i % 53));
        if (i % 3 == 0) models.push_back(model({opaque}, at));
        if (i % 3 == 1) models.push_back(model({twoPasses, blended}, at));
        if (i % 3 == 2) models.push_back(model({blended, opaque}, at));
    }
    const auto& descriptions = ks::pipeline::ForwardStage::getInitializeInfo().renderQueues;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t enabled = 0;
        for (size_t i = 0; i != models.size(); ++i) {
            models[i]->setEnabled(c.seen(i));
            enabled += c.seen(i) ? 1 : 0;
        }
        setOctree(c.octree);
        frame();
        const auto& objects = forward->getPipelineSceneData()->getRenderObjects();
        ASSERT_EQ(objects.size(), enabled); // every enabled model in view
        if (c.octree) {
            // Else the case would be the scene's order again.
            const bool sceneOrder =
                std::equal(objects.begin(), objects.end(), models.begin(),
                           [](const ks::pipeline::RenderObject& ro, const ks::scene::Model* m) {
                               return ro.model == m;
                           });
            ASSERT_FALSE(sceneOrder);
        }
        ASSERT_NO_FATAL_FAILURE(expectQueuesMatchPlainInserts(objects, descriptions));
        auto& queues = stage()->getRenderQueues();
        // Each enabled model gives one opaque draw (its opaque sub-model) and two of three one
        // blended draw.
        size_t expectedBlended = 0;
        for (size_t i = 0; i != models.size(); ++i) expectedBlended += c.seen(i) && i % 3 != 0;
        EXPECT_EQ(queues[0]->getQueue().size(), enabled);
        EXPECT_EQ(queues[1]->getQueue().size(), expectedBlended);
    }
    setOctree(false);
    scene->removeModels();
}

// The stage's records of the models' draws follow the order the objects come in. Once that
// order changes for good (culling through the octree, then through the scene again), one frame
// finds most objects off the records' order and the frames after it none, each queueing what
// plain inserts give, also while two orders take turns frame by frame. The camera moves a little
// each frame, so that no frame is shown the last one's kept results.
TEST_F(ForwardPipelineTest, TheDrawRecordsFollowTheOrderTheObjectsComeIn) {
    ks::Material* opaque = material({{"default"}});
    ks::Material* blended = material({{"default", true}});
    // Spread over a grid in a shuffled order, so that the octree's cells give another order.
    for (size_t i = 0; i != 200; ++i) {
        const size_t cell = i * 37 % 200;
        const ks::Vec3 at(static_cast<float>(cell % 20) * 0.9F - 8.5F, 0.0F,
                          -10.0F - static_cast<float>(cell / 20) * 5.0F);
        model({i % 4 == 0 ? blended : opaque}, at);
    }
    const auto& descriptions = ks::pipeline::ForwardStage::getInitializeInfo().renderQueues;
    const auto& objects = forward->getPipelineSceneData()->getRenderObjects();
    int moves = 0;
    const auto step = [&] {
        camera->setPosition(ks::Vec3(0.0F, 0.0F, 0.001F * static_cast<float>(++moves)));
        frame();
        EXPECT_EQ(objects.size(), 200U);
        expectQueuesMatchPlainInserts(objects, descriptions);
        return stage()->getOutOfOrderLookups();
    };
    ASSERT_NO_FATAL_FAILURE(setOctree(true));
    step();
    EXPECT_EQ(step(), 0U) << "the octree's order, as the records were laid out";
    ASSERT_NO_FATAL_FAILURE(setOctree(false));
    EXPECT_GT(step(), 100U) << "the scene's order against the octree's records";
    for (int i = 0; i != 3; ++i) EXPECT_EQ(step(), 0U) << "frame " << i << " after the change";

    // A new layout is made in the order of the frame after the one off the order: here always
    // the scene's, so the records keep it.
    for (int i = 0; i != 20; ++i) {
        ASSERT_NO_FATAL_FAILURE(setOctree(i % 2 == 0));
        const uint32_t lookups = step();
        if (i % 2 == 0) {
            EXPECT_GT(lookups, 100U) << "frame " << i << ", the octree's order";
        } else {
            EXPECT_EQ(lookups, 0U) << "frame " << i << ", the scene's order";
        }
    }
    ASSERT_NO_FATAL_FAILURE(setOctree(false));
    scene->removeModels();
}

// A camera whose frame reads what its last frame read is shown the queues' kept results of that
// frame. After each kind of change between two frames, the frame and the one after it must
// record and queue what the first frame of a new pipeline records and queues, and the change
// must show at all, so that each case tests something. Two cameras of one window share the
// stage's queues, each seeing the models at its own depths; the queues compared are the later
// camera's.
TEST_F(ForwardPipelineTest, AFrameAfterEachKindOfChangeGivesWhatAFreshFrameGives) {
    IntrusivePtr<ks::scene::Camera> other = new ks::scene::Camera(device);
    ks::scene::ICameraInfo info;
    info.name = "other eye";
    info.node = new ks::Node("other eye");
    info.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE; // frustum set by hand
    other->initialize(info);
    other->attachToScene(scene);
    other->setFrustum(*camera->getFrustum());
    other->setForward(ks::Vec3(0.0F, 0.0F, -1.0F));
    other->setEnabled(true);
    other->setClearFlag(7);

    struct Case {
        const char* what;
        // The change, given the models: 40 opaque ones sharing a material, then 6 blended ones
        // with a material each, then one more blended one.
        std::function<void(const std::vector<ks::scene::Model*>&)> change;
    };
    ks::Material* spare = material({{"default", true}}); // its draws go to the other queue
    const auto passOf = [](ks::scene::Model* m) { return m->getSubModels()[0]->getPass(0); };
    const Case cases[] = {
        {"a node moves", [](const auto& m) { m[3]->getNode()->setPosition(0.5F, 0.0F, -31.0F); }},
        // The last of an odd number of objects: the comparisons take most objects in pairs.
        {"the last model seen moves",
         [](const auto& m) { m.back()->getNode()->setPosition(0.0F, -1.0F, -8.5F); }},
        {"a camera moves", [&](const auto&) { other->setPosition(ks::Vec3(1.0F, 0.5F, 5.0F)); }},
        {"a model is disabled", [](const auto& m) { m[5]->setEnabled(false); }},
        {"a node leaves the cameras' layers",
         [](const auto& m) { m[7]->getNode()->setLayer(1U << 25U); }},
        {"bounds written in place, as scripts write them",
         [](const auto& m) { m[2]->getWorldBounds()->center.z = -40.0F; }},
        {"a pass's priority", [&](const auto& m) { passOf(m[40])->setPriority(7); }},
        {"a pass blends, its blend state written in place, as scripts write it",
         [&](const auto& m) {
             auto& state = const_cast<ks::gfx::BlendState&>(passOf(m[0])->getBlendState());
             state.targets.resize(1);
             state.targets[0].blend = 1;
         }},
        {"a pass's phase",
         [&](const auto& m) {
             ks::IPassInfoFull states;
             states.phase = "shadow-caster";
             ks::scene::Pass::fillPipelineInfo(passOf(m[41]), states);
         }},
        {"a model's priority", [](const auto& m) { m[42]->setPriority(9); }},
        {"a sub-model's priority", [](const auto& m) { m[1]->getSubModels()[0]->setPriority(3); }},
        {"a sub-model takes another material",
         [&](const auto& m) { m[4]->setSubModelMaterial(0, spare); }},
        {"a pass turns to instancing",
         [&](const auto& m) {
             ks::scene::Pass* pass = passOf(m[43]);
             pass->getDefines()["USE_INSTANCING"] = true;
             pass->syncBatchingScheme();
             ASSERT_EQ(pass->getBatchingScheme(), 1U);
         }},
        {"a model gives way to a new one",
         [&](const auto& m) {
             scene->removeModel(m[6]);
             m[6]->destroy();
             model({spare}, ks::Vec3(0.25F, 0.0F, -12.5F));
         }},
    };

    struct Seen {
        Commands commands;
        std::vector<std::pair<uint32_t, ks::gfx::DescriptorSet*>> sets;
        std::vector<std::vector<ks::pipeline::RenderPass>> queues;
        bool operator==(const Seen& o) const {
            const auto same = [](const ks::pipeline::RenderPass& a,
                                 const ks::pipeline::RenderPass& b) {
                return a.priority == b.priority && a.hash == b.hash &&
                       std::memcmp(&a.depth, &b.depth, sizeof(float)) == 0 &&
                       a.shaderID == b.shaderID && a.passIndex == b.passIndex &&
                       a.subModel == b.subModel;
            };
            if (commands != o.commands || sets != o.sets || queues.size() != o.queues.size())
                return false;
            for (size_t q = 0; q != queues.size(); ++q) {
                if (!std::equal(queues[q].begin(), queues[q].end(), o.queues[q].begin(),
                                o.queues[q].end(), same))
                    return false;
            }
            return true;
        }
    };
    const auto seenFrame = [&] {
        recording().setBinds.clear();
        scene->update(static_cast<uint32_t>(frames + 1)); // the models follow their nodes
        frame();
        ks::Node::resetChangedFlags();
        // What the render passes record, and the material and local sets each draw binds (the
        // global set is the pipeline's own).
        Seen seen;
        for (const Commands& pass : forwardPasses()) {
            seen.commands.insert(seen.commands.end(), pass.begin(), pass.end());
        }
        for (const auto& bind : recording().setBinds) {
            if (bind.index != 0) seen.sets.emplace_back(bind.index, bind.set);
        }
        for (const auto& queue : stage()->getRenderQueues()) {
            seen.queues.emplace_back(queue->getQueue().begin(), queue->getQueue().end());
        }
        return seen;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new pipeline: its queues have kept nothing yet, so none waits to keep again.
        ASSERT_TRUE(useForwardPipeline());
        other->setPosition(ks::Vec3(1.0F, 0.0F, 3.0F));
        // More opaque entries than the keyed sort's least, fewer blended ones.
        ks::Material* opaque = material({{"default"}});
        std::vector<ks::scene::Model*> drawn;
        for (int i = 0; i != 40; ++i) {
            drawn.push_back(model({opaque}, ks::Vec3(static_cast<float>(i % 5) - 2.0F, 0.0F,
                                                     -5.0F - static_cast<float>(i % 17))));
        }
        for (int i = 0; i != 6; ++i) {
            drawn.push_back(
                model({material({{"default", true}})},
                      ks::Vec3(static_cast<float>(i) - 3.0F, 1.0F, -6.0F - static_cast<float>(i))));
        }
        drawn.push_back(model({material({{"default", true}})}, ks::Vec3(0.0F, -1.0F, -8.0F)));
        // Frames enough for the queues and the stage to keep their results and show them.
        Seen before;
        for (int i = 0; i != 3; ++i) before = seenFrame();
        ASSERT_TRUE(seenFrame() == before);

        c.change(drawn);
        const Seen after = seenFrame();
        EXPECT_FALSE(after == before) << "the change shows in no frame";
        EXPECT_TRUE(seenFrame() == after) << "the frame after the change differs";
        // The same frame from a new pipeline, which has kept nothing.
        ASSERT_TRUE(useForwardPipeline());
        EXPECT_TRUE(seenFrame() == after);
        scene->removeModels();
    }
    other->destroy();
}
