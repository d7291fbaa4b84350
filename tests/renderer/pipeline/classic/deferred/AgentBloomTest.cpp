// Bloom and post-process behind the device agent, render thread on: a command buffer's commands
// run when the frame is flushed, while descriptor-set binds reach the backend at once, so a set
// shared by two draws of a frame would show both the last bindings.

#include "tests/renderer/pipeline/classic/deferred/AgentFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kstest {
namespace {

using AgentBloomTest = AgentDeferredTest;

// Two cameras of different sizes, bloom on with two iterations. Down-sample 1 and up-sample 0
// draw with one material pass, as do up-sample 1 and the combine; the post-process draws of the
// two cameras share one material pass too. Each draw must sample its own inputs when the frame
// runs.
TEST_F(AgentBloomTest, EachBloomAndPostDrawSamplesItsOwnInputs) {
    ks::scene::IRenderWindowInfo offscreen;
    offscreen.width = 40;
    offscreen.height = 20;
    offscreen.renderPassInfo.colorAttachments.resize(1);
    offscreen.renderPassInfo.colorAttachments[0].format = ks::gfx::Format::RGBA8;
    ks::scene::Camera* textureCamera = makeCamera(root->createWindow(offscreen));
    ks::scene::Camera* windowCamera = makeCamera(root->getMainWindow());

    IntrusivePtr<ks::pipeline::DeferredPipeline> pipeline(new ks::pipeline::DeferredPipeline());
    pipeline->initialize({});
    ASSERT_TRUE(root->setRenderPipeline(pipeline));
    pipeline->bloomEnabled = true; // the root turns it off when it takes a pipeline
    scene->activate();
    addOpaqueModel();

    auto& recorded =
        static_cast<ks::gfx::test::RecordingCommandBuffer&>(*backend->getCommandBuffer());
    agent->getMessageQueue()->kickAndWait();
    recorded.boundSetTextures.clear();
    pipeline->render({textureCamera, windowCamera});
    agent->getMessageQueue()->kickAndWait();

    // Bloom sets hold their input at binding 1 (binding 0 is the uniform block); the
    // post-process set holds one texture at binding 0.
    std::vector<std::string> bloomSets;
    std::vector<std::string> postSets;
    for (const std::string& bound : recorded.boundSetTextures) {
        if (bound.rfind("set=1 textures=1:", 0) == 0) bloomSets.push_back(bound);
        if (bound.rfind("set=1 textures=0:", 0) == 0 && bound.find(',') == std::string::npos) {
            postSets.push_back(bound);
        }
    }
    ASSERT_EQ(bloomSets.size(), 12U);
    for (size_t cam = 0; cam < 2; ++cam) {
        SCOPED_TRACE(cam);
        const std::string* s = &bloomSets[cam * 6];
        // prefilter, down 0, down 1, up 0, up 1, combine
        EXPECT_NE(s[2], s[3]); // down 1 reads a 1/4 texture, up 0 a 1/8 one
        for (size_t k = 0; k < 5; ++k) EXPECT_EQ(s[k].find(",2:"), std::string::npos) << s[k];
        EXPECT_NE(s[5].find(",2:"), std::string::npos) << s[5];
    }
    EXPECT_NE(bloomSets[5], bloomSets[11]); // the combines of differently sized cameras
    ASSERT_EQ(postSets.size(), 2U);
    EXPECT_NE(postSets[0], postSets[1]);
    root->setRenderPipeline(new TestPipeline());
}

} // namespace
} // namespace kstest
