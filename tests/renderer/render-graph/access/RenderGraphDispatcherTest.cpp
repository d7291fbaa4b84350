/*
 * Checks the dispatcher on small hand-built render graphs, comparing the access graph, relation
 * graph and closure with literal expectations. Most tests add passes and views to a
 * RenderGraphBuilder, take a dispatcher from it, call run() and read the public graphs. Settings
 * go in before run(), and a second run() does not enter the passes again. Access vertices are
 * numbered in the order the walk meets them, the source at 0 and the sink last, so small literals
 * are usually vertex ids while passID holds render graph ids. The closure tests need no dispatcher
 * and pass bare relation graphs to transitiveClosure.
 */
#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"

#include "tests/support/render/RenderGraphBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace ks::render {
// Its own names: the test programs compile several files as one unit.
namespace render_graph_dispatcher_test {
namespace {

using test::RenderGraphBuilder;
using test::str;
using V = std::vector<uint32_t>;

constexpr uint32_t WRITE = 2;
// The pass id stored for the sink vertex. The sink's vertex id is a different number, found in
// presentPassID.
constexpr uint32_t SINK = 0xFFFFFFFFU;

// Copies into a plain vector, because a pmr vector has another allocator type and does not compare
// with a V.
V list(const ksstd::pmr::vector<uint32_t>& v) { return {v.begin(), v.end()}; }

// Flattens the leaf map to (vertex, (isExternal, needCulling)). Entries keep the map's iteration
// order, and the expectations list them by ascending vertex.
std::vector<std::pair<uint32_t, std::pair<int, int>>> leaves(const ResourceAccessGraph& g) {
    std::vector<std::pair<uint32_t, std::pair<int, int>>> out;
    for (const auto& [id, status] : g.leafPasses) {
        out.push_back({id, {status.isExternal, status.needCulling}});
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Settings and the build.

TEST(RenderGraphDispatcher, StartsWithTheDocumentedSettings) {
    RenderGraphBuilder b;
    auto d = b.makeDispatcher();
    EXPECT_FALSE(d->isPassReorderEnabled());
    EXPECT_FALSE(d->isAccessGraphBuilt());
    EXPECT_EQ(d->getParallelWeight(), 0.0F);
    EXPECT_FALSE(d->isMemoryAliasingEnabled());
    EXPECT_TRUE(d->isAutoBarrierEnabled());
    // There is no sink until run() adds one; with no passes it then becomes vertex 1.
    EXPECT_EQ(d->resourceAccessGraph.presentPassID, kNullVertex);
    // Values outside 0..1 are clamped to the nearer end: -0.5 is stored as 0 and 3 as 1. 0.25 is
    // exact in binary, so comparing floats for equality works here.
    const std::pair<float, float> weights[] = {
        {-0.5F, 0.0F}, {3.0F, 1.0F}, {0.25F, 0.25F}, {1.0F, 1.0F}, {0.0F, 0.0F}};
    for (const auto& [in, stored] : weights) {
        d->setParallelWeight(in);
        EXPECT_EQ(d->getParallelWeight(), stored) << in;
    }
}

// Runs with reordering off and on, since the reorder phase also has to cope with a graph that has
// no pass between source and sink.
TEST(RenderGraphDispatcher, AnEmptyGraphGivesSourceAndSinkOnly) {
    for (const bool reorder : {false, true}) {
        SCOPED_TRACE(reorder ? "reorder on" : "reorder off");
        RenderGraphBuilder b;
        auto d = b.makeDispatcher();
        d->enablePassReorder(reorder);
        d->run();
        const auto& g = d->resourceAccessGraph;
        EXPECT_TRUE(d->isAccessGraphBuilt());
        EXPECT_EQ(list(g.passID), (V{kSourcePassID, SINK}));
        EXPECT_EQ(d->relationGraph.numVertices(), 2U);
        EXPECT_EQ(list(g.topologicalOrder), (V{0, 1}));
        EXPECT_EQ(g.presentPassID, 1U);
        // The sink is itself a leaf entry, external and not up for culling.
        EXPECT_EQ(leaves(g), (std::vector<std::pair<uint32_t, std::pair<int, int>>>{{1, {1, 0}}}));
        EXPECT_TRUE(g.edges[1].inEdges.empty()); // never an edge to itself
        EXPECT_TRUE(d->getDroppedPasses().empty());
    }
}

// Resolve and move passes take no access vertex, so later passes close the gap: copy is added
// fourth but becomes vertex 3, and upload, added sixth, becomes vertex 4.
TEST(RenderGraphDispatcher, CountsPassKindsIntoTheLeafMapAndOrdersByRelationVertex) {
    RenderGraphBuilder b;
    const auto raster = b.addRenderPass("r");
    b.addResolvePass(); // not counted, no vertex
    const auto compute = b.addComputePass("c");
    const auto copy = b.addCopyPass();
    b.addMovePass(); // not counted
    const auto upload = b.addUploadPass();
    auto d = b.makeDispatcher();
    d->run();
    const auto& g = d->resourceAccessGraph;
    EXPECT_EQ(list(g.passID), (V{kSourcePassID, raster, compute, copy, upload, SINK}));
    // Four passes of the counted kinds, each (0, 1) since none touched a resource.
    EXPECT_EQ(leaves(g), (std::vector<std::pair<uint32_t, std::pair<int, int>>>{
                             {1, {0, 1}}, {2, {0, 1}}, {3, {0, 1}}, {4, {0, 1}}, {5, {1, 0}}}));
    EXPECT_EQ(list(g.topologicalOrder), (V{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(list(d->relationGraph.descID), (V{0, 1, 2, 3, 4, 5}));
    // passIndex leads from a render graph id back to the access vertex, the reverse of passID.
    EXPECT_EQ(g.passIndex.at(compute), 2U);
}

// Vertices are p1 = 1, c = 2, p3 = 3 and the sink 4. Both raster passes write something no later
// pass reads, so they get an edge to the sink.
TEST(RenderGraphDispatcher, WritersOfCarriedResourcesWithoutConsumerTieToTheSinkInIdOrder) {
    RenderGraphBuilder b;
    b.addRenderWindow("window", gfx::Format::RGBA8, 4, 4, true);
    b.addRenderTarget("kept", gfx::Format::RGBA8, 4, 4, 2);
    b.addRenderTarget("read", gfx::Format::RGBA8, 4, 4, 2);
    const auto second = b.addRenderPass("p1");
    b.attach(second, "kept", WRITE, 0);
    const auto reader = b.addComputePass("c");
    // Declared like "kept" but only read. This shows that the write, not the kind of resource,
    // earns the edge to the sink.
    b.computeView(reader, "read", 0, "", 0, 0x10);
    const auto first = b.addRenderPass("p3");
    b.attach(first, "window", WRITE, 0);
    auto d = b.makeDispatcher();
    d->run();
    const auto& g = d->resourceAccessGraph;
    const auto sink = g.presentPassID;
    ASSERT_EQ(sink, 4U);
    EXPECT_EQ(list(g.edges[sink].inEdges), (V{1, 3})); // the reader keeps (1, 1): no edge
    EXPECT_TRUE(g.edges[sink].outEdges.empty());
    EXPECT_EQ(g.leafPasses.at(2).needCulling, 1);
}

// Both halves show up in passID: a subpass taken as a root would appear there twice, and so would
// every pass if the second run() built again.
TEST(RenderGraphDispatcher, SubpassesInThePassListAreNotRootsAndTheBuildRunsOnce) {
    RenderGraphBuilder b;
    b.addRenderTarget("C", gfx::Format::RGBA8, 4, 4);
    const auto p = b.addRenderPass("p");
    const auto s = b.addRenderSubpass(p, "s");
    b.attach(s, "C", WRITE, 0);
    // The walk already reaches s through its parent p. Listing it beside p as well is what would
    // enter it a second time.
    b.renderGraph.sortedVertices.emplace_back(s);
    auto d = b.makeDispatcher();
    d->enablePassReorder(true);
    d->run();
    d->run();
    const auto& g = d->resourceAccessGraph;
    EXPECT_EQ(list(g.passID), (V{kSourcePassID, p, s, SINK}));
    EXPECT_EQ(g.rpInfo[1].rpInfo.subpasses.size(), 1U);
}

// ---------------------------------------------------------------------------------------------
// The walk.

TEST(RenderGraphDispatcher, WalkDiscoversInPreOrderAndFinishesARenderPassOnceAtItsEnd) {
    RenderGraphBuilder b;
    b.addRenderTarget("A", gfx::Format::RGBA8, 4, 4);
    b.addRenderTarget("B", gfx::Format::RGBA8, 4, 4);
    b.addDepthStencil("DS", gfx::Format::DEPTH_STENCIL, 4, 4);
    const auto p = b.addRenderPass("p");
    const auto s0 = b.addRenderSubpass(p, "s0");
    b.attach(s0, "A", WRITE, 0, 0);
    b.attach(s0, "DS", WRITE, 1, 1);
    b.addScene(b.addQueue(s0));
    const auto s1 = b.addRenderSubpass(p, "s1");
    b.attach(s1, "B", WRITE, 0, 0);
    const auto q1 = b.addQueue(s1);
    b.addScene(q1);
    // A compute pass hung under the last queue (and under s0 too) is met once, in pre-order.
    const auto under = b.renderGraph.addVertex("under", "", ComputePass{}, q1);
    // s0 comes before s1 in the walk, so this edge decides where the compute pass is met: right
    // after s0, although it was created under a queue of s1.
    addParentChildEdge(s0, under, b.renderGraph.objects);
    const auto s2 = b.addRenderSubpass(p, "s2");
    // Reads what s0 wrote, with s1 in between not touching "A". That gap is what makes s1 preserve
    // the attachment.
    b.attach(s2, "A", 0, 0, 0, "inA");

    auto d = b.makeDispatcher();
    d->run();
    const auto& g = d->resourceAccessGraph;
    EXPECT_EQ(list(g.passID), (V{kSourcePassID, p, s0, under, s1, s2, SINK}));
    const auto& info = g.rpInfo[1];
    // The end of the pass ran once, after the last subpass: one depth-stencil name, and the
    // preserves that need every subpass.
    EXPECT_EQ(std::count(info.orderedViews.begin(), info.orderedViews.end(), str("DS")), 1);
    ASSERT_EQ(info.rpInfo.subpasses.size(), 3U);
    // Index 0 is "A", written by subpass 0 and read by subpass 2. The need to preserve it in
    // subpass 1 is known only after s2 has been visited, so computing it at the end of an earlier
    // subpass would miss it.
    EXPECT_EQ(info.rpInfo.subpasses[1].preserves, (std::vector<uint32_t>{0}));
    EXPECT_EQ(info.rpInfo.depthStencilAttachment.format, gfx::Format::DEPTH_STENCIL);
}

// The loop over roots does not look at the colour an earlier walk left behind. The compute pass
// therefore gets vertex 2 under p and vertex 3 as a root, while the lookup by pass id keeps giving
// 2.
TEST(RenderGraphDispatcher, ARootIsDiscoveredWhateverItsColour) {
    RenderGraphBuilder b;
    const auto p = b.addRenderPass("p");
    const auto c = b.addComputePass("c");
    addParentChildEdge(p, c, b.renderGraph.objects); // met under p first, then as a root
    auto d = b.makeDispatcher();
    d->run();
    EXPECT_EQ(list(d->resourceAccessGraph.passID), (V{kSourcePassID, p, c, c, SINK}));
    EXPECT_EQ(d->resourceAccessGraph.passIndex.at(c), 2U); // the first entry stays
}

TEST(RenderGraphDispatcher, WalkColoursAreTheGraphLibrarysValues) {
    RenderGraphBuilder b;
    const auto c = b.addComputePass("c");
    const auto q = b.addQueue(c);
    const auto other = b.addComputePass("other");
    auto d = b.makeDispatcher();
    auto graphs = d->graphs();
    // The walk is called directly here, without run(), so the test adds the source to both graphs
    // itself. It goes in first to take vertex 0 in each.
    addAccessVertex(kSourcePassID, graphs.resourceAccessGraph);
    addRelationVertex(0, graphs.relationGraph);
    ksstd::pmr::vector<uint32_t> colors(b.renderGraph.numVertices(), 0U);
    const ResourceAccessVisitor visitor(graphs);
    visitPassDepthFirst(b.renderGraph, c, visitor, colors);
    // 4 marks a finished vertex and 0 an untouched one. The walk finishes the start vertex and its
    // queue, and leaves the unrelated pass alone.
    EXPECT_EQ(colors[c], 4U);
    EXPECT_EQ(colors[q], 4U);
    EXPECT_EQ(colors[other], 0U);
}

// ---------------------------------------------------------------------------------------------
// The closure.

using Edges = std::vector<std::pair<uint32_t, uint32_t>>;

// Makes vertices 0 to n-1, each with its own number as descID. All vertices go in before the
// edges, which name them by index, so endpoints must be below n.
RelationGraph makeGraph(uint32_t n, const Edges& edges) {
    RelationGraph g;
    for (uint32_t i = 0; i != n; ++i) addRelationVertex(i, g);
    for (const auto& [u, v] : edges) addEdge(u, v, g);
    return g;
}

// Sorts by source and then target, so the expectations do not depend on insertion order.
// Duplicates stay in, so an edge added twice fails the comparison.
Edges closureEdges(const RelationGraph& g) {
    Edges out;
    for (uint32_t u = 0; u != g.numVertices(); ++u) {
        for (const auto v : g.edges[u].outEdges) out.emplace_back(u, v);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A vertex gets an edge to itself only if a path leads back to it. In the chain 0, 1, 2 only 0->2
// is new; in the three-vertex cycle each vertex also returns to itself, giving all nine pairs.
TEST(RenderGraphDispatcher, ClosureAddsAnEdgeForEveryReachablePair) {
    struct Case {
        uint32_t n;
        Edges edges;
        Edges expected;
        const char* what;
    };
    const Case cases[] = {
        {3, {{0, 1}, {1, 2}}, {{0, 1}, {0, 2}, {1, 2}}, "a chain, no self-edges"},
        {3,
         {{0, 1}, {1, 2}, {2, 0}},
         {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}},
         "a cycle reaches everything, itself included"},
        {2, {{0, 0}, {0, 1}}, {{0, 0}, {0, 1}}, "a lone self-edge is kept"},
        {3, {{0, 2}, {1, 2}}, {{0, 2}, {1, 2}}, "a join"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto g = makeGraph(c.n, c.edges);
        RelationGraph closure;
        // Sized by the caller to one entry per vertex before the call.
        ksstd::pmr::vector<uint32_t> vertexMap(c.n, 0U);
        transitiveClosure(g, closure, vertexMap);
        EXPECT_EQ(closureEdges(closure), c.expected);
        ASSERT_EQ(closure.numVertices(), c.n);
        for (uint32_t v = 0; v != c.n; ++v) EXPECT_EQ(vertexMap[v], v);
        EXPECT_EQ(closureEdges(g), [&] {
            auto e = c.edges;
            std::sort(e.begin(), e.end());
            return e;
        }()); // the relation graph is unchanged
    }
}

// The descIDs of closure vertices go on counting from one call to the next instead of restarting
// at 0.
TEST(RenderGraphDispatcher, ClosureVerticesCarryAPerThreadSequence) {
    const auto three = makeGraph(3, {{0, 1}});
    RelationGraph first;
    ksstd::pmr::vector<uint32_t> map3(3, 0U);
    transitiveClosure(three, first, map3);
    // Earlier closures on this thread may have moved the sequence, so the test reads the start and
    // checks offsets from it.
    const auto start = first.descID[0];
    EXPECT_EQ(list(first.descID), (V{start, start + 1, start + 2}));

    RelationGraph empty;
    RelationGraph none;
    ksstd::pmr::vector<uint32_t> map0;
    // An empty graph takes no number: the next closure still begins at start + 3.
    transitiveClosure(empty, none, map0);
    EXPECT_EQ(none.numVertices(), 0U);

    const auto two = makeGraph(2, {});
    RelationGraph second;
    ksstd::pmr::vector<uint32_t> map2(2, 0U);
    transitiveClosure(two, second, map2);
    EXPECT_EQ(list(second.descID), (V{start + 3, start + 4}));
}

} // namespace

} // namespace render_graph_dispatcher_test

} // namespace ks::render
