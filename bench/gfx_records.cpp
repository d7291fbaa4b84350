/*
 * Times hashing of render pass and framebuffer descriptions, derivation of access flags from
 * usages, and repeated buffer binds into a descriptor set. The framebuffer and descriptor
 * benchmarks create their objects on the one EmptyDevice that device() returns, while the other
 * two work on plain values. Setup comes before each timing loop, so the loops hold little beyond
 * the measured calls, and DoNotOptimize or ClobberMemory keeps the compiler from dropping their
 * results.
 */
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/gfx/null/EmptyDevice.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace ks::gfx;

// A forward pass: two colour targets, depth-stencil, one subpass, two external dependencies.
RenderPassInfo typicalRenderPass() {
    RenderPassInfo info;
    ColorAttachment color;
    color.format = Format::RGBA8;
    info.colorAttachments = {color, color};
    // Both entries began as copies of the same RGBA8 attachment; only the second changes format.
    info.colorAttachments[1].format = Format::RGBA16F;
    info.depthStencilAttachment.format = Format::DEPTH_STENCIL;
    SubpassInfo subpass;
    subpass.colors = {0, 1};
    // Attachment indices run through the colours first, so with colours at 0 and 1 the
    // depth-stencil attachment is 2.
    subpass.depthStencil = 2;
    info.subpasses.push_back(subpass);
    SubpassDependency in;
    // INVALID_BINDING stands for the side outside the pass: the source here, the destination in
    // the second dependency.
    in.srcSubpass = INVALID_BINDING;
    in.nextAccesses = AccessFlagBit::COLOR_ATTACHMENT_WRITE;
    SubpassDependency out;
    out.dstSubpass = INVALID_BINDING;
    out.prevAccesses = AccessFlagBit::COLOR_ATTACHMENT_WRITE;
    out.nextAccesses = AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE;
    info.dependencies = {in, out};
    return info;
}

// One empty device for the whole run.
EmptyDevice& device() {
    // The lambda runs on the first call only, and the device is initialized before anyone can see
    // it. It is never deleted, so it outlives every object the benchmarks create from it.
    static EmptyDevice* instance = [] {
        auto* created = new EmptyDevice();
        created->initialize(DeviceInfo());
        return created;
    }();
    return *instance;
}

void BM_RenderPassInfoHash(benchmark::State& state) {
    const RenderPassInfo info = typicalRenderPass();
    for (auto _ : state) benchmark::DoNotOptimize(RenderPass::computeHash(info));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderPassInfoHash);

void BM_FramebufferInfoHash(benchmark::State& state) {
    // These local pointers keep the pass and textures alive for the whole loop, since info is
    // filled from get().
    ks::IntrusivePtr<RenderPass> pass = device().createRenderPass(typicalRenderPass());
    TextureInfo textureInfo;
    textureInfo.usage = TextureUsageBit::COLOR_ATTACHMENT | TextureUsageBit::SAMPLED;
    textureInfo.format = Format::RGBA8;
    textureInfo.width = 1920;
    textureInfo.height = 1080;
    ks::IntrusivePtr<Texture> color0 = device().createTexture(textureInfo);
    ks::IntrusivePtr<Texture> color1 = device().createTexture(textureInfo);
    // Reuses the description, so the depth texture keeps the 1920 by 1080 size of the colour
    // targets.
    textureInfo.format = Format::DEPTH_STENCIL;
    ks::IntrusivePtr<Texture> depth = device().createTexture(textureInfo);
    FramebufferInfo info;
    info.renderPass = pass.get();
    info.colorTextures = {color0.get(), color1.get()};
    info.depthStencilTexture = depth.get();
    for (auto _ : state) benchmark::DoNotOptimize(Framebuffer::computeHash(info));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FramebufferInfoHash);

void BM_GetAccessFlags(benchmark::State& state) {
    // A mix of texture and buffer declarations as a render graph sees them.
    const TextureUsageBit textureUsages[] = {
        TextureUsageBit::SAMPLED, TextureUsageBit::COLOR_ATTACHMENT,
        TextureUsageBit::DEPTH_STENCIL_ATTACHMENT | TextureUsageBit::SAMPLED,
        TextureUsageBit::STORAGE};
    const BufferUsageBit bufferUsages[] = {BufferUsageBit::UNIFORM, BufferUsageBit::STORAGE,
                                           BufferUsageBit::VERTEX, BufferUsageBit::TRANSFER_SRC};
    size_t i = 0;
    for (auto _ : state) {
        // The mask cycles through 0 to 3 and relies on both tables having exactly four entries.
        // When i is 5, k is 1, which pairs COLOR_ATTACHMENT with STORAGE. Changing a table's
        // length means changing the mask too.
        const size_t k = i++ & 3U;
        benchmark::DoNotOptimize(getAccessFlags(textureUsages[k], MemoryAccessBit::READ_WRITE,
                                                ShaderStageFlagBit::FRAGMENT));
        benchmark::DoNotOptimize(getAccessFlags(bufferUsages[k], MemoryUsageBit::DEVICE,
                                                MemoryAccessBit::READ_ONLY,
                                                ShaderStageFlagBit::VERTEX));
    }
    // Each iteration makes two calls, one for a texture and one for a buffer, so the rate is per
    // call.
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_GetAccessFlags);

void BM_DescriptorBinds10k(benchmark::State& state) {
    constexpr uint32_t BINDS = 10000;
    constexpr uint32_t BINDINGS = 8;
    DescriptorSetLayoutInfo layoutInfo;
    for (uint32_t b = 0; b < BINDINGS; ++b) {
        DescriptorSetLayoutBinding binding;
        binding.binding = b;
        binding.descriptorType = DescriptorType::UNIFORM_BUFFER;
        // Four array elements per binding, matching the % 4 in the bind loop; 8 bindings give 32
        // slots.
        binding.count = 4;
        binding.stageFlags = ShaderStageFlagBit::ALL;
        layoutInfo.bindings.push_back(binding);
    }
    ks::IntrusivePtr<DescriptorSetLayout> layout = device().createDescriptorSetLayout(layoutInfo);
    ks::IntrusivePtr<DescriptorSet> set = device().createDescriptorSet(DescriptorSetInfo{layout});
    BufferInfo bufferInfo;
    bufferInfo.usage = BufferUsageBit::UNIFORM;
    bufferInfo.size = 256;
    std::vector<ks::IntrusivePtr<Buffer>> buffers;
    for (int i = 0; i < 3; ++i) buffers.emplace_back(device().createBuffer(bufferInfo));

    for (auto _ : state) {
        // Each slot sees a new buffer on most binds, so the replace path is measured.
        for (uint32_t i = 0; i < BINDS; ++i) {
            // The binding changes on every step and the array element on every eighth, so a slot
            // comes round again after 32 binds. As 32 is not a multiple of 3, the buffer differs
            // each time: slot 0 gets buffer 0 at i = 0, buffer 2 at 32 and buffer 1 at 64. Only
            // when the outer loop restarts do some slots repeat a buffer: slot 0 last received
            // buffer 0 at i = 9984 and gets it again at 0.
            set->bindBuffer(i % BINDINGS, buffers[i % 3].get(), (i / BINDINGS) % 4);
        }
        benchmark::ClobberMemory();
    }
    // Counts single binds, so the reported rate does not depend on the batch size of 10000.
    state.SetItemsProcessed(state.iterations() * BINDS);
}
BENCHMARK(BM_DescriptorBinds10k);

} // namespace

BENCHMARK_MAIN();
