/*
 * The constructor builds the device, the render core, the root and the pipeline, then a scene
 * whose models share one sub-mesh and one material, and last a camera for each window. render()
 * hands the same camera list to the pipeline and then lets finishFrame() wait for the agent's
 * queue, so the frame's work is complete when it returns. The destructor empties the intrusive
 * handles and the root by hand, because members are destroyed after its body, when the device is
 * already deleted.
 */
#pragma once

// A root with the forward pipeline on the Empty device (or the device agent over it), two windows
// with a camera each and a scene of one-pass opaque models spread in front of both: the frame a
// game with many models renders, for the frame benchmarks and the allocation test. Needs a
// running script engine (pass blocks are script buffers).

#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/foundation/threading/MessageQueue.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/gfx/proxy/DeviceAgent.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/pipeline/classic/RenderFlow.h"
#include "kestrel/renderer/pipeline/classic/forward/ForwardPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/RenderScene.h"
#include "tests/support/render/SystemWindows.h"

#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace kstest {

class ForwardFrameWorld {
public:
    ForwardFrameWorld(int modelCount, bool useAgent) {
        ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
        backend = new ks::gfx::EmptyDevice();
        // device names the outermost layer, the agent when there is one, so the code below works
        // the same way in both modes.
        if (useAgent) {
            agent = new ks::gfx::DeviceAgent(backend);
            device = agent;
        } else {
            device = backend;
        }
        device->initialize(ks::gfx::DeviceInfo());
        renderCore = std::make_unique<ks::RenderCore>(device);
        builtins.initBuiltinRes();
        root = std::make_unique<ks::Root>(device);
        // Window 2 is described here, before the root is initialised; the same id is passed to
        // createRenderWindowFromSystemWindow() below.
        mainSystemWindow(1280.0F, 720.0F).add(2, 0x1002, 640.0F, 360.0F);
        root->_initialize();
        forward = new ks::pipeline::ForwardPipeline();
        forward->initialize({});
        root->setRenderPipeline(forward.get());

        ks::IShaderInfo program;
        program.name = "opaque";
        program.hash = 904;
        program.glsl4 = {"vert", "frag", std::nullopt};
        effect = new ks::EffectAsset();
        effect->setName("forward-frame-world");
        effect->shaders = {program};
        effect->techniques.resize(1);
        // The pass names its shader by this string, which has to match program.name above.
        effect->techniques[0].passes.emplace_back().program = "opaque";
        programLib.registerEffect(effect);
        material = new ks::Material();
        ks::IMaterialInfo info;
        info.effectAsset = effect;
        material->initialize(info);
        subMesh = new ks::RenderingSubMesh({}, {}, ks::gfx::PrimitiveMode::TRIANGLE_LIST);

        scene = new ks::scene::RenderScene();
        scene->initialize({"forward-frame-world"});
        scene->activate();
        // The fixed seed gives one build the same positions in each run, so two measurements see
        // the same scene.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> across(-20.0F, 20.0F);
        // Depths lie on the negative z side of the eye nodes, which are left at their default
        // position. With the half-size of 1 used below, a model at z = -10 spans -11 to -9.
        std::uniform_real_distribution<float> deep(-80.0F, -10.0F);
        for (int i = 0; i < modelCount; ++i) {
            ks::IntrusivePtr<ks::scene::Model> model = new ks::scene::Model();
            model->initSubModel(0, subMesh.get(), material.get());
            ks::IntrusivePtr<ks::Node> node = new ks::Node("m");
            node->setPosition(across(random), across(random), deep(random));
            model->setNode(node);
            model->setTransform(node);
            model->createBoundingShape(ks::Vec3(-1, -1, -1), ks::Vec3(1, 1, 1));
            model->updateWorldBound();
            // All 32 bits are set here and in the cameras' visibility, so the two masks always
            // overlap and no model drops out because of them.
            model->setVisFlags(0xFFFFFFFFU);
            model->setEnabled(true);
            scene->addModel(model);
            nodes.push_back(node);
            models.push_back(model);
        }
        const std::vector<ks::scene::RenderWindow*> windows{
            root->getMainWindow(), root->createRenderWindowFromSystemWindow(2U)};
        for (ks::scene::RenderWindow* window : windows) {
            ks::IntrusivePtr<ks::Node> eye = new ks::Node("eye");
            ks::IntrusivePtr<ks::scene::Camera> camera = root->createCamera();
            ks::scene::ICameraInfo cameraInfo;
            cameraInfo.node = eye;
            cameraInfo.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE;
            cameraInfo.window = window;
            camera->initialize(cameraInfo);
            camera->setClearFlag(7);
            camera->setVisibility(0xFFFFFFFFU);
            camera->update(true);
            camera->attachToScene(scene);
            nodes.push_back(eye);
            cameras.push_back(camera);
            // Borrowed pointer: the handle in cameras keeps the object alive.
            frameCameras.push_back(camera.get());
        }
    }
    ~ForwardFrameWorld() {
        // Cameras go first, while the scene they are attached to still exists.
        for (auto& camera : cameras) camera->destroy();
        cameras.clear();
        frameCameras.clear();
        if (scene) scene->destroy();
        scene = nullptr;
        models.clear();
        nodes.clear();
        subMesh = nullptr;
        material = nullptr;
        effect = nullptr;
        // The root was given a bare pointer to the pipeline, so it goes first, while forward still
        // holds a reference.
        root.reset();
        forward = nullptr;
        renderCore.reset();
        device->destroy();
        delete device; // the agent deletes its backend
    }
    // The destructor deletes device through a raw pointer, so a copy would delete it twice.
    ForwardFrameWorld(const ForwardFrameWorld&) = delete;
    ForwardFrameWorld& operator=(const ForwardFrameWorld&) = delete;

    // One frame of the forward pipeline for both cameras.
    void render() {
        forward->render(frameCameras);
        finishFrame();
    }
    // Through the agent, a frame is done when the render thread ran it.
    void finishFrame() {
        // agent is null in the direct mode, where there is no queue to wait for.
        if (agent) agent->getMessageQueue()->kickAndWait();
    }

    ks::gfx::EmptyDevice* backend{nullptr};
    ks::gfx::DeviceAgent* agent{nullptr};
    ks::gfx::Device* device{nullptr};
    std::unique_ptr<ks::RenderCore> renderCore;
    ks::BuiltinResMgr builtins;
    ks::ProgramLib programLib;
    std::unique_ptr<ks::Root> root;
    ks::IntrusivePtr<ks::pipeline::ForwardPipeline> forward;
    ks::IntrusivePtr<ks::EffectAsset> effect;
    ks::IntrusivePtr<ks::Material> material;
    ks::IntrusivePtr<ks::RenderingSubMesh> subMesh;
    ks::IntrusivePtr<ks::scene::RenderScene> scene;
    std::vector<ks::IntrusivePtr<ks::Node>> nodes;
    std::vector<ks::IntrusivePtr<ks::scene::Model>> models;
    std::vector<ks::IntrusivePtr<ks::scene::Camera>> cameras;
    std::vector<ks::scene::Camera*> frameCameras;
};

} // namespace kstest
