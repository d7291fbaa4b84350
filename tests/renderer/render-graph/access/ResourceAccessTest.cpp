/*
 * Builds small render graphs, layouts and resource tables with RenderGraphBuilder and checks what
 * the access pass derives from them. Tests that call makeDispatcher and then run read the result
 * from the dispatcher's resourceAccessGraph: flags per vertex, the history per resource name,
 * edges and leaf passes. In that graph vertex 0 is the build's own entry, the recorded passes
 * follow from 1 in the order they were added, and the sink comes last, so the expected numbers
 * depend on the order of the add calls. Other tests call the helpers for flags, paths, layout
 * lookup and plane names directly, without a build.
 */
#include "kestrel/renderer/render-graph/access/ResourceAccess.h"

#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"
#include "tests/support/render/RenderGraphBuilder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ks::render {
// Its own names: the test programs compile several files as one unit.
namespace resource_access_test {
namespace {

using test::RenderGraphBuilder;
using test::str;

// These access types are plain numbers, not bits to combine: READ | WRITE is 2, which is WRITE,
// while read-write has its own value 1.
constexpr uint32_t READ = 0;
constexpr uint32_t READ_WRITE = 1;
constexpr uint32_t WRITE = 2;

// Flattens one resource's history into (vertex, access) pairs in recorded order, so a test can
// compare it whole. The lookup uses at(), so a name the build never recorded throws instead of
// giving an empty list.
std::vector<std::pair<uint32_t, uint32_t>> historyOf(const ResourceAccessGraph& g,
                                                     std::string_view name) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& use : g.resourceAccessHistory.at(str(name))) {
        out.emplace_back(use.vertex, use.access);
    }
    return out;
}

// Copies the edges into a std::vector so that they compare directly with a literal. The order is
// kept, which means the expectations check the order in which edges were added as well as their
// targets.
std::vector<uint32_t> outEdges(const ResourceAccessGraph& g, uint32_t v) {
    return {g.edges.at(v).outEdges.begin(), g.edges.at(v).outEdges.end()};
}

