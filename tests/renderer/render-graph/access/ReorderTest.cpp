/*
 * Checks pass reordering piece by piece and then as a whole phase. On hand-made relation graphs,
 * candidatesOf looks for branches that fork and meet again, and the merge functions rewire two
 * such branches into one chain, using the closure to know who reaches whom. ReadyListComparator is
 * tested apart, as the rule for which ready pass goes next. Tests that need access data take it
 * from TraitsFrame, often pointing descID at its vertices to make a relation vertex act as a
 * reader or writer. The last tests run the dispatcher itself, covering unreached vertices and
 * dependency cycles too.
 */
#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"

#include "tests/support/LogLines.h"
#include "tests/support/render/RenderGraphBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace ks::render {
// Its own names: the test programs compile several files as one unit.
namespace reorder_test {
namespace {

using test::RenderGraphBuilder;
using V = std::vector<uint32_t>;
using Edges = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr uint32_t READ = 0;
constexpr uint32_t WRITE = 2;
constexpr uint32_t STORAGE = 0x4;
constexpr uint32_t SAMPLED = 0x8;

// descID[i] starts out as i. The merge tests often overwrite it, since it names the access vertex
// whose reads and writes count for that relation vertex.
RelationGraph makeGraph(uint32_t n, const Edges& edges) {
    RelationGraph g;
    for (uint32_t i = 0; i != n; ++i) addRelationVertex(i, g);
    for (const auto& [u, v] : edges) addEdge(u, v, g);
    return g;
}

// The map must have one entry per vertex before the call. It is dropped here because vertices keep
// their numbers in the closure.
RelationGraph closureOf(const RelationGraph& g) {
    RelationGraph closure;
    ksstd::pmr::vector<uint32_t> map(g.numVertices(), 0U);
    transitiveClosure(g, closure, map);
    return closure;
}

// The colours are shared by all starts, so a vertex reached from an earlier start is not searched
// again and its candidate is not reported twice.
std::vector<BranchCandidate> candidatesOf(const RelationGraph& g) {
    const auto closure = closureOf(g);
    ksstd::pmr::vector<uint32_t> colors(g.numVertices(), 0U);
    std::vector<BranchCandidate> out;
    for (uint32_t v = 0; v != g.numVertices(); ++v) {
        if (colors[v] == 0) searchBranchCandidates(g, closure, colors, v, out);
    }
    return out;
}

// Flattens a candidate to eight numbers: branch, cross, fork and join edge, each as source then
// target. A missing edge reads as ONES, ONES.
V words(const BranchCandidate& c) {
    V out;
    for (const auto e : {c.branchEdge, c.crossEdge, c.forkEdge, c.joinEdge}) {
        out.push_back(edgeSource(e));
        out.push_back(edgeTarget(e));
    }
    return out;
}

// Sorted by source and target, so a test compares the set of edges and not the order in which a
// merge inserted them.
Edges edgesOf(const RelationGraph& g) {
    Edges out;
    for (uint32_t u = 0; u != g.numVertices(); ++u) {
        for (const auto v : g.edges[u].outEdges) out.emplace_back(u, v);
    }
    std::sort(out.begin(), out.end());
    return out;
}

constexpr uint32_t ONES = 0xFFFFFFFFU;

TEST(Reorder, CandidateSearchFindsTheOtherBranchOfACrossEdge) {
    struct Case {
        const char* what;
        uint32_t n;
        Edges edges;
        std::vector<V> expected;
    };
    // In the five-vertex case the search first goes 0, 1, 4, then 0, 2, 3 and meets 4 again over
    // 3->4, the cross edge. 0->2 opens that branch, while 0->1 and 1->4 open and close the other.
    // In the diamond the cross edge starts directly below the fork, so no branch edge is given. In
    // the last case 2 also meets 1 again, but no vertex leads to both 0 and 2, so nothing is
    // found.
    const Case cases[] = {
        {"a chain", 4, {{0, 1}, {1, 2}, {2, 3}}, {}},
        {"diamond s-x-v, s-u-v",
         4,
         {{0, 1}, {0, 2}, {1, 3}, {2, 3}},
         {{ONES, ONES, 2, 3, 0, 1, 1, 3}}},
        {"s-x-v, s-y-u-v", 5, {{0, 1}, {0, 2}, {1, 4}, {2, 3}, {3, 4}}, {{0, 2, 3, 4, 0, 1, 1, 4}}},
        {"no fork reaches u", 3, {{0, 1}, {2, 1}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = candidatesOf(makeGraph(c.n, c.edges));
        std::vector<V> got;
        for (const auto& candidate : found) got.push_back(words(candidate));
        EXPECT_EQ(got, c.expected);
    }
}

TEST(Reorder, ALadderOfDiamondsIsSearchedOncePerVertex) {
    // 40 diamonds in a row: without a visited set the walks double at every rung.
    Edges edges;
    constexpr uint32_t rungs = 40;
    for (uint32_t i = 0; i != rungs; ++i) {
        // Rung i uses vertices 3i to 3i + 3, and its bottom is the top of the next rung. 40 rungs
        // therefore need 121 vertices, and the last one spans 117 to 120.
        const auto top = 3 * i;
        edges.emplace_back(top, top + 1);
        edges.emplace_back(top, top + 2);
        edges.emplace_back(top + 1, top + 3);
        edges.emplace_back(top + 2, top + 3);
    }
    const auto found = candidatesOf(makeGraph(3 * rungs + 1, edges));
    ASSERT_EQ(found.size(), rungs);
    // The walk reaches the last rung first; each rung gives the lone diamond's candidate.
    EXPECT_EQ(words(found.front()), (V{ONES, ONES, 119, 120, 117, 118, 118, 120}));
    EXPECT_EQ(words(found.back()), (V{ONES, ONES, 2, 3, 0, 1, 1, 3}));
}

// A frame whose passes read or write resources of traits 1 for the scores and marks.
struct TraitsFrame {
    // Declared before the dispatcher, so it is destroyed after it.
    RenderGraphBuilder b;
    std::unique_ptr<RenderGraphDispatcher> d;

    TraitsFrame() {
        // The last argument sets the traits; "plain" differs from the other two only there. There
        // are two traits-1 textures so that one pass can read one and write the other.
        b.addTexture("one", gfx::Format::RGBA8, 4, 4, STORAGE | SAMPLED, 1);
        b.addTexture("oneToo", gfx::Format::RGBA8, 4, 4, STORAGE | SAMPLED, 1);
        b.addTexture("plain", gfx::Format::RGBA8, 4, 4, STORAGE | SAMPLED, 0);
        // The numbers at the line ends are access vertices, fixed by the order in which passes are
        // added. Tests use them as descIDs and score arguments, so a pass inserted earlier would
        // shift them all.
        b.computeView(b.addComputePass("reads"), "one", READ, "", 0, 0x10);      // 1
        b.computeView(b.addComputePass("writes"), "oneToo", WRITE, "", 0, 0x20); // 2
        const auto both = b.addComputePass("both");                              // 3
        b.computeView(both, "one", READ, "", 0, 0x10);
        b.computeView(both, "oneToo", WRITE, "", 0, 0x20);
        b.computeView(b.addComputePass("neither"), "plain", WRITE, "", 0, 0x20); // 4
        d = b.makeDispatcher();
        d->run();
    }
};

TEST(Reorder, ReadyPassesScoreByTheirTraitsOneAccessesLowestFirst) {
    TraitsFrame f;
    // Kept outside the comparator because std::sort copies its comparator; the copies share this
    // cache.
    ReadyListComparator::ScoreCache cache;
    const ReadyListComparator compare(cache, f.d->relationGraph, f.d->resourceAccessGraph,
                                      f.b.resourceGraph);
    constexpr auto max = std::numeric_limits<int64_t>::max();
    constexpr auto min = std::numeric_limits<int64_t>::min();
    // Only reading a traits-1 resource gives the highest score and only writing one the lowest. A
    // pass doing both falls just below the neutral 0. The ready passes 4, 2, 1, 3 score 0, min,
    // max, -1, which sorts them to 1, 4, 3, 2: the pure writer is taken first and the pure reader
    // last.
    EXPECT_EQ(compare.score(1), max);
    EXPECT_EQ(compare.score(2), min);
    EXPECT_EQ(compare.score(3), -1);
    EXPECT_EQ(compare.score(4), 0);
    EXPECT_EQ(cache.size(), 4U);
    V ready{4, 2, 1, 3};
    std::sort(ready.begin(), ready.end(), compare);
    EXPECT_EQ(ready, (V{1, 4, 3, 2})); // the last, taken first, scores lowest
}

TEST(Reorder, ABranchThatForksAgainIsNotMerged) {
    TraitsFrame f; // only for the dispatcher's access maps
    // 2->5 leaves the branch 0, 2, 3, 4 halfway, so it is not a simple chain and must not be
    // rewired. The descIDs stay 0 to 5, which are all valid access vertices of the frame.
    auto g = makeGraph(6, {{0, 1}, {0, 2}, {1, 4}, {2, 3}, {3, 4}, {2, 5}});
    const auto closure = closureOf(g);
    const BranchCandidate candidate{makeEdgeValue(0, 2), makeEdgeValue(3, 4), makeEdgeValue(0, 1),
                                    makeEdgeValue(1, 4)};
    const auto before = edgesOf(g);
    EXPECT_FALSE(tryMergeBranches(*f.d, f.b.resourceGraph, g, closure, candidate));
    // A refusal must leave no half-done edit: the edges are the same as before the call.
    EXPECT_EQ(edgesOf(g), before);
    BranchCandidate none = candidate;
    // Without a branch edge, as the search reports a plain diamond, the merge is refused as well.
    none.branchEdge = kNoEdge;
    EXPECT_FALSE(tryMergeBranches(*f.d, f.b.resourceGraph, g, closure, none));
}

TEST(Reorder, MergedChainsRunChainOneThenChainTwoThenTheJoin) {
    TraitsFrame f;
    // Relation vertices 1..4 stand for passes without traits-1 accesses here: their access
    // vertices are those of "neither".
    auto g = makeGraph(5, {{0, 1}, {0, 2}, {1, 4}, {2, 3}, {3, 4}});
    for (auto& id : g.descID) id = 4;
    const auto closure = closureOf(g);
    const BranchCandidate candidate{makeEdgeValue(0, 2), makeEdgeValue(3, 4), makeEdgeValue(0, 1),
                                    makeEdgeValue(1, 4)};
    // 0->1 and 3->4 are removed and 3->1 links the end of chain 1 to the inside of chain 2. The
    // extra edges 0->3, 0->4 and 2->4 join vertices of chain 1 that already reached one another,
    // so they add no new constraint.
    ASSERT_TRUE(tryMergeBranches(*f.d, f.b.resourceGraph, g, closure, candidate));
    // Chain 1 (0, 2, 3, 4) and chain 2 (0, 1, 4) become 0, 2, 3, 1, 4.
    EXPECT_EQ(edgesOf(g), (Edges{{0, 2}, {0, 3}, {0, 4}, {1, 4}, {2, 3}, {2, 4}, {3, 1}}));
}

TEST(Reorder, TraitsOneProducersStayNextToTheirConsumers) {
    TraitsFrame f;
    // Chain 1 = 0, 2, 3, 4 and chain 2 = 0, 1, 4; access vertex 2 writes a traits-1 resource
    // and vertex 1 reads one.
    struct Case {
        const char* what;
        uint32_t chain1Last;  // access vertex of relation vertex 3
        uint32_t chain1First; // access vertex of relation vertex 2
        Edges added;
    };
    // In the first case vertex 3 writes just before the join, so chain 2 is put ahead, giving 0,
    // 1, 2, 3, 4 with the writer still next to 4. In the second, vertex 2 reads just after the
    // fork, so it stays next to 0 and chain 2 comes later: 0, 2, 3, 1, 4.
    const Case cases[] = {
        {"chain 1 ends writing: chain 2 goes first", 2, 4, {{1, 2}}},
        {"chain 1 starts reading: chain 2 follows it", 4, 1, {{3, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto g = makeGraph(5, {{0, 1}, {0, 2}, {1, 4}, {2, 3}, {3, 4}});
        // Every vertex starts neutral, so only the two set below can sway the choice.
        for (auto& id : g.descID) id = 4;
        g.descID[2] = c.chain1First;
        g.descID[3] = c.chain1Last;
        const auto closure = closureOf(g);
        // Both chains are passed with the fork and the join included, so they share their first
        // and last vertex.
        mergeBranches(*f.d, f.b.resourceGraph, g, closure, {0, 2, 3, 4}, {0, 1, 4});
        const auto edges = edgesOf(g);
        for (const auto& e : c.added) {
            EXPECT_NE(std::find(edges.begin(), edges.end(), e), edges.end())
                << e.first << "->" << e.second;
        }
    }
}

// Chain 1 is the bare edge 0->3 with no vertex in between to place. Chain 2 already leads from 0
// to 3, so dropping the edge loses no ordering.
TEST(Reorder, ADirectBranchLosesItsEdgeOnly) {
    TraitsFrame f;
    auto g = makeGraph(4, {{0, 1}, {0, 3}, {1, 2}, {2, 3}});
    for (auto& id : g.descID) id = 4;
    const auto closure = closureOf(g);
    mergeBranches(*f.d, f.b.resourceGraph, g, closure, {0, 3}, {0, 1, 2, 3});
    EXPECT_EQ(edgesOf(g), (Edges{{0, 1}, {1, 2}, {2, 3}}));
}

// w forks to x and to y, u, and both branches meet in v. The order of x against y and u may vary
// with the weight, so the test checks the dependencies and not one exact order.
TEST(Reorder, ThePhaseOrdersEveryPassAndClearsTheAccessEdges) {
    for (const float weight : {0.0F, 1.0F}) {
        SCOPED_TRACE(weight);
        RenderGraphBuilder b;
        for (const auto* name : {"A", "B", "C", "D"}) {
            b.addTexture(name, gfx::Format::RGBA8, 4, 4, STORAGE | SAMPLED);
        }
        const auto w = b.addComputePass("w");
        b.computeView(w, "A", WRITE, "", 0, 0x20);
        const auto x = b.addComputePass("x");
        b.computeView(x, "A", READ, "", 0, 0x10);
        b.computeView(x, "B", WRITE, "", 0, 0x20);
        const auto y = b.addComputePass("y");
        b.computeView(y, "A", READ, "", 0, 0x10);
        b.computeView(y, "C", WRITE, "", 0, 0x20);
        const auto u = b.addComputePass("u");
        b.computeView(u, "C", READ, "", 0, 0x10);
        b.computeView(u, "D", WRITE, "", 0, 0x20);
        const auto v = b.addComputePass("v");
        b.computeView(v, "B", READ, "", 0, 0x10);
        b.computeView(v, "D", READ, "", 0, 0x10);
        auto d = b.makeDispatcher();
        d->enablePassReorder(true);
        d->setParallelWeight(weight);
        d->run();
        const auto& g = d->resourceAccessGraph;
        auto order = V(g.topologicalOrder.begin(), g.topologicalOrder.end());
        ASSERT_EQ(order.size(), g.numVertices());
        EXPECT_EQ(order.front(), 0U);
        // Every dependency of the build still holds in the order.
        const auto at = [&](uint32_t pass) {
            return std::find(order.begin(), order.end(), g.passIndex.at(pass)) - order.begin();
        };
        EXPECT_LT(at(w), at(x));
        EXPECT_LT(at(w), at(y));
        EXPECT_LT(at(y), at(u));
        EXPECT_LT(at(u), at(v));
        EXPECT_LT(at(x), at(v));
        // Must follow the position checks: the lambda reads this same vector, and sorting destroys
        // the order. Sorted, it shows that each of the seven vertices, source and sink included,
        // appears exactly once.
        std::sort(order.begin(), order.end());
        EXPECT_EQ(order, (V{0, 1, 2, 3, 4, 5, 6}));
        for (const auto& record : g.edges) {
            EXPECT_TRUE(record.outEdges.empty());
            EXPECT_TRUE(record.inEdges.empty());
        }
        // Barriers still come from the history.
        EXPECT_FALSE(g.barrier[1].frontBarriers.empty());
    }
}

// The vertices are source 0, w 1, idle passes 2 and 3, and sink 4. A loop that stopped when its
// ready list ran dry would give only 0 and 1.
TEST(Reorder, VerticesTheReadyListNeverReachesAreAppendedInIdOrder) {
    RenderGraphBuilder b;
    b.addTexture("A", gfx::Format::RGBA8, 4, 4, STORAGE);
    b.computeView(b.addComputePass("w"), "A", WRITE, "", 0, 0x20);
    b.addComputePass("idle1"); // no accesses: no edge from the source vertex
    b.addComputePass("idle2");
    auto d = b.makeDispatcher();
    d->enablePassReorder(true);
    d->run();
    // The ready list holds only the source and the writer; the idle passes and the sink,
    // which nothing leads to, follow in id order instead of being left out.
    const auto& order = d->resourceAccessGraph.topologicalOrder;
    EXPECT_EQ(V(order.begin(), order.end()), (V{0, 1, 2, 3, 4}));
}

// An empty result means no cycle. The doubled edge meets a finished vertex again, which must not
// count, unlike meeting one still on the current path. The search has to start from every vertex,
// or the loop 2, 3, 4 that vertex 0 cannot reach would be missed. Vertices leading into a loop are
// left out, and the first is not repeated at the end.
TEST(Reorder, DependencyCyclesAreFoundWhereverTheyAre) {
    struct Case {
        const char* what;
        uint32_t n;
        Edges edges;
        V cycle; // in edge order from where the search meets it
    };
    const Case cases[] = {
        {"a chain", 4, {{0, 1}, {1, 2}, {2, 3}}, {}},
        {"a diamond with a doubled edge", 4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {2, 3}}, {}},
        {"a vertex on itself", 3, {{0, 1}, {1, 1}, {1, 2}}, {1}},
        {"a loop below the source", 4, {{0, 1}, {1, 2}, {2, 3}, {3, 1}}, {1, 2, 3}},
        {"a loop nothing leads to", 5, {{0, 1}, {2, 3}, {3, 4}, {4, 2}}, {2, 3, 4}},
        {"no vertices", 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(findDependencyCycle(makeGraph(c.n, c.edges)), c.cycle);
    }
}

TEST(Reorder, ACycleIsNamedAndItsPassesKeepTheOrderAdded) {
    RenderGraphBuilder b;
    b.addTexture("A", gfx::Format::RGBA8, 4, 4, STORAGE);
    b.addTexture("B", gfx::Format::RGBA8, 4, 4, STORAGE);
    const auto w = b.addComputePass("w");
    b.computeView(w, "A", WRITE, "", 0, 0x20);
    const auto x = b.addComputePass("x");
    b.computeView(x, "A", READ, "", 0, 0x10);
    b.computeView(x, "B", WRITE, "", 0, 0x20);
    auto d = b.makeDispatcher();
    // Builds the graphs once, so the edge added by hand below survives: the second run() does not
    // rebuild them and only has the reorder phase left to do.
    d->run(); // the graph, without reordering
    // Goes from pass id to access vertex to relation vertex, since addEdge works on relation
    // vertices.
    const auto relationOf = [&](uint32_t pass) {
        return d->relationGraph.vertexMap.at(d->resourceAccessGraph.passIndex.at(pass));
    };
    // The reader leads back to the writer.
    addEdge(relationOf(x), relationOf(w), d->relationGraph);
    d->enablePassReorder(true);
    const auto lines = kstest::captureLogLines([&] { d->run(); });
    ASSERT_EQ(lines.size(), 1U);
    // The message names w again at the end to close the loop, although findDependencyCycle lists
    // each vertex once.
    EXPECT_NE(lines[0].find("RenderGraph: the passes w -> x -> w depend on one another in a "
                            "cycle; not reordered, they run in the order added"),
              std::string::npos)
        << lines[0];
    const auto& order = d->resourceAccessGraph.topologicalOrder;
    // The fallback order is the descIDs in relation vertex order, which is the order the passes
    // were added.
    EXPECT_EQ(V(order.begin(), order.end()),
              V(d->relationGraph.descID.begin(), d->relationGraph.descID.end()));
    // The access edges are cleared on this path too, as after a successful reorder.
    for (const auto& record : d->resourceAccessGraph.edges) EXPECT_TRUE(record.outEdges.empty());
}

} // namespace

} // namespace reorder_test

} // namespace ks::render
