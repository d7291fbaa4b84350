/*
 * Checks what the native builders' graphs record when run, one table entry at a time. An entry in
 * kCases pairs a function that builds a graph on the fixture with the exact command stream
 * expected from it. The parameterized test builds once and then calls frame() three times,
 * comparing the stream each time and watching the counts of created objects. The pass helpers add
 * vertices to the graph directly and wrap them in builders, so a case can be written without going
 * through the pipeline's own pass calls. RenderPassObjectTest reuses two table entries to inspect
 * the cached render pass, which the stream does not describe.
 */
#include "kestrel/renderer/pipeline/custom/NativeBuilders.h"

#include "tests/renderer/pipeline/custom/PassRecordingFixture.h"

#include "kestrel/renderer/pipeline/custom/NativePipelineTypes.h"

#include "kestrel/renderer/gfx-base/GFXFramebuffer.h"
#include "kestrel/renderer/gfx-base/GFXRenderPass.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ks::render {
namespace {

using namespace recording; // NOLINT(google-build-using-namespace)

// Access value for targets and images that a pass writes; the one target that is read back passes
// 0 instead.
constexpr uint32_t kWrite = 2;
constexpr uint32_t kTargetFlags = 0x358;

// A behaviour that records a marker viewport in place of the vertex's own steps.
class MarkerBehavior final : public CustomBehavior {
public:
    // Keeps a bare pointer, so the command buffer has to outlive the behaviour.
    explicit MarkerBehavior(gfx::CommandBuffer* commandBuffer) : _commandBuffer(commandBuffer) {}
    // begin and end record different numbers, so the stream tells the two calls apart and shows
    // their order.
    void begin(const std::shared_ptr<CustomBehavior>& /*context*/, uint32_t /*vertex*/) override {
        _commandBuffer->setViewport({1, 2, 3, 4, 0.0F, 1.0F});
    }
    void end(const std::shared_ptr<CustomBehavior>& /*context*/, uint32_t /*vertex*/) override {
        _commandBuffer->setViewport({5, 6, 7, 8, 0.0F, 1.0F});
    }

private:
    gfx::CommandBuffer* _commandBuffer;
};

// Declared ahead because StreamCase's function takes the fixture, while the fixture names
// StreamCase as its parameter type.
class FrameStreamsTest;

// One graph and its expected stream. The text in `what` also becomes the test's name, so it must
// be unique in the table and hold only letters, digits and spaces.
struct StreamCase {
    const char* what;
    std::function<void(FrameStreamsTest&)> build;
    Commands stream;
};

// Small graphs made through the native builders; each frame's stream is compared whole, and a
// second identical frame records the same stream and creates no graphics object.
class FrameStreamsTest : public PassRecordingTest,
                         public ::testing::WithParamInterface<StreamCase> {
public:
    using PassRecordingTest::addTexture;
    using PassRecordingTest::commandBuffer;
    using PassRecordingTest::pipe;

    void SetUp() override {
        PassRecordingTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it is tested here
        // before the library is touched.
        if (HasFatalFailure()) return;
        auto& lg = library.layoutGraph;
        forward = locate(lg, "forward");
        // The subpass case asks for this stage by name, and the compute case binds its image to
        // the "img" descriptor added below; both must exist before a case builds.
        gbuffer = lg.addStage(str("gbuffer"), 0, {}, LayoutStage{}, forward);
        lg.descriptorIds.emplace(str("img"), 9U);
    }

    // Linear search over the vertex names: the first match wins, and kNullVertex is returned when
    // there is none.
    static uint32_t locate(const LayoutGraph& lg, const char* name) {
        for (uint32_t v = 0; v != lg.names.size(); ++v) {
            if (lg.names[v] == name) return v;
        }
        return kNullVertex;
    }

    // The size is set before the pass is moved into the graph. The builder gets the vertex index
    // and pointers to the fixture's graph and layout, so it is only usable while the fixture
    // lives.
    std::unique_ptr<RenderPassBuilder> rasterPass(uint32_t width, uint32_t height) {
        RasterPass pass;
        pass.width = width;
        pass.height = height;
        const auto v =
            addPassVertexInOrder("pass", "forward", std::move(pass), kNullVertex, graph());
        return std::make_unique<NativeRenderPassBuilder>(pipe.get(), &graph(), v,
                                                         &library.layoutGraph, forward);
    }

    // A multisample pass with its implicit subpass, as the pipeline adds them.
    std::unique_ptr<MultisampleRenderPassBuilder> multisamplePass(uint32_t width, uint32_t height) {
        RasterPass pass;
        pass.width = width;
        pass.height = height;
        // The pass and its subpass both carry 4 samples, matching the X4 texture the resolve case
        // draws into.
        pass.count = 4;
        const auto v =
            addPassVertexInOrder("msaa", "forward", std::move(pass), kNullVertex, graph());
        RasterSubpass subpass;
        // The pass vertex has to exist first: the subpass takes its ID from a table inside that
        // pass, then joins the graph as a child of v.
        subpass.subpassID = addSubpassTableEntry("", graph().get<RasterPass>(v).subpassGraph);
        subpass.count = 4;
        const auto s = addPassVertex("", "", std::move(subpass), v, graph());
        return std::make_unique<NativeMultisampleRenderPassBuilder>(
            pipe.get(), &graph(), v, &library.layoutGraph, forward, s, forward);
    }

    std::unique_ptr<ComputePassBuilder> computePass() {
        const auto v = addPassVertexInOrder("cs", "forward", ComputePass{}, kNullVertex, graph());
        return std::make_unique<NativeComputePassBuilder>(pipe.get(), &graph(), v,
                                                          &library.layoutGraph, forward);
    }

    // Barrier objects are counted apart because they are the only kind the second frame may still
    // create.
    uint32_t createdBarriers() const {
        return device.createdCount(gfx::ObjectType::GENERAL_BARRIER) +
               device.createdCount(gfx::ObjectType::TEXTURE_BARRIER) +
               device.createdCount(gfx::ObjectType::BUFFER_BARRIER);
    }

    uint32_t forward{kNullVertex};
    uint32_t gbuffer{kNullVertex};
};

// Has to stay above kCases: both are initialized at run time, in the order they are written, and
// the table copies this string.
const std::string kPass64 = "beginRenderPass area=0,0,64x32 depth=0.000000 stencil=0 secondaries=0";

TEST_P(FrameStreamsTest, RecordsItsStreamAndRepeatsWithoutNewObjects) {
    // The graph is built a single time; the frames below all run that same graph.
    GetParam().build(*this);
    EXPECT_EQ(frame(), GetParam().stream);
    // The first frame's barriers leave the initial state; the second frame's leave the first
    // frame's last access, so only barrier objects may be new once. From then on nothing is.
    const auto created = createdTotal();
    const auto barriers = createdBarriers();
    EXPECT_EQ(frame(), GetParam().stream);
    // Compares the objects that are not barriers. If frame one made 7 objects, 3 of them barriers,
    // and frame two added 2 more barriers, the sums are 9 - 5 and 7 - 3, both 4, and the check
    // passes; one new framebuffer would make it 5.
    EXPECT_EQ(createdTotal() - createdBarriers(), created - barriers);
    const auto steady = createdTotal();
    EXPECT_EQ(frame(), GetParam().stream);
    // The third frame is held to the full total, barriers included.
    EXPECT_EQ(createdTotal(), steady);
}

// RenderPassObjectTest picks entries 1 and 2 by index, so add new cases at the end or adjust those
// indices.
const StreamCase kCases[] = {
    {"pass and queue",
     [](FrameStreamsTest& t) {
         t.pipe->addRenderTarget("rt", gfx::Format::RGBA8, 64, 32, 2);
         auto pass = t.rasterPass(64, 32);
         pass->addRenderTarget("rt");
         std::unique_ptr<RenderQueueBuilder> queue(pass->addQueue());
         // The queue's viewport shows up as the 16x8 line, and the pass's 64x32 is expected again
         // after it, so a queue's viewport must not leak past the queue.
         queue->setViewport({0, 0, 16, 8, 0.0F, 1.0F});
     },
     {kPass64, "setViewport 0,0,64x32", "setViewport 0,0,16x8", "setViewport 0,0,64x32",
      "endRenderPass"}},
    {"multisample with resolve",
     [](FrameStreamsTest& t) {
         t.pipe->addRenderTarget("rt", gfx::Format::RGBA8, 64, 32, 2);
         t.pipe->addTexture("ms", gfx::TextureType::TEX2D, gfx::Format::RGBA8, 64, 32, 1, 1, 1,
                            gfx::SampleCount::X4, kTargetFlags, 2);
         auto pass = t.multisamplePass(64, 32);
         pass->addRenderTarget("ms");
         pass->resolveRenderTarget("ms", "rt");
     },
     {kPass64, "setViewport 0,0,64x32", "endRenderPass"}},
    {"two subpasses",
     [](FrameStreamsTest& t) {
         t.pipe->addRenderTarget("rt", gfx::Format::RGBA8, 64, 32, 2);
         t.pipe->addRenderTarget("gb", gfx::Format::RGBA8, 64, 32, 2);
         auto pass = t.rasterPass(64, 32);
         std::unique_ptr<RenderSubpassBuilder> first(pass->addRenderSubpass("gbuffer"));
         std::unique_ptr<RenderSubpassBuilder> second(pass->addRenderSubpass("gbuffer"));
         first->addRenderTarget("gb", kWrite, "albedo");
         // Loads what the first subpass wrote to "gb" instead of clearing it. Two subpasses give a
         // single nextSubpass, as the first one starts with the render pass.
         second->addRenderTarget("gb", 0, "albedo", gfx::LoadOp::LOAD);
         second->addRenderTarget("rt", kWrite, "color");
     },
     {kPass64, "setViewport 0,0,64x32", "nextSubpass", "endRenderPass"}},
    {"compute with a dispatch",
     [](FrameStreamsTest& t) {
         t.pipe->addStorageTexture("st", gfx::Format::RGBA8, 16, 16, 2);
         auto pass = t.computePass();
         // The last name must match the descriptor that SetUp registers. The dispatch below adds
         // no line to the expected stream, which holds the image's barrier alone.
         pass->addStorageImage("st", kWrite, "img");
         std::unique_ptr<ComputeQueueBuilder> queue(pass->addQueue());
         queue->addDispatch(4, 4, 1);
     },
     {"pipelineBarrier general=0 buffers=0 textures=1"}},
    {"copy and upload",
     [](FrameStreamsTest& t) {
         t.addTexture("src", 8, 1);
         t.addTexture("dst", 8, 1);
         t.pipe->addBuffer("buf", 64, 0x4, 2);
         ksstd::pmr::vector<CopyPair> copies;
         // Both textures change state for the copy, which gives textures=2 in one barrier ahead of
         // copyTexture.
         copies.push_back({str("src"), str("dst"), 1, 1, 0, 0, 0, 0, 0, 0});
         t.pipe->addCopyPass(copies);
         ksstd::pmr::vector<UploadPair> uploads(1);
         // The recorded update is the 32 of the source, not the 64 the buffer was added with.
         uploads[0].source.assign(32, 3);
         uploads[0].target = "buf";
         t.pipe->addUploadPass(uploads);
     },
     {"pipelineBarrier general=0 buffers=0 textures=2", "copyTexture 1",
      "pipelineBarrier general=0 buffers=1 textures=0", "updateBuffer 32"}},
    {"custom behaviour",
     [](FrameStreamsTest& t) {
         // Stored under the name that setCustomBehavior gives below. The behaviour replaces the
         // whole pass, so neither beginRenderPass nor endRenderPass is expected.
         t.pipe->customBehaviors.renderPassBehaviors.emplace(
             str("marker"), std::make_shared<MarkerBehavior>(&t.commandBuffer()));
         t.pipe->addRenderTarget("rt", gfx::Format::RGBA8, 64, 32, 2);
         auto pass = t.rasterPass(64, 32);
         pass->addRenderTarget("rt");
         pass->setCustomBehavior("marker");
     },
     {"setViewport 1,2,3x4", "setViewport 5,6,7x8"}},
};
INSTANTIATE_TEST_SUITE_P(Graphs, FrameStreamsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "two subpasses" becomes "two_subpasses".
                             std::string name = info.param.what;
                             for (auto& ch : name) {
                                 if (ch == ' ') ch = '_';
                             }
                             return name;
                         });

