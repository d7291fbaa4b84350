/*
 * Checks how the G-buffer and lighting stages turn culled models and lights into frame graph
 * passes, light data and device commands. Tests of pass records cull first, render the stages in
 * G-buffer then lighting order, read the graph and then reset it, because passes pile up there
 * between stage calls. Tests of whole frames call deferred->render instead and compare the command
 * strings the device recorded. Light tests run the lighting pass function alone and read the float
 * array it fills.
 */
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/renderer/pipeline/classic/RenderInstancedQueue.h"
#include "kestrel/renderer/pipeline/classic/deferred/SsprCompute.h"
#include "kestrel/renderer/pipeline/common/InstancedBuffer.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/RangedDirectionalLight.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"
#include "tests/renderer/pipeline/classic/deferred/DeferredFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kstest {
// Its own names: the test programs compile several files as one unit.
namespace stages_test {
namespace {

using ks::framegraph::FrameGraph;
using ks::framegraph::Handle;
using ks::framegraph::PassRecord;
using ks::framegraph::TargetAttachment;
using ks::framegraph::TextureResource;
using ks::gfx::AccessFlagBit;
using ks::gfx::Format;
using ks::gfx::LoadOp;
using ks::gfx::TextureUsageBit;
using ks::pipeline::GbufferStage;
using ks::pipeline::LightingStage;
using ::testing::ElementsAre;

// Gives the description of the texture behind a handle. Callers read it before they reset the
// graph that holds the entry.
const ks::gfx::TextureInfo& textureInfo(FrameGraph& graph, Handle handle) {
    // The cast is null when the node holds another kind of resource or none. The default
    // description is returned then, so a wrong handle shows up as a failed comparison and not as a
    // crash.
    const auto* entry = dynamic_cast<const ks::framegraph::ResourceEntry<TextureResource>*>(
        graph.getResourceNode(handle)->resource);
    // Static because the function returns a reference, and the fallback has to outlive the call.
    static const ks::gfx::TextureInfo none;
    return entry ? entry->get().getDesc() : none;
}

// A pass name may hold a null pointer, from which a std::string must not be built; it reads as an
// empty name here.
std::string nameOf(const PassRecord& pass) { return pass.name.str ? pass.name.str : ""; }

// Adds access to the two stages under test, a window of chosen size and a filter on the recorded
// commands. Nothing is cached: the stage getters ask the current pipeline at each call, so they
// stay right after a test makes another pipeline.
class StageTest : public DeferredTest {
protected:
    // One instanced vec4 per instance, so that the sub-model merges into instanced buffers.
    static void giveInstanceData(ks::scene::SubModel* subModel) {
        ks::gfx::Attribute tint;
        tint.name = "a_tint";
        tint.format = Format::RGBA32F;
        tint.isInstanced = true;
        tint.location = 4;
        subModel->updateInstancedAttributes({tint});
    }
    // A window of that size off screen, the camera on it, and the pipeline grown to it.
    void useWindow(uint32_t width, uint32_t height) {
        ks::scene::IRenderWindowInfo info;
        info.width = width;
        info.height = height;
        info.renderPassInfo.colorAttachments.resize(1);
        info.renderPassInfo.colorAttachments[0].format = Format::RGBA8;
        camera->setWindow(root->createWindow(info));
        deferred->ensureEnoughSize({camera.get()});
    }
    GbufferStage* gbuffer() const {
        // The stage is found by its name and the cast is unchecked, so the name and the type have
        // to be changed together.
        return static_cast<GbufferStage*>(deferred->getRenderstageByName("GbufferStage"));
    }
    LightingStage* lighting() const {
        return static_cast<LightingStage*>(deferred->getRenderstageByName("LightingStage"));
    }
    FrameGraph& graph() const { return deferred->getFrameGraph(); }
    // What the device command buffer recorded inside its device render passes, in order.
    std::vector<std::string> renderPassCommands() const {
        // Walks the log with a flag that the begin and end marks switch. The marks themselves are
        // left out, as is what is recorded between passes, such as buffer updates. "nextSubpass"
        // stays in the list because it falls inside a pass.
        std::vector<std::string> inside;
        bool open = false;
        for (const std::string& command : deviceCommands().commands) {
            // Matched as a prefix because the begin entry carries arguments after its name; the
            // end entry has none and is compared whole.
            if (command.rfind("beginRenderPass", 0) == 0) {
                open = true;
            } else if (command == "endRenderPass") {
                open = false;
            } else if (open) {
                inside.push_back(command);
            }
        }
        return inside;
    }
};

// Runs the same pass with the input attachment feature off and on. The two rounds differ in one
// expectation, the emissive format.
TEST_F(StageTest, GbufferPassTargetsAndAttachments) {
    for (const bool inputAttachmentsPay : {false, true}) {
        SCOPED_TRACE(inputAttachmentsPay);
        device->setFeature(ks::gfx::Feature::INPUT_ATTACHMENT_BENEFIT, inputAttachmentsPay);
        makePipeline();
        useWindow(1000, 600);
        // The scale applies to the window size: 1000 x 600 at 0.5 gives targets of 500 x 300.
        deferred->setShadingScale(0.5F);
        camera->setClearDepth(0.25F);
        camera->setClearStencil(3);
        cull({model({materialOf({{}})})});
        gbuffer()->render(camera.get());

        ASSERT_EQ(graph().getPasses().size(), 1U);
        const PassRecord& pass = *graph().getPasses()[0];
        EXPECT_EQ(nameOf(pass), "deferredGbufferPass");
        EXPECT_EQ(pass.insertPoint, 100);
        EXPECT_TRUE(pass.subpass);
        // The subpass group is left open here, since the lighting pass joins it and closes it.
        EXPECT_FALSE(pass.subpassEnd);
        EXPECT_TRUE(pass.clearSkippable);
        ASSERT_EQ(pass.attachments.size(), 4U);

        const char* names[] = {"gbufferAlbedoTexture", "gbufferNormalTexture",
                               "gbufferEmissiveTexture", "depthTexture"};
        // Emissive is the third colour target: RGBA8 with the feature off and RGBA16F with it on.
        // Albedo, normal and depth keep their formats in both rounds.
        const Format formats[] = {Format::RGBA8, Format::RGBA16F,
                                  inputAttachmentsPay ? Format::RGBA16F : Format::RGBA8,
                                  Format::DEPTH_STENCIL};
        // The index serves as attachment position and, for the three colour targets, also as the
        // slot. Depth has to come last for both to hold.
        for (uint32_t k = 0; k < 4; ++k) {
            SCOPED_TRACE(names[k]);
            const TargetAttachment& target = pass.attachments[k];
            const ks::gfx::TextureInfo& info = textureInfo(graph(), target.textureHandle);
            // The blackboard must hold the very handle the pass writes, so that a later stage
            // looking the name up reads this frame's target.
            EXPECT_EQ(graph().getBlackboard(FrameGraph::internName(names[k])),
                      target.textureHandle);
            EXPECT_EQ(info.format, formats[k]);
            EXPECT_EQ(info.width, 500U); // 1000 x 600 at half scale
            EXPECT_EQ(info.height, 300U);
            EXPECT_EQ(target.desc.loadOp, LoadOp::CLEAR);
            if (k < 3) {
                EXPECT_EQ(info.usage,
                          TextureUsageBit::COLOR_ATTACHMENT | TextureUsageBit::INPUT_ATTACHMENT);
                EXPECT_EQ(target.desc.usage, TargetAttachment::Usage::COLOR);
                EXPECT_EQ(target.desc.slot, k);
                // The camera's clear depth of 0.25 must reach the depth target alone; colour
                // targets keep 1.
                EXPECT_EQ(target.desc.clearDepth, 1.0F);
                EXPECT_EQ(target.desc.beginAccesses,
                          AccessFlagBit::FRAGMENT_SHADER_READ_COLOR_INPUT_ATTACHMENT);
                EXPECT_EQ(target.desc.endAccesses,
                          AccessFlagBit::FRAGMENT_SHADER_READ_COLOR_INPUT_ATTACHMENT);
            } else {
                EXPECT_EQ(info.usage, TextureUsageBit::DEPTH_STENCIL_ATTACHMENT |
                                          TextureUsageBit::INPUT_ATTACHMENT |
                                          TextureUsageBit::SAMPLED);
                EXPECT_EQ(target.desc.usage, TargetAttachment::Usage::DEPTH_STENCIL);
                EXPECT_EQ(target.desc.clearDepth, 0.25F);
                EXPECT_EQ(target.desc.clearStencil, 3U);
                EXPECT_EQ(target.desc.beginAccesses, AccessFlagBit::NONE);
                EXPECT_EQ(target.desc.endAccesses, AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_WRITE);
            }
        }
        graph().reset();
    }
}

// Shows where a pass ends up: opaque in queue 0, transparent in queue 1, instanced in the separate
// instanced queue. Passes of another phase are skipped but still take up an index, so the default
// pass behind "forward-add" is drawn with index 1.
TEST_F(StageTest, GbufferSortsPassesByPhaseBatchingAndTransparency) {
    makePipeline();
    ks::Material* secondIsDefault = materialOf({{"forward-add"}, {"default"}});
    ks::Material* instanced = materialOf({{"default", false, true}});
    ks::Material* transparent = materialOf({{"default", true}});
    ks::scene::Model* a = model({secondIsDefault});
    ks::scene::Model* b = model({instanced});
    ks::scene::Model* c = model({transparent});
    // Guards the setup: if this pass did not batch by instancing, the instanced queue check
    // further down would test nothing.
    ASSERT_EQ((*b->getSubModels()[0]->getPasses())[0]->getBatchingScheme(), 1U);

    cull({a, b, c});
    gbuffer()->render(camera.get());
    const auto& queues = gbuffer()->getRenderQueues();
    ASSERT_EQ(queues.size(), 2U);
    ASSERT_EQ(queues[0]->getQueue().size(), 1U);
    EXPECT_EQ(queues[0]->getQueue()[0].subModel, a->getSubModels()[0].get());
    EXPECT_EQ(queues[0]->getQueue()[0].passIndex, 1U); // every pass counts
    ASSERT_EQ(queues[1]->getQueue().size(), 1U);
    EXPECT_EQ(queues[1]->getQueue()[0].subModel, c->getSubModels()[0].get());
    // The instanced queue holds buffers rather than sub-models, so the check compares it with the
    // buffer owned by the pass itself.
    ks::pipeline::InstancedBuffer* buffer =
        (*b->getSubModels()[0]->getPasses())[0]->getInstancedBuffer(0);
    EXPECT_THAT(gbuffer()->getInstancedQueue()->getQueue(), ElementsAre(buffer));
    // Three models in three different queues still share a single graph pass.
    EXPECT_EQ(graph().getPasses().size(), 1U);
    // Without the reset the pass recorded above would still be in the graph, and the checks for an
    // empty graph below would fail.
    graph().reset();

    // Nothing that queue 0 or the instanced queue draws: no pass.
    for (const std::vector<ks::scene::Model*>& visible :
         {std::vector<ks::scene::Model*>{c}, std::vector<ks::scene::Model*>{}}) {
        cull(visible);
        gbuffer()->render(camera.get());
        EXPECT_TRUE(graph().getPasses().empty());
        graph().reset();
    }
}

// A G-buffer stage described without queues has no queue 0: it draws its instanced queue and
// nothing else, where reading the missing queue would crash.
TEST_F(StageTest, GbufferWithoutQueueDescriptionsDrawsOnlyItsInstancedQueue) {
    // Starts from the stage's normal description and removes just the queues, so the rest of the
    // setup matches an ordinary G-buffer stage.
    ks::pipeline::RenderStageInfo bare = GbufferStage::getInitializeInfo();
    bare.renderQueues.clear();
    makePipeline(
        flowOf({stage<GbufferStage>(bare), stage<LightingStage>(),
                IntrusivePtr<ks::pipeline::RenderStage>(new PresentStage(windowTexture()))}));
    ks::Material* opaque = materialOf({{}});
    ks::Material* instanced = materialOf({{"default", false, true}});
    ks::scene::Model* plain = model({opaque});

    // With no queue 0 the opaque model has nowhere to go, and since the instanced queue is empty
    // too, no pass is added.
    cull({plain});
    gbuffer()->render(camera.get());
    EXPECT_TRUE(graph().getPasses().empty());
    graph().reset();

    ks::scene::SubModel* drawn =
        model({instanced}, ks::Vec3(2.0F, 0.0F, -10.0F))->getSubModels()[0].get();
    giveInstanceData(drawn);
    // Drops what was recorded during setup, so that the list below holds this frame's commands
    // alone.
    deviceCommands().commands.clear();
    deferred->render({camera.get()});
    // The opaque model is not drawn; the instanced one is, then the lighting subpass.
    EXPECT_THAT(renderPassCommands(),
                ElementsAre("setViewport 0,0,64x32", "setScissor 0,0,64x32",
                            "bindDescriptorSet set=0 0", "bindDescriptorSet set=1",
                            "bindPipelineState", "bindDescriptorSet set=2", "bindInputAssembler",
                            "draw vertices=0 firstVertex=0 indices=0 firstIndex=0 vertexOffset=0 "
                            "instances=1 firstInstance=0",
                            "nextSubpass", "bindDescriptorSet set=2 0", "bindDescriptorSet set=0 0",
                            "bindPipelineState", "bindInputAssembler", "bindDescriptorSet set=0",
                            "bindDescriptorSet set=1",
                            "draw vertices=0 firstVertex=0 indices=6 firstIndex=0 vertexOffset=0 "
                            "instances=0 firstInstance=0"));
}

// Checks the stride rule on its own, then activates a fresh stage per alignment and checks the
// buffer, its view and the float array against the same numbers.
TEST_F(StageTest, LightBufferStrideAndSizeHoldFiveSectionsAtEveryAlignment) {
    struct Case {
        uint32_t alignment;
        uint32_t stride;
        uint32_t size;
    };
    // 80 bytes per light at least: below that the bounding-size section would fall outside.
    const Case cases[] = {{256, 256, 2560}, {16, 64, 800}, {0, 64, 800}, {100, 100, 1000}};
    makePipeline();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alignment);
        EXPECT_EQ(LightingStage::lightStride(c.alignment), c.stride);
        // Set before the stage is activated, because activation is where the light buffer gets its
        // size.
        device->capabilities().uboOffsetAlignment = c.alignment;
        IntrusivePtr<LightingStage> s = stage<LightingStage>();
        s->activate(deferred.get(), nullptr);
        ks::gfx::Buffer* buffer = s->getLightBuffer();
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->getUsage(),
                  ks::gfx::BufferUsageBit::UNIFORM | ks::gfx::BufferUsageBit::TRANSFER_DST);
        EXPECT_EQ(buffer->getMemUsage(),
                  ks::gfx::MemoryUsageBit::DEVICE | ks::gfx::MemoryUsageBit::HOST);
        // Ten lights at the stride or at 80 bytes, whichever is larger. Alignment 16 gives stride
        // 64 but 10 x 80 = 800 bytes, not 640; alignment 100 gives 10 x 100 = 1000; alignment 256
        // gives 2560.
        EXPECT_EQ(buffer->getSize(), c.size);
        EXPECT_EQ(buffer->getStride(), c.stride);
        // One float per four bytes. The smallest buffer, 800 bytes, holds 200 floats, which is
        // exactly 5 sections x 10 lights x 4 components.
        EXPECT_EQ(s->getLightBufferData().size(), c.size / 4);
        ASSERT_NE(s->getDescriptorSet(), nullptr);
        // The set holds the view and not the buffer, and the view spans the whole buffer, so the
        // shader sees all five sections.
        EXPECT_EQ(s->getDescriptorSet()->getBuffer(1), s->getLightBufferView());
        EXPECT_EQ(s->getLightBufferView()->getSize(), c.size);
        // The light buffer outlives destroy; the local set does not.
        s->destroy();
        EXPECT_NE(s->getLightBuffer(), nullptr);
        EXPECT_EQ(s->getDescriptorSet(), nullptr);
    }
    // The last case left the alignment at 100.
    device->capabilities().uboOffsetAlignment = 256;

    // With clustering the stage keeps no light buffer and no local set.
    deferred->clusterEnabled = true;
    // The flag has to be on before activate, which decides there whether to make the light buffer.
    // It goes off again only after this stage is destroyed.
    IntrusivePtr<LightingStage> clustered = stage<LightingStage>();
    clustered->activate(deferred.get(), nullptr);
    EXPECT_EQ(clustered->getLightBuffer(), nullptr);
    EXPECT_EQ(clustered->getDescriptorSet(), nullptr);
    clustered->destroy();
    deferred->clusterEnabled = false;
}

