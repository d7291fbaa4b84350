#pragma once

#include "kestrel/renderer/render-graph/access/ResourceAccess.h"
#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"

#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace ks::render {

class LayoutGraph;

// Turns one frame's render graph into its resource-access graph: what every pass reads and
// writes, the render-pass layout of every raster pass, a pass order and the barriers. Made by
// the executor on its stack for one frame, on the main thread.
class RenderGraphDispatcher {
public:
    using allocator_type = PmrAllocator;

    RenderGraphDispatcher(ResourceGraph& resourceGraph, RenderGraph& renderGraph,
                          const LayoutGraph& layoutGraph, ksstd::pmr::memory_resource* scratch,
                          const allocator_type& alloc);
    ~RenderGraphDispatcher();
    RenderGraphDispatcher(const RenderGraphDispatcher&) = delete;
    RenderGraphDispatcher& operator=(const RenderGraphDispatcher&) = delete;

    void enablePassReorder(bool enable) { _enablePassReorder = enable; }
    // Kept within 0..1.
    void setParallelWeight(float weight);
    // The reorder phase when switched on, then the barrier phase; the first builds the graph.
    void run();

    bool isPassReorderEnabled() const { return _enablePassReorder; }
    bool isAccessGraphBuilt() const { return _accessGraphBuilt; }
    float getParallelWeight() const { return _parallelWeight; }

    // Stored for the executor; nothing reads them yet and no pass is culled.
    void enableMemoryAliasing(bool enable) { _enableMemoryAliasing = enable; }
    bool isMemoryAliasingEnabled() const { return _enableMemoryAliasing; }
    void enableAutoBarrier(bool enable) { _enableAutoBarrier = enable; }
    bool isAutoBarrierEnabled() const { return _enableAutoBarrier; }
    // The device the barrier phase takes its barriers from (the executor's); not owned.
    void setDevice(gfx::Device* device) { _device = device; }
    gfx::Device* getDevice() const { return _device; }
    const ksstd::pmr::vector<uint32_t>& getDroppedPasses() const { return _droppedPasses; }
    ksstd::pmr::vector<uint32_t>& getDroppedPasses() { return _droppedPasses; }

    // The barriers and the accesses of a render-graph pass (its access vertex's entries).
    BarrierPair& getBarriers(uint32_t passID);
    ksstd::pmr::flat_map<ksstd::pmr::string, ResourceUse>& getAccessMap(uint32_t passID);

    Graphs graphs() {
        return {renderGraph, layoutGraph, resourceGraph, resourceAccessGraph, relationGraph};
    }

    ResourceAccessGraph resourceAccessGraph;
    ResourceGraph& resourceGraph;
    RenderGraph& renderGraph;
    const LayoutGraph& layoutGraph;
    ksstd::pmr::memory_resource* scratch;
    RelationGraph relationGraph;

private:
    void buildAccessGraphOnce();
    void reorderPasses();
    void buildBarriers();

    bool _enablePassReorder{false};
    bool _accessGraphBuilt{false};
    float _parallelWeight{0.0F};
    bool _enableMemoryAliasing{false};
    bool _enableAutoBarrier{true};
    gfx::Device* _device{nullptr};
    ksstd::pmr::vector<uint32_t> _droppedPasses;
};

// Descriptor id (or input-attachment number from 128) -> resource-graph vertex.
using DescriptorBindings = ksstd::pmr::flat_map<uint32_t, uint32_t>;

DescriptorBindings buildComputeViewBindings(const RenderGraphDispatcher& dispatcher,
                                            const ComputeViewMap& computeViews,
                                            ksstd::pmr::memory_resource* resource);
DescriptorBindings buildRasterViewBindings(const RenderGraphDispatcher& dispatcher,
                                           const ComputeViewMap& computeViews,
                                           const AttachmentViewMap& attachmentViews,
                                           ksstd::pmr::memory_resource* resource);

// What beginning a render pass needs: its description, framebuffer and clear values.
struct RenderPassBeginInfo {
    explicit RenderPassBeginInfo(ksstd::pmr::memory_resource* scratch) : clearColors(scratch) {}

    gfx::RenderPassInfo rpInfo;
    gfx::FramebufferInfo fbInfo;
    ksstd::pmr::vector<gfx::Color> clearColors;
    float clearDepth{0.0F};
    uint8_t clearStencil{0};
};

RenderPassBeginInfo getRenderPassBeginInfo(const RenderGraphDispatcher& dispatcher, uint32_t passID,
                                           const ResourceGraph& resourceGraph);

ksstd::pmr::string joinPath(std::string_view first, std::string_view second,
                            ksstd::pmr::memory_resource* resource);
// The vertex named "<name of vertex>/<suffix>", or the null vertex.
uint32_t findSubresource(uint32_t vertex, const ResourceGraph& resourceGraph,
                         std::string_view suffix);

