// One frame's setup on the native pipeline: the graph reset of beginSetup and 500 vertex adds
// (render targets, depth-stencils with their two plane views, passes, queues), against
// appending the same names and records to plain std::vectors. Both sides start each iteration
// from empty containers, as a setup does; ours keeps its graphs on a frame arena rewound at each
// setup and taking room for as many records as the last setup made, as the pipeline does (the
// resource graph is rebuilt here only to time its adds: the pipeline keeps it, and its room, from
// one setup to the next). The counter gives ours' allocations per setup on the memory resource
// under the arena, arena_used the bytes one setup takes from the arena; glibc is left untuned.

#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"
#include "kestrel/renderer/render-graph/memory/FrameArena.h"

#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXTexture.h"

#include "bench/RatioReporter.h"
#include "tests/support/CountingMemoryResource.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace ks::render;

constexpr int kRenderTargets = 100;
constexpr int kDepthStencils = 50; // each adds two plane views
constexpr int kPasses = 50;
constexpr int kQueuesPerPass = 4; // 100 + 150 + 50 + 200 = 500 vertices

std::vector<std::string> names(const char* prefix, int count) {
    std::vector<std::string> out;
    for (int i = 0; i != count; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

struct Names {
    std::vector<std::string> targets = names("target", kRenderTargets);
    std::vector<std::string> depths = names("depth", kDepthStencils);
    std::vector<std::string> passes = names("pass", kPasses);
};

const Names& allNames() {
    static const Names n;
    return n;
}

void setupOurs(benchmark::State& state) {
    const auto& n = allNames();
    kstest::CountingMemoryResource counting;
    FrameArena arena(&counting);
    const PmrAllocator alloc(&arena);
    RenderGraph renderGraph(alloc);
    ResourceDesc desc;
    desc.dimension = 2;
    desc.width = 1280;
    desc.height = 720;
    desc.format = ks::gfx::Format::RGBA8;
    ResourceGraph::Room resourceRoom;
    for (auto _ : state) {
        restartRenderGraph(renderGraph, arena); // what beginSetup does
        ResourceGraph resourceGraph(alloc);
        resourceGraph.reserve(resourceRoom);
        for (const auto& name : n.targets) {
            addResourceVertex(name, desc, 0, nullptr, OwnedTexture{}, kNullVertex, resourceGraph);
        }
        for (const auto& name : n.depths) {
            const auto v = addResourceVertex(name, desc, 0, nullptr, OwnedTexture{}, kNullVertex,
                                             resourceGraph);
            addDepthStencilPlaneViews(v, resourceGraph);
        }
        for (const auto& name : n.passes) {
            RasterPass pass(alloc); // on the graph's resource, as the pipeline makes it
            pass.width = 1280;
            pass.height = 720;
            const auto p =
                addPassVertexInOrder(name, name, std::move(pass), kNullVertex, renderGraph);
            for (int q = 0; q != kQueuesPerPass; ++q) {
                addPassVertex("Queue", "default", RenderQueue{}, p, renderGraph);
            }
        }
        benchmark::DoNotOptimize(renderGraph.numVertices() + resourceGraph.numVertices());
        resourceRoom = resourceGraph.room();
    }
    state.counters["allocs/setup"] = benchmark::Counter(static_cast<double>(counting.allocations),
                                                        benchmark::Counter::kAvgIterations);
    state.counters["arena_bytes"] = static_cast<double>(arena.capacity());
    state.counters["arena_used"] = static_cast<double>(arena.used());
}
BENCHMARK(setupOurs)->Name("setup_500_adds/ours");

// The same names and fixed-size records in one vector per list.
struct PlainResource {
    ResourceDesc desc;
    uint32_t traits{0};
    uint32_t parent{kNullVertex};
};
struct PlainPass {
    uint32_t width{0};
    uint32_t height{0};
    uint32_t parent{kNullVertex};
};

void setupBaseline(benchmark::State& state) {
    const auto& n = allNames();
    ResourceDesc desc;
    desc.dimension = 2;
    desc.width = 1280;
    desc.height = 720;
    for (auto _ : state) {
        std::vector<std::string> resourceNames;
        std::vector<PlainResource> resources;
        std::vector<std::string> passNames;
        std::vector<PlainPass> passes;
        for (const auto& name : n.targets) {
            resourceNames.push_back(name);
            resources.push_back({desc, 0, kNullVertex});
        }
        for (const auto& name : n.depths) {
            const auto v = static_cast<uint32_t>(resources.size());
            resourceNames.push_back(name);
            resources.push_back({desc, 0, kNullVertex});
            resourceNames.push_back(name + "/depth");
            resources.push_back({desc, 0, v});
            resourceNames.push_back(name + "/stencil");
            resources.push_back({desc, 0, v});
        }
        for (const auto& name : n.passes) {
            const auto p = static_cast<uint32_t>(passes.size());
            passNames.push_back(name);
            passes.push_back({1280, 720, kNullVertex});
            for (int q = 0; q != kQueuesPerPass; ++q) {
                passNames.emplace_back("Queue");
                passes.push_back({0, 0, p});
            }
        }
        benchmark::DoNotOptimize(resources.size() + passes.size());
    }
}
BENCHMARK(setupBaseline)->Name("setup_500_adds/baseline");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
