/*
 * Describes small render passes with RenderGraphBuilder, runs a dispatcher over them and compares
 * the description it builds: attachments, subpass lists and dependencies. built() leads from a
 * pass id through passIndex to the record in rpInfo, and the lists of a subpass hold attachment
 * positions, not names. Passes must be described before makeDispatcher, and the results belong to
 * the dispatcher, so it stays alive while they are read. The helpers that order attachment uses,
 * compute preserves and list set bits are also called directly, without a frame.
 */
#include "kestrel/renderer/render-graph/access/ResourceAccess.h"

#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"
#include "tests/support/render/RenderGraphBuilder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ks::render {
// Its own names: the test programs compile several files as one unit.
namespace pass_visitors_test {
namespace {

using test::RenderGraphBuilder;
using test::str;
using V = std::vector<uint32_t>;

constexpr uint32_t READ = 0;
constexpr uint32_t READ_WRITE = 1;
constexpr uint32_t WRITE = 2;
// In a dependency this stands for work outside the pass; as an attachment index or a resolve entry
// it means there is none.
constexpr uint32_t NONE = 0xFFFFFFFFU;

V ids(const std::vector<uint32_t>& list) { return list; }

std::vector<std::string> names(const RenderPassBuildInfo& info) {
    return {info.orderedViews.begin(), info.orderedViews.end()};
}

// The fields prev and next are access masks. The defaulted comparison lets a test check a whole
// list of dependencies at once, order included.
struct Dep {
    uint32_t src;
    uint32_t dst;
    uint32_t prev;
    uint32_t next;
    bool operator==(const Dep&) const = default;
};

std::vector<Dep> deps(const gfx::RenderPassInfo& info) {
    std::vector<Dep> out;
    for (const auto& d : info.dependencies) {
        out.push_back({d.srcSubpass, d.dstSubpass, static_cast<uint32_t>(d.prevAccesses),
                       static_cast<uint32_t>(d.nextAccesses)});
    }
    return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Dep.
// Masks print in hex, as the expected values are written.
void PrintTo(const Dep& d, std::ostream* os) {
    *os << "{" << d.src << "," << d.dst << "," << std::hex << d.prev << "," << d.next << "}";
}

// Goes from the pass id to its access vertex and from there to the record. Either lookup throws if
// the entry is missing, and the reference lasts no longer than the dispatcher.
const RenderPassBuildInfo& built(RenderGraphDispatcher& d, uint32_t pass) {
    return d.resourceAccessGraph.rpInfo.at(d.resourceAccessGraph.passIndex.at(pass));
}

// ---------------------------------------------------------------------------------------------
// Use sets.

TEST(PassVisitors, UseSetsOrderBySlotOrByKey) {
    // The uses below keep pointers to these strings, so both must outlive the sets.
    const auto a = str("a");
    const auto b = str("b");
    AttachmentUse first;
    first.slotID = 1;
    first.name = &b;
    first.sampleCount = 1;
    AttachmentUse second;
    second.slotID = 0;
    second.name = &a;
    second.sampleCount = 4;
    AttachmentUse sameSlot = first;
    sameSlot.name = &a;

    // This set compares slot ids alone: second has slot 0 and ends up in front of first, and
    // sameSlot is refused despite its other name.
    SlotOrderedUses slots;
    EXPECT_TRUE(insertAttachmentUse(slots, first));
    EXPECT_TRUE(insertAttachmentUse(slots, second));
    EXPECT_FALSE(insertAttachmentUse(slots, sameSlot)); // equal slot id
    EXPECT_EQ(*slots.begin()->name, "a");

    // Here an equal slot id does not make two uses equal. The order is a and b with one sample,
    // then a with four, so the name decides where the sample counts tie.
    KeyOrderedUses keys;
    EXPECT_TRUE(insertAttachmentUse(keys, first));
    EXPECT_TRUE(insertAttachmentUse(keys, second));
    EXPECT_TRUE(insertAttachmentUse(keys, sameSlot)); // other name: another key
    // Sample count first: the single-sampled uses come before the multisampled one.
    std::vector<std::string> order;
    for (const auto& u : keys) order.emplace_back(u.name->c_str());
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "a"}));
    // Has name a, one sample, access 0 and class 2. Beside the two entries made from first, it
    // shows that the access type is compared before the class, and both before the name.
    AttachmentUse readFirst = second;
    readFirst.sampleCount = 1;
    readFirst.accessType = 0;
    readFirst.orderClass = 2;
    KeyOrderedUses byAccess;
    insertAttachmentUse(byAccess, first); // access 0, class 0, "b"
    // The set holds its own copy, so changing first here must not touch the entry already
    // inserted, which still reads b.
    first.accessType = 2;
    first.name = &a;
    insertAttachmentUse(byAccess, first);     // access 2
    insertAttachmentUse(byAccess, readFirst); // access 0, class 2
    order.clear();
    for (const auto& u : byAccess) order.emplace_back(u.name->c_str());
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "a"}));
    EXPECT_EQ(std::next(byAccess.begin())->orderClass, 2U);
}

