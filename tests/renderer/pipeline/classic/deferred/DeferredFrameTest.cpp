// A whole deferred frame on the recording device: G-buffer, lighting, the reflections of a
// reflecting plane, the bloom chain and the post-process pass, then the present into the window.

#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/renderer/pipeline/classic/deferred/BloomStage.h"
#include "kestrel/renderer/pipeline/classic/deferred/PostProcessStage.h"
#include "tests/renderer/pipeline/classic/deferred/DeferredFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace kstest {
namespace {

using ks::framegraph::FrameGraph;
using ::testing::ElementsAre;

// Notes the graph as the stages left it, before it is compiled: each pass with its insert point
// and the name and size of each target it writes.
class GraphSnapshot final : public ks::pipeline::RenderStage {
public:
    GraphSnapshot() { setPriority(1000); }
    void render(ks::scene::Camera* /*camera*/) override {
        FrameGraph& graph = getPipeline()->getFrameGraph();
        passes.clear();
        for (const auto& pass : graph.getPasses()) {
            std::string text = std::string(pass->name.str ? pass->name.str : "") + "@" +
                               std::to_string(pass->insertPoint);
            for (const auto& target : pass->attachments) {
                const auto* node = graph.getResourceNode(target.textureHandle);
                const auto* entry = dynamic_cast<
                    const ks::framegraph::ResourceEntry<ks::framegraph::TextureResource>*>(
                    node->resource);
                text += " " + std::string(node->resource->name.str);
                if (entry) {
                    text += ":" + std::to_string(entry->get().getDesc().width) + "x" +
                            std::to_string(entry->get().getDesc().height);
                }
            }
            passes.push_back(text);
        }
    }
    std::vector<std::string> passes;
};

TEST_F(DeferredTest, FrameWithBloomRunsEveryStageAndPresents) {
    IntrusivePtr<GraphSnapshot> snapshot(new GraphSnapshot());
    makePipeline(flowOf({stage<ks::pipeline::GbufferStage>(), stage<ks::pipeline::LightingStage>(),
                         stage<ks::pipeline::BloomStage>(), stage<ks::pipeline::PostProcessStage>(),
                         snapshot}));
    deferred->bloomEnabled = true;
    model({materialOf({{}})});
    deviceCommands().commands.clear();
    deviceCommands().blits.clear();
    capture([&] { deferred->render({camera.get()}); });

    const std::string window =
        "Present Target " + std::to_string(windowTexture()->getTypedID()) + ":64x32";
    EXPECT_THAT(
        snapshot->passes,
        ElementsAre("deferredGbufferPass@100 gbufferAlbedoTexture:64x32 "
                    "gbufferNormalTexture:64x32 gbufferEmissiveTexture:64x32 depthTexture:64x32",
                    "deferredLightingPass@200 depthTexture:64x32 outputTexture:64x32",
                    "bloomPrefilterPass@350 prefilterTex:32x16",
                    "bloomDownsamplePass0@351 bloomDownsampleTex0:16x8",
                    "bloomDownsamplePass1@352 bloomDownsampleTex1:8x4",
                    "bloomUpsamplePass0@353 bloomUpsampleTex0:16x8",
                    "bloomUpsamplePass1@354 bloomUpsampleTex1:32x16",
                    "bloomCombinePass@355 combineTex:64x32",
                    "pipelinePostPass@400 " + window + " depthTexture:64x32", "Present@400"));

    // What the device recorded: the render passes with their areas and the draws in them.
    std::vector<std::string> recorded;
    for (const std::string& command : deviceCommands().commands) {
        if (command.rfind("beginRenderPass", 0) == 0) {
            recorded.push_back(command.substr(0, command.find(" depth=")));
        } else if (command.rfind("draw ", 0) == 0) {
            recorded.emplace_back("draw");
        } else if (command == "nextSubpass" || command.rfind("blitTexture", 0) == 0) {
            recorded.push_back(command);
        } else if (command.rfind("bindDescriptorSet set=1", 0) == 0) {
            recorded.emplace_back("bind set 1");
        }
    }
    EXPECT_THAT(
        recorded,
        ElementsAre(
            // G-buffer, then lighting as the next subpass
            "beginRenderPass area=0,0,64x32", "bind set 1", "draw", "nextSubpass", "bind set 1",
            "draw",
            // prefilter, two down-sample, two up-sample and the combine pass
            "beginRenderPass area=0,0,32x16", "bind set 1", "draw", "beginRenderPass area=0,0,16x8",
            "bind set 1", "draw", "beginRenderPass area=0,0,8x4", "bind set 1", "draw",
            "beginRenderPass area=0,0,16x8", "bind set 1", "draw", "beginRenderPass area=0,0,32x16",
            "bind set 1", "draw", "beginRenderPass area=0,0,64x32", "bind set 1", "draw",
            // post-process straight into the window's texture: nothing to copy
            "beginRenderPass area=0,0,64x32", "bind set 1", "draw"));
    EXPECT_TRUE(deviceCommands().blits.empty());

    // Bloom off: the post-process pass follows the lighting pass directly.
    deferred->bloomEnabled = false;
    capture([&] { deferred->render({camera.get()}); });
    ASSERT_EQ(snapshot->passes.size(), 4U);
    EXPECT_EQ(snapshot->passes[1].rfind("deferredLightingPass@200", 0), 0U);
    EXPECT_EQ(snapshot->passes[2], "pipelinePostPass@400 " + window + " depthTexture:64x32");
}

// Bloom and a reflecting plane in one frame: the reflection passes sit between the lighting and
// the bloom chain, the plane is drawn over the lit scene with its denoised reflection, and bloom
// and post-process read the scene with the plane in it.
TEST_F(DeferredTest, FrameWithBloomAndReflectingPlane) {
    device->setFeature(ks::gfx::Feature::COMPUTE_SHADER, true);
    IntrusivePtr<GraphSnapshot> snapshot(new GraphSnapshot());
    makePipeline(flowOf({stage<ks::pipeline::GbufferStage>(), stage<ks::pipeline::LightingStage>(),
                         stage<ks::pipeline::BloomStage>(), stage<ks::pipeline::PostProcessStage>(),
                         snapshot}));
    deferred->bloomEnabled = true;
    // The plane's default pass fills the G-buffer; its second pass reflects, blended over the
    // lit scene (the reflection queue is a transparent one).
    model({materialOf({{"default"}, {"reflection", true}})});
    deviceCommands().commands.clear();
    deviceCommands().blits.clear();
    deviceCommands().boundSetTextures.clear();
    capture([&] { deferred->render({camera.get()}); });

    const std::string window =
        "Present Target " + std::to_string(windowTexture()->getTypedID()) + ":64x32";
    // 64 x 32: the reflection's shorter side is 512.
    EXPECT_THAT(
        snapshot->passes,
        ElementsAre("deferredGbufferPass@100 gbufferAlbedoTexture:64x32 "
                    "gbufferNormalTexture:64x32 gbufferEmissiveTexture:64x32 depthTexture:64x32",
                    "deferredLightingPass@200 depthTexture:64x32 outputTexture:64x32",
                    "ssprClearPss0@300 reflectionTex:1024x512", "ssprReflectPass0@301",
                    "ssprDenoisePass0@302",
                    "ssprRenderPass0@303 outputTexture:64x32 depthTexture:64x32",
                    "bloomPrefilterPass@350 prefilterTex:32x16",
                    "bloomDownsamplePass0@351 bloomDownsampleTex0:16x8",
                    "bloomDownsamplePass1@352 bloomDownsampleTex1:8x4",
                    "bloomUpsamplePass0@353 bloomUpsampleTex0:16x8",
                    "bloomUpsamplePass1@354 bloomUpsampleTex1:32x16",
                    "bloomCombinePass@355 combineTex:64x32",
                    "pipelinePostPass@400 " + window + " depthTexture:64x32", "Present@400"));

    std::vector<std::string> recorded;
    for (const std::string& command : deviceCommands().commands) {
        if (command.rfind("beginRenderPass", 0) == 0) {
            recorded.push_back(command.substr(0, command.find(" depth=")));
        } else if (command.rfind("draw ", 0) == 0) {
            recorded.emplace_back("draw");
        } else if (command == "nextSubpass" || command.rfind("blitTexture", 0) == 0 ||
                   command.rfind("dispatch", 0) == 0 ||
                   command.rfind("bindDescriptorSet", 0) == 0) {
            recorded.push_back(command);
        }
    }
    EXPECT_THAT(
        recorded,
        ElementsAre(
            // G-buffer (global, material, local sets), then lighting as the next subpass
            "beginRenderPass area=0,0,64x32", "bindDescriptorSet set=0 0",
            "bindDescriptorSet set=1", "bindDescriptorSet set=2", "draw", "nextSubpass",
            "bindDescriptorSet set=2 0", "bindDescriptorSet set=0 0", "bindDescriptorSet set=0",
            "bindDescriptorSet set=1", "draw",
            // the reflection cleared, reflected (8 x 8 groups) and denoised at half size
            "beginRenderPass area=0,0,1024x512", "bindDescriptorSet set=0", "dispatch 128x64x1",
            "bindDescriptorSet set=0", "bindDescriptorSet set=1", "dispatch 64x32x1",
            // the plane drawn over the lit scene: global set without offsets, its own set at 2
            "beginRenderPass area=0,0,64x32", "bindDescriptorSet set=0", "bindDescriptorSet set=2",
            "bindDescriptorSet set=1", "bindDescriptorSet set=2", "draw",
            // prefilter, two down-sample, two up-sample and the combine pass
            "beginRenderPass area=0,0,32x16", "bindDescriptorSet set=0 0",
            "bindDescriptorSet set=1", "draw", "beginRenderPass area=0,0,16x8",
            "bindDescriptorSet set=0 0", "bindDescriptorSet set=1", "draw",
            "beginRenderPass area=0,0,8x4", "bindDescriptorSet set=0 0", "bindDescriptorSet set=1",
            "draw", "beginRenderPass area=0,0,16x8", "bindDescriptorSet set=0 0",
            "bindDescriptorSet set=1", "draw", "beginRenderPass area=0,0,32x16",
            "bindDescriptorSet set=0 0", "bindDescriptorSet set=1", "draw",
            "beginRenderPass area=0,0,64x32", "bindDescriptorSet set=0 0",
            "bindDescriptorSet set=1", "draw",
            // post-process straight into the window's texture: nothing to copy
            "beginRenderPass area=0,0,64x32", "bindDescriptorSet set=0 0",
            "bindDescriptorSet set=1", "draw"));

    // The targets: the clear's target is what the reflect step writes and the denoise step
    // reads; the plane's set holds the denoised texture at 13 and 14; the plane lands in the
    // lighting subpass's output, which the prefilter reads; the post-process pass renders into
    // the window's own texture.
    const auto& framebuffers = deviceCommands().framebuffers;
    ASSERT_EQ(framebuffers.size(), 10U);
    const auto colorOf = [&](size_t pass) {
        return static_cast<int>(framebuffers[pass]->getColorTextures()[0]->getTypedID());
    };
    std::vector<std::string> sets;
    for (const std::string& bound : deviceCommands().boundSetTextures) {
        if (bound.find("textures=") + 9 < bound.size()) sets.push_back(bound);
    }
    const auto find = [&](const std::string& prefix) {
        for (const std::string& set : sets) {
            if (set.rfind(prefix, 0) == 0) return set;
        }
        return std::string();
    };
    const std::string reflect = find("set=0 textures=2:");
    EXPECT_NE(reflect.find(",4:" + std::to_string(colorOf(1))), std::string::npos) << reflect;
    EXPECT_FALSE(find("set=0 textures=1:" + std::to_string(colorOf(1))).empty());
    const std::string planeSet = find("set=2 textures=13:");
    ASSERT_NE(planeSet.find(",14:"), std::string::npos) << planeSet;
    const std::string denoiseTex = planeSet.substr(planeSet.find(",14:") + 4);
    EXPECT_EQ(planeSet, "set=2 textures=13:" + denoiseTex + ",14:" + denoiseTex);
    EXPECT_NE(denoiseTex, std::to_string(colorOf(1)));
    EXPECT_EQ(colorOf(2),
              static_cast<int>(framebuffers[0]->getColorTextures().back()->getTypedID()));
    const std::string prefilter = find("set=1 textures=1:" + std::to_string(colorOf(2)));
    EXPECT_FALSE(prefilter.empty()) << "the prefilter reads the scene with the plane in it";
    EXPECT_EQ(colorOf(9), static_cast<int>(windowTexture()->getTypedID()));
    EXPECT_TRUE(deviceCommands().blits.empty());
}

} // namespace
} // namespace kstest
