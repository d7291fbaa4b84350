#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"

#include "tests/renderer/render-graph/executor/PassRecordingFixture.h"
#include "tests/renderer/render-graph/executor/queues/QueueFixture.h"

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"

#include "kestrel/gfx/base/GFXBarrier.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/scene/DrawBatch2D.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ks::render {
namespace {

using namespace recording; // NOLINT(google-build-using-namespace)

constexpr uint32_t kWrite = 2;
constexpr uint32_t kTargetFlags = 0x358;

// A behaviour that records a marker viewport in place of the vertex's own steps.
class MarkerBehavior final : public CustomBehavior {
public:
    explicit MarkerBehavior(gfx::CommandBuffer* commandBuffer) : _commandBuffer(commandBuffer) {}
    void begin(const std::shared_ptr<CustomBehavior>& /*context*/, uint32_t /*vertex*/) override {
        _commandBuffer->setViewport({1, 2, 3, 4, 0.0F, 1.0F});
    }
    void end(const std::shared_ptr<CustomBehavior>& /*context*/, uint32_t /*vertex*/) override {
        _commandBuffer->setViewport({5, 6, 7, 8, 0.0F, 1.0F});
    }

private:
    gfx::CommandBuffer* _commandBuffer;
};

class FrameStreamsTest;

struct StreamCase {
    const char* what;
    std::function<void(FrameStreamsTest&)> build;
    Commands stream;
    // Barrier objects new on the second frame: those leaving a carried resource's state.
    uint32_t carriedBarriers;
};

// Small graphs made through the native builders over a render scene seen by one camera; each
// frame's stream is compared whole, and a second identical frame records the same stream.
class FrameStreamsTest : public kstest::QueueTest,
                         public ::testing::WithParamInterface<StreamCase> {
public:
    using QueueTest::camera;
    using QueueTest::defaultPhase;
    using QueueTest::device;
    using QueueTest::otherPhase;
    using QueueTest::phasedPass;
    using QueueTest::pipe;
    using QueueTest::place;
    using QueueTest::renderScene;

    void SetUp() override {
        QueueTest::SetUp();
        if (HasFatalFailure()) return;
        // The pass layout "forward" with its phase "default" at the fixture's phase id, so the
        // sub-models' passes land in the pass's queue.
        auto& lg = library.layoutGraph;
        forward = lg.addStage(str("forward"), 0, {}, LayoutStage{}, kNullVertex);
        ASSERT_EQ(lg.addPhase(str("default"), 0, {}, LayoutPhase{}, forward), defaultPhase);
        gbuffer = lg.addStage(str("gbuffer"), 0, perPassBlock(), LayoutStage{}, forward);
        gbufferPhase = lg.addPhase(str("default"), 0, {}, LayoutPhase{}, gbuffer);
        lg.descriptorIds.emplace(str("img"), 9U);
        pipe->useProgramLibrary(&library);
        ASSERT_TRUE(pipe->activate(nullptr));
    }

    // One per-pass uniform block of a float4: a pass of the layout binds a set at 0.
    DescriptorSetTable perPassBlock() {
        constexpr uint32_t kBlock = 10;
        DescriptorSetTable sets;
        auto& entry = sets.try_emplace(UpdateRate::PER_PASS).first->second;
        DescriptorRange range(DescriptorTypeOrder::UNIFORM_BUFFER, 0x1F, 1);
        range.firstBinding = 0;
        range.descriptorList.push_back({kBlock, 0, 1});
        entry.layout.ranges.push_back(std::move(range));
        gfx::UniformBlock block;
        block.count = 1;
        block.members = {{"ks_gbuffer", gfx::Type::FLOAT4, 1}};
        entry.layout.uniformBlockMap.emplace(kBlock, block);
        gfx::DescriptorSetLayoutInfo info;
        fillDescriptorSetLayoutBindings(entry.layout, info);
        entry.setLayout = device->createDescriptorSetLayout(info);
        return sets;
    }

    RecordingCommandBuffer& frameCommandBuffer() {
        return *static_cast<RecordingCommandBuffer*>(device->getCommandBuffer());
    }
    Commands frame() { return recordFrame(frameCommandBuffer(), *pipe, {camera}); }
    uint32_t createdTotal() const { return createdObjects(*device); }
    ResourceGraph& resources() { return pipe->resourceGraph(); }

    uint32_t addTexture(const char* name, uint32_t size, uint32_t mips) {
        return pipe->addTexture(name, gfx::TextureType::TEX2D, gfx::Format::RGBA8, size, size, 1, 1,
                                mips, gfx::SampleCount::X1, 0x4 | 0x8, 2);
    }

    std::unique_ptr<RenderPassBuilder> rasterPass(uint32_t width, uint32_t height) {
        RasterPass pass;
        pass.width = width;
        pass.height = height;
        const auto v = addPassVertexInOrder("pass", "forward", std::move(pass), kNullVertex,
                                            pipe->renderGraph());
        lastPass = v;
        return std::make_unique<NativeRenderPassBuilder>(pipe.get(), &pipe->renderGraph(), v,
                                                         &library.layoutGraph, forward);
    }

    // A multisample pass with its implicit subpass, as the pipeline adds them.
    std::unique_ptr<MultisampleRenderPassBuilder> multisamplePass(uint32_t width, uint32_t height) {
        auto& g = pipe->renderGraph();
        RasterPass pass;
        pass.width = width;
        pass.height = height;
        pass.count = 4;
        const auto v = addPassVertexInOrder("msaa", "forward", std::move(pass), kNullVertex, g);
        RasterSubpass subpass;
        subpass.subpassID = addSubpassTableEntry("", g.get<RasterPass>(v).subpassGraph);
        subpass.count = 4;
        const auto s = addPassVertex("", "", std::move(subpass), v, g);
        return std::make_unique<NativeMultisampleRenderPassBuilder>(
            pipe.get(), &g, v, &library.layoutGraph, forward, s, forward);
    }

    std::unique_ptr<ComputePassBuilder> computePass() {
        const auto v =
            addPassVertexInOrder("cs", "forward", ComputePass{}, kNullVertex, pipe->renderGraph());
        return std::make_unique<NativeComputePassBuilder>(pipe.get(), &pipe->renderGraph(), v,
                                                          &library.layoutGraph, forward);
    }

    // A material whose one pass sits in the "default" phase, where the library builds program
    // "p" for compute.
    Material* computeMaterial() {
        Material* made = material(1);
        (*made->getPasses())[0] = phasedPass(defaultPhase);
        ks::IntrusivePtr<EffectAsset> effect = new EffectAsset();
        effect->setName("compute");
        auto shader = program("p", 500);
        shader.glsl4.compute = "void main() {}";
        // The library lays the batch set out from the second descriptor group.
        shader.descriptors.resize(2);
        shader.descriptors[1].blocks = shader.blocks;
        shader.descriptors[1].samplerTextures = shader.samplerTextures;
        effect->shaders = {shader};
        auto& pass = effect->techniques.emplace_back().passes.emplace_back();
        pass.program = "p";
        pass.pass = "forward";
        pass.phase = "default";
        library.addEffect(effect.get());
        return made;
    }

    // A 2-D batch of the scene over geometry drawing `tag` indices, its one pass in `phase`.
    void addBatch(uint32_t phase, uint32_t tag, uint32_t visibility) {
        Material* made = material(1);
        (*made->getPasses())[0] = phasedPass(phase);
        auto& batch = batches.emplace_back(std::make_unique<scene::DrawBatch2D>());
        batch->fillPass(made, nullptr, 0);
        batch->setInputAssembler(
            makeSubModel({phasedPass(phase)}, makeMesh(tag))->getInputAssembler());
        batch->setDescriptorSet((*made->getPasses())[0]->getDescriptorSet());
        batch->setVisFlags(visibility);
        renderScene->appendBatch2D(batch.get());
    }

    void TearDown() override {
        if (renderScene) renderScene->removeBatches();
        batches.clear();
        QueueTest::TearDown();
    }

    // The dispatcher drops the render-graph pass every frame, as culling would.
    void dropEveryFrame(uint32_t pass) {
        pipe->setAfterAnalysis([pass](RenderGraphDispatcher& dispatcher) {
            dispatcher.getDroppedPasses().push_back(
                dispatcher.resourceAccessGraph.passIndex.at(pass));
        });
    }

    uint32_t createdBarriers() const {
        return device->createdCount(gfx::ObjectType::GENERAL_BARRIER) +
               device->createdCount(gfx::ObjectType::TEXTURE_BARRIER) +
               device->createdCount(gfx::ObjectType::BUFFER_BARRIER);
    }

    NativeProgramLibrary library;
    std::vector<std::unique_ptr<scene::DrawBatch2D>> batches;
    uint32_t forward{kNullVertex};
    uint32_t gbuffer{kNullVertex};
    uint32_t gbufferPhase{kNullVertex};
    uint32_t lastPass{kNullVertex};
};

const std::string kPass64 = "beginRenderPass area=0,0,64x32 depth=0.000000 stencil=0 secondaries=0";

// The draw of a model whose mesh draws `tag` indices.
std::string drawOf(uint32_t tag) {
    return "draw vertices=0 firstVertex=0 indices=" + std::to_string(tag) +
           " firstIndex=0 vertexOffset=0 instances=0 firstInstance=0";
}

TEST_P(FrameStreamsTest, RecordsItsStreamAndRepeatsWithoutNewObjects) {
    GetParam().build(*this);
    EXPECT_EQ(frame(), GetParam().stream);
    // Every resource here is carried across frames: the first frame's barriers leave the
    // state a resource starts in, the second frame's leave the first frame's last access. Those
    // barriers, and nothing else, are new once; from then on nothing is.
    const auto created = createdTotal();
    const auto barriers = createdBarriers();
    EXPECT_EQ(frame(), GetParam().stream);
    EXPECT_EQ(createdBarriers() - barriers, GetParam().carriedBarriers);
    EXPECT_EQ(createdTotal() - created, GetParam().carriedBarriers);
    const auto steady = createdTotal();
    EXPECT_EQ(frame(), GetParam().stream);
    EXPECT_EQ(createdTotal(), steady);
}

const StreamCase kCases[] = {
    {"pass and queue",
     [](FrameStreamsTest& t) {
         // Two models of an opaque and a blended pass each: 10 nearer the camera than 20.
         for (const auto& [z, tag] : {std::pair{-10.0F, 10U}, std::pair{-20.0F, 20U}}) {
             t.place({{t.phasedPass(t.defaultPhase), t.phasedPass(t.defaultPhase, true)}}, z, tag);
         }
         t.pipe->addRenderTarget("rt", gfx::Format::RGBA8, 64, 32, 2);
         auto pass = t.rasterPass(64, 32);
         pass->addRenderTarget("rt");
         std::unique_ptr<RenderQueueBuilder> queue(pass->addQueue());
         queue->setViewport({0, 0, 16, 8, 0.0F, 1.0F});
         std::unique_ptr<SceneBuilder> scene(queue->addScene(t.camera, 0x5));
     },
     // Opaque front to back, then blended back to front, inside the queue's viewport.
     [] {
         Commands stream{kPass64, "setViewport 0,0,64x32", "setViewport 0,0,16x8"};
         for (const uint32_t tag : {10U, 20U, 20U, 10U}) {
             for (const char* c : {"bindPipelineState", "bindDescriptorSet set=1",
                                   "bindDescriptorSet set=2", "bindInputAssembler"}) {
                 stream.emplace_back(c);
             }
             stream.push_back(drawOf(tag));
         }
         stream.insert(stream.end(), {"setViewport 0,0,64x32", "endRenderPass"});
         return stream;
     }(),
     1},
    {"multisample with resolve",
     [](FrameStreamsTest& t) {
         t.pipe->addRenderTarget("rt", gfx::Format::RGBA8, 64, 32, 2);
         t.pipe->addTexture("ms", gfx::TextureType::TEX2D, gfx::Format::RGBA8, 64, 32, 1, 1, 1,
                            gfx::SampleCount::X4, kTargetFlags, 2);
         auto pass = t.multisamplePass(64, 32);
         pass->addRenderTarget("ms");
         pass->resolveRenderTarget("ms", "rt");
     },
     {kPass64, "setViewport 0,0,64x32", "endRenderPass"},
     2},
    {"two subpasses",
     [](FrameStreamsTest& t) {
         t.pipe->addRenderTarget("rt", gfx::Format::RGBA8, 64, 32, 2);
         t.pipe->addRenderTarget("gb", gfx::Format::RGBA8, 64, 32, 2);
         auto pass = t.rasterPass(64, 32);
         std::unique_ptr<RenderSubpassBuilder> first(pass->addRenderSubpass("gbuffer"));
         std::unique_ptr<RenderSubpassBuilder> second(pass->addRenderSubpass("gbuffer"));
         first->addRenderTarget("gb", kWrite, "albedo");
         second->addRenderTarget("gb", 0, "albedo", gfx::LoadOp::LOAD);
         second->addRenderTarget("rt", kWrite, "color");
     },
     // Each subpass binds the set of its own layout, a stage below the pass's.
     {"updateBuffer 16", "updateBuffer 16", kPass64, "setViewport 0,0,64x32",
      "bindDescriptorSet set=0", "nextSubpass", "bindDescriptorSet set=0", "endRenderPass"},
     4},
    {"compute with a dispatch",
     [](FrameStreamsTest& t) {
         t.pipe->addStorageTexture("st", gfx::Format::RGBA8, 16, 16, 2);
         auto pass = t.computePass();
         pass->addStorageImage("st", kWrite, "img");
         std::unique_ptr<ComputeQueueBuilder> queue(pass->addQueue());
         queue->addDispatch(4, 4, 1, t.computeMaterial(), 0);
     },
     {"pipelineBarrier general=0 buffers=0 textures=1", "bindPipelineState",
      "bindDescriptorSet set=1", "dispatch 4x4x1"},
     1},
    {"copy and upload",
     [](FrameStreamsTest& t) {
         t.addTexture("src", 8, 1);
         t.addTexture("dst", 8, 1);
         t.pipe->addBuffer("buf", 64, 0x4, 2);
         ksstd::pmr::vector<CopyPair> copies;
         copies.push_back({str("src"), str("dst"), 1, 1, 0, 0, 0, 0, 0, 0});
         t.pipe->addCopyPass(copies);
         ksstd::pmr::vector<UploadPair> uploads(1);
         uploads[0].source.assign(32, 3);
         uploads[0].target = "buf";
         t.pipe->addUploadPass(uploads);
     },
     {"pipelineBarrier general=0 buffers=0 textures=2", "copyTexture 1",
      "pipelineBarrier general=0 buffers=1 textures=0", "updateBuffer 32"},
     3},
    {"UI with 2-D batches",
     [](FrameStreamsTest& t) {
         // Drawn: batches of the pass's "default" phase the camera sees; skipped: one the camera
         // does not see and one of another phase.
         t.addBatch(t.defaultPhase, 7, 0x800000);
         t.addBatch(t.defaultPhase, 8, 0);
         t.addBatch(t.otherPhase, 9, 0x800000);
         t.addBatch(t.defaultPhase, 11, 0x1);
         t.pipe->addRenderTarget("rt", gfx::Format::RGBA8, 64, 32, 2);
         auto pass = t.rasterPass(64, 32);
         pass->addRenderTarget("rt");
         std::unique_ptr<RenderQueueBuilder> queue(pass->addQueue());
         std::unique_ptr<SceneBuilder> scene(queue->addScene(t.camera, 0x10));
     },
     [] {
         Commands stream{kPass64, "setViewport 0,0,64x32"};
         for (const uint32_t tag : {7U, 11U}) {
             for (const char* c : {"bindPipelineState", "bindDescriptorSet set=1",
                                   "bindInputAssembler", "bindDescriptorSet set=2"}) {
                 stream.emplace_back(c);
             }
             stream.push_back(drawOf(tag));
         }
         stream.emplace_back("endRenderPass");
         return stream;
     }(),
     1},
    {"UI in a subpass",
     [](FrameStreamsTest& t) {
         // The subpass's layout is a stage below the pass's: its own "default" phase is the one
         // the batches are drawn for, not the pass's, and the scene's set is made from it too.
         t.addBatch(t.gbufferPhase, 7, 0x800000);
         t.addBatch(t.defaultPhase, 8, 0x800000);
         t.pipe->addRenderTarget("rt", gfx::Format::RGBA8, 64, 32, 2);
         auto pass = t.rasterPass(64, 32);
         std::unique_ptr<RenderSubpassBuilder> subpass(pass->addRenderSubpass("gbuffer"));
         subpass->addRenderTarget("rt", kWrite, "color");
         std::unique_ptr<RenderQueueBuilder> queue(subpass->addQueue());
         std::unique_ptr<SceneBuilder> scene(queue->addScene(t.camera, 0x10));
     },
     {"updateBuffer 16", "updateBuffer 16", kPass64, "setViewport 0,0,64x32",
      "bindDescriptorSet set=0", "bindDescriptorSet set=0", "bindPipelineState",
      "bindDescriptorSet set=1", "bindInputAssembler", "bindDescriptorSet set=2", drawOf(7),
      "endRenderPass"},
     2},
    {"a dropped pass",
     [](FrameStreamsTest& t) {
         // The dropped pass would draw a model into its own target: it records nothing, not
         // even its render pass's begin and end; the kept pass after it records as if alone.
         t.place({{t.phasedPass(t.defaultPhase)}}, -10.0F, 10);
         t.pipe->addRenderTarget("gone", gfx::Format::RGBA8, 16, 16, 2);
         t.pipe->addRenderTarget("rt", gfx::Format::RGBA8, 64, 32, 2);
         auto dropped = t.rasterPass(16, 16);
         dropped->addRenderTarget("gone");
         std::unique_ptr<RenderQueueBuilder> queue(dropped->addQueue());
         std::unique_ptr<SceneBuilder> scene(queue->addScene(t.camera, 0x5));
         t.dropEveryFrame(t.lastPass);
         auto kept = t.rasterPass(64, 32);
         kept->addRenderTarget("rt");
     },
     {kPass64, "setViewport 0,0,64x32", "endRenderPass"},
     1},
    {"custom behaviour",
     [](FrameStreamsTest& t) {
         t.pipe->customBehaviors().renderPassBehaviors.emplace(
             str("marker"), std::make_shared<MarkerBehavior>(&t.frameCommandBuffer()));
         t.pipe->addRenderTarget("rt", gfx::Format::RGBA8, 64, 32, 2);
         auto pass = t.rasterPass(64, 32);
         pass->addRenderTarget("rt");
         pass->setCustomBehavior("marker");
     },
     {"setViewport 1,2,3x4", "setViewport 5,6,7x8"},
     1},
};
INSTANTIATE_TEST_SUITE_P(Graphs, FrameStreamsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string name = info.param.what;
                             for (auto& ch : name) {
                                 if (std::isalnum(static_cast<unsigned char>(ch)) == 0) ch = '_';
                             }
                             return name;
                         });

