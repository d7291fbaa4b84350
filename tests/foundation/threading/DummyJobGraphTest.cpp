/*
 * Tests a job graph that runs its jobs on the calling thread in dependency order and empties
 * itself afterwards. Jobs are created first, joined by edges using the returned numbers, then
 * executed by run; the tests record the execution order through captured references. The nodes
 * come from a pool shared by all graphs in the process, so the pool tests measure changes or drain
 * the free list first instead of assuming a fresh state.
 */
#include "kestrel/foundation/threading/DummyJobGraph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace ks {

// Reaches the graph's private node array and the pool's counters. The counters are static because
// the pool belongs to no single graph.
struct DummyJobGraphTestAccess {
    static DummyGraphNode* node(const DummyJobGraph& graph, uint32_t job) {
        return graph._nodes[job];
    }
    static size_t blockCount() { return DummyGraphNode::getBlockCount(); }
    static size_t freeNodeCount() { return DummyGraphNode::getFreeNodeCount(); }
};

} // namespace ks

namespace {

using ks::DummyGraphNode;
using ks::DummyJobGraph;
using Access = ks::DummyJobGraphTestAccess;

// Gives order.size() for a job that never ran. As a successor such a job would still pass the
// order check, which is why callers compare the number of runs first.
size_t positionOf(const std::vector<int>& order, int job) {
    return static_cast<size_t>(std::find(order.begin(), order.end(), job) - order.begin());
}

TEST(DummyJobGraph, RunsEachJobOncePerRunThenEmpties) {
    DummyJobGraph graph;
    int runs = 0;
    graph.createJob([&] { ++runs; });
    graph.run();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(graph.getJobCount(), 0u);
    graph.run(); // nothing left to run
    EXPECT_EQ(runs, 1);
    graph.createJob([&] { ++runs; });
    graph.run();
    EXPECT_EQ(runs, 2);
}

TEST(DummyJobGraph, RunsJobsInDependencyOrder) {
    DummyJobGraph graph;
    std::vector<int> order;
    std::vector<uint32_t> jobs;
    for (int i = 0; i < 6; ++i)
        jobs.push_back(graph.createJob([&order, i] { order.push_back(i); }));
    // Edges against creation order too: 4 and 5 must run before 0, 0 before 1 and 2, both
    // before 3 (a diamond), and 3 is also a successor of 5.
    const std::pair<uint32_t, uint32_t> edges[] = {{4, 0}, {5, 0}, {0, 1}, {0, 2},
                                                   {1, 3}, {2, 3}, {5, 3}};
    for (auto [before, after] : edges) ASSERT_TRUE(graph.makeEdge(jobs[before], jobs[after]));
    graph.run();

    ASSERT_EQ(order.size(), 6u);
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5})); // each exactly once
    for (auto [before, after] : edges) {
        EXPECT_LT(positionOf(order, static_cast<int>(before)),
                  positionOf(order, static_cast<int>(after)))
            << before << " -> " << after;
    }
}

TEST(DummyJobGraph, RandomGraphsKeepEveryEdge) {
    // The fixed seed makes a failing round come back on the next run with the same standard
    // library.
    std::mt19937 random(1234);
    for (int round = 0; round < 200; ++round) {
        const int count = 2 + static_cast<int>(random() % 12);
        std::vector<int> rank(count); // a hidden order that every edge follows
        std::iota(rank.begin(), rank.end(), 0);
        std::shuffle(rank.begin(), rank.end(), random);
        DummyJobGraph graph;
        std::vector<int> order;
        // The returned numbers are ignored because a new graph counts its jobs from 0, so the loop
        // index can be passed to makeEdge directly.
        for (int i = 0; i < count; ++i) graph.createJob([&order, i] { order.push_back(i); });
        std::vector<std::pair<int, int>> edges;
        for (int a = 0; a < count; ++a) {
            for (int b = 0; b < count; ++b) {
                // Edges only go from a lower to a higher rank, so no cycle can form, while the
                // shuffled ranks let edges point against creation order. About a third of the
                // permitted pairs get one.
                if (rank[a] < rank[b] && random() % 3 == 0) {
                    graph.makeEdge(a, b);
                    edges.emplace_back(a, b);
                }
            }
        }
        graph.run();
        ASSERT_EQ(order.size(), static_cast<size_t>(count)) << "round " << round;
        for (auto [before, after] : edges) {
            ASSERT_LT(positionOf(order, before), positionOf(order, after)) << "round " << round;
        }
    }
}

