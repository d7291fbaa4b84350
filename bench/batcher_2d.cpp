// The 2D batcher's frame (update, uploadBuffers, reset) over 10,000 quads that all share one
// non-zero data hash, material, layer and mesh buffer, so they merge into one batch. Against it:
// - batch_10k_sprites: the floor of that work written from arrays the way the batcher writes it:
//   each quad's four positions moved by its node's world matrix with the affine transform
//   inlined, read from the batcher's own 9-float source layout, its six indices copied, then the
//   vertex and index buffers updated (the batcher's steady frame does exactly these writes: the
//   nodes' changed flags stay set, colours are clean);
// - batch_10k_sprites_packed: the same floor reading packed positions (3 floats a vertex);
// - batch_10k_sprites_masked: the same quads as 20 masked panels (a mask quad and its 499
//   sprites each), as a UI with masks draws them: three batches a panel (the stencil clear, the
//   mask, its content); the floor writes the same vertices and indices;
// - batch_10k_sprites_merged_over_unmerged: the same quads with data hash 0, which never merge
//   (one batch each; two cases of ours).
// The batcher sides count the heap allocations of a steady frame (allocs/frame): the merged
// frames must make none.

#include "bench/HeapCounter.h"
#include "bench/ScriptEngineMain.h"
#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/render-2d/Batcher2d.h"
#include "kestrel/render-2d/RenderDrawInfo.h"
#include "kestrel/render-2d/RenderEntity.h"
#include "kestrel/render-2d/UIMeshBuffer.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/Node.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using ks::IntrusivePtr;

constexpr uint32_t SPRITES = 10000;
constexpr uint32_t PANELS = 20; // masked panels of the masked case
constexpr uint32_t STRIDE = 9;  // floats per vertex of the default 2D layout

ks::IShaderInfo program() {
    ks::IShaderInfo s;
    s.name = "sprite";
    s.hash = 611;
    s.glsl4 = {"vert", "frag", std::nullopt};
    return s;
}

// A root on the empty device with a classic pipeline, and one sprite material.
struct World {
    World() {
        ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
        device.initialize(ks::gfx::DeviceInfo());
        builtins.initBuiltinRes();
        root = std::make_unique<ks::Root>(&device);
        kstest::mainSystemWindow(1280.0F, 720.0F);
        root->_initialize();
        root->setRenderPipeline(new kstest::TestPipeline());
        effect = spriteEffect("bench-sprite");
        material = materialOf(effect.get());
        // The masks' stencil clears draw with this one, as with the sample's.
        clearEffect = spriteEffect("bench-clear-stencil");
        clearMaterial = materialOf(clearEffect.get());
        builtins.addAsset("default-clear-stencil", clearMaterial.get());
    }
    IntrusivePtr<ks::EffectAsset> spriteEffect(const char* name) {
        IntrusivePtr<ks::EffectAsset> made(new ks::EffectAsset());
        made->setName(name);
        made->shaders = {program()};
        made->techniques.resize(1);
        made->techniques[0].passes.resize(1);
        made->techniques[0].passes[0].program = "sprite";
        programLib.registerEffect(made.get());
        return made;
    }
    static IntrusivePtr<ks::Material> materialOf(ks::EffectAsset* effectAsset) {
        IntrusivePtr<ks::Material> made(new ks::Material());
        ks::IMaterialInfo info;
        info.effectAsset = effectAsset;
        made->initialize(info);
        return made;
    }
    ~World() {
        material = nullptr;
        effect = nullptr;
        clearMaterial = nullptr;
        clearEffect = nullptr;
        root.reset();
        device.destroy();
    }
    ks::gfx::EmptyDevice device;
    ks::BuiltinResMgr builtins;
    ks::ProgramLib programLib;
    std::unique_ptr<ks::Root> root;
    IntrusivePtr<ks::EffectAsset> effect;
    IntrusivePtr<ks::Material> material;
    IntrusivePtr<ks::EffectAsset> clearEffect;
    IntrusivePtr<ks::Material> clearMaterial;
};

World* gWorld = nullptr;