// ---------------------------------------------------------------------------------------------
// Render passes without subpasses.

TEST(PassVisitors, SingleSampledDepthStencilEndsInTheMainSlot) {
    RenderGraphBuilder b;
    b.addRenderTarget("C", gfx::Format::RGBA8, 4, 4);
    b.addDepthStencil("DS", gfx::Format::DEPTH_STENCIL, 4, 4);
    const auto p = b.addRenderPass("p");
    // DS is attached first, yet C comes out ahead of it in the views. The fourth argument is 1 for
    // depth-stencil and 0 for colour, the fifth is the slot, and the last two are the load and
    // store op: DS is cleared and discarded, C loaded and stored.
    b.attach(p, "DS", WRITE, 1, 1, "", "", 1, 1);
    b.attach(p, "C", WRITE, 0, 0, "", "", 0, 0);
    auto d = b.makeDispatcher();
    d->run();
    const auto& info = built(*d, p);
    ASSERT_EQ(info.rpInfo.colorAttachments.size(), 1U);
    const auto& color = info.rpInfo.colorAttachments[0];
    EXPECT_EQ(color.format, gfx::Format::RGBA8);
    EXPECT_EQ(color.loadOp, gfx::LoadOp::LOAD);
    EXPECT_EQ(color.storeOp, gfx::StoreOp::STORE);
    EXPECT_EQ(info.colorAccessIDs[0].prevAccess, 0U);
    EXPECT_EQ(info.colorAccessIDs[0].nextAccess, 0x200000U);
    const auto& ds = info.rpInfo.depthStencilAttachment;
    EXPECT_EQ(ds.format, gfx::Format::DEPTH_STENCIL);
    EXPECT_EQ(ds.depthLoadOp, gfx::LoadOp::CLEAR);
    EXPECT_EQ(ds.stencilStoreOp, gfx::StoreOp::DISCARD);
    EXPECT_EQ(info.dsAccess.nextAccess, 0x400000U);
    // With no multisampled depth-stencil in the pass, DS is the main one, so the resolve place
    // keeps its unknown format and has no access.
    EXPECT_EQ(info.rpInfo.depthStencilResolveAttachment.format, gfx::Format::UNKNOWN);
    EXPECT_EQ(info.dsResolveAccess.nextAccess, 0U);
    // Colours in attachment order, then the depth-stencil root named at the pass end.
    EXPECT_EQ(names(info), (std::vector<std::string>{"C", "DS"}));
    EXPECT_EQ(info.viewIndex.at(str("DS")).attachmentIndex, NONE);
    EXPECT_EQ(info.viewIndex.at(str("C")).attachmentIndex, 0U);
    EXPECT_TRUE(info.rpInfo.subpasses.empty());
}