TEST_F(StageTest, LightingActivationMakesReflectionQueueAndCompute) {
    for (const bool compute : {false, true}) {
        SCOPED_TRACE(compute);
        // Set before the pipeline is made, since making it activates the lighting stage.
        device->setFeature(ks::gfx::Feature::COMPUTE_SHADER, compute);
        makePipeline();
        LightingStage* s = lighting();
        EXPECT_EQ(s->getPhaseID(), ks::pipeline::getPhaseBit("default"));
        EXPECT_EQ(s->getReflectionPhaseID(), ks::pipeline::getPhaseBit("reflection"));
        ASSERT_NE(s->getReflectionRenderQueue(), nullptr);
        const auto& info = s->getReflectionRenderQueue()->getCreateInfo();
        EXPECT_TRUE(info.isTransparent);
        EXPECT_EQ(info.phases, s->getReflectionPhaseID());
        ASSERT_NE(s->getReflectionCompute(), nullptr);
        // The compute object exists in both rounds, so a non-null pointer does not mean it can be
        // used. Group sizes of 0 show that it was never set up.
        EXPECT_EQ(s->getReflectionCompute()->getGroupSizeX(), compute ? 8U : 0U);
        EXPECT_EQ(s->getReflectionCompute()->getGroupSizeY(), compute ? 8U : 0U);
        // The stage shares the sampler of the global descriptor set manager: the pointers are
        // equal, not just the settings.
        EXPECT_EQ(s->getSampler(), deferred->getGlobalDSManager()->getPointSampler());
    }
}