// 10,000 quads under one active root node, each node holding an entity with one geometry draw,
// all in one mesh buffer.
struct Sprites {
    // panels == 0: every quad a child of the top node; otherwise that many mask quads under
    // the top node, each the parent of its share of the others.
    Sprites(uint32_t hash, uint32_t panels) {
        batcher = std::make_unique<ks::Batcher2d>(gWorld->root.get());
        meshBuffer.initialize(ks::Batcher2d::getDefaultAttribute(), true);
        vData.assign(static_cast<size_t>(SPRITES) * 4 * STRIDE, 0.0F);
        iData.assign(static_cast<size_t>(SPRITES) * 6, 0);
        meshBuffer.setVData(vData.data(), static_cast<uint32_t>(vData.size()));
        meshBuffer.setIData(iData.data(), static_cast<uint32_t>(iData.size()));
        top = new ks::Node("top");
        top->setActiveInHierarchy(true);
        batcher->syncRootNodesToNative({top.get()});
        batcher->syncMeshBuffersToNative(0, {&meshBuffer});
        if (panels == 0) {
            for (uint32_t i = 0; i < SPRITES; ++i) add(top.get(), hash, false);
        } else {
            for (uint32_t p = 0; p < panels; ++p) {
                ks::Node* panel = add(top.get(), hash, true);
                for (uint32_t i = 1; i < SPRITES / panels; ++i) add(panel, hash, false);
            }
        }
    }
    ~Sprites() {
        batcher.reset();
        meshBuffer.destroy();
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) (*it)->setParent(nullptr);
        nodes.clear();
        entities.clear();
        top = nullptr;
    }

    ks::Node* add(ks::Node* parent, uint32_t hash, bool mask) {
        IntrusivePtr<ks::Node> node(new ks::Node(mask ? "mask" : "sprite"));
        node->setParent(parent);
        node->setActiveInHierarchy(true);
        IntrusivePtr<ks::RenderEntity> entity(new ks::RenderEntity(ks::EntityStorage::FIXED_FOUR));
        entity->setNode(node.get());
        entity->attributes().enabledIndex = 1;
        if (mask) entity->attributes().maskMode = static_cast<uint8_t>(ks::MaskKind::MASK);
        entity->setStaticDrawInfoSize(1);
        ks::RenderDrawInfo* info = entity->getStaticRenderDrawInfo(0);
        const uint32_t slot = vertexSlot;
        vertexSlot += 4;
        std::array<uint16_t, 6>& indices = quadIndices.emplace_back();
        indices = {static_cast<uint16_t>(slot),     static_cast<uint16_t>(slot + 1),
                   static_cast<uint16_t>(slot + 2), static_cast<uint16_t>(slot + 2),
                   static_cast<uint16_t>(slot + 1), static_cast<uint16_t>(slot + 3)};
        std::vector<float>& source = sources.emplace_back(4 * STRIDE, 0.0F);
        for (uint32_t v = 0; v < 4; ++v) {
            source[v * STRIDE] = static_cast<float>(v);
            source[v * STRIDE + 1] = 1.0F;
        }
        info->setDrawInfoType(ks::DrawInfoKind::GEOMETRY);
        info->setStride(STRIDE);
        info->setVbCount(4);
        info->setIbCount(6);
        info->setDataHash(hash);
        info->setMaterial(gWorld->material.get());
        info->setMeshBuffer(&meshBuffer);
        info->setVbBuffer(vData.data() + static_cast<size_t>(slot) * STRIDE, 4 * STRIDE);
        info->setIbBuffer(indices.data(), 6);
        info->setIDataBuffer(iData.data(), static_cast<uint32_t>(iData.size()));
        info->setRender2dBufferToNative(reinterpret_cast<uint8_t*>(source.data()),
                                        static_cast<uint32_t>(source.size() * sizeof(float)));
        meshBuffer.setByteOffset(vertexSlot * STRIDE * sizeof(float));
        nodes.push_back(node);
        entities.push_back(entity);
        return node.get();
    }

    void frame() {
        batcher->update();
        batcher->uploadBuffers();
        batcher->reset();
    }

    std::unique_ptr<ks::Batcher2d> batcher;
    ks::UIMeshBuffer meshBuffer;
    std::vector<float> vData;
    std::vector<uint16_t> iData;
    IntrusivePtr<ks::Node> top;
    std::vector<IntrusivePtr<ks::Node>> nodes;
    std::vector<IntrusivePtr<ks::RenderEntity>> entities;
    std::deque<std::array<uint16_t, 6>> quadIndices;
    std::deque<std::vector<float>> sources;
    uint32_t vertexSlot{0};
};

void BM_Frame(benchmark::State& state, uint32_t hash, uint32_t panels) {
    Sprites sprites(hash, panels);
    // Warm-up frames: pooled batches and buffers reach their steady size.
    for (int i = 0; i < 3; ++i) sprites.frame();
    sprites.batcher->update();
    const size_t batches = sprites.batcher->getBatches().size();
    sprites.batcher->uploadBuffers();
    sprites.batcher->reset();
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = allocationCount.load(std::memory_order_relaxed);
        sprites.frame();
        allocations += allocationCount.load(std::memory_order_relaxed) - before;
    }
    state.SetItemsProcessed(state.iterations() * SPRITES);
    const double frames = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
    state.counters["allocs/frame"] = benchmark::Counter(static_cast<double>(allocations) / frames);
    state.counters["batches"] = benchmark::Counter(static_cast<double>(batches));
}
enum class Source : uint8_t { PACKED, LAYOUT_2D };

