// Screen-space reflections behind the device agent, render thread on: the reflect and denoise
// dispatches and the reflecting elements' draws run when the frame is flushed, so every set and
// constant block they read must still hold their own element's and camera's values then.

#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "tests/renderer/pipeline/classic/deferred/AgentFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kstest {
namespace {

// The texture id a logged set binding holds ("set=2 textures=13:7,14:7" -> 7 for 13), or -1.
int boundTexture(const std::string& entry, uint32_t binding) {
    const std::string key = std::to_string(binding) + ":";
    size_t at = entry.find("textures=");
    while (at != std::string::npos) {
        const size_t start = at + (entry[at] == 't' ? 9 : 1);
        if (entry.compare(start, key.size(), key) == 0) {
            return std::stoi(entry.substr(start + key.size()));
        }
        at = entry.find(',', start);
    }
    return -1;
}

class AgentReflectionTest : public AgentDeferredTest {
protected:
    void SetUp() override {
        AgentDeferredTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(agent->hasFeature(ks::gfx::Feature::COMPUTE_SHADER));
    }
    // Our reference goes before the base tears down the program library and the agent: held
    // until this fixture's destructor, it freed the pipeline's materials after both were gone.
    void TearDown() override {
        pipeline = nullptr;
        AgentDeferredTest::TearDown();
    }
    ks::pipeline::DeferredPipeline* makePipeline() {
        pipeline = new ks::pipeline::DeferredPipeline();
        pipeline->initialize({});
        EXPECT_TRUE(root->setRenderPipeline(pipeline));
        scene->activate();
        return pipeline.get();
    }
    ks::gfx::test::RecordingCommandBuffer& recorded() const {
        return static_cast<ks::gfx::test::RecordingCommandBuffer&>(*backend->getCommandBuffer());
    }
    void renderFrame(const std::vector<ks::scene::Camera*>& frameCameras) {
        agent->getMessageQueue()->kickAndWait();
        recorded().boundSetTextures.clear();
        recorded().setBinds.clear();
        recorded().dispatchSet0Buffers.clear();
        pipeline->render(frameCameras);
        agent->getMessageQueue()->kickAndWait();
    }
    // A plane whose default pass fills the G-buffer and whose second pass reflects.
    ks::scene::Model* mirror(float x) {
        return addModel({"default", "reflection"}, ks::Vec3(x, 0.0F, -10.0F));
    }

