/*
 * Brings up a whole engine root over the agent and gives tests two ways to fill its scene,
 * makeCamera and addModel. What these create is kept in the fixture's lists, so the bare pointers
 * they return stay valid until TearDown. A simple TestPipeline is installed at both ends of a
 * test, leaving the test free to set its own pipeline in between. TearDown then lets go of scene
 * content first, the root and its libraries next, and the agent last.
 */
#pragma once

// A deferred-pipeline fixture behind the device agent with the render thread on, over a
// recording backend: the backend's command buffer runs a frame's commands when the frame is
// flushed, while descriptor-set binds reach the backend at once.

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

// The one shader that the models' effects use. Passes refer to it by the name "p", so the name
// here and in addModel must agree.
inline ks::IShaderInfo opaqueProgram() {
    ks::IShaderInfo s;
    s.name = "p";
    s.hash = 500;
    s.glsl4 = {"vert", "frag", std::nullopt};
    return s;
}

class AgentDeferredTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
        backend = new ks::gfx::test::RecordingDevice();
        // Has to be assigned before the agent is initialized, so that the limits and the compute
        // feature are in place for the set-up that follows.
        backend->configure = [](ks::gfx::test::RecordingDevice& d) {
            d.capabilities().uboOffsetAlignment = 256;
            d.setFeature(ks::gfx::Feature::COMPUTE_SHADER, true);
        };
        agent = new ks::gfx::DeviceAgent(backend);
        ASSERT_TRUE(agent->initialize(ks::gfx::DeviceInfo()));
        // Without the render thread, commands would not be deferred, and the tests would no longer
        // cover the timing they are meant for.
        ASSERT_TRUE(agent->isMultithreaded());
        builtins = std::make_unique<ks::BuiltinResMgr>();
        builtins->initBuiltinRes();
        programLib = std::make_unique<ks::ProgramLib>();
        // Defined before any effect is registered, because the effects that addModel makes name
        // this program.
        programLib->define(opaqueProgram());
        root = std::make_unique<ks::Root>(agent);
        mainSystemWindow();
        root->_initialize();
        ASSERT_TRUE(root->setRenderPipeline(new TestPipeline()));
        effects = registerDeferredEffects(*programLib);
        scene = new ks::scene::RenderScene();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a failed ASSERT in SetUp, when root may still be
        // null. Swapping the pipeline first takes the test's own one off the root while the
        // cameras and models still exist.
        if (root) root->setRenderPipeline(new TestPipeline());
        for (auto& camera : cameras) camera->destroy();
        cameras.clear();
        models.clear();
        materials.clear();
        // The effect registry is reached through static calls and outlives the fixture, so an
        // entry left in it would be seen by later tests.
        for (auto& fx : modelEffects) ks::EffectAsset::remove(fx.get());
        modelEffects.clear();
        removeDeferredEffects(effects);
        scene = nullptr;
        root.reset();
        programLib.reset();
        builtins.reset();
        // Runs pending object destruction while the agent still exists, since those objects may
        // hold graphics resources made by it.
        ks::KSObject::deferredDestroy();
        agent->destroy();
        delete agent;
        ScriptTest::TearDown();
    }

    // The frustum is set by hand from fixed numbers, so what the camera sees does not depend on
    // the window's size. Its depth runs from 0 to 100, and a model at the default place, 10 away
    // with a box reaching from 9 to 11, falls inside. The returned pointer is owned by `cameras`.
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

    void addOpaqueModel() { addModel({"default"}); }

    // A model at `at` whose one sub-model has a material of one pass per phase given.
    ks::scene::Model* addModel(const std::vector<std::string>& phases,
                               const ks::Vec3& at = ks::Vec3(0.0F, 0.0F, -10.0F)) {
        IntrusivePtr<ks::EffectAsset> fx = new ks::EffectAsset();
        // The number of effects so far keeps names distinct: the first model gets
        // "agent-deferred-fx0", the second "agent-deferred-fx1". This holds because each effect
        // joins modelEffects below and none leaves before TearDown.
        fx->setName("agent-deferred-fx" + std::to_string(modelEffects.size()));
        fx->shaders = {opaqueProgram()};
        fx->techniques.resize(1);
        // Passes follow the order of `phases`, so pass i of the material belongs to phases[i]. An
        // empty list gives a technique with no passes.
        for (const std::string& phase : phases) {
            auto& pass = fx->techniques[0].passes.emplace_back();
            pass.program = "p";
            pass.phase = phase;
        }
        // The effect is made known to the program library and the asset registry before a material
        // is initialized from it.
        programLib->registerEffect(fx);
        ks::EffectAsset::registerAsset(fx);
        modelEffects.push_back(fx);
        IntrusivePtr<ks::Material> material = new ks::Material();
        ks::IMaterialInfo info;
        info.effectAsset = fx;
        material->initialize(info);
        materials.push_back(material);
        // Created by the first model and shared by the later ones; it has no vertex buffers or
        // attributes, as the backend only records.
        if (!subMesh) {
            subMesh = new ks::RenderingSubMesh({}, {}, ks::gfx::PrimitiveMode::TRIANGLE_LIST);
        }
        IntrusivePtr<ks::scene::Model> m = new ks::scene::Model();
        IntrusivePtr<ks::Node> node = new ks::Node("model");
        // The position and the local box must both be set before updateWorldBound, which derives
        // the world box from them. A box computed earlier would sit at the wrong place for
        // culling.
        node->setPosition(at.x, at.y, at.z);
        m->setNode(node);
        m->setTransform(node);
        m->createBoundingShape(ks::Vec3(-1.0F, -1.0F, -1.0F), ks::Vec3(1.0F, 1.0F, 1.0F));
        m->updateWorldBound();
        m->initSubModel(0, subMesh.get(), material);
        m->setEnabled(true);
        scene->addModel(m);
        nodes.push_back(node);
        models.push_back(m);
        // `models` holds the reference that keeps this pointer valid until TearDown clears the
        // list.
        return m.get();
    }

    ks::gfx::test::RecordingDevice* backend{nullptr};
    // Created with new in SetUp and deleted by hand in TearDown, after everything that was built
    // on it has been released there.
    ks::gfx::DeviceAgent* agent{nullptr};
    std::unique_ptr<ks::BuiltinResMgr> builtins;
    std::unique_ptr<ks::ProgramLib> programLib;
    std::unique_ptr<ks::Root> root;
    DeferredEffects effects;
    IntrusivePtr<ks::scene::RenderScene> scene;
    // Serves twice: its size numbers the effect names, and TearDown walks it to unregister each
    // effect.
    std::vector<IntrusivePtr<ks::EffectAsset>> modelEffects;
    IntrusivePtr<ks::RenderingSubMesh> subMesh;
    std::vector<IntrusivePtr<ks::Node>> nodes;
    std::vector<IntrusivePtr<ks::scene::Camera>> cameras;
    std::vector<IntrusivePtr<ks::Material>> materials;
    std::vector<IntrusivePtr<ks::scene::Model>> models;
};

} // namespace kstest