TEST(PassVisitors, MultisampledAndSingleSampledDepthStencilsKeepTheirPlaces) {
    RenderGraphBuilder b;
    b.addDepthStencil("DSM", gfx::Format::DEPTH_STENCIL, 4, 4, 0, 4);
    b.addDepthStencil("DSR", gfx::Format::DEPTH_STENCIL, 4, 4, 0, 1);
    const auto p = b.addRenderPass("p");
    // No resolve call is made, so the sample counts decide: DSM with 4 goes to the main place, DSR
    // with 1 to the resolve place.
    b.attach(p, "DSM", WRITE, 1, 0);
    b.attach(p, "DSR", WRITE, 1, 1);
    auto d = b.makeDispatcher();
    d->run();
    const auto& info = built(*d, p);
    EXPECT_EQ(info.rpInfo.depthStencilAttachment.sampleCount, gfx::SampleCount::X4);
    EXPECT_EQ(info.rpInfo.depthStencilResolveAttachment.sampleCount, gfx::SampleCount::X1);
    EXPECT_EQ(info.rpInfo.depthStencilResolveAttachment.format, gfx::Format::DEPTH_STENCIL);
    EXPECT_EQ(names(info), (std::vector<std::string>{"DSM", "DSR"}));
}

TEST(PassVisitors, AttachmentPlanesEnterTheResourceIndex) {
    RenderGraphBuilder b;
    const auto ds = b.addDepthStencil("DS", gfx::Format::DEPTH_STENCIL, 4, 4);
    const auto p = b.addRenderPass("p");
    b.attach(p, "DS", READ, 1, 0, "depthMap", "stencilMap");
    auto d = b.makeDispatcher();
    d->run();
    const auto& index = d->resourceAccessGraph.resourceIndex;
    EXPECT_EQ(index.at(str("DS")), ds);
    // The index uses DS/depth and DS/stencil, not the names depthMap and stencilMap given to
    // attach. The plane vertices stand right after DS in the resource graph, hence ds + 1 and ds +
    // 2.
    EXPECT_EQ(index.at(str("DS/depth")), ds + 1);
    EXPECT_EQ(index.at(str("DS/stencil")), ds + 2);
}

// ---------------------------------------------------------------------------------------------
// Subpasses.

TEST(PassVisitors, AnAttachmentSharedBySubpassesTakesLoadFromTheFirstAndStoreFromTheLast) {
    RenderGraphBuilder b;
    b.addRenderTarget("C", gfx::Format::RGBA8, 4, 4);
    b.addRenderTarget("G", gfx::Format::RGBA8, 4, 4);
    const auto p = b.addRenderPass("p");
    const auto s0 = b.addRenderSubpass(p, "s0");
    b.attach(s0, "C", WRITE, 0, 0, "", "", 1, 1); // clear, discard
    b.attach(s0, "G", WRITE, 0, 1, "", "", 1, 0);
    const auto s1 = b.addRenderSubpass(p, "s1");
    b.attach(s1, "C", READ, 0, 0, "inC", "", 0, 0); // load, store
    auto d = b.makeDispatcher();
    d->run();
    const auto& info = built(*d, p);
    ASSERT_EQ(info.rpInfo.colorAttachments.size(), 2U);
    EXPECT_EQ(names(info), (std::vector<std::string>{"C", "G"}));
    // Clear comes from s0 and store from s1. If the discard of s0 won instead, the contents of C
    // would be lost at the end of the pass.
    EXPECT_EQ(info.rpInfo.colorAttachments[0].loadOp, gfx::LoadOp::CLEAR);
    EXPECT_EQ(info.rpInfo.colorAttachments[0].storeOp, gfx::StoreOp::STORE);
    EXPECT_EQ(info.colorAccessIDs[0].prevAccess, 0U);
    EXPECT_EQ(info.colorAccessIDs[0].nextAccess, 0x100U); // read as an input attachment
    EXPECT_EQ(info.uniqueRasterViewCount, 2U);
    ASSERT_EQ(info.rpInfo.subpasses.size(), 2U);
    // The numbers are positions in colorAttachments: C is 0 and G is 1.
    EXPECT_EQ(ids(info.rpInfo.subpasses[0].colors), (V{0, 1}));
    EXPECT_EQ(ids(info.rpInfo.subpasses[1].inputs), (V{0}));
    EXPECT_TRUE(info.rpInfo.subpasses[1].colors.empty());
    // The read follows subpass 0's write inside the pass; the barrier phase then adds the
    // outward dependency of subpass 0's write (a subpass's own build record holds no
    // attachments, so its later use is not filtered there).
    EXPECT_EQ(deps(info.rpInfo),
              (std::vector<Dep>{{0, 1, 0x200000, 0x100}, {0, NONE, 0x200000, 0x100}}));
    // Each subpass has its own access vertex; the pass's holds no uses.
    const auto& g = d->resourceAccessGraph;
    // Vertices 0 to 4 are the source, the pass, s0, s1 and the end. Index 1 below is therefore the
    // pass, and index 3 is s1, whose one use is the read of C.
    EXPECT_EQ(V(g.passID.begin(), g.passID.end()), (V{kSourcePassID, p, s0, s1, 0xFFFFFFFFU}));
    EXPECT_TRUE(g.resourceAccess[1].empty());
    EXPECT_EQ(g.resourceAccess[3].size(), 1U);
}

