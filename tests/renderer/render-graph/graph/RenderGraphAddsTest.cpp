/*
 * Checks how the render graph and the resource graph grow and how they let go of what they hold.
 * An add appends to a set of parallel lists and puts the record in a list for its kind, so the
 * tests compare lengths, tags, indices, links and memory resources afterwards. The reset and
 * teardown tests fill a graph with objects that log their release, then move, restart or destroy
 * it and compare the log and the reference counts. Counting resources and logs are declared before
 * the graphs that use them, so they outlive them.
 */
#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"
#include "kestrel/renderer/render-graph/memory/Memory.h"

#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXTexture.h"

#include "tests/support/CountingMemoryResource.h"
#include "tests/support/ReleaseRecorder.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/NamedGfxObjects.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ks::render {
// Its own names: the test programs compile several files as one unit.
namespace render_graph_adds_test {
namespace {

using Ids = ksstd::pmr::vector<uint32_t>;

// Both overloads give a plain std::string, so names compare by content whatever allocator they
// use.
std::string text(const ksstd::pmr::string& s) { return std::string(s.data(), s.size()); }
std::string text(std::string_view s) { return std::string(s); }

// A vertex id indexes each of these lists, so they must have equal length after any add, refused
// add or reset. The pass list is left out, as it holds top-level passes only.
void expectParallelLists(const RenderGraph& g) {
    const auto n = g.vertices.size();
    EXPECT_EQ(g.objects.size(), n);
    EXPECT_EQ(g.names.size(), n);
    EXPECT_EQ(g.layoutNames.size(), n);
    EXPECT_EQ(g.data.size(), n);
    EXPECT_EQ(g.valid.size(), n);
}

// valueIndex is left out: vertices with the same name share one entry, so it may be shorter than
// the lists.
void expectParallelLists(const ResourceGraph& g) {
    const auto n = g.vertices.size();
    EXPECT_EQ(g.names.size(), n);
    EXPECT_EQ(g.descs.size(), n);
    EXPECT_EQ(g.traits.size(), n);
    EXPECT_EQ(g.states.size(), n);
    EXPECT_EQ(g.samplerInfo.size(), n);
}

TEST(RenderGraphAdds, PassVerticesAreDenseAndOnlyTopLevelPassesEnterThePassList) {
    RenderGraph g;
    // The InOrder form also enters the vertex in sortedVertices; the plain form used for the
    // subpass and the queue only links it under its parent.
    const auto pass = addPassVertexInOrder("forward", "forward", RasterPass{}, kNullVertex, g);
    auto& table = g.get<RasterPass>(pass).subpassGraph;
    RasterSubpass sub;
    sub.subpassID = addSubpassTableEntry("sub0", table);
    const auto subpass = addPassVertex("sub0", "sub0", std::move(sub), pass, g);
    const auto queue = addPassVertex("Queue", "opaque", RenderQueue{}, subpass, g);
    const auto resolve = addPassVertexInOrder("Resolve", "", ResolvePass{}, kNullVertex, g);
    const auto compute = addPassVertexInOrder("cs", "cs", ComputePass{}, kNullVertex, g);
    // This writes the table alone and makes no vertex, so the pass ends with two table names but a
    // single subpass vertex.
    const auto second = addSubpassTableEntry("sub1", g.get<RasterPass>(pass).subpassGraph);

    struct Row {
        uint32_t id;
        uint32_t tag;
        uint32_t index;
        const char* name;
        const char* layout;
    };
    // The tag tells the record's kind and the index its place in that kind's list. Ids run from 0
    // to 4 in order of adding, while the index is 0 in each row because each vertex is the first
    // of its kind.
    const Row rows[] = {
        {pass, 1, 0, "forward", "forward"}, {subpass, 2, 0, "sub0", "sub0"},
        {queue, 9, 0, "Queue", "opaque"},   {resolve, 5, 0, "Resolve", ""},
        {compute, 4, 0, "cs", "cs"},
    };
    for (uint32_t i = 0; i != std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.id, i);
        EXPECT_EQ(g.vertices[row.id].tag, row.tag);
        EXPECT_EQ(g.vertices[row.id].index, row.index);
        EXPECT_EQ(text(g.names[row.id]), row.name);
        EXPECT_EQ(text(g.layoutNames[row.id]), row.layout);
        EXPECT_EQ(g.valid[row.id], 0);
    }
    expectParallelLists(g);
    // In numbers 0, 3, 4: the subpass (1) and the queue (2) are reached through their parents'
    // children instead.
    EXPECT_EQ(g.sortedVertices, (Ids{pass, resolve, compute}));
    EXPECT_EQ(g.objects[pass].children, (Ids{subpass}));
    EXPECT_EQ(g.objects[subpass].parents, (Ids{pass}));
    EXPECT_EQ(g.objects[subpass].children, (Ids{queue}));
    EXPECT_TRUE(g.objects[resolve].parents.empty());
    EXPECT_TRUE(g.objects[resolve].children.empty());
    // Subpass indices count the table's entries before the call; render-graph names are not
    // indexed.
    EXPECT_EQ(g.get<RasterSubpass>(subpass).subpassID, 0U);
    EXPECT_EQ(second, 1U);
    EXPECT_EQ(g.get<RasterPass>(pass).subpassGraph.names.size(), 2U);
    EXPECT_TRUE(g.index.empty());

