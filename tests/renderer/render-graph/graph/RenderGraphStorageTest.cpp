#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"
#include "kestrel/renderer/render-graph/memory/Memory.h"

#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXTexture.h"

#include "tests/support/CountingMemoryResource.h"
#include "tests/support/render/NamedGfxObjects.h"

#include <gtest/gtest.h>

#include <boost/container/pmr/monotonic_buffer_resource.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ks::render {
namespace {

template <class Graph>
void expectEqualLengths(const Graph& g) {
    const auto n = g.vertices.size();
    EXPECT_EQ(g.objects.size(), n);
    EXPECT_EQ(g.names.size(), n);
    EXPECT_EQ(g.layoutNames.size(), n);
    EXPECT_EQ(g.data.size(), n);
    EXPECT_EQ(g.valid.size(), n);
}

TEST(RenderGraphStorage, EmptyGraphsHaveNoVerticesAndFindNothing) {
    RenderGraph rg;
    ResourceGraph res;
    expectEqualLengths(rg);
    EXPECT_EQ(rg.numVertices(), 0U);
    EXPECT_EQ(rg.findVertex("main"), kNullVertex);
    EXPECT_EQ(res.findVertex("color"), kNullVertex);
}

TEST(RenderGraphStorage, VerticesAreAppendedWithTagIndexAndOneParentLink) {
    RenderGraph rg;
    RasterPass pass;
    pass.width = 64;
    const auto p = rg.addVertex("main", "forward", std::move(pass));
    rg.sortedVertices.emplace_back(p);
    const auto q = rg.addVertex("queue", "forward/queue", RenderQueue{}, p);
    const auto second = rg.addVertex("post", "", RasterPass{});
    const auto clear = rg.addVertex("ClearRenderTarget", "", ClearTarget{}, q);
    rg.index.emplace(rg.names[p], p);

    EXPECT_EQ(p, 0U);
    EXPECT_EQ(q, 1U);
    EXPECT_EQ(second, 2U);
    EXPECT_EQ(clear, 3U);
    expectEqualLengths(rg);

    // Tags are 1-based in kind order; indices count within the kind.
    EXPECT_EQ(rg.vertices[p].tag, 1U);
    EXPECT_EQ(rg.vertices[second].index, 1U);
    EXPECT_EQ(rg.vertices[q].tag, 9U);
    EXPECT_EQ(rg.vertices[clear].tag, 13U);
    EXPECT_EQ(rg.get<RasterPass>(p).width, 64U);
    EXPECT_EQ(rg.layoutNames[q], "forward/queue");

    // Exactly one id on each side of a link; none for the null parent.
    EXPECT_EQ(rg.objects[p].children, (ksstd::pmr::vector<uint32_t>{q}));
    EXPECT_EQ(rg.objects[q].parents, (ksstd::pmr::vector<uint32_t>{p}));
    EXPECT_EQ(rg.objects[q].children, (ksstd::pmr::vector<uint32_t>{clear}));
    EXPECT_TRUE(rg.objects[second].parents.empty());
    EXPECT_EQ(rg.findVertex("main"), p);
    EXPECT_EQ(rg.findVertex("post"), kNullVertex); // the index is the pipeline's to fill
}

TEST(RenderGraphStorage, ReadingThroughTheWrongKindIsABadVariantAccess) {
    RenderGraph rg;
    const auto q = rg.addVertex("queue", "", RenderQueue{});
    try {
        rg.get<RasterPass>(q);
        FAIL() << "no failure";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "bad_variant_access");
    }
    // A default record reads as kind 1 at index 0.
    VertexRecord fresh;
    EXPECT_EQ(fresh.tag, 1U);
    EXPECT_EQ(fresh.index, 0U);
    rg.addVertex("main", "", RasterPass{});
    EXPECT_NO_THROW(rg.kinds.get<RasterPass>(fresh));
}

TEST(RenderGraphStorageDeathTest, ATagOutsideTheKindsTerminates) {
    RenderGraph rg;
    rg.addVertex("main", "", RasterPass{});
    VertexRecord broken;
    broken.tag = 15;
    EXPECT_DEATH(rg.kinds.get<RasterPass>(broken), "");
    broken.tag = 0;
    EXPECT_DEATH(rg.kinds.visit(broken, [](auto&) {}), "");
}

TEST(RenderGraphStorage, VisitReachesThePayloadOfTheRecordsKind) {
    RenderGraph rg;
    rg.addVertex("Copy", "", CopyPass{});
    const auto move = rg.addVertex("Move", "", MovePass{});
    const bool isMove = rg.kinds.visit(rg.vertices[move], [](auto& payload) {
        return std::is_same_v<std::decay_t<decltype(payload)>, MovePass>;
    });
    EXPECT_TRUE(isMove);
}

TEST(RenderGraphStorage, ResourceVerticesGetDefaultsAndPlaneViewsSitUnderTheirTexture) {
    ResourceGraph res;
    ResourceDesc desc;
    desc.dimension = 2;
    const auto tex = res.addVertex("depth", desc, 2, OwnedTexture{});
    const auto plane = res.addVertex("depth/stencil", desc, 2, PlaneView{}, tex);
    EXPECT_EQ(res.vertices[tex].tag, 3U);
    EXPECT_EQ(res.vertices[plane].tag, 9U);
    EXPECT_EQ(res.vertices[tex].first, (ksstd::pmr::vector<uint32_t>{plane}));
    EXPECT_EQ(res.vertices[plane].second, (ksstd::pmr::vector<uint32_t>{tex}));
    EXPECT_EQ(res.states[plane], 0U);
    EXPECT_EQ(res.traits[tex], 2U);
    EXPECT_EQ(res.findVertex("depth/stencil"), plane);

    const auto& s = res.samplerInfo[tex];
    const uint32_t got[] = {static_cast<uint32_t>(s.minFilter),
                            static_cast<uint32_t>(s.magFilter),
                            static_cast<uint32_t>(s.mipFilter),
                            static_cast<uint32_t>(s.addressU),
                            static_cast<uint32_t>(s.addressV),
                            static_cast<uint32_t>(s.addressW),
                            s.maxAnisotropy,
                            static_cast<uint32_t>(s.cmpFunc)};
    const uint32_t want[] = {2, 2, 0, 0, 0, 0, 0, 7};
    for (size_t i = 0; i != 8; ++i) EXPECT_EQ(got[i], want[i]) << "field " << i;
}

