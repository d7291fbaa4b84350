/*
 * Checks what the frame graph stores while passes are being set up: interned names, resource
 * versions, attachments, reads and refused handles. A fixture test passes a setup lambda to
 * addPass, which has run it by the time it returns, and then inspects the pass records and the
 * version list directly. Handles carry an index into that version list, so expected indices follow
 * from the order of creates and writes. Tests that run a table of cases through the graph call
 * reset() at the start of each round, because one graph serves the whole test.
 */
#include "tests/renderer/framegraph/FrameGraphTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace ks::framegraph::test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(NamePool, HashIsThePerByteMixOfSignedBytes) {
    // Values from an independent script of the same mix.
    struct Case {
        const char* text;
        uint32_t hash;
    };
    const Case cases[] = {
        {"", 0x00000000U},         {"a", 0x3079BD91U},
        {"Present", 0xD7EB0152U},  {"Present Target 7", 0x75485EAAU},
        {"\xC3\xA9", 0xAE11EA98U}, // bytes above 0x7F mix as negative values
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NamePool::hashName(c.text), c.hash);
    }
}

TEST(NamePool, IndicesAreDenseAndFollowTheContent) {
    NamePool pool;
    // Two arrays with equal text at different addresses, so a match between them can come only
    // from comparing content, not pointers.
    char first[] = "GBuffer";
    char second[] = "GBuffer";
    const NameHandle a = pool.intern(first);
    const NameHandle b = pool.intern("Lighting");
    const NameHandle c = pool.intern(second);
    const NameHandle empty = pool.intern("");
    EXPECT_EQ(a.index, 0U);
    EXPECT_EQ(b.index, 1U);
    EXPECT_EQ(c.index, 0U);
    EXPECT_EQ(c.str, a.str); // the interned copy, not the caller's array
    EXPECT_NE(a.str, first);
    EXPECT_STREQ(a.str, "GBuffer");
    // Interning the first text again used up no index, so the third distinct text gets 2 and the
    // pool holds three entries.
    EXPECT_EQ(empty.index, 2U);
    EXPECT_STREQ(empty.str, "");
    EXPECT_EQ(pool.size(), 3U);

    // The graph's process-wide pool keeps the same rule.
    std::string copy = "framegraph test name";
    EXPECT_EQ(FrameGraph::internName("framegraph test name"), FrameGraph::internName(copy.c_str()));
}

TEST_F(FrameGraphTest, EveryWriteMakesANewVersion) {
    // Declared outside the lambdas and captured by reference, so that the second pass and the
    // checks below can use what the first pass produced.
    Handle created;
    Handle first;
    Handle second;
    addPass(100, "first", [&](GraphPassBuilder& builder, TestData&) {
        created = builder.create<TextureResource>(name("target"), colorInfo());
        first = builder.write(created, color());
    });
    addPass(100, "second", [&](GraphPassBuilder& builder, TestData&) {
        // Writes through the handle the first write returned, not through the created one, which
        // makes a chain: node 0 is created, node 1 comes from it and node 2 from node 1.
        second = builder.write(first, color(gfx::LoadOp::LOAD));
    });

    const auto& nodes = graph.getResourceVersions();
    ASSERT_EQ(nodes.size(), 3U);
    EXPECT_EQ(created.index(), 0U);
    EXPECT_EQ(first.index(), 1U);
    EXPECT_EQ(second.index(), 2U);
    for (uint8_t i = 0; i < 3; ++i) {
        EXPECT_EQ(nodes[i].version, i);
        // The versions are separate nodes over one virtual resource. A node keeps the version it
        // was made with, while the resource itself carries the latest, 2 here.
        EXPECT_EQ(nodes[i].resource, nodes[0].resource);
    }
    // Creating a resource is not a write, so version 0 has no writer even though it was created
    // inside a pass.
    EXPECT_EQ(nodes[0].writer, nullptr);
    EXPECT_EQ(nodes[1].writer, pass("first"));
    EXPECT_EQ(nodes[2].writer, pass("second"));
    EXPECT_EQ(nodes[0].resource->version, 2U);
    EXPECT_EQ(pass("second")->writes, std::vector<Handle>{second});
}