    // A parent that is no vertex yet (the new one's own id included) is refused before
    // anything is added, by either add.
    const uint32_t count = g.numVertices();
    EXPECT_THROW(addPassVertex("Queue", "", RenderQueue{}, count, g), std::out_of_range);
    EXPECT_THROW(emplacePassVertex<QuadDraw>("Quad", "", count + 1, g), std::out_of_range);
    EXPECT_EQ(g.numVertices(), count);
    expectParallelLists(g);
    // The kind lists are checked too, since a record appended before the parent check would stay
    // behind without a vertex.
    EXPECT_EQ(g.kinds.list<RenderQueue>().size(), 1U);
    EXPECT_TRUE(g.kinds.list<QuadDraw>().empty());
    EXPECT_EQ(g.objects[subpass].children, (Ids{queue}));
}

TEST(RenderGraphAdds, RecordsAreCopiedOntoTheGraphsResource) {
    kstest::CountingMemoryResource counting;
    RenderGraph g{PmrAllocator(&counting)};
    RasterPass pass; // on the default resource
    addSubpassTableEntry("sub", pass.subpassGraph);
    pass.versionName = "v1";
    const auto v = addPassVertex("p", "p", pass, kNullVertex, g);
    const auto& stored = g.get<RasterPass>(v);
    // A pmr container copied without an allocator argument lands on the default resource, so the
    // graph's allocator has to be handed down at every level: the record, the list inside it and
    // the strings inside that list.
    EXPECT_EQ(stored.subpassGraph.names.get_allocator().resource(), &counting);
    EXPECT_EQ(stored.versionName.get_allocator().resource(), &counting);
    EXPECT_EQ(text(stored.subpassGraph.names.at(0)), "sub");
    EXPECT_EQ(stored.subpassGraph.names.at(0).get_allocator().resource(), &counting);
    EXPECT_EQ(g.data[v].constants.get_allocator().resource(), &counting);
    // The caller's record was copied, not taken.
    EXPECT_EQ(pass.subpassGraph.names.size(), 1U);
}

// A record made in place must be what an add of a default record makes: on the graph's
// resource, default valued, in the pass list only when asked, linked under its parent.
TEST(RenderGraphAdds, RecordsMadeInPlaceAreDefaultRecordsOnTheGraphsResource) {
    kstest::CountingMemoryResource counting;
    RenderGraph g{PmrAllocator(&counting)};
    // The result carries the new vertex id and a reference to the stored record, which the
    // following lines fill in directly.
    const auto pass = emplacePassVertexInOrder<RasterPass>("p", "forward", kNullVertex, g);
    pass.record.width = 64;
    pass.record.versionName = "a version name longer than the short-string room";
    addSubpassTableEntry("sub", pass.record.subpassGraph);
    const auto sub = emplacePassVertex<RasterSubpass>("s", "", pass.vertex, g);
    const auto queue = emplacePassVertex<RenderQueue>("q", "default", sub.vertex, g);
    // Compared with a fresh record instead of a literal, so the check holds whatever the default
    // is.
    EXPECT_EQ(queue.record.phaseID, RenderQueue{}.phaseID);

    EXPECT_EQ(g.sortedVertices, (Ids{pass.vertex}));
    expectParallelLists(g);
    EXPECT_EQ(g.vertices[sub.vertex].tag, 2U);
    EXPECT_EQ(g.vertices[queue.vertex].tag, 9U);
    EXPECT_EQ(g.objects[pass.vertex].children, (Ids{sub.vertex}));
    EXPECT_EQ(g.objects[queue.vertex].parents, (Ids{sub.vertex}));
    EXPECT_EQ(g.layoutNames[queue.vertex], "default");
    const auto& stored = g.get<RasterPass>(pass.vertex);
    // The reference still points at the stored record after two more adds, which went to the lists
    // of other kinds.
    EXPECT_EQ(&stored, &pass.record);
    EXPECT_EQ(stored.width, 64U);
    EXPECT_EQ(stored.count, RasterPass{}.count);
    EXPECT_EQ(stored.attachmentViews.get_allocator().resource(), &counting);
    EXPECT_EQ(stored.versionName.get_allocator().resource(), &counting);
    EXPECT_EQ(stored.subpassGraph.names.at(0).get_allocator().resource(), &counting);
    EXPECT_EQ(g.get<RasterSubpass>(sub.vertex).subpassID, RasterSubpass{}.subpassID);
    EXPECT_EQ(g.get<RasterSubpass>(sub.vertex).computeViews.get_allocator().resource(), &counting);
}

TEST(ResourceGraphAdds, NewVerticesGetStateZeroTheSamplerAndTheFirstNameKeepsTheIndex) {
    ResourceGraph g;
    ResourceDesc desc;
    desc.width = 8;
    gfx::SamplerInfo point;
    point.minFilter = gfx::Filter::POINT;
    point.cmpFunc = gfx::ComparisonFunc::LESS;
    const auto a = addResourceVertex("rt", desc, 2, nullptr, OwnedTexture{}, kNullVertex, g);
    const auto b = addResourceVertex("buf", desc, 1, &point, OwnedBuffer{}, kNullVertex, g);
    // A repeated name is accepted and gets a vertex of its own, but the name index keeps pointing
    // at the first. This vertex can be reached by id only.
    const auto dup = addResourceVertex("rt", desc, 3, nullptr, OwnedTexture{}, kNullVertex, g);
    EXPECT_EQ(a, 0U);
    EXPECT_EQ(b, 1U);
    EXPECT_EQ(dup, 2U);
    expectParallelLists(g);
    EXPECT_EQ(g.findVertex("rt"), a);
    // Three vertices but two distinct names, "rt" and "buf".
    EXPECT_EQ(g.valueIndex.size(), 2U);
    EXPECT_EQ(g.vertices[dup].index, 1U); // second record of kind 3
    EXPECT_EQ(g.traits[dup], 3U);
    for (uint32_t v = 0; v != 3; ++v) EXPECT_EQ(g.states[v], 0U);

    // Flattens the sampler into numbers in the order min, mag, mip, the three address modes,
    // anisotropy and compare function, so one comparison covers them all.
    const auto fields = [](const gfx::SamplerInfo& s) {
        return std::vector<uint32_t>{static_cast<uint32_t>(s.minFilter),
                                     static_cast<uint32_t>(s.magFilter),
                                     static_cast<uint32_t>(s.mipFilter),
                                     static_cast<uint32_t>(s.addressU),
                                     static_cast<uint32_t>(s.addressV),
                                     static_cast<uint32_t>(s.addressW),
                                     s.maxAnisotropy,
                                     static_cast<uint32_t>(s.cmpFunc)};
    };
    // A null sampler still leaves a full entry. The two rows differ just where `point` was
    // changed: the min filter is 1 instead of 2 and the compare function 1 instead of 7.
    EXPECT_EQ(fields(g.samplerInfo[a]), (std::vector<uint32_t>{2, 2, 0, 0, 0, 0, 0, 7}));
    EXPECT_EQ(fields(g.samplerInfo[b]), (std::vector<uint32_t>{1, 2, 0, 0, 0, 0, 0, 1}));
}

TEST(ResourceGraphAdds, PlaneViewsFollowTheirDepthStencilWithItsDescriptionTraitsAndSampler) {
    ResourceGraph g;
    // Takes id 0, so the depth-stencil texture is 1 and its views are 2 and 3. A plane number
    // mistaken for a vertex id would then show.
    addResourceVertex("other", ResourceDesc{}, 0, nullptr, OwnedBuffer{}, kNullVertex, g);
    ResourceDesc desc;
    desc.dimension = 2;
    desc.width = 640;
    desc.height = 480;
    desc.mipLevels = 3;
    desc.depthOrArraySize = 2;
    desc.format = gfx::Format::DEPTH_STENCIL;
    gfx::SamplerInfo sampler;
    sampler.addressU = gfx::Address::CLAMP;
    const auto ds = addResourceVertex("shadow", desc, 5, &sampler, OwnedTexture{}, kNullVertex, g);
    // Returns the id of the depth view; the stencil view is the vertex right after it.
    const auto depth = addDepthStencilPlaneViews(ds, g);
    const auto stencil = depth + 1;
    ASSERT_EQ(g.numVertices(), 4U);
    EXPECT_EQ(depth, ds + 1);
    expectParallelLists(g);

    const char* names[] = {"shadow/depth", "shadow/stencil"};
    for (uint16_t plane = 0; plane != 2; ++plane) {
        const auto v = depth + plane;
        SCOPED_TRACE(names[plane]);
        EXPECT_EQ(text(g.names[v]), names[plane]);
        EXPECT_EQ(g.findVertex(names[plane]), v);
        EXPECT_EQ(g.vertices[v].tag, 9U);
        // The link runs both ways: a view lists its texture in `second`, and the texture lists its
        // views in `first`, depth before stencil.
        EXPECT_EQ(g.vertices[v].second, (Ids{ds}));
        // The description is the whole texture's, with its 3 mips, while the view record below
        // covers one mip and one slice, starting at 0.
        EXPECT_EQ(g.descs[v].width, 640U);
        EXPECT_EQ(g.descs[v].mipLevels, 3U);
        EXPECT_EQ(g.traits[v], 5U);
        EXPECT_EQ(g.samplerInfo[v].addressU, gfx::Address::CLAMP);
        const auto& view = g.get<PlaneView>(v);
        EXPECT_EQ(view.format, 55U);
        EXPECT_EQ(view.firstMip, 0U);
        EXPECT_EQ(view.mipCount, 1U);
        EXPECT_EQ(view.firstSlice, 0U);
        EXPECT_EQ(view.sliceCount, 1U);
        // The plane number is what sets the two view records apart: 0 for depth, 1 for stencil.
        EXPECT_EQ(view.firstPlane, plane);
        EXPECT_EQ(view.planeCount, 1U);
        // The add only describes the view; no texture object is attached yet.
        EXPECT_EQ(view.textureView, nullptr);
    }
    EXPECT_EQ(g.vertices[ds].first, (Ids{depth, stencil}));
}

// A graph whose records hold tracked objects, some shared with the test.
struct HeldObjects {
    // Declared before the pointers, so it still exists when the last reference to `shared` goes
    // and the object logs its name.
    kstest::ReleaseLog log;
    IntrusivePtr<RefCounted> onlyInGraph;
    IntrusivePtr<RefCounted> shared;

