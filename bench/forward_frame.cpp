// A whole forward-pipeline frame: 1000 models seen by 2 cameras of two windows, culled, queued,
// recorded on the recording device through the frame graph and submitted (ours), against the
// same frame's culling and queue filling and sorting alone, recording nothing (floor).

#include "bench/ScriptEngineMain.h"
#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/core/Root.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/pipeline/Define.h"
#include "kestrel/renderer/pipeline/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/PipelineStateManager.h"
#include "kestrel/renderer/pipeline/RenderFlow.h"
#include "kestrel/renderer/pipeline/RenderQueue.h"
#include "kestrel/renderer/pipeline/SceneCulling.h"
#include "kestrel/renderer/pipeline/forward/ForwardPipeline.h"
#include "kestrel/renderer/pipeline/forward/ForwardStage.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/SubModel.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/SystemWindows.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using ks::IntrusivePtr;

constexpr int MODEL_COUNT = 1000;

// A root with the forward pipeline on the recording device, two windows with a camera each and
// a scene of 1000 models (one opaque sub-model each) in front of both.
struct World {
    World() {
        ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
        device.configure = [](ks::gfx::test::RecordingDevice& d) {
            d.capabilities().uboOffsetAlignment = 256;
        };
        device.initialize(ks::gfx::DeviceInfo());
        builtins.initBuiltinRes();
        root = std::make_unique<ks::Root>(&device);
        kstest::mainSystemWindow(1280.0F, 720.0F).add(2, 0x1002, 640.0F, 360.0F);
        root->_initialize();
        forward = new ks::pipeline::ForwardPipeline();
        forward->initialize({});
        root->setRenderPipeline(forward.get());

        ks::IShaderInfo program;
        program.name = "opaque";
        program.hash = 904;
        program.glsl4 = {"vert", "frag", std::nullopt};
        effect = new ks::EffectAsset();
        effect->setName("bench-forward");
        effect->shaders = {program};
        effect->techniques.resize(1);
        effect->techniques[0].passes.emplace_back().program = "opaque";
        programLib.registerEffect(effect);
        material = new ks::Material();
        ks::IMaterialInfo info;
        info.effectAsset = effect;
        material->initialize(info);
        subMesh = new ks::RenderingSubMesh({}, {}, ks::gfx::PrimitiveMode::TRIANGLE_LIST);

        scene = new ks::scene::RenderScene();
        scene->initialize({"bench"});
        scene->activate();
        std::mt19937 random(7);
        std::uniform_real_distribution<float> across(-20.0F, 20.0F);
        std::uniform_real_distribution<float> deep(-80.0F, -10.0F);
        for (int i = 0; i < MODEL_COUNT; ++i) {
            IntrusivePtr<ks::scene::Model> model = new ks::scene::Model();
            model->initSubModel(0, subMesh.get(), material.get());
            IntrusivePtr<ks::Node> node = new ks::Node("m");
            node->setPosition(across(random), across(random), deep(random));
            model->setNode(node);
            model->setTransform(node);
            model->createBoundingShape(ks::Vec3(-1, -1, -1), ks::Vec3(1, 1, 1));
            model->updateWorldBound();
            model->setVisFlags(0xFFFFFFFFU);
            model->setEnabled(true);
            scene->addModel(model);
            nodes.push_back(node);
            models.push_back(model);
        }
        const std::vector<ks::scene::RenderWindow*> windows{
            root->getMainWindow(), root->createRenderWindowFromSystemWindow(2U)};
        for (ks::scene::RenderWindow* window : windows) {
            IntrusivePtr<ks::Node> eye = new ks::Node("eye");
            IntrusivePtr<ks::scene::Camera> camera = root->createCamera();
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
            frameCameras.push_back(camera.get());
        }
    }
    ~World() {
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
        root.reset();
        forward = nullptr;
        ks::pipeline::PipelineStateManager::destroyAll();
        device.destroy();
    }
    // The recording device keeps every command and call: forget them between frames.
    void forgetRecording() {
        auto* commands =
            static_cast<ks::gfx::test::RecordingCommandBuffer*>(device.getCommandBuffer());
        commands->commands.clear();
        commands->framebuffers.clear();
        ks::gfx::test::CallLog::clear();
    }

    ks::gfx::test::RecordingDevice device;
    ks::BuiltinResMgr builtins;
    ks::ProgramLib programLib;
    std::unique_ptr<ks::Root> root;
    IntrusivePtr<ks::pipeline::ForwardPipeline> forward;
    IntrusivePtr<ks::EffectAsset> effect;
    IntrusivePtr<ks::Material> material;
    IntrusivePtr<ks::RenderingSubMesh> subMesh;
    IntrusivePtr<ks::scene::RenderScene> scene;
    std::vector<IntrusivePtr<ks::Node>> nodes;
    std::vector<IntrusivePtr<ks::scene::Model>> models;
    std::vector<IntrusivePtr<ks::scene::Camera>> cameras;
    std::vector<ks::scene::Camera*> frameCameras;
};

World* gWorld = nullptr;

// The forward stage's queue work for one camera: every "default" pass into both queues, sorted.
size_t fillQueues(ks::pipeline::ForwardStage* stage, const ks::pipeline::PipelineSceneData* data) {
    auto& queues = stage->getRenderQueues();
    for (auto& queue : queues) queue->clear();
    for (const ks::pipeline::RenderObject& object : data->getRenderObjects()) {
        const auto& subModels = object.model->getSubModels();
        for (uint32_t i = 0; i < subModels.size(); ++i) {
            const auto& passes = subModels[i]->getPasses();
            for (uint32_t j = 0; passes && j < passes->size(); ++j) {
                if ((*passes)[j]->getPhase() != stage->getPhaseID()) continue;
                for (auto& queue : queues) queue->insertRenderPass(object, i, j);
            }
        }
    }
    size_t entries = 0;
    for (auto& queue : queues) {
        queue->sort();
        entries += queue->getQueue().size();
    }
    return entries;
}

void BM_ForwardFrame(benchmark::State& state, bool record) {
    World& world = *gWorld;
    ks::pipeline::ForwardPipeline* pipeline = world.forward.get();
    auto* stage = static_cast<ks::pipeline::ForwardStage*>(
        pipeline->getFlows().back()->getStages().front().get());
    size_t entries = 0;
    for (auto _ : state) {
        if (record) {
            pipeline->render(world.frameCameras);
        } else {
            entries = 0;
            for (ks::scene::Camera* camera : world.frameCameras) {
                ks::pipeline::validPunctualLightsCulling(pipeline, camera);
                ks::pipeline::sceneCulling(pipeline, camera);
                entries += fillQueues(stage, pipeline->getPipelineSceneData());
            }
            benchmark::DoNotOptimize(entries);
        }
        world.forgetRecording();
    }
    state.counters["objects"] =
        static_cast<double>(pipeline->getPipelineSceneData()->getRenderObjects().size());
}
BENCHMARK_CAPTURE(BM_ForwardFrame, floor, false)->Name("forward_frame_1000x2/floor");
BENCHMARK_CAPTURE(BM_ForwardFrame, ours, true)->Name("forward_frame_1000x2/ours");

} // namespace

int main(int argc, char** argv) {
    return ks::bench::runWithScriptEngineAndWorld(argc, argv, gWorld);
}
