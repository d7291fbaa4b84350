// One frame of the native pipeline over a steady 200-vertex render graph on the Empty device: 50
// render passes, each drawing into a persistent render target of its own (so none is culled),
// with a queue of the "default" phase, a scene of a camera in a render scene, and a quad whose
// material is left to a custom behaviour (walked, nothing drawn). The graph is built through the
// builders, as scripts build it. The baseline is the dispatcher's run alone on the same graph:
// the ratio is what the frame flow adds around the dispatcher. "heap_allocs_per_frame" counts
// operator new during one frame after warm-up and must read 0 ("ALLOCATES" in the label
// otherwise); "gfx_objects_after_warmup" is what the device made over the timed frames.

#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"

#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"

#include "bench/HeapCounter.h"
#include "bench/RatioReporter.h"
#include "tests/support/render/BuilderFrame.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

namespace {

using namespace ks;
using namespace ks::render;
using kstest::BuilderFrame;
using kstest::BuilderFrameShape;

constexpr uint32_t kPasses = 50;

// Counts what the device makes, for the steady-frame check.
class CountingDevice final : public gfx::EmptyDevice {
public:
    using EmptyDevice::createBuffer;
    using EmptyDevice::createDescriptorSet;
    using EmptyDevice::createFramebuffer;
    using EmptyDevice::createRenderPass;
    using EmptyDevice::createTexture;
    uint32_t created{0};

protected:
    gfx::Texture* createTexture() override {
        ++created;
        return EmptyDevice::createTexture();
    }
    gfx::Buffer* createBuffer() override {
        ++created;
        return EmptyDevice::createBuffer();
    }
    gfx::DescriptorSet* createDescriptorSet() override {
        ++created;
        return EmptyDevice::createDescriptorSet();
    }
    gfx::RenderPass* createRenderPass() override {
        ++created;
        return EmptyDevice::createRenderPass();
    }
    gfx::Framebuffer* createFramebuffer() override {
        ++created;
        return EmptyDevice::createFramebuffer();
    }
};

// The shared builder frame on the counting device: 50 passes, each into a persistent target of
// its own, with one queue holding a scene and a quad; the graph holds the 200 vertices.
BuilderFrameShape frameShape() {
    BuilderFrameShape shape;
    shape.passes = kPasses;
    shape.persistentTargets = true;
    return shape;
}

struct Frame {
    Frame() {
        device.initialize(gfx::DeviceInfo());
        builder.emplace(device, ksstd::pmr::get_default_resource(), frameShape(), true);
        builder->build();
        pipe = builder->pipe.get();
    }
    ~Frame() {
        builder.reset();
        renderCore.destroy();
        device.destroy();
    }

    CountingDevice device;
    ks::RenderCore renderCore{&device};
    std::optional<BuilderFrame> builder;
    NativePipeline* pipe{nullptr};
};

void BM_DispatcherRun(benchmark::State& state) {
    Frame frame;
    auto* scratch = frame.pipe->scratchResource();
    for (auto _ : state) {
        RenderGraphDispatcher dispatcher(frame.pipe->resourceGraph(), frame.pipe->renderGraph(),
                                         frame.builder->library.layoutGraph, scratch,
                                         PmrAllocator(scratch));
        dispatcher.setParallelWeight(0.0F);
        dispatcher.run();
        benchmark::DoNotOptimize(dispatcher.resourceAccessGraph.numVertices());
    }
}

void BM_RunRenderGraph(benchmark::State& state) {
    Frame frame;
    if (frame.pipe->renderGraph().numVertices() != kPasses * 4) {
        state.SkipWithError("unexpected graph");
        return;
    }
    for (int i = 0; i != 3; ++i) frame.pipe->render({}); // warm-up
    const uint64_t before = allocationCount.load();
    frame.pipe->render({});
    const uint64_t perFrame = allocationCount.load() - before;
    const uint32_t created = frame.device.created;
    for (auto _ : state) frame.pipe->render({});
    state.counters["heap_allocs_per_frame"] = static_cast<double>(perFrame);
    state.counters["gfx_objects_after_warmup"] =
        static_cast<double>(frame.device.created - created);
    if (perFrame != 0) state.SetLabel("ALLOCATES after warm-up");
}

BENCHMARK(BM_DispatcherRun)->Name("render_graph_frame_200/baseline");
BENCHMARK(BM_RunRenderGraph)->Name("render_graph_frame_200/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