    void fill(RenderGraph& g) {
        // Once the draw is moved in, the graph holds the only reference, so "scene" is logged at
        // the moment the graph lets go.
        auto* scene = new kstest::TrackedObject("scene", log);
        // Filling again replaces the test's reference. If the graph has already dropped its own,
        // the earlier object is released here.
        shared = new kstest::TrackedObject("shared", log);
        SceneDraw draw;
        draw.scene = scene;
        QuadDraw quad;
        quad.material = shared;
        // On an empty graph the ids are 0 for the pass, 1 for the queue, 2 for the scene draw and
        // 3 for the quad; the tests below rely on them.
        const auto pass = addPassVertexInOrder("p", "p", RasterPass{}, kNullVertex, g);
        const auto queue = addPassVertex("Queue", "", RenderQueue{}, pass, g);
        addPassVertex("Scene", "", std::move(draw), queue, g);
        addPassVertex("Quad", "", std::move(quad), queue, g);
    }
};

TEST(RenderGraphReset, MovingAnEmptyGraphInReleasesEverythingAndAllocatesNothing) {
    kstest::CountingMemoryResource counting;
    RenderGraph g{PmrAllocator(&counting)};
    HeldObjects held;
    held.fill(g);
    // Without this the later check for zero blocks would prove nothing, as the graph might never
    // have used the counted resource.
    ASSERT_GT(counting.blocksOut(), 0U);
    const auto allocationsBefore = counting.allocations;

    // Both sides use the same resource, so storage can change hands without copying, and an empty
    // graph needs no block of its own.
    g = RenderGraph(PmrAllocator(&counting));
    EXPECT_EQ(counting.allocations, allocationsBefore);
    EXPECT_EQ(counting.blocksOut(), 0U);
    EXPECT_EQ(counting.bytesOut, 0U);
    EXPECT_EQ(held.log.names, (std::vector<std::string>{"scene"}));
    // The quad's reference is gone and the test's remains, which is why "shared" is not in the
    // log.
    EXPECT_EQ(held.shared->getRefCount(), 1);
    expectParallelLists(g);
    EXPECT_EQ(g.numVertices(), 0U);
    EXPECT_TRUE(g.sortedVertices.empty());

    // Ids and the pass list restart at zero; a second reset of the empty graph changes nothing.
    EXPECT_EQ(addPassVertexInOrder("q", "q", ComputePass{}, kNullVertex, g), 0U);
    EXPECT_EQ(g.sortedVertices, (Ids{0}));
    // The first assignment empties a graph with one pass, the second a graph that is already
    // empty.
    g = RenderGraph(PmrAllocator(&counting));
    g = RenderGraph(PmrAllocator(&counting));
    EXPECT_EQ(counting.blocksOut(), 0U);
}

// The restart on the arena empties the lists in place without destroying most records: the
// draws and the bindings must still give back every reference they hold, and nothing of the last
// setup may read through the next one.
TEST(RenderGraphReset, ARestartOnTheArenaReleasesEveryHeldReference) {
    kstest::CountingMemoryResource upstream;
    FrameArena arena(&upstream);
    RenderGraph g{PmrAllocator(&arena)};
    HeldObjects held;
    held.fill(g);
    std::vector<std::string> released;
    // Vertex 1 is the queue from fill(). The buffer and the texture are held by its bindings
    // alone, so their names appear in `released` only if the restart gives those references back.
    auto& bindings = g.data.write(1);
    bindings.buffers.emplace(4, new gfx::test::NamedBuffer("buffer", released));
    bindings.textures.emplace(5, new gfx::test::NamedTexture("texture", released));
    bindings.constants.assign(6, std::string(64, 'c').data(), 64);
    // Entered by hand, since adding passes leaves the index empty; the lookup after the restart
    // then shows that the index is cleared as well.
    g.index.emplace(ksstd::pmr::string("p", PmrAllocator(&arena)), 0U);

    restartRenderGraph(g, arena);
    EXPECT_EQ(held.log.names, (std::vector<std::string>{"scene"}));
    EXPECT_EQ(held.shared->getRefCount(), 1);
    EXPECT_EQ(released, (std::vector<std::string>{"buffer", "texture"}));
    expectParallelLists(g);
    EXPECT_EQ(g.numVertices(), 0U);
    EXPECT_TRUE(g.sortedVertices.empty());
    EXPECT_EQ(g.findVertex("p"), kNullVertex);
    for (const uint32_t size : g.kinds.sizes()) EXPECT_EQ(size, 0U);

    // The next setup's records carry only its own values (the first shared object goes with the
    // test's last reference).
    held.fill(g);
    EXPECT_EQ(held.log.names, (std::vector<std::string>{"scene", "shared"}));
    EXPECT_EQ(g.kinds.list<QuadDraw>().size(), 1U);
    EXPECT_EQ(g.get<SceneDraw>(2).camera, nullptr);
    // Vertex 1 had bindings before the restart. The id is in use again, but the new queue must not
    // count as having any.
    EXPECT_FALSE(g.data.written(1));
    EXPECT_TRUE(g.get<RasterPass>(0).attachmentViews.empty());
    restartRenderGraph(g, arena);
    // The third entry is the second fill's scene. Its shared object is still held by the test and
    // so is not logged.
    EXPECT_EQ(held.log.names, (std::vector<std::string>{"scene", "shared", "scene"}));
    EXPECT_EQ(held.shared->getRefCount(), 1);
}

TEST(RenderGraphReset, MovingBetweenResourcesCopiesStorageAndKeepsReferenceCounts) {
    kstest::CountingMemoryResource from;
    kstest::CountingMemoryResource to;
    RenderGraph source{PmrAllocator(&from)};
    HeldObjects held;
    held.fill(source);
    RenderGraph target{PmrAllocator(&to)};
    // Gives the target contents of its own, which the move has to replace: no CopyPass may remain
    // and the pass list must be the source's.
    addPassVertexInOrder("old", "", CopyPass{}, kNullVertex, target);

    // Storage cannot pass between different resources, so the elements are moved one by one into
    // blocks from `to`. References are handed over on the way, and the count stays at 2: the test
    // and the target.
    target = std::move(source);
    EXPECT_EQ(held.shared->getRefCount(), 2);
    EXPECT_TRUE(held.log.names.empty());
    ASSERT_EQ(target.numVertices(), 4U);
    EXPECT_EQ(text(target.names[0]), "p");
    EXPECT_EQ(target.names.get_allocator().resource(), &to);
    EXPECT_EQ(target.kinds.list<CopyPass>().size(), 0U);
    EXPECT_EQ(target.sortedVertices, (Ids{0}));
    expectParallelLists(target);

    source = RenderGraph(PmrAllocator(&from));
    EXPECT_TRUE(held.log.names.empty()); // the target holds the scene now
    target = RenderGraph(PmrAllocator(&to));
    EXPECT_EQ(held.log.names, (std::vector<std::string>{"scene"}));
    EXPECT_EQ(held.shared->getRefCount(), 1);
    EXPECT_EQ(to.blocksOut(), 0U);
}

TEST(ResourceGraphTeardown, SuppliedTexturesGiveTheirReferenceBackWindowTargetsTakeNone) {
    IntrusivePtr<gfx::Texture> external(new gfx::test::RecordingTexture());
    IntrusivePtr<gfx::Texture> window(new gfx::test::RecordingTexture());
    IntrusivePtr<gfx::Texture> plane(new gfx::test::RecordingTexture());
    {
        // The inner scope ends the graph's life, so the counts can be read before and after.
        ResourceGraph g;
        SuppliedTexture supplied;
        supplied.texture = external;
        addResourceVertex("ext", ResourceDesc{}, 0, nullptr, std::move(supplied), kNullVertex, g);
        WindowTarget target;
        // A plain pointer that takes no reference, so the count stays at 1 and the texture has to
        // be kept alive from outside.
        target.texture = window.get();
        addResourceVertex("win", ResourceDesc{}, 4, nullptr, target, kNullVertex, g);
        PlaneView view;
        view.textureView = plane;
        // Parent 1 is the "win" vertex, the second one added.
        addResourceVertex("win/depth", ResourceDesc{}, 4, nullptr, std::move(view), 1, g);
        // One reference for the test and one for the graph. The local record was moved in, so it
        // no longer adds a third.
        EXPECT_EQ(external->getRefCount(), 2);
        EXPECT_EQ(window->getRefCount(), 1);
        EXPECT_EQ(plane->getRefCount(), 2);
    }
    EXPECT_EQ(external->getRefCount(), 1);
    EXPECT_EQ(window->getRefCount(), 1);
    EXPECT_EQ(plane->getRefCount(), 1);
}

using gfx::test::NamedTexture;

TEST(ResourceGraphTeardown, KindsAreReleasedFromTheLastKindToTheFirst) {
    // Outside the block, because the textures write their names here while the graph is being
    // destroyed.
    std::vector<std::string> order;
    {
        ResourceGraph g;
        // Added in kind order 3, 9, 5: released 9, 5, 3.
        OwnedTexture owned;
        owned.texture = new NamedTexture("owned", order);
        const auto v =
            addResourceVertex("a", ResourceDesc{}, 0, nullptr, std::move(owned), kNullVertex, g);
        PlaneView view;
        view.textureView = new NamedTexture("plane", order);
        addResourceVertex("a/depth", ResourceDesc{}, 0, nullptr, std::move(view), v, g);
        SuppliedTexture supplied;
        supplied.texture = new NamedTexture("supplied", order);
        addResourceVertex("b", ResourceDesc{}, 0, nullptr, std::move(supplied), kNullVertex, g);
    }
    // Adding order would give owned, plane, supplied, and its reverse supplied, plane, owned. This
    // result matches neither, so it can only come from the order of the kinds.
    EXPECT_EQ(order, (std::vector<std::string>{"plane", "supplied", "owned"}));
}

} // namespace

} // namespace render_graph_adds_test

} // namespace ks::render
