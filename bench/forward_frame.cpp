// A whole forward-pipeline frame: 1000 models seen by 2 cameras of two windows, culled, queued,
// recorded through the frame graph and submitted (ours), on the Empty device, or with
// "--device=agent" through the device agent over it with the render thread on (wall time, each
// frame waited for). The baseline issues the same draws from arrays built beforehand: per camera
// a render pass begun over a framebuffer of the window's size, the camera's global set, and per
// queued sub-model its pipeline state, material and local sets, input assembler and draw; then
// the command buffer ended, flushed and submitted. The floor is the same frame's culling and
// queue filling and sorting alone, recording nothing: each camera culled on its own and the
// queues filled by a plain loop of insertPass calls (not the stage's kept model records).
// "heap_allocs/frame" counts operator new over one frame after warm-up and must read 0
// ("ALLOCATES" in the label otherwise). The "_octree" row is for information only: ours with
// the scene data's octree on, against the same baseline; every other row culls with the octree
// off. The "_turning" row is the judged one:
// ours with both cameras turning a tenth of a degree about the vertical each frame (back and forth
// within two degrees), so that depths and some of the models seen change from frame to frame and
// no frame's queues repeat the last, against the same draws from arrays built beforehand for each
// of those angles (the baseline turns its cameras too, so both sides update the same cameras).
// The static row, whose cameras never move, lets ours take its queues' kept results of the last
// frame: it is for information beside it.

#include "bench/HeapCounter.h"
#include "bench/ScriptEngineMain.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXQueue.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/classic/RenderFlow.h"
#include "kestrel/renderer/pipeline/classic/RenderQueue.h"
#include "kestrel/renderer/pipeline/classic/forward/ForwardPipeline.h"
#include "kestrel/renderer/pipeline/classic/forward/ForwardStage.h"
#include "kestrel/renderer/pipeline/common/PipelineDescriptions.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/renderer/pipeline/common/SceneCulling.h"
#include "kestrel/scene/Octree.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/SubModel.h"
#include "tests/support/render/ForwardFrameWorld.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using ks::IntrusivePtr;

constexpr int MODEL_COUNT = 1000;

bool gUseAgent = false;

// The shared forward-frame world (1000 models, two windows with a camera each) and the
// baseline's draws built from one of its frames.
struct World : kstest::ForwardFrameWorld {
    World() : ForwardFrameWorld(MODEL_COUNT, gUseAgent) {}

