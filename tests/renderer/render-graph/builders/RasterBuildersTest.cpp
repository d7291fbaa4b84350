/*
 * Drives the raster pass, subpass and multisample builders against a real NativePipeline and
 * checks the records they leave in its render graph. The fixture fills a small layout graph and
 * adds pass vertices directly, wrapping each in a native builder. A test then calls that builder
 * and reads the result back through the vertex id that idOf returns. Several calls write the same
 * view to more than one place (the subpass vertex, the subpass table inside the parent pass, the
 * pass itself), so many checks loop over those copies. The last two tests compare a digest of the
 * graph before and after calls that must fail, to prove that such calls write nothing.
 */
#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "tests/renderer/render-graph/PositionLines.h"
#include "tests/support/LogLines.h"

#include <gtest/gtest.h>

#include <boost/variant2/variant.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ks::render {
// Its own names: the test programs compile several files as one unit.
namespace raster_builders_test {
namespace {

using Ids = ksstd::pmr::vector<uint32_t>;

// The record maps are keyed by pmr strings, so lookups with a literal go through this helper.
ksstd::pmr::string str(const char* s) { return ksstd::pmr::string(s); }
// Turns names into std::string so that gtest can compare them with literals and print them when a
// check fails. The overload below does the same for string views.
std::string text(const ksstd::pmr::string& s) { return std::string(s.data(), s.size()); }
std::string text(std::string_view s) { return std::string(s); }

const gfx::Color kRed{1.0F, 0.0F, 0.0F, 1.0F};
// Two stage bits in one value: 0x10 is what the tests below expect for FRAGMENT, and 0x01 is the
// other. The cast is needed because the enum is handed a combination of bits.
const auto kVertexFragment = static_cast<gfx::ShaderStageFlagBit>(0x11);

// Exact float comparison is right here: the builders are expected to store the values they were
// given, not compute new ones, so no rounding tolerance is wanted.
bool sameColor(const gfx::Color& a, const gfx::Color& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
bool sameViewport(const gfx::Viewport& a, const gfx::Viewport& b) {
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height &&
           a.minDepth == b.minDepth && a.maxDepth == b.maxDepth;
}

// A pass layout "forward" with phase "default" and subpass stage "gbuffer", a second pass
// layout "shadow" with its own "default" phase, and one known descriptor, "albedoMap".
class RasterBuilders : public ::testing::Test {
protected:
    // Parents come before children, since each add call takes the parent's id; kNullVertex makes a
    // root. Both pass layouts own a phase called "default", so a lookup that ignored the pass
    // layout would return the wrong phase id and the queue test would notice.
    void SetUp() override {
        forward = layout.addStage(str("forward"), 0, {}, LayoutStage{}, kNullVertex);
        forwardPhase = layout.addPhase(str("default"), 0, {}, LayoutPhase{}, forward);
        gbuffer = layout.addStage(str("gbuffer"), 0, {}, LayoutStage{}, forward);
        shadow = layout.addStage(str("shadow"), 0, {}, LayoutStage{}, kNullVertex);
        shadowPhase = layout.addPhase(str("default"), 0, {}, LayoutPhase{}, shadow);
        layout.descriptorIds.emplace(str("albedoMap"), kAlbedoID);
    }

    // Asks the pipeline on each call instead of keeping a reference, so a test that starts a new
    // setup reads whatever graph the pipeline then holds.
    RenderGraph& graph() { return pipe.renderGraph(); }

    // Adds a top-level raster pass named "forward" with the layout of the same name and returns a
    // builder for it. The size is set before the record is moved into the graph, because the
    // subpasses added later take their viewport from it.
    std::unique_ptr<RenderPassBuilder> makePass(uint32_t width = 64, uint32_t height = 32) {
        RasterPass pass;
        pass.width = width;
        pass.height = height;
        // The InOrder variant also enters the vertex in the graph's sorted pass list. Subpasses
        // and queues must stay out of that list, which two tests below check.
        const auto v =
            addPassVertexInOrder("forward", "forward", std::move(pass), kNullVertex, graph());
        return std::make_unique<NativeRenderPassBuilder>(&pipe, &graph(), v, &layout, forward);
    }

    // A multisample pass with its implicit subpass, as the pipeline adds them.
    std::unique_ptr<NativeMultisampleRenderPassBuilder> makeMultisamplePass() {
        // Sample count 4 is set on the pass here and again on its subpass below, because the two
        // are separate records.
        RasterPass pass;
        pass.width = 80;
        pass.height = 60;
        pass.count = 4;
        const auto v =
            addPassVertexInOrder("msaa", "forward", std::move(pass), kNullVertex, graph());
        RasterSubpass subpass;
        // The table entry inside the pass has to exist first: its index becomes the subpassID that
        // ties the subpass vertex to that entry. This is the first entry of a new pass, so the
        // index is 0.
        subpass.subpassID = addSubpassTableEntry("", graph().get<RasterPass>(v).subpassGraph);
        subpass.count = 4;
        const auto s = addPassVertex("", "", std::move(subpass), v, graph());
        // This builder is given two vertices, the pass v and its subpass s, each followed or
        // preceded by a layout id. Both use the forward layout because the implicit subpass has an
        // empty name and no layout stage of its own.
        return std::make_unique<NativeMultisampleRenderPassBuilder>(&pipe, &graph(), v, &layout,
                                                                    forward, s, forward);
    }

    // The interface type does not expose the vertex id, so the cast goes across to the native base
    // class. The argument must point to a builder that derives from NativeRenderNode, as the
    // builders made in these tests do.
    static uint32_t idOf(const Setter* builder) {
        return dynamic_cast<const NativeRenderNode*>(builder)->nodeID;
    }
    // For a pass or subpass builder this is a stage id in the layout graph; for a queue builder it
    // is the phase id.
    static uint32_t layoutOf(const Setter* builder) {
        return dynamic_cast<const NativeSetter*>(builder)->layoutID;
    }

    // The value just has to agree between the layout's descriptor table and the key looked up in
    // the sampler map.
    static constexpr uint32_t kAlbedoID = 7;
    // Builders are handed the addresses of the pipeline and the layout. As fixture members, both
    // outlive the builders that a test body holds in local variables.
    NativePipeline pipe{ksstd::pmr::get_default_resource()};
    LayoutGraph layout;
    uint32_t forward{0};
    uint32_t forwardPhase{0};
    uint32_t gbuffer{0};
    uint32_t shadow{0};
    uint32_t shadowPhase{0};
};

// ---- attachments -----------------------------------------------------------------------------

TEST_F(RasterBuilders, PassAttachmentsKeepTheFirstViewAndCountSlotsInCallOrder) {
    auto pass = makePass();
    pass->addRenderTarget("C");
    pass->addRenderTarget("C", gfx::LoadOp::LOAD, gfx::StoreOp::DISCARD, kRed); // dropped
    pass->addRenderTarget("B");
    pass->addDepthStencil("A");
    // Differs from the first call in its operations and clear values. The expected clear colour of
    // A, {1, 0, 0, 0}, belongs to the first call, so neither 0.5 nor 3 may show up in it.
    pass->addDepthStencil("A", gfx::LoadOp::DISCARD, gfx::StoreOp::DISCARD, 0.5F, 3, 2);

    struct Row {
        const char* name;
        uint32_t slotID;
        uint32_t type;
        uint32_t clearFlags;
        gfx::Color clearColor;
    };
    const Row rows[] = {
        {"C", 0, 0, 1, {}},
        {"B", 1, 0, 1, {}},
        {"A", 2, 1, 6, {1.0F, 0.0F, 0.0F, 0.0F}},
    };
    const auto& views = graph().get<RasterPass>(idOf(pass.get())).attachmentViews;
    // Three views from five calls. The size is asserted first, because a missing name would make
    // the at() lookups below throw.
    ASSERT_EQ(views.size(), 3U);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto& view = views.at(str(row.name));
        EXPECT_EQ(view.slotID, row.slotID);
        // The pass calls name no access type, yet the view has to record 2, the same value the
        // subpass calls in other tests pass explicitly.
        EXPECT_EQ(view.accessType, 2U);
        EXPECT_EQ(view.attachmentType, row.type);
        EXPECT_EQ(view.clearFlags, row.clearFlags);
        EXPECT_TRUE(sameColor(view.clearColor, row.clearColor));
        // These are the operations of the first call, which gave none. The repeats asked for
        // others, so a view that was overwritten would fail here.
        EXPECT_EQ(view.loadOp, 1U);
        EXPECT_EQ(view.storeOp, 0U);
        EXPECT_TRUE(view.slotName.empty());
        EXPECT_TRUE(view.slotName1.empty());
        EXPECT_EQ(view.shaderStageFlags, 0U);
    }
}

// A repeated name in a subpass may still fill in the slot names, unlike a repeat on the pass,
// while access, operations and slot id stay as first recorded. Each change must reach both the
// subpass vertex and its table entry, because the two are separate copies.
TEST_F(RasterBuilders, SubpassAttachmentsMirrorTheTableEntryAndReachThePassOnce) {
    auto pass = makePass();
    std::unique_ptr<RenderSubpassBuilder> first(pass->addRenderSubpass("gbuffer"));
    std::unique_ptr<RenderSubpassBuilder> second(pass->addRenderSubpass("lighting"));
    ASSERT_TRUE(first && second);

    // No slot name is given yet. The view is copied to the pass at this point, which is why the
    // pass is later expected to hold an empty slot name for A even though the subpass learns
    // "albedo".
    first->addRenderTarget("A", 2);
    first->addRenderTarget("A", 0, "albedo", gfx::LoadOp::LOAD); // only the slot name
    first->addRenderTarget("A", 0, "_");                         // keeps "albedo"
    first->addDepthStencil("DS", 2);
    first->addDepthStencil("DS", 0, "depth", "stencil");
    // Both "_" and the empty string mean that no name is given, so "depth" and "stencil" must
    // survive this call.
    first->addDepthStencil("DS", 0, "_", "");
    second->addRenderTarget("B", 2, "light");
    // A is new to this subpass but already known to the pass. The second subpass therefore records
    // its own view with access 0 and slot 1, while the pass keeps the one from the first subpass
    // with access 2 and slot 0.
    second->addRenderTarget("A", 0, "lit");

    auto& g = graph();
    const auto& passRecord = g.get<RasterPass>(idOf(pass.get()));
    const auto& table = passRecord.subpassGraph.subpasses;
    ASSERT_EQ(table.size(), 2U);
    const auto& sub0 = g.get<RasterSubpass>(idOf(first.get()));
    const auto& sub1 = g.get<RasterSubpass>(idOf(second.get()));

    // One loop checks the vertex record and the table entry with the same expectations, so a write
    // that reached just one of them fails.
    for (const auto* views : {&sub0.attachmentViews, &table[0].attachmentViews}) {
        ASSERT_EQ(views->size(), 2U);
        const auto& a = views->at(str("A"));
        EXPECT_EQ(text(a.slotName), "albedo");
        EXPECT_EQ(a.accessType, 2U); // the repeat's access is dropped
        EXPECT_EQ(a.loadOp, 1U);
        EXPECT_EQ(a.slotID, 0U);
        const auto& ds = views->at(str("DS"));
        EXPECT_EQ(text(ds.slotName), "depth");
        EXPECT_EQ(text(ds.slotName1), "stencil");
        EXPECT_EQ(ds.attachmentType, 1U);
        EXPECT_EQ(ds.slotID, 1U);
    }
    for (const auto* views : {&sub1.attachmentViews, &table[1].attachmentViews}) {
        ASSERT_EQ(views->size(), 2U);
        EXPECT_EQ(views->at(str("B")).slotID, 0U); // each subpass counts its own slots
        EXPECT_EQ(views->at(str("A")).slotID, 1U);
        EXPECT_EQ(text(views->at(str("A")).slotName), "lit");
        EXPECT_EQ(views->at(str("A")).accessType, 0U);
    }
    // The pass holds the first subpass's view of A as it first arrived.
    ASSERT_EQ(passRecord.attachmentViews.size(), 3U);
    // The name is still empty because the later "albedo" went to the subpass copies alone.
    const auto& passA = passRecord.attachmentViews.at(str("A"));
    EXPECT_EQ(text(passA.slotName), "");
    EXPECT_EQ(passA.accessType, 2U);
    EXPECT_EQ(passA.slotID, 0U);
    // Slot ids in the pass are copied from the subpass that brought the view, not counted afresh.
    // DS keeps 1 and B keeps 0, so A and B both have slot 0 here.
    EXPECT_EQ(passRecord.attachmentViews.at(str("DS")).slotID, 1U);
    EXPECT_EQ(passRecord.attachmentViews.at(str("B")).slotID, 0U);
    EXPECT_TRUE(passRecord.computeViews.empty());
}

// Calls on a multisample pass builder must write three copies: the implicit subpass vertex, its
// table entry and the pass. The repeated "color" with LOAD must change none of them, so loadOp
// stays 1.
TEST_F(RasterBuilders, MultisamplePassAttachmentsGoToTheImplicitSubpass) {
    auto pass = makeMultisamplePass();
    // Default arguments of a virtual method follow the static type in C++. Calling through the
    // interface makes the short calls below use the defaults it declares.
    MultisampleRenderPassBuilder& builder = *pass;
    builder.addRenderTarget("color");
    builder.addDepthStencil("depth");
    builder.addRenderTarget("color", gfx::LoadOp::LOAD);

    const auto& passRecord = graph().get<RasterPass>(pass->nodeID);
    const auto& subpass = graph().get<RasterSubpass>(pass->subpassNodeID);
    for (const auto* views :
         {&subpass.attachmentViews, &passRecord.subpassGraph.subpasses[0].attachmentViews,
          &passRecord.attachmentViews}) {
        ASSERT_EQ(views->size(), 2U);
        EXPECT_EQ(views->at(str("color")).slotID, 0U);
        EXPECT_EQ(views->at(str("color")).loadOp, 1U);
        EXPECT_EQ(views->at(str("color")).accessType, 2U);
        EXPECT_EQ(views->at(str("depth")).slotID, 1U);
        EXPECT_EQ(views->at(str("depth")).clearFlags, 6U);
    }
}

// ---- views, samplers, stages, material textures ----------------------------------------------

TEST_F(RasterBuilders, ViewsAppendAndSamplersBindOnlyForKnownSlotsOnTheBuildersVertex) {
    auto pass = makePass();
    std::unique_ptr<RenderSubpassBuilder> sub(pass->addRenderSubpass("gbuffer"));
    auto msaa = makeMultisamplePass();
    auto* sampler = reinterpret_cast<gfx::Sampler*>(0x10); // stored, never used
    // A different address from the first, so a sampler bound through the unknown slot cannot pass
    // for the right one.
    auto* other = reinterpret_cast<gfx::Sampler*>(0x20);

    // One kind of builder under test. The lists are the places where its views must appear;
    // untouched is the enclosing pass's own map, which must not grow, or null when the builder
    // writes to the pass itself.
    struct Target {
        const char* label;
        std::function<void(const std::string&, const std::string&, gfx::Sampler*, uint32_t)>
            addTexture;
        std::function<void(const std::string&, AccessType, const std::string&)> addStorage;
        std::vector<const ComputeViewMap*> lists;
        uint32_t samplerVertex;
        const ComputeViewMap* untouched;
    };
    // Pointers into the records are taken after all passes and subpasses have been added, so no
    // later vertex can move what they point to.
    auto& g = graph();
    const auto passID = idOf(pass.get());
    const auto subID = idOf(sub.get());
    const auto& subTable = g.get<RasterPass>(passID).subpassGraph.subpasses[0];
    const auto& msaaTable = g.get<RasterPass>(msaa->nodeID).subpassGraph.subpasses[0];
    std::vector<Target> targets;
    // The generic lambdas adapt each builder's method to one common signature. The pass and the
    // multisample pass go through addStorageBuffer and the subpass through addStorageImage, so
    // both storage calls are covered.
    targets.push_back({"pass",
                       [&](auto&&... a) { pass->addTexture(a...); },
                       [&](auto&&... a) { pass->addStorageBuffer(a...); },
                       {&g.get<RasterPass>(passID).computeViews},
                       passID,
                       nullptr});
    targets.push_back({"subpass",
                       [&](auto&&... a) { sub->addTexture(a...); },
                       [&](auto&&... a) { sub->addStorageImage(a...); },
                       {&subTable.computeViews, &g.get<RasterSubpass>(subID).computeViews},
                       subID,
                       &g.get<RasterPass>(passID).computeViews});
    targets.push_back(
        {"multisample pass",
         [&](auto&&... a) { msaa->addTexture(a...); },
         [&](auto&&... a) { msaa->addStorageBuffer(a...); },
         {&msaaTable.computeViews, &g.get<RasterSubpass>(msaa->subpassNodeID).computeViews},
         msaa->subpassNodeID,
         &g.get<RasterPass>(msaa->nodeID).computeViews});

    for (auto& t : targets) {
        SCOPED_TRACE(t.label);
        // Taken before the calls, so the check at the end of the loop compares growth instead of
        // relying on an empty map.
        const auto passViewsBefore = t.untouched ? t.untouched->size() : 0U;
        t.addTexture(std::string("tex"), std::string("albedoMap"), sampler, 1U);
        t.addTexture(std::string("tex"), std::string("unknownSlot"), other, 0U);
        t.addStorage(std::string("tex"), AccessType{2}, std::string("rw"));
        for (const auto* map : t.lists) {
            const auto& list = map->at(str("tex"));
            ASSERT_EQ(list.size(), 3U);
            EXPECT_EQ(text(list[0].name), "albedoMap");
            // A texture view records access 0, a plain read, whereas the storage view below keeps
            // the access type 2 that its caller passed.
            EXPECT_EQ(list[0].accessType, 0U);
            EXPECT_EQ(list[0].plane, 1U);
            EXPECT_EQ(text(list[1].name), "unknownSlot");
            EXPECT_EQ(text(list[2].name), "rw");
            EXPECT_EQ(list[2].accessType, 2U);
            EXPECT_EQ(list[2].plane, 0U);
            EXPECT_EQ(list[2].clearFlags, 0U);
            EXPECT_EQ(list[2].shaderStageFlags, 0U);
        }
        // Samplers sit in the per-vertex data, keyed by descriptor id and not by name. "albedoMap"
        // maps to id 7 in the layout; "unknownSlot" has no id, so there is no key to store its
        // sampler under.
        const auto& samplers = g.data[t.samplerVertex].samplers;
        ASSERT_EQ(samplers.size(), 1U); // the unknown slot's sampler is dropped
        EXPECT_EQ(samplers.at(kAlbedoID), sampler);
        if (t.untouched) {
            EXPECT_EQ(t.untouched->size(), passViewsBefore);
        }
    }
}

// Every copy of a view takes the graph's resource: a slot name too long for the string's own
// buffer would otherwise take the heap on every frame.
TEST_F(RasterBuilders, RecordedViewsKeepTheirNamesOnTheGraphsResource) {
    // Forty characters are too many for the inline buffer of common string implementations. A
    // copied pmr string takes the default resource and not that of its source, so each stored copy
    // has to be given the graph's resource explicitly.
    const std::string longSlot(40, 's');
    auto pass = makePass();
    std::unique_ptr<RenderSubpassBuilder> sub(pass->addRenderSubpass("gbuffer"));
    pass->addRenderTarget("colour");
    pass->addTexture("tex", longSlot);
    pass->addStorageBuffer("buf", AccessType{2}, longSlot);
    sub->addRenderTarget("subColour", AccessType{2}, longSlot);
    sub->addDepthStencil("subDepth", AccessType{2}, longSlot, longSlot);
    sub->addTexture("subTex", longSlot);

    auto& g = graph();
    // The allocator of the graph's name list gives the resource that every recorded name is
    // compared with.
    auto* const resource = g.names.get_allocator().resource();
    const auto& p = g.get<RasterPass>(idOf(pass.get()));
    const auto& s = g.get<RasterSubpass>(idOf(sub.get()));
    const auto& entry = p.subpassGraph.subpasses.at(0);
    const auto onGraph = [&](const ksstd::pmr::string& name) {
        return name.get_allocator().resource() == resource;
    };
    for (const AttachmentViewMap* views :
         {&p.attachmentViews, &s.attachmentViews, &entry.attachmentViews}) {
        // Without this the loop below would pass on an empty map and prove nothing.
        ASSERT_FALSE(views->empty());
        for (const auto& [name, view] : *views) {
            SCOPED_TRACE(text(name));
            // Checked for empty names as well: "colour" has no slot name, but its string still
            // carries an allocator that a later assignment would use.
            EXPECT_TRUE(onGraph(view.slotName));
            EXPECT_TRUE(onGraph(view.slotName1));
        }
    }
    for (const ComputeViewMap* views : {&p.computeViews, &s.computeViews, &entry.computeViews}) {
        ASSERT_FALSE(views->empty());
        for (const auto& [name, list] : *views) {
            SCOPED_TRACE(text(name));
            for (const ComputeView& view : list) {
                EXPECT_EQ(text(view.name), longSlot);
                EXPECT_TRUE(onGraph(view.name));
            }
        }
    }
    // The loops above look at where the attachment names live, not at what they say, so the
    // content of the second slot name is checked here.
    EXPECT_EQ(text(s.attachmentViews.at(str("subDepth")).slotName1), longSlot);
}

// The stage flags go to the attachment view and to each compute view that carries the given name.
// "color" has one of the former and two of the latter, and all three must receive 0x10, while
// "other" stays at 0.
TEST_F(RasterBuilders, CustomShaderStagesReachTheNamedViewsButNotThePassCopyOfASubpassView) {
    auto pass = makePass();
    std::unique_ptr<RenderSubpassBuilder> sub(pass->addRenderSubpass("gbuffer"));
    pass->addRenderTarget("color");
    pass->addTexture("color", "a");
    pass->addTexture("color", "b");
    pass->addTexture("other", "c");
    pass->setCustomShaderStages("color", gfx::ShaderStageFlagBit::FRAGMENT);
    // No view has this name. The call must return normally and leave the flags set by the line
    // above as they are.
    pass->setCustomShaderStages("missing", gfx::ShaderStageFlagBit::COMPUTE);

    const auto& passRecord = graph().get<RasterPass>(idOf(pass.get()));
    EXPECT_EQ(passRecord.attachmentViews.at(str("color")).shaderStageFlags, 0x10U);
    for (const auto& view : passRecord.computeViews.at(str("color"))) {
        EXPECT_EQ(view.shaderStageFlags, 0x10U);
    }
    EXPECT_EQ(passRecord.computeViews.at(str("other"))[0].shaderStageFlags, 0U);

    // Adds "gb" to the pass as well as to the subpass, which gives the last check of this test a
    // pass copy to look at.
    sub->addRenderTarget("gb", 2);
    sub->addTexture("gb", "x");
    sub->setCustomShaderStages("gb", kVertexFragment);
    const auto& subRecord = graph().get<RasterSubpass>(idOf(sub.get()));
    const auto& entry = passRecord.subpassGraph.subpasses[0];
    for (const auto* record : {&entry.attachmentViews, &subRecord.attachmentViews}) {
        EXPECT_EQ(record->at(str("gb")).shaderStageFlags, 0x11U);
    }
    for (const auto* views : {&entry.computeViews, &subRecord.computeViews}) {
        EXPECT_EQ(views->at(str("gb"))[0].shaderStageFlags, 0x11U);
    }
    // The pass received its copy of "gb" before the flags were set, and setting them through the
    // subpass must not go back and change it.
    EXPECT_EQ(passRecord.attachmentViews.at(str("gb")).shaderStageFlags, 0U);
}

// The second call for "shadowMap" is dropped whole: COMPUTE neither replaces the default 0x11 nor
// is merged into it. "ssao" shows that flags given in a first call are kept.
TEST_F(RasterBuilders, MaterialTexturesKeepTheirFirstFlags) {
    auto pass = makePass();
    pass->addMaterialTexture("shadowMap");
    pass->addMaterialTexture("shadowMap", gfx::ShaderStageFlagBit::COMPUTE);
    pass->addMaterialTexture("ssao", gfx::ShaderStageFlagBit::FRAGMENT);
    const auto& textures = graph().get<RasterPass>(idOf(pass.get())).values32;
    ASSERT_EQ(textures.size(), 2U);
    EXPECT_EQ(textures.at(str("shadowMap")), 0x11U);
    EXPECT_EQ(textures.at(str("ssao")), 0x10U);
}

// ---- resolves, viewport, statistics, version --------------------------------------------------

TEST_F(RasterBuilders, ResolvesRecordTheirFlagsAndModesOnceInEachSubpassCopy) {
    auto pass = makePass();
    std::unique_ptr<MultisampleRenderSubpassBuilder> sub(
        pass->addMultisampleRenderSubpass(4, 0, "gbuffer"));
    auto msaa = makeMultisamplePass();
    using RM = gfx::ResolveMode;
    // Expected flags and modes for one call. For depth-stencil, 2 is set when the first mode is
    // not NONE and 4 when the second is not. NONE with SAMPLE_ZERO gives {4, 0, 1}, MIN with NONE
    // gives {2, 3, 0}, and omitted modes give {6, 1, 1}. The colour resolve gives {1, 2, 0}.
    struct Row {
        uint32_t flags;
        uint32_t mode;
        uint32_t mode1;
    };
    const Row rows[] = {{1, 2, 0}, {4, 0, 1}, {6, 1, 1}, {2, 3, 0}};
    // Exactly one of the two pointers is set. The pass and subpass builders are reached through
    // different interfaces, so the lambdas pick the one that is not null and both get the same
    // four calls.
    const auto run = [&](BasicMultisampleRenderPassBuilder* p, MultisampleRenderSubpassBuilder* s) {
        const auto resolveRT = [&](auto&&... a) {
            p ? p->resolveRenderTarget(a...) : s->resolveRenderTarget(a...);
        };
        const auto resolveDS = [&](auto&&... a) {
            p ? p->resolveDepthStencil(a...) : s->resolveDepthStencil(a...);
        };
        resolveRT("msColor", "color");
        resolveDS("msDepth", "depth", RM::NONE, RM::SAMPLE_ZERO);
        resolveDS("msDepth", "depth");
        resolveDS("msDepth", "depth", RM::MIN, RM::NONE);
    };
    run(nullptr, sub.get());
    run(msaa.get(), nullptr);

    struct Target {
        const char* label;
        uint32_t pass;
        uint32_t subpass;
    };
    const Target targets[] = {{"subpass", idOf(pass.get()), idOf(sub.get())},
                              {"multisample pass", msaa->nodeID, msaa->subpassNodeID}};
    for (const auto& t : targets) {
        SCOPED_TRACE(t.label);
        const auto& own = graph().get<RasterSubpass>(t.subpass).resolvePairs;
        const auto& entry = graph().get<RasterPass>(t.pass).subpassGraph.subpasses[0].resolvePairs;
        for (const auto* pairs : {&own, &entry}) {
            // The size must match before the loop indexes the pairs.
            ASSERT_EQ(pairs->size(), std::size(rows));
            for (size_t i = 0; i != std::size(rows); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ((*pairs)[i].resolveFlags, rows[i].flags);
                EXPECT_EQ((*pairs)[i].mode, rows[i].mode);
                EXPECT_EQ((*pairs)[i].mode1, rows[i].mode1);
            }
        }
        EXPECT_EQ(text(own[0].source), "msColor");
        EXPECT_EQ(text(own[0].target), "color");
    }
}

// For a plain pass or subpass these setters write to the builder's own vertex. For a multisample
// pass they write to the implicit subpass and leave the pass record at its defaults. setVersion
// must leave the version fields alone in both kinds of pass.
TEST_F(RasterBuilders, ViewportAndStatisticsActOnTheBuildersRecordAndVersionOnNothing) {
    auto pass = makePass();
    auto msaa = makeMultisamplePass();
    std::unique_ptr<RenderSubpassBuilder> sub(pass->addRenderSubpass("gbuffer"));
    const gfx::Viewport viewport{1, 2, 30, 40, 0.25F, 0.75F};
    auto& g = graph();
    // Setters must not create vertices; the count is compared again at the end of the test.
    const auto verticesBefore = g.numVertices();

    pass->setViewport(viewport);
    pass->setShowStatistics(true);
    pass->setVersion("v", 7);
    EXPECT_TRUE(pass->getShowStatistics());
    const auto& passRecord = g.get<RasterPass>(idOf(pass.get()));
    EXPECT_TRUE(sameViewport(passRecord.viewport, viewport));
    EXPECT_TRUE(passRecord.showStatistics);
    EXPECT_TRUE(passRecord.versionName.empty());
    EXPECT_EQ(passRecord.version, 0U);

    sub->setViewport(viewport);
    sub->setShowStatistics(true);
    EXPECT_TRUE(sub->getShowStatistics());
    EXPECT_TRUE(sameViewport(g.get<RasterSubpass>(idOf(sub.get())).viewport, viewport));

    msaa->setViewport(viewport);
    msaa->setShowStatistics(true);
    msaa->setVersion("v", 9);
    EXPECT_TRUE(msaa->getShowStatistics());
    const auto& implicit = g.get<RasterSubpass>(msaa->subpassNodeID);
    EXPECT_TRUE(sameViewport(implicit.viewport, viewport));
    EXPECT_TRUE(implicit.showStatistics);
    const auto& msaaPass = g.get<RasterPass>(msaa->nodeID);
    // The pass still has a default viewport and no statistics flag, which shows that the calls
    // above went to the implicit subpass alone.
    EXPECT_TRUE(sameViewport(msaaPass.viewport, gfx::Viewport{}));
    EXPECT_FALSE(msaaPass.showStatistics);
    EXPECT_EQ(msaaPass.version, 0U);
    EXPECT_EQ(g.numVertices(), verticesBefore);
}

// ---- queues and subpasses ----------------------------------------------------------------------

TEST_F(RasterBuilders, QueuesHangUnderTheBuildersVertexWithThePhaseOfTheirPass) {
    auto pass = makePass();
    // With an empty name the subpass falls back to the pass layout, so its "default" queue must
    // still find the phase of "forward".
    std::unique_ptr<RenderSubpassBuilder> sub(pass->addRenderSubpass(""));
    auto msaa = makeMultisamplePass();
    auto& g = graph();
    // A copy, not a reference, so the comparison at the end can notice vertices added to the list
    // in between.
    const auto orderBefore = g.sortedVertices;

    // The add calls are stored as lambdas and run inside the loop, one queue per step, because the
    // check on the parent's last child depends on that order.
    struct Row {
        const char* label;
        std::function<RenderQueueBuilder*()> add;
        uint32_t parent;
        const char* name;
        uint32_t hint;
        uint32_t phaseID;
        uint32_t passLayoutID;
    };
    // The first two rows ask for the same phase name but expect different ids: forwardPhase by
    // default and shadowPhase when "shadow" is named. A phase that does not exist still yields a
    // queue, with kNullVertex as its phase.
    const Row rows[] = {
        {"pass defaults", [&] { return pass->addQueue(); }, idOf(pass.get()), "default", 0,
         forwardPhase, kNullVertex},
        {"pass, named pass", [&] { return pass->addQueue(2, "default", "shadow"); },
         idOf(pass.get()), "default", 2, shadowPhase, shadow},
        {"pass, unknown phase", [&] { return pass->addQueue(1, "nope"); }, idOf(pass.get()), "nope",
         1, kNullVertex, kNullVertex},
        {"subpass defaults", [&] { return sub->addQueue(); }, idOf(sub.get()), "default", 0,
         forwardPhase, kNullVertex},
        {"multisample pass", [&] { return msaa->addQueue(3, "default", "shadow"); },
         msaa->subpassNodeID, "default", 3, shadowPhase, shadow},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::unique_ptr<RenderQueueBuilder> queue(row.add());
        ASSERT_NE(dynamic_cast<NativeRenderQueueBuilder*>(queue.get()), nullptr);
        const auto v = idOf(queue.get());
        // The builder carries the phase as its layout id, and the record below must hold the same
        // value.
        EXPECT_EQ(layoutOf(queue.get()), row.phaseID);
        EXPECT_EQ(text(g.names[v]), row.name);
        EXPECT_EQ(text(g.layoutNames[v]), row.name);
        const auto& record = g.get<RenderQueue>(v);
        EXPECT_EQ(record.hint, row.hint);
        EXPECT_EQ(record.phaseID, row.phaseID);
        EXPECT_EQ(record.passLayoutID, row.passLayoutID);
        // A new queue does not inherit the size of its pass: 64 by 32 must not appear here, just a
        // zero-sized viewport with the depth range 0 to 1.
        EXPECT_TRUE(sameViewport(record.viewport, gfx::Viewport{0, 0, 0, 0, 0.0F, 1.0F}));
        EXPECT_EQ(g.objects[v].parents, Ids{row.parent});
        // The link has to exist in both directions, and the newest queue must be the last child.
        EXPECT_EQ(g.objects[row.parent].children.back(), v);
    }
    EXPECT_EQ(g.sortedVertices, orderBefore); // only top-level passes enter the pass list
}

// Raster and compute subpasses draw their ids from one counter in the pass, so creation order
// alone decides: c0 is 0, r1 is 1, c2 is 2, m3 is 3 and r4 is 4. Raster subpasses start with a
// viewport as large as the pass.
TEST_F(RasterBuilders, RenderAndComputeSubpassesShareIdsAndTakeThePassSize) {
    auto pass = makePass(1920, 1080);
    std::unique_ptr<ComputeSubpassBuilder> c0(pass->addComputeSubpass());
    std::unique_ptr<RenderSubpassBuilder> r1(pass->addRenderSubpass("gbuffer"));
    std::unique_ptr<ComputeSubpassBuilder> c2(pass->addComputeSubpass("gbuffer"));
    std::unique_ptr<MultisampleRenderSubpassBuilder> m3(
        pass->addMultisampleRenderSubpass(4, 2, ""));
    std::unique_ptr<RenderSubpassBuilder> r4(pass->addRenderSubpass("unknown"));
    ASSERT_TRUE(c0 && r1 && c2 && m3 && r4);
    ASSERT_NE(dynamic_cast<NativeComputeSubpassBuilder*>(c0.get()), nullptr);
    ASSERT_NE(dynamic_cast<NativeMultisampleRenderSubpassBuilder*>(m3.get()), nullptr);

    auto& g = graph();
    const auto passID = idOf(pass.get());
    const auto& table = g.get<RasterPass>(passID).subpassGraph;
    // Five entries, with compute subpasses included: the table index has to equal the subpassID
    // for either kind.
    ASSERT_EQ(table.subpasses.size(), 5U);
    EXPECT_EQ(text(table.names[1]), "gbuffer");
    EXPECT_EQ(g.get<ComputeSubpass>(idOf(c0.get())).subpassID, 0U);
    EXPECT_EQ(g.get<ComputeSubpass>(idOf(c2.get())).subpassID, 2U);

    // The builder is held as a Setter, a base that the plain and multisample subpass builders
    // share, so one row type serves both. Plain subpasses expect count 1 and quality 0; the
    // multisample one expects the 4 and 2 it was given.
    struct Row {
        const char* label;
        const Setter* builder;
        uint32_t subpassID;
        uint32_t count;
        uint32_t quality;
        uint32_t layoutID;
    };
    // Three ways to resolve a layout: a known stage name gives that stage, an empty name falls
    // back to the pass layout, and an unknown name gives kNullVertex while the subpass is still
    // created.
    const Row rows[] = {
        {"named", r1.get(), 1, 1, 0, gbuffer},
        {"multisample, empty name", m3.get(), 3, 4, 2, forward},
        {"unknown name", r4.get(), 4, 1, 0, kNullVertex},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto v = idOf(row.builder);
        const auto& record = g.get<RasterSubpass>(v);
        EXPECT_EQ(record.subpassID, row.subpassID);
        EXPECT_EQ(record.count, row.count);
        EXPECT_EQ(record.quality, row.quality);
        EXPECT_TRUE(sameViewport(record.viewport, gfx::Viewport{0, 0, 1920, 1080, 0.0F, 1.0F}));
        EXPECT_EQ(layoutOf(row.builder), row.layoutID);
        EXPECT_EQ(g.objects[v].parents, Ids{passID});
    }
    // Compute subpasses resolve their name in the same way as raster ones.
    EXPECT_EQ(layoutOf(c2.get()), gbuffer);
    EXPECT_EQ(g.sortedVertices, Ids{passID});
}

// ---- faults: wrong kinds and stale builders ----------------------------------------------------

// Sizes and flags of every record the raster builders write.
std::string digest(RenderGraph& g) {
    std::string out = std::to_string(g.numVertices());
    for (auto& pass : g.kinds.list<RasterPass>()) {
        out += "|p" + std::to_string(pass.attachmentViews.size()) + "," +
               std::to_string(pass.computeViews.size()) + "," +
               std::to_string(pass.values32.size()) + "," +
               std::to_string(pass.subpassGraph.subpasses.size()) + "," +
               std::to_string(pass.viewport.width) + "," + std::to_string(pass.showStatistics);
        // Table entries are listed apart from the subpass vertices below, so a write that reached
        // one copy and not the other changes the text.
        for (auto& entry : pass.subpassGraph.subpasses) {
            out += "|e" + std::to_string(entry.attachmentViews.size()) + "," +
                   std::to_string(entry.computeViews.size()) + "," +
                   std::to_string(entry.resolvePairs.size());
        }
    }
    for (auto& sub : g.kinds.list<RasterSubpass>()) {
        out += "|s" + std::to_string(sub.attachmentViews.size()) + "," +
               std::to_string(sub.computeViews.size()) + "," +
               std::to_string(sub.resolvePairs.size()) + "," + std::to_string(sub.viewport.width) +
               "," + std::to_string(sub.showStatistics);
    }
    // Covers each vertex, whatever its kind, because samplers are stored in the per-vertex data
    // and not in the pass or subpass record.
    for (const auto& data : g.data) out += "|d" + std::to_string(data.samplers.size());
    return out;
}

// Builders are pointed at vertices of the wrong kind on purpose. Each call must look up all the
// records it needs before it changes the first one; otherwise the exception would leave a
// half-written graph behind.
TEST_F(RasterBuilders, AWrongKindThrowsBadVariantAccessBeforeAnyWrite) {
    auto pass = makePass();
    std::unique_ptr<RenderSubpassBuilder> sub(pass->addRenderSubpass("gbuffer"));
    auto& g = graph();
    const auto passID = idOf(pass.get());
    const auto subID = idOf(sub.get());
    // A compute pass whose child claims to be a raster subpass: the parent check must fail.
    const auto compute = addPassVertexInOrder("cs", "cs", ComputePass{}, kNullVertex, g);
    RasterSubpass orphan;
    // Names entry 0 of a subpass table, but the parent is a compute pass and not a RasterPass, so
    // the lookup of the parent has to throw.
    orphan.subpassID = 0;
    const auto orphanID = addPassVertex("orphan", "orphan", std::move(orphan), compute, g);

    auto* sampler = reinterpret_cast<gfx::Sampler*>(0x10);
    // A pass builder on a subpass vertex, a subpass builder on a pass vertex, a subpass builder
    // whose own kind is right but whose parent is not, and a multisample builder with its two ids
    // swapped.
    NativeRenderPassBuilder passOnSubpass(&pipe, &g, subID, &layout, forward);
    NativeRenderSubpassBuilder subOnPass(&pipe, &g, passID, &layout, forward);
    NativeMultisampleRenderSubpassBuilder subUnderCompute(&pipe, &g, orphanID, &layout, forward);
    NativeMultisampleRenderPassBuilder msaaSwapped(&pipe, &g, subID, &layout, forward, passID,
                                                   forward);
    // Interface references, so that calls which omit arguments use the defaults declared there.
    RenderPassBuilder& p = passOnSubpass;
    RenderSubpassBuilder& s = subOnPass;
    MultisampleRenderSubpassBuilder& u = subUnderCompute;
    MultisampleRenderPassBuilder& m = msaaSwapped;

    // Each entry pairs a label for the failure trace with one call. Calls that would return a
    // builder delete the result, so nothing leaks if one returns instead of throwing.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"pass addRenderTarget", [&] { p.addRenderTarget("A"); }},
        {"pass addDepthStencil", [&] { p.addDepthStencil("D"); }},
        {"pass addTexture", [&] { p.addTexture("T", "albedoMap", sampler); }},
        {"pass addStorageBuffer", [&] { p.addStorageBuffer("S", 2, "s"); }},
        {"pass addStorageImage", [&] { p.addStorageImage("S", 2, "s"); }},
        {"pass addMaterialTexture", [&] { p.addMaterialTexture("M"); }},
        {"pass setCustomShaderStages",
         [&] { p.setCustomShaderStages("A", gfx::ShaderStageFlagBit::ALL); }},
        {"pass setViewport",
         [&] {
             // The width 9 differs from the widths the records start with, so a stored viewport
             // would show up in the digest.
             p.setViewport({0, 0, 9, 9, 0.0F, 1.0F});
         }},
        {"pass showStatistics", [&] { p.setShowStatistics(true); }},
        {"pass addRenderSubpass", [&] { delete p.addRenderSubpass("x"); }},
        {"pass addMultisampleRenderSubpass",
         [&] { delete p.addMultisampleRenderSubpass(4, 0, "x"); }},
        {"pass addComputeSubpass", [&] { delete p.addComputeSubpass("x"); }},
        {"subpass addRenderTarget", [&] { s.addRenderTarget("A", 2); }},
        {"subpass addDepthStencil", [&] { s.addDepthStencil("D", 2); }},
        {"subpass addTexture", [&] { s.addTexture("T", "albedoMap", sampler); }},
        {"subpass addStorageImage", [&] { s.addStorageImage("S", 2, "s"); }},
        {"subpass setViewport",
         [&] {
             s.setViewport({0, 0, 9, 9, 0.0F, 1.0F});
         }},
        {"subpass showStatistics", [&] { s.setShowStatistics(true); }},
        {"subpass setCustomShaderStages",
         [&] { s.setCustomShaderStages("A", gfx::ShaderStageFlagBit::ALL); }},
        {"parent addRenderTarget", [&] { u.addRenderTarget("A", 2); }},
        {"parent addTexture", [&] { u.addTexture("T", "albedoMap", sampler); }},
        {"parent resolveRenderTarget", [&] { u.resolveRenderTarget("a", "b"); }},
        {"parent resolveDepthStencil", [&] { u.resolveDepthStencil("a", "b"); }},
        {"parent setCustomShaderStages",
         [&] { u.setCustomShaderStages("A", gfx::ShaderStageFlagBit::ALL); }},
        {"multisample addRenderTarget", [&] { m.addRenderTarget("A"); }},
        {"multisample addTexture", [&] { m.addTexture("T", "albedoMap", sampler); }},
        {"multisample addStorageBuffer", [&] { m.addStorageBuffer("S", 2, "s"); }},
        {"multisample setViewport",
         [&] {
             m.setViewport({0, 0, 9, 9, 0.0F, 1.0F});
         }},
        {"multisample showStatistics", [&] { m.setShowStatistics(true); }},
        {"multisample resolveRenderTarget", [&] { m.resolveRenderTarget("a", "b"); }},
    };
    // Taken once, before the loop: each call is compared with the same starting state, so a small
    // change cannot slip into a new baseline.
    const auto before = digest(g);
    for (const auto& [label, call] : calls) {
        SCOPED_TRACE(label);
        EXPECT_THROW(call(), boost::variant2::bad_variant_access);
        // The "parent" calls matter most here. Their own vertex has the right kind, so a sampler
        // or view written before the parent is checked would change this text.
        EXPECT_EQ(digest(g), before);
    }
    // Kept out of the table because it returns a value; the cast to void states that the value is
    // dropped on purpose.
    EXPECT_THROW(static_cast<void>(p.getShowStatistics()), boost::variant2::bad_variant_access);

