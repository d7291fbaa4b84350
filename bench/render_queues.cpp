// The classic pipeline's per-camera queue work: 10k queue entries inserted, sorted and recorded
// against sorting the same keys in a plain vector, and 10k instanced sub-models merged into
// instanced items against recording them as 10k single draws.

#include "bench/DrawWorld.h"
#include "bench/RatioReporter.h"
#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/classic/RenderQueue.h"
#include "kestrel/renderer/pipeline/common/InstancedBuffer.h"
#include "kestrel/renderer/pipeline/common/PipelineDescriptions.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/SubModel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

namespace {

namespace gfx = ks::gfx;
using ks::IntrusivePtr;

constexpr uint32_t ENTRIES = 10'000;
constexpr uint32_t PASSES = 16;
constexpr uint32_t MESHES = 8;

// The null device with instanced arrays, which the instance-data path needs.
class BenchDevice final : public gfx::EmptyDevice {
public:
    void enableInstancing() {
        _features[static_cast<size_t>(gfx::Feature::INSTANCED_ARRAYS)] = true;
    }
};

// 10k models of one sub-model each on the null device: 16 passes of one phase, 8 meshes, random
// depths, sub-model priorities 0-3.
struct Scene : ks::bench::DrawWorld<BenchDevice> {
    std::vector<ks::pipeline::RenderObject> objects;
    // The same models at other random depths: a frame that differs from the one before.
    std::vector<ks::pipeline::RenderObject> movedObjects;

    Scene() : DrawWorld(MESHES, PASSES, "bench-queue") {
        for (uint32_t i = 0; i < PASSES; ++i) passes[i]->setPriority(i % 4);
        std::mt19937 random(53);
        std::uniform_real_distribution<float> depth(0.5F, 500.0F);
        for (uint32_t i = 0; i < ENTRIES; ++i) {
            ks::scene::Pass* pass = passes[random() % PASSES].get();
            ks::scene::SubModel* subModel = addSubModel(pass, meshes[random() % MESHES].get());
            subModel->setPriority(random() % 4);
            objects.push_back({depth(random), models.back().get()});
        }
        for (const auto& object : objects) movedObjects.push_back({depth(random), object.model});
    }
};

Scene& scene() {
    static Scene instance;
    return instance;
}

// Ours: the queue's whole camera step. Baseline: the same (hash, depth, shader) keys sorted in a
// plain vector by a tuple comparison. MOVING alternates two frames of different depths, so the
// queue never sees the entries it sorted last.
template <bool OURS, bool MOVING>
void BM_QueueFrame(benchmark::State& state) {
    Scene& s = scene();
    ks::pipeline::RenderQueueCreateInfo info;
    info.phases = s.phase;
    info.sortFunc = ks::pipeline::sortFuncForMode(0);
    ks::pipeline::RenderQueue queue(nullptr, info);
    using Key = std::tuple<uint32_t, float, uint32_t>;
    const std::vector<ks::pipeline::RenderObject>* frames[2] = {
        &s.objects, MOVING ? &s.movedObjects : &s.objects};
    std::vector<Key> keys[2];
    for (uint32_t f = 0; f != 2; ++f) {
        queue.clear();
        for (const auto& object : *frames[f]) {
            queue.insertRenderPass(object, 0, 0);
            const auto& e = queue.getQueue().back();
            keys[f].emplace_back(e.hash, e.depth, e.shaderID);
        }
    }
    std::vector<Key> work;
    uint32_t frame = 0;
    for (auto _ : state) {
        frame ^= 1U;
        if constexpr (OURS) {
            queue.clear();
            for (const auto& object : *frames[frame]) queue.insertRenderPass(object, 0, 0);
            queue.sort();
            queue.recordCommandBuffer(&s.device, s.renderPass.get(), s.commandBuffer.get());
            benchmark::DoNotOptimize(queue.getQueue().data());
        } else {
            work = keys[frame];
            std::sort(work.begin(), work.end());
            benchmark::DoNotOptimize(work.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ENTRIES));
}
BENCHMARK_TEMPLATE(BM_QueueFrame, false, false)->Name("render_queue_10k_entries/baseline");
BENCHMARK_TEMPLATE(BM_QueueFrame, true, false)->Name("render_queue_10k_entries/ours");
BENCHMARK_TEMPLATE(BM_QueueFrame, false, true)->Name("render_queue_10k_entries_moving/baseline");
BENCHMARK_TEMPLATE(BM_QueueFrame, true, true)->Name("render_queue_10k_entries_moving/ours");

// Instanced sub-models: one vec4 of instance data each.
struct InstancedScene {
    std::vector<IntrusivePtr<ks::scene::SubModel>> subModels;
    IntrusivePtr<ks::pipeline::InstancedBuffer> buffer;

    InstancedScene() {
        Scene& s = scene();
        s.device.enableInstancing();
        gfx::Attribute tint;
        tint.name = "a_tint";
        tint.format = gfx::Format::RGBA32F;
        tint.isInstanced = true;
        for (const auto& model : s.models) {
            ks::scene::SubModel* subModel = model->getSubModels()[0].get();
            subModel->updateInstancedAttributes({tint});
            subModels.emplace_back(subModel);
        }
        buffer = new ks::pipeline::InstancedBuffer(s.passes[0].get());
    }
};

// Ours: merge every sub-model and record one draw per item. Floor: the 10k single draws the same
// sub-models would record without instancing (two cases of ours).
template <bool INSTANCED>
void BM_InstancedMerge(benchmark::State& state) {
    static InstancedScene instanced;
    Scene& s = scene();
    gfx::CommandBuffer* cmd = s.commandBuffer.get();
    ks::scene::Pass* pass = s.passes[0].get();
    for (auto _ : state) {
        if constexpr (INSTANCED) {
            instanced.buffer->clear();
            for (const auto& subModel : instanced.subModels)
                instanced.buffer->merge(subModel.get(), 0);
            instanced.buffer->uploadBuffers(cmd);
            cmd->bindDescriptorSet(ks::pipeline::materialSet, pass->getDescriptorSet(), 0, nullptr);
            for (const auto& item : instanced.buffer->getInstances()) {
                cmd->bindPipelineState(ks::pipeline::PipelineStateManager::getOrCreatePipelineState(
                    pass, item.shader, item.ia.get(), s.renderPass.get()));
                cmd->bindDescriptorSet(ks::pipeline::localSet, item.descriptorSet, 0, nullptr);
                cmd->bindInputAssembler(item.ia.get());
                cmd->draw(item.ia->getDrawInfo());
            }
        } else {
            for (const auto& subModel : instanced.subModels) {
                gfx::InputAssembler* ia = subModel->getInputAssembler();
                cmd->bindPipelineState(ks::pipeline::PipelineStateManager::getOrCreatePipelineState(
                    pass, subModel->getShader(0), ia, s.renderPass.get()));
                cmd->bindDescriptorSet(ks::pipeline::materialSet, pass->getDescriptorSet(), 0,
                                       nullptr);
                cmd->bindDescriptorSet(ks::pipeline::localSet, subModel->getDescriptorSet(), 0,
                                       nullptr);
                cmd->bindInputAssembler(ia);
                cmd->draw(ia->getDrawInfo());
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ENTRIES));
}
BENCHMARK_TEMPLATE(BM_InstancedMerge, false)->Name("instanced_merge_10k_sub_models/floor");
BENCHMARK_TEMPLATE(BM_InstancedMerge, true)->Name("instanced_merge_10k_sub_models/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