TEST(RenderGraphStorage, AccessAndRelationVerticesKeepTheFirstIndexEntryAndDuplicateEdges) {
    ResourceAccessGraph ag;
    RelationGraph rel;
    const auto source = addAccessVertex(kSourcePassID, ag);
    const auto a = addAccessVertex(4, ag);
    const auto again = addAccessVertex(4, ag);
    const auto sink = addAccessVertex(kNullVertex, ag);
    EXPECT_EQ(ag.passID[source], 0xFFFFFFFEU);
    EXPECT_EQ(ag.passID[sink], 0xFFFFFFFFU);
    EXPECT_EQ(ag.passIndex.at(4), a);
    EXPECT_EQ(again, 2U);
    EXPECT_EQ(ag.rpInfo.size(), 4U);
    EXPECT_EQ(ag.barrier.size(), 4U);
    EXPECT_EQ(ag.resourceAccess.size(), 4U);

    const auto e1 = addEdge(a, sink, ag);
    const auto e2 = addEdge(a, sink, ag);
    EXPECT_TRUE(e1.second);
    EXPECT_TRUE(e2.second);
    EXPECT_EQ(e2.first, std::make_pair(a, sink));
    EXPECT_EQ(ag.edges[a].outEdges, (ksstd::pmr::vector<uint32_t>{sink, sink}));
    EXPECT_EQ(ag.edges[sink].inEdges, (ksstd::pmr::vector<uint32_t>{a, a}));

    const auto r0 = addRelationVertex(source, rel);
    const auto r1 = addRelationVertex(a, rel);
    const auto r2 = addRelationVertex(a, rel);
    addEdge(r0, r1, rel);
    EXPECT_EQ(rel.vertexMap.at(a), r1);
    EXPECT_EQ(rel.descID[r2], a);
    EXPECT_EQ(rel.edges[r1].inEdges, (ksstd::pmr::vector<uint32_t>{r0}));
}

TEST(RenderGraphStorage, ReservePastTheAllocatorsMaximumIsALengthError) {
    ResourceAccessGraph ag;
    ag.reserve(16);
    EXPECT_GE(ag.edges.capacity(), 16U);
    EXPECT_GE(ag.barrier.capacity(), 16U);

    ksstd::pmr::vector<EdgeRecord> edges;
    try {
        edges.reserve(edges.max_size() + 1);
        FAIL() << "no failure";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "get_next_capacity, allocator's max size reached");
    }
}

