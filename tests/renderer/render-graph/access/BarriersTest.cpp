/*
 * Runs small render graphs through the access dispatcher and checks the barriers it derives: which
 * accesses get one, on which side of which pass, and with what flags and range. A test declares
 * resources and passes through RenderGraphBuilder, calls makeDispatcher and run, then reads
 * resourceAccessGraph, where barrier holds a front and a rear list per vertex and rpInfo holds the
 * attachment data of render passes. The first pass added sits at index 1 there, so indices are one
 * above a plain count of passes from zero. Barrier objects come from a gfx device, which the
 * fixture initializes before a graph is run.
 */
#include "kestrel/renderer/render-graph/access/RenderGraphDispatcher.h"

#include "kestrel/gfx/base/GFXBarrier.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/RenderGraphBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ks::render {
namespace {

using test::RenderGraphBuilder;
using test::str;
using V = std::vector<uint32_t>;

// READ and WRITE are the access argument of computeView and attach; STORAGE and SAMPLED are the
// usage flags given to addTexture.
constexpr uint32_t READ = 0;
constexpr uint32_t WRITE = 2;
constexpr uint32_t STORAGE = 0x4;
constexpr uint32_t SAMPLED = 0x8;

// What a test compares of a record: its fields and the flags and span of its gfx barrier.
struct Seen {
    uint32_t resource;
    // 0 is a full barrier, 1 the opening half of a split pair and 2 its closing half.
    uint32_t type;
    // begin and end hold the pass ids that the builder returned, not indices into barrier;
    // passIndex translates from one to the other.
    uint32_t begin;
    uint32_t end;
    uint32_t beginAccess;
    uint32_t endAccess;
    bool operator==(const Seen&) const = default;
};

// gtest finds this overload by argument-dependent lookup, so a failed comparison shows the fields
// instead of raw bytes.
void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{res " << s.resource << ", type " << s.type << ", " << s.begin << "->" << s.end << ", "
        << std::hex << s.beginAccess << "->" << s.endAccess << "}";
}

// Keeps the order of the list, so an expected vector pins the order of the records as well as
// their content.
std::vector<Seen> seen(const BarrierList& list) {
    std::vector<Seen> out;
    for (const auto& r : list) {
        out.push_back({r.resourceID, r.type, r.beginVertex, r.endVertex, r.beginStatus.access,
                       r.endStatus.access});
    }
    return out;
}

// The cast is unchecked: pass only records of textures, with a barrier set. A buffer's record has
// to be cast to gfx::BufferBarrier instead.
const gfx::TextureBarrierInfo& textureInfo(const BarrierRecord& r) {
    return static_cast<const gfx::TextureBarrier*>(r.barrier)->getInfo();
}

class Barriers : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no graph runs on a device that
    // failed to initialize.
    void SetUp() override { ASSERT_TRUE(device.initialize(gfx::DeviceInfo())); }
    void TearDown() override { device.destroy(); }

    gfx::test::RecordingDevice device;
    RenderGraphBuilder b;
};

TEST_F(Barriers, TheFirstAccessOfTheFrameGetsAFullBarrierBeforeItsPass) {
    const auto x = b.addTexture("X", gfx::Format::RGBA8, 8, 8, SAMPLED, 0, 2);
    const auto r = b.addComputePass("r");
    b.computeView(r, "X", READ, "", 0, 0x10); // a read: no read-only test on the first access
    auto d = b.makeDispatcher();
    d->run();
    const auto& pair = d->resourceAccessGraph.barrier[1];
    // With no earlier access to start from, the record begins and ends at r itself and its begin
    // access is 0. A read with stage flags 0x10 becomes access 0x80.
    EXPECT_EQ(seen(pair.frontBarriers), (std::vector<Seen>{{x, 0, r, r, 0, 0x80}}));
    EXPECT_TRUE(pair.rearBarriers.empty());
    const auto& info = textureInfo(pair.frontBarriers[0]);
    EXPECT_EQ(uint32_t(info.prevAccesses), 0U);
    EXPECT_EQ(uint32_t(info.nextAccesses), 0x80U);
    EXPECT_EQ(info.type, gfx::BarrierType::FULL);
    EXPECT_EQ(info.range.width, 8U);
    // This is the array size of the whole texture, while numSlices counts only the part the
    // barrier covers.
    EXPECT_EQ(info.range.depthOrArraySize, 2U);
    EXPECT_EQ(info.range.numSlices, 1U); // a compute view spans one slice
    // Equal infos share the device's object.
    EXPECT_EQ(pair.frontBarriers[0].barrier,
              device.getTextureBarrier(textureInfo(pair.frontBarriers[0])));
}

