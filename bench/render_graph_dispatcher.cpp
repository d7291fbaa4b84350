// The dispatcher's build of one frame (64 passes over 256 resources) against the floor of
// walking the same passes and looking every view's resource up in the name index. The build
// draws on a per-frame monotonic resource; "upstream_allocs" counts what that resource asks of
// its upstream per frame. Then the barrier phase (build and barriers) against the build alone,
// and the reorder of a 128-pass DAG against the same frame without it (the closure is
// quadratic).

#include "bench/RatioReporter.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"
#include "tests/support/render/RenderGraphBuilder.h"

#include <benchmark/benchmark.h>

#include <boost/container/pmr/monotonic_buffer_resource.hpp>

#include <string>

namespace {

using ks::render::test::RenderGraphBuilder;

constexpr int kPasses = 64;
constexpr int kResources = 256;

// Counts the blocks a per-frame resource takes from the heap.
class CountingResource final : public ksstd::pmr::memory_resource {
public:
    size_t allocations{0};

private:
    void* do_allocate(size_t bytes, size_t alignment) override {
        ++allocations;
        return ksstd::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* p, size_t bytes, size_t alignment) override {
        ksstd::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
    }
    bool do_is_equal(const memory_resource& other) const noexcept override {
        return this == &other;
    }
};

// Even passes render into four targets, odd ones compute into four; every pass after the
// first reads four targets of the pass before it.
RenderGraphBuilder& frame() {
    static RenderGraphBuilder b;
    static const bool built = [] {
        for (int r = 0; r != kResources; ++r) {
            b.addRenderTarget("R" + std::to_string(r), ks::gfx::Format::RGBA8, 64, 64);
        }
        for (int p = 0; p != kPasses; ++p) {
            const bool raster = p % 2 == 0;
            const auto v = raster ? b.addRenderPass("pass" + std::to_string(p))
                                  : b.addComputePass("pass" + std::to_string(p));
            for (int k = 0; k != 4; ++k) {
                const auto name = "R" + std::to_string(4 * p + k);
                if (raster) {
                    b.attach(v, name, 2, 0, static_cast<uint32_t>(k));
                } else {
                    b.computeView(v, name, 2, "", 0, 0x20);
                }
                if (p != 0) b.computeView(v, "R" + std::to_string(4 * (p - 1) + k), 0, "", 0, 0x10);
            }
        }
        return true;
    }();
    (void)built;
    return b;
}

void BM_DispatcherBuild(benchmark::State& state) {
    auto& b = frame();
    CountingResource upstream;
    size_t frames = 0;
    for (auto _ : state) {
        boost::container::pmr::monotonic_buffer_resource perFrame(&upstream);
        ks::render::RenderGraphDispatcher d(b.resourceGraph, b.renderGraph, b.layoutGraph,
                                            &perFrame, ks::render::PmrAllocator(&perFrame));
        d.run();
        benchmark::DoNotOptimize(d.resourceAccessGraph.numVertices());
        ++frames;
    }
    state.counters["upstream_allocs"] =
        static_cast<double>(upstream.allocations) / static_cast<double>(frames);
}
BENCHMARK(BM_DispatcherBuild)->Name("dispatcher_build/ours");

void BM_WalkAndLookUp(benchmark::State& state) {
    auto& b = frame();
    const auto& rg = b.renderGraph;
    const auto& res = b.resourceGraph;
    for (auto _ : state) {
        uint64_t sum = 0;
        for (const auto pass : rg.sortedVertices) {
            const auto& record = rg.vertices[pass];
            if (record.tag == 1) {
                const auto& raster = rg.kinds.get<ks::render::RasterPass>(record);
                for (const auto& [name, view] : raster.attachmentViews) {
                    sum += res.valueIndex.find(name)->second;
                }
                for (const auto& [name, views] : raster.computeViews) {
                    sum += res.valueIndex.find(name)->second;
                }
            } else {
                const auto& compute = rg.kinds.get<ks::render::ComputePass>(record);
                for (const auto& [name, views] : compute.computeViews) {
                    sum += res.valueIndex.find(name)->second;
                }
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_WalkAndLookUp)->Name("dispatcher_build/floor");

// Builds one frame's dispatcher on a fresh per-frame resource and runs what `run` asks.
template <class Run>
void runFrames(benchmark::State& state, RenderGraphBuilder& b, Run&& run) {
    for (auto _ : state) {
        boost::container::pmr::monotonic_buffer_resource perFrame;
        ks::render::RenderGraphDispatcher d(b.resourceGraph, b.renderGraph, b.layoutGraph,
                                            &perFrame, ks::render::PmrAllocator(&perFrame));
        run(d);
        benchmark::DoNotOptimize(d.resourceAccessGraph.numVertices());
    }
}

void BM_BarrierPhase(benchmark::State& state) {
    runFrames(state, frame(), [](ks::render::RenderGraphDispatcher& d) { d.run(); });
}
BENCHMARK(BM_BarrierPhase)->Name("barrier_phase/ours");

void BM_BuildOnly(benchmark::State& state) {
    runFrames(state, frame(), [](ks::render::RenderGraphDispatcher& d) {
        ks::render::buildResourceAccessGraph(d.graphs());
    });
}
BENCHMARK(BM_BuildOnly)->Name("barrier_phase/floor");

// 128 compute passes: pass p writes its own texture and reads those of p - 1 and p - 3, a DAG
// with many forks and joins.
RenderGraphBuilder& dag() {
    static RenderGraphBuilder b;
    static const bool built = [] {
        constexpr int kDagPasses = 128;
        for (int p = 0; p != kDagPasses; ++p) {
            b.addTexture("D" + std::to_string(p), ks::gfx::Format::RGBA8, 16, 16, 0xC);
        }
        for (int p = 0; p != kDagPasses; ++p) {
            const auto v = b.addComputePass("dag" + std::to_string(p));
            b.computeView(v, "D" + std::to_string(p), 2, "", 0, 0x20);
            if (p >= 1) b.computeView(v, "D" + std::to_string(p - 1), 0, "", 0, 0x20);
            if (p >= 3) b.computeView(v, "D" + std::to_string(p - 3), 0, "", 0, 0x20);
        }
        return true;
    }();
    (void)built;
    return b;
}

void BM_Reorder(benchmark::State& state) {
    runFrames(state, dag(), [](ks::render::RenderGraphDispatcher& d) {
        d.enablePassReorder(true);
        d.run();
    });
}
BENCHMARK(BM_Reorder)->Name("reorder_dag128/ours");

void BM_DagBuild(benchmark::State& state) {
    runFrames(state, dag(), [](ks::render::RenderGraphDispatcher& d) { d.run(); });
}
BENCHMARK(BM_DagBuild)->Name("reorder_dag128/floor");

} // namespace

int main(int argc, char** argv) {
    // The barrier phase takes its barrier objects from the device's caches.
    ks::gfx::EmptyDevice device;
    device.initialize(ks::gfx::DeviceInfo());
    const int result = ks::bench::runWithRatios(argc, argv);
    device.destroy();
    return result;
}