TEST(RenderGraphStorage, APmrMoveTakesTheStorageOverOnlyBetweenEqualResources) {
    boost::container::pmr::monotonic_buffer_resource mine;
    boost::container::pmr::monotonic_buffer_resource other;
    ksstd::pmr::vector<VertexRecord> here(&mine);
    ksstd::pmr::vector<VertexRecord> there(&other);
    here.emplace_back();
    here.back().first.assign({1, 2, 3});
    here.back().tag = 4;
    EXPECT_EQ(here.back().first.get_allocator().resource(), &mine);

    ksstd::pmr::vector<VertexRecord> same(&mine);
    const auto* storage = here.back().first.data();
    same.emplace_back(std::move(here.back()));
    EXPECT_EQ(same.back().first.data(), storage);
    EXPECT_EQ(same.back().tag, 4U);

    there.emplace_back(std::move(same.back()));
    EXPECT_NE(there.back().first.data(), storage);
    EXPECT_EQ(there.back().first.get_allocator().resource(), &other);
    EXPECT_EQ(there.back().first, (ksstd::pmr::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(same.back().first.size(), 3U); // copied, not taken

    // Graphs hand their resource to every per-vertex record they make.
    RenderGraph rg(&mine);
    rg.addVertex("main", "", RasterPass{});
    EXPECT_EQ(rg.objects.get_allocator().resource(), &mine);
    EXPECT_EQ(rg.names.get_allocator().resource(), &mine);
}

// Copied or moved onto another resource, a pass hands that resource to every container it
// holds (its nested subpass graph's too) and keeps its plain values.
TEST(RenderGraphStorage, APassCopiedOrMovedOntoAResourceGivesItToEveryContainer) {
    boost::container::pmr::monotonic_buffer_resource mine;
    boost::container::pmr::monotonic_buffer_resource other;
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        RasterPass pass(&mine);
        pass.attachmentViews.emplace("color", AttachmentView{});
        pass.values64.emplace("a", 1);
        pass.subpassGraph.names.emplace_back("sub");
        pass.versionName = "version-name-past-the-short-string";
        pass.width = 7;
        pass.viewport.height = 9;
        pass.hashValue = 11;
        pass.showStatistics = true;

        const RasterPass made =
            move ? RasterPass(std::move(pass), &other) : RasterPass(pass, &other);
        EXPECT_EQ(made.attachmentViews.get_allocator().resource(), &other);
        EXPECT_EQ(made.attachmentViews.begin()->second.slotName.get_allocator().resource(), &other);
        EXPECT_EQ(made.computeViews.get_allocator().resource(), &other);
        EXPECT_EQ(made.values64.get_allocator().resource(), &other);
        EXPECT_EQ(made.values32.get_allocator().resource(), &other);
        EXPECT_EQ(made.subpassGraph.vertices.get_allocator().resource(), &other);
        EXPECT_EQ(made.subpassGraph.names.get_allocator().resource(), &other);
        EXPECT_EQ(made.subpassGraph.names.front().get_allocator().resource(), &other);
        EXPECT_EQ(made.subpassGraph.subpasses.get_allocator().resource(), &other);
        EXPECT_EQ(made.versionName.get_allocator().resource(), &other);
        EXPECT_EQ(made.versionName, "version-name-past-the-short-string");
        EXPECT_EQ(made.values64.at("a"), 1U);
        EXPECT_EQ(made.width, 7U);
        EXPECT_EQ(made.count, 1U);
        EXPECT_EQ(made.viewport.height, 9U);
        EXPECT_EQ(made.hashValue, 11U);
        EXPECT_TRUE(made.showStatistics);
    }
}

// Probes of every kind the record kit makes, in the class and out of line. Their set-up body
// counts the records made from an allocator, so a copy or a move that ran it shows.
int gProbeSetUps = 0;
#define KS_PROBE_FIELDS(A, V)            \
    A(name, ksstd::pmr::string)          \
    V(count, uint32_t, {3})              \
    A(ids, ksstd::pmr::vector<uint32_t>) \
    V(label, const char*, {"fresh"})
struct CopyProbe {
    KS_RECORD(CopyProbe, KS_PROBE_FIELDS, ++gProbeSetUps;)
    KS_RECORD_COPY_VALUES(CopyProbe, KS_PROBE_FIELDS)
};
struct MoveProbe {
    KS_MOVE_RECORD(MoveProbe, KS_PROBE_FIELDS, ++gProbeSetUps;)
};
struct DeclaredCopyProbe {
    KS_RECORD_DECLARE(DeclaredCopyProbe, KS_PROBE_FIELDS, COPY)
};
struct DeclaredMoveProbe {
    KS_RECORD_DECLARE(DeclaredMoveProbe, KS_PROBE_FIELDS, MOVE)
};
struct FixedProbe {
    KS_RECORD_DECLARE(FixedProbe, KS_PROBE_FIELDS, FIXED)
};
KS_RECORD_DEFINE(DeclaredCopyProbe, KS_PROBE_FIELDS, COPY, ++gProbeSetUps;)
KS_RECORD_DEFINE(DeclaredMoveProbe, KS_PROBE_FIELDS, MOVE, ++gProbeSetUps;)
KS_RECORD_DEFINE(FixedProbe, KS_PROBE_FIELDS, FIXED, ++gProbeSetUps;)
DeclaredCopyProbe::~DeclaredCopyProbe() = default;
DeclaredMoveProbe::~DeclaredMoveProbe() = default;
FixedProbe::~FixedProbe() = default;
#undef KS_PROBE_FIELDS

template <class Probe>
class RecordKit : public ::testing::Test {};
using Probes =
    ::testing::Types<CopyProbe, MoveProbe, DeclaredCopyProbe, DeclaredMoveProbe, FixedProbe>;
TYPED_TEST_SUITE(RecordKit, Probes);

template <class Probe>
void expectOn(const Probe& p, const ksstd::pmr::memory_resource* resource, uint32_t count) {
    EXPECT_EQ(p.name.get_allocator().resource(), resource);
    EXPECT_EQ(p.ids.get_allocator().resource(), resource);
    EXPECT_EQ(p.name, "a name past the short-string room");
    EXPECT_EQ(p.ids, (ksstd::pmr::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(p.count, count);
    EXPECT_STREQ(p.label, "filled");
}

template <class Probe>
void fill(Probe& p) {
    p.name = "a name past the short-string room";
    p.ids.assign({1, 2, 3});
    p.count = 7;
    p.label = "filled";
}

TYPED_TEST(RecordKit, EveryListFieldTakesTheRecordsAllocatorAndValuesFollowEveryCopyAndMove) {
    using Probe = TypeParam;
    constexpr bool kMoves = std::is_move_constructible_v<Probe>;
    constexpr bool kCopies = std::is_copy_constructible_v<Probe>;
    static_assert(kCopies ==
                  (std::is_same_v<Probe, CopyProbe> || std::is_same_v<Probe, DeclaredCopyProbe>));
    static_assert(kMoves == !std::is_same_v<Probe, FixedProbe>);
    static_assert(!std::is_convertible_v<const PmrAllocator&, Probe>); // explicit
    boost::container::pmr::monotonic_buffer_resource mine;
    boost::container::pmr::monotonic_buffer_resource other;
    const int setUps = gProbeSetUps;

    Probe made(&mine);
    EXPECT_EQ(gProbeSetUps, setUps + 1);
    EXPECT_EQ(made.name.get_allocator().resource(), &mine);
    EXPECT_EQ(made.ids.get_allocator().resource(), &mine);
    EXPECT_EQ(made.count, 3U);
    EXPECT_STREQ(made.label, "fresh");
    fill(made);

    if constexpr (kCopies) {
        const Probe onOther(made, &other);
        expectOn(onOther, &other, 7);
        expectOn(made, &mine, 7); // the source is left as it was
        const Probe plain(made);  // a plain pmr copy takes the default resource
        expectOn(plain, ksstd::pmr::get_default_resource(), 7);
        Probe assigned(&other);
        assigned = made; // an assignment keeps the target's resource
        expectOn(assigned, &other, 7);
    }
    if constexpr (kMoves) {
        const auto* storage = made.ids.data();
        Probe same(std::move(made), &mine); // one resource: the storage is taken over
        EXPECT_EQ(same.ids.data(), storage);
        expectOn(same, &mine, 7);
        Probe onOther(std::move(same), &other);
        EXPECT_NE(onOther.ids.data(), storage);
        expectOn(onOther, &other, 7);
        Probe assigned(&mine);
        assigned = std::move(onOther); // a move assignment keeps the target's resource
        expectOn(assigned, &mine, 7);
        const Probe plain(std::move(assigned));
        expectOn(plain, &mine, 7);

        // Made in place in a container on a resource, a record takes that resource.
        ksstd::pmr::vector<Probe> list(&other);
        list.emplace_back();
        EXPECT_EQ(list.back().name.get_allocator().resource(), &other);
        EXPECT_EQ(list.back().ids.get_allocator().resource(), &other);
    }
    // Only the records made from an allocator ran the set-up: copies and moves did not.
    const int expected = setUps + 1 + (kCopies ? 1 : 0) + (kMoves ? 2 : 0);
    EXPECT_EQ(gProbeSetUps, expected);
}

TEST(RecordKit, CopyValuesTakesThePlainValuesAndLeavesTheLists) {
    boost::container::pmr::monotonic_buffer_resource mine;
    CopyProbe source(&mine);
    fill(source);
    CopyProbe target;
    target.name = "kept";
    target.copyValues(source);
    EXPECT_EQ(target.name, "kept");
    EXPECT_TRUE(target.ids.empty());
    EXPECT_EQ(target.count, 7U);
    EXPECT_STREQ(target.label, "filled");
}

// A setup's graph lives in a frame arena: rewound, its blocks are kept, so the same setup again
// asks the resource under it for nothing; alignment holds across blocks; the blocks go back to
// that resource with the arena.
TEST(RenderGraphStorage, AFrameArenaKeepsItsBlocksAcrossResets) {
    kstest::CountingMemoryResource upstream;
    {
        FrameArena arena(&upstream);
        const auto oneSetup = [&arena] {
            RenderGraph graph{PmrAllocator(&arena)};
            for (uint32_t i = 0; i != 300; ++i) {
                const std::string name = "pass-with-a-long-name-" + std::to_string(i);
                const auto v =
                    addPassVertexInOrder(name, "forward", RasterPass{}, kNullVertex, graph);
                addPassVertex("queue", "", RenderQueue{}, v, graph);
            }
            void* aligned = arena.allocate(24, 64);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 64, 0U);
            return graph.numVertices();
        };
        EXPECT_EQ(oneSetup(), 600U);
        const size_t blocks = upstream.allocations;
        const size_t capacity = arena.capacity();
        EXPECT_GT(blocks, 1U); // the setup spilled past the first block
        for (int i = 0; i != 3; ++i) {
            arena.reset();
            EXPECT_EQ(arena.used(), 0U);
            EXPECT_EQ(oneSetup(), 600U);
        }
        EXPECT_EQ(upstream.allocations, blocks);
        EXPECT_EQ(arena.capacity(), capacity);
        EXPECT_EQ(arena.blockCount(), blocks);
        EXPECT_EQ(upstream.deallocations, 0U); // a graph's own frees do not reach it
    }
    EXPECT_EQ(upstream.blocksOut(), 0U);
}

// A restart drops every record of the last setup, whether the graph lives on the arena (its
// tree, records and names are then dropped with the arena's memory) or elsewhere (where each is
// destroyed), and the next setup starts from empty lists.
TEST(RenderGraphStorage, ARestartOnOrOffTheArenaStartsTheNextSetupFromEmptyLists) {
    const std::string longName(40, 'p');
    for (const bool onArena : {true, false}) {
        SCOPED_TRACE(onArena ? "on the arena" : "on another resource");
        kstest::CountingMemoryResource upstream;
        kstest::CountingMemoryResource other;
        FrameArena arena(&upstream);
        RenderGraph graph{
            PmrAllocator(onArena ? static_cast<ksstd::pmr::memory_resource*>(&arena) : &other)};
        for (uint32_t i = 0; i != 3; ++i) {
            const auto v = addPassVertexInOrder(longName + std::to_string(i), longName,
                                                RasterPass{}, kNullVertex, graph);
            addPassVertex(longName, "", RenderQueue{}, v, graph);
        }
        restartRenderGraph(graph, arena);
        EXPECT_EQ(graph.numVertices(), 0U);
        expectEqualLengths(graph);
        EXPECT_TRUE(graph.sortedVertices.empty());
        // The lists keep the resource they were made with.
        const ksstd::pmr::memory_resource* resource =
            onArena ? static_cast<ksstd::pmr::memory_resource*>(&arena) : &other;
        EXPECT_EQ(graph.names.get_allocator().resource(), resource);
        EXPECT_EQ(graph.objects.get_allocator().resource(), resource);

        const auto pass =
            addPassVertexInOrder("next" + longName, "forward", RasterPass{}, kNullVertex, graph);
        const auto queue = addPassVertex("queue", "default", RenderQueue{}, pass, graph);
        EXPECT_EQ(pass, 0U);
        EXPECT_EQ(std::string(graph.names[pass].c_str()), "next" + longName);
        EXPECT_EQ(std::string(graph.layoutNames[queue].c_str()), "default");
        EXPECT_EQ(graph.objects[pass].children, (ksstd::pmr::vector<uint32_t>{queue}));
        EXPECT_EQ(graph.objects[queue].parents, (ksstd::pmr::vector<uint32_t>{pass}));
        EXPECT_TRUE(graph.objects[pass].parents.empty());
        expectEqualLengths(graph);
    }
}

// The object tree packs every vertex's links in shared pools: lists that grow in turn (a run
// moved to the pool's end, or grown there in place) must keep their own ids in order, and a
// restart must leave none of the last setup's links readable.
TEST(ObjectTree, InterleavedListsKeepTheirIdsInOrderThroughMovesAndRestarts) {
    kstest::CountingMemoryResource upstream;
    FrameArena arena(&upstream);
    RenderGraph graph{PmrAllocator(&arena)};
    using Ids = std::vector<uint32_t>;
    for (const uint32_t setup : {0U, 1U}) {
        SCOPED_TRACE(setup);
        restartRenderGraph(graph, arena);
        const uint32_t passes = 3 + setup; // the second setup is not the first again
        std::vector<Ids> expected(passes);
        std::vector<uint32_t> ids;
        for (uint32_t p = 0; p != passes; ++p) {
            ids.push_back(addPassVertexInOrder("pass", "", RasterPass{}, kNullVertex, graph));
        }
        // Children handed out in turn: 0, 1, 2, 0, 1, 2, ... then a long run under the last.
        for (uint32_t i = 0; i != 9 * passes; ++i) {
            const uint32_t p = i < 6 * passes ? i % passes : passes - 1;
            expected[p].push_back(addPassVertex("q", "", RenderQueue{}, ids[p], graph));
        }
        for (uint32_t p = 0; p != passes; ++p) {
            EXPECT_EQ(graph.objects[ids[p]].children, expected[p]);
            EXPECT_TRUE(graph.objects[ids[p]].parents.empty());
            for (const uint32_t child : expected[p]) {
                EXPECT_EQ(graph.objects.at(child).parents, (Ids{ids[p]}));
                EXPECT_TRUE(graph.objects[child].children.empty());
            }
        }
        // A second parent follows the first, and the new parent lists the child last.
        const uint32_t child = expected[0].front();
        addParentChildEdge(ids[1], child, graph.objects);
        EXPECT_EQ(graph.objects[child].parents, (Ids{ids[0], ids[1]}));
        EXPECT_EQ(graph.objects[ids[1]].children.back(), child);
        EXPECT_EQ(graph.objects[ids[0]].children, expected[0]);
        EXPECT_EQ(graph.objects[child].parents.at(1), ids[1]);
        // A third parent outgrows the pair's run; another child's pair sits after it meanwhile.
        addParentChildEdge(ids[0], expected[1].front(), graph.objects);
        addParentChildEdge(ids[2], child, graph.objects);
        EXPECT_EQ(graph.objects[child].parents, (Ids{ids[0], ids[1], ids[2]}));
        EXPECT_EQ(graph.objects[expected[1].front()].parents, (Ids{ids[1], ids[0]}));
        EXPECT_THROW(static_cast<void>(graph.objects[child].parents.at(3)), std::out_of_range);
        EXPECT_THROW(static_cast<void>(graph.objects.at(graph.numVertices())), std::out_of_range);
        EXPECT_THROW(addParentChildEdge(ids[0], graph.numVertices(), graph.objects),
                     std::out_of_range);
    }
    restartRenderGraph(graph, arena);
    EXPECT_TRUE(graph.objects.empty());
    const auto lone = addPassVertexInOrder("pass", "", RasterPass{}, kNullVertex, graph);
    EXPECT_TRUE(graph.objects[lone].children.empty());
    EXPECT_TRUE(graph.objects[lone].parents.empty());
}

// Every field a reader of a vertex's bindings looks at is empty.
void expectEmptyBindings(const BindingData& d) {
    EXPECT_TRUE(d.constants.empty());
    EXPECT_TRUE(d.buffers.empty());
    EXPECT_TRUE(d.textures.empty());
    EXPECT_TRUE(d.samplers.empty());
    EXPECT_TRUE(d.custom.empty());
}

TEST(VertexBindings, AVertexNeverWrittenReadsEmptyAndReadingMakesNothing) {
    kstest::CountingMemoryResource counting;
    RenderGraph g{PmrAllocator(&counting)};
    const auto pass = addPassVertexInOrder("p", "p", RasterPass{}, kNullVertex, g);
    addPassVertex("q0", "", RenderQueue{}, pass, g);
    addPassVertex("q1", "", RenderQueue{}, pass, g);
    const auto allocations = counting.allocations;

    const RenderGraph& reader = g;
    for (uint32_t v = 0; v != 3; ++v) {
        SCOPED_TRACE(v);
        EXPECT_FALSE(reader.data.written(v));
        expectEmptyBindings(reader.data[v]);
        expectEmptyBindings(reader.data.at(v));
        expectEmptyBindings(reader.data.read(v));
    }
    size_t visited = 0;
    for (const BindingData& d : reader.data) {
        expectEmptyBindings(d);
        ++visited;
    }
    EXPECT_EQ(visited, 3U);
    EXPECT_THROW(reader.data.read(3), std::out_of_range);
    EXPECT_THROW(reader.data.at(3), std::out_of_range);
    EXPECT_EQ(counting.allocations, allocations); // reads make no record

    // A write makes the vertex's record on the graph's resource; the others stay unwritten, and
    // the record stays put while later vertices get theirs.
    BindingData& first = g.data.write(1);
    first.custom = "first";
    EXPECT_EQ(first.constants.get_allocator().resource(), &counting);
    for (uint32_t i = 0; i != 64; ++i) {
        const auto q = addPassVertex("more", "", RenderQueue{}, pass, g);
        g.data[q].custom = "more";
    }
    EXPECT_EQ(&g.data.read(1), &first);
    EXPECT_EQ(std::string(first.custom.c_str()), "first");
    EXPECT_FALSE(g.data.written(0));
    EXPECT_FALSE(g.data.written(2));
    expectEmptyBindings(reader.data[2]);
    EXPECT_TRUE(g.data.written(3));
}

TEST(VertexBindings, WrittenAfterARestartReadsOnlyThisSetupsData) {
    kstest::CountingMemoryResource upstream;
    FrameArena arena(&upstream);
    RenderGraph graph{PmrAllocator(&arena)};
    std::vector<std::string> released;
    const auto setup = [&graph] {
        const auto pass = addPassVertexInOrder("p", "p", RasterPass{}, kNullVertex, graph);
        addPassVertex("q", "", RenderQueue{}, pass, graph);
    };
    setup();
    auto& written = graph.data.write(1);
    written.textures.emplace(7, new gfx::test::NamedTexture("last setup's", released));
    written.constants.assign(3, std::string(16, 'c').data(), 16);
    written.custom = "custom";

    restartRenderGraph(graph, arena);
    EXPECT_EQ(released, (std::vector<std::string>{"last setup's"})); // the reference is given back
    setup();
    EXPECT_FALSE(graph.data.written(0));
    EXPECT_FALSE(graph.data.written(1));
    expectEmptyBindings(std::as_const(graph).data[1]);

    graph.data.write(0).samplers.emplace(2, nullptr);
    const RenderGraph& reader = graph;
    EXPECT_EQ(reader.data[0].samplers.size(), 1U);
    EXPECT_TRUE(reader.data[0].textures.empty());
    EXPECT_TRUE(reader.data[0].constants.empty());
    EXPECT_TRUE(reader.data[0].custom.empty());
    expectEmptyBindings(reader.data[1]);
}

TEST(VertexBindings, AMoveTakesRecordsOverOnOneResourceAndRemakesThemOnAnother) {
    for (const bool sameResource : {true, false}) {
        SCOPED_TRACE(sameResource ? "one resource" : "two resources");
        kstest::CountingMemoryResource from;
        kstest::CountingMemoryResource to;
        VertexBindings source{PmrAllocator(&from)};
        VertexBindings target{PmrAllocator(sameResource ? &from : &to)};
        for (int i = 0; i != 3; ++i) source.emplace_back();
        source.write(2).custom = "two";
        const BindingData* record = &source.read(2);
        target.emplace_back();
        target.write(0).custom = "dropped";

        target = std::move(source);
        ASSERT_EQ(target.size(), 3U);
        EXPECT_FALSE(target.written(0));
        EXPECT_FALSE(target.written(1));
        EXPECT_EQ(std::string(target.read(2).custom.c_str()), "two");
        EXPECT_EQ(&target.read(2) == record, sameResource);
        EXPECT_EQ(target.read(2).custom.get_allocator().resource(), sameResource ? &from : &to);
        EXPECT_TRUE(source.empty());
    }
}

// Records come from one block taken for the expected count, then one by one past it: each
// stays put and apart from the others, and a clear, a move or the table's end frees every
// byte once (the block as one piece, never a record inside it).
TEST(VertexBindings, RecordsFromTheBlockAndPastItStayApartAndAreFreedOnce) {
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved before clearing" : "cleared in place");
        kstest::CountingMemoryResource counting;
        {
            VertexBindings table{PmrAllocator(&counting)};
            for (int i = 0; i != 6; ++i) table.emplace_back();
            table.reserveRecords(3);
            table.reserveRecords(8); // a table with a block keeps it
            const auto allocations = counting.allocations;
            std::vector<const BindingData*> records;
            for (uint32_t v : {4U, 0U, 2U}) {
                table.write(v).custom = ksstd::pmr::string(std::to_string(v).c_str());
                records.push_back(&table.read(v));
            }
            EXPECT_EQ(counting.allocations, allocations); // all three from the block
            for (uint32_t v : {1U, 5U}) {
                table.write(v).custom = ksstd::pmr::string(std::to_string(v).c_str());
                records.push_back(&table.read(v));
            }
            EXPECT_EQ(counting.allocations, allocations + 2); // past it, one each
            EXPECT_EQ(table.recordCount(), 5U);
            std::vector<const BindingData*> sorted = records;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
            EXPECT_FALSE(table.written(3));
            for (uint32_t v : {0U, 1U, 2U, 4U, 5U}) {
                EXPECT_EQ(std::string(table.read(v).custom.c_str()), std::to_string(v));
            }

            VertexBindings other{PmrAllocator(&counting)};
            VertexBindings& last = moved ? other : table;
            if (moved) other = std::move(table);
            EXPECT_EQ(&last.read(4), records[0]);
            EXPECT_EQ(last.recordCount(), 5U);
            last.clear();
            EXPECT_EQ(last.recordCount(), 0U);
            EXPECT_EQ(counting.blocksOut(), 1U); // only the list of record pointers
            // A cleared table takes a block again and frees it at its end.
            for (int i = 0; i != 2; ++i) last.emplace_back();
            last.reserveRecords(1);
            last.write(1).custom = "again";
            EXPECT_EQ(std::string(last.read(1).custom.c_str()), "again");
        }
        EXPECT_EQ(counting.bytesOut, 0U);
        EXPECT_EQ(counting.blocksOut(), 0U);
    }
}

TEST(NameTable, NamesReadBackZeroTerminatedThroughGrowthAndRenames) {
    kstest::CountingMemoryResource counting;
    NameTable names{PmrAllocator(&counting)};
    const std::string longName(150, 'x'); // past the first buffer: the table grows
    const std::vector<std::string> added = {"", "a", "pass0", std::string(23, 'b'), longName, "a"};
    size_t chars = 0;
    for (const auto& name : added) chars += name.size() + 1;
    // Room for exactly these, so the rename below must grow the buffer while it copies from a
    // view of the old one.
    names.reserve(added.size(), chars);
    for (const auto& name : added) names.emplace_back(name);
    EXPECT_EQ(names.charCount(), chars);
    names.assign(1, names[4]);
    names.assign(4, "short");

    const std::vector<std::string> expected = {"",      longName, "pass0", std::string(23, 'b'),
                                               "short", "a"};
    ASSERT_EQ(names.size(), expected.size());
    size_t v = 0;
    for (const NameRef name : names) {
        SCOPED_TRACE(v);
        EXPECT_EQ(std::string(name), expected[v]);
        EXPECT_EQ(name.c_str()[name.size()], '\0');
        EXPECT_EQ(std::string(names.at(v).c_str()), expected[v]);
        ++v;
    }
    EXPECT_EQ(names.back(), "a");
    EXPECT_THROW(names.at(expected.size()), std::out_of_range);
    EXPECT_THROW(names.assign(expected.size(), "x"), std::out_of_range);

    // Room taken at once holds as many names again without asking the resource for more.
    NameTable roomy{PmrAllocator(&counting)};
    roomy.reserve(names.size(), names.charCount());
    const auto allocations = counting.allocations;
    for (const NameRef name : names) roomy.emplace_back(name);
    EXPECT_EQ(counting.allocations, allocations);
    ASSERT_EQ(roomy.size(), names.size());
    for (size_t i = 0; i != names.size(); ++i) EXPECT_EQ(roomy[i], names[i]);
    // Renamed characters stay counted until the table is cleared: the copy holds fewer.
    EXPECT_LT(roomy.charCount(), names.charCount());
}

// Short names are copied in overlapping words by length class: every length up to past the
// word copies, each name's bytes distinct by position, so a head or tail word that lands one
// byte off, or a copy that runs past its name into the next, reads back wrong.
TEST(NameTable, NamesOfEveryShortLengthReadBackWhole) {
    for (const bool roomy : {true, false}) {
        SCOPED_TRACE(roomy ? "room taken first" : "grown on the way");
        kstest::CountingMemoryResource counting;
        NameTable names{PmrAllocator(&counting)};
        std::vector<std::string> added;
        size_t chars = 0;
        for (size_t n = 0; n != 40; ++n) {
            std::string name;
            for (size_t i = 0; i != n; ++i) name.push_back(static_cast<char>('A' + (n + i) % 58));
            chars += n + 1;
            added.push_back(std::move(name));
        }
        if (roomy) names.reserve(added.size(), chars);
        for (const auto& name : added) names.emplace_back(name);
        ASSERT_EQ(names.size(), added.size());
        EXPECT_EQ(names.charCount(), chars);
        for (size_t v = 0; v != added.size(); ++v) {
            SCOPED_TRACE(v);
            EXPECT_EQ(std::string(names[v]), added[v]);
            EXPECT_EQ(names[v].c_str()[added[v].size()], '\0');
        }
    }
}

TEST(NameTable, AMoveTakesTheCharactersOverOnOneResourceAndCopiesThemAcrossTwo) {
    for (const bool sameResource : {true, false}) {
        SCOPED_TRACE(sameResource ? "one resource" : "two resources");
        kstest::CountingMemoryResource from;
        kstest::CountingMemoryResource to;
        NameTable source{PmrAllocator(&from)};
        source.emplace_back("first");
        source.emplace_back(std::string(80, 's'));
        const char* characters = source[0].data();
        NameTable target{PmrAllocator(sameResource ? &from : &to)};
        target.emplace_back("dropped");

        target = std::move(source);
        ASSERT_EQ(target.size(), 2U);
        EXPECT_EQ(target[0], "first");
        EXPECT_EQ(target[1], std::string(80, 's'));
        EXPECT_EQ(target[0].data() == characters, sameResource);
        EXPECT_TRUE(source.empty());
        EXPECT_EQ(source.charCount(), 0U);
        source.emplace_back("again"); // a moved-from table is usable
        EXPECT_EQ(source[0], "again");
    }
}

TEST(ResourceNameIndex, EveryNameFindsItsFirstVertexAcrossRehashes) {
    ResourceGraph g;
    EXPECT_EQ(g.valueIndex.find("none"), g.valueIndex.end());
    // Enough names for several rehashes, names that are prefixes of others, an empty name, and
    // repeats that stay reachable by id only.
    std::vector<std::string> names;
    for (int i = 0; i != 1000; ++i) names.push_back("r" + std::to_string(i));
    names.push_back("");
    names.push_back(std::string(40, 'r') + "/depth");
    std::vector<uint32_t> ids;
    for (const auto& name : names) {
        ids.push_back(
            addResourceVertex(name, ResourceDesc{}, 0, nullptr, ManagedResource{}, kNullVertex, g));
    }
    const auto repeat =
        addResourceVertex("r5", ResourceDesc{}, 0, nullptr, ManagedResource{}, kNullVertex, g);
    EXPECT_EQ(g.valueIndex.size(), names.size());
    for (size_t i = 0; i != names.size(); ++i) {
        EXPECT_EQ(g.findVertex(names[i]), ids[i]) << names[i];
        const auto* found = g.valueIndex.find(ksstd::pmr::string(names[i].c_str()));
        ASSERT_NE(found, g.valueIndex.end()) << names[i];
        EXPECT_EQ(checkedAt(g.valueIndex, names[i], UnorderedMapTag{}), ids[i]);
    }
    EXPECT_EQ(g.findVertex("r5"), ids[5]);
    EXPECT_NE(repeat, ids[5]);
    EXPECT_EQ(g.findVertex("r1000"), kNullVertex);
    EXPECT_EQ(g.findVertex("r"), kNullVertex);
    EXPECT_EQ(g.findVertex(std::string(40, 'r')), kNullVertex);
    EXPECT_THROW(checkedAt(g.valueIndex, std::string("r1000"), UnorderedMapTag{}),
                 std::out_of_range);
}

TEST(RenderGraphLookup, CheckedAccessRaisesEachContainersText) {
    std::unordered_map<int, int> hashed{{1, 10}};
    std::map<int, int> ordered{{1, 11}};
    ksstd::pmr::flat_map<int, int> flat;
    flat.emplace(1, 12);
    EXPECT_EQ(checkedAt(hashed, 1, UnorderedMapTag{}), 10);
    EXPECT_EQ(checkedAt(ordered, 1, MapTag{}), 11);
    EXPECT_EQ(checkedAt(flat, 1, FlatMapTag{}), 12);

    const auto messageOf = [](auto&& f) -> std::string {
        try {
            f();
        } catch (const std::out_of_range& e) {
            return e.what();
        }
        return "no failure";
    };
    EXPECT_EQ(messageOf([&] { checkedAt(hashed, 2, UnorderedMapTag{}); }),
              "unordered_map::at: key not found");
    EXPECT_EQ(messageOf([&] { checkedAt(ordered, 2, MapTag{}); }), "map::at:  key not found");
    EXPECT_EQ(messageOf([&] { checkedAt(flat, 2, FlatMapTag{}); }), "flat_map::at key not found");
}

// The names a view table holds, in the order a reader walks them.
template <class Table>
std::vector<std::string> walkedNames(const Table& table) {
    std::vector<std::string> names;
    for (const auto& [name, value] : table) names.emplace_back(name.data(), name.size());
    return names;
}

TEST(ViewTable, ReadersWalkNamesInOrderWhateverTheAddOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> adds;
    };
    const std::vector<std::string> sorted{"", "a", "ab", "b", "b0", "b1", "ba"};
    const Case cases[] = {
        {"sorted", sorted},
        {"reversed", {"ba", "b1", "b0", "b", "ab", "a", ""}},
        {"interleaved, prefixes after longer names", {"b1", "a", "ba", "", "b", "ab", "b0"}},
        {"repeats keep one record", {"b", "ab", "b", "a", "ba", "b0", "ab", "", "b1", "ba"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AttachmentViewMap table;
        for (size_t i = 0; i != c.adds.size(); ++i) {
            AttachmentView view;
            view.slotID = static_cast<uint32_t>(i);
            table.emplace(c.adds[i], view);
        }
        EXPECT_EQ(walkedNames(table), sorted);
        EXPECT_EQ(table.size(), sorted.size());
        // The first add under a name keeps its value.
        for (const auto& name : sorted) {
            const auto first = std::find(c.adds.begin(), c.adds.end(), name) - c.adds.begin();
            EXPECT_EQ(table.at(name).slotID, static_cast<uint32_t>(first)) << name;
        }
    }
}

// Names a pass may hold that look alike to a quick check: the same outer bytes, one a prefix of
// another, bytes past 0x7F, long shared prefixes. Whatever order they come in, each stays its
// own record, is found whole and is walked in byte order.
TEST(ViewTable, LookAlikeNamesStayApartAndWalkInByteOrder) {
    const std::string mid(12, 'm');
    const std::vector<std::string> names{
        "",
        "a",
        "a\x01",
        "a\xff",
        "abc",
        "acb",
        // Four to seven bytes past the last whole word: a difference in either of the two
        // words that cover them, above 0x7F too.
        "co\x80or",
        "colr\xff",
        "colr0",
        "texture0abcd",
        "texture0abce",
        "texture0a\xffgh",
        "color0",
        "color1",
        "color10",
        "head____" + mid + "____tail",
        "head____" + std::string(11, 'm') + "n____tail",
        "head____" + std::string(12, 'n') + "____tail",
        "texture1",
        "texture10",
        "texture2",
        std::string(7, 'x'),
        std::string(8, 'x'),
        std::string(9, 'x'),
        std::string(16, 'x'),
        std::string(17, 'x'),
        std::string(8, 'x') + "\x80",
        "\xff",
    };
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> reversed(sorted.rbegin(), sorted.rend());
    std::vector<std::string> shuffled = sorted;
    std::mt19937 random(7);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    // In order, then one before the first and one past the last: the last name kept in order
    // must follow the walk.
    std::vector<std::string> tailThenHead(sorted.begin() + 1, sorted.end() - 1);
    tailThenHead.push_back(sorted.front());
    tailThenHead.push_back(sorted.back());
    std::vector<std::string> repeated = shuffled;
    repeated.insert(repeated.end(), sorted.begin(), sorted.end());

    const std::pair<const char*, const std::vector<std::string>*> orders[] = {
        {"sorted", &sorted},
        {"reversed", &reversed},
        {"shuffled", &shuffled},
        {"in order, then past both ends", &tailThenHead},
        {"every name twice", &repeated},
    };
    for (const auto& [what, adds] : orders) {
        SCOPED_TRACE(what);
        AttachmentViewMap table;
        ComputeViewMap lists;
        for (size_t i = 0; i != adds->size(); ++i) {
            AttachmentView view;
            view.slotID = static_cast<uint32_t>(i);
            table.emplace((*adds)[i], view);
            lists[(*adds)[i]].emplace_back().plane = static_cast<uint32_t>(i);
        }
        EXPECT_EQ(walkedNames(table), sorted);
        EXPECT_EQ(walkedNames(lists), sorted);
        for (const auto& name : sorted) {
            const auto first = std::find(adds->begin(), adds->end(), name) - adds->begin();
            const auto repeats = std::count(adds->begin(), adds->end(), name);
            EXPECT_EQ(table.at(name).slotID, static_cast<uint32_t>(first)) << name;
            ASSERT_EQ(lists.at(name).size(), static_cast<size_t>(repeats)) << name;
            EXPECT_EQ(lists.at(name).front().plane, static_cast<uint32_t>(first)) << name;
        }
        // Near misses of held names are not found.
        for (const std::string& missing :
             {std::string("b"), std::string("a\x02"), std::string("color2"),
              "head____" + std::string(12, 'o') + "____tail", std::string(10, 'x'),
              std::string(8, 'x') + "\x81"}) {
            EXPECT_FALSE(table.contains(missing)) << missing;
            EXPECT_EQ(lists.find(missing), lists.end()) << missing;
        }
    }
}

// Keys are copied in by length (a few bytes, two overlapping words, a library copy): every
// length keeps every byte, read back whole and found again.
TEST(ViewTable, KeysOfEveryLengthKeepEveryByte) {
    AttachmentViewMap table;
    ComputeViewMap lists;
    std::vector<std::string> names;
    for (size_t n = 0; n != 41; ++n) {
        std::string name;
        for (size_t i = 0; i != n; ++i) name.push_back(static_cast<char>('!' + (i * 7 + n) % 90));
        names.push_back(name);
        AttachmentView view;
        view.slotID = static_cast<uint32_t>(n);
        table.emplace(name, view);
        lists[name].emplace_back().plane = static_cast<uint32_t>(n);
    }
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(walkedNames(table), sorted);
    EXPECT_EQ(walkedNames(lists), sorted);
    for (size_t n = 0; n != names.size(); ++n) {
        EXPECT_EQ(table.at(names[n]).slotID, n) << n;
        EXPECT_EQ(lists.at(names[n]).front().plane, n) << n;
    }
}

TEST(ViewTable, LookupsFindOnlyWholeNamesAndAMissingOneRaisesTheMapText) {
    ComputeViewMap table;
    table["color"].emplace_back().accessType = 1;
    table["colorB"].emplace_back().accessType = 2;
    table["color"].emplace_back().accessType = 3;
    EXPECT_EQ(table.size(), 2U);
    ASSERT_EQ(table.at("color").size(), 2U);
    EXPECT_EQ(table.at("color")[1].accessType, 3U);
    EXPECT_EQ(table.find(std::string_view("colo")), table.end());
    EXPECT_EQ(table.find(std::string("colorBB")), table.end());
    EXPECT_FALSE(table.contains("colorb"));
    EXPECT_FALSE(table.try_emplace("colorB").second);
    try {
        (void)table.at("depth");
        ADD_FAILURE() << "no failure";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "map::at:  key not found");
    }
}

TEST(ViewTable, NamesAndViewsLiveOnTheTablesResourceAndCopyAcrossInOrder) {
    const std::string longName(40, 'n'); // past any short-string buffer
    kstest::CountingMemoryResource from;
    kstest::CountingMemoryResource to;
    ComputeViewMap table(&from);
    for (const char* prefix : {"z", "m", "a"}) {
        auto& view = table[prefix + longName].emplace_back();
        view.name.assign(longName.data(), longName.size());
        view.plane = 1;
    }
    table[std::string("m") + longName].emplace_back().name.assign(longName.data(), longName.size());
    for (const auto& [name, list] : table) {
        EXPECT_EQ(name.get_allocator().resource(), &from);
        for (const auto& view : list) EXPECT_EQ(view.name.get_allocator().resource(), &from);
    }

    const size_t fromBefore = from.allocations;
    ComputeViewMap copy(table, &to);
    EXPECT_EQ(from.allocations, fromBefore);
    EXPECT_GT(to.allocations, 0U);
    EXPECT_EQ(walkedNames(copy), walkedNames(table));
    EXPECT_EQ(copy.at("m" + longName).size(), 2U);
    EXPECT_EQ(copy.at("a" + longName)[0].plane, 1U);
    for (const auto& [name, list] : copy) {
        EXPECT_EQ(name.get_allocator().resource(), &to);
        for (const auto& view : list) EXPECT_EQ(view.name.get_allocator().resource(), &to);
    }

    // A move on the same resource takes the records over and leaves an empty table behind.
    const size_t toBefore = to.allocations;
    ComputeViewMap moved(std::move(copy), &to);
    EXPECT_EQ(to.allocations, toBefore);
    EXPECT_EQ(walkedNames(moved), walkedNames(table));
    EXPECT_TRUE(walkedNames(copy).empty()); // NOLINT(bugprone-use-after-move)
}

// Growth past the first room moves the records (long names and all) within the table's
// resource; copies and moves, constructed or assigned, onto the same or another resource, keep
// the names walked in order with their views, keys on the receiving resource, and leave a moved
// table empty and usable. Every block goes back to its resource.
TEST(ViewTable, RecordsKeepOrderAndResourceAcrossGrowthCopiesAndMoves) {
    enum class Op { Copy, CopyAssign, Move, MoveAssign };
    struct Case {
        const char* name;
        Op op;
        bool sameResource;
    };
    const Case cases[] = {
        {"copy, other resource", Op::Copy, false},
        {"copy-assigned, same resource", Op::CopyAssign, true},
        {"copy-assigned, other resource", Op::CopyAssign, false},
        {"moved, same resource", Op::Move, true},
        {"moved, other resource", Op::Move, false},
        {"move-assigned, same resource", Op::MoveAssign, true},
        {"move-assigned, other resource", Op::MoveAssign, false},
    };
    const std::string longName(40, 'n'); // past any short-string buffer
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kstest::CountingMemoryResource source;
        kstest::CountingMemoryResource other;
        kstest::CountingMemoryResource& target = c.sameResource ? source : other;
        {
            AttachmentViewMap table(&source);
            std::vector<std::pair<std::string, uint32_t>> expected;
            for (uint32_t i = 0; i != 9; ++i) { // twice past the first room
                const std::string name = std::to_string(8 - i) + longName;
                auto [at, added] = table.try_emplace(name);
                ASSERT_TRUE(added);
                at->second.slotName.assign(longName.data(), longName.size());
                at->second.slotID = i;
                expected.emplace_back(name, i);
            }
            std::sort(expected.begin(), expected.end());
            const auto held = [](const AttachmentViewMap& views) {
                std::vector<std::pair<std::string, uint32_t>> out;
                for (const auto& [name, view] : views) {
                    out.emplace_back(std::string(name.data(), name.size()), view.slotID);
                }
                return out;
            };
            ASSERT_EQ(held(table), expected);
            std::optional<AttachmentViewMap> taken;
            if (c.op == Op::CopyAssign || c.op == Op::MoveAssign) {
                taken.emplace(&target);
                taken->try_emplace("replaced"); // gone after the assignment
            }
            const size_t before = source.allocations + other.allocations;
            switch (c.op) {
            case Op::Copy: taken.emplace(table, &target); break;
            case Op::CopyAssign: *taken = table; break;
            case Op::Move: taken.emplace(std::move(table), &target); break;
            case Op::MoveAssign: *taken = std::move(table); break;
            }
            const bool moved = c.op == Op::Move || c.op == Op::MoveAssign;
            if (moved && c.sameResource) {
                EXPECT_EQ(source.allocations + other.allocations, before);
            }
            EXPECT_EQ(taken->get_allocator().resource(), &target);
            EXPECT_EQ(held(*taken), expected);
            EXPECT_FALSE(taken->contains("replaced"));
            for (const auto& [name, view] : *taken) {
                EXPECT_EQ(name.get_allocator().resource(), &target);
                EXPECT_EQ(view.slotName.get_allocator().resource(), &target);
                EXPECT_EQ(std::string(view.slotName.data(), view.slotName.size()), longName);
            }
            if (moved) {
                // NOLINTNEXTLINE(bugprone-use-after-move): left empty on purpose
                EXPECT_TRUE(held(table).empty());
            } else {
                EXPECT_EQ(held(table), expected);
            }
            table.clear();
            table.try_emplace("again");
            EXPECT_EQ(held(table), (std::vector<std::pair<std::string, uint32_t>>{{"again", 0}}));
        }
        EXPECT_EQ(source.allocations, source.deallocations);
        EXPECT_EQ(other.allocations, other.deallocations);
    }
}