TEST_F(Barriers, ADispatcherGivenADeviceTakesItsBarriersThere) {
    // A device made later is the process-wide one; the dispatcher was given the first.
    gfx::test::RecordingDevice elsewhere;
    ASSERT_TRUE(elsewhere.initialize(gfx::DeviceInfo()));
    // Confirms that the process-wide lookup now yields the other device; otherwise the zero counts
    // at the end would prove nothing.
    ASSERT_EQ(gfx::Device::getInstance(), &elsewhere);
    b.addTexture("X", gfx::Format::RGBA8, 8, 8, SAMPLED);
    b.addRenderTarget("C", gfx::Format::RGBA8, 8, 8);
    const auto p = b.addRenderPass("p");
    b.attach(p, "C", WRITE, 0, 0);
    const auto r = b.addComputePass("r");
    b.computeView(r, "X", READ, "", 0, 0x10);
    b.computeView(r, "C", READ, "", 0, 0x10);
    auto d = b.makeDispatcher();
    // Has to come before run, which is when the barriers are requested.
    d->setDevice(&device);
    d->run();
    const auto& g = d->resourceAccessGraph;
    const auto& front = g.barrier[2].frontBarriers.at(0);
    EXPECT_EQ(front.barrier, device.getTextureBarrier(textureInfo(front)));
    // Attachment barriers are general barriers kept in the render pass info, a second route to the
    // device beside the texture barriers in the lists, so both routes are checked.
    const auto* color = g.rpInfo[1].rpInfo.colorAttachments.at(0).barrier;
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color, device.getGeneralBarrier(color->getInfo()));
    for (const auto type : {gfx::ObjectType::GENERAL_BARRIER, gfx::ObjectType::TEXTURE_BARRIER,
                            gfx::ObjectType::BUFFER_BARRIER}) {
        EXPECT_EQ(elsewhere.createdCount(type), 0U) << uint32_t(type);
    }
    // The dispatcher goes while both devices are still alive. The second device is destroyed by
    // hand, as TearDown covers only the fixture's own.
    d.reset();
    elsewhere.destroy();
}

// Between neighbours the whole transition sits at the rear of the writer. With a pass in between,
// it opens at the rear of the writer and closes at the front of the reader, so the pass between
// can overlap it.
TEST_F(Barriers, NeighbouringPassesGetAFullBarrierOthersASplitPair) {
    for (const bool apart : {false, true}) {
        SCOPED_TRACE(apart ? "vertices 3 and 5" : "vertices 3 and 4");
        // A builder local to each round keeps passes and resources of one round out of the next.
        RenderGraphBuilder f;
        const auto x = f.addTexture("X", gfx::Format::RGBA8, 8, 8, STORAGE | SAMPLED);
        f.addTexture("Y", gfx::Format::RGBA8, 8, 8, STORAGE);
        // These two passes have no views; they only push the writer to vertex 3.
        f.addComputePass("c1");
        f.addComputePass("c2");
        const auto writer = f.addComputePass("w");
        f.computeView(writer, "X", WRITE, "", 0, 0x20);
        // This pass touches Y, so it adds distance between writer and reader without adding an
        // access to the history of X.
        if (apart) f.computeView(f.addComputePass("other"), "Y", WRITE, "", 0, 0x20);
        const auto reader = f.addComputePass("r");
        f.computeView(reader, "X", READ, "", 0, 0x10);
        auto d = f.makeDispatcher();
        d->run();
        const auto& barriers = d->resourceAccessGraph.barrier;
        const uint32_t readerVertex = apart ? 5 : 4;
        ASSERT_EQ(d->resourceAccessGraph.passIndex.at(reader), readerVertex);
        if (!apart) {
            EXPECT_EQ(seen(barriers[3].rearBarriers),
                      (std::vector<Seen>{{x, 0, writer, reader, 0x800000, 0x80}}));
            EXPECT_TRUE(barriers[4].frontBarriers.empty());
        } else {
            // Both halves carry the same pass ids and access flags, and differ only in type: 1
            // behind the writer at vertex 3, 2 ahead of the reader at vertex 5.
            EXPECT_EQ(seen(barriers[3].rearBarriers),
                      (std::vector<Seen>{{x, 1, writer, reader, 0x800000, 0x80}}));
            EXPECT_EQ(seen(barriers[5].frontBarriers),
                      (std::vector<Seen>{{x, 2, writer, reader, 0x800000, 0x80}}));
            EXPECT_EQ(textureInfo(barriers[5].frontBarriers[0]).type, gfx::BarrierType::SPLIT_END);
        }
    }
}