// Gives (vertex, (isExternal, needCulling)) for each leaf entry, with the flags turned into ints
// to compare with 0 and 1. Nothing is sorted here: the order is that of iterating leafPasses, and
// a comparison with a literal list relies on it.
std::vector<std::pair<uint32_t, std::pair<int, int>>> leaves(const ResourceAccessGraph& g) {
    std::vector<std::pair<uint32_t, std::pair<int, int>>> out;
    for (const auto& [id, status] : g.leafPasses) {
        out.push_back({id, {status.isExternal, status.needCulling}});
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Access flags.

TEST(ResourceAccess, TextureAccessSwapsStorageAndSampledAndDefaultsToFragment) {
    struct Case {
        uint32_t flags;
        uint32_t accessType;
        uint32_t visibility;
        bool allowInput;
        uint64_t expected;
        const char* what;
    };
    // The result packs two values: access flags in the high 32 bits, visibility in the low 32. For
    // the colour read-write row the flags are 0x200000 (write) | 0x100 (input read) = 0x200100,
    // and visibility 0 becomes 0x10. A rejected use fills only the high half with ones and keeps
    // the visibility. The ULL suffix matters, since shifting a 32-bit value by 32 is undefined.
    const Case cases[] = {
        {0x358, READ, 0, true, 0x100ULL << 32 | 0x10, "input attachment read, fragment default"},
        {0x358, READ, 0, false, 0x80ULL << 32 | 0x10, "no input outside attachments: sampled"},
        {0x358, WRITE, 0, true, 0x200000ULL << 32 | 0x10, "colour write"},
        {0x358, READ_WRITE, 0, true, 0x200100ULL << 32 | 0x10, "colour read-write"},
        {0x4, WRITE, 0x20, false, 0x800000ULL << 32 | 0x20, "description storage 0x4 -> gfx 0x8"},
        {0x8, READ, 0, false, 0x80ULL << 32 | 0x10, "description sampled 0x8 -> gfx 0x4"},
        {0x368, WRITE, 0, true, 0x400000ULL << 32 | 0x10, "depth-stencil write"},
        {0x368, READ, 0, true, 0x200ULL << 32 | 0x10, "depth-stencil input read"},
        {0x14, WRITE, 0, false, 0xFFFFFFFFULL << 32 | 0x10, "storage colour write rejected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RenderGraphBuilder b;
        // The flags under test are stored in the texture's description, so each case gets a new
        // builder and can reuse the name "t".
        b.addTexture("t", gfx::Format::RGBA8, 4, 4, c.flags);
        EXPECT_EQ(computeTextureAccess(str("t"), c.accessType, c.visibility, b.resourceGraph,
                                       c.allowInput),
                  c.expected);
    }
    // A rejected use counts as a write.
    EXPECT_FALSE(isReadOnlyAccess(0xFFFFFFFFU));
    EXPECT_TRUE(isReadOnlyAccess(0x8000000U));
    EXPECT_FALSE(isReadOnlyAccess(0x40000U));
}

TEST(ResourceAccess, BufferAccessUsesStorageForWritesAndUniformOnlyWithUsageBit) {
    struct Case {
        uint32_t flags;
        uint32_t accessType;
        uint32_t visibility;
        uint32_t expected;
        const char* what;
    };
    // Unlike textures, buffers return the flags alone, with no visibility packed beside them. The
    // read-write row is the union of 0x800000, which the write row also gives, and 0x8000 for the
    // read. Visibility selects the flag of a uniform read: 0x20 gives 0x2000, 0x10 gives 0x40, and
    // 0 gives nothing.
    const Case cases[] = {
        {0x1, READ, 0x20, 0x2000, "uniform read in compute"},
        {0x1, READ, 0x10, 0x40, "uniform read in fragment"},
        {0x1, READ, 0, 0, "no fragment default for buffers"},
        {0x1, WRITE, 0x20, 0x800000, "a write is a storage write even with the uniform bit"},
        {0x0, READ, 0x20, 0, "storage read"},
        {0x0, READ_WRITE, 0x20, 0x808000, "storage read-write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResourceDesc desc;
        desc.flags = c.flags;
        EXPECT_EQ(computeBufferAccess(desc, c.accessType, c.visibility), c.expected);
    }
}

// The PER_PASS range naming albedo is added first with visibility 0x10, yet the expected answer is
// 0x20 from the PER_INSTANCE range. The order of the add calls must therefore not decide which
// range wins.
TEST(ResourceAccess, DescriptorVisibilityFollowsIdsLayoutNamesAndRateOrder) {
    RenderGraphBuilder b;
    const auto forward = b.addLayoutStage("forward");
    // The first matching range in rate order wins: rate 0 before rate 3.
    b.addDescriptorRange(forward, UpdateRate::PER_PASS, 0x10, {"albedo"});
    b.addDescriptorRange(forward, UpdateRate::PER_INSTANCE, 0x20, {"other", "albedo"});
    // Sets up by hand the two halves of a lookup by id: the index maps the name to 7, and the
    // entry pushed below puts 7 into a range of visibility 0x01. Without either half "byValue"
    // could not be matched to that range.
    b.layoutGraph.valueIndex.emplace(str("byValue"), 7U);
    b.addDescriptorRange(forward, UpdateRate::PER_PHASE, 0x01, {"x"});
    // back() is the range for "x" added just above, so this line has to stay directly after that
    // call. The entry takes over the visibility of the range that holds it, here 0x01.
    b.layoutGraph.descriptorSets[forward][UpdateRate::PER_PHASE]
        .layout.ranges.back()
        .descriptorList.push_back(DescriptorEntry{7, 28, 1});

    // Four ways to reach a layout: named on the pass itself, taken from the parent, not given at
    // all, and naming a stage that was never added. The last two must answer 0 rather than throw.
    const auto pass = b.addRenderPass("main", "forward");
    const auto subpass = b.addRenderSubpass(pass, "sub"); // no layout name: the parent's
    const auto bare = b.addComputePass("bare");
    const auto lost = b.addComputePass("lost", "nowhere");
    const auto& rg = b.renderGraph;
    const auto& lg = b.layoutGraph;

    EXPECT_EQ(getDescriptorVisibility(rg, lg, pass, "albedo"), 0x20U);
    EXPECT_EQ(getDescriptorVisibility(rg, lg, subpass, "albedo"), 0x20U);
    EXPECT_EQ(getDescriptorVisibility(rg, lg, pass, "byValue"), 0x01U);
    EXPECT_EQ(getDescriptorVisibility(rg, lg, pass, "unknown"), 0U);
    EXPECT_EQ(getDescriptorVisibility(rg, lg, bare, "albedo"), 0U);
    EXPECT_EQ(getDescriptorVisibility(rg, lg, lost, "albedo"), 0U);
}

// ---------------------------------------------------------------------------------------------
// Registration and dependencies, recorded through a whole build.

TEST(ResourceAccess, FirstUseOfANameWinsAndNamesAreListedOnce) {
    RenderGraphBuilder b;
    b.addTexture("t", gfx::Format::RGBA8, 4, 4, 0x8);
    b.addTexture("u", gfx::Format::RGBA8, 4, 4, 0x4);
    const auto c = b.addComputePass("c");
    // Two views of one texture in one pass with opposite access types. Only the first decides the
    // flags: the read gives 0x80, and the write that follows must not turn it into a storage
    // write.
    b.computeView(c, "t", READ, "", 0, 0x10);
    b.computeView(c, "t", WRITE, "", 0, 0x10);
    b.computeView(c, "u", WRITE, "", 0, 0x20);
    const auto c2 = b.addComputePass("c2");
    b.computeView(c2, "t", READ, "", 0, 0x10);
    // The graph is a member of the dispatcher, and the reference taken after run() points into it,
    // so d has to stay alive until the last expectation.
    auto d = b.makeDispatcher();
    d->run();
    const auto& g = d->resourceAccessGraph;
    // Two passes plus the entry and the sink make 4 vertices, so c is vertex 1 and c2 is vertex 2.
    ASSERT_EQ(g.resourceAccess.size(), 4U);
    const auto& map = g.resourceAccess[1];
    ASSERT_EQ(map.size(), 2U);
    // Both views of t see the OR of their stages; the read came first.
    EXPECT_EQ(map.at(str("t")).access, 0x80U);
    EXPECT_EQ(map.at(str("u")).access, 0x800000U);
    const std::vector<std::string> names(g.resourceNames.begin(), g.resourceNames.end());
    EXPECT_EQ(names, (std::vector<std::string>{"t", "u"}));
    EXPECT_EQ(g.resourceIndex.size(), 2U);
}

// Vertices here are p = 1, r1 = 2, r2 = 3 and r3 = 4. Reads with equal flags can run side by side,
// so r1 and r2 both hang on the write at 1. A read with other flags needs a transition after the
// earlier read, which gives the edge 3 -> 4.
TEST(ResourceAccess, TextureReadsChainOnWritesAndChangedFlags) {
    RenderGraphBuilder b;
    b.addRenderTarget("A", gfx::Format::RGBA8, 4, 4);
    const auto p = b.addRenderPass("p");
    b.attach(p, "A", WRITE, 0);
    const auto r1 = b.addComputePass("r1");
    b.computeView(r1, "A", READ, "", 0, 0x10); // sampled in fragment: 0x80
    const auto r2 = b.addComputePass("r2");
    b.computeView(r2, "A", READ, "", 0, 0x10); // the same flags: follows the write
    const auto r3 = b.addComputePass("r3");
    b.computeView(r3, "A", READ, "", 0, 0x20); // other read flags: follows r2
    auto d = b.makeDispatcher();
    d->run();
    const auto& g = d->resourceAccessGraph;
    EXPECT_EQ(outEdges(g, 0), (std::vector<uint32_t>{1}));
    EXPECT_EQ(outEdges(g, 1), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(outEdges(g, 3), (std::vector<uint32_t>{4}));
    // The flags of r3 are read back from the graph, as the test only needs them to differ from
    // 0x80. The check that follows secures that premise: with equal flags r3 would follow the
    // write and not r2.
    const auto r3Flags = g.resourceAccess[4].at(str("A")).access;
    EXPECT_NE(r3Flags, 0x80U);
    // The history starts with {0, 0}, the state given by the build's entry vertex, and then has
    // one item for each pass that used A. The equal reads of r1 and r2 are still recorded
    // separately.
    EXPECT_EQ(historyOf(g, "A"), (std::vector<std::pair<uint32_t, uint32_t>>{
                                     {0, 0}, {1, 0x200000}, {2, 0x80}, {3, 0x80}, {4, r3Flags}}));
    // The relation graph holds the same edges while the build runs.
    EXPECT_EQ(std::vector<uint32_t>(d->relationGraph.edges[1].outEdges.begin(),
                                    d->relationGraph.edges[1].outEdges.end()),
              (std::vector<uint32_t>{2, 3}));
}

TEST(ResourceAccess, BufferReadsNeverChainToEachOther) {
    for (const bool written : {true, false}) {
        SCOPED_TRACE(written ? "after a write" : "no write this frame");
        RenderGraphBuilder b;
        b.addBuffer("B", 256, 0x1);
        if (written) {
            const auto w = b.addComputePass("w");
            b.computeView(w, "B", WRITE, "", 0, 0x20);
        }
        const auto r1 = b.addComputePass("r1");
        b.computeView(r1, "B", READ, "", 0, 0x20);
        const auto r2 = b.addComputePass("r2");
        b.computeView(r2, "B", READ, "", 0, 0x10); // other flags, still no chain
        auto d = b.makeDispatcher();
        d->run();
        const auto& g = d->resourceAccessGraph;
        // The writer takes vertex 1 when it is present and pushes the readers to 2 and 3; without
        // it they are 1 and 2. Both readers must depend on the writer in the first case and on the
        // entry vertex 0 in the second.
        const uint32_t first = written ? 2 : 1;
        const uint32_t dep = written ? 1 : 0;
        // Exactly one incoming edge, coming from dep, rules out an edge from the first reader to
        // the second. Checking front() alone would miss an extra edge added after it.
        EXPECT_EQ(g.edges[first + 1].inEdges.size(), 1U);
        EXPECT_EQ(g.edges[first + 1].inEdges.front(), dep);
        EXPECT_EQ(g.edges[first].inEdges.front(), dep);
    }
}

TEST(ResourceAccess, CarriedResourcesStartFromTheStoredStateWithLeafFlags) {
    struct Case {
        uint32_t traits;
        uint32_t accessType;
        uint32_t expectedPrev;
        std::pair<int, int> leaf; // (first, second) flag of the pass, or none
        bool hasLeaf;
        bool sinkEdge;
        const char* what;
    };
    // Traits 2, 3 and 4 make the history start from the stored 0x80, while 0 and 1 start from 0.
    // The pass is tied to the sink only with leaf flags {1, 0}: the carried read has {1, 1} and
    // the transient write {0, 1}, and neither gets the edge 1 -> 2.
    const Case cases[] = {
        {2, READ, 0x80, {1, 1}, true, false, "carried read"},
        {3, WRITE, 0x80, {1, 0}, true, true, "carried write without consumer"},
        {4, WRITE, 0x80, {1, 0}, true, true, "back buffer write"},
        {0, WRITE, 0, {0, 1}, true, false, "transient: the build's own entry stays"},
        {1, WRITE, 0, {0, 1}, true, false, "traits 1 is not carried"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RenderGraphBuilder b;
        const auto t = b.addRenderTarget("T", gfx::Format::RGBA8, 4, 4, c.traits);
        // Plays the part of the state left by earlier work. It has to be set before the run, which
        // reads it as the first history access of a carried resource; a transient one must ignore
        // it.
        b.resourceGraph.states[t] = 0x80;
        const auto p = b.addRenderPass("p");
        b.attach(p, "T", c.accessType, 0);
        auto d = b.makeDispatcher();
        d->run();
        const auto& g = d->resourceAccessGraph;
        const auto& history = g.resourceAccessHistory.at(str("T"));
        ASSERT_EQ(history.size(), 2U);
        EXPECT_EQ(history[0].vertex, 0U);
        EXPECT_EQ(history[0].access, c.expectedPrev);
        // The attachment's previous access must agree with the first history item. Both are
        // checked because they are stored in different places and could drift apart.
        EXPECT_EQ(g.rpInfo[1].colorAccessIDs.at(0).prevAccess, c.expectedPrev);
        const auto leaf = g.leafPasses.find(1);
        ASSERT_EQ(leaf != g.leafPasses.end(), c.hasLeaf);
        EXPECT_EQ(std::make_pair(int(leaf->second.isExternal), int(leaf->second.needCulling)),
                  c.leaf);
        EXPECT_EQ(outEdges(g, 1), c.sinkEdge ? std::vector<uint32_t>{2} : std::vector<uint32_t>{});
    }
}

// Here r is vertex 1, w is 2 and the sink is 3. The sink has a leaf entry {1, 0} of its own, which
// is why the expected list holds two items although only w remains as a leaf among the passes.
TEST(ResourceAccess, ALaterWriteOfACarriedResourceClearsTheReadOnlyFlag) {
    RenderGraphBuilder b;
    b.addRenderTarget("W", gfx::Format::RGBA8, 4, 4, 3);
    const auto r = b.addComputePass("r");
    b.computeView(r, "W", READ, "", 0, 0x10);
    const auto w = b.addComputePass("w");
    b.computeView(w, "W", WRITE, "", 0, 0x10);
    auto d = b.makeDispatcher();
    d->run();
    const auto& g = d->resourceAccessGraph;
    // r got a consumer (w) and loses its entry; w's write clears its second flag, and as it
    // was not the first user it gets no first flag, hence no sink edge.
    EXPECT_EQ(leaves(g),
              (std::vector<std::pair<uint32_t, std::pair<int, int>>>{{2, {0, 0}}, {3, {1, 0}}}));
    EXPECT_TRUE(outEdges(g, 2).empty());
}

// The second view finds the first one's use as the latest in the history, but at the same vertex.
// Treating it as a predecessor would link 1 -> 1, and the pass would then count as having a
// consumer, which costs a pass its leaf entry and with it the edge to the sink.
TEST(ResourceAccess, APassWithTwoDifferingViewsOfOneResourceNeverFollowsItself) {
    RenderGraphBuilder b;
    b.addRenderTarget("W", gfx::Format::RGBA8, 4, 4, 3); // carried: the pass is a leaf
    const auto p = b.addRenderPass("p");
    b.attach(p, "W", WRITE, 0);
    b.computeView(p, "W", READ, "", 0, 0x10); // same pass, other access
    auto d = b.makeDispatcher();
    d->run();
    const auto& g = d->resourceAccessGraph;
    // No edge 1 -> 1, and the pass keeps its tie to the sink.
    EXPECT_EQ(outEdges(g, 0), (std::vector<uint32_t>{1}));
    EXPECT_EQ(outEdges(g, 1), (std::vector<uint32_t>{2}));
    EXPECT_EQ(g.leafPasses.at(1).isExternal, 1);
    EXPECT_EQ(g.leafPasses.at(1).needCulling, 0);
    // One item for the entry vertex and one for the pass: the two views share a single history
    // item instead of adding one each.
    EXPECT_EQ(historyOf(g, "W").size(), 2U);
}

// "D/depth" has no history before its first use, so one is started from its root D. When an
// earlier pass wrote D, that write {1, 0x400000} is copied. When this very pass wrote it, the copy
// is the state before the pass, {0, 0}, as otherwise the view would follow its own vertex.
TEST(ResourceAccess, SubresourceFirstUseCopiesTheRootsLatestState) {
    for (const bool samePass : {false, true}) {
        SCOPED_TRACE(samePass ? "root last used by this pass" : "root used by an earlier pass");
        RenderGraphBuilder b;
        const auto ds = b.addDepthStencil("D", gfx::Format::DEPTH_STENCIL, 4, 4);
        const auto p = b.addRenderPass("p");
        b.attach(p, "D", WRITE, 1);
        const auto reader = samePass ? p : b.addComputePass("c");
        b.computeView(reader, "D/depth", READ, "", 0, 0x10);
        auto d = b.makeDispatcher();
        d->run();
        const auto& g = d->resourceAccessGraph;
        const uint32_t v = samePass ? 1 : 2;
        const auto readFlags = g.resourceAccess[v].at(str("D/depth")).access;
        using H = std::vector<std::pair<uint32_t, uint32_t>>;
        if (samePass) {
            EXPECT_EQ(historyOf(g, "D/depth"), (H{{0, 0}, {1, readFlags}}));
            // Using a view also updates the root. In the same pass the root's item for vertex 1
            // ends up with the view's read flags instead of gaining a second item; in the other
            // branch a new item for vertex 2 is appended.
            EXPECT_EQ(historyOf(g, "D"), (H{{0, 0}, {1, readFlags}}));
        } else {
            EXPECT_EQ(historyOf(g, "D/depth"), (H{{1, 0x400000}, {2, readFlags}}));
            EXPECT_EQ(historyOf(g, "D"), (H{{0, 0}, {1, 0x400000}, {2, readFlags}}));
        }
        // A depth format gets a mutable view format on its root.
        EXPECT_EQ(b.resourceGraph.descs[ds].textureFlags & 0x40, 0x40U);
    }
}

TEST(ResourceAccess, MutableFormatBitFollowsDepthFormatsAndFormatChanges) {
    struct Case {
        gfx::Format root;
        gfx::Format view;
        uint32_t accessType;
        bool expected;
        const char* what;
    };
    // All three cases write, so the read rule checked after the loop plays no part. A view sets
    // bit 0x40 on its root when the two formats differ, or when the format is a depth one even
    // though both are equal.
    const Case cases[] = {
        {gfx::Format::RGBA8, gfx::Format::RGBA8, WRITE, false, "same colour format"},
        {gfx::Format::RGBA8, gfx::Format::RGBA16F, WRITE, true, "other view format"},
        {gfx::Format::DEPTH, gfx::Format::DEPTH, WRITE, true, "depth view"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RenderGraphBuilder b;
        const auto root = b.addTexture("R", c.root, 4, 4, 0x8);
        b.addPlaneView(root, "v", 0, c.view);
        const auto p = b.addComputePass("p");
        b.computeView(p, "R/v", c.accessType, "", 0, 0x10);
        auto d = b.makeDispatcher();
        d->run();
        // The bit is looked up on the root's description although the pass only named the view
        // "R/v".
        EXPECT_EQ((b.resourceGraph.descs[root].textureFlags & 0x40) != 0, c.expected);
    }
    // Any non-write use of a depth-format resource marks it as well.
    RenderGraphBuilder b;
    const auto z = b.addTexture("Z", gfx::Format::DEPTH, 4, 4, 0x28);
    const auto w = b.addComputePass("w");
    b.computeView(w, "Z", WRITE, "", 0, 0x10);
    auto d = b.makeDispatcher();
    d->run();
    // A direct write to a depth texture leaves the bit clear, unlike a write through a depth view.
    // This has to be checked before the second run, because the run changes the builder's resource
    // graph, which both dispatchers share.
    EXPECT_EQ(b.resourceGraph.descs[z].textureFlags & 0x40, 0U);
    const auto r = b.addComputePass("r");
    b.computeView(r, "Z", READ, "", 0, 0x10);
    // The new dispatcher processes the builder's graph from the start, now with w and then r, so
    // the added read is the only difference from the first run.
    auto d2 = b.makeDispatcher();
    d2->run();
    EXPECT_EQ(b.resourceGraph.descs[z].textureFlags & 0x40, 0x40U);
}

// The expected name order A, B, U is the order of recording: source and target of the copy, then
// the upload. An upload's target gets the same flags as a copy's target, 0x1000000, while the
// source gets 0x10000.
TEST(ResourceAccess, CopiesRecordSourceThenTargetThenUploads) {
    RenderGraphBuilder b;
    b.addTexture("A", gfx::Format::RGBA8, 8, 8, 0x8);
    b.addTexture("B", gfx::Format::RGBA8, 8, 8, 0x8);
    b.addTexture("U", gfx::Format::RGBA8, 8, 8, 0x8);
    const auto c1 = b.addCopyPass();
    b.copy(c1, "A", "B");
    b.upload(c1, "U");
    const auto c2 = b.addCopyPass();
    b.copy(c2, "A", "B");
    auto d = b.makeDispatcher();
    d->run();
    const auto& g = d->resourceAccessGraph;
    const std::vector<std::string> names(g.resourceNames.begin(), g.resourceNames.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "U"}));
    EXPECT_EQ(g.resourceAccess[1].at(str("A")).access, 0x10000U);
    EXPECT_EQ(g.resourceAccess[1].at(str("B")).access, 0x1000000U);
    EXPECT_EQ(g.resourceAccess[1].at(str("U")).access, 0x1000000U);
    // The pass gives no range, so the recorded one must come out as the full width of 8 with one
    // slice and one level.
    const auto& span = g.resourceAccess[1].at(str("B")).range;
    EXPECT_EQ(span.width, 8U);
    EXPECT_EQ(span.numSlices, 1U);
    EXPECT_EQ(span.levelCount, 1U);
    // The second copy's target follows the first (write after write); its source read follows
    // the first copy's read flags unchanged, so it chains to the source vertex.
    EXPECT_EQ(outEdges(g, 1), (std::vector<uint32_t>{2}));
    // passID leads from an access graph vertex back to the render graph's pass. The two numberings
    // differ, since vertex 0 here belongs to the build's entry.
    EXPECT_EQ(g.passID[1], c1);
    EXPECT_EQ(g.passID[2], c2);
}

// ---------------------------------------------------------------------------------------------
// Planes, paths and vertex removal.

TEST(ResourceAccess, DepthStencilPlanesListUsedSlots) {
    struct Case {
        const char* name;
        uint32_t attachmentType;
        const char* slot;
        const char* slot1;
        std::vector<std::pair<std::string, uint32_t>> expected;
    };
    // The slots only say which planes are used; their text does not form the name, as "s" still
    // gives "ds/stencil". A name that already holds a slash is kept, with the plane number taken
    // from the slot that is set: "ds/x" with only the second slot gives {"ds/x", 1}. The slot "_"
    // and colour attachments also leave the name alone, with plane 0.
    const Case cases[] = {
        {"ds", 1, "depth", "stencil", {{"ds/depth", 0}, {"ds/stencil", 1}}},
        {"ds", 1, "depth", "", {{"ds/depth", 0}}},
        {"ds", 1, "", "s", {{"ds/stencil", 1}}},
        {"ds", 1, "_", "", {{"ds", 0}}},
        {"ds/depth", 1, "d", "", {{"ds/depth", 0}}},
        {"ds/x", 1, "", "s", {{"ds/x", 1}}},
        {"c", 0, "c", "", {{"c", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.slot + "|" + c.slot1);
        AttachmentView view;
        view.attachmentType = c.attachmentType;
        view.slotName = str(c.slot);
        view.slotName1 = str(c.slot1);
        // The function fills a caller's vector of pmr strings; the result is copied into standard
        // types so that it compares with the expected list.
        ksstd::pmr::vector<std::pair<ksstd::pmr::string, uint32_t>> out;
        splitDepthStencilPlanes(str(c.name), view, out);
        std::vector<std::pair<std::string, uint32_t>> got;
        for (const auto& [n, p] : out) got.emplace_back(n.c_str(), p);
        EXPECT_EQ(got, c.expected);
    }
}

// The format has depth and stencil, but the plane views were never added. Naming the slot "depth"
// makes the build look for "notDS/depth", and the failed lookup must reach the caller as an
// exception rather than create an entry.
TEST(ResourceAccess, AttachmentPlanesMustExistInTheResourceGraph) {
    RenderGraphBuilder b;
    b.addRenderTarget("notDS", gfx::Format::DEPTH_STENCIL, 4, 4); // no plane views
    const auto p = b.addRenderPass("p");
    b.attach(p, "notDS", WRITE, 1, 0, "depth");
    auto d = b.makeDispatcher();
    try {
        d->run();
        FAIL() << "expected a missing plane";
    } catch (const std::out_of_range& e) {
        // The text is compared exactly, so it also ties the test to the map whose at() throws;
        // another container or another message would fail here.
        EXPECT_STREQ(e.what(), "unordered_map::at: key not found");
    }
}

// Each ".." takes away the nearest segment still standing before it: in "/a/b/c/../.." the first
// removes c and the second b, leaving "/a". A segment such as "..b" only starts with dots and is
// an ordinary name.
TEST(ResourceAccess, NormalizePathFoldsDotsAndWholeParentSegments) {
    const std::pair<const char*, const char*> cases[] = {
        {"/x/./y", "/x/y"},
        {"/forward/.", "/forward"},
        {"a/./b/.", "a/b"},
        {"/a/b/../c", "/a/c"},
        {"/a/..b/c", "/a/..b/c"},
        {"/a/b/c/../..", "/a"},
        {"/forward", "/forward"},
        {"", ""},
        // Dots inside a name, empty segments and a trailing slash leave a path as it is; a dot
        // segment at either end is still folded.
        {"/.x/..y/...", "/.x/..y/..."},
        {"a//b/", "a//b/"},
        {"./a", "a"},
        {"/..", "/"},
        {".", ""},
    };
    for (const auto& [in, expected] : cases) {
        SCOPED_TRACE(in);
        // A fresh copy for each case, because normalizePath edits its argument in place.
        auto path = str(in);
        normalizePath(path);
        EXPECT_STREQ(path.c_str(), expected);
    }
}

TEST(ResourceAccess, LayoutPathsJoinAncestorsAndLocateNormalisedPaths) {
    RenderGraphBuilder b;
    auto& lg = b.layoutGraph;
    const auto forward = lg.addStage(str("forward"), 0, {}, LayoutStage{}, kNullVertex);
    const auto queue = lg.addPhase(str("queue"), 0, {}, LayoutPhase{}, forward);
    const auto xy = lg.addStage(str("x"), 0, {}, LayoutStage{}, kNullVertex);
    const auto y = lg.addPhase(str("y"), 0, {}, LayoutPhase{}, xy);
    ksstd::pmr::string path;
    // The path is made from the vertex's ancestors down to itself, followed by the extra name. No
    // vertex called "more" exists; the function only joins text and does not check it.
    buildLayoutPath(path, queue, "more", lg);
    EXPECT_STREQ(path.c_str(), "/forward/queue/more");
    // The same string is passed again on purpose: the old "/forward/queue/more" must be replaced,
    // not extended. With kNullVertex there are no ancestors, so only the slash and the name
    // remain.
    buildLayoutPath(path, kNullVertex, "forward", lg);
    EXPECT_STREQ(path.c_str(), "/forward");

    EXPECT_EQ(locate(kNullVertex, "forward", lg), forward);
    EXPECT_EQ(locate(forward, "queue", lg), queue);
    EXPECT_EQ(locate(kNullVertex, "x/./y", lg), y);
    EXPECT_EQ(locate(kNullVertex, "forward/.", lg), forward);
    EXPECT_EQ(locate(kNullVertex, "missing", lg), kNullVertex);
}

// Names that split ("/") or fold ("." and "..") and chains deeper than the walk keeps take the
// path through text; plain ones are walked part by part. Both must find the same vertices.
TEST(ResourceAccess, LocateFindsTheSameVerticesForPlainAndSplitOrFoldedNames) {
    RenderGraphBuilder b;
    auto& lg = b.layoutGraph;
    const auto forward = lg.addStage(str("forward"), 0, {}, LayoutStage{}, kNullVertex);
    const auto phase = lg.addPhase(str("default"), 0, {}, LayoutPhase{}, forward);
    // An empty name is a name of its own: looking up "" under forward must give this phase, not
    // forward itself and not a miss.
    const auto unnamed = lg.addPhase(str(""), 0, {}, LayoutPhase{}, forward);
    const auto slashed = lg.addStage(str("a/b"), 0, {}, LayoutStage{}, kNullVertex);
    const auto underSlashed = lg.addPhase(str("c"), 0, {}, LayoutPhase{}, slashed);
    // This stage can be added but not reached by its path, because ".." is folded away as a parent
    // segment. The phase x below it is lost in the same way, so both lookups expect kNullVertex.
    const auto dots = lg.addStage(str(".."), 0, {}, LayoutStage{}, kNullVertex);
    lg.addPhase(str("x"), 0, {}, LayoutPhase{}, dots);
    std::vector<uint32_t> chain;
    // Builds s0 to s9, each under the one before. The cases ask once in the middle, s4 under s3,
    // and once below the end, so a lookup has to work on both sides of the depth at which the walk
    // gives way to text.
    for (uint32_t i = 0; i != 10; ++i) {
        const auto parent = chain.empty() ? kNullVertex : chain.back();
        chain.push_back(
            lg.addStage(str(("s" + std::to_string(i)).c_str()), 0, {}, LayoutStage{}, parent));
    }
    const auto leaf = lg.addPhase(str("leaf"), 0, {}, LayoutPhase{}, chain.back());

    struct Case {
        const char* what;
        uint32_t start;
        const char* name;
        uint32_t expected;
    };
    const Case cases[] = {
        {"a root stage", kNullVertex, "forward", forward},
        {"a phase under its stage", forward, "default", phase},
        {"an empty name under a stage", forward, "", unnamed},
        {"a missing phase", forward, "missing", kNullVertex},
        {"a name holding a slash", kNullVertex, "a/b", slashed},
        {"under a name holding a slash", slashed, "c", underSlashed},
        {"a path part no vertex ends at", kNullVertex, "a", kNullVertex},
        {"a parent segment folds away a stage named by it", kNullVertex, "..", kNullVertex},
        {"under a stage whose name folds", dots, "x", kNullVertex},
        {"inside a deep chain", chain[3], "s4", chain[4]},
        {"below a chain deeper than the walk keeps", chain.back(), "leaf", leaf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(locate(c.start, c.name, lg), c.expected);
    }
}

// Answers are remembered per thread from frame to frame: a layout changed since, another layout
// asked the same question, or a name that shares the remembered one's length and ends must not
// get the remembered answer.
TEST(ResourceAccess, LocateAnswersFollowLayoutChangesAndNeverCrossLayouts) {
    RenderGraphBuilder first;
    auto& lg = first.layoutGraph;
    const auto forward = lg.addStage(str("forward"), 0, {}, LayoutStage{}, kNullVertex);
    // These two misses are asked before the vertices exist so that "not found" is the remembered
    // answer. Adding the vertices must then make the old answer invalid.
    EXPECT_EQ(locate(forward, "default", lg), kNullVertex);
    EXPECT_EQ(locate(kNullVertex, "deferred", lg), kNullVertex);
    const auto phase = lg.addPhase(str("default"), 0, {}, LayoutPhase{}, forward);
    EXPECT_EQ(locate(forward, "default", lg), phase) << "a phase added after a miss";
    const auto deferred = lg.addStage(str("deferred"), 0, {}, LayoutStage{}, kNullVertex);
    EXPECT_EQ(locate(kNullVertex, "deferred", lg), deferred) << "a stage added after a miss";
    // Differs from "default" only in inner letters, so a comparison of length, first and last
    // character would wrongly return the phase.
    EXPECT_EQ(locate(forward, "dxfxult", lg), kNullVertex) << "same length and ends";
    EXPECT_EQ(locate(forward, "default", lg), phase);

    // A second layout at first without the phase, then with it at another vertex.
    RenderGraphBuilder second;
    auto& other = second.layoutGraph;
    other.addStage(str("shadow"), 0, {}, LayoutStage{}, kNullVertex);
    const auto otherForward = other.addStage(str("forward"), 0, {}, LayoutStage{}, kNullVertex);
    // Fixes the vertex numbers the next lookups rely on: in the second layout the number held in
    // forward belongs to "shadow". Asking both layouts with the same number and name then shows
    // whether an answer leaks from one to the other.
    ASSERT_EQ(otherForward, forward + 1);
    EXPECT_EQ(locate(forward, "default", other), kNullVertex) << "the other layout's stage 0";
    EXPECT_EQ(locate(otherForward, "default", other), kNullVertex);
    const auto otherPhase = other.addPhase(str("default"), 0, {}, LayoutPhase{}, otherForward);
    EXPECT_EQ(locate(otherForward, "default", other), otherPhase);
    EXPECT_EQ(locate(forward, "default", lg), phase) << "the first layout again";

    // A second parent of a vertex keeps its first path (the edge still moves the version).
    other.addEdge(forward, otherPhase);
    EXPECT_EQ(locate(otherForward, "default", other), otherPhase);
    EXPECT_EQ(locate(forward, "default", other), kNullVertex);
}

// A remembered answer is only given back for the very same text: names of every remembered
// length that differ from a phase's in one byte (second, middle, second to last) share its slot
// and must still miss.
TEST(ResourceAccess, LocateAnswersNeedEveryByteOfTheName) {
    RenderGraphBuilder b;
    auto& lg = b.layoutGraph;
    const auto forward = lg.addStage(str("forward"), 0, {}, LayoutStage{}, kNullVertex);
    for (const size_t n : {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 20, 21, 22}) {
        std::string name;
        for (size_t i = 0; i != n; ++i) name.push_back(static_cast<char>('a' + i));
        SCOPED_TRACE(name);
        const auto phase = lg.addPhase(str(name.c_str()), 0, {}, LayoutPhase{}, forward);
        // For n = 8 the changed positions are 1, 4 and 6; for n = 3 all three are 1. With n = 1, n
        // - 2 wraps around to a huge value, and the n < 3 test skips it before it is used as an
        // index.
        for (const size_t at : {size_t{1}, n / 2, n - 2}) {
            if (n < 3 || at == 0 || at >= n - 1) continue; // keep the ends: the same slot
            std::string lookAlike = name;
            lookAlike[at] = '#';
            // The order is found, miss, found: the first lookup fills the slot, the look-alike
            // must not be answered from it, and the third shows that the miss did not spoil the
            // answer for the real name.
            EXPECT_EQ(locate(forward, name, lg), phase);
            EXPECT_EQ(locate(forward, lookAlike, lg), kNullVertex) << lookAlike;
            EXPECT_EQ(locate(forward, name, lg), phase);
        }
        EXPECT_EQ(locate(forward, name, lg), phase);
    }
}

// Vertices 0 to 3 carry ids 10 to 13. After vertex 2 is removed, old vertex 3 becomes 2, so edges
// that pointed to 3 must now say 2, in both the outgoing and the incoming lists, and the map must
// give 2 for id 13. The order within a list stays as the edges were added, hence {1, 0}.
TEST(ResourceAccess, RemovingARelationVertexShiftsLaterVerticesAndIds) {
    RelationGraph g;
    for (uint32_t i = 0; i != 4; ++i) addRelationVertex(10 + i, g);
    addEdge(0, 1, g);
    addEdge(1, 3, g);
    addEdge(0, 3, g);
    removeRelationVertex(g, 2); // its edges were removed by the caller
    ASSERT_EQ(g.numVertices(), 3U);
    using V = std::vector<uint32_t>;
    EXPECT_EQ(V(g.edges[0].outEdges.begin(), g.edges[0].outEdges.end()), (V{1, 2}));
    EXPECT_EQ(V(g.edges[1].outEdges.begin(), g.edges[1].outEdges.end()), (V{2}));
    EXPECT_EQ(V(g.edges[2].inEdges.begin(), g.edges[2].inEdges.end()), (V{1, 0}));
    EXPECT_EQ(V(g.descID.begin(), g.descID.end()), (V{10, 11, 13}));
    EXPECT_EQ(g.vertexMap.at(13), 2U);
    EXPECT_EQ(g.vertexMap.count(12), 0U);
}

// A depth-stencil root answers plane 0 with depth and both 1 and 5 with stencil, while a colour
// root returns its own name even for plane 3. For "t/v" the part b is added first and with 0, yet
// plane 0 gives "t/v/a". An index past the parts, or a view without parts, gives an empty string.
TEST(ResourceAccess, PlaneNamesFollowFormatParentsAndLeaves) {
    RenderGraphBuilder b;
    b.addDepthStencil("ds", gfx::Format::DEPTH_STENCIL, 4, 4);
    b.addTexture("top", gfx::Format::RGBA8, 4, 4, 0x8, 0, 3);
    const auto t = b.addTexture("t", gfx::Format::RGBA8, 4, 4, 0x8, 0, 3);
    const auto view = b.addPlaneView(t, "v", 0); // array size 3, with parts below
    b.addPlaneView(view, "b", 0);
    b.addPlaneView(view, "a", 1);
    const auto one = b.addTexture("one", gfx::Format::RGBA8, 4, 4, 0x8, 0, 1);
    b.addPlaneView(one, "v", 0);
    const auto& rg = b.resourceGraph;
    auto* scratch = ksstd::pmr::get_default_resource();
    const std::tuple<const char*, uint32_t, const char*> cases[] = {
        {"ds", 0, "ds/depth"}, {"ds", 1, "ds/stencil"}, {"ds", 5, "ds/stencil"}, {"top", 3, "top"},
        {"t/v", 0, "t/v/a"},   {"t/v", 1, "t/v/b"},     {"t/v", 2, ""},          {"one/v", 0, ""},
    };
    for (const auto& [name, plane, expected] : cases) {
        SCOPED_TRACE(std::string(name) + " " + std::to_string(plane));
        EXPECT_STREQ(getSubresNameByPlane(str(name), plane, rg, scratch).c_str(), expected);
    }
}

} // namespace

} // namespace resource_access_test

} // namespace ks::render