// The same writes from plain arrays: world matrices, local positions (packed, or in the 9-float
// layout the batcher reads), quad indices; each position moved by the affine transform the
// batcher uses for a node's world matrix, inlined.
void BM_Arrays(benchmark::State& state, Source source) {
    ks::gfx::Device* device = &gWorld->device;
    const uint32_t localStride = source == Source::PACKED ? 3 : STRIDE;
    std::vector<ks::Mat4> worlds(SPRITES);
    std::vector<float> local(static_cast<size_t>(SPRITES) * 4 * localStride, 0.0F);
    std::vector<uint16_t> quads(static_cast<size_t>(SPRITES) * 6);
    for (uint32_t i = 0; i < SPRITES; ++i) {
        worlds[i].m[12] = static_cast<float>(i % 100);
        worlds[i].m[13] = static_cast<float>(i / 100);
        for (uint32_t v = 0; v < 4; ++v) {
            local[(i * 4 + v) * localStride] = static_cast<float>(v);
            local[(i * 4 + v) * localStride + 1] = 1.0F;
        }
        const auto slot = static_cast<uint16_t>(i * 4);
        const uint16_t q[6] = {slot,
                               static_cast<uint16_t>(slot + 1),
                               static_cast<uint16_t>(slot + 2),
                               static_cast<uint16_t>(slot + 2),
                               static_cast<uint16_t>(slot + 1),
                               static_cast<uint16_t>(slot + 3)};
        std::memcpy(&quads[static_cast<size_t>(i) * 6], q, sizeof q);
    }
    std::vector<float> vData(static_cast<size_t>(SPRITES) * 4 * STRIDE, 0.0F);
    std::vector<uint16_t> iData(static_cast<size_t>(SPRITES) * 6, 0);
    ks::gfx::BufferInfo vbInfo;
    vbInfo.usage = ks::gfx::BufferUsageBit::VERTEX | ks::gfx::BufferUsageBit::TRANSFER_DST;
    vbInfo.memUsage = ks::gfx::MemoryUsageBit::DEVICE | ks::gfx::MemoryUsageBit::HOST;
    vbInfo.size = static_cast<uint32_t>(vData.size() * sizeof(float));
    vbInfo.stride = STRIDE * sizeof(float);
    ks::gfx::BufferInfo ibInfo = vbInfo;
    ibInfo.usage = ks::gfx::BufferUsageBit::INDEX | ks::gfx::BufferUsageBit::TRANSFER_DST;
    ibInfo.size = static_cast<uint32_t>(iData.size() * sizeof(uint16_t));
    ibInfo.stride = sizeof(uint16_t);
    IntrusivePtr<ks::gfx::Buffer> vb(device->createBuffer(vbInfo));
    IntrusivePtr<ks::gfx::Buffer> ib(device->createBuffer(ibInfo));
    for (auto _ : state) {
        const float* src = local.data();
        float* dst = vData.data();
        for (uint32_t i = 0; i < SPRITES; ++i) {
            const float* e = worlds[i].m;
            const float m0 = e[0], m1 = e[1], m2 = e[2], m4 = e[4], m5 = e[5], m6 = e[6];
            const float m8 = e[8], m9 = e[9], m10 = e[10], m12 = e[12], m13 = e[13], m14 = e[14];
            for (uint32_t v = 0; v < 4; ++v, src += localStride, dst += STRIDE) {
                const float x = src[0], y = src[1], z = src[2];
                dst[0] = m0 * x + m4 * y + m8 * z + m12;
                dst[1] = m1 * x + m5 * y + m9 * z + m13;
                dst[2] = m2 * x + m6 * y + m10 * z + m14;
            }
            std::memcpy(&iData[static_cast<size_t>(i) * 6], &quads[static_cast<size_t>(i) * 6],
                        6 * sizeof(uint16_t));
        }
        vb->update(vData.data(), vbInfo.size);
        ib->update(iData.data(), ibInfo.size);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * SPRITES);
}

BENCHMARK_CAPTURE(BM_Frame, merged, 7U, 0U)->Name("batch_10k_sprites/ours");
BENCHMARK_CAPTURE(BM_Arrays, layout, Source::LAYOUT_2D)->Name("batch_10k_sprites/baseline");
BENCHMARK_CAPTURE(BM_Frame, merged, 7U, 0U)->Name("batch_10k_sprites_packed/ours");
BENCHMARK_CAPTURE(BM_Arrays, packed, Source::PACKED)->Name("batch_10k_sprites_packed/baseline");
BENCHMARK_CAPTURE(BM_Frame, masked, 7U, PANELS)->Name("batch_10k_sprites_masked/ours");
BENCHMARK_CAPTURE(BM_Arrays, layout, Source::LAYOUT_2D)->Name("batch_10k_sprites_masked/baseline");
BENCHMARK_CAPTURE(BM_Frame, merged, 7U, 0U)->Name("batch_10k_sprites_merged_over_unmerged/ours");
BENCHMARK_CAPTURE(BM_Frame, unmerged, 0U, 0U)
    ->Name("batch_10k_sprites_merged_over_unmerged/baseline");

} // namespace

int main(int argc, char** argv) {
    // Material pass blocks are script buffers: the engine must run.
    return ks::bench::runWithScriptEngineAndWorld(argc, argv, gWorld);
}
