// A scene built in native code, rendered by the forward pipeline through the render root on the
// recording device behind the device agent, its render thread running: what reaches the backend,
// in order.

#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderTexture.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/foundation/threading/MessageQueue.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/proxy/DeviceAgent.h"
#include "kestrel/gfx/proxy/SwapchainAgent.h"
#include "kestrel/renderer/pipeline/classic/PipelineUBO.h"
#include "kestrel/renderer/pipeline/classic/RenderFlow.h"
#include "kestrel/renderer/pipeline/classic/deferred/DeferredPipeline.h"
#include "kestrel/renderer/pipeline/classic/forward/ForwardPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/KSObject.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/DrawBatch2D.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/ReflectionProbe.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/RenderWindow.h"
#include "kestrel/scene/Scene.h"
#include "kestrel/scene/SceneGlobals.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/Skybox.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/DeferredEffects.h"
#include "tests/support/render/RenderCoreFixture.h"
#include "tests/support/render/SkyboxEffect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using ks::IntrusivePtr;
using ks::gfx::test::CallLog;
using ks::gfx::test::RecordingCommandBuffer;
using ks::gfx::test::RecordingDevice;
using Outline = std::vector<std::string>;

constexpr uint32_t SHADOW_MAP_SIZE = 256;

class ForwardFrameTest : public kstest::RenderCoreTest {
protected:
    // The render-core fixture's parts, but the root's device is an agent over the recording
    // backend with its render thread on.
    void SetUp() override {
        ScriptTest::SetUp();
        ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
        device = new RecordingDevice();
        device->configure = [](RecordingDevice& d) {
            d.capabilities().uboOffsetAlignment = 256;
            d.capabilities().maxFragmentUniformVectors = 1024;
            d.setFeature(ks::gfx::Feature::INSTANCED_ARRAYS, true);
        };
        agent = new ks::gfx::DeviceAgent(device);
        ASSERT_TRUE(agent->initialize(ks::gfx::DeviceInfo()));
        agent->setMultithreaded(true);
        ASSERT_TRUE(agent->isMultithreaded());
        renderCore = std::make_unique<ks::RenderCore>(agent);
        builtins = std::make_unique<ks::BuiltinResMgr>();
        builtins->initBuiltinRes();
        programLib = std::make_unique<ks::ProgramLib>();
        root = std::make_unique<ks::Root>(agent);
        kstest::mainSystemWindow(64.0F, 32.0F).add(2, 0x1002, 48.0F, 24.0F);
        root->_initialize();
        forward = new ks::pipeline::ForwardPipeline();
        forward->initialize({});
        capture([&] { ASSERT_TRUE(root->setRenderPipeline(forward.get())); });
        skyEffect = kstest::registerSkyboxEffect(*programLib);
        buildScene();
    }
    void TearDown() override {
        if (probe) probe->destroy();
        probe.reset();
        for (auto& camera : cameras) camera->destroy();
        cameras.clear();
        batch.reset();
        if (world) {
            world->getRenderScene()->unsetMainLight(sun);
            world->destroy();
        }
        world = nullptr;
        sun = nullptr;
        model = nullptr;
        material = nullptr;
        for (auto* effect : {modelEffect.get(), skyEffect.get()}) {
            if (effect) ks::EffectAsset::remove(effect);
        }
        modelEffect = nullptr;
        skyEffect = nullptr;
        subMesh = nullptr;
        uiInputAssembler = nullptr;
        root.reset();
        forward = nullptr;
        programLib.reset();
        builtins.reset();
        ks::KSObject::deferredDestroy();
        renderCore.reset();
        if (agent) {
            agent->destroy();
            delete agent; // deletes the backend too
        }
        agent = nullptr;
        device = nullptr;
        ScriptTest::TearDown();
    }

