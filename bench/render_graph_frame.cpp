// One frame of the native pipeline over a steady 200-vertex render graph (50 render passes,
// each with a queue, a scene and a quad) against the dispatcher's run alone on the same graph:
// the ratio is what the frame flow adds around the dispatcher. "heap_allocs_per_frame" counts
// operator new during one frame after warm-up (the recording device's own call log takes one,
// its "Device.flushCommands 1" line); "gfx_objects_after_warmup" is what the device made over
// the timed frames.

#include "kestrel/renderer/pipeline/custom/LayoutGraphTypes.h"
#include "kestrel/renderer/pipeline/custom/NativePipeline.h"
#include "kestrel/renderer/pipeline/custom/NativeProgramLibrary.h"
#include "kestrel/renderer/pipeline/custom/RenderGraphDispatcher.h"

#include "kestrel/renderer/pipeline/GlobalDescriptorSetManager.h"

#include "bench/HeapCounter.h"
#include "bench/RatioReporter.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

using namespace ks;
using namespace ks::render;

constexpr uint32_t kPasses = 50;

uint32_t totalCreated(const gfx::test::RecordingDevice& device) {
    uint32_t total = 0;
    for (size_t k = 0; k != gfx::test::RecordingDevice::OBJECT_KINDS; ++k) {
        total += device.createdCount(static_cast<gfx::ObjectType>(k));
    }
    return total;
}

// A device, a library with the "forward" stage and an activated pipeline whose graph holds
// the 200 vertices.
struct Frame {
    Frame() {
        pipeline::GlobalDSManager::setDescriptorSetLayout();
        device.initialize(gfx::DeviceInfo());
        auto& lg = library.layoutGraph;
        const auto stage =
            lg.addStage(ksstd::pmr::string("forward"), 0, {}, LayoutStage{}, kNullVertex);
        lg.addPhase(ksstd::pmr::string("default"), 0, {}, LayoutPhase{}, stage);
        pipe = std::make_unique<NativePipeline>(ksstd::pmr::get_default_resource());
        pipe->programLibrary = &library;
        pipe->activate(nullptr);
        auto& g = pipe->renderGraph;
        for (uint32_t p = 0; p != kPasses; ++p) {
            const auto pass = addPassVertexInOrder("pass", "forward", RasterPass{}, kNullVertex, g);
            const auto queue = addPassVertex("queue", "", RenderQueue{}, pass, g);
            addPassVertex("scene", "", SceneDraw{}, queue, g);
            addPassVertex("quad", "", QuadDraw{}, queue, g);
        }
    }
    ~Frame() {
        pipe.reset();
        device.destroy();
    }
    // Keeps the recording device's logs from growing over the run.
    void clearLogs() {
        gfx::test::CallLog::clear();
        static_cast<gfx::test::RecordingCommandBuffer*>(device.getCommandBuffer())
            ->commands.clear();
    }

    gfx::test::RecordingDevice device;
    NativeProgramLibrary library;
    std::unique_ptr<NativePipeline> pipe;
};

void BM_DispatcherRun(benchmark::State& state) {
    Frame frame;
    auto* scratch = &frame.pipe->scratchPool;
    for (auto _ : state) {
        RenderGraphDispatcher dispatcher(frame.pipe->resourceGraph, frame.pipe->renderGraph,
                                         frame.library.layoutGraph, scratch, PmrAllocator(scratch));
        dispatcher.setParallelWeight(0.0F);
        dispatcher.run();
        benchmark::DoNotOptimize(dispatcher.resourceAccessGraph.numVertices());
    }
}

void BM_RunRenderGraph(benchmark::State& state) {
    Frame frame;
    for (int i = 0; i != 3; ++i) frame.pipe->render({}); // warm-up
    frame.clearLogs();
    const uint64_t before = allocationCount.load();
    frame.pipe->render({});
    const uint64_t perFrame = allocationCount.load() - before;
    const uint32_t created = totalCreated(frame.device);
    for (auto _ : state) {
        frame.pipe->render({});
        state.PauseTiming();
        frame.clearLogs();
        state.ResumeTiming();
    }
    state.counters["heap_allocs_per_frame"] = static_cast<double>(perFrame);
    state.counters["gfx_objects_after_warmup"] =
        static_cast<double>(totalCreated(frame.device) - created);
}

BENCHMARK(BM_DispatcherRun)->Name("render_graph_frame_200/baseline");
BENCHMARK(BM_RunRenderGraph)->Name("render_graph_frame_200/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