TEST(PassVisitors, AnEarlierWriterOutsideThePassGivesAnExternalDependency) {
    RenderGraphBuilder b;
    b.addRenderTarget("C", gfx::Format::RGBA8, 4, 4);
    b.addRenderTarget("O", gfx::Format::RGBA8, 4, 4);
    const auto writer = b.addRenderPass("writer");
    b.attach(writer, "C", WRITE, 0);
    const auto p = b.addRenderPass("p");
    const auto s0 = b.addRenderSubpass(p, "s0");
    b.attach(s0, "C", READ, 0, 0, "inC");
    b.attach(s0, "O", WRITE, 0, 1);
    b.addRenderSubpass(p, "s1");
    auto d = b.makeDispatcher();
    d->run();
    const auto& info = built(*d, p);
    // The write of C in the earlier pass becomes a dependency from outside into subpass 0, from
    // colour write to input read. O has no earlier use and s1 attaches nothing, so neither adds
    // one.
    EXPECT_EQ(deps(info.rpInfo), (std::vector<Dep>{{NONE, 0, 0x200000, 0x100}}));
}

TEST(PassVisitors, AReadWriteColourDependsOnItselfAndIsBothInputAndColour) {
    RenderGraphBuilder b;
    b.addRenderTarget("C", gfx::Format::RGBA8, 4, 4);
    const auto p = b.addRenderPass("p");
    const auto s0 = b.addRenderSubpass(p, "s0");
    b.attach(s0, "C", READ_WRITE, 0, 0, "inC");
    auto d = b.makeDispatcher();
    d->run();
    const auto& info = built(*d, p);
    ASSERT_EQ(info.rpInfo.subpasses.size(), 1U);
    EXPECT_EQ(ids(info.rpInfo.subpasses[0].inputs), (V{0}));
    EXPECT_EQ(ids(info.rpInfo.subpasses[0].colors), (V{0}));
    // Source and destination are both subpass 0. The mask 0x200100 joins the colour write 0x200000
    // with the input read 0x100, because the one use does both.
    EXPECT_EQ(deps(info.rpInfo), (std::vector<Dep>{{0, 0, 0x200100, 0x200100}}));
}

TEST(PassVisitors, ResolveTargetsAreDiscardLoadedWritesMappedFromTheirSource) {
    RenderGraphBuilder b;
    b.addRenderTarget("M", gfx::Format::RGBA8, 4, 4, 0, 4);
    b.addRenderTarget("R", gfx::Format::RGBA8, 4, 4);
    const auto p = b.addRenderPass("p", "", 4, 4, 4);
    const auto s0 = b.addRenderSubpass(p, "s0");
    b.attach(s0, "M", WRITE, 0, 0);
    b.resolve(s0, "M", "R");
    auto d = b.makeDispatcher();
    d->run();
    const auto& info = built(*d, p);
    EXPECT_EQ(info.resolveCount, 1U);
    ASSERT_EQ(info.rpInfo.colorAttachments.size(), 2U);
    // The resolve overwrites R, so its old contents need no load, but the result has to be stored.
    EXPECT_EQ(info.rpInfo.colorAttachments[1].loadOp, gfx::LoadOp::DISCARD);
    EXPECT_EQ(info.rpInfo.colorAttachments[1].storeOp, gfx::StoreOp::STORE);
    EXPECT_EQ(info.colorAccessIDs[1].nextAccess, 0x200000U);
    EXPECT_EQ(info.viewIndex.at(str("R")).isResolveView, 1U);
    EXPECT_EQ(info.viewIndex.at(str("M")).isResolveView, 0U);
    const auto& s = info.rpInfo.subpasses.at(0);
    EXPECT_EQ(ids(s.colors), (V{0}));
    // Entry 0 belongs to colour attachment 0, which is M, and holds the position of its target R,
    // 1.
    EXPECT_EQ(ids(s.resolves), (V{1}));
    // R is not attached anywhere; the resolve alone records it as a write at vertex 2, that of s0.
    EXPECT_EQ(d->resourceAccessGraph.resourceAccess[2].at(str("R")).access, 0x200000U);
}