// Follows one pipeline through three visible sets: opaque with transparent, transparent alone,
// opaque alone. Which passes exist, and whether they load or clear their targets, depends on what
// came before them in the same frame.
TEST_F(StageTest, LightingAndTransparentPassesContinueTheGbuffer) {
    // No presenting stage is needed, as the graph is built and inspected here but not run.
    makePipeline(
        flowOf({stage<GbufferStage>(), stage<LightingStage>(lightingWithTransparentQueue())}));
    useWindow(100, 50);
    camera->setClearColor(ks::gfx::Color{0.1F, 0.2F, 0.3F, 1.0F});
    camera->setClearFlag(1);
    cull({model({materialOf({{}})}), model({materialOf({{"default", true}})})});
    gbuffer()->render(camera.get());
    lighting()->render(camera.get());

    const auto& passes = graph().getPasses();
    ASSERT_EQ(passes.size(), 3U);
    const PassRecord& gbufferPass = *passes[0];
    const PassRecord& lit = *passes[1];
    const PassRecord& transparent = *passes[2];
    EXPECT_EQ(nameOf(lit), "deferredLightingPass");
    EXPECT_EQ(lit.insertPoint, 200);
    EXPECT_TRUE(lit.subpass);
    EXPECT_TRUE(lit.subpassEnd);
    EXPECT_TRUE(lit.clearSkippable);
    // It reads the three colour targets and the depth the G-buffer pass wrote.
    std::vector<Handle> written;
    // The handles are gathered first and then searched for in the reads, so the test does not
    // depend on the order in which the lighting pass declares them.
    for (const TargetAttachment& target : gbufferPass.attachments) {
        written.push_back(target.textureHandle);
    }
    for (const Handle& handle : written) {
        EXPECT_NE(std::find(lit.reads.begin(), lit.reads.end(), handle), lit.reads.end());
    }
    ASSERT_EQ(lit.attachments.size(), 2U);
    // Depth comes first in this pass and the colour output second. The transparent pass below has
    // them the other way round, so an index cannot be carried over from one to the other.
    const TargetAttachment& depth = lit.attachments[0];
    EXPECT_EQ(depth.desc.usage, TargetAttachment::Usage::DEPTH_STENCIL);
    // Depth is loaded and kept readable because the G-buffer pass filled it; the output is new in
    // this frame and is cleared to the camera's colour.
    EXPECT_EQ(depth.desc.loadOp, LoadOp::LOAD);
    EXPECT_EQ(depth.desc.beginAccesses, AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_READ);
    EXPECT_EQ(depth.desc.endAccesses, AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_READ);
    const TargetAttachment& output = lit.attachments[1];
    EXPECT_EQ(output.desc.loadOp, LoadOp::CLEAR);
    EXPECT_EQ(output.desc.clearColor.x, 0.1F);
    EXPECT_EQ(output.desc.clearColor.z, 0.3F);
    EXPECT_EQ(output.desc.beginAccesses, AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE);
    EXPECT_EQ(output.desc.endAccesses, AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE);
    const ks::gfx::TextureInfo& outputInfo = textureInfo(graph(), output.textureHandle);
    EXPECT_EQ(outputInfo.format, Format::RGBA16F);
    EXPECT_EQ(outputInfo.usage, TextureUsageBit::SAMPLED | TextureUsageBit::COLOR_ATTACHMENT);
    EXPECT_EQ(outputInfo.width, 100U);
    EXPECT_EQ(outputInfo.height, 50U);

    EXPECT_EQ(nameOf(transparent), "deferredTransparentPass");
    EXPECT_EQ(transparent.insertPoint, 220);
    ASSERT_EQ(transparent.attachments.size(), 2U);
    // Both targets are loaded: a clear here would wipe the lit image and the opaque depth that
    // blended draws are tested against.
    EXPECT_EQ(transparent.attachments[0].desc.loadOp, LoadOp::LOAD);
    EXPECT_EQ(transparent.attachments[1].desc.loadOp, LoadOp::LOAD);
    EXPECT_EQ(transparent.attachments[1].desc.endAccesses,
              AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_WRITE);
    graph().reset();

    // Transparent draws alone: no lighting pass, and the transparent pass clears targets of its
    // own.
    cull({models.back().get()});
    gbuffer()->render(camera.get());
    lighting()->render(camera.get());
    ASSERT_EQ(graph().getPasses().size(), 1U);
    const PassRecord& alone = *graph().getPasses()[0];
    EXPECT_EQ(nameOf(alone), "deferredTransparentPass");
    ASSERT_EQ(alone.attachments.size(), 2U);
    // No earlier pass wrote these targets, so there is nothing to load, and the clear takes the
    // camera's colour (green is 0.2).
    EXPECT_EQ(alone.attachments[0].desc.loadOp, LoadOp::CLEAR);
    EXPECT_EQ(alone.attachments[0].desc.clearColor.y, 0.2F);
    EXPECT_EQ(alone.attachments[1].desc.loadOp, LoadOp::CLEAR);
    const ks::gfx::TextureInfo& ownDepth = textureInfo(graph(), alone.attachments[1].textureHandle);
    // This depth target is a plain attachment. The G-buffer's own also allows sampling and input
    // attachment use, which the lighting pass needs and this frame does not.
    EXPECT_EQ(ownDepth.usage, TextureUsageBit::DEPTH_STENCIL_ATTACHMENT);
    EXPECT_EQ(ownDepth.format, Format::DEPTH_STENCIL);
    graph().reset();

    // Nothing transparent: no transparent pass either.
    cull({models.front().get()});
    gbuffer()->render(camera.get());
    lighting()->render(camera.get());
    EXPECT_EQ(graph().getPasses().size(), 2U);
    EXPECT_TRUE(lighting()->isTransparentQueueEmpty());
    graph().reset();
}