// A resource's first view lives in its list; a second moves the views into a block. Copies and
// moves (constructed or assigned, onto the same or another resource) keep every view in order,
// slot names on the receiving resource, and leave the source empty and usable; every block goes
// back to its resource.
TEST(ResourceViewList, ViewsKeepTheirOrderAndResourceAcrossGrowthCopiesAndMoves) {
    enum class Op { Copy, CopyAssign, Move, MoveAssign };
    struct Case {
        const char* name;
        Op op;
        bool sameResource;
        size_t views; // 1 is held inside the list, 2 and 9 take blocks
    };
    const Case cases[] = {
        {"copy, other resource, inside", Op::Copy, false, 1},
        {"copy, other resource, blocks", Op::Copy, false, 9},
        {"copy-assigned, same resource, blocks", Op::CopyAssign, true, 2},
        {"moved, same resource, inside", Op::Move, true, 1},
        {"moved, same resource, blocks", Op::Move, true, 9},
        {"moved, other resource, blocks", Op::Move, false, 9},
        {"move-assigned, same resource, blocks", Op::MoveAssign, true, 9},
        {"move-assigned, other resource, inside", Op::MoveAssign, false, 1},
        {"move-assigned, other resource, blocks", Op::MoveAssign, false, 2},
    };
    const std::string longSlot(40, 's'); // past any short-string buffer
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kstest::CountingMemoryResource source;
        kstest::CountingMemoryResource other;
        kstest::CountingMemoryResource& target = c.sameResource ? source : other;
        {
            ResourceViewList list{PmrAllocator(&source)};
            std::vector<std::pair<std::string, uint32_t>> expected;
            for (size_t i = 0; i != c.views; ++i) {
                ComputeView& view = list.emplace_back();
                EXPECT_TRUE(view.name.empty());
                EXPECT_EQ(view.plane, 0U); // a fresh view, also in the reused first place
                const std::string slot = longSlot + std::to_string(i);
                view.name.assign(slot.data(), slot.size());
                view.plane = static_cast<uint32_t>(i + 1);
                expected.emplace_back(slot, view.plane);
                // One view takes nothing but its long slot name.
                if (i == 0) {
                    EXPECT_EQ(source.allocations, 1U);
                }
            }
            const auto held = [](const ResourceViewList& views) {
                std::vector<std::pair<std::string, uint32_t>> out;
                for (const ComputeView& view : views) {
                    out.emplace_back(std::string(view.name.data(), view.name.size()), view.plane);
                }
                return out;
            };
            ASSERT_EQ(held(list), expected);
            std::optional<ResourceViewList> taken;
            if (c.op == Op::CopyAssign || c.op == Op::MoveAssign) {
                taken.emplace(PmrAllocator(&target));
                taken->emplace_back().plane = 99; // replaced by the assignment
                if (c.op == Op::MoveAssign) taken->emplace_back().plane = 98;
            }
            const size_t before = source.allocations + other.allocations;
            switch (c.op) {
            case Op::Copy: taken.emplace(list, PmrAllocator(&target)); break;
            case Op::CopyAssign: *taken = list; break;
            case Op::Move: taken.emplace(std::move(list), PmrAllocator(&target)); break;
            case Op::MoveAssign: *taken = std::move(list); break;
            }
            const bool moved = c.op == Op::Move || c.op == Op::MoveAssign;
            if (moved && c.sameResource) {
                EXPECT_EQ(source.allocations + other.allocations, before);
            }
            EXPECT_EQ(taken->get_allocator().resource(), &target);
            EXPECT_EQ(held(*taken), expected);
            for (const ComputeView& view : *taken) {
                EXPECT_EQ(view.name.get_allocator().resource(), &target);
            }
            if (moved) {
                EXPECT_TRUE(list.empty()); // NOLINT(bugprone-use-after-move): left empty on purpose
            } else {
                EXPECT_EQ(held(list), expected);
            }
            list.clear();
            ComputeView& again = list.emplace_back();
            EXPECT_TRUE(again.name.empty());
            EXPECT_EQ(again.plane, 0U);
            ASSERT_EQ(list.size(), 1U);
        }
        EXPECT_EQ(source.allocations, source.deallocations);
        EXPECT_EQ(other.allocations, other.deallocations);
    }
}

} // namespace
} // namespace ks::render
