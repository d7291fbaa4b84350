// A whole deferred frame on the recording device: G-buffer, lighting, the bloom chain and the
// post-process pass, then the present into the window.

#include "kestrel/renderer/pipeline/deferred/BloomStage.h"
#include "kestrel/renderer/pipeline/deferred/PostProcessStage.h"
#include "tests/renderer/pipeline/deferred/DeferredFixture.h"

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

} // namespace
} // namespace kstest