TEST_F(FrameGraphTest, ResetForgetsTheBuildButKeepsNames) {
    const NameHandle colorName = name("camera color");
    addPass(100, "opaque", [&](GraphPassBuilder& builder, TestData&) {
        const Handle target = builder.create<TextureResource>(colorName, colorInfo());
        // Stores the written handle, index 1, and then the created one, index 0. The lookup must
        // give index 0, so a store that kept the first value would fail here.
        builder.storeBlackboard(colorName, builder.write(target, color()));
        builder.storeBlackboard(colorName, target); // a second store overwrites
        EXPECT_EQ(builder.lookupBlackboard(colorName), target);
        // A name without an entry gives a default handle rather than an error.
        EXPECT_EQ(builder.lookupBlackboard(name("never stored")), Handle());
    });
    EXPECT_TRUE(graph.hasPass(name("opaque")));
    EXPECT_FALSE(graph.hasPass(name("transparent")));

    graph.reset();
    EXPECT_EQ(graph.getBlackboard(colorName).index(), Handle::UNINITIALIZED);
    EXPECT_FALSE(graph.hasPass(name("opaque")));
    EXPECT_TRUE(graph.getPasses().empty());
    EXPECT_TRUE(graph.getResourceVersions().empty());
    EXPECT_TRUE(graph.getVirtualResources().empty());
    // Node indices start again from 0 after a reset, so a handle kept from before it may name an
    // unrelated node in the new build.
    EXPECT_EQ(graph.create<TextureResource>(colorName, colorInfo()).index(), 0U);
    // The name pool is process-wide and not part of the build, so a NameHandle taken before the
    // reset stays equal to a fresh one.
    EXPECT_EQ(FrameGraph::internName("camera color"), colorName);
}

// Automatic colour attachments take the lowest free slot from 0 to 12, depth goes to 13 and
// depth-stencil to 15. The mask has one bit per placed slot: depth-stencil at 15 beside a colour
// at 0 gives 0x8000 | 0x0001 = 0x8001.
TEST_F(FrameGraphTest, BuilderPlacesAttachmentsOnSlots) {
    const auto slot = [](uint8_t s) { return color(gfx::LoadOp::CLEAR, s); };
    const auto ds = [](Usage usage, uint8_t asked) {
        TargetAttachment::Descriptor desc = depthStencil();
        desc.usage = usage;
        desc.slot = asked;
        return desc;
    };
    const uint8_t AUTO = TargetAttachment::AUTO_SLOT;
    std::vector<TargetAttachment::Descriptor> thirteen(13, slot(AUTO));
    std::vector<TargetAttachment::Descriptor> fourteen(14, slot(AUTO));
    std::vector<uint8_t> thirteenSlots;
    for (uint8_t i = 0; i < 13; ++i) thirteenSlots.push_back(i);
    std::vector<uint8_t> fourteenSlots = thirteenSlots;
    // The fourteenth colour attachment finds no free slot. It is still recorded, but keeps
    // AUTO_SLOT and adds no bit, so the mask stays at 0x1FFF, bits 0 to 12.
    fourteenSlots.push_back(AUTO);

    struct Case {
        const char* what;
        std::vector<TargetAttachment::Descriptor> writes;
        // Expected slots in the order of the writes, not in slot order: an explicit 1 followed by
        // an automatic one reads {1, 0}.
        std::vector<uint8_t> slots;
        uint16_t mask;
    };
    const Case cases[] = {
        {"two automatic", {slot(AUTO), slot(AUTO)}, {0, 1}, 0x0003},
        {"explicit 1 then automatic", {slot(1), slot(AUTO)}, {1, 0}, 0x0003},
        {"depth-stencil ignores the slot asked", {ds(Usage::DEPTH_STENCIL, 2)}, {15}, 0x8000},
        {"depth alone", {ds(Usage::DEPTH, AUTO)}, {13}, 0x2000},
        {"colour beside depth-stencil", {ds(Usage::DEPTH_STENCIL, 0), slot(AUTO)}, {15, 0}, 0x8001},
        {"all thirteen taken", thirteen, thirteenSlots, 0x1FFF},
        {"one past thirteen stays unplaced", fourteen, fourteenSlots, 0x1FFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        graph.reset();
        addPass(100, "writer", [&](GraphPassBuilder& builder, TestData&) {
            for (const TargetAttachment::Descriptor& desc : c.writes) {
                // Each attachment gets a resource of its own, so slots depend on the descriptors
                // alone. The resource info is a colour one even for depth cases; the usage in the
                // descriptor decides the slot.
                builder.write(builder.create<TextureResource>(name("t"), colorInfo()), desc);
            }
        });
        const PassRecord* record = pass("writer");
        // Must stop the test on a mismatch, because the loop below indexes attachments by the
        // expected count.
        ASSERT_EQ(record->attachments.size(), c.slots.size());
        for (size_t i = 0; i < c.slots.size(); ++i) {
            EXPECT_EQ(record->attachments[i].desc.slot, c.slots[i]) << "attachment " << i;
            EXPECT_EQ(record->attachments[i].storeOp, gfx::StoreOp::DISCARD);
        }
        EXPECT_EQ(record->usedSlotMask, c.mask);
    }
}

// A LOAD write needs what the target held before, so it counts as a reader of the node it writes
// from. CLEAR and DISCARD replace the content and leave that count at 0.
TEST_F(FrameGraphTest, LoadingCountsAsAReadAndClearingIsNoted) {
    struct Case {
        gfx::LoadOp loadOp;
        uint32_t previousReaders;
        bool hasClear;
    };
    const Case cases[] = {
        {gfx::LoadOp::LOAD, 1, false},
        {gfx::LoadOp::CLEAR, 0, true},
        {gfx::LoadOp::DISCARD, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.loadOp));
        graph.reset();
        Handle previous;
        addPass(100, "writer", [&](GraphPassBuilder& builder, TestData&) {
            previous = builder.create<TextureResource>(name("t"), colorInfo());
            builder.write(previous, color(c.loadOp));
        });
        // Looks at the node before the write; the write's own result is a different node.
        EXPECT_EQ(graph.getResourceNode(previous)->readerCount, c.previousReaders);
        EXPECT_EQ(pass("writer")->hasClearAttachment, c.hasClear);
    }
}

