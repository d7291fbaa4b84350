// One frame built the way scripts build it, through the native pipeline's builders: 10 render
// passes, 30 queues (3 per pass), 40 scenes and quads (2 scenes and 2 quads per pass, alternating
// over the queues) and 60 views (2 render targets, 1 depth-stencil and 3 textures per pass),
// after the graph reset of beginSetup, with 100 setter calls (10 per pass: 4 on the pass, 2 on
// each of its queues) on names the layout declares, and the camera constants every scene writes.
// The baseline is the same graph reset and the same 80 vertices added straight from a graph
// built once beforehand: the same records (views, queues, scenes, quads) and the same constant
// bytes copied in, with no name looked up and no builder made. The second pair sets the frame
// against the graph reset plus 80 bare addPassVertex calls with default records. Counters:
// "graph_allocs/frame" on the graphs' memory resource and "heap_allocs/frame" from operator
// new, one frame after warm-up; both must read 0 ("ALLOCATES" in the label otherwise).

#include "bench/HeapCounter.h"
#include "bench/RatioReporter.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "tests/support/CountingMemoryResource.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/BuilderFrame.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

namespace {

using namespace ks;
using namespace ks::render;
using kstest::BuilderFrame;
using kstest::BuilderFrameShape;

// 10 passes of 2 render targets, a depth-stencil and 3 textures, 4 vec4 setters, 3 queues with
// a float and a mat4 setter each, and 2 scenes and 2 quads drawing a material.
BuilderFrameShape frameShape() {
    BuilderFrameShape shape;
    shape.passes = 10;
    shape.width = 1280;
    shape.height = 720;
    shape.colorsPerPass = 2;
    shape.depthStencil = true;
    shape.texturesPerPass = 3;
    shape.passVec4s = 4;
    shape.queuesPerPass = 3;
    shape.queueFloats = 1;
    shape.queueMat4s = 1;
    shape.drawsPerPass = 4;
    shape.quadMaterial = true;
    return shape;
}

const uint32_t kVertices = frameShape().vertexCount();

// The shared builder frame on a recording device, its graphs on a counting memory resource.
struct Frame {
    Frame() {
        device.initialize(gfx::DeviceInfo());
        builder.emplace(device, &counting, frameShape(), false);
        pipe = builder->pipe.get();
    }
    ~Frame() {
        builder.reset();
        renderCore.destroy();
        device.destroy();
    }

    gfx::test::RecordingDevice device;
    ks::RenderCore renderCore{&device};
    kstest::CountingMemoryResource counting;
    std::optional<BuilderFrame> builder;
    NativePipeline* pipe{nullptr};
};

void buildFrame(Frame& f) { f.builder->build(); }

void checkAllocations(benchmark::State& state, uint64_t heap, size_t graph) {
    state.counters["graph_allocs/frame"] = static_cast<double>(graph);
    state.counters["heap_allocs/frame"] = static_cast<double>(heap);
    if (heap != 0 || graph != 0) state.SetLabel("ALLOCATES after warm-up");
}

void BM_BuildersFrame(benchmark::State& state) {
    Frame f;
    buildFrame(f); // warm-up
    buildFrame(f);
    const uint64_t heapBefore = allocationCount.load();
    const size_t graphBefore = f.counting.allocations;
    buildFrame(f);
    const uint64_t heapPerFrame = allocationCount.load() - heapBefore;
    const size_t graphPerFrame = f.counting.allocations - graphBefore;
    if (f.pipe->renderGraph().numVertices() != kVertices) state.SkipWithError("unexpected graph");
    for (auto _ : state) {
        buildFrame(f);
        benchmark::DoNotOptimize(f.pipe->renderGraph().numVertices());
    }
    checkAllocations(state, heapPerFrame, graphPerFrame);
}

// The same graph straight from a built one: each vertex's record and constants copied in.
void copyFrame(Frame& f, RenderGraph& source) {
    NativePipeline& p = *f.pipe;
    p.beginSetup();
    RenderGraph& g = p.renderGraph();
    for (uint32_t v = 0; v != source.numVertices(); ++v) {
        const auto& parents = source.objects[v].parents;
        const uint32_t parent = parents.empty() ? kNullVertex : parents.front();
        const auto& name = source.names[v];
        const auto& layoutName = source.layoutNames[v];
        const std::string_view nameView(name.data(), name.size());
        const std::string_view layoutView(layoutName.data(), layoutName.size());
        source.kinds.visit(source.vertices[v], [&](const auto& record) {
            if (parent == kNullVertex) {
                addPassVertexInOrder(nameView, layoutView, record, parent, g);
            } else {
                addPassVertex(nameView, layoutView, record, parent, g);
            }
        });
        g.data[v].constants = source.data[v].constants;
        g.data[v].textures = source.data[v].textures;
        g.data[v].samplers = source.data[v].samplers;
    }
}

void BM_DirectAdds(benchmark::State& state) {
    Frame source;
    buildFrame(source);
    Frame f;
    copyFrame(f, source.pipe->renderGraph());
    copyFrame(f, source.pipe->renderGraph());
    const uint64_t heapBefore = allocationCount.load();
    const size_t graphBefore = f.counting.allocations;
    copyFrame(f, source.pipe->renderGraph());
    const uint64_t heapPerFrame = allocationCount.load() - heapBefore;
    const size_t graphPerFrame = f.counting.allocations - graphBefore;
    if (f.pipe->renderGraph().numVertices() != kVertices) state.SkipWithError("unexpected graph");
    for (auto _ : state) {
        copyFrame(f, source.pipe->renderGraph());
        benchmark::DoNotOptimize(f.pipe->renderGraph().numVertices());
    }
    checkAllocations(state, heapPerFrame, graphPerFrame);
}

void BM_BareAdds(benchmark::State& state) {
    Frame f;
    auto addAll = [&] {
        NativePipeline& p = *f.pipe;
        p.beginSetup();
        auto& g = p.renderGraph();
        for (uint32_t i = 0; i != kVertices; ++i) {
            addPassVertex("pass", "forward", RenderQueue{}, kNullVertex, g);
        }
    };
    addAll();
    addAll();
    const uint64_t heapBefore = allocationCount.load();
    const size_t graphBefore = f.counting.allocations;
    addAll();
    const uint64_t heapPerFrame = allocationCount.load() - heapBefore;
    const size_t graphPerFrame = f.counting.allocations - graphBefore;
    for (auto _ : state) {
        addAll();
        benchmark::DoNotOptimize(f.pipe->renderGraph().numVertices());
    }
    checkAllocations(state, heapPerFrame, graphPerFrame);
}

BENCHMARK(BM_DirectAdds)->Name("builders_frame_80/baseline");
BENCHMARK(BM_BuildersFrame)->Name("builders_frame_80/ours");
// The goal's reference: the graph reset plus as many bare addPassVertex calls, default records.
BENCHMARK(BM_BareAdds)->Name("builders_frame_80_over_bare_adds/baseline");
BENCHMARK(BM_BuildersFrame)->Name("builders_frame_80_over_bare_adds/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