    IntrusivePtr<ks::pipeline::DeferredPipeline> pipeline;
};

// Two reflecting elements share nothing the flush reads: each has its own reflect and denoise
// sets, and each render pass samples the texture its own denoise step wrote.
TEST_F(AgentReflectionTest, EachReflectingElementSamplesItsOwnDenoisedTexture) {
    ks::scene::Camera* eye = makeCamera(root->getMainWindow());
    makePipeline();
    mirror(-3.0F);
    mirror(3.0F);
    renderFrame({eye});

    // Reflect sets hold lighting, depth and the reflection at 2-4; the denoise step binds the
    // element's set at 1 with its output at 14; the render passes bind it at 2, read at 13.
    std::vector<std::string> reflectSets;
    std::vector<int> written;
    std::vector<int> drawn;
    // (The G-buffer draws bind the same element sets at 2 before any of that.)
    for (const std::string& bound : recorded().boundSetTextures) {
        if (bound.rfind("set=0 ", 0) == 0 && boundTexture(bound, 4) >= 0) {
            reflectSets.push_back(bound);
        }
        if (bound.rfind("set=1 ", 0) == 0 && boundTexture(bound, 14) >= 0) {
            written.push_back(boundTexture(bound, 14));
        }
        if (written.size() == 2 && bound.rfind("set=2 ", 0) == 0 && boundTexture(bound, 13) >= 0) {
            drawn.push_back(boundTexture(bound, 13));
        }
    }
    ASSERT_EQ(reflectSets.size(), 2U);
    for (const std::string& set : reflectSets) {
        EXPECT_GE(boundTexture(set, 2), 0) << set;
        EXPECT_GE(boundTexture(set, 3), 0) << set;
    }
    ASSERT_EQ(written.size(), 2U);
    EXPECT_NE(written[0], written[1]);
    EXPECT_EQ(drawn, written);
}

// Two cameras of different sizes and places, one reflecting plane: each camera's reflect
// dispatch reads its own view and viewport, not the last camera's.
TEST_F(AgentReflectionTest, EachCameraReflectsWithItsOwnConstants) {
    ks::scene::IRenderWindowInfo offscreen;
    offscreen.width = 30;
    offscreen.height = 40;
    offscreen.renderPassInfo.colorAttachments.resize(1);
    offscreen.renderPassInfo.colorAttachments[0].format = ks::gfx::Format::RGBA8;
    ks::scene::Camera* textureCamera = makeCamera(root->createWindow(offscreen));
    ks::scene::Camera* windowCamera = makeCamera(root->getMainWindow());
    windowCamera->getNode()->setPosition(1.0F, 0.0F, 0.0F);
    windowCamera->update(true);
    makePipeline();
    mirror(0.0F);
    renderFrame({textureCamera, windowCamera});

    // Reflect dispatches: set 0 holds the constants at 0 and the element's block at 1.
    std::vector<std::vector<uint8_t>> constants;
    for (const auto& buffers : recorded().dispatchSet0Buffers) {
        if (buffers.size() > 1 && !buffers[1].empty()) constants.push_back(buffers[0]);
    }
    ASSERT_EQ(constants.size(), 2U);
    const ks::scene::Camera* frameCameras[] = {textureCamera, windowCamera};
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        ASSERT_GE(constants[k].size(), 280U);
        float view[16];
        std::memcpy(view, constants[k].data(), sizeof(view));
        for (int i = 0; i < 16; ++i) {
            EXPECT_FLOAT_EQ(view[i], frameCameras[k]->getMatView().m[i]) << i;
        }
    }
    EXPECT_NE(constants[0], constants[1]);
    root->setRenderPipeline(new TestPipeline());
}

// Two cameras of different sizes, one reflecting plane: the element's own set carries the
// denoised reflection into the draw, so each camera binds a set of its own, and each camera's
// draw samples what that camera's denoise step wrote.
TEST_F(AgentReflectionTest, EachCameraDrawsTheReflectingElementWithItsOwnSet) {
    ks::scene::IRenderWindowInfo offscreen;
    offscreen.width = 30;
    offscreen.height = 40;
    offscreen.renderPassInfo.colorAttachments.resize(1);
    offscreen.renderPassInfo.colorAttachments[0].format = ks::gfx::Format::RGBA8;
    ks::scene::Camera* textureCamera = makeCamera(root->createWindow(offscreen));
    ks::scene::Camera* windowCamera = makeCamera(root->getMainWindow());
    makePipeline();
    mirror(0.0F);
    renderFrame({textureCamera, windowCamera});

    // Per camera: the denoise step binds the element's set at 1 with its output at 14, then the
    // camera's render pass binds it at 2 and reads it at 13.
    const auto& bound = recorded().boundSetTextures;
    const auto& binds = recorded().setBinds;
    ASSERT_EQ(bound.size(), binds.size());
    std::vector<const ks::gfx::DescriptorSet*> denoised;
    std::vector<const ks::gfx::DescriptorSet*> drawn;
    std::vector<int> written;
    std::vector<int> read;
    for (size_t i = 0; i < bound.size(); ++i) {
        if (bound[i].rfind("set=1 ", 0) == 0 && boundTexture(bound[i], 14) >= 0) {
            denoised.push_back(binds[i].set);
            written.push_back(boundTexture(bound[i], 14));
        }
        if (drawn.size() < denoised.size() && bound[i].rfind("set=2 ", 0) == 0 &&
            boundTexture(bound[i], 13) >= 0) {
            drawn.push_back(binds[i].set);
            read.push_back(boundTexture(bound[i], 13));
        }
    }
    ASSERT_EQ(denoised.size(), 2U);
    EXPECT_NE(denoised[0], denoised[1]); // a set of each camera's own
    EXPECT_EQ(drawn, denoised);
    EXPECT_EQ(read, written);
    root->setRenderPipeline(new TestPipeline());
}

} // namespace
} // namespace kstest
