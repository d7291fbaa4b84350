/*
 * Builds small frames with RenderGraphBuilder, runs a dispatcher over them and checks what becomes
 * of the pairs in a move pass. An accepted pass leaves no vertex: the source name goes into
 * movedRangeOverrides, the target into movedResources, and resourceIndex leads the source to the
 * target or to a view of it. A rejected pass gives one copy vertex per pair. A frame is built in
 * order: textures, writer pass, move pass with its pairs, then makeDispatcher and run. The run
 * works on the builder's own resource graph, so the later tests look there for the views it adds.
 */
#include "kestrel/renderer/render-graph/access/ResourceAccess.h"

#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"
#include "tests/support/LogLines.h"
#include "tests/support/render/RenderGraphBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ks::render {
// Its own names: the test programs compile several files as one unit.
namespace move_passes_test {
namespace {

using test::RenderGraphBuilder;
using test::str;
using V = std::vector<uint32_t>;

constexpr uint32_t WRITE = 2;
constexpr uint32_t STORAGE = 0x4;

// Expected lists follow this field order: {256, 256, 1, 0, 1, 1, 1, 0, 0} is 256x256 with array
// size 1, one slice from 0, one mip from 1, and plane 0 with count 0.
std::vector<uint32_t> rangeFields(const gfx::ResourceRange& r) {
    return {r.width,    r.height,     r.depthOrArraySize, r.firstSlice, r.numSlices,
            r.mipLevel, r.levelCount, r.basePlane,        r.planeCount};
}

// A frame where one compute pass writes every source, then the move pass runs.
struct MoveFrame {
    RenderGraphBuilder b;
    uint32_t writer{0};
    // Names the last pass made through moves(). Cases that need an earlier move pass call
    // b.addMovePass() directly, so this id keeps standing for the pass under test.
    uint32_t movePass{0};