TEST(PassVisitors, AResolveSourcePastTheSubpassViewCountStaysInsideTheList) {
    RenderGraphBuilder b;
    b.addRenderTarget("C0", gfx::Format::RGBA8, 4, 4);
    b.addRenderTarget("C1", gfx::Format::RGBA8, 4, 4);
    b.addRenderTarget("M", gfx::Format::RGBA8, 4, 4, 0, 4);
    b.addRenderTarget("R", gfx::Format::RGBA8, 4, 4);
    const auto p = b.addRenderPass("p", "", 4, 4, 4);
    const auto s0 = b.addRenderSubpass(p, "s0");
    b.attach(s0, "C0", WRITE, 0, 0);
    b.attach(s0, "C1", WRITE, 0, 1);
    const auto s1 = b.addRenderSubpass(p, "s1");
    b.attach(s1, "M", WRITE, 0, 0);
    b.resolve(s1, "M", "R");
    auto d = b.makeDispatcher();
    d->run();
    // Key order puts the single-sampled R (attachment 2) before M (attachment 3); s1 has one
    // view, so the list grows to hold M's entry instead of being written past its end.
    const auto& s = built(*d, p).rpInfo.subpasses.at(1);
    // The position is the source's attachment index and the value is the target's: entry 3 for M
    // holds 2 for R. C0, C1 and R are not resolved, so their entries are NONE.
    EXPECT_EQ(ids(s.resolves), (V{NONE, NONE, NONE, 2}));
}

TEST(PassVisitors, DepthStencilResolveTakesItsIndexAndModes) {
    RenderGraphBuilder b;
    b.addRenderTarget("M", gfx::Format::RGBA8, 4, 4, 0, 4);
    b.addDepthStencil("DSM", gfx::Format::DEPTH_STENCIL, 4, 4, 0, 4);
    b.addDepthStencil("DSR", gfx::Format::DEPTH_STENCIL, 4, 4, 0, 1);
    const auto p = b.addRenderPass("p", "", 4, 4, 4);
    const auto s0 = b.addRenderSubpass(p, "s0");
    b.attach(s0, "M", WRITE, 0, 0);
    b.attach(s0, "DSM", WRITE, 1, 1);
    // The last two arguments are the depth and the stencil mode; their values differ, so a swap
    // would show.
    b.resolve(s0, "DSM", "DSR", 1, 2);
    auto d = b.makeDispatcher();
    d->run();
    const auto& info = built(*d, p);
    const auto& s = info.rpInfo.subpasses.at(0);
    // Resource count 2, one resolve: depth-stencil at 2 + 1 - 1, its resolve at 2 + 1 + 0.
    EXPECT_EQ(s.depthStencil, 2U);
    EXPECT_EQ(s.depthStencilResolve, 3U);
    EXPECT_EQ(s.depthResolveMode, gfx::ResolveMode(1));
    EXPECT_EQ(s.stencilResolveMode, gfx::ResolveMode(2));
    EXPECT_EQ(info.dsResolveAccess.nextAccess, 0x400000U);
    EXPECT_EQ(info.rpInfo.depthStencilAttachment.sampleCount, gfx::SampleCount::X4);
}