TEST_F(FrameGraphTest, ReadsAreRecordedOnceAndBuilderFlagsLand) {
    addPass(100, "reader", [&](GraphPassBuilder& builder, TestData&) {
        const Handle buffer = builder.create<BufferResource>(name("lights"), gfx::BufferInfo());
        EXPECT_EQ(builder.read(buffer), buffer);
        // The repeated read returns the same handle but adds no second entry to the pass's reads.
        EXPECT_EQ(builder.read(buffer), buffer);
        builder.subpass(false, true);
        builder.setViewport({1, 2, 30, 40, 0.0F, 1.0F}, {1, 2, 30, 40});
        builder.sideEffect();
    });
    const PassRecord* record = pass("reader");
    EXPECT_EQ(record->reads.size(), 1U);
    EXPECT_TRUE(record->subpass);
    EXPECT_FALSE(record->subpassEnd);
    EXPECT_TRUE(record->clearSkippable);
    EXPECT_TRUE(record->customViewport);
    EXPECT_EQ(record->viewport.width, 30U);
    EXPECT_EQ(record->scissor.height, 40U);
    EXPECT_TRUE(record->sideEffect);
}

TEST_F(FrameGraphTest, HandlesThatNameNoNodeAreRefused) {
    struct Case {
        Handle handle;
        const char* index;
    };
    // The first handle was never assigned and carries the reserved index 65535. The second looks
    // well formed, but each round creates a single node, index 0, so 7 names nothing.
    const Case cases[] = {{Handle(), "65535"}, {Handle(7), "7"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        graph.reset();
        // Capturing starts before addPass because the refusals are printed while the setup lambda
        // runs.
        CaptureStdout();
        addPass(100, "bad", [&](GraphPassBuilder& builder, TestData&) {
            builder.create<TextureResource>(name("t"), colorInfo());
            EXPECT_FALSE(builder.read(c.handle).isValid());
            EXPECT_FALSE(builder.write(c.handle).isValid());
            EXPECT_FALSE(builder.write(c.handle, color()).isValid());
        });
        const std::string output = GetCapturedStdout();
        EXPECT_NE(output.find(std::string("frame graph: pass \"bad\" reads handle ") + c.index +
                              ", which names no resource"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find(std::string("frame graph: pass \"bad\" writes handle ") + c.index +
                              ", which names no resource"),
                  std::string::npos)
            << output;
        const PassRecord* record = pass("bad");
        EXPECT_TRUE(record->reads.empty());
        EXPECT_TRUE(record->writes.empty());
        EXPECT_TRUE(record->attachments.empty());
        // A refused write must leave no trace: no extra node beside the created one, and no higher
        // version on its resource.
        EXPECT_EQ(graph.getResourceVersions().size(), 1U);
        EXPECT_EQ(graph.getVirtualResources()[0]->version, 0U);
    }
}

TEST_F(FrameGraphTest, ABuildHoldsAtMostTheNodesAHandleCanName) {
    Handle last;
    for (size_t i = 0; i < FrameGraph::MAX_RESOURCE_NODES; ++i) {
        last = graph.create<BufferResource>(name("b"), gfx::BufferInfo());
    }
    EXPECT_EQ(last.index(), 0xFFFEU);
    CaptureStdout();
    EXPECT_FALSE(graph.create<BufferResource>(name("b"), gfx::BufferInfo()).isValid());
    addPass(100, "late", [&](GraphPassBuilder& builder, TestData&) {
        // The handle is valid, yet the write is refused, because a write needs a new node and the
        // list is full. The resource's version must then stay at 0, as checked below.
        EXPECT_FALSE(builder.write(last).isValid());
    });
    const std::string output = GetCapturedStdout();
    EXPECT_NE(output.find("frame graph: more than 65534 resource nodes in one build; refused"),
              std::string::npos);
    EXPECT_EQ(graph.getResourceVersions().size(), FrameGraph::MAX_RESOURCE_NODES);
    EXPECT_EQ(graph.getResourceNode(last)->resource->version, 0U);
    EXPECT_TRUE(pass("late")->writes.empty());
}

} // namespace
} // namespace ks::framegraph::test