    // Takes mips, slices, traits, while addTexture wants traits, slices, mips: 64, 64, 1, 3 is one
    // mip and three slices.
    uint32_t texture(std::string_view name, uint32_t width, uint32_t height, uint16_t mips = 1,
                     uint16_t slices = 1, uint32_t traits = 0) {
        return b.addTexture(name, gfx::Format::RGBA8, width, height, STORAGE, traits, slices, mips);
    }
    // Gives the sources an access history, without which a move from them throws. A second call
    // would add another pass and overwrite writer, so a frame names its sources in one call.
    void write(std::initializer_list<std::string_view> names) {
        writer = b.addComputePass("writer");
        for (const auto n : names) b.computeView(writer, n, WRITE, "", 0, 0x20);
    }
    uint32_t moves() {
        movePass = b.addMovePass();
        return movePass;
    }
};

TEST(MovePasses, AnAliasedMoveRecordsWhereTheSourceNowLives) {
    MoveFrame f;
    f.texture("S", 256, 256);
    // Mip 1 of 512x512 is 512 >> 1 = 256 on both sides, exactly the size of S.
    const auto t = f.texture("T", 512, 512, 2);
    f.write({"S"});
    f.b.move(f.moves(), "S", "T", 1);
    auto d = f.b.makeDispatcher();
    d->run();
    const auto& g = d->resourceAccessGraph;
    // No access vertex, relation vertex or edge for the move.
    EXPECT_EQ(V(g.passID.begin(), g.passID.end()), (V{kSourcePassID, f.writer, 0xFFFFFFFFU}));
    EXPECT_EQ(d->relationGraph.numVertices(), 3U);
    // Vertex 1 is the writer, so a copy that reads S would show up here as an edge.
    EXPECT_TRUE(g.edges[1].outEdges.empty());
    // Keyed by the source. The range keeps the size of S, 256x256 with array size 1, but names the
    // target's mip 1 instead of the source's own mip 0.
    const auto& override = g.movedRangeOverrides.at(str("S"));
    EXPECT_EQ(override.access, 0x800000U);
    EXPECT_EQ(rangeFields(override.range), (V{256, 256, 1, 0, 1, 1, 1, 0, 0}));
    // Keyed by the target, then by range key, so several parts of one target stay apart.
    // 0_0_0_1_1_1 reads as plane 0 with count 0, slice 0 with count 1, mip 1 with count 1.
    const auto& moved = g.movedResources.at(str("T"));
    ASSERT_EQ(moved.size(), 1U);
    EXPECT_STREQ(moved.begin()->first.c_str(), "0_0_0_1_1_1");
    EXPECT_EQ(moved.begin()->second, str("S"));
    // No pass wrote T by name. Its one entry is the write of S at vertex 1, with the same access
    // as the override.
    const auto& history = g.resourceAccessHistory.at(str("T"));
    ASSERT_EQ(history.size(), 1U);
    EXPECT_EQ(history[0].vertex, 1U);
    EXPECT_EQ(history[0].access, 0x800000U);
    EXPECT_EQ(g.resourceIndex.at(str("S")), t);
    EXPECT_EQ(g.resourceIndex.at(str("T")), t);
    EXPECT_TRUE(g.movedTargets.contains(str("T")));
}

TEST(MovePasses, RangeKeysListPlaneSliceAndMipSpans) {
    gfx::ResourceRange r;
    r.basePlane = 0;
    r.planeCount = 0;
    r.firstSlice = 2;
    r.numSlices = 1;
    r.mipLevel = 0;
    r.levelCount = 1;
    EXPECT_STREQ(makeRangeKey(r, ksstd::pmr::get_default_resource()).c_str(), "0_0_2_1_0_1");
    // The largest uint32_t must print as an unsigned decimal, not as -1.
    r.basePlane = 4294967295U;
    EXPECT_STREQ(makeRangeKey(r, ksstd::pmr::get_default_resource()).c_str(),
                 "4294967295_0_2_1_0_1");
}

// Runs one frame per row and tells the outcome by the number of copy vertices: an accepted move
// leaves none, a rejected pair leaves one.
TEST(MovePasses, ValidationAcceptsOnlyMatchingTransientParts) {
    struct Case {
        const char* what;
        bool accepted;
        std::function<void(MoveFrame&)> build;
    };
    // Arguments are source size, target size, target mip, target mip count and the two traits
    // values. S alone is written, because a target needs no history.
    const auto simple = [](uint32_t sw, uint32_t sh, uint32_t tw, uint32_t th, uint32_t mip,
                           uint16_t targetMips, uint32_t sourceTraits, uint32_t targetTraits) {
        // Captures by copy, as the returned function runs after simple has returned and its
        // parameters are gone.
        return [=](MoveFrame& f) {
            f.texture("S", sw, sh, 1, 1, sourceTraits);
            f.texture("T", tw, th, targetMips, 1, targetTraits);
            f.write({"S"});
            f.b.move(f.moves(), "S", "T", mip);
        };
    };
    // The target's size is halved per mip and stops at 1. Mip 1 of 512x512 is 256x256, so a
    // 512x256 source is refused for its width. At mip 40 the size has long reached 1x1, which fits
    // a 1x1 source but not a 2x2 one; a plain 32-bit shift by 40 would be undefined in C++.
    // Sources with traits 1 to 4 are refused, while a target is refused with 1 and accepted with
    // 2.
    const Case cases[] = {
        {"256x256 into mip 1 of 512x512", true, simple(256, 256, 512, 512, 1, 2, 0, 0)},
        {"512x256 into mip 1", false, simple(512, 256, 512, 512, 1, 2, 0, 0)},
        {"mip 40 counts as 1x1", true, simple(1, 1, 512, 512, 40, 41, 0, 0)},
        {"2x2 at mip 40", false, simple(2, 2, 512, 512, 40, 41, 0, 0)},
        {"traits 1 source", false, simple(64, 64, 64, 64, 0, 1, 1, 0)},
        {"traits 2 source", false, simple(64, 64, 64, 64, 0, 1, 2, 0)},
        {"traits 3 source", false, simple(64, 64, 64, 64, 0, 1, 3, 0)},
        {"traits 4 source", false, simple(64, 64, 64, 64, 0, 1, 4, 0)},
        {"traits 1 target", false, simple(64, 64, 64, 64, 0, 1, 0, 1)},
        {"traits 2 target", true, simple(64, 64, 64, 64, 0, 1, 0, 2)},
        {"other format", false,
         [](MoveFrame& f) {
             f.texture("S", 64, 64);
             f.b.addTexture("T", gfx::Format::RGBA16F, 64, 64, STORAGE);
             f.write({"S"});
             f.b.move(f.moves(), "S", "T");
         }},
        {"other sample count", false,
         [](MoveFrame& f) {
             f.texture("S", 64, 64);
             f.b.addRenderTarget("T", gfx::Format::RGBA8, 64, 64, 0, 4);
             f.write({"S"});
             f.b.move(f.moves(), "S", "T");
         }},
        {"textures of other array sizes", true,
         [](MoveFrame& f) {
             f.texture("S", 64, 64, 1, 1);
             f.texture("T", 64, 64, 1, 3);
             f.write({"S"});
             // Slice 2 is the last of T's three. Array sizes 1 and 3 differ, which a texture move
             // allows as long as the named slice exists.
             f.b.move(f.moves(), "S", "T", 0, 2);
         }},
        {"buffers of other array sizes", false,
         [](MoveFrame& f) {
             f.b.addBuffer("S", 64, 0);
             const auto t = f.b.addBuffer("T", 64, 0);
             // Set by hand after the add, so that T's array size differs from that of S while
             // slice 0 and mip 0 exist in it. Buffers, unlike the textures above, must agree here.
             f.b.resourceGraph.descs[t].depthOrArraySize = 1;
             f.b.resourceGraph.descs[t].mipLevels = 1;
             f.write({"S"});
             f.b.move(f.moves(), "S", "T");
         }},
        {"a source moved earlier in the frame", false,
         [](MoveFrame& f) {
             f.texture("S", 64, 64);
             f.texture("T", 64, 64);
             f.texture("U", 64, 64);
             f.write({"S"});
             // This earlier move is accepted, so S already lives in T and cannot be a source again
             // in the second pass.
             f.b.move(f.b.addMovePass(), "S", "T");
             f.b.move(f.moves(), "S", "U");
         }},
        {"a target moved earlier in the frame", false,
         [](MoveFrame& f) {
             f.texture("S", 64, 64);
             f.texture("T", 64, 64);
             f.texture("U", 64, 64);
             // T is written too, because it is the source of the first move and needs a history
             // for that.
             f.write({"S", "T"});
             f.b.move(f.b.addMovePass(), "T", "U");
             f.b.move(f.moves(), "S", "T");
         }},
        {"cells another move took", false,
         [](MoveFrame& f) {
             f.texture("A", 64, 64);
             f.texture("S", 64, 64);
             f.texture("T", 64, 64, 1, 2);
             f.write({"A", "S"});
             f.b.move(f.b.addMovePass(), "A", "T", 0, 1);
             f.b.move(f.moves(), "S", "T", 0, 1);
         }},
        {"a plane outside the target", false,
         [](MoveFrame& f) {
             f.texture("S", 64, 64);
             f.texture("T", 64, 64);
             f.write({"S"});
             f.b.move(f.moves(), "S", "T", 0, 0, 1);
         }},
        {"slices outside the target", false,
         [](MoveFrame& f) {
             f.texture("S", 64, 64);
             f.texture("T", 64, 64, 1, 2);
             f.write({"S"});
             // First slice 1 with slice count 2 asks for slices 1 and 2, but T has slices 0 and 1.
             f.b.move(f.moves(), "S", "T", 0, 1, 0, 1, 2);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MoveFrame f;
        c.build(f);
        auto d = f.b.makeDispatcher();
        d->run();
        const auto& g = d->resourceAccessGraph;
        // A copy vertex carries the id of its move pass, so this count leaves out the writer and
        // any earlier move pass.
        const auto copies = std::count(g.passID.begin(), g.passID.end(), f.movePass);
        EXPECT_EQ(copies, c.accepted ? 0 : 1);
    }
}

// One bad pair turns the whole pass into copies. The pair from good would be accepted alone, since
// 256x256 fits mip 1 of 512x512, but bad is 512 wide. The copies are chained in pair order
// although they write different slices.
TEST(MovePasses, ARejectedPassBecomesOneCopyPerPair) {
    MoveFrame f;
    f.texture("good", 256, 256);
    f.texture("bad", 512, 256);
    f.texture("T", 512, 512, 2, 2);
    f.write({"good", "bad"});
    const auto pass = f.moves();
    f.b.move(pass, "good", "T", 1, 0);
    f.b.move(pass, "bad", "T", 1, 1);
    auto d = f.b.makeDispatcher();
    d->run();
    const auto& g = d->resourceAccessGraph;
    EXPECT_EQ(V(g.passID.begin(), g.passID.end()),
              (V{kSourcePassID, f.writer, pass, pass, 0xFFFFFFFFU}));
    EXPECT_TRUE(g.movedRangeOverrides.empty());
    const auto& first = g.resourceAccess[2];
    EXPECT_EQ(first.at(str("good")).access, 0x10000U);
    EXPECT_EQ(rangeFields(first.at(str("good")).range), (V{256, 256, 1, 0, 1, 0, 1, 0, 0}));
    EXPECT_EQ(first.at(str("T")).access, 0x1000000U);
    // A copy's target range keeps T's full size and array size and names mip 1, slice 0, whereas
    // an accepted move records the source's size with the target's mip.
    EXPECT_EQ(rangeFields(first.at(str("T")).range), (V{512, 512, 2, 0, 1, 1, 1, 0, 0}));
    EXPECT_EQ(rangeFields(g.resourceAccess[3].at(str("T")).range),
              (V{512, 512, 2, 1, 1, 1, 1, 0, 0}));
    // The second copy's write follows the first copy's write.
    EXPECT_EQ(V(g.edges[2].outEdges.begin(), g.edges[2].outEdges.end()), (V{3}));
}

TEST(MovePasses, EdgeCasesOfAcceptedPasses) {
    {
        SCOPED_TRACE("no pairs");
        MoveFrame f;
        f.moves();
        auto d = f.b.makeDispatcher();
        d->run();
        // An empty pass has no pair to reject, so no copy vertex appears: the source and the end
        // are the whole graph.
        EXPECT_EQ(d->resourceAccessGraph.numVertices(), 2U);
        EXPECT_TRUE(d->resourceAccessGraph.movedResources.empty());
    }
    {
        SCOPED_TRACE("one source into two targets: the first range stays");
        MoveFrame f;
        f.texture("S", 64, 64);
        f.texture("T1", 64, 64, 1, 2);
        f.texture("T2", 64, 64, 1, 2);
        f.write({"S"});
        // Both pairs must share one pass, as a source moved by an earlier pass is refused.
        const auto pass = f.moves();
        f.b.move(pass, "S", "T1", 0, 1);
        f.b.move(pass, "S", "T2", 0, 0);
        auto d = f.b.makeDispatcher();
        d->run();
        const auto& g = d->resourceAccessGraph;
        // The T1 pair comes first and names slice 1; slice 0 of the T2 pair must not replace it.
        EXPECT_EQ(g.movedRangeOverrides.at(str("S")).range.firstSlice, 1U);
        EXPECT_TRUE(g.movedResources.contains(str("T1")));
        EXPECT_TRUE(g.movedResources.contains(str("T2")));
    }
    {
        SCOPED_TRACE("a format-view source spans what it views");
        MoveFrame f;
        const auto parent = f.texture("P", 64, 64, 3, 4);
        // A copy, so that setting the counts to 1 leaves P with its three mips and four slices.
        auto desc = f.b.resourceGraph.descs[parent];
        desc.depthOrArraySize = 1;
        desc.mipLevels = 1;
        f.b.resourceGraph.addVertex("P/fmt", desc, 0, FormatView{}, parent);
        f.texture("T", 64, 64, 3, 4);
        f.write({"P/fmt"});
        f.b.move(f.moves(), "P/fmt", "T", 0, 0, 0, 1, 1);
        auto d = f.b.makeDispatcher();
        d->run();
        // The range takes four slices and three mips from P, not the counts of 1 in the view's own
        // description.
        const auto& range = d->resourceAccessGraph.movedRangeOverrides.at(str("P/fmt")).range;
        EXPECT_EQ(range.numSlices, 4U);
        EXPECT_EQ(range.levelCount, 3U);
        EXPECT_EQ(range.planeCount, 0U);
    }
    {
        SCOPED_TRACE("a view source brings its own counts");
        MoveFrame f;
        const auto parent = f.texture("P", 64, 64, 3, 4);
        f.b.addPlaneView(parent, "part", 0);
        // The view just added is last in the list, so change it before adding another PlaneView.
        auto& view = f.b.resourceGraph.kinds.list<PlaneView>().back();
        view.sliceCount = 2;
        view.mipCount = 1;
        view.planeCount = 1;
        f.texture("T", 64, 64, 1, 4);
        f.write({"P/part"});
        f.b.move(f.moves(), "P/part", "T", 0, 2, 0, 1, 2);
        auto d = f.b.makeDispatcher();
        d->run();
        const auto& range = d->resourceAccessGraph.movedRangeOverrides.at(str("P/part")).range;
        EXPECT_EQ(range.numSlices, 2U);
        EXPECT_EQ(range.levelCount, 1U);
        EXPECT_EQ(range.planeCount, 1U);
    }
}

// Both failures are out_of_range, so the text tells them apart: an unknown name fails in the
// lookup by name, a known but unused source in the lookup of its history. Whole strings are
// compared, down to the two spaces in the second text.
TEST(MovePasses, MoveFailuresRaiseThePinnedTexts) {
    {
        MoveFrame f;
        f.texture("T", 64, 64);
        f.b.move(f.moves(), "nothing", "T");
        auto d = f.b.makeDispatcher();
        try {
            d->run();
            ADD_FAILURE() << "no failure";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "unordered_map::at: key not found");
        }
    }
    {
        MoveFrame f;
        f.texture("S", 64, 64);
        f.texture("T", 64, 64);
        f.b.move(f.moves(), "S", "T"); // S was never used: no history
        auto d = f.b.makeDispatcher();
        try {
            d->run();
            ADD_FAILURE() << "no failure";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "map::at:  key not found");
        }
    }
}

// After the claim come first slice, slice count, first mip, mip count and plane. A refused call
// must claim nothing on the way: slice 1 at mip 0, refused below as part of slices 1 and 2, is
// still free when slices 0 and 1 are taken together.
TEST(MovePasses, ClaimsStayInsideTheRecordAndRefuseTakenCells) {
    MoveTargetClaim claim; // two planes of two slices of two mips
    claim.planes.resize(2);
    for (auto& p : claim.planes) {
        p.slices.resize(2);
        // 0xFFFFFFFF marks a mip as free; claiming it overwrites the value.
        for (auto& s : p.slices) s.mips.assign(2, 0xFFFFFFFFU);
    }
    EXPECT_FALSE(claimMoveTargetRange(claim, 0, 1, 0, 1, 2)); // plane outside
    EXPECT_FALSE(claimMoveTargetRange(claim, 1, 2, 0, 1, 0)); // slices outside
    EXPECT_FALSE(claimMoveTargetRange(claim, 0, 1, 1, 2, 0)); // mips outside
    EXPECT_TRUE(claimMoveTargetRange(claim, 0, 0, 0, 1, 0));  // no slices: nothing to take
    EXPECT_TRUE(claimMoveTargetRange(claim, 0, 1, 1, 1, 0));
    EXPECT_EQ(claim.planes[0].slices[0].mips, (V{0xFFFFFFFFU, 1}));
    EXPECT_FALSE(claimMoveTargetRange(claim, 0, 1, 1, 1, 0)); // taken
    // Takes mip 0 of both slices. Slice 0 now has both mips claimed, while slice 1 still lacks mip
    // 1, so the slice is full and the plane is not.
    EXPECT_TRUE(claimMoveTargetRange(claim, 0, 2, 0, 1, 0));
    EXPECT_TRUE(claim.planes[0].slices[0].full);
    EXPECT_FALSE(claim.planes[0].full);
    EXPECT_TRUE(claimMoveTargetRange(claim, 1, 1, 1, 1, 0));
    EXPECT_TRUE(claim.planes[0].full);
    // A mip count of 0 asks for nothing, yet it is refused, unlike the empty range accepted
    // earlier while the plane had room.
    EXPECT_FALSE(claimMoveTargetRange(claim, 0, 1, 0, 0, 0)); // a full plane
}

// ---------------------------------------------------------------------------------------------
// Subresources.

TEST(MovePasses, TwoMovedPartsBecomeViewsOfTheirTarget) {
    MoveFrame f;
    f.texture("A", 64, 64);
    f.texture("B", 64, 64);
    const auto t = f.texture("T", 64, 64, 1, 3, 0);
    f.write({"A", "B"});
    const auto pass = f.moves();
    // B goes in first and takes slice 2, A follows with slice 0. T still lists the view of A
    // before that of B, so the order of the moves does not decide.
    f.b.move(pass, "B", "T", 0, 2);
    f.b.move(pass, "A", "T", 0, 0);
    const auto verticesBefore = f.b.resourceGraph.numVertices();
    auto d = f.b.makeDispatcher();
    d->run();
    auto& rg = f.b.resourceGraph;
    const auto ta = rg.findVertex("T/A");
    const auto tb = rg.findVertex("T/B");
    ASSERT_NE(ta, kNullVertex);
    ASSERT_NE(tb, kNullVertex);
    EXPECT_EQ(rg.numVertices(), verticesBefore + 2);
    EXPECT_EQ(V(rg.vertices[t].first.begin(), rg.vertices[t].first.end()), (V{ta, tb}));
    EXPECT_EQ(rg.vertices[ta].tag, 9U);
    EXPECT_EQ(rg.descs[ta].depthOrArraySize, 3U);
    EXPECT_EQ(rg.states[ta], 0U);
    const auto& s = rg.samplerInfo[ta];
    EXPECT_EQ((V{uint32_t(s.minFilter), uint32_t(s.magFilter), uint32_t(s.mipFilter),
                 uint32_t(s.addressU), uint32_t(s.addressV), uint32_t(s.addressW), s.maxAnisotropy,
                 uint32_t(s.cmpFunc)}),
              (V{1, 1, 1, 0, 0, 0, 0, 7}));
    const auto& view = rg.get<PlaneView>(tb);
    EXPECT_EQ(view.format, uint32_t(gfx::Format::RGBA8));
    EXPECT_EQ((V{view.firstMip, view.mipCount, view.firstSlice, view.sliceCount, view.firstPlane,
                 view.planeCount}),
              (V{0, 1, 2, 1, 0, 0}));
    // With two parts the names lead to the views, not to T itself as they do for a single part.
    const auto& index = d->resourceAccessGraph.resourceIndex;
    EXPECT_EQ(index.at(str("A")), ta);
    EXPECT_EQ(index.at(str("B")), tb);

    // A later frame finds the views by name: no new vertex, no second edge.
    auto again = f.b.makeDispatcher();
    // The access graph is new with the second dispatcher, but the resource graph is the builder's
    // and still holds both views, so they must be found rather than added again.
    again->run();
    EXPECT_EQ(rg.numVertices(), verticesBefore + 2);
    EXPECT_EQ(rg.vertices[t].first.size(), 2U);
    EXPECT_EQ(rg.vertices[ta].second.size(), 1U);
    EXPECT_EQ(again->resourceAccessGraph.resourceIndex.at(str("A")), ta);
}

TEST(MovePasses, AOneMovedPartMakesNoViewAndNestedMovesNestTheirViews) {
    {
        SCOPED_TRACE("one part");
        MoveFrame f;
        f.texture("A", 64, 64);
        const auto t = f.texture("T", 64, 64);
        f.write({"A"});
        f.b.move(f.moves(), "A", "T");
        const auto before = f.b.resourceGraph.numVertices();
        auto d = f.b.makeDispatcher();
        d->run();
        EXPECT_EQ(f.b.resourceGraph.numVertices(), before);
        EXPECT_EQ(d->resourceAccessGraph.resourceIndex.at(str("A")), t);
    }
    {
        SCOPED_TRACE("a moved target");
        MoveFrame f;
        f.texture("A", 64, 64);
        f.texture("B", 64, 64);
        f.texture("C", 64, 64);
        f.texture("T", 64, 64, 1, 2);
        const auto u = f.texture("U", 64, 64, 1, 4);
        f.write({"A", "B", "C"});
        // This pass fills both slices of T and gives T a history, so T can be a source in the next
        // pass although no pass writes it.
        const auto first = f.b.addMovePass();
        f.b.move(first, "A", "T", 0, 0);
        f.b.move(first, "B", "T", 0, 1);
        const auto second = f.moves();
        f.b.move(second, "T", "U", 0, 0, 0, 1, 2);
        f.b.move(second, "C", "U", 0, 2);
        auto d = f.b.makeDispatcher();
        d->run();
        const auto& rg = f.b.resourceGraph;
        const auto ut = rg.findVertex("U/T");
        const auto uta = rg.findVertex("U/T/A");
        ASSERT_NE(ut, kNullVertex);
        ASSERT_NE(uta, kNullVertex);
        ASSERT_NE(rg.findVertex("U/C"), kNullVertex);
        EXPECT_EQ(rg.findVertex("T/A"), kNullVertex); // T is not analysed on its own
        // The list named second holds the parents: the view of A hangs under the view of T, which
        // hangs under U.
        EXPECT_EQ(rg.vertices[ut].second.front(), u);
        EXPECT_EQ(rg.vertices[uta].second.front(), ut);
        const auto& index = d->resourceAccessGraph.resourceIndex;
        EXPECT_EQ(index.at(str("T")), ut);
        EXPECT_EQ(index.at(str("A")), uta);
        EXPECT_EQ(index.at(str("B")), rg.findVertex("U/T/B"));
    }
}

// Names moved round into one another have nowhere to live: such a pass is copied, with a line.
TEST(MovePasses, MovesThatLeadBackToTheirSourceAreCopiedWithALine) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> moves; // source, target
        const char* cycle;                                      // empty: accepted
    };
    // The path starts and ends on the same name and shows just the loop: in the third row D and E
    // are left out, although their pair is copied too.
    const Case cases[] = {
        {"a texture moved into itself", {{"A", "A"}}, "A -> A"},
        {"two textures moved into each other", {{"A", "B"}, {"B", "A"}}, "A -> B -> A"},
        {"a loop of three after a move that is fine",
         {{"D", "E"}, {"A", "B"}, {"B", "C"}, {"C", "A"}},
         "A -> B -> C -> A"},
        {"a chain that does not close", {{"A", "B"}, {"B", "C"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MoveFrame f;
        // With equal sizes and one slice throughout, the size and slice rules refuse nothing, and
        // the loop alone decides.
        for (const char* name : {"A", "B", "C", "D", "E"}) f.texture(name, 64, 64);
        f.write({"A", "B", "C", "D"});
        const auto pass = f.moves();
        for (const auto& [source, target] : c.moves) f.b.move(pass, source, target);
        auto d = f.b.makeDispatcher();
        const auto lines = kstest::captureLogLines([&] { d->run(); });
        const auto& g = d->resourceAccessGraph;
        if (*c.cycle == '\0') {
            // front() on an empty vector would be undefined, but the message is evaluated when the
            // check fails, and then there is a line.
            EXPECT_TRUE(lines.empty()) << lines.front();
            EXPECT_EQ(g.movedResources.size(), c.moves.size());
            continue;
        }
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_NE(lines[0].find(std::string("RenderGraph: the moves ") + c.cycle +
                                " form a cycle; not aliased, each pair is copied"),
                  std::string::npos)
            << lines[0];
        // One copy vertex per pair, nothing recorded as moved.
        EXPECT_EQ(g.passID.size(), 3 + c.moves.size());
        // In the third row passID holds 3 + 4 = 7 entries, and the pair from D to E must not be
        // recorded here either.
        EXPECT_TRUE(g.movedResources.empty());
        EXPECT_TRUE(g.movedRangeOverrides.empty());
    }
}

} // namespace

} // namespace move_passes_test

} // namespace ks::render
