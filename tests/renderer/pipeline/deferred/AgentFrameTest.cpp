// The deferred frame behind the device agent, render thread on: a command buffer's commands
// run when the frame is flushed, while descriptor-set binds reach the backend at once.

#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/core/Root.h"
#include "kestrel/foundation/threading/MessageQueue.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/gfx-base/GFXFramebuffer.h"
#include "kestrel/renderer/gfx-proxy/DeviceAgent.h"
#include "kestrel/renderer/pipeline/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/deferred/DeferredPipeline.h"
#include "kestrel/renderer/pipeline/deferred/GbufferStage.h"
#include "kestrel/renderer/pipeline/deferred/LightingStage.h"
#include "kestrel/renderer/pipeline/deferred/MainFlow.h"
#include "kestrel/scene-graph/KSObject.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/RenderWindow.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"
#include "tests/renderer/pipeline/deferred/DeferredFixture.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/DeferredEffects.h"
#include "tests/support/render/SystemWindows.h"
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
    // Only the priority is set here. The position of this stage's two passes in the frame comes
    // from their insert points in render().
    explicit HoldAlbedoSizedTexture(ks::scene::Camera* camera) : _camera(camera) { setPriority(1); }
    void render(ks::scene::Camera* camera) override {
        // For the other camera no pass is added, so its G-buffer is free to use whatever the pool
        // offers.
        if (camera != _camera) return;
        ks::pipeline::RenderPipeline* pipeline = getPipeline();
        struct Data {
            TypedHandle<TextureResource> held;
        };
        // The usage, format and size have to equal those of the albedo target, because a texture
        // of another description would leave the pooled albedo texture free to be reused.
        ks::gfx::TextureInfo info;
        info.usage =
            ks::gfx::TextureUsageBit::COLOR_ATTACHMENT | ks::gfx::TextureUsageBit::INPUT_ATTACHMENT;
        info.format = ks::gfx::Format::RGBA8;
        info.width = pipeline->getWidth();
        info.height = pipeline->getHeight();
        // Insert point 90 puts this pass ahead of the G-buffer pass at 100. The setup lambda runs
        // inside addPass, which is why it may capture `info` by reference and why `first.held` is
        // already filled in below.
        const Data& first = pipeline->getFrameGraph().addPass<Data>(
            90, FrameGraph::internName("holdTake"),
            [&](ks::framegraph::GraphPassBuilder& builder, Data& data) {
                data.held = builder.create<TextureResource>(FrameGraph::internName("held"), info);
                // The handle returned by write replaces the created one, so the later read depends
                // on this pass having written the texture.
                data.held = builder.write(data.held, TargetAttachment::Descriptor());
                builder.sideEffect();
            },
            [](const Data&, const ks::framegraph::PassResources&) {});
        // Copied out of the first pass's data, so the second setup lambda does not rely on that
        // reference while another pass is being added.
        const TypedHandle<TextureResource> held = first.held;
        // Insert point 250 comes after the lighting pass at 200. Reading the texture here
        // stretches its lifetime over 100 and 200, and the pool cannot hand it out in between.
        pipeline->getFrameGraph().addPass<Data>(
            250, FrameGraph::internName("holdRelease"),
            [&](ks::framegraph::GraphPassBuilder& builder, Data& data) {
                data.held = builder.read(held);
                // This pass writes nothing, so without the side effect the graph could cull it and
                // the texture would be released early.
                builder.sideEffect();
            },
            [](const Data&, const ks::framegraph::PassResources&) {});
    }

private:
    // Not owned and only compared by address; the fixture's `cameras` keeps the camera alive.
    ks::scene::Camera* _camera;
};

// Used both for the program library and for the effect's shader list, so the two agree on the name
// "p" that the effect's pass refers to.
ks::IShaderInfo opaqueProgram() {
    ks::IShaderInfo s;
    s.name = "p";
    s.hash = 500;
    s.glsl4 = {"vert", "frag", std::nullopt};
    return s;
}

class AgentFrameTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
        backend = new ks::gfx::test::RecordingDevice();
        backend->configure = [](ks::gfx::test::RecordingDevice& d) {
            d.capabilities().uboOffsetAlignment = 256;
        };
        agent = new ks::gfx::DeviceAgent(backend);
        ASSERT_TRUE(agent->initialize(ks::gfx::DeviceInfo()));
        // The test depends on commands being deferred to the render thread; run inline, each draw
        // would see its own camera's binds and the test would prove nothing.
        ASSERT_TRUE(agent->isMultithreaded());
        builtins = std::make_unique<ks::BuiltinResMgr>();
        builtins->initBuiltinRes();
        programLib = std::make_unique<ks::ProgramLib>();
        programLib->define(opaqueProgram());
        root = std::make_unique<ks::Root>(agent);
        mainSystemWindow();
        root->_initialize();
        // A placeholder that gives the root a pipeline until a test installs its own.
        ASSERT_TRUE(root->setRenderPipeline(new TestPipeline()));
        effects = registerDeferredEffects(*programLib);
        scene = new ks::scene::RenderScene();
    }
    void TearDown() override {
        for (auto& camera : cameras) camera->destroy();
        cameras.clear();
        models.clear();
        materials.clear();
        // The global asset registry was given this effect by addOpaqueModel, so it is taken out
        // before the reference is dropped. A test that adds no model leaves `effect` null.
        if (effect) ks::EffectAsset::remove(effect.get());
        effect = nullptr;
        removeDeferredEffects(effects);
        scene = nullptr;
        root.reset();
        programLib.reset();
        builtins.reset();
        // Runs before the agent is destroyed, so objects waiting for destruction can still release
        // their device resources.
        ks::KSObject::deferredDestroy();
        agent->destroy();
        delete agent;
        ScriptTest::TearDown();
    }

    // The returned pointer is borrowed: `cameras` holds the reference until TearDown destroys the
    // camera.
    ks::scene::Camera* makeCamera(ks::scene::RenderWindow* window) {
        IntrusivePtr<ks::Node> node = new ks::Node("eye");
        IntrusivePtr<ks::scene::Camera> camera = new ks::scene::Camera(agent);
        ks::scene::ICameraInfo info;
        info.name = "eye";
        info.node = node;
        info.window = window;
        camera->initialize(info);
        camera->attachToScene(scene);
        camera->setWindow(window);
        ks::geometry::Frustum frustum;
        // A fixed 20 by 20 box, 100 deep, whatever the window's size, so both cameras see the same
        // model. The model at z = -10 with half-extents of 1 spans -11 to -9 and lies well inside.
        ks::geometry::Frustum::createOrthographic(&frustum, 20.0F, 20.0F, 0.0F, 100.0F, ks::Mat4());
        camera->setFrustum(frustum);
        nodes.push_back(node);
        cameras.push_back(camera);
        return camera.get();
    }

    // The effect is registered with the library and as an asset before the material is
    // initialized, since the material looks up its program through them.
    void addOpaqueModel() {
        effect = new ks::EffectAsset();
        effect->setName("agent-opaque");
        effect->shaders = {opaqueProgram()};
        effect->techniques.resize(1);
        effect->techniques[0].passes.emplace_back().program = "p";
        programLib->registerEffect(effect);
        ks::EffectAsset::registerAsset(effect);
        IntrusivePtr<ks::Material> material = new ks::Material();
        ks::IMaterialInfo info;
        info.effectAsset = effect;
        material->initialize(info);
        materials.push_back(material);
        subMesh = new ks::RenderingSubMesh({}, {}, ks::gfx::PrimitiveMode::TRIANGLE_LIST);
        IntrusivePtr<ks::scene::Model> m = new ks::scene::Model();
        IntrusivePtr<ks::Node> node = new ks::Node("model");
        node->setPosition(0.0F, 0.0F, -10.0F);
        m->setNode(node);
        m->setTransform(node);
        m->createBoundingShape(ks::Vec3(-1.0F, -1.0F, -1.0F), ks::Vec3(1.0F, 1.0F, 1.0F));
        // Must follow the node's position and the bounding shape, from which the world bound used
        // for culling is computed.
        m->updateWorldBound();
        m->initSubModel(0, subMesh.get(), material);
        m->setEnabled(true);
        scene->addModel(m);
        nodes.push_back(node);
        models.push_back(m);
    }

    ks::gfx::test::RecordingDevice* backend{nullptr};
    ks::gfx::DeviceAgent* agent{nullptr};
    std::unique_ptr<ks::BuiltinResMgr> builtins;
    std::unique_ptr<ks::ProgramLib> programLib;
    std::unique_ptr<ks::Root> root;
    DeferredEffects effects;
    IntrusivePtr<ks::scene::RenderScene> scene;
    IntrusivePtr<ks::EffectAsset> effect;
    IntrusivePtr<ks::RenderingSubMesh> subMesh;
    std::vector<IntrusivePtr<ks::Node>> nodes;
    std::vector<IntrusivePtr<ks::scene::Camera>> cameras;
    std::vector<IntrusivePtr<ks::Material>> materials;
    std::vector<IntrusivePtr<ks::scene::Model>> models;
};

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
    // The window camera renders second. Without the hold it could be given the textures the first
    // camera had released, and equal binds would then be correct.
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

    // This is the backend's own command buffer, not the agent's, so it shows what really ran on
    // the render thread.
    auto& recorded =
        static_cast<ks::gfx::test::RecordingCommandBuffer&>(*backend->getCommandBuffer());
    // Drains the work queued during setup, so nothing is still writing to the record while it is
    // cleared.
    agent->getMessageQueue()->kickAndWait();
    recorded.boundSetTextures.clear();
    pipeline->render({textureCamera, windowCamera});
    // The record is filled on the render thread, so it may be read only after this wait.
    agent->getMessageQueue()->kickAndWait();

    std::vector<std::string> lightingSets;
    for (const std::string& bound : recorded.boundSetTextures) {
        // rfind at position 0 is a prefix test. The G-buffer draws bind set 1 too, and the prefix
        // leaves just the lighting binds, one per camera.
        if (bound.rfind("set=1 textures=0:", 0) == 0) lightingSets.push_back(bound);
    }
    // Fatal, because the next check indexes both entries.
    ASSERT_EQ(lightingSets.size(), 2U);
    // If both cameras shared one descriptor set, the second update would overwrite the first
    // before the flush and the two entries would be equal.
    EXPECT_NE(lightingSets[0], lightingSets[1]);
    // Takes the deferred pipeline off the root before TearDown releases the scene and the effects.
    root->setRenderPipeline(new TestPipeline());
}

} // namespace
} // namespace kstest