// Runs a full frame with one opaque and one blended model and fixes the exact order of commands
// across the G-buffer, lighting and transparent parts.
TEST_F(StageTest, OneCameraFrameRecordsGbufferLightingAndTransparentInOrder) {
    makePipeline(
        flowOf({stage<GbufferStage>(), stage<LightingStage>(lightingWithTransparentQueue()),
                IntrusivePtr<ks::pipeline::RenderStage>(new PresentStage(windowTexture()))}));
    model({materialOf({{}})});
    model({materialOf({{"default", true}})}, ks::Vec3(0.0F, 0.0F, -12.0F));
    deviceCommands().commands.clear();
    deviceCommands().boundSetTextures.clear();
    deferred->render({camera.get()});

    const auto& commands = deviceCommands().commands;
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), "begin subpass=0");
    EXPECT_EQ(commands.back(), "end");
    // Models in this fixture have no indices while the lighting quad has six, so the index count
    // tells the two kinds of draw apart in the list.
    const std::string modelDraw =
        "draw vertices=0 firstVertex=0 indices=0 firstIndex=0 vertexOffset=0 instances=0 "
        "firstInstance=0";
    const std::string quadDraw =
        "draw vertices=0 firstVertex=0 indices=6 firstIndex=0 vertexOffset=0 instances=0 "
        "firstInstance=0";
    EXPECT_THAT(
        renderPassCommands(),
        ElementsAre(
            // G-buffer: camera block, the opaque draw
            "setViewport 0,0,64x32", "setScissor 0,0,64x32", "bindDescriptorSet set=0 0",
            "bindPipelineState", "bindDescriptorSet set=1", "bindDescriptorSet set=2",
            "bindInputAssembler", modelDraw,
            // lighting: light set, camera block, the quad with the G-buffer at set 1
            "nextSubpass", "bindDescriptorSet set=2 0", "bindDescriptorSet set=0 0",
            "bindPipelineState", "bindInputAssembler", "bindDescriptorSet set=0",
            "bindDescriptorSet set=1", quadDraw,
            // transparent: light set, camera block, the blended draw
            "bindDescriptorSet set=2 0", "bindDescriptorSet set=0 0", "bindPipelineState",
            "bindDescriptorSet set=1", "bindDescriptorSet set=2", "bindInputAssembler", modelDraw));

    // The lighting draw's material set holds the G-buffer and depth at bindings 0 to 3.
    const auto& sets = deviceCommands().boundSetTextures;
    // Picks the first binding at set 1 whose texture list starts at binding 0, which skips sets
    // without textures. The ids are matched as any number because the test does not control them.
    const auto lightingSet = std::find_if(sets.begin(), sets.end(), [](const std::string& s) {
        return s.rfind("set=1 textures=0:", 0) == 0;
    });
    ASSERT_NE(lightingSet, sets.end());
    EXPECT_THAT(*lightingSet, ::testing::MatchesRegex(
                                  "set=1 textures=0:([0-9]+),1:([0-9]+),2:([0-9]+),3:([0-9]+)"));
}