TEST_F(Barriers, ReadsSkipBarriersUnlessATextureChangesItsReadFlags) {
    struct Case {
        bool buffer;
        uint32_t secondStages;
        // Whether a barrier is expected between the two reads.
        bool barrier;
        const char* what;
    };
    const Case cases[] = {
        {false, 0x10, false, "texture read twice with equal flags"},
        {false, 0x20, true, "texture read with other flags"},
        {true, 0x10, false, "buffer read with other flags"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RenderGraphBuilder f;
        if (c.buffer) {
            f.addBuffer("R", 64, 0x1);
        } else {
            f.addTexture("R", gfx::Format::RGBA8, 8, 8, SAMPLED);
        }
        // A texture is first read with 0x10, so secondStages of 0x10 repeats the flags and 0x20
        // changes them. The buffer row starts with 0x20 instead, so that its second read with 0x10
        // is a real change that still gives no barrier.
        f.computeView(f.addComputePass("r1"), "R", READ, "", 0, c.buffer ? 0x20 : 0x10);
        f.computeView(f.addComputePass("r2"), "R", READ, "", 0, c.secondStages);
        auto d = f.makeDispatcher();
        d->run();
        const auto& barriers = d->resourceAccessGraph.barrier;
        // r1 and r2 are neighbours at vertices 1 and 2, so a barrier between them belongs to the
        // rear of r1 and the front of r2 stays empty.
        EXPECT_EQ(barriers[1].rearBarriers.size(), c.barrier ? 1U : 0U);
        EXPECT_EQ(barriers[1].frontBarriers.size(), 1U); // the first access
        EXPECT_TRUE(barriers[2].frontBarriers.empty());
    }
}

TEST_F(Barriers, BufferBarriersCoverTheWholeBuffer) {
    const auto buf = b.addBuffer("B", 256, 0);
    b.computeView(b.addComputePass("w"), "B", WRITE, "", 0, 0x20);
    auto d = b.makeDispatcher();
    d->run();
    const auto& record = d->resourceAccessGraph.barrier[1].frontBarriers.at(0);
    EXPECT_EQ(record.resourceID, buf);
    const auto& info = static_cast<const gfx::BufferBarrier*>(record.barrier)->getInfo();
    EXPECT_EQ(uint32_t(info.prevAccesses), 0U);
    EXPECT_EQ(uint32_t(info.nextAccesses), 0x800000U);
    // The view names no byte range, so the barrier runs from 0 over the 256 bytes given to
    // addBuffer.
    EXPECT_EQ(info.offset, 0U);
    EXPECT_EQ(info.size, 256U);
}

TEST_F(Barriers, ARenderPassHandsItsAttachmentsTheNextAccess) {
    b.addRenderTarget("C", gfx::Format::RGBA8, 8, 8);
    b.addDepthStencil("DS", gfx::Format::DEPTH_STENCIL, 8, 8);
    const auto p = b.addRenderPass("p");
    b.attach(p, "C", WRITE, 0, 0);
    b.attach(p, "DS", WRITE, 1, 1);
    const auto reader = b.addComputePass("r");
    b.computeView(reader, "C", READ, "", 0, 0x10);
    b.computeView(reader, "DS", READ, "", 0, 0x10);
    auto d = b.makeDispatcher();
    d->run();
    const auto& g = d->resourceAccessGraph;
    const auto& info = g.rpInfo[1];
    // The next access comes from the compute pass at vertex 2. Both attachments are read there
    // with the same stage flags 0x10, yet colour yields 0x80 and depth 0x1000, so the result
    // depends on the kind of resource too.
    EXPECT_EQ(info.colorAccessIDs[0].nextAccess, 0x80U);
    EXPECT_EQ(info.dsAccess.nextAccess, 0x1000U); // a sampled depth read
    // The render pass's own accesses were covered by the pass: no records there.
    EXPECT_TRUE(g.barrier[1].frontBarriers.empty());
    EXPECT_TRUE(g.barrier[1].rearBarriers.empty());
    EXPECT_TRUE(g.barrier[2].frontBarriers.empty());
    const auto* color = info.rpInfo.colorAttachments[0].barrier;
    ASSERT_NE(color, nullptr);
    // The previous access is 0 because the render pass is the first user of C in this frame; the
    // attachment's barrier spans from that state to the later compute read.
    EXPECT_EQ(uint32_t(color->getInfo().prevAccesses), 0U);
    EXPECT_EQ(uint32_t(color->getInfo().nextAccesses), 0x80U);
    const auto* ds = info.rpInfo.depthStencilAttachment.barrier;
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(uint32_t(ds->getInfo().prevAccesses), 0U);
    EXPECT_EQ(uint32_t(ds->getInfo().nextAccesses), 0x1000U);
    EXPECT_EQ(info.rpInfo.depthStencilResolveAttachment.barrier, nullptr); // format 0
}

TEST_F(Barriers, ASubpassHandsItsPassTheNextAccessAndAnOutwardDependency) {
    b.addRenderTarget("C", gfx::Format::RGBA8, 8, 8);
    const auto p = b.addRenderPass("p");
    const auto s = b.addRenderSubpass(p, "s");
    b.attach(s, "C", WRITE, 0, 0);
    b.computeView(b.addComputePass("r"), "C", READ, "", 0, 0x10);
    auto d = b.makeDispatcher();
    d->run();
    // The attachment was added to the subpass, but its access data is found on the enclosing pass,
    // which has index 1.
    const auto& info = d->resourceAccessGraph.rpInfo[1];
    EXPECT_EQ(info.colorAccessIDs[0].nextAccess, 0x80U);
    ASSERT_EQ(info.rpInfo.dependencies.size(), 1U);
    const auto& dep = info.rpInfo.dependencies[0];
    // The dependency leaves subpass 0, the only one, and its destination is all ones instead of a
    // subpass index. Its accesses run from the colour write, 0x200000, to the compute read, 0x80.
    EXPECT_EQ(dep.srcSubpass, 0U);
    EXPECT_EQ(dep.dstSubpass, 0xFFFFFFFFU);
    EXPECT_EQ(uint32_t(dep.prevAccesses), 0x200000U);
    EXPECT_EQ(uint32_t(dep.nextAccesses), 0x80U);
    EXPECT_EQ(dep.generalBarrier, nullptr);
}

TEST_F(Barriers, CarriedResourcesKeepTheirLastStateAndTheBackBufferIsReleased) {
    // kept and transient differ only in name and in the last argument, 2 against 0, and both are
    // written in the same way by w.
    const auto kept = b.addTexture("kept", gfx::Format::RGBA8, 8, 8, STORAGE, 2);
    const auto window = b.addRenderWindow("window", gfx::Format::RGBA8, 8, 8, true);
    const auto transient = b.addTexture("transient", gfx::Format::RGBA8, 8, 8, STORAGE, 0);
    const auto w = b.addComputePass("w");
    b.computeView(w, "kept", WRITE, "", 0, 0x20);
    b.computeView(w, "transient", WRITE, "", 0, 0x20);
    const auto p = b.addRenderPass("p");
    b.attach(p, "window", WRITE, 0);
    auto d = b.makeDispatcher();
    d->run();
    auto& rg = b.resourceGraph;
    // Only kept has its final access, 0x800000, written back to the resource graph. transient and
    // window end at 0 although both were written in this frame.
    EXPECT_EQ(rg.states[kept], 0x800000U);
    EXPECT_EQ(rg.states[transient], 0U);
    EXPECT_EQ(rg.states[window], 0U);
    const auto& rear = d->resourceAccessGraph.barrier[2].rearBarriers;
    // No later pass uses the window, so the record begins and ends at p and sits at its rear,
    // vertex 2. It goes from the colour write, 0x200000, to 0x40000.
    EXPECT_EQ(seen(rear), (std::vector<Seen>{{window, 0, p, p, 0x200000, 0x40000}}));
    EXPECT_EQ(uint32_t(textureInfo(rear[0]).nextAccesses), 0x40000U);
}

TEST_F(Barriers, ViewChainsAddTheirOffsets) {
    const auto t = b.addTexture("T", gfx::Format::RGBA8, 8, 8, STORAGE, 0, 4, 3);
    const auto v = b.addPlaneView(t, "v", 0);
    // back() is the view just added. The reference is used up before the next addPlaneView, which
    // may grow the list and move its elements.
    auto& outer = b.resourceGraph.kinds.list<PlaneView>().back();
    outer.firstSlice = 1;
    outer.firstMip = 1;
    const auto w = b.addPlaneView(v, "w", 0);
    auto& inner = b.resourceGraph.kinds.list<PlaneView>().back();
    inner.firstSlice = 2;
    inner.sliceCount = 1;
    inner.firstMip = 1;
    inner.mipCount = 1;
    b.computeView(b.addComputePass("root"), "T", WRITE, "", 0, 0x20);
    // The path names the chain from the root texture down, one segment per view.
    b.computeView(b.addComputePass("c"), "T/v/w", WRITE, "", 0, 0x20);
    auto d = b.makeDispatcher();
    d->run();
    // The view's first use starts from the root's write: one full barrier between the passes.
    const auto& rear = d->resourceAccessGraph.barrier[1].rearBarriers;
    ASSERT_EQ(rear.size(), 2U); // the root's pair, then the view's
    EXPECT_EQ(rear[0].resourceID, t);
    const auto& record = rear[1];
    EXPECT_EQ(record.resourceID, w);
    // The mip levels of the chain add up: 1 from v plus 1 from w gives 2.
    const auto& range = textureInfo(record).range;
    // The view's own span (a compute view's slice is its plane field) plus its parent's offsets.
    EXPECT_EQ(range.mipLevel, 2U);
    // The slice is the 0 passed to computeView plus v's first slice of 1. The first slice of 2 set
    // on w does not enter.
    EXPECT_EQ(range.firstSlice, 1U);
    EXPECT_EQ(range.basePlane, 0U);
}

TEST_F(Barriers, MoveTargetsAtARenderPassAndSingleEntryHistoriesGiveNoRecords) {
    b.addTexture("S", gfx::Format::RGBA8, 8, 8, STORAGE);
    const auto t = b.addTexture("T", gfx::Format::RGBA8, 8, 8, STORAGE, 2);
    b.computeView(b.addComputePass("w"), "S", WRITE, "", 0, 0x20);
    b.move(b.addMovePass(), "S", "T");
    auto d = b.makeDispatcher();
    d->run();
    const auto& g = d->resourceAccessGraph;
    // The move alone makes up T's history, so T adds nothing to the lists of vertex 1, where the
    // single front record belongs to S.
    EXPECT_EQ(g.resourceAccessHistory.at(str("T")).size(), 1U);
    EXPECT_EQ(g.barrier[1].frontBarriers.size(), 1U); // S's first access only
    EXPECT_TRUE(g.barrier[1].rearBarriers.empty());
    EXPECT_EQ(b.resourceGraph.states[t], 0x800000U); // carried through its single entry
}

} // namespace
} // namespace ks::render