TEST(PassVisitors, BothDepthFormatsTakeTheDepthStencilPlaceOfTheSubpass) {
    // A depth format without stencil must land in the same place, so both formats share the
    // expectations on the subpass.
    for (const auto format : {gfx::Format::DEPTH_STENCIL, gfx::Format::DEPTH}) {
        SCOPED_TRACE(static_cast<uint32_t>(format));
        RenderGraphBuilder b;
        b.addRenderTarget("C", gfx::Format::RGBA8, 4, 4);
        b.addDepthStencil("Z", format, 4, 4);
        const auto p = b.addRenderPass("p");
        const auto s0 = b.addRenderSubpass(p, "s0");
        b.attach(s0, "C", WRITE, 0, 0);
        b.attach(s0, "Z", WRITE, 1, 1);
        auto d = b.makeDispatcher();
        d->run();
        const auto& info = built(*d, p);
        const auto& s = info.rpInfo.subpasses.at(0);
        EXPECT_EQ(ids(s.colors), (V{0}));
        EXPECT_EQ(s.depthStencil, 1U); // after the one colour attachment
        EXPECT_EQ(info.rpInfo.depthStencilAttachment.format, format);
    }
}

TEST(PassVisitors, SubpassesPreserveWhatALaterSubpassReads) {
    RenderGraphBuilder b;
    b.addRenderTarget("A", gfx::Format::RGBA8, 4, 4);
    b.addRenderTarget("B", gfx::Format::RGBA8, 4, 4);
    const auto p = b.addRenderPass("p");
    const auto s0 = b.addRenderSubpass(p, "s0");
    b.attach(s0, "A", WRITE, 0, 0);
    const auto s1 = b.addRenderSubpass(p, "s1");
    b.attach(s1, "B", WRITE, 0, 0);
    const auto s2 = b.addRenderSubpass(p, "s2");
    b.attach(s2, "A", READ, 0, 0, "inA");
    auto d = b.makeDispatcher();
    d->run();
    const auto& subpasses = built(*d, p).rpInfo.subpasses;
    ASSERT_EQ(subpasses.size(), 3U);
    EXPECT_TRUE(subpasses[0].preserves.empty()); // it writes A itself
    // Subpass s1 does not use A, but A has to live through it from the write in s0 to the read in
    // s2, so s1 lists attachment 0. The last subpass has no later reader to keep anything for.
    EXPECT_EQ(ids(subpasses[1].preserves), (V{0}));
    EXPECT_TRUE(subpasses[2].preserves.empty());
}