// Puts lights in the scene, runs the lighting pass's gathering and reads the result by section and
// light index. The lists keep lights and nodes alive, so tests can go on using the raw pointers
// the helpers return.
class LightGatheringTest : public StageTest {
protected:
    void SetUp() override {
        StageTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone; without this check
        // makePipeline would run on a half-built fixture.
        if (HasFatalFailure()) return;
        makePipeline();
    }
    void TearDown() override {
        // Lights are released before nodes, since some were given a node from that list, and both
        // before the base fixture is taken down.
        lights.clear();
        nodes.clear();
        StageTest::TearDown();
    }
    ks::scene::SphereLight* sphere(const ks::Vec3& at, float range = 1.0F) {
        IntrusivePtr<ks::scene::SphereLight> light(new ks::scene::SphereLight());
        light->setPosition(at);
        light->setRange(range);
        scene->addSphereLight(light);
        lights.emplace_back(light.get());
        return light.get();
    }
    ks::Node* node(const ks::Vec3& at) {
        IntrusivePtr<ks::Node> n(new ks::Node("light"));
        n->setPosition(at.x, at.y, at.z);
        nodes.push_back(n);
        return n.get();
    }
    // The lighting pass's gathering, for the camera.
    const std::vector<float>& gather() {
        // Calls the pass function directly, without the G-buffer stage, and drops any pass it
        // added, so a test can gather repeatedly. The array belongs to the stage, and the next
        // call writes over it.
        lighting()->fgLightingPass(camera.get());
        graph().reset();
        return lighting()->getLightBufferData();
    }
    static std::vector<float> at(const std::vector<float>& data, uint32_t section, uint32_t light) {
        // A section is 10 lights x 4 floats = 40 floats. Section 2, light 3 starts at 2 x 40 + 3 x
        // 4 = 92. Nothing is range checked: section must stay below 5 and light below 10, which
        // ends at float 200.
        const size_t start = section * 40 + light * 4; // ten lights per section
        return {data.begin() + start, data.begin() + start + 4};
    }