    // Scene globals with the sky and shadow maps on; a camera per window; a shadowing sun; one
    // model that casts shadows and bakes into probes; one UI batch; a planar probe.
    void buildScene() {
        world = new ks::Scene("world");
        ks::SceneGlobals* globals = world->getSceneGlobals();
        capture([&] {
            globals->getSkyboxInfo()->setEnabled(true);
            globals->getShadowsInfo()->setEnabled(true);
            globals->getShadowsInfo()->setType(ks::scene::Shadows::TYPE_SHADOW_MAP);
            globals->getShadowsInfo()->setShadowMapSize(static_cast<float>(SHADOW_MAP_SIZE));
            world->activate();
        });
        ks::scene::RenderScene* renderScene = world->getRenderScene();
        ASSERT_NE(renderScene, nullptr);

        const std::vector<ks::scene::RenderWindow*> windows{
            root->getMainWindow(), root->createRenderWindowFromSystemWindow(2U)};
        for (uint32_t i = 0; i < windows.size(); ++i) {
            ASSERT_NE(windows[i], nullptr);
            IntrusivePtr<ks::Node> eye = new ks::Node("eye");
            eye->setPosition(0.0F, 0.0F, 10.0F);
            world->addChild(eye);
            IntrusivePtr<ks::scene::Camera> camera = root->createCamera();
            ks::scene::ICameraInfo info;
            info.name = "eye" + std::to_string(i);
            info.node = eye;
            info.window = windows[i];
            info.priority = i;
            camera->initialize(info);
            camera->attachToScene(renderScene);
            camera->setClearFlag(14); // depth, stencil and sky
            camera->setVisibility(0xFFFFFFFFU);
            camera->setEnabled(true);
            cameras.push_back(camera);
        }

        sun = new ks::scene::DirectionalLight();
        IntrusivePtr<ks::Node> sunNode = new ks::Node("sun");
        world->addChild(sunNode);
        sun->setNode(sunNode);
        capture([&] {
            sun->setShadowEnabled(true);
            sun->setCSMLevel(1);
            sun->setShadowFixedArea(true);
        });
        renderScene->setMainLight(sun);

        modelEffect = new ks::EffectAsset();
        modelEffect->setName("forward-frame-fx");
        modelEffect->shaders = {program()};
        modelEffect->techniques.resize(1);
        for (const char* phase : {"default", "shadow-caster"}) {
            auto& pass = modelEffect->techniques[0].passes.emplace_back();
            pass.program = "p";
            pass.phase = phase;
        }
        programLib->registerEffect(modelEffect);
        ks::EffectAsset::registerAsset(modelEffect);
        material = new ks::Material();
        ks::IMaterialInfo materialInfo;
        materialInfo.effectAsset = modelEffect;
        capture([&] { material->initialize(materialInfo); });

        subMesh = new ks::RenderingSubMesh({}, {}, ks::gfx::PrimitiveMode::TRIANGLE_LIST);
        model = new ks::scene::Model();
        IntrusivePtr<ks::Node> body = new ks::Node("body");
        world->addChild(body);
        model->setNode(body);
        model->setTransform(body);
        model->createBoundingShape(ks::Vec3(-1.0F, -1.0F, -1.0F), ks::Vec3(1.0F, 1.0F, 1.0F));
        model->updateWorldBound();
        capture([&] { model->initSubModel(0, subMesh.get(), material); });
        model->setCastShadow(true);
        model->setBakeToReflectionProbe(true);
        model->setVisFlags(0xFFFFFFFFU);
        model->setEnabled(true);
        renderScene->addModel(model);

        // The batcher empties the scene's batches at the start of each frame: the UI batch comes
        // back just before rendering, as the batcher's own would.
        ks::gfx::InputAssemblerInfo iaInfo;
        iaInfo.attributes = {{"a_position", ks::gfx::Format::RGB32F}};
        uiInputAssembler = agent->createInputAssembler(iaInfo);
        batch = std::make_unique<ks::scene::DrawBatch2D>();
        batch->fillPass(material, nullptr, 0, nullptr);
        batch->setInputAssembler(uiInputAssembler);
        batch->setVisFlags(1);
        root->getBeforeRenderListeners().addEventListener(
            [this, renderScene](ks::Root* /*target*/, auto& /*event*/) {
                renderScene->appendBatch2D(batch.get());
            });

        probe = std::make_unique<ks::scene::ReflectionProbe>(1);
        probe->setProbeType(ks::scene::ReflectionProbe::PROBE_TYPE_PLANAR);
        IntrusivePtr<ks::Node> probeNode = new ks::Node("probe");
        IntrusivePtr<ks::Node> probeEye = new ks::Node("probeEye");
        world->addChild(probeNode);
        world->addChild(probeEye);
        capture([&] {
            probe->initialize(probeNode, probeEye);
            probe->setClearFlag(14); // the probe sees the sky
        });
        probe->enable();
        probe->setNeedRender(true);
    }

    // Runs one frame and waits until the render thread has run it.
    void runFrame() {
        recorded().clear();
        backendCommands().framebuffers.clear();
        CallLog::clear();
        capture([&] { root->frameMove(0.016F, ++frames); });
        agent->getMessageQueue()->kickAndWait();
    }

    RecordingCommandBuffer& backendCommands() const {
        return static_cast<RecordingCommandBuffer&>(*device->getCommandBuffer());
    }
    std::vector<std::string>& recorded() const { return backendCommands().commands; }

