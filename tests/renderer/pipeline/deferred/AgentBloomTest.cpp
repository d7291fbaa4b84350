// Bloom and post-process behind the device agent, render thread on: a command buffer's commands
// run when the frame is flushed, while descriptor-set binds reach the backend at once, so a set
// shared by two draws of a frame would show both the last bindings.

#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/core/Root.h"
#include "kestrel/foundation/threading/MessageQueue.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/gfx-proxy/DeviceAgent.h"
#include "kestrel/renderer/pipeline/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/deferred/DeferredPipeline.h"
#include "kestrel/scene-graph/KSObject.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/RenderWindow.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"
#include "tests/renderer/pipeline/deferred/DeferredFixture.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/DeferredEffects.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kstest {
namespace {

ks::IShaderInfo opaqueProgram() {
    ks::IShaderInfo s;
    s.name = "p";
    s.hash = 500;
    s.glsl4 = {"vert", "frag", std::nullopt};
    return s;
}

class AgentBloomTest : public ScriptTest {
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
        ASSERT_TRUE(agent->isMultithreaded());
        builtins = std::make_unique<ks::BuiltinResMgr>();
        builtins->initBuiltinRes();
        programLib = std::make_unique<ks::ProgramLib>();
        programLib->define(opaqueProgram());
        root = std::make_unique<ks::Root>(agent);
        mainSystemWindow();
        root->_initialize();
        ASSERT_TRUE(root->setRenderPipeline(new TestPipeline()));
        effects = registerDeferredEffects(*programLib);
        scene = new ks::scene::RenderScene();
    }
    void TearDown() override {
        if (root) root->setRenderPipeline(new TestPipeline());
        for (auto& camera : cameras) camera->destroy();
        cameras.clear();
        models.clear();
        materials.clear();
        if (effect) ks::EffectAsset::remove(effect.get());
        effect = nullptr;
        removeDeferredEffects(effects);
        scene = nullptr;
        root.reset();
        programLib.reset();
        builtins.reset();
        ks::KSObject::deferredDestroy();
        agent->destroy();
        delete agent;
        ScriptTest::TearDown();
    }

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
        ks::geometry::Frustum::createOrthographic(&frustum, 20.0F, 20.0F, 0.0F, 100.0F, ks::Mat4());
        camera->setFrustum(frustum);
        nodes.push_back(node);
        cameras.push_back(camera);
        return camera.get();
    }

    void addOpaqueModel() {
        effect = new ks::EffectAsset();
        effect->setName("agent-bloom-opaque");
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
