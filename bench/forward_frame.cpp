// A whole forward-pipeline frame: 1000 models seen by 2 cameras of two windows, culled, queued,
// recorded through the frame graph and submitted (ours), on the Empty device, or with
// "--device=agent" through the device agent over it with the render thread on (wall time, each
// frame waited for). The baseline issues the same draws from arrays built beforehand: per camera
// a render pass begun over a framebuffer of the window's size, the camera's global set, and per
// queued sub-model its pipeline state, material and local sets, input assembler and draw; then
// the command buffer ended, flushed and submitted. The floor is the same frame's culling and
// queue filling and sorting alone, recording nothing. "heap_allocs/frame" counts operator new
// over one frame after warm-up and must read 0 ("ALLOCATES" in the label otherwise).

#include "bench/HeapCounter.h"
#include "bench/ScriptEngineMain.h"
#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/core/Root.h"
#include "kestrel/foundation/threading/MessageQueue.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/gfx-base/GFXCommandBuffer.h"
#include "kestrel/renderer/gfx-base/GFXFramebuffer.h"
#include "kestrel/renderer/gfx-base/GFXInputAssembler.h"
#include "kestrel/renderer/gfx-base/GFXQueue.h"
#include "kestrel/renderer/gfx-base/GFXRenderPass.h"
#include "kestrel/renderer/gfx-base/GFXTexture.h"
#include "kestrel/renderer/gfx-null/EmptyDevice.h"
#include "kestrel/renderer/gfx-proxy/DeviceAgent.h"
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
#include "tests/support/render/SystemWindows.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using ks::IntrusivePtr;

constexpr int MODEL_COUNT = 1000;

bool gUseAgent = false;

// A root with the forward pipeline on the Empty device (or the agent over it), two windows with a
// camera each and a scene of 1000 models (one opaque sub-model each) in front of both.
struct World {
    World() {
        ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
        backend = new ks::gfx::EmptyDevice();
        if (gUseAgent) {
            agent = new ks::gfx::DeviceAgent(backend);
            device = agent;
        } else {
            device = backend;
        }
        device->initialize(ks::gfx::DeviceInfo());
        builtins.initBuiltinRes();
        root = std::make_unique<ks::Root>(device);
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
        floorFramebuffer = nullptr;
        floorRenderPass = nullptr;
        floorTextures.clear();
        root.reset();
        forward = nullptr;
        ks::pipeline::PipelineStateManager::destroyAll();
        device->destroy();
        delete device; // the agent deletes its backend
    }
    // Through the agent, a frame is done when the render thread ran it.
    void finishFrame() {
        if (agent) agent->getMessageQueue()->kickAndWait();
    }

