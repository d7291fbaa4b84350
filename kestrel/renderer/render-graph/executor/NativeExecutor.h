#pragma once

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"
#include "kestrel/renderer/render-graph/memory/Memory.h"

#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/gfx/base/GFXDef-common.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace ks::render {

class LayoutGraph;
class NativePipeline;
class NativeProgramLibrary;
class RenderGraphDispatcher;

// The current projection starts as the identity.
#define KS_GRAPH_RECORDING_CONTEXT_FIELDS(A, V)                                                 \
    V(pipelineContext, PipelineContext*, {nullptr})                                             \
    V(layoutGraph, const LayoutGraph*, {nullptr})                                               \
    V(renderGraph, RenderGraph*, {nullptr})                                                     \
    V(resourceGraph, ResourceGraph*, {nullptr})                                                 \
    V(dispatcher, RenderGraphDispatcher*, {nullptr})                                            \
    V(validPasses, const ksstd::pmr::vector<uint8_t>*, {nullptr})                               \
    V(device, gfx::Device*, {nullptr})                                                          \
    V(commandBuffer, gfx::CommandBuffer*, {nullptr})                                            \
    V(pipeline, NativePipeline*, {nullptr})                                                     \
    A(resourceIndices,                                                                          \
      ksstd::pmr::unordered_map<uint32_t, ksstd::pmr::flat_map<uint32_t, uint32_t>>)            \
    A(vertexSets,                                                                               \
      ksstd::pmr::unordered_map<uint32_t, std::pair<gfx::DescriptorSet*, gfx::DescriptorSet*>>) \
    A(overlaySets, ksstd::pmr::unordered_map<uint32_t, gfx::DescriptorSet*>)                    \
    A(statisticsSets, ksstd::pmr::unordered_map<uint32_t, gfx::DescriptorSet*>)                 \
    V(programLibrary, NativeProgramLibrary*, {nullptr})                                         \
    A(viewportStack, ksstd::pmr::vector<std::optional<gfx::Viewport>>)                          \
    V(customContext, std::shared_ptr<CustomBehavior>)                                           \
    V(customRenderGraph, RenderGraph*, {nullptr})                                               \
    V(customResourceGraph, ResourceGraph*, {nullptr})                                           \
    V(customCommandBuffer, gfx::CommandBuffer*, {nullptr})                                      \
    V(scratch, ksstd::pmr::memory_resource*, {nullptr})                                         \
    V(currentRenderPass, gfx::RenderPass*, {nullptr})                                           \
    V(currentSubpass, uint32_t, {0})                                                            \
    V(currentPassId, uint32_t, {kNullVertex})                                                   \
    V(currentProjection, Mat4)
// What one frame's walk carries. Lives on the executor's stack; every map and list takes the
// pipeline's scratch pool.
struct GraphRecordingContext {
    KS_RECORD_DECLARE(GraphRecordingContext, KS_GRAPH_RECORDING_CONTEXT_FIELDS, FIXED)
};

// The two events of the walk, dispatched on the vertex's kind.
class PassRecorder {
public:
    explicit PassRecorder(GraphRecordingContext& ctx) : ctx(&ctx) {}

    void enterVertex(uint32_t vertex);
    void leaveVertex(uint32_t vertex);

    GraphRecordingContext* ctx;
};

// Clears the valid bit of every dropped pass and of everything below it in the object tree.
// droppedPasses holds access-graph vertices; accessPassIds maps them to render-graph passes
// (the null vertex is skipped).
void clearDroppedSubtrees(const RenderGraph& renderGraph,
                          const ksstd::pmr::vector<uint32_t>& droppedPasses,
                          const ksstd::pmr::vector<uint32_t>& accessPassIds,
                          ksstd::pmr::vector<uint8_t>& validPasses,
                          ksstd::pmr::memory_resource* scratch);

// Depth first from every render, compute and copy pass of the pass list. A vertex with its
// valid bit clear, a root included, or one already reached, is skipped: a dropped pass records
// nothing, not even its begin and end. Explicit stack: no recursion limit.
template <class Recorder>
void walkRenderGraph(const RenderGraph& graph, const ksstd::pmr::vector<uint8_t>& validPasses,
                     Recorder& recorder, ksstd::pmr::memory_resource* scratch) {
    enum : uint8_t { kWhite, kGrey, kBlack };
    ksstd::pmr::vector<uint8_t> colors(graph.numVertices(), kWhite, PmrAllocator(scratch));
    // (vertex, index of the next child to look at)
    ksstd::pmr::vector<std::pair<uint32_t, uint32_t>> stack{PmrAllocator(scratch)};
    for (const uint32_t root : graph.sortedVertices) {
        const uint32_t tag = graph.vertices.at(root).tag;
        if (tag != 1 && tag != 4 && tag != 6) continue;
        if (!validPasses[root] || colors[root] != kWhite) continue;
        colors[root] = kGrey;
        recorder.enterVertex(root);
        stack.emplace_back(root, 0);
        while (!stack.empty()) {
            auto& [v, next] = stack.back();
            const auto& children = graph.objects[v].children;
            if (next < children.size()) {
                const uint32_t child = children[next++];
                if (!validPasses[child] || colors[child] != kWhite) continue;
                colors[child] = kGrey;
                recorder.enterVertex(child);
                stack.emplace_back(child, 0);
                continue;
            }
            const uint32_t done = v;
            colors[done] = kBlack;
            stack.pop_back();
            recorder.leaveVertex(done);
        }
    }
}

} // namespace ks::render
