/*
 * Checks how the deferred pipeline is set up, changed, run and destroyed on the recording device.
 * The first tests build a pipeline through makePipeline and read back its flows, stages, macros,
 * samplers, index buffer and the passes its scene data took from the registered effects. They lean
 * on the fixture's deferred pointer, which TearDown uses to decide whether a replacement pipeline
 * must be installed. The last part renders long seeded walks of scene changes: SetUp builds the
 * stages, renderFrame turns each frame into a comparable record, and the test counts which kinds
 * of change had an effect.
 */
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/renderer/pipeline/classic/ShadowFlow.h"
#include "kestrel/renderer/pipeline/classic/deferred/BloomStage.h"
#include "kestrel/renderer/pipeline/classic/deferred/PostProcessStage.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/scene/Octree.h"
#include "kestrel/scene/Pass.h"
#include "tests/renderer/pipeline/classic/FrameWalk.h"
#include "tests/renderer/pipeline/classic/deferred/DeferredFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <utility>

namespace kstest {
namespace {

using ks::pipeline::DeferredPipeline;
using ks::pipeline::RenderFlow;
using ks::pipeline::RenderStage;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Lists name and priority in the order the flow holds its stages, without sorting, so that a
// comparison with ElementsAre checks the order as well as the values.
std::vector<std::pair<std::string, uint32_t>> stagesOf(const RenderFlow& flow) {
    std::vector<std::pair<std::string, uint32_t>> result;
    for (const auto& s : flow.getStages()) result.emplace_back(s->getName(), s->getPriority());
    return result;
}

// An info without flows makes the pipeline build its own. The stages are expected by rising
// priority, 10, 15, 19, 20, and the index checks below rely on that order.
TEST_F(DeferredTest, DefaultFlowsAreShadowThenMainWithItsFourStagesInPriorityOrder) {
    DeferredPipeline* p = makePipeline();
    ASSERT_EQ(p->getFlows().size(), 2U);
    EXPECT_NE(dynamic_cast<ks::pipeline::ShadowFlow*>(p->getFlows()[0].get()), nullptr);
    const RenderFlow& main = *p->getFlows()[1];
    EXPECT_NE(dynamic_cast<const ks::pipeline::MainFlow*>(&main), nullptr);
    EXPECT_EQ(main.getName(), "MainFlow");
    EXPECT_EQ(main.getPriority(), 1U);
    EXPECT_THAT(stagesOf(main),
                ElementsAre(std::pair<std::string, uint32_t>{"GbufferStage", 10},
                            std::pair<std::string, uint32_t>{"LightingStage", 15},
                            std::pair<std::string, uint32_t>{"BloomStage", 19},
                            std::pair<std::string, uint32_t>{"PostProcessStage", 20}));
    // The G-buffer stage's two queues; the lighting stage's record has none.
    EXPECT_EQ(main.getStages()[0]->getRenderQueues().size(), 2U);
    EXPECT_TRUE(main.getStages()[1]->getRenderQueues().empty());
    EXPECT_EQ(main.getStages()[3]->getRenderQueues().size(), 1U);
}

// The flow is handed a single stage, and the last check compares pointers: the pipeline must hold
// this very stage object and not a new one of the same class.
TEST_F(DeferredTest, GivenFlowsOrStagesAreKeptAndNoneAreAdded) {
    IntrusivePtr<RenderStage> only = stage<ks::pipeline::GbufferStage>();
    DeferredPipeline* p = makePipeline(flowOf({only}));
    ASSERT_EQ(p->getFlows().size(), 1U);
    ASSERT_EQ(p->getFlows()[0]->getStages().size(), 1U);
    EXPECT_EQ(p->getFlows()[0]->getStages()[0], only);
}

TEST_F(DeferredTest, SceneDataTakesTheBuiltinPassesOfItsThreeEffects) {
    DeferredPipeline* p = makePipeline();
    ks::pipeline::DeferredPipelineSceneData* data = sceneData();
    ks::Material* lighting = data->getLightingMaterial();
    ks::Material* bloom = data->getBloomMaterial();
    ks::Material* post = data->getPostProcessMaterial();
    ASSERT_TRUE(lighting && bloom && post);
    EXPECT_EQ(lighting->_uuid, "builtin-deferred-material");
    EXPECT_EQ(lighting->getEffectName(), "pipeline/deferred-lighting");
    EXPECT_EQ(bloom->_uuid, "builtin-bloom-material");
    EXPECT_EQ(post->_uuid, "builtin-post-process-material");
    ASSERT_FALSE(post->getDefines().empty());
    EXPECT_EQ(post->getDefines()[0].at("ANTIALIAS_TYPE"), ks::MacroValue(0));

    const auto& bloomPasses = *bloom->getPasses();
    ASSERT_EQ(bloomPasses.size(), 8U);
    EXPECT_EQ(data->getPrefilterPass(), bloomPasses[0].get());
    EXPECT_EQ(data->getCombinePass(), bloomPasses[3].get());
    ASSERT_EQ(data->getDownsamplePasses().size(), 6U);
    ASSERT_EQ(data->getUpsamplePasses().size(), 6U);
    // The two tables overlap and step through the effect one pass at a time: entry i is pass i + 1
    // for down-sampling and pass i + 2 for up-sampling. At i = 5 these are passes 6 and 7, so the
    // highest index used is 7 and the effect needs all eight passes.
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(data->getDownsamplePasses()[i], bloomPasses[i + 1].get()) << i;
        EXPECT_EQ(data->getUpsamplePasses()[i], bloomPasses[i + 2].get()) << i;
    }
    // One shader is kept for each direction, that of the first entry in its table: pass 1 for
    // down-sampling and pass 2 for up-sampling.
    EXPECT_EQ(data->getDownsampleShader(), bloomPasses[1]->getShaderVariant());
    EXPECT_EQ(data->getUpsampleShader(), bloomPasses[2]->getShaderVariant());
    EXPECT_NE(data->getPrefilterShader(), nullptr);
    EXPECT_EQ(data->getLightingPass(), (*lighting->getPasses())[0].get());
    EXPECT_NE(data->getLightingShader(), nullptr);
    EXPECT_EQ(data->getPostProcessPass(), (*post->getPasses())[0].get());
    EXPECT_EQ(p->getMacros().at("KS_RECEIVE_SHADOW"), ks::MacroValue(1));