// The device's cached texture or buffer barrier for a record (null without a device).
gfx::GFXObject* getGfxBarrier(const BarrierRecord& record, const ResourceGraph& resourceGraph,
                              gfx::Device* device);

// Builds the access and relation graphs from the render and resource graphs (once per frame).
void buildResourceAccessGraph(const Graphs& graphs);

// ---------------------------------------------------------------------------------------------
// The reorder phase.

// An edge as one word: source in the low half, target in the high half; all ones = none.
constexpr uint64_t kNoEdge = ~uint64_t{0};
constexpr uint64_t makeEdgeValue(uint32_t source, uint32_t target) {
    return uint64_t{source} | (uint64_t{target} << 32);
}
constexpr uint32_t edgeSource(uint64_t edge) { return static_cast<uint32_t>(edge); }
constexpr uint32_t edgeTarget(uint64_t edge) { return static_cast<uint32_t>(edge >> 32); }

// Two branches from a fork into one join: the cross edge u -> v found by the search, the other
// branch's first and last edges, and the first edge of u's branch.
struct BranchCandidate {
    uint64_t branchEdge{kNoEdge};
    uint64_t crossEdge{kNoEdge};
    uint64_t forkEdge{kNoEdge};
    uint64_t joinEdge{kNoEdge};
};

// Depth-first from start (colours 0 unseen, 1 on the stack, 4 finished); every edge into a
// finished vertex whose other branch has a fork becomes a candidate.
void searchBranchCandidates(const RelationGraph& graph, const RelationGraph& closure,
                            ksstd::pmr::vector<uint32_t>& colors, uint32_t start,
                            std::vector<BranchCandidate>& candidates);

// Orders the ready list: a higher score sorts first, so the lowest score is taken first.
class ReadyListComparator {
public:
    using ScoreCache = std::map<uint32_t, std::pair<int64_t, int64_t>>;

    ReadyListComparator(ScoreCache& cache, const RelationGraph& relationGraph,
                        const ResourceAccessGraph& accessGraph, const ResourceGraph& resourceGraph)
        : _cache(cache),
          _relationGraph(relationGraph),
          _accessGraph(accessGraph),
          _resourceGraph(resourceGraph) {}
    bool operator()(uint32_t a, uint32_t b) const { return score(a) > score(b); }
    // Read mark minus write mark, wrapping: reading a traits-1 resource scores INT64_MAX,
    // writing one INT64_MIN, both -1, neither 0.
    int64_t score(uint32_t relationVertex) const;

private:
    ScoreCache& _cache;
    const RelationGraph& _relationGraph;
    const ResourceAccessGraph& _accessGraph;
    const ResourceGraph& _resourceGraph;
};

bool collectBranchChain(const RelationGraph& relationGraph, std::vector<uint32_t> stack,
                        uint32_t endVertex, std::vector<uint32_t>& chain);
// False (and nothing changed) unless both branches are plain chains; else merges them.
bool tryMergeBranches(const RenderGraphDispatcher& dispatcher, const ResourceGraph& resourceGraph,
                      RelationGraph& relationGraph, const RelationGraph& closureGraph,
                      const BranchCandidate& candidate);
void mergeBranches(const RenderGraphDispatcher& dispatcher, const ResourceGraph& resourceGraph,
                   RelationGraph& relationGraph, const RelationGraph& closureGraph,
                   const std::vector<uint32_t>& chain1, const std::vector<uint32_t>& chain2);

// Walk events of the access-graph build.
class ResourceAccessVisitor {
public:
    explicit ResourceAccessVisitor(const Graphs& graphs) : _graphs(graphs) {}
    void discover_vertex(uint32_t v, const RenderGraph& renderGraph) const;
    void finish_vertex(uint32_t v, const RenderGraph& renderGraph) const;

private:
    const Graphs& _graphs;
};

// Depth-first down the ownership tree from root (colours 0 unvisited, 1 discovered, 4
// finished); the root is discovered whatever its colour.
void visitPassDepthFirst(const RenderGraph& renderGraph, uint32_t root,
                         const ResourceAccessVisitor& visitor,
                         ksstd::pmr::vector<uint32_t>& colors);

// closure gets an edge u -> w exactly when w is reachable from u; vertexMap (one entry per
// relation vertex) receives each vertex's closure vertex.
void transitiveClosure(const RelationGraph& graph, RelationGraph& closure,
                       ksstd::pmr::vector<uint32_t>& vertexMap);

// The relation vertices of one dependency cycle in edge order, each once (empty when there is
// none): such a graph has no pass order to reorder into.
std::vector<uint32_t> findDependencyCycle(const RelationGraph& graph);

// Adds a relation vertex whose access id is the next value of a per-thread counter.
uint32_t add_vertex(RelationGraph& graph); // NOLINT(readability-identifier-naming): graph API

} // namespace ks::render