// A barrier leaves the state its resource was really in: none on the frame that creates the
// resource; on the next frame the last access of the frame before for a resource carried
// across frames, none again for one that is not. So a frame-local resource's second frame
// creates no object at all, and a carried one's creates just its new barrier, kept from then on.
class BarrierStateTest : public FrameStreamsTest {
protected:
    // The one texture barrier of a frame.
    const gfx::TextureBarrier* frameBarrier() {
        frame();
        const auto& calls = frameCommandBuffer().barriers;
        EXPECT_EQ(calls.size(), 1U);
        if (calls.size() != 1 || calls[0].textures.size() != 1) return nullptr;
        return calls[0].textures[0].second;
    }
};

TEST_F(BarrierStateTest, BarriersLeaveTheStateTheResourceWasIn) {
    constexpr uint32_t kNoAccess = 0;
    for (const uint32_t residency : {0U, 2U}) {
        SCOPED_TRACE(residency);
        const bool carried = residency == 2;
        pipe->beginSetup();
        const std::string name = "st" + std::to_string(residency);
        const auto v = pipe->addStorageTexture(name, gfx::Format::RGBA8, 16, 16, residency);
        auto pass = computePass();
        pass->addStorageImage(name, kWrite, "img");

        const auto* first = frameBarrier();
        ASSERT_NE(first, nullptr);
        const auto written = static_cast<uint32_t>(first->getInfo().nextAccesses);
        EXPECT_EQ(static_cast<uint32_t>(first->getInfo().prevAccesses), kNoAccess);
        EXPECT_NE(written, kNoAccess);
        EXPECT_EQ(resources().states.at(v), carried ? written : kNoAccess);

        const auto created = createdTotal();
        const auto* second = frameBarrier();
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(static_cast<uint32_t>(second->getInfo().prevAccesses),
                  carried ? written : kNoAccess);
        EXPECT_EQ(static_cast<uint32_t>(second->getInfo().nextAccesses), written);
        EXPECT_EQ(second == first, !carried);
        EXPECT_EQ(createdTotal() - created, carried ? 1U : 0U);

        const auto steady = createdTotal();
        EXPECT_EQ(frameBarrier(), second);
        EXPECT_EQ(createdTotal(), steady);
    }
}