    // The frame as passes and draws: "shadow", "probe" and "forward WxH" passes, each with its
    // draws ("draw" from a queue, "ui" from the UI phase).
    Outline outline() const {
        Outline result;
        const std::vector<std::string>& commands = recorded();
        const std::string shadowArea =
            "area=0,0," + std::to_string(SHADOW_MAP_SIZE) + "x" + std::to_string(SHADOW_MAP_SIZE);
        for (size_t i = 0; i < commands.size(); ++i) {
            const std::string& command = commands[i];
            if (command.rfind("beginRenderPass", 0) == 0) {
                const bool graphPass =
                    i + 1 < commands.size() && commands[i + 1].rfind("setViewport", 0) == 0;
                if (command.find(shadowArea) != std::string::npos) {
                    result.push_back("shadow");
                } else if (graphPass) {
                    const size_t at = command.find("area=0,0,") + 9;
                    result.push_back("forward " + command.substr(at, command.find(' ', at) - at));
                } else {
                    result.push_back("probe");
                }
            } else if (command.rfind("draw", 0) == 0) {
                // Queues bind the local set before the input assembler; the UI phase after it.
                size_t ia = i;
                while (ia > 0 && commands[ia] != "bindInputAssembler") --ia;
                const bool ui = ia > 0 && commands[ia - 1] != "bindDescriptorSet set=2";
                result.push_back(ui ? "  ui" : "  draw");
            } else if (command == "endRenderPass") {
                result.push_back("end");
            }
        }
        return result;
    }

    ks::gfx::DeviceAgent* agent{nullptr};
    IntrusivePtr<ks::pipeline::ForwardPipeline> forward;
    IntrusivePtr<ks::EffectAsset> skyEffect;
    IntrusivePtr<ks::EffectAsset> modelEffect;
    IntrusivePtr<ks::Material> material;
    IntrusivePtr<ks::RenderingSubMesh> subMesh;
    IntrusivePtr<ks::Scene> world;
    IntrusivePtr<ks::scene::DirectionalLight> sun;
    IntrusivePtr<ks::scene::Model> model;
    IntrusivePtr<ks::gfx::InputAssembler> uiInputAssembler;
    std::unique_ptr<ks::scene::DrawBatch2D> batch;
    std::unique_ptr<ks::scene::ReflectionProbe> probe;
    std::vector<IntrusivePtr<ks::scene::Camera>> cameras;
    int32_t frames{0};
};

// Backend framebuffers of the frame's forward passes, in order.
std::vector<ks::gfx::Framebuffer*> forwardFramebuffers(const RecordingCommandBuffer& commands) {
    std::vector<ks::gfx::Framebuffer*> result;
    size_t pass = 0;
    for (size_t i = 0; i < commands.commands.size(); ++i) {
        if (commands.commands[i].rfind("beginRenderPass", 0) != 0) continue;
        const bool graphPass = i + 1 < commands.commands.size() &&
                               commands.commands[i + 1].rfind("setViewport", 0) == 0;
        if (graphPass) result.push_back(commands.framebuffers[pass]);
        ++pass;
    }
    return result;
}

TEST_F(ForwardFrameTest, EachCameraRendersShadowProbeAndForwardPassesThenTheFramePresents) {
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        runFrame();
        // Per camera, in priority order: the sun's shadow map with the model casting, the
        // planar probe's mirrored view with the sky, the forward pass with the sky, the model
        // and the UI.
        const Outline camera = {"shadow", "  draw", "end", "probe", "  draw", "end"};
        Outline expected = camera;
        expected.insert(expected.end(), {"forward 64x32", "  draw", "  draw", "  ui", "end"});
        expected.insert(expected.end(), camera.begin(), camera.end());
        expected.insert(expected.end(), {"forward 48x24", "  draw", "  draw", "  ui", "end"});
        EXPECT_EQ(outline(), expected);
        ASSERT_FALSE(recorded().empty());
        EXPECT_EQ(recorded().front(), "begin subpass=0");
        EXPECT_EQ(recorded().back(), "end");

        // The command buffer is submitted and the frame presented, on the render thread.
        Outline tail;
        for (const ks::gfx::test::Call& call : CallLog::snapshot()) {
            if (call.what == "Queue.submit 1" || call.what == "Device.present") {
                EXPECT_NE(call.thread, std::this_thread::get_id()) << call.what;
                tail.push_back(call.what);
            }
        }
        EXPECT_EQ(tail, (Outline{"Queue.submit 1", "Device.present"}));
    }
}