    std::vector<IntrusivePtr<ks::scene::Light>> lights;
    std::vector<IntrusivePtr<ks::Node>> nodes;
};

// Lights are added as sphere, ranged, point, spot, but expected as sphere, spot, point, ranged.
// The indices therefore prove an order by kind and not by time of adding.
TEST_F(LightGatheringTest, FiveSectionsPerKindInSphereSpotPointRangedOrder) {
    ks::scene::SphereLight* s = sphere(ks::Vec3(0.0F, 0.0F, -10.0F));
    s->setSize(0.5F);
    s->setColor(ks::Vec3(1.0F, 0.5F, 0.25F));
    s->setUseColorTemperature(true);
    s->setColorTemperatureRGB(ks::Vec3(0.5F, 1.0F, 1.0F));
    s->setLuminanceHDR(2.0F);
    s->setLuminanceLDR(0.3F);
    sphere(ks::Vec3(500.0F, 0.0F, 0.0F)); // outside the camera: uses no index

    IntrusivePtr<ks::scene::RangedDirectionalLight> ranged(new ks::scene::RangedDirectionalLight());
    ks::Node* box = node(ks::Vec3(0.0F, 0.0F, -30.0F));
    // The box section stores half of the node's scale: 2, 4, 6 becomes 1, 2, 3.
    box->setScale(2.0F, 4.0F, 6.0F);
    ranged->setNode(box);
    ranged->update();
    ranged->setIlluminanceHDR(3.0F);
    scene->addRangedDirLight(ranged);
    lights.emplace_back(ranged.get());

    IntrusivePtr<ks::scene::PointLight> point(new ks::scene::PointLight());
    point->setPosition(ks::Vec3(1.0F, 0.0F, -15.0F));
    point->setRange(2.0F);
    scene->addPointLight(point);
    lights.emplace_back(point.get());

    IntrusivePtr<ks::scene::SpotLight> spot(new ks::scene::SpotLight());
    spot->setNode(node(ks::Vec3(0.0F, 1.0F, -20.0F)));
    spot->setRange(3.0F);
    spot->setSize(0.2F);
    spot->update();
    scene->addSpotLight(spot);
    lights.emplace_back(spot.get());

    const float exposure = camera->getExposure();
    const std::vector<float>& data = gather();
    // Float 123 is section 3, light 0, fourth component: 3 x 40 + 3. The count shares its vec4
    // with the first light's direction, so writing that direction must not overwrite it. Five
    // lights were added, and the one out of view is not counted.
    EXPECT_EQ(data[12 * 10 + 3], 4.0F); // the count
    // sphere at 0
    EXPECT_THAT(at(data, 0, 0), ElementsAre(0.0F, 0.0F, -10.0F, 0.0F));
    // The colour is multiplied by the temperature colour per channel: 1 x 0.5, 0.5 x 1, 0.25 x 1.
    // With HDR on, the intensity comes from the HDR luminance of 2 and the LDR value of 0.3 is
    // ignored.
    EXPECT_THAT(at(data, 1, 0), ElementsAre(0.5F, 0.5F, 0.25F, exposure * 2.0F * 10000.0F));
    EXPECT_EQ(at(data, 2, 0)[0], 0.5F);
    EXPECT_EQ(at(data, 2, 0)[1], 1.0F);
    // spot at 1: w 1 in its position
    EXPECT_THAT(at(data, 0, 1), ElementsAre(0.0F, 1.0F, -20.0F, 1.0F));
    EXPECT_EQ(at(data, 2, 1)[0], 0.2F);
    EXPECT_EQ(at(data, 2, 1)[2], spot->getSpotAngle());
    EXPECT_EQ(at(data, 3, 1)[2], spot->getDirection().z);
    // point at 2: size 0, w 0
    EXPECT_THAT(at(data, 0, 2), ElementsAre(1.0F, 0.0F, -15.0F, 0.0F));
    // A point light has no size, so 0 is written in its place and the range of 2 keeps the same
    // component as for a sphere.
    EXPECT_EQ(at(data, 2, 2)[0], 0.0F);
    EXPECT_EQ(at(data, 2, 2)[1], 2.0F);
    // ranged directional at 3: right, direction, half scale
    EXPECT_THAT(at(data, 2, 3), ElementsAre(1.0F, 0.0F, 0.0F, 0.0F));
    EXPECT_THAT(at(data, 3, 3), ElementsAre(0.0F, 0.0F, -1.0F, 0.0F));
    EXPECT_THAT(at(data, 4, 3), ElementsAre(1.0F, 2.0F, 3.0F, 0.0F));
    EXPECT_EQ(at(data, 1, 3)[3], exposure * 3.0F * 10000.0F);
    // the buffer gets the whole array
    EXPECT_EQ(deviceCommands().commands.back(), "updateBuffer 2560");

    // Without HDR the intensity is the LDR value as it is.
    deferred->getPipelineSceneData()->setHDR(false);
    // Gathers again, so the array that the earlier reference points to now holds the new values.
    // Neither the exposure nor the factor of 10000 is applied to the LDR value.
    EXPECT_EQ(at(gather(), 1, 0)[3], 0.3F);
}

