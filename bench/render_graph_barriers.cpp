// One side of a pass's barriers: recordBarriers over 16 dispatcher records (8 textures, 8
// buffers, interleaved) against one pipelineBarrier call from arrays built beforehand, on the
// Empty device. The ratio is what sorting the records by resource kind and looking their
// objects up costs. "heap_allocs_per_call" counts operator new in one steady call (the lists
// come from the pass's scratch pool, so it should be 0).

#include "kestrel/renderer/render-graph/NativePipelineTypes.h"
#include "kestrel/renderer/render-graph/executor/PassRecording.h"

#include "kestrel/gfx/base/GFXBarrier.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/gfx/null/EmptyDevice.h"

#include "bench/HeapCounter.h"
#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <boost/container/pmr/unsynchronized_pool_resource.hpp>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

using namespace ks;
using namespace ks::render;

// Texture and buffer pairs per fixture, so 2 * 8 = 16 records. The baseline also passes this value
// as both array lengths, so it must match what the constructor pushes.
constexpr uint32_t kPairs = 8;

// Holds the same 16 barriers in two forms: records that name a resource by vertex ID, and four
// parallel arrays of ready pointers. Entry i of an object array belongs with entry i of its
// barrier array, so both must be filled in the same order.
struct Barriers {
    Barriers() {
        device.initialize(gfx::DeviceInfo());
        ResourceDesc texture;
        texture.dimension = 2;
        texture.width = 16;
        texture.height = 16;
        texture.depthOrArraySize = 1;
        texture.mipLevels = 1;
        texture.format = gfx::Format::RGBA8;
        texture.sampleCount = 1;
        ResourceDesc buffer;
        buffer.width = 256;
        gfx::TextureBarrierInfo textureInfo;
        textureInfo.nextAccesses = gfx::AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE;
        gfx::BufferBarrierInfo bufferInfo;
        bufferInfo.nextAccesses = gfx::AccessFlagBit::TRANSFER_WRITE;
        for (uint32_t i = 0; i != kPairs; ++i) {
            const auto t = addResourceVertex("t" + std::to_string(i), texture, 2, nullptr,
                                             OwnedTexture{}, kNullVertex, graph);
            const auto b = addResourceVertex("b" + std::to_string(i), buffer, 2, nullptr,
                                             OwnedBuffer{}, kNullVertex, graph);
            // The vertices are added with empty owned objects, so materialize comes before
            // textureOf and bufferOf read the objects back below.
            graph.materialize(&device, t);
            graph.materialize(&device, b);
            BarrierRecord tr;
            tr.resourceID = t;
            tr.barrier = device.getTextureBarrier(textureInfo);
            BarrierRecord br;
            br.resourceID = b;
            br.barrier = device.getBufferBarrier(bufferInfo);
            // Pair i lands at records[2 * i] (texture) and records[2 * i + 1] (buffer): for i = 3
            // these are 6 and 7, while the split arrays use index 3. No two neighbouring records
            // share a kind.
            records.push_back(tr);
            records.push_back(br);
            textures.push_back(graph.textureOf(t));
            // The cast is unchecked. It holds because tr.barrier was set from getTextureBarrier in
            // this same iteration; the buffer cast below relies on getBufferBarrier likewise.
            textureBarriers.push_back(static_cast<const gfx::TextureBarrier*>(tr.barrier));
            buffers.push_back(graph.bufferOf(b));
            bufferBarriers.push_back(static_cast<const gfx::BufferBarrier*>(br.barrier));
        }
    }
    ~Barriers() { device.destroy(); }

    gfx::EmptyDevice device;
    ResourceGraph graph;
    BarrierList records;
    std::vector<const gfx::Texture*> textures;
    std::vector<const gfx::TextureBarrier*> textureBarriers;
    std::vector<const gfx::Buffer*> buffers;
    std::vector<const gfx::BufferBarrier*> bufferBarriers;
};

void BM_PrebuiltBarrier(benchmark::State& state) {
    Barriers b;
    auto* cmd = b.device.getCommandBuffer();
    for (auto _ : state) {
        // Buffers come before textures in the argument list, each group as barriers, objects,
        // count.
        cmd->pipelineBarrier(nullptr, b.bufferBarriers.data(), b.buffers.data(), kPairs,
                             b.textureBarriers.data(), b.textures.data(), kPairs);
        benchmark::ClobberMemory();
    }
}

void BM_RecordBarriers(benchmark::State& state) {
    Barriers b;
    // Declared before ctx, which keeps pointers to it, so it is destroyed after ctx. The pool
    // keeps freed blocks for reuse, which lets a later call of the same size run without going
    // upstream.
    boost::container::pmr::unsynchronized_pool_resource scratch;
    GraphRecordingContext ctx{PmrAllocator(&scratch)};
    ctx.resourceGraph = &b.graph;
    ctx.commandBuffer = b.device.getCommandBuffer();
    ctx.scratch = &scratch;
    recordBarriers(ctx, b.records); // warm the pool
    // Read after the warm-up call and before the timed loop, so the difference covers exactly one
    // call: 500 before and 503 after would report 3.
    const uint64_t before = allocationCount.load();
    recordBarriers(ctx, b.records);
    const uint64_t perCall = allocationCount.load() - before;
    for (auto _ : state) {
        recordBarriers(ctx, b.records);
        benchmark::ClobberMemory();
    }
    state.counters["heap_allocs_per_call"] = static_cast<double>(perCall);
}

// The 16 in both names is 2 * kPairs written by hand, so it has to change along with that
// constant.
BENCHMARK(BM_PrebuiltBarrier)->Name("record_barriers_16/baseline");
BENCHMARK(BM_RecordBarriers)->Name("record_barriers_16/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
