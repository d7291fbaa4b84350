#pragma once

// A render root behind the device agent with the render thread on, over a recording backend:
// the backend's command buffer runs a frame's commands when the frame is flushed, while
// descriptor-set binds reach the backend at once. With a running script engine (pass blocks
// are script buffers), the built-in textures, the classic program library, system window 1
// and a render scene for cameras and models.

#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/threading/MessageQueue.h"
#include "kestrel/gfx/proxy/DeviceAgent.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/KSObject.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/RenderWindow.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kstest {

class AgentRootTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
        backend = new ks::gfx::test::RecordingDevice();
        backend->configure = [](ks::gfx::test::RecordingDevice& d) {
            d.capabilities().uboOffsetAlignment = 256;
            d.setFeature(ks::gfx::Feature::COMPUTE_SHADER, true);
        };
        agent = new ks::gfx::DeviceAgent(backend);
        ASSERT_TRUE(agent->initialize(ks::gfx::DeviceInfo()));
        ASSERT_TRUE(agent->isMultithreaded());
        renderCore = std::make_unique<ks::RenderCore>(agent);
        builtins = std::make_unique<ks::BuiltinResMgr>();
        builtins->initBuiltinRes();
        programLib = std::make_unique<ks::ProgramLib>();
        root = std::make_unique<ks::Root>(agent);
        mainSystemWindow();
        root->_initialize();
        ASSERT_TRUE(root->setRenderPipeline(new TestPipeline()));
        scene = new ks::scene::RenderScene();
    }
    void TearDown() override {
        if (root) root->setRenderPipeline(new TestPipeline());
        for (auto& camera : cameras) camera->destroy();
        cameras.clear();
        models.clear();
        releaseAssets();
        scene = nullptr;
        root.reset();
        programLib.reset();
        builtins.reset();
        ks::KSObject::deferredDestroy();
        renderCore.reset();
        agent->destroy();
        delete agent;
        ScriptTest::TearDown();
    }

    // What a fixture made for its models (materials, effects), released after the models and
    // before the scene and the root.
    virtual void releaseAssets() {}

    // Waits until the render thread ran everything sent so far.
    void drainRenderThread() { agent->getMessageQueue()->kickAndWait(); }

    // A camera at the origin looking down -z through a 20 x 20 x 100 box, drawing into `window`.
    ks::scene::Camera* makeCamera(ks::scene::RenderWindow* window) {
        ks::IntrusivePtr<ks::Node> node = new ks::Node("eye");
        ks::IntrusivePtr<ks::scene::Camera> camera = new ks::scene::Camera(agent);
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

    // A model at `at` with one sub-model of the mesh and material, in the scene.
    ks::scene::Model* placeModel(ks::RenderingSubMesh* mesh, ks::Material* material,
                                 const ks::Vec3& at) {
        ks::IntrusivePtr<ks::scene::Model> m = new ks::scene::Model();
        ks::IntrusivePtr<ks::Node> node = new ks::Node("model");
        node->setPosition(at.x, at.y, at.z);
        m->setNode(node);
        m->setTransform(node);
        m->createBoundingShape(ks::Vec3(-1.0F, -1.0F, -1.0F), ks::Vec3(1.0F, 1.0F, 1.0F));
        m->updateWorldBound();
        m->initSubModel(0, mesh, material);
        m->setEnabled(true);
        scene->addModel(m);
        nodes.push_back(node);
        models.push_back(m);
        return m.get();
    }

    ks::gfx::test::RecordingDevice* backend{nullptr};
    ks::gfx::DeviceAgent* agent{nullptr};
    std::unique_ptr<ks::RenderCore> renderCore;
    std::unique_ptr<ks::BuiltinResMgr> builtins;
    std::unique_ptr<ks::ProgramLib> programLib;
    std::unique_ptr<ks::Root> root;
    ks::IntrusivePtr<ks::scene::RenderScene> scene;
    std::vector<ks::IntrusivePtr<ks::Node>> nodes;
    std::vector<ks::IntrusivePtr<ks::scene::Camera>> cameras;
    std::vector<ks::IntrusivePtr<ks::scene::Model>> models;
};

} // namespace kstest