// The stream of a multisample pass looks like any pass: the resolve and the subpasses live in
// the cached render pass, so the object is checked too.
class RenderPassObjectTest : public FrameStreamsTest {};

// A plain TEST_F has no parameter, so GetParam() cannot be used here and the graphs are taken from
// the table.
TEST_F(RenderPassObjectTest, CarriesTheResolveAndTheSubpasses) {
    const auto& multisample = kCases[1];
    const auto& subpasses = kCases[2];
    struct Case {
        const StreamCase& graph;
        size_t subpassCount;
        bool resolved;
    };
    for (const Case& c : {Case{multisample, 1, true}, Case{subpasses, 2, false}}) {
        SCOPED_TRACE(c.graph.what);
        // Starts a fresh graph and empties the render pass cache, so the one entry found after the
        // frame belongs to this case and not to the previous one.
        pipe->beginSetup();
        resources().renderPasses.clear();
        c.graph.build(*this);
        frame();
        ASSERT_EQ(resources().renderPasses.size(), 1U);
        const auto* renderPass = resources().renderPasses.begin()->second.renderPass.get();
        ASSERT_NE(renderPass, nullptr);
        const auto& attachments = renderPass->getColorAttachments();
        const auto& subs = renderPass->getSubpasses();
        ASSERT_EQ(subs.size(), c.subpassCount);
        // Two in both cases: "ms" and "rt", then "gb" and "rt". "gb" counts once although both
        // subpasses use it.
        ASSERT_EQ(attachments.size(), 2U);
        if (!c.resolved) {
            for (const auto& sub : subs) EXPECT_TRUE(sub.resolves.empty());
            continue;
        }
        // The sub-pass draws into the 4-sample target and resolves into the single-sample one.
        ASSERT_EQ(subs[0].colors.size(), 1U);
        ASSERT_EQ(subs[0].resolves.size(), 1U);
        // Colours and resolves are indices into the attachment list, so their range is asserted
        // before they are used to look up sample counts.
        ASSERT_LT(subs[0].colors[0], attachments.size());
        ASSERT_LT(subs[0].resolves[0], attachments.size());
        EXPECT_EQ(attachments[subs[0].colors[0]].sampleCount, gfx::SampleCount::X4);
        EXPECT_EQ(attachments[subs[0].resolves[0]].sampleCount, gfx::SampleCount::X1);
    }
}

} // namespace
} // namespace ks::render
