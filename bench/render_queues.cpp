// The classic pipeline's per-camera queue work: 10k queue entries inserted, sorted and recorded
// against sorting the same keys in a plain vector, and 10k instanced sub-models merged into
// instanced items against recording them as 10k single draws.

#include "bench/RatioReporter.h"
#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/renderer/gfx-base/GFXBuffer.h"
#include "kestrel/renderer/gfx-base/GFXCommandBuffer.h"
#include "kestrel/renderer/gfx-base/GFXDescriptorSet.h"
#include "kestrel/renderer/gfx-base/GFXInputAssembler.h"
#include "kestrel/renderer/gfx-base/GFXRenderPass.h"
#include "kestrel/renderer/gfx-base/GFXShader.h"
#include "kestrel/renderer/gfx-null/EmptyDevice.h"
#include "kestrel/renderer/pipeline/Define.h"
#include "kestrel/renderer/pipeline/InstancedBuffer.h"
#include "kestrel/renderer/pipeline/PipelineStateManager.h"
#include "kestrel/renderer/pipeline/RenderQueue.h"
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

class BenchModel final : public ks::scene::Model {
public:
    void add(ks::scene::SubModel* subModel) {
        subModel->setOwner(this);
        _subModels.emplace_back(subModel);
    }
};

// 10k models of one sub-model each on the null device: 16 passes of one phase, 8 meshes, random
// depths, sub-model priorities 0-3.
struct Scene {
    BenchDevice device;
    IntrusivePtr<gfx::Shader> shader;
    IntrusivePtr<gfx::RenderPass> renderPass;
    IntrusivePtr<gfx::CommandBuffer> commandBuffer;
    std::vector<IntrusivePtr<gfx::Buffer>> buffers;
    std::vector<IntrusivePtr<gfx::InputAssembler>> meshes;
    std::vector<IntrusivePtr<ks::scene::Pass>> passes;
    std::vector<IntrusivePtr<BenchModel>> models;
    std::vector<ks::pipeline::RenderObject> objects;
    uint32_t phase{0};

    Scene() {
        device.initialize(gfx::DeviceInfo());
        gfx::ShaderInfo shaderInfo;
        shaderInfo.name = "bench";
        shader = device.createShader(shaderInfo);
        gfx::RenderPassInfo passInfo;
        passInfo.colorAttachments.emplace_back();
        renderPass = device.createRenderPass(passInfo);
        commandBuffer = device.createCommandBuffer(gfx::CommandBufferInfo());
        for (uint32_t m = 0; m < MESHES; ++m) {
            IntrusivePtr<gfx::Buffer> vertices = device.createBuffer(
                {gfx::BufferUsageBit::VERTEX, gfx::MemoryUsageBit::DEVICE, 1200, 12});
            IntrusivePtr<gfx::Buffer> indices = device.createBuffer(
                {gfx::BufferUsageBit::INDEX, gfx::MemoryUsageBit::DEVICE, 600, 2});
            gfx::InputAssemblerInfo info;
            info.attributes = {{"a_position", gfx::Format::RGB32F}};
            info.vertexBuffers = {vertices.get()};
            info.indexBuffer = indices.get();
            meshes.emplace_back(device.createInputAssembler(info));
            buffers.push_back(vertices);
            buffers.push_back(indices);
        }
        ks::IPassInfoFull states;
        states.phase = "bench-queue";
        IntrusivePtr<ks::scene::Pass> base = new ks::scene::Pass(nullptr);
        ks::scene::Pass::fillPipelineInfo(base.get(), states);
        phase = base->getPhase();
        for (uint32_t i = 0; i < PASSES; ++i) {
            IntrusivePtr<ks::scene::Pass> pass = new ks::scene::Pass(nullptr);
            pass->initPassFromTarget(base.get(), gfx::DepthStencilState(), 0x9E3779B9U * (i + 1));
            pass->setPriority(i % 4);
            passes.push_back(pass);
        }
        std::mt19937 random(53);
        std::uniform_real_distribution<float> depth(0.5F, 500.0F);
        for (uint32_t i = 0; i < ENTRIES; ++i) {
            IntrusivePtr<ks::scene::SubModel> subModel = new ks::scene::SubModel();
            subModel->setPasses(std::make_shared<ks::scene::SubModel::PassList>(
                1, passes[random() % PASSES]));
            subModel->setShaders({shader});
            subModel->setInputAssembler(meshes[random() % MESHES].get());
            subModel->setDescriptorSet(device.createDescriptorSet(gfx::DescriptorSetInfo()));
            subModel->setPriority(random() % 4);
            IntrusivePtr<BenchModel> model = new BenchModel();
            model->add(subModel.get());
            models.push_back(model);
            objects.push_back({depth(random), model.get()});
        }
    }
    ~Scene() {
        ks::pipeline::PipelineStateManager::destroyAll();
        models.clear();
        passes.clear();
        meshes.clear();
        buffers.clear();
        commandBuffer = nullptr;
        renderPass = nullptr;
        shader = nullptr;
        device.destroy();
    }
};

Scene& scene() {
    static Scene instance;
    return instance;
}

// Ours: the queue's whole camera step. Baseline: the same (hash, depth, shader) keys sorted in a
// plain vector by a tuple comparison.
template <bool OURS>
void BM_QueueFrame(benchmark::State& state) {
    Scene& s = scene();
    ks::pipeline::RenderQueueCreateInfo info;
    info.phases = s.phase;
    info.sortFunc = ks::pipeline::sortFuncForMode(0);
    ks::pipeline::RenderQueue queue(nullptr, info);
    using Key = std::tuple<uint32_t, float, uint32_t>;
    std::vector<Key> keys;
    for (const auto& object : s.objects) {
        queue.insertRenderPass(object, 0, 0);
        const auto& e = queue.getQueue().back();
        keys.emplace_back(e.hash, e.depth, e.shaderID);
    }
    std::vector<Key> work;
    for (auto _ : state) {
        if constexpr (OURS) {
            queue.clear();
            for (const auto& object : s.objects) queue.insertRenderPass(object, 0, 0);
            queue.sort();
            queue.recordCommandBuffer(&s.device, s.renderPass.get(), s.commandBuffer.get());
            benchmark::DoNotOptimize(queue.getQueue().data());
        } else {
            work = keys;
            std::sort(work.begin(), work.end());
            benchmark::DoNotOptimize(work.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ENTRIES));
}
BENCHMARK_TEMPLATE(BM_QueueFrame, false)->Name("render_queue_10k_entries/baseline");
BENCHMARK_TEMPLATE(BM_QueueFrame, true)->Name("render_queue_10k_entries/ours");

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
            for (const auto& subModel : instanced.subModels) instanced.buffer->merge(subModel.get(), 0);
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