    // A macro change takes the passes again from the same materials.
    p->onGlobalPipelineStateChanged();
    // Pointer equality shows that the materials were not built anew, and the size of 6 shows that
    // the tables were refilled and not appended to, which would give 12.
    EXPECT_EQ(data->getLightingMaterial(), lighting);
    EXPECT_EQ(data->getBloomMaterial(), bloom);
    EXPECT_EQ(data->getPrefilterPass(), bloomPasses[0].get());
    EXPECT_EQ(data->getUpsamplePasses().size(), 6U);
}

// Effects too short for the pass layout the stages index take no pass and say so once.
TEST_F(DeferredTest, ShortBuiltinEffectsTakeNoPassAndLogOnce) {
    struct Case {
        uint32_t bloomPasses;
        bool emptyLighting;
        const char* logged;
    };
    // Seven passes is the nearest miss, one short of the eight that the tables reach into, and
    // zero is the extreme. The case with the empty lighting effect must stay last, because the
    // frame rendered after the loop uses the effects it leaves registered.
    const Case cases[] = {
        {7, false, "\"pipeline/bloom\" has 7 passes"},
        {0, false, "\"pipeline/bloom\" has 0 passes"},
        {8, true, "\"pipeline/deferred-lighting\" has no pass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        // The root is moved to another pipeline before the effects are removed, so the current
        // pipeline is never one whose effects are gone. In the first round no deferred pipeline
        // exists yet and there is nothing to replace.
        if (deferred) root->setRenderPipeline(new TestPipeline());
        removeDeferredEffects(deferredEffects);
        deferredEffects = registerDeferredEffects(*programLib, c.bloomPasses);
        if (c.emptyLighting) {
            // The full lighting effect was just registered with the others, so it is taken out
            // before one with the same name and a program but no passes goes in. Storing the new
            // one in deferredEffects lets the next removal, here or in TearDown, find it.
            ks::EffectAsset::remove(deferredEffects.lighting.get());
            deferredEffects.lighting = registerDeferredEffect(
                *programLib, "pipeline/deferred-lighting", {deferredLightingProgram()}, {});
        }
        // The passes are taken three times here, once when the pipeline starts and once for each
        // state change, so a message logged on every attempt would be counted three times instead
        // of once.
        const std::vector<std::string> lines = capture([&] {
            makePipeline();
            deferred->onGlobalPipelineStateChanged();
            deferred->onGlobalPipelineStateChanged();
        });
        size_t matching = 0;
        for (const std::string& line : lines) {
            if (line.find(c.logged) != std::string::npos) ++matching;
        }
        EXPECT_EQ(matching, 1U);
        ks::pipeline::DeferredPipelineSceneData* data = sceneData();
        if (c.emptyLighting) {
            EXPECT_EQ(data->getLightingPass(), nullptr);
            EXPECT_EQ(data->getLightingShader(), nullptr);
        } else {
            // A short bloom effect gives up all its passes, even those whose index would exist,
            // while the lighting effect beside it is still taken.
            EXPECT_EQ(data->getPrefilterPass(), nullptr);
            EXPECT_EQ(data->getCombinePass(), nullptr);
            EXPECT_TRUE(data->getUpsamplePasses().empty());
            EXPECT_TRUE(data->getDownsamplePasses().empty());
            EXPECT_NE(data->getLightingPass(), nullptr);
        }
    }
    // A lighting effect without a pass still renders a frame: the lighting draw is left out.
    IntrusivePtr<ks::pipeline::GbufferStage> gbuffer = stage<ks::pipeline::GbufferStage>();
    root->setRenderPipeline(new TestPipeline());
    // The present stage is given the window's texture as its target and keeps the lighting pass in
    // the frame graph. Without it the pass could be dropped as unused, and the missing draw would
    // prove nothing about the lighting stage.
    makePipeline(flowOf({gbuffer, stage<ks::pipeline::LightingStage>(),
                         IntrusivePtr<RenderStage>(new PresentStage(windowTexture()))}));
    model({materialOf({{}})});
    deviceCommands().commands.clear();
    capture([&] { deferred->render({camera.get()}); });
    size_t draws = 0;
    for (const std::string& command : deviceCommands().commands) {
        if (command.rfind("draw ", 0) == 0) ++draws;
    }
    EXPECT_EQ(draws, 1U); // the opaque model alone
}

TEST_F(DeferredTest, ActivationSetsMacrosSamplersSizeAndTheQuadIndices) {
    struct Case {
        ks::gfx::FormatFeatureBit floatFeatures;
        bool floatTexture;
    };
    // Either render target or sampled texture support is enough to turn the macro on. Linear
    // filtering alone is not.
    const Case cases[] = {{ks::gfx::FormatFeatureBit::NONE, false},
                          {ks::gfx::FormatFeatureBit::RENDER_TARGET, true},
                          {ks::gfx::FormatFeatureBit::SAMPLED_TEXTURE, true},
                          {ks::gfx::FormatFeatureBit::LINEAR_FILTER, false}};
    for (const Case& c : cases) {
        // The features are set before the pipeline is made because the macro is worked out on
        // activation. Each case therefore needs a pipeline of its own.
        device->setFormatFeatures(ks::gfx::Format::RGBA32F, c.floatFeatures);
        DeferredPipeline* p = makePipeline();
        EXPECT_EQ(p->getMacros().at("KS_SUPPORT_FLOAT_TEXTURE"), ks::MacroValue(c.floatTexture));
        EXPECT_EQ(p->getMacros().at("KS_PIPELINE_TYPE"), ks::MacroValue(1));
        EXPECT_EQ(p->getMacros().at("KS_USE_HDR"), ks::MacroValue(true));
    }

    // The remaining checks run on the pipeline of the last case, which is still the current one.
    DeferredPipeline* p = deferred.get();
    EXPECT_EQ(p->getWidth(), 64U);
    EXPECT_EQ(p->getHeight(), 32U);
    ASSERT_EQ(p->getCommandBuffers().size(), 1U);
    // The pipeline lists the device's own command buffer and query pool and creates none, which is
    // why destroying it must leave both alone.
    EXPECT_EQ(p->getCommandBuffers()[0], device->getCommandBuffer());
    ASSERT_EQ(p->getQueryPools().size(), 1U);
    EXPECT_EQ(p->getQueryPools()[0], device->getQueryPool());
    ks::gfx::Sampler* point = p->getGlobalDSManager()->getPointSampler();
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(p->getDescriptorSet()->getSampler(4), point);
    EXPECT_EQ(p->getDescriptorSet()->getSampler(6), point);

    ks::gfx::Buffer* quad = p->getQuadIndexBuffer();
    ASSERT_NE(quad, nullptr);
    EXPECT_EQ(quad->getUsage(),
              ks::gfx::BufferUsageBit::INDEX | ks::gfx::BufferUsageBit::TRANSFER_DST);
    EXPECT_EQ(quad->getMemUsage(), ks::gfx::MemoryUsageBit::DEVICE);
    // Six 32-bit indices of 4 bytes each make 24 bytes.
    EXPECT_EQ(quad->getSize(), 24U);
    EXPECT_EQ(quad->getStride(), 4U);
    // A reference, not a copy, so each call of indices() reads what the buffer holds at that
    // moment, including after the second activation.
    auto& bytes = static_cast<ks::gfx::test::RecordingBuffer*>(quad)->contents;
    auto indices = [&] {
        std::vector<uint32_t> values(6);
        std::memcpy(values.data(), bytes.data(), 24);
        return values;
    };
    // Two triangles over four corners, 0-1-2 and 1-3-2, which share the edge between 1 and 2.
    EXPECT_THAT(indices(), ElementsAre(0, 1, 2, 1, 3, 2));

    // A second activation keeps the buffer and writes the indices again; the device's command
    // buffer stays listed once, or each frame would be submitted twice.
    std::fill(bytes.begin(), bytes.end(), 0xEE);
    EXPECT_TRUE(p->activate(root->getMainWindow()->getSwapchain()));
    EXPECT_EQ(p->getQuadIndexBuffer(), quad);
    EXPECT_THAT(indices(), ElementsAre(0, 1, 2, 1, 3, 2));
    EXPECT_EQ(p->getCommandBuffers().size(), 1U);
    EXPECT_EQ(p->getQueryPools().size(), 1U);
}

// makePipeline is not used because HDR has to be switched off between initialize, after which the
// scene data is there to change, and setRenderPipeline, which activates the pipeline and fixes the
// macro. Setting deferred by hand lets TearDown replace this pipeline too.
TEST_F(DeferredTest, HdrMacroFollowsTheSceneData) {
    IntrusivePtr<DeferredPipeline> p(new DeferredPipeline());
    p->initialize({});
    p->getPipelineSceneData()->setHDR(false);
    deferred = p;
    ASSERT_TRUE(root->setRenderPipeline(p));
    EXPECT_EQ(p->getMacros().at("KS_USE_HDR"), ks::MacroValue(false));
}

TEST_F(DeferredTest, DestroyLeavesTheDevicesCommandBufferAndQueryPoolAlone) {
    DeferredPipeline* p = makePipeline();
    // Cleared after the pipeline is made, so that the calls checked below are those of destroy
    // alone.
    ks::gfx::test::CallLog::clear();
    EXPECT_TRUE(p->destroy());
    EXPECT_TRUE(p->getCommandBuffers().empty());
    EXPECT_TRUE(p->getQueryPools().empty());
    EXPECT_EQ(p->getQuadIndexBuffer(), nullptr);
    for (const std::string& call : ks::gfx::test::CallLog::names()) {
        EXPECT_NE(call, "Cmd.destroy");
    }
    // The device's command buffer still records.
    deviceCommands().commands.clear();
    device->getCommandBuffer()->begin(nullptr, 0, nullptr);
    EXPECT_THAT(deviceCommands().commands, ElementsAre("begin subpass=0"));
    // A destroyed pipeline refuses to start again (a script may still hold it).
    bool activated = true;
    const auto lines =
        capture([&] { activated = p->activate(root->getMainWindow()->getSwapchain()); });
    EXPECT_FALSE(activated);
    EXPECT_THAT(lines, ElementsAre("[ERROR]: [ERROR] file "
                                   "kestrel/renderer/pipeline/deferred/DeferredPipeline: line 94 ",
                                   "[ERROR]: RenderPipeline active failed."));
    EXPECT_TRUE(p->getCommandBuffers().empty());
    // With the pointer empty, TearDown skips installing a replacement pipeline.
    deferred = nullptr;
}

// Seeded walks of scene changes through the G-buffer, lighting and transparent passes, with
// culling by walk and by octree: each frame records what the same frame built without any kept
// result records.
class DeferredWalkTest : public FrameWalkTest<DeferredTest> {
protected:
    void SetUp() override {
        FrameWalkTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // tested here before the stages and the pipeline are built on a half-made fixture.
        if (HasFatalFailure()) return;
        // The stages are kept as members as well as handed to the flow, because renderFrame reads
        // their queues after each frame.
        gbuffer = stage<ks::pipeline::GbufferStage>();
        lighting = stage<ks::pipeline::LightingStage>(lightingWithTransparentQueue());
        makePipeline(flowOf(
            {gbuffer, lighting, IntrusivePtr<RenderStage>(new PresentStage(windowTexture()))}));
    }
    // The stage references are dropped first, so that they do not outlive the pipeline and device
    // that the base class takes down.
    void TearDown() override {
        gbuffer = nullptr;
        lighting = nullptr;
        FrameWalkTest::TearDown();
    }
    // Renders one frame and returns what two frames are compared by: the commands, the bindings,
    // the descriptor sets bound and the contents of the render queues. The recorder adds to its
    // lists, so they are cleared first, or a frame would also hold the commands of those before
    // it.
    WalkFrame renderFrame() override {
        ks::gfx::test::RecordingCommandBuffer& recorded = deviceCommands();
        recorded.commands.clear();
        recorded.bindings.clear();
        ks::gfx::test::CallLog::clear(); // read by nothing here: kept small
        recorded.setBinds.clear();
        capture([&] { deferred->render({camera.get()}); });
        WalkFrame seen;
        // What the render passes record (buffer updates between them are the frame's data).
        bool inside = false;
        for (const std::string& command : recorded.commands) {
            if (command.rfind("beginRenderPass", 0) == 0) inside = true;
            // The flag is raised before this line and lowered after it, so both the begin and the
            // end command of a pass are kept.
            if (inside) seen.commands.push_back(command);
            if (command == "endRenderPass") inside = false;
        }
        seen.bindings = recorded.bindings;
        for (const auto& bind : recorded.setBinds) {
            // Binds of set 0, the global set, are left out. Those of the material and local sets,
            // 1 and 2, are kept with the set that was bound.
            if (bind.index != 0) seen.sets.emplace_back(bind.index, bind.set);
        }
        for (RenderStage* s : {static_cast<RenderStage*>(gbuffer.get()),
                               static_cast<RenderStage*>(lighting.get())}) {
            // Entries are copied out in queue order, since the stages' queues are filled again by
            // the next frame. A difference in sorting shows up even where the commands happen to
            // agree.
            for (const auto& queue : s->getRenderQueues()) {
                seen.queues.emplace_back(queue->getQueue().begin(), queue->getQueue().end());
            }
        }
        return seen;
    }

    IntrusivePtr<ks::pipeline::GbufferStage> gbuffer;
    IntrusivePtr<ks::pipeline::LightingStage> lighting;
};

// Runs four walks of 500 steps, two seeds with the culling walk and two with the octree, and adds
// up per kind of change how often it altered a frame.
TEST_F(DeferredWalkTest, EveryFrameRecordsWhatAFrameWithoutKeptResultsRecords) {
    std::array<uint32_t, KINDS> changed{};
    for (const bool octree : {false, true}) {
        SCOPED_TRACE(octree ? "octree" : "culling walk");
        ks::scene::Octree* tree = sceneData()->getOctree();
        ASSERT_NE(tree, nullptr);
        tree->setEnabled(octree);
        if (octree) {
            tree->resize(ks::Vec3(-100.0F, -100.0F, -100.0F), ks::Vec3(100.0F, 100.0F, 100.0F), 5);
        }
        for (const uint32_t seed : {21U, 22U}) {
            Walk w;
            // The octree walks get seeds 31 and 32 instead of 21 and 22, so they go through other
            // sequences of changes and do not repeat the first two.
            w.seed = seed + (octree ? 10U : 0U);
            w.steps = 500;
            w.instancing = true;
            const auto counts = walk(w);
            for (size_t k = 0; k != KINDS; ++k) changed[k] += counts[k];
            // The scene and the walk's own list are emptied together, so that the next seed starts
            // without models left from this one.
            scene->removeModels();
            walked.clear();
        }
    }
    // A kind of change that never alters a frame would let the comparison pass without testing
    // anything. The totals cover all four walks, so a kind has to show an effect in at least one
    // of them.
    for (size_t k = 0; k != KINDS; ++k) {
        EXPECT_GT(changed[k], 0U) << KIND_NAMES[k] << " never changed a frame";
    }
}

} // namespace
} // namespace kstest