// The casters drawn into shadow maps over a frame's outline.
size_t shadowCasterDraws(const Outline& frame) {
    size_t draws = 0;
    bool inShadow = false;
    for (const std::string& line : frame) {
        if (line == "shadow") inShadow = true;
        if (line == "end") inShadow = false;
        if (inShadow && line == "  draw") ++draws;
    }
    return draws;
}

// A pipeline switched to draws what the scene's globals ask of it, shadows included, as the one
// the game started with: each camera's shadow map with the caster in it, after a switch to a new
// forward pipeline and on to a deferred one, without the game activating its globals again.
TEST_F(ForwardFrameTest, APipelineSwitchedToDrawsTheScenesShadowsAsTheFirstDid) {
    kstest::DeferredEffects effects = kstest::registerDeferredEffects(*programLib);
    runFrame();
    const Outline first = outline();
    ASSERT_EQ(shadowCasterDraws(first), 2U) << ::testing::PrintToString(first);

    IntrusivePtr<ks::pipeline::ForwardPipeline> next(new ks::pipeline::ForwardPipeline());
    next->initialize({});
    capture([&] { ASSERT_TRUE(root->setRenderPipeline(next.get())); });
    for (int i = 0; i < 2; ++i) {
        runFrame();
        EXPECT_EQ(outline(), first) << "forward frame " << i; // the sky is back as well
    }

    IntrusivePtr<ks::pipeline::DeferredPipeline> deferred(new ks::pipeline::DeferredPipeline());
    deferred->initialize({});
    capture([&] { ASSERT_TRUE(root->setRenderPipeline(deferred.get())); });
    for (int i = 0; i < 2; ++i) {
        runFrame();
        EXPECT_EQ(shadowCasterDraws(outline()), 2U)
            << "deferred frame " << i << ": " << ::testing::PrintToString(outline());
    }
    // The frame is the one the game gets by activating its scene again on the new pipeline.
    const Outline switched = outline();
    capture([&] { world->activate(); });
    runFrame();
    EXPECT_EQ(switched, outline());
    capture([&] { root->setRenderPipeline(forward.get()); });
    removeDeferredEffects(effects);
}

TEST_F(ForwardFrameTest, EachCameraDrawsIntoItsOwnWindowAtItsOwnCameraSlot) {
    runFrame();
    const std::vector<ks::gfx::Framebuffer*> targets = forwardFramebuffers(backendCommands());
    ASSERT_EQ(targets.size(), 2U);
    for (size_t i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(targets[i], nullptr);
        ASSERT_EQ(targets[i]->getColorTextures().size(), 1U);
        auto* swapchain =
            static_cast<ks::gfx::SwapchainAgent*>(cameras[i]->getWindow()->getSwapchain());
        // The forward output is the window's own swapchain image: presenting moves, not copies.
        EXPECT_EQ(targets[i]->getColorTextures()[0], swapchain->getActor()->getColorTexture());
    }
    EXPECT_EQ(targets[0]->getColorTextures()[0]->getWidth(), 64U);
    EXPECT_EQ(targets[1]->getColorTextures()[0]->getWidth(), 48U);
    EXPECT_NE(targets[0]->getDepthStencilTexture(), nullptr);
    EXPECT_EQ(targets[1]->getDepthStencilTexture()->getHeight(), 24U);
    EXPECT_TRUE(std::none_of(recorded().begin(), recorded().end(),
                             [](const std::string& c) { return c.rfind("blitTexture", 0) == 0; }));

    // Camera data by dynamic offset: the first camera's slot is 0, the second's one slot on.
    const std::string slot = std::to_string(forward->getPipelineUBO()->getAlignedCameraUBOSize());
    Outline binds;
    for (const std::string& command : recorded()) {
        if (command.rfind("bindDescriptorSet set=0", 0) == 0) binds.push_back(command.substr(24));
    }
    EXPECT_EQ(binds, (Outline{"0", "0", "0", "0", slot, slot, slot, slot}));
}

TEST_F(ForwardFrameTest, TheForwardPathUpdatesNoDescriptorSetWhileAFrameRecords) {
    // Behind the agent a frame's commands run when the frame is flushed, after every set update
    // made while it recorded: a set changed between two cameras would change the first camera's
    // draws too. Camera data goes by dynamic offset, so a steady frame commits no set.
    const auto setCalls = [] {
        Outline calls;
        for (const std::string& call : CallLog::names()) {
            if (call == "DescriptorSet.update" || call == "DescriptorSet.forceUpdate") {
                calls.push_back(call);
            }
        }
        return calls;
    };
    runFrame();
    EXPECT_FALSE(setCalls().empty()) << "the first frame binds the new shadow maps";
    runFrame();
    EXPECT_EQ(setCalls(), Outline{});
}

} // namespace