TEST(DummyJobGraph, ForEachIndexJobVisitsTheRange) {
    struct Case {
        uint32_t begin, end, step;
        std::vector<uint32_t> expected;
    };
    // The end is exclusive, and an empty or reversed range visits nothing. In the last case
    // 0x80000000 + 0x80000000 is 2^32, which wraps to 0 in 32 bits; a plain i += step loop would
    // start over and never end.
    const Case cases[] = {
        {0, 4, 1, {0, 1, 2, 3}},
        {2, 9, 3, {2, 5, 8}},
        {5, 5, 1, {}},
        {7, 3, 1, {}},
        {UINT32_MAX - 2, UINT32_MAX, 1, {UINT32_MAX - 2, UINT32_MAX - 1}},
        {0, UINT32_MAX, 0x80000000u, {0, 0x80000000u}}, // no wrap past the top
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.begin << ".." << c.end << " step " << c.step);
        DummyJobGraph graph;
        std::vector<uint32_t> seen;
        // Even an empty range must give a valid job, since INVALID_JOB is kept for refused
        // arguments such as a step of 0.
        ASSERT_NE(graph.createForEachIndexJob(c.begin, c.end, c.step,
                                              [&](uint32_t i) { seen.push_back(i); }),
                  DummyJobGraph::INVALID_JOB);
        graph.run();
        EXPECT_EQ(seen, c.expected);
    }
}

TEST(DummyJobGraph, RefusesBadStepsAndEdges) {
    DummyJobGraph graph;
    const uint32_t a = graph.createJob([] {});
    testing::internal::CaptureStdout();
    EXPECT_EQ(graph.createForEachIndexJob(0, 10, 0, [](uint32_t) {}), DummyJobGraph::INVALID_JOB);
    EXPECT_FALSE(graph.makeEdge(a, a));
    // Only job 0 exists, so 7 is out of range and must be refused before it is used as an index.
    EXPECT_FALSE(graph.makeEdge(a, 7));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_THAT(output, testing::HasSubstr(
                            "[ERROR]: DummyJobGraph: a for-each-index job needs a step above 0\n"));
    EXPECT_THAT(output, testing::HasSubstr(
                            "[ERROR]: DummyJobGraph: no edge from job 0 to job 0 (1 jobs)\n"));
    EXPECT_THAT(output, testing::HasSubstr(
                            "[ERROR]: DummyJobGraph: no edge from job 0 to job 7 (1 jobs)\n"));
    // The refused index job must not leave a half-made entry behind.
    EXPECT_EQ(graph.getJobCount(), 1u);
}

TEST(DummyJobGraph, CycleRunsEachJobOnceAndWarns) {
    DummyJobGraph graph;
    int runsA = 0, runsB = 0;
    const uint32_t a = graph.createJob([&] { ++runsA; });
    const uint32_t b = graph.createJob([&] { ++runsB; });
    // With each job waiting for the other, no valid order exists. The test therefore checks only
    // that both run once and that a warning appears, not which goes first.
    graph.makeEdge(a, b);
    graph.makeEdge(b, a);
    testing::internal::CaptureStdout();
    graph.run(); // without a guard this recursion never ends
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(runsA, 1);
    EXPECT_EQ(runsB, 1);
    EXPECT_THAT(output, testing::HasSubstr(
                            "[WARN]: DummyJobGraph: dependency cycle, a job runs out of order\n"));
}

TEST(DummyJobGraph, ReusesNodesLastReturnedFirst) {
    DummyJobGraph graph;
    for (int i = 0; i < 3; ++i) graph.createJob([] {});
    DummyGraphNode* nodes[3];
    // The node pointers must be read before run, which empties the graph.
    for (uint32_t i = 0; i < 3; ++i) nodes[i] = Access::node(graph, i);
    graph.run(); // returns the nodes in job order, each onto the front of the free list

    DummyJobGraph next;
    for (int i = 0; i < 3; ++i) next.createJob([] {});
    // Returning nodes 0, 1, 2 to the front leaves the list as 2, 1, 0, and the next graph takes
    // them in that order.
    EXPECT_EQ(Access::node(next, 0), nodes[2]);
    EXPECT_EQ(Access::node(next, 1), nodes[1]);
    EXPECT_EQ(Access::node(next, 2), nodes[0]);
}

TEST(DummyJobGraph, NodesComeSixtyFourToABlock) {
    // Start from an empty free list, whatever earlier graphs left.
    std::vector<DummyGraphNode*> held;
    while (Access::freeNodeCount() > 0) held.push_back(DummyGraphNode::alloc());
    // Blocks made by earlier tests are included, so later checks compare against this count.
    const size_t blocks = Access::blockCount();
    {
        DummyJobGraph graph;
        for (uint32_t i = 0; i < DummyGraphNode::NODES_PER_BLOCK; ++i) graph.createJob([] {});
        EXPECT_EQ(Access::blockCount(), blocks + 1);
        EXPECT_EQ(Access::freeNodeCount(), 0u);
        // One block, chained in order.
        EXPECT_EQ(Access::node(graph, 63) - Access::node(graph, 0), 63);
        // Job 65 finds the free list empty and opens a second block, of which 63 nodes stay free.
        graph.createJob([] {});
        EXPECT_EQ(Access::blockCount(), blocks + 2);
        EXPECT_EQ(Access::freeNodeCount(), DummyGraphNode::NODES_PER_BLOCK - 1u);
    }
    // The graph was never run, so its destructor has to return the nodes: 65 used plus 63 unused
    // make 128.
    EXPECT_EQ(Access::freeNodeCount(), 2u * DummyGraphNode::NODES_PER_BLOCK);
    // Given back only after the last count, which they would otherwise raise.
    for (DummyGraphNode* node : held) DummyGraphNode::free(node);
}

} // namespace