// The stream of a multisample pass looks like any pass: the resolve and the subpasses live in
// the cached render pass, so the object is checked too.
class RenderPassObjectTest : public FrameStreamsTest {};

TEST_F(RenderPassObjectTest, CarriesTheResolveAndTheSubpasses) {
    const auto& multisample = kCases[1];
    const auto& subpasses = kCases[2];
    struct Case {
        const StreamCase& graph;
        size_t subpassCount;
        bool resolved;
    };
    for (const Case& c : {Case{multisample, 1, true}, Case{subpasses, 2, false}}) {
        SCOPED_TRACE(c.graph.what);
        pipe->beginSetup();
        resources().renderPasses.clear();
        c.graph.build(*this);
        frame();
        ASSERT_EQ(resources().renderPasses.size(), 1U);
        const auto* renderPass = resources().renderPasses.begin()->second.renderPass.get();
        ASSERT_NE(renderPass, nullptr);
        const auto& attachments = renderPass->getColorAttachments();
        const auto& subs = renderPass->getSubpasses();
        ASSERT_EQ(subs.size(), c.subpassCount);
        ASSERT_EQ(attachments.size(), 2U);
        if (!c.resolved) {
            for (const auto& sub : subs) EXPECT_TRUE(sub.resolves.empty());
            continue;
        }
        // The sub-pass draws into the 4-sample target and resolves into the single-sample one.
        ASSERT_EQ(subs[0].colors.size(), 1U);
        ASSERT_EQ(subs[0].resolves.size(), 1U);
        ASSERT_LT(subs[0].colors[0], attachments.size());
        ASSERT_LT(subs[0].resolves[0], attachments.size());
        EXPECT_EQ(attachments[subs[0].colors[0]].sampleCount, gfx::SampleCount::X4);
        EXPECT_EQ(attachments[subs[0].resolves[0]].sampleCount, gfx::SampleCount::X1);
    }
}

} // namespace
} // namespace ks::render