    ks::gfx::EmptyDevice* backend{nullptr};
    ks::gfx::DeviceAgent* agent{nullptr};
    ks::gfx::Device* device{nullptr};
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
    // The baseline's draws, built from one frame's queues.
    struct Draw {
        ks::gfx::PipelineState* state;
        ks::gfx::DescriptorSet* materialSet;
        ks::gfx::DescriptorSet* localSet;
        ks::gfx::InputAssembler* inputAssembler;
    };
    std::vector<std::vector<Draw>> cameraDraws;
    std::vector<IntrusivePtr<ks::gfx::Texture>> floorTextures;
    IntrusivePtr<ks::gfx::RenderPass> floorRenderPass;
    IntrusivePtr<ks::gfx::Framebuffer> floorFramebuffer;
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

enum class Side { FLOOR, BASELINE, OURS };

// A colour and depth render pass with a framebuffer of the main window's size, and every
// camera's queued draws with their states for it.
void buildDraws(World& world) {
    ks::pipeline::ForwardPipeline* pipeline = world.forward.get();
    auto* stage = static_cast<ks::pipeline::ForwardStage*>(
        pipeline->getFlows().back()->getStages().front().get());
    ks::gfx::Device* device = world.device;
    ks::gfx::RenderPassInfo passInfo;
    ks::gfx::ColorAttachment color;
    color.format = ks::gfx::Format::RGBA8;
    passInfo.colorAttachments.push_back(color);
    passInfo.depthStencilAttachment.format = ks::gfx::Format::DEPTH_STENCIL;
    world.floorRenderPass = device->createRenderPass(passInfo);
    ks::gfx::TextureInfo colorInfo;
    colorInfo.usage = ks::gfx::TextureUsageBit::COLOR_ATTACHMENT;
    colorInfo.format = ks::gfx::Format::RGBA8;
    colorInfo.width = 1280;
    colorInfo.height = 720;
    ks::gfx::TextureInfo depthInfo = colorInfo;
    depthInfo.usage = ks::gfx::TextureUsageBit::DEPTH_STENCIL_ATTACHMENT;
    depthInfo.format = ks::gfx::Format::DEPTH_STENCIL;
    world.floorTextures.emplace_back(device->createTexture(colorInfo));
    world.floorTextures.emplace_back(device->createTexture(depthInfo));
    ks::gfx::FramebufferInfo fbInfo;
    fbInfo.renderPass = world.floorRenderPass.get();
    fbInfo.colorTextures = {world.floorTextures[0].get()};
    fbInfo.depthStencilTexture = world.floorTextures[1].get();
    world.floorFramebuffer = device->createFramebuffer(fbInfo);
    for (ks::scene::Camera* camera : world.frameCameras) {
        ks::pipeline::validPunctualLightsCulling(pipeline, camera);
        ks::pipeline::sceneCulling(pipeline, camera);
        fillQueues(stage, pipeline->getPipelineSceneData());
        auto& draws = world.cameraDraws.emplace_back();
        for (const auto& entry : stage->getRenderQueues()[0]->getQueue()) {
            ks::scene::SubModel* subModel = entry.subModel;
            ks::scene::Pass* pass = subModel->getPass(entry.passIndex);
            ks::gfx::InputAssembler* ia = subModel->getInputAssembler();
            if (pass == nullptr || ia == nullptr) continue;
            ks::gfx::PipelineState* state =
                ks::pipeline::PipelineStateManager::getOrCreatePipelineState(
                    pass, subModel->getShader(entry.passIndex), ia, world.floorRenderPass.get(), 0);
            if (state == nullptr) continue;
            draws.push_back({state, pass->getDescriptorSet(), subModel->getDescriptorSet(), ia});
        }
    }
}

// The same draws from the arrays: what the forward pass records, without culling, queues,
// frame graph or state look-ups.
void issueDraws(World& world) {
    ks::pipeline::ForwardPipeline* pipeline = world.forward.get();
    ks::gfx::CommandBuffer* cmd = pipeline->getCommandBuffers()[0];
    const ks::gfx::Rect area{0, 0, 1280, 720};
    const ks::gfx::Color clear{0.0F, 0.0F, 0.0F, 1.0F};
    const uint32_t cameraOffset = 0;
    cmd->begin(nullptr, 0, nullptr);
    for (const auto& draws : world.cameraDraws) {
        cmd->beginRenderPass(world.floorRenderPass.get(), world.floorFramebuffer.get(), area,
                             &clear, 1.0F, 0, nullptr, 0);
        cmd->bindDescriptorSet(0, pipeline->getDescriptorSet(), 1, &cameraOffset);
        for (const World::Draw& draw : draws) {
            cmd->bindPipelineState(draw.state);
            cmd->bindDescriptorSet(1, draw.materialSet, 0, nullptr);
            cmd->bindDescriptorSet(2, draw.localSet, 0, nullptr);
            cmd->bindInputAssembler(draw.inputAssembler);
            cmd->draw(draw.inputAssembler->getDrawInfo());
        }
        cmd->endRenderPass();
    }
    cmd->end();
    world.device->flushCommands(pipeline->getCommandBuffers());
    world.device->getQueue()->submit(pipeline->getCommandBuffers().data(), 1);
}

void BM_ForwardFrame(benchmark::State& state, Side side) {
    World& world = *gWorld;
    ks::pipeline::ForwardPipeline* pipeline = world.forward.get();
    auto* stage = static_cast<ks::pipeline::ForwardStage*>(
        pipeline->getFlows().back()->getStages().front().get());
    if (world.cameraDraws.empty()) buildDraws(world);
    size_t entries = 0;
    const auto frame = [&] {
        switch (side) {
        case Side::OURS: pipeline->render(world.frameCameras); break;
        case Side::BASELINE: issueDraws(world); break;
        case Side::FLOOR:
            entries = 0;
            for (ks::scene::Camera* camera : world.frameCameras) {
                ks::pipeline::validPunctualLightsCulling(pipeline, camera);
                ks::pipeline::sceneCulling(pipeline, camera);
                entries += fillQueues(stage, pipeline->getPipelineSceneData());
            }
            benchmark::DoNotOptimize(entries);
            break;
        }
        world.finishFrame();
    };
    for (int i = 0; i != 3; ++i) frame(); // warm-up
    const uint64_t before = allocationCount.load(std::memory_order_relaxed);
    frame();
    const uint64_t perFrame = allocationCount.load(std::memory_order_relaxed) - before;
    for (auto _ : state) frame();
    size_t draws = 0;
    for (const auto& list : world.cameraDraws) draws += list.size();
    state.counters["objects"] =
        static_cast<double>(pipeline->getPipelineSceneData()->getRenderObjects().size());
    state.counters["draws"] = static_cast<double>(draws);
    state.counters["heap_allocs/frame"] = static_cast<double>(perFrame);
    if (side == Side::OURS && perFrame != 0) state.SetLabel("ALLOCATES after warm-up");
}

void registerAll() {
    const char* stem = gUseAgent ? "forward_frame_1000x2_agent" : "forward_frame_1000x2";
    const std::string name(stem);
    auto* floor =
        benchmark::RegisterBenchmark((name + "/floor").c_str(), BM_ForwardFrame, Side::FLOOR);
    auto* baseline =
        benchmark::RegisterBenchmark((name + "/baseline").c_str(), BM_ForwardFrame, Side::BASELINE);
    auto* ours =
        benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_ForwardFrame, Side::OURS);
    if (gUseAgent) {
        floor->UseRealTime();
        baseline->UseRealTime();
        ours->UseRealTime();
    }
}

} // namespace

int main(int argc, char** argv) {
    // "--device=agent" is ours, not Google Benchmark's: take it out before the library reads.
    int kept = 0;
    for (int i = 0; i != argc; ++i) {
        if (std::strcmp(argv[i], "--device=agent") == 0) {
            gUseAgent = true;
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    registerAll();
    return ks::bench::runWithScriptEngineAndWorld(argc, argv, gWorld);
}