// An eleventh light would start at float 10 x 4 = 40, where the colour section begins, so
// gathering has to stop at ten. The x positions rise by 0.5, which shows that the ten kept are the
// first ten added.
TEST_F(LightGatheringTest, TwelveVisibleLightsWriteTheFirstTen) {
    for (int i = 0; i < 12; ++i) sphere(ks::Vec3(static_cast<float>(i) * 0.5F, 0.0F, -10.0F));
    const std::vector<float>& data = gather();
    EXPECT_EQ(data[12 * 10 + 3], 10.0F);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(at(data, 0, i)[0], static_cast<float>(i) * 0.5F);
}

// With clustered lighting the pipeline owns the cluster culling, the lighting stage keeps no
// light buffer, and the lighting draw reads the three cluster buffers at bindings 4 to 6.
TEST_F(StageTest, ClusteredFrameBindsTheClusterBuffers) {
    // The pipeline is put together by hand because the compute feature and the cluster flag both
    // have to be set before setRenderPipeline activates it.
    device->setFeature(ks::gfx::Feature::COMPUTE_SHADER, true);
    deferred = new ks::pipeline::DeferredPipeline();
    deferred->initialize(
        flowOf({stage<GbufferStage>(), stage<LightingStage>(),
                IntrusivePtr<ks::pipeline::RenderStage>(new PresentStage(windowTexture()))}));
    deferred->clusterEnabled = true;
    ASSERT_TRUE(root->setRenderPipeline(deferred));
    scene->activate();
    ASSERT_NE(deferred->getClusterLightCulling(), nullptr);
    EXPECT_EQ(lighting()->getLightBuffer(), nullptr);
    EXPECT_EQ(lighting()->getDescriptorSet(), nullptr);

    model({materialOf({{}})});
    IntrusivePtr<ks::scene::SphereLight> light(new ks::scene::SphereLight());
    light->setPosition(ks::Vec3(0.0F, 0.0F, -10.0F));
    light->setRange(2.0F);
    scene->addSphereLight(light);
    deviceCommands().commands.clear();
    capture([&] { deferred->render({camera.get()}); });
    ks::gfx::DescriptorSet* set = sceneData()->getLightingPass()->getDescriptorSet();
    for (uint32_t binding : {4U, 5U, 6U}) EXPECT_NE(set->getBuffer(binding), nullptr) << binding;
    const auto& commands = deviceCommands().commands;
    // Any dispatch will do: it shows that compute work was recorded in the frame, without fixing
    // the group counts.
    EXPECT_NE(std::find_if(commands.begin(), commands.end(),
                           [](const std::string& c) { return c.rfind("dispatch", 0) == 0; }),
              commands.end());
    // No local light set is bound with clustering.
    EXPECT_EQ(std::find(commands.begin(), commands.end(), "bindDescriptorSet set=2 0"),
              commands.end());
    // Takes the light out of the scene while the local reference still holds it.
    scene->removeSphereLight(light);
}

// Clustering is off unless a test asks for it, and the culling object is then not created at all.
TEST_F(StageTest, NoClusterCullingWithoutClusteredLighting) {
    makePipeline();
    EXPECT_FALSE(deferred->clusterEnabled);
    EXPECT_EQ(deferred->getClusterLightCulling(), nullptr);
}

} // namespace

} // namespace stages_test

} // namespace kstest
