// The end-of-frame sweep of the resource graph: releaseIdle over 500 owned resources (400
// textures, 100 buffers) that the frame used, so nothing is released and the cost is the walk
// itself, against a bare loop over 500 stamps in a plain vector comparing each with the same
// completed value.

#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"

#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXTexture.h"

#include "bench/RatioReporter.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace ks::render;

constexpr uint32_t kTextures = 400;
constexpr uint32_t kBuffers = 100;

void BM_ReleaseIdle(benchmark::State& state) {
    ks::gfx::test::RecordingDevice device;
    device.initialize(ks::gfx::DeviceInfo());
    {
        ResourceGraph graph;
        ResourceDesc tex;
        tex.dimension = 2;
        tex.width = 4;
        tex.height = 4;
        tex.depthOrArraySize = 1;
        tex.mipLevels = 1;
        tex.format = ks::gfx::Format::RGBA8;
        tex.sampleCount = 1;
        tex.flags = 0x18;
        tex.viewType = 1;
        ResourceDesc buf;
        buf.width = 64;
        for (uint32_t i = 0; i != kTextures; ++i) {
            graph.addVertex("t" + std::to_string(i), tex, 0, OwnedTexture{});
        }
        for (uint32_t i = 0; i != kBuffers; ++i) {
            graph.addVertex("b" + std::to_string(i), buf, 0, OwnedBuffer{});
        }
        graph.nextFenceValue = 10;
        for (uint32_t v = 0; v != graph.numVertices(); ++v) graph.materialize(&device, v);
        for (auto _ : state) {
            graph.releaseIdle(9); // every stamp is 10: all survive
            benchmark::ClobberMemory();
        }
    }
    device.destroy();
}

void BM_StampLoop(benchmark::State& state) {
    struct Slot {
        void* object;
        uint64_t stamp;
    };
    std::vector<Slot> slots(kTextures + kBuffers, Slot{&slots, 10});
    benchmark::DoNotOptimize(slots.data());
    for (auto _ : state) {
        for (auto& slot : slots) {
            if (slot.object != nullptr && slot.stamp <= 9) slot.object = nullptr;
        }
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_StampLoop)->Name("release_idle_500/baseline");
BENCHMARK(BM_ReleaseIdle)->Name("release_idle_500/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