    // addQueue and setVersion look at no kind.
    EXPECT_NO_THROW(p.setVersion("v", 1));
    std::unique_ptr<RenderQueueBuilder> queue;
    // Comes after the loop because it does succeed and adds a vertex, which would change the
    // digest.
    EXPECT_NO_THROW(queue.reset(s.addQueue()));
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(g.objects[idOf(queue.get())].parents, Ids{passID});
}

// Two faults that must be logged and ignored without throwing: a builder used after a new setup
// has begun, and a current builder whose id lies outside the graph. Calls that return something
// must give null, false or an empty name.
TEST_F(RasterBuilders, ABuilderKeptPastItsSetupOrNamingNoVertexLogsAndChangesNothing) {
    auto stalePass = makePass();
    std::unique_ptr<RenderSubpassBuilder> staleSub(stalePass->addRenderSubpass("gbuffer"));
    auto staleMsaa = makeMultisamplePass();
    // Shows that the setters work while the builder is current. It also leaves a name and a custom
    // behaviour behind, which the checks on the fresh pass would find if the old data survived the
    // new setup.
    stalePass->setName("renamed");
    stalePass->setCustomBehavior("custom");
    EXPECT_EQ(stalePass->getName(), "renamed");
    EXPECT_EQ(text(graph().data[idOf(stalePass.get())].custom), "custom");

    // From here on, the three builders made above belong to a past setup.
    pipe.beginSetup();
    // The next setup reuses the same ids: a stale builder must not write into them.
    auto fresh = makePass();
    std::unique_ptr<RenderSubpassBuilder> freshSub(fresh->addRenderSubpass("gbuffer"));
    auto freshMsaa = makeMultisamplePass();
    // The equal ids are what give the test its meaning: a stale builder that was not stopped would
    // find a valid vertex of the right kind and write into it without any error.
    ASSERT_EQ(idOf(fresh.get()), idOf(stalePass.get()));
    ASSERT_EQ(idOf(freshSub.get()), idOf(staleSub.get()));
    ASSERT_EQ(freshMsaa->subpassNodeID, staleMsaa->subpassNodeID);
    auto& g = graph();
    // Taken after the fresh passes exist, since they are the records a stale write would hit.
    const auto before = digest(g);

    struct Row {
        std::function<bool()> call; // true when the call returned a builder or value
        // The operation as the log line spells it, which need not be the method name:
        // setShowStatistics and getShowStatistics both report "showStatistics".
        const char* operation;
    };
    const Row rows[] = {
        {[&] {
             stalePass->addRenderTarget("A");
             return false;
         },
         "addRenderTarget"},
        {[&] {
             stalePass->addTexture("T", "albedoMap", reinterpret_cast<gfx::Sampler*>(0x10));
             return false;
         },
         "addTexture"},
        {[&] {
             stalePass->setViewport({0, 0, 9, 9, 0.0F, 1.0F});
             return false;
         },
         "setViewport"},
        {[&] {
             stalePass->setShowStatistics(true);
             return false;
         },
         "showStatistics"},
        {[&] { return stalePass->getShowStatistics(); }, "showStatistics"},
        {[&] {
             stalePass->setVersion("v", 1);
             return false;
         },
         "setVersion"},
        {[&] {
             stalePass->setName("x");
             return false;
         },
         "setName"},
        {[&] {
             stalePass->setCustomBehavior("x");
             return false;
         },
         "setCustomBehavior"},
        {[&] { return !stalePass->getName().empty(); }, "getName"},
        {[&] {
             // The unique_ptr takes over whatever comes back, so a builder returned by mistake is
             // freed and reported as a failure.
             std::unique_ptr<RenderQueueBuilder> q(stalePass->addQueue());
             return q != nullptr;
         },
         "addQueue"},
        {[&] {
             std::unique_ptr<RenderSubpassBuilder> b(stalePass->addRenderSubpass("x"));
             return b != nullptr;
         },
         "addRenderSubpass"},
        {[&] {
             std::unique_ptr<MultisampleRenderSubpassBuilder> b(
                 stalePass->addMultisampleRenderSubpass(4, 0, "x"));
             return b != nullptr;
         },
         "addMultisampleRenderSubpass"},
        {[&] {
             std::unique_ptr<ComputeSubpassBuilder> b(stalePass->addComputeSubpass("x"));
             return b != nullptr;
         },
         "addComputeSubpass"},
        {[&] {
             staleSub->addRenderTarget("A", 2);
             return false;
         },
         "addRenderTarget"},
        {[&] {
             staleSub->addStorageBuffer("S", 2, "s");
             return false;
         },
         "addStorageBuffer"},
        {[&] {
             staleSub->setCustomShaderStages("A", gfx::ShaderStageFlagBit::ALL);
             return false;
         },
         "setCustomShaderStages"},
        {[&] {
             std::unique_ptr<RenderQueueBuilder> q(staleSub->addQueue());
             return q != nullptr;
         },
         "addQueue"},
        {[&] {
             static_cast<MultisampleRenderPassBuilder&>(*staleMsaa).addDepthStencil("D");
             return false;
         },
         "addDepthStencil"},
        {[&] {
             staleMsaa->resolveRenderTarget("a", "b");
             return false;
         },
         "resolveRenderTarget"},
        {[&] {
             std::unique_ptr<RenderQueueBuilder> q(
                 static_cast<MultisampleRenderPassBuilder&>(*staleMsaa).addQueue());
             return q != nullptr;
         },
         "addQueue"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.operation);
        // Starts as true so that the check fails if the call is not run at all.
        bool returned = true;
        const auto lines = kstest::captureMarkedLines([&] { returned = row.call(); });
        EXPECT_FALSE(returned);
        // Exactly two lines are expected per call, the position line followed by the error, so a
        // second message from a nested step would fail too.
        EXPECT_EQ(lines, (std::vector<std::string>{
                             kstest::kPositionLine,
                             std::string("[ERROR]: render graph builder kept past its setup: ") +
                                 row.operation + " ignored"}));
        EXPECT_EQ(digest(g), before);
    }
    // The digest holds no names or custom behaviour, so the effect of the stale setName and
    // setCustomBehavior calls is checked directly.
    EXPECT_EQ(text(g.names[idOf(fresh.get())]), "forward");
    EXPECT_TRUE(g.data[idOf(fresh.get())].custom.empty());

    // A current builder whose id names no vertex.
    NativeRenderPassBuilder lost(&pipe, &g, 99, &layout, forward);
    RenderPassBuilder& l = lost;
    // Any non-null value will do: it is not dereferenced, and it lets the check below tell a
    // returned null from a variable that was left unset.
    RenderSubpassBuilder* made = reinterpret_cast<RenderSubpassBuilder*>(1);
    // Both calls are captured together, so the expected lines also fix their order: one position
    // line and one error for each call.
    const auto lines = kstest::captureMarkedLines([&] {
        l.addRenderTarget("A");
        made = l.addRenderSubpass("x");
    });
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  kstest::kPositionLine,
                  "[ERROR]: render graph builder names no vertex (99): addRenderTarget ignored",
                  kstest::kPositionLine,
                  "[ERROR]: render graph builder names no vertex (99): addRenderSubpass ignored"}));
    EXPECT_EQ(digest(g), before);
}

} // namespace

} // namespace raster_builders_test

} // namespace ks::render