TEST(PassVisitors, PreservesHoldAnyNumberOfAttachments) {
    struct Case {
        // In order: the inputs of subpass 2, the colours of subpass 1, and the preserves that
        // subpass 1 must end up with.
        V laterInputs;
        V ownUses;
        V expected;
        const char* what;
    };
    constexpr uint32_t n = 40; // colour attachments: depth-stencil at 40, its resolve at 41
    // A later input is preserved unless the subpass uses it itself: {5, 6} against {5} leaves {6}.
    // The depth-stencil places differ: 40 and 41 together give 40 once, while either alone gives
    // nothing. Indices 35 and 36 would not fit in a single 32-bit mask.
    const Case cases[] = {
        {{3, 35, 36}, {}, {3, 35, 36}, "indices past 32"},
        {{5, 6}, {5}, {6}, "used ones are not preserved"},
        {{n, n + 1}, {}, {n}, "both depth-stencil slots give the depth-stencil index"},
        {{n}, {}, {}, "the depth-stencil alone is not preserved"},
        {{n + 1}, {}, {}, "nor its resolve alone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gfx::RenderPassInfo info;
        // The number of colour attachments decides where the depth-stencil places begin, so the
        // list needs its full length even though the entries stay default.
        info.colorAttachments.resize(n);
        info.subpasses.resize(3);
        info.subpasses[1].colors = c.ownUses;
        info.subpasses[2].inputs = c.laterInputs;
        computeSubpassPreserves(info);
        EXPECT_EQ(ids(info.subpasses[1].preserves), c.expected);
        EXPECT_TRUE(info.subpasses[2].preserves.empty());
    }
    // The indices are appended, so the 9 must survive in front of them.
    std::vector<uint32_t> list{9};
    // A word covers 64 indices. 0b1011 gives 0, 1 and 3, the zero word gives nothing, and the
    // third word starts at 2 * 64 = 128, so its bits 0 and 63 give 128 and 191.
    const uint64_t words[] = {0b1011, 0, uint64_t{1} << 63 | 1};
    appendBitIndices(words, list);
    EXPECT_EQ(list, (V{9, 0, 1, 3, 128, 191}));
}

TEST(PassVisitors, ComputeSubpassAttachmentsAreSeenFromTheComputeStage) {
    RenderGraphBuilder b;
    b.addTexture("S", gfx::Format::RGBA8, 4, 4, 0x8);
    b.addRenderTarget("C", gfx::Format::RGBA8, 4, 4);
    const auto p = b.addRenderPass("p");
    const auto s0 = b.addRenderSubpass(p, "s0");
    b.attach(s0, "C", WRITE, 0, 0);
    const auto cs = b.addComputeSubpass(p, "cs");
    // Attached through the same call as in a raster subpass, but the read is recorded with the
    // compute mask, since the kind of subpass decides the stage.
    b.attach(cs, "S", READ, 0, 0);
    auto d = b.makeDispatcher();
    d->run();
    const auto& g = d->resourceAccessGraph;
    const auto v = g.passIndex.at(cs);
    EXPECT_EQ(g.resourceAccess[v].at(str("S")).access, 0x4000U); // compute texture read
    // Its attachment joins the pass's record; no subpass description is added for it.
    const auto& info = built(*d, p);
    EXPECT_EQ(names(info), (std::vector<std::string>{"C", "S"}));
    EXPECT_EQ(info.rpInfo.subpasses.size(), 1U);
}

TEST(PassVisitors, OnlyPassKindsThatTouchResourcesGetAccessVertices) {
    RenderGraphBuilder b;
    b.addRenderTarget("C", gfx::Format::RGBA8, 4, 4);
    const auto p = b.addRenderPass("p");
    b.attach(p, "C", WRITE, 0);
    // The queue, scene, quad and clear sit under p and get no vertex of their own, and neither
    // does the resolve pass. The dispatch likewise comes under c.
    const auto q = b.addQueue(p);
    b.addScene(q);
    b.addFullscreenQuad(q);
    b.clearRenderTarget(q);
    b.addResolvePass();
    const auto c = b.addComputePass("c");
    b.addDispatch(b.addQueue(c));
    auto d = b.makeDispatcher();
    d->run();
    const auto& g = d->resourceAccessGraph;
    EXPECT_EQ(V(g.passID.begin(), g.passID.end()), (V{kSourcePassID, p, c, 0xFFFFFFFFU}));
}

TEST(PassVisitors, MissingKeysRaiseThePinnedTexts) {
    struct Case {
        const char* what;
        const char* text;
        void (*build)(RenderGraphBuilder&);
    };
    // The first two rows use a name that no resource has, which fails in the lookup by name. In
    // the third, X is a known resource but s0 attaches M, so the source is missing from the
    // attachments. The texts differ, and so show which lookup failed.
    const Case cases[] = {
        {"an unknown attachment", "unordered_map::at: key not found",
         [](RenderGraphBuilder& b) { b.attach(b.addRenderPass("p"), "nothing", WRITE, 0); }},
        {"an unknown compute view", "unordered_map::at: key not found",
         [](RenderGraphBuilder& b) { b.computeView(b.addComputePass("c"), "nothing", READ); }},
        {"a resolve source the pass does not attach", "map::at:  key not found",
         [](RenderGraphBuilder& b) {
             b.addRenderTarget("M", gfx::Format::RGBA8, 4, 4, 0, 4);
             b.addRenderTarget("X", gfx::Format::RGBA8, 4, 4, 0, 4);
             b.addRenderTarget("R", gfx::Format::RGBA8, 4, 4);
             const auto s0 = b.addRenderSubpass(b.addRenderPass("p"), "s0");
             b.attach(s0, "M", WRITE, 0);
             b.resolve(s0, "X", "R");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RenderGraphBuilder b;
        c.build(b);
        auto d = b.makeDispatcher();
        // Building the frame and makeDispatcher stay outside the try block, so a throw from them
        // fails the test instead of passing for the expected one.
        try {
            d->run();
            ADD_FAILURE() << "no failure";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

} // namespace

} // namespace pass_visitors_test

} // namespace ks::render
