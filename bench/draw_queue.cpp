// The executor's draw recording: `DrawQueue::record` of 5,000 sorted opaque draws (16 passes, 8
// meshes) on the null device, against the same commands (pipeline state, set 1, set 2, input
// assembler, draw) issued from arrays built beforehand. Ours looks up each draw's pipeline state
// in the state cache and reads the sub-model; the baseline only makes the calls.
// "heap_allocs_per_frame" counts the allocations of one steady `record`.

#include "bench/DrawWorld.h"
#include "bench/HeapCounter.h"
#include "bench/RatioReporter.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/renderer/render-graph/NativePipelineTypes.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/SubModel.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

namespace gfx = ks::gfx;
using ks::IntrusivePtr;

constexpr uint32_t DRAWS = 5'000;
constexpr uint32_t PASSES = 16;
constexpr uint32_t MESHES = 8;

// 5,000 one-pass sub-models queued as opaque draws and sorted as the culling sorts them; the
// baseline's arrays hold what each draw binds, in the same order.
struct World : ks::bench::DrawWorld<> {
    ks::render::DrawQueue queue;

    std::vector<gfx::PipelineState*> states;
    std::vector<gfx::DescriptorSet*> passSets;
    std::vector<gfx::DescriptorSet*> localSets;
    std::vector<gfx::InputAssembler*> assemblers;
    std::vector<gfx::DrawInfo> drawInfos;

    World() : DrawWorld(MESHES, PASSES, "bench-draws") {
        std::mt19937 random(71);
        std::uniform_real_distribution<float> depth(0.5F, 500.0F);
        for (uint32_t i = 0; i < DRAWS; ++i) {
            const uint32_t passIndex = random() % PASSES;
            ks::scene::SubModel* subModel =
                addSubModel(passes[passIndex].get(), meshes[random() % MESHES].get());
            ks::render::DrawEntry entry;
            entry.subModel = subModel;
            entry.sortKey = (passIndex % 4) << 16;
            entry.depth = depth(random);
            entry.shaderId = shader->getTypedID();
            queue.opaqueDraws.push_back(entry);
        }
        queue.sort();
        for (const auto& entry : queue.opaqueDraws) {
            const ks::scene::SubModel* subModel = entry.subModel;
            gfx::InputAssembler* ia = subModel->getInputAssembler();
            const ks::scene::Pass* pass = subModel->getPass(0);
            states.push_back(ks::pipeline::PipelineStateManager::getOrCreatePipelineState(
                pass, subModel->getShader(0), ia, renderPass.get(), 0));
            passSets.push_back(pass->getDescriptorSet());
            localSets.push_back(subModel->getDescriptorSet());
            assemblers.push_back(ia);
            drawInfos.push_back(ia->getDrawInfo());
        }
    }
    ~World() { queue = ks::render::DrawQueue(); }
};

World& world() {
    static World instance;
    return instance;
}

void BM_PrebuiltCalls(benchmark::State& state) {
    World& w = world();
    gfx::CommandBuffer* cmd = w.commandBuffer.get();
    for (auto _ : state) {
        for (uint32_t i = 0; i != DRAWS; ++i) {
            cmd->bindPipelineState(w.states[i]);
            cmd->bindDescriptorSet(1, w.passSets[i], 0, nullptr);
            cmd->bindDescriptorSet(2, w.localSets[i], 0, nullptr);
            cmd->bindInputAssembler(w.assemblers[i]);
            cmd->draw(w.drawInfos[i]);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * DRAWS));
}

void BM_Record(benchmark::State& state) {
    World& w = world();
    gfx::CommandBuffer* cmd = w.commandBuffer.get();
    w.queue.record(cmd, w.renderPass.get(), 0, 0x1);
    const uint64_t before = allocationCount.load();
    w.queue.record(cmd, w.renderPass.get(), 0, 0x1);
    const uint64_t perFrame = allocationCount.load() - before;
    for (auto _ : state) {
        w.queue.record(cmd, w.renderPass.get(), 0, 0x1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * DRAWS));
    state.counters["heap_allocs_per_frame"] = static_cast<double>(perFrame);
}

BENCHMARK(BM_PrebuiltCalls)->Name("draw_queue_record_5k/baseline");
BENCHMARK(BM_Record)->Name("draw_queue_record_5k/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
