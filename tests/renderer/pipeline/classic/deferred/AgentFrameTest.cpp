// The deferred frame behind the device agent, render thread on: a command buffer's commands
// run when the frame is flushed, while descriptor-set binds reach the backend at once.

#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/renderer/pipeline/classic/deferred/DeferredPipeline.h"
#include "kestrel/renderer/pipeline/classic/deferred/GbufferStage.h"
#include "kestrel/renderer/pipeline/classic/deferred/LightingStage.h"
#include "kestrel/renderer/pipeline/classic/deferred/MainFlow.h"
#include "kestrel/scene/RenderWindow.h"
#include "tests/renderer/pipeline/classic/deferred/AgentFixture.h"
#include "tests/renderer/pipeline/classic/deferred/DeferredFixture.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/TestPipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kstest {
namespace {

using ks::framegraph::FrameGraph;
using ks::framegraph::TargetAttachment;
using ks::framegraph::TextureResource;
using ks::framegraph::TypedHandle;

// For one camera, holds a texture of the albedo target's description from before the G-buffer
// pass until after the lighting pass, so that this camera's G-buffer comes from other pooled
// textures than the other camera's.
class HoldAlbedoSizedTexture final : public ks::pipeline::RenderStage {
public:
    explicit HoldAlbedoSizedTexture(ks::scene::Camera* camera) : _camera(camera) { setPriority(1); }
    void render(ks::scene::Camera* camera) override {
        if (camera != _camera) return;
        ks::pipeline::RenderPipeline* pipeline = getPipeline();
        struct Data {
            TypedHandle<TextureResource> held;
        };
        ks::gfx::TextureInfo info;
        info.usage =
            ks::gfx::TextureUsageBit::COLOR_ATTACHMENT | ks::gfx::TextureUsageBit::INPUT_ATTACHMENT;
        info.format = ks::gfx::Format::RGBA8;
        info.width = pipeline->getWidth();
        info.height = pipeline->getHeight();
        const Data& first = pipeline->getFrameGraph().addPass<Data>(
            90, FrameGraph::internName("holdTake"),
            [&](ks::framegraph::GraphPassBuilder& builder, Data& data) {
                data.held = builder.create<TextureResource>(FrameGraph::internName("held"), info);
                data.held = builder.write(data.held, TargetAttachment::Descriptor());
                builder.sideEffect();
            },
            [](const Data&, const ks::framegraph::PassResources&) {});
        const TypedHandle<TextureResource> held = first.held;
        pipeline->getFrameGraph().addPass<Data>(
            250, FrameGraph::internName("holdRelease"),
            [&](ks::framegraph::GraphPassBuilder& builder, Data& data) {
                data.held = builder.read(held);
                builder.sideEffect();
            },
            [](const Data&, const ks::framegraph::PassResources&) {});
    }

private:
    ks::scene::Camera* _camera;
};

using AgentFrameTest = AgentDeferredTest;

// Two cameras of different sizes (a render texture's and the window's) whose G-buffers are
// different textures: each lighting draw must sample its own camera's G-buffer when the frame
// runs, not the last camera's.
TEST_F(AgentFrameTest, EachCameraLightingDrawSamplesItsOwnGbuffer) {
    ks::scene::IRenderWindowInfo offscreen;
    offscreen.width = 40;
    offscreen.height = 20;
    offscreen.renderPassInfo.colorAttachments.resize(1);
    offscreen.renderPassInfo.colorAttachments[0].format = ks::gfx::Format::RGBA8;
    ks::scene::Camera* textureCamera = makeCamera(root->createWindow(offscreen));
    ks::scene::Camera* windowCamera = makeCamera(root->getMainWindow());

    IntrusivePtr<ks::pipeline::DeferredPipeline> pipeline(new ks::pipeline::DeferredPipeline());
    ks::pipeline::RenderFlowInfo flowInfo = ks::pipeline::MainFlow::getInitializeInfo();
    for (ks::pipeline::RenderStage* s : std::initializer_list<ks::pipeline::RenderStage*>{
             new ks::pipeline::GbufferStage(), new ks::pipeline::LightingStage()}) {
        flowInfo.stages.emplace_back(s);
    }
    flowInfo.stages[0]->initialize(ks::pipeline::GbufferStage::getInitializeInfo());
    flowInfo.stages[1]->initialize(ks::pipeline::LightingStage::getInitializeInfo());
    flowInfo.stages.emplace_back(new HoldAlbedoSizedTexture(windowCamera));
    flowInfo.stages.emplace_back(new PresentStage());
    IntrusivePtr<ks::pipeline::RenderFlow> flow(new ks::pipeline::MainFlow());
    flow->initialize(flowInfo);
    ks::pipeline::RenderPipelineInfo info;
    info.flows = {flow};
    pipeline->initialize(info);
    ASSERT_TRUE(root->setRenderPipeline(pipeline));
    scene->activate();
    addOpaqueModel();

    auto& recorded =
        static_cast<ks::gfx::test::RecordingCommandBuffer&>(*backend->getCommandBuffer());
    agent->getMessageQueue()->kickAndWait();
    recorded.boundSetTextures.clear();
    pipeline->render({textureCamera, windowCamera});
    agent->getMessageQueue()->kickAndWait();

    std::vector<std::string> lightingSets;
    for (const std::string& bound : recorded.boundSetTextures) {
        if (bound.rfind("set=1 textures=0:", 0) == 0) lightingSets.push_back(bound);
    }
    ASSERT_EQ(lightingSets.size(), 2U);
    EXPECT_NE(lightingSets[0], lightingSets[1]);
    root->setRenderPipeline(new TestPipeline());
}

} // namespace
} // namespace kstest
