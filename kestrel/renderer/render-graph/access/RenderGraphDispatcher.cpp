/*
 * Sets up the dispatcher for a frame and builds the graphs its phases work on. run goes through
 * the optional reorder phase and then the barrier phase, and buildAccessGraphOnce keeps the build
 * to a single run. The build adds a source vertex, walks each pass to record its accesses,
 * analyses subresources, ties the external leaves to a sink and finally writes a default pass
 * order. Reordering later replaces that order.
 */
#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"

#include "kestrel/renderer/render-graph/access/ResourceAccess.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include <algorithm>

namespace ks::render {

namespace {
constexpr uint32_t kSinkPassID = 0xFFFFFFFFU;
constexpr uint32_t kReservedResourceNames = 128;
} // namespace

RenderGraphDispatcher::RenderGraphDispatcher(ResourceGraph& resourceGraphIn,
                                             RenderGraph& renderGraphIn,
                                             const LayoutGraph& layoutGraphIn,
                                             ksstd::pmr::memory_resource* scratchIn,
                                             const allocator_type& alloc)
    : resourceAccessGraph(alloc),
      resourceGraph(resourceGraphIn),
      renderGraph(renderGraphIn),
      layoutGraph(layoutGraphIn),
      scratch(scratchIn),
      relationGraph(alloc),
      _droppedPasses(alloc) {
    // Borrowed, not copied: the resource graph has to outlive this access graph.
    resourceAccessGraph.renderPassInfoSpares = &resourceGraph.renderPassInfoSpares;
    resourceAccessGraph.passIndex.max_load_factor(1.0F);
    resourceAccessGraph.resourceIndex.max_load_factor(1.0F);
    relationGraph.vertexMap.max_load_factor(1.0F);
}

RenderGraphDispatcher::~RenderGraphDispatcher() = default;

void RenderGraphDispatcher::setParallelWeight(float weight) {
    // -0.5 becomes 0 and 1.7 becomes 1. The reorder phase merges up to 1 minus this share of its
    // candidates, so a weight of 1 turns merging off.
    _parallelWeight = weight < 0.0F ? 0.0F : std::min(weight, 1.0F);
}

void RenderGraphDispatcher::run() {
    if (_enablePassReorder) reorderPasses();
    buildBarriers();
}

void RenderGraphDispatcher::buildAccessGraphOnce() {
    // A second build would append the source and the passes again, since only the order and the
    // leaf table are cleared there.
    if (_accessGraphBuilt) return;
    _accessGraphBuilt = true;
    buildResourceAccessGraph(graphs());
}

void buildResourceAccessGraph(const Graphs& graphs) {
    auto& renderGraph = graphs.renderGraph;
    auto& accessGraph = graphs.resourceAccessGraph;
    auto& relationGraph = graphs.relationGraph;
    const auto& kinds = renderGraph.kinds;
    const auto passCount =
        static_cast<uint32_t>(kinds.list<RasterPass>().size() + kinds.list<ComputePass>().size() +
                              kinds.list<CopyPass>().size() + kinds.list<ExtraPass>().size());

    accessGraph.reserve(passCount);
    accessGraph.resourceNames.reserve(kReservedResourceNames);
    accessGraph.resourceIndex.reserve(kReservedResourceNames);
    accessGraph.topologicalOrder.reserve(passCount);
    accessGraph.topologicalOrder.clear();
    accessGraph.leafPasses.clear();
    // Two raster, one compute and one copy pass give keys 1 to 4. Key 0 is left out because the
    // source is added first.
    for (uint32_t id = 1; id <= passCount; ++id) {
        accessGraph.leafPasses.emplace(id, LeafStatus{0, 1});
    }

    // Has to come before the walk: reordering starts its ready list at relation vertex 0 and
    // expects the source there.
    const auto source = addAccessVertex(kSourcePassID, accessGraph);
    addRelationVertex(source, relationGraph);

    // On the frame's scratch, as the rest of the analysis: the graph's own arena is rewound
    // only by the next setup, and a graph may be rendered many times between setups.
    ksstd::pmr::vector<uint32_t> colors(renderGraph.numVertices(), 0U,
                                        accessGraph.edges.get_allocator());
    const ResourceAccessVisitor visitor(graphs);
    for (const auto pass : renderGraph.sortedVertices) {
        const auto tag = renderGraph.vertices.at(pass).tag;
        if (tag == 2 || tag == 3) continue; // subpasses are reached through their pass
        visitPassDepthFirst(renderGraph, pass, visitor, colors);
    }

    subresourceAnalysis(accessGraph, graphs.resourceGraph);

    if (accessGraph.presentPassID == kNullVertex) {
        const auto sink = addAccessVertex(kSinkPassID, accessGraph);
        addRelationVertex(sink, relationGraph);
        accessGraph.presentPassID = sink;
        accessGraph.leafPasses.emplace(sink, LeafStatus{1, 0});
    } else {
        // Assigned through the index operator because the present pass may already have a seeded
        // entry, which emplace would leave as it was.
        accessGraph.leafPasses[accessGraph.presentPassID] = LeafStatus{1, 0};
    }
    const auto sink = accessGraph.presentPassID;
    for (const auto& [id, status] : accessGraph.leafPasses) {
        if (id != sink && status.isExternal && !status.needCulling) addEdge(id, sink, accessGraph);
    }

    // Relation vertices are numbered as they were added, so this is the order without reordering.
    for (const auto accessID : relationGraph.descID) {
        accessGraph.topologicalOrder.emplace_back(accessID);
    }
}

} // namespace ks::render