    struct Draw {
        ks::gfx::PipelineState* state;
        ks::gfx::DescriptorSet* materialSet;
        ks::gfx::DescriptorSet* localSet;
        ks::gfx::InputAssembler* inputAssembler;
    };
    using FrameDraws = std::vector<std::vector<Draw>>; // per camera
    FrameDraws cameraDraws;                            // the cameras at rest
    std::vector<FrameDraws> turningDraws;              // by turn, from -TURNS to TURNS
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
            ks::scene::SubModel* subModel = subModels[i].get();
            const auto& passes = subModel->getPasses();
            for (uint32_t j = 0; passes && j < passes->size(); ++j) {
                const ks::scene::Pass* pass = (*passes)[j].get();
                if (pass->getPhase() != stage->getPhaseID()) continue;
                for (auto& queue : queues) queue->insertPass(object, subModel, j, pass);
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

enum class Side { FLOOR, BASELINE, BASELINE_TURNING, OURS, OURS_OCTREE, OURS_TURNING };

// The turning cameras sweep -TURNS..TURNS tenths of a degree and back.
constexpr int TURNS = 20;

// The turn of the next frame, stepping by one and back at either end.
int nextTurn(int turn, int& step) {
    if (turn + step > TURNS || turn + step < -TURNS) step = -step;
    return turn + step;
}

// Turns both cameras to the angle (degrees about the vertical) and updates them.
void turnCameras(World& world, float degrees) {
    for (size_t k = 0; k != world.cameras.size(); ++k) {
        world.nodes[MODEL_COUNT + k]->setRotationFromEuler(0.0F, degrees, 0.0F);
        world.cameras[k]->update(true);
    }
}

// A colour and depth render pass with a framebuffer of the main window's size.
void buildFloorPass(World& world) {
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
}

// Every camera's queued draws, as the cameras stand now, with their states for the floor's pass.
World::FrameDraws buildDraws(World& world) {
    ks::pipeline::ForwardPipeline* pipeline = world.forward.get();
    auto* stage = static_cast<ks::pipeline::ForwardStage*>(
        pipeline->getFlows().back()->getStages().front().get());
    World::FrameDraws frameDraws;
    for (ks::scene::Camera* camera : world.frameCameras) {
        ks::pipeline::validPunctualLightsCulling(pipeline->getPipelineSceneData(), camera);
        ks::pipeline::sceneCulling(pipeline->getPipelineSceneData(), camera);
        fillQueues(stage, pipeline->getPipelineSceneData());
        auto& draws = frameDraws.emplace_back();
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
    return frameDraws;
}

void buildAllDraws(World& world) {
    buildFloorPass(world);
    world.cameraDraws = buildDraws(world);
    for (int turn = -TURNS; turn <= TURNS; ++turn) {
        turnCameras(world, static_cast<float>(turn) * 0.1F);
        world.turningDraws.push_back(buildDraws(world));
    }
    turnCameras(world, 0.0F);
}

// The same draws from the arrays: what the forward pass records, without culling, queues,
// frame graph or state look-ups.
void issueDraws(World& world, const World::FrameDraws& frameDraws) {
    ks::pipeline::ForwardPipeline* pipeline = world.forward.get();
    ks::gfx::CommandBuffer* cmd = pipeline->getCommandBuffers()[0];
    const ks::gfx::Rect area{0, 0, 1280, 720};
    const ks::gfx::Color clear{0.0F, 0.0F, 0.0F, 1.0F};
    const uint32_t cameraOffset = 0;
    cmd->begin(nullptr, 0, nullptr);
    for (const auto& draws : frameDraws) {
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

// Switches the scene data's octree on or off; switched on, it takes in the scene's models.
void setOctreeEnabled(World& world, bool enabled) {
    ks::scene::Octree* octree = world.forward->getPipelineSceneData()->getOctree();
    if (octree == nullptr || octree->isEnabled() == enabled) return;
    ks::scene::OctreeInfo info;
    info.setEnabled(enabled);
    octree->initialize(info);
    world.scene->activate();
}

void BM_ForwardFrame(benchmark::State& state, Side side) {
    World& world = *gWorld;
    ks::pipeline::ForwardPipeline* pipeline = world.forward.get();
    auto* stage = static_cast<ks::pipeline::ForwardStage*>(
        pipeline->getFlows().back()->getStages().front().get());
    setOctreeEnabled(world, false);
    if (world.cameraDraws.empty()) buildAllDraws(world);
    setOctreeEnabled(world, side == Side::OURS_OCTREE);
    size_t entries = 0;
    int turn = 0;
    int step = 1;
    const auto frame = [&] {
        switch (side) {
        case Side::OURS:
        case Side::OURS_OCTREE: pipeline->render(world.frameCameras); break;
        case Side::OURS_TURNING:
            turn = nextTurn(turn, step);
            turnCameras(world, static_cast<float>(turn) * 0.1F);
            pipeline->render(world.frameCameras);
            break;
        case Side::BASELINE: issueDraws(world, world.cameraDraws); break;
        case Side::BASELINE_TURNING:
            turn = nextTurn(turn, step);
            turnCameras(world, static_cast<float>(turn) * 0.1F);
            issueDraws(world, world.turningDraws[static_cast<size_t>(turn + TURNS)]);
            break;
        case Side::FLOOR:
            entries = 0;
            for (ks::scene::Camera* camera : world.frameCameras) {
                ks::pipeline::validPunctualLightsCulling(pipeline->getPipelineSceneData(), camera);
                ks::pipeline::sceneCulling(pipeline->getPipelineSceneData(), camera);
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
    if (side != Side::BASELINE && side != Side::BASELINE_TURNING && side != Side::FLOOR &&
        perFrame != 0) {
        state.SetLabel("ALLOCATES after warm-up");
    }
    setOctreeEnabled(world, false);
    if (side == Side::OURS_TURNING || side == Side::BASELINE_TURNING) turnCameras(world, 0.0F);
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
    if (!gUseAgent) {
        // Beside the main row, never instead of it.
        benchmark::RegisterBenchmark((name + "_octree/baseline").c_str(), BM_ForwardFrame,
                                     Side::BASELINE);
        benchmark::RegisterBenchmark((name + "_octree/ours").c_str(), BM_ForwardFrame,
                                     Side::OURS_OCTREE);
        benchmark::RegisterBenchmark((name + "_turning/baseline").c_str(), BM_ForwardFrame,
                                     Side::BASELINE_TURNING);
        benchmark::RegisterBenchmark((name + "_turning/ours").c_str(), BM_ForwardFrame,
                                     Side::OURS_TURNING);
    }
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
