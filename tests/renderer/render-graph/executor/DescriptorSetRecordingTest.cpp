#include "kestrel/renderer/render-graph/executor/PassRecording.h"

#include "tests/renderer/render-graph/PositionLines.h"
#include "tests/renderer/render-graph/executor/PassRecordingFixture.h"

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXTexture.h"

#include "tests/renderer/render-graph/executor/queues/QueueFixture.h"
#include "tests/support/LogLines.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ks::render {
namespace {

using namespace recording; // NOLINT(google-build-using-namespace)
using SetBind = gfx::test::RecordingCommandBuffer::SetBind;

constexpr uint32_t kNone = 0xFFFFFFFFU;

// Descriptor ids of the layouts below.
enum : uint32_t {
    kTex = 1,
    kImage = 2,
    kSampler = 3,
    kStorage = 4,
    kPhaseTex = 5,
    kInput = 6,
    kPlain = 7,
    kFirstTyped = 10, // sampled textures of graphics types 27..32
};

// Stage "forward" (per-pass set):  0 sampled 2-D "tex", 1 storage image "img", 2 sampler,
//   3 storage buffer "buf", 4.. sampled textures of graphics types 27..32.
// Its phase "default" (per-phase set): 0 sampled 2-D "phaseTex".
// Stage "inputs" (per-pass set): 0 input attachment, 1 a plain texture (binds nothing), so the
//   second input attachment has a binding to land on.
class DescriptorSetRecordingTest : public PassRecordingTest {
protected:
    void SetUp() override {
        PassRecordingTest::SetUp();
        if (HasFatalFailure()) return;
        auto& lg = library.layoutGraph;
        forward = 0;
        phase = 1;
        ASSERT_EQ(lg.names.at(forward), "forward");
        ASSERT_EQ(lg.names.at(phase), "default");
        std::vector<DescriptorEntry> typed;
        for (uint32_t type = 27; type != 33; ++type)
            typed.push_back({kFirstTyped + type - 27, type, 1});
        makeSet(forward, UpdateRate::PER_PASS,
                {{DescriptorTypeOrder::SAMPLER_TEXTURE, 0, {{kTex, 28, 1}}},
                 {DescriptorTypeOrder::STORAGE_IMAGE, 1, {{kImage, 28, 1}}},
                 {DescriptorTypeOrder::SAMPLER, 2, {{kSampler, 0, 1}}},
                 {DescriptorTypeOrder::STORAGE_BUFFER, 3, {{kStorage, 0, 1}}},
                 {DescriptorTypeOrder::SAMPLER_TEXTURE, 4, typed}});
        makeSet(phase, UpdateRate::PER_PHASE,
                {{DescriptorTypeOrder::SAMPLER_TEXTURE, 0, {{kPhaseTex, 28, 1}}}});
        inputs = lg.addStage(str("inputs"), 0, {}, LayoutStage{}, kNullVertex);
        makeSet(inputs, UpdateRate::PER_PASS,
                {{DescriptorTypeOrder::INPUT_ATTACHMENT, 0, {{kInput, 28, 1}}},
                 {DescriptorTypeOrder::TEXTURE, 1, {{kPlain, 28, 1}}}});
        for (const auto& [name, id] : {std::pair{"tex", kTex},
                                       {"img", kImage},
                                       {"buf", kStorage},
                                       {"phaseTex", kPhaseTex}}) {
            lg.descriptorIds.emplace(str(name), id);
        }
        // Again, now that the layouts carry sets: the pools follow them.
        ASSERT_TRUE(pipe->activate(nullptr));
        defaults = pipe->context().defaultResources.get();
        ASSERT_NE(defaults, nullptr);
    }

    struct Range {
        DescriptorTypeOrder order;
        uint32_t first;
        std::vector<DescriptorEntry> list;
    };
    void makeSet(uint32_t vertex, UpdateRate rate, const std::vector<Range>& ranges) {
        auto& entry = library.layoutGraph.descriptorSets.at(vertex).try_emplace(rate).first->second;
        for (const auto& r : ranges) addDescriptorRange(entry.layout, r.order, r.first, r.list);
        gfx::DescriptorSetLayoutInfo info;
        fillDescriptorSetLayoutBindings(entry.layout, info);
        entry.setLayout = device.createDescriptorSetLayout(info);
    }

    static ComputeView view(const char* slot, uint32_t access) {
        ComputeView v;
        v.name = slot;
        v.accessType = access;
        return v;
    }

    // An 8 x 8 raster pass drawing into "rt", or a compute pass, of layout "forward" with the
    // given compute views.
    void addPassWithViews(bool raster, const ComputeViewMap& views) {
        if (raster) {
            RasterPass pass;
            pass.width = 8;
            pass.height = 8;
            pass.attachmentViews.emplace(str("rt"), colorView());
            pass.computeViews = views;
            addPassVertexInOrder("pass", "forward", std::move(pass), kNullVertex, graph());
        } else {
            ComputePass pass;
            pass.computeViews = views;
            addPassVertexInOrder("cs", "forward", std::move(pass), kNullVertex, graph());
        }
    }

    // The set binds of one frame; the frame must run to its end.
    std::vector<SetBind> frameBinds() {
        commandBuffer().setBinds.clear();
        frame();
        return commandBuffer().setBinds;
    }

    IntrusivePtr<gfx::Texture> makeTexture() {
        gfx::TextureInfo info;
        info.width = 4;
        info.height = 4;
        info.format = gfx::Format::RGBA8;
        return IntrusivePtr<gfx::Texture>(device.createTexture(info));
    }

    static std::vector<uint32_t> indices(const std::vector<SetBind>& binds) {
        std::vector<uint32_t> out;
        for (const auto& b : binds) out.push_back(b.index);
        return out;
    }

    uint32_t forward{kNone};
    uint32_t phase{kNone};
    uint32_t inputs{kNone};
    const gfx::DefaultResource* defaults{nullptr};
};

// ---- storage images --------------------------------------------------------------------------

// A storage image binds only what the pass declared under its slot; a pass of the same layout
// that declared none holds none, in every frame, although the pools hand the sets around.
TEST_F(DescriptorSetRecordingTest, StorageImagesHoldOnlyWhatTheirPassDeclared) {
    const auto image = pipe->addStorageTexture("image", gfx::Format::RGBA8, 8, 8, 2);
    pipe->addRenderTarget("rt", gfx::Format::RGBA8, 8, 8, 2);
    struct Case {
        const char* what;
        bool raster;
    };
    for (const Case c : {Case{"compute", false}, Case{"raster", true}}) {
        SCOPED_TRACE(c.what);
        pipe->beginSetup();
        for (const bool declares : {true, false}) {
            ComputeViewMap views;
            if (declares) views[str("image")].push_back(view("img", 2));
            addPassWithViews(c.raster, views);
        }
        for (int frame = 0; frame != 3; ++frame) {
            SCOPED_TRACE(frame);
            const auto binds = frameBinds();
            ASSERT_EQ(indices(binds), (std::vector<uint32_t>{0, 0}));
            EXPECT_EQ(binds[0].contents.textures.at(1), resources().textureOf(image));
            EXPECT_EQ(binds[1].contents.textures.at(1), nullptr);
        }
    }
}

// ---- preference order ------------------------------------------------------------------------

// Storage buffers: the declared buffer, else the default one. Sampled textures without a
// source: the default of their graphics type (27 -> 1-D array, 28 -> 2-D, 29 -> 2-D array,
// 30 -> 3-D, 31 -> cube, others none), which the vertex's own texture still beats.
TEST_F(DescriptorSetRecordingTest, StorageBuffersAndTypedDefaults) {
    // A device that can make every default texture.
    device.capabilities().max3DTextureSize = 2;
    device.capabilities().maxArrayTextureLayers = 2;
    pipe->context().defaultResources = std::make_unique<gfx::DefaultResource>(&device);
    defaults = pipe->context().defaultResources.get();
    const auto declared = pipe->addStorageBuffer("declared", gfx::Format::UNKNOWN, 64, 2);
    const auto own = makeTexture();
    for (const bool declares : {true, false}) {
        ComputePass pass;
        if (declares) pass.computeViews[str("declared")].push_back(view("buf", 0));
        const auto v = addPassVertexInOrder("cs", "forward", std::move(pass), kNullVertex, graph());
        graph().data[v].textures.emplace(kFirstTyped + 1, own.get()); // graphics type 28
    }
    const auto binds = frameBinds();
    ASSERT_EQ(indices(binds), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(binds[0].contents.buffers.at(3), resources().bufferOf(declared));
    EXPECT_EQ(binds[1].contents.buffers.at(3), defaults->getBuffer());

    const std::vector<const gfx::Texture*> typed{
        nullptr,
        own.get(), // no 1-D array default
        defaults->getTexture(gfx::TextureType::TEX2D_ARRAY),
        defaults->getTexture(gfx::TextureType::TEX3D),
        defaults->getTexture(gfx::TextureType::CUBE),
        nullptr};
    for (const auto& bind : binds) {
        const auto& textures = bind.contents.textures;
        EXPECT_EQ(std::vector<const gfx::Texture*>(textures.begin() + 4, textures.begin() + 10),
                  typed);
    }
    // Each type has a default of its own.
    EXPECT_NE(typed[2], nullptr);
    EXPECT_NE(typed[2], typed[3]);
    EXPECT_NE(typed[3], typed[4]);
}

// ---- queues ----------------------------------------------------------------------------------

// A queue binds its pass set at 0 and its phase set at 3, both filled from the queue's own data
// and its pass's declared resources (declared first); a queue without a phase gets no set 3.
TEST_F(DescriptorSetRecordingTest, QueueBindsPassSetThenPhaseSetAtThree) {
    const auto declared = addTexture("declared", 8, 1);
    pipe->addRenderTarget("rt", gfx::Format::RGBA8, 8, 8, 2);
    RasterPass pass;
    pass.width = 8;
    pass.height = 8;
    pass.attachmentViews.emplace(str("rt"), colorView());
    pass.computeViews[str("declared")].push_back(view("phaseTex", 0));
    const auto p = addPassVertexInOrder("pass", "forward", std::move(pass), kNullVertex, graph());
    const auto queueData = makeTexture();
    const auto passData = makeTexture();
    graph().data[p].textures.emplace(kTex, passData.get());
    struct Case {
        uint32_t phaseID;
        uint32_t passLayoutID;
    };
    for (const Case c : {Case{phase, forward}, Case{kNone, forward}, Case{phase, kNone}}) {
        RenderQueue queue;
        queue.phaseID = c.phaseID;
        queue.passLayoutID = c.passLayoutID;
        const auto q = addPassVertex("queue", "", queue, p, graph());
        graph().data[q].textures.emplace(kTex, queueData.get());
        graph().data[q].textures.emplace(kPhaseTex, queueData.get());
    }
    const auto binds = frameBinds();
    ASSERT_EQ(indices(binds), (std::vector<uint32_t>{0, 0, 3, 0, 3}));
    const auto* image = resources().textureOf(declared);
    EXPECT_EQ(binds[0].contents.textures.at(0), passData.get()); // the pass's own set
    EXPECT_EQ(binds[1].contents.textures.at(0), queueData.get());
    EXPECT_EQ(binds[2].contents.textures.at(0), image);
    EXPECT_EQ(binds[3].contents.textures.at(0), queueData.get());
    EXPECT_EQ(binds[4].contents.textures.at(0), image);
    EXPECT_NE(binds[1].set, binds[3].set);
    EXPECT_NE(binds[2].set, binds[4].set);
}

// A queue under a compute subpass: the subpass declares nothing the queue could read, so its
// sets take the queue's own data and the defaults; the frame goes on.
TEST_F(DescriptorSetRecordingTest, QueueUnderAComputeSubpassReadsNoDeclaredResource) {
    pipe->addRenderTarget("rt", gfx::Format::RGBA8, 8, 8, 2);
    RasterPass record;
    record.width = 8;
    record.height = 8;
    record.attachmentViews.emplace(str("rt"), colorView());
    const auto p = addPassVertexInOrder("pass", "forward", std::move(record), kNullVertex, graph());
    ComputeSubpass subpass;
    subpass.subpassID = addSubpassTableEntry("cs", graph().get<RasterPass>(p).subpassGraph);
    const auto s = addPassVertex("cs", "forward", std::move(subpass), p, graph());
    RenderQueue queue;
    queue.phaseID = phase;
    queue.passLayoutID = forward;
    const auto q = addPassVertex("queue", "", queue, s, graph());
    const auto own = makeTexture();
    graph().data[q].textures.emplace(kTex, own.get());
    const auto binds = frameBinds();
    ASSERT_EQ(indices(binds), (std::vector<uint32_t>{0, 0, 3}));
    EXPECT_EQ(binds[1].contents.textures.at(0), own.get());
    EXPECT_EQ(binds[1].contents.textures.at(1), nullptr); // no storage image
    EXPECT_EQ(binds[1].contents.buffers.at(3), defaults->getBuffer());
    EXPECT_EQ(binds[2].contents.textures.at(0), defaults->getTexture(gfx::TextureType::TEX2D));
}

// A pass whose layout name names no layout vertex gets no set and says so in one line; the
// frame goes on and the next pass binds its own.
TEST_F(DescriptorSetRecordingTest, LayoutNameNamingNothingBindsNoSetAndSaysItOnce) {
    pipe->addRenderTarget("rt", gfx::Format::RGBA8, 8, 8, 2);
    for (const char* layout : {"nowhere", "forward"}) {
        RasterPass pass;
        pass.width = 8;
        pass.height = 8;
        pass.attachmentViews.emplace(str("rt"), colorView());
        addPassVertexInOrder("pass", layout, std::move(pass), kNullVertex, graph());
    }
    std::vector<SetBind> binds;
    const auto lines = kstest::captureLogLines([&] { binds = frameBinds(); });
    EXPECT_EQ(indices(binds), (std::vector<uint32_t>{0}));
    ASSERT_EQ(lines.size(), 1U) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("\"nowhere\""), std::string::npos) << lines[0];
}

// ---- input attachments -----------------------------------------------------------------------

// Attachments a subpass reads bind at consecutive bindings in slot-name order, not in the
// order of their resource names.
TEST_F(DescriptorSetRecordingTest, InputAttachmentsBindInSlotOrder) {
    const auto first = pipe->addRenderTarget("z", gfx::Format::RGBA8, 8, 8, 2);
    const auto second = pipe->addRenderTarget("a", gfx::Format::RGBA8, 8, 8, 2);
    pipe->addRenderTarget("rt", gfx::Format::RGBA8, 8, 8, 2);
    RasterPass record;
    record.width = 8;
    record.height = 8;
    const auto v = addPassVertexInOrder("pass", "inputs", std::move(record), kNullVertex, graph());
    NativeRenderPassBuilder pass(pipe.get(), &graph(), v, &library.layoutGraph, inputs);
    std::unique_ptr<RenderSubpassBuilder> writes(pass.addRenderSubpass("inputs"));
    std::unique_ptr<RenderSubpassBuilder> reads(pass.addRenderSubpass("inputs"));
    writes->addRenderTarget("z", 2, "z", gfx::LoadOp::CLEAR);
    writes->addRenderTarget("a", 2, "a", gfx::LoadOp::CLEAR);
    reads->addRenderTarget("z", 0, "in0", gfx::LoadOp::LOAD);
    reads->addRenderTarget("a", 0, "in1", gfx::LoadOp::LOAD);
    reads->addRenderTarget("rt", 2, "color", gfx::LoadOp::CLEAR);
    const auto binds = frameBinds();
    // The pass's set, then each subpass's.
    ASSERT_EQ(indices(binds), (std::vector<uint32_t>{0, 0, 0}));
    const auto& textures = binds[2].contents.textures;
    ASSERT_GE(textures.size(), 2U);
    EXPECT_EQ(textures[0], resources().textureOf(first));
    EXPECT_EQ(textures[1], resources().textureOf(second));
    EXPECT_EQ(binds[1].contents.textures[0], nullptr); // the writing subpass reads nothing
}

// A pooled set goes from frame to frame: one that held two input attachments and goes to a
// subpass reading one keeps nothing of the first frame past that subpass's entries.
TEST_F(DescriptorSetRecordingTest, APooledSetHoldsOnlyThisFramesInputAttachments) {
    const auto first = pipe->addRenderTarget("z", gfx::Format::RGBA8, 8, 8, 2);
    const auto second = pipe->addRenderTarget("a", gfx::Format::RGBA8, 8, 8, 2);
    pipe->addRenderTarget("rt", gfx::Format::RGBA8, 8, 8, 2);
    // Frame by frame: the reading subpass reads two attachments, then one; then two again.
    std::vector<std::vector<SetBind>> frames;
    for (const size_t reads : {size_t{2}, size_t{1}, size_t{1}}) {
        SCOPED_TRACE(frames.size());
        pipe->beginSetup();
        RasterPass record;
        record.width = 8;
        record.height = 8;
        const auto v =
            addPassVertexInOrder("pass", "inputs", std::move(record), kNullVertex, graph());
        NativeRenderPassBuilder pass(pipe.get(), &graph(), v, &library.layoutGraph, inputs);
        std::unique_ptr<RenderSubpassBuilder> writer(pass.addRenderSubpass("inputs"));
        std::unique_ptr<RenderSubpassBuilder> reader(pass.addRenderSubpass("inputs"));
        writer->addRenderTarget("z", 2, "z", gfx::LoadOp::CLEAR);
        writer->addRenderTarget("a", 2, "a", gfx::LoadOp::CLEAR);
        reader->addRenderTarget("z", 0, "in0", gfx::LoadOp::LOAD);
        if (reads == 2) reader->addRenderTarget("a", 0, "in1", gfx::LoadOp::LOAD);
        reader->addRenderTarget("rt", 2, "color", gfx::LoadOp::CLEAR);
        frames.push_back(frameBinds());
        const auto& binds = frames.back();
        ASSERT_EQ(indices(binds), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(binds[2].contents.textures.at(0), resources().textureOf(first));
        EXPECT_EQ(binds[2].contents.textures.at(1),
                  reads == 2 ? resources().textureOf(second) : nullptr);
    }
    // The pass's and the writer's sets hold what they held in the first frame, whichever
    // pooled set they were handed, and the last two frames bind alike.
    for (size_t f = 1; f != frames.size(); ++f) {
        for (size_t set = 0; set != 2; ++set) {
            EXPECT_EQ(frames[f][set].contents.textures, frames[0][set].contents.textures)
                << "frame " << f << ", set " << set;
        }
    }
    EXPECT_EQ(frames[2][2].contents.textures, frames[1][2].contents.textures);
}

// ---- slot names from scripts -----------------------------------------------------------------

// A declared resource whose slot names no descriptor binds nothing for it, says so in one
// line, and the frame goes on with the pass's other bindings.
TEST_F(DescriptorSetRecordingTest, UnknownSlotNameBindsNothingAndTheFrameGoesOn) {
    const auto declared = addTexture("declared", 8, 1);
    addTexture("stray", 8, 1);
    pipe->addRenderTarget("rt", gfx::Format::RGBA8, 8, 8, 2);
    for (const bool raster : {false, true}) {
        SCOPED_TRACE(raster ? "raster" : "compute");
        pipe->beginSetup();
        ComputeViewMap views;
        views[str("declared")].push_back(view("tex", 0));
        views[str("stray")].push_back(view("noSuchSlot", 0));
        views[str("stray")].push_back(view("noSuchSlot", 0));
        addPassWithViews(raster, views);
        std::vector<SetBind> binds;
        const auto lines = kstest::captureLogLines([&] { binds = frameBinds(); });
        ASSERT_EQ(indices(binds), (std::vector<uint32_t>{0}));
        EXPECT_EQ(binds[0].contents.textures.at(0), resources().textureOf(declared));
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_NE(lines[0].find("\"noSuchSlot\""), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("aborted"), std::string::npos) << lines[0];
    }
}

// ---- draw sets and the statistics overlay ----------------------------------------------------

// A pass that lays out its set at a layout vertex of a test's choosing.
class LaidOutPass final : public scene::Pass {
public:
    using Pass::Pass;
    void setPassID(uint32_t id) { _passID = id; }
};

// Stages "default" and "forward", each with a per-pass set: 0 sampled "a", 1 sampled "b",
// 2 sampler, 3 storage buffer "buf", 4 uniform block {ks_tint: float4, ks_matProj: mat4},
// 5 storage image "img"; a
// phase "default" under "forward" for the queues. Scenes and cameras come from the queue
// fixture; no model is drawn unless a test places one.
class DrawSetsTest : public kstest::QueueTest {
protected:
    enum : uint32_t {
        kA = 1,
        kB = 2,
        kS = 3,
        kBuf = 4,
        kBlock = 5,
        kImg = 6,
        kTint = 100,
        kMatProj = 101
    };

    void SetUp() override {
        QueueTest::SetUp();
        if (HasFatalFailure()) return;
        auto& lg = library.layoutGraph;
        topDefault = lg.addStage(str("default"), 0, makeSets(), LayoutStage{}, kNullVertex);
        forward = lg.addStage(str("forward"), 0, makeSets(), LayoutStage{}, kNullVertex);
        forwardPhase = lg.addPhase(str("default"), 0, {}, LayoutPhase{}, forward);
        lg.descriptorIds.emplace(str("buf"), kBuf);
        lg.descriptorIds.emplace(str("img"), kImg);
        lg.valueIndex.emplace(str("ks_tint"), kTint);
        lg.valueIndex.emplace(str("ks_matProj"), kMatProj);
        pipe->useProgramLibrary(&library);
        ASSERT_TRUE(pipe->activate(nullptr));
        pipe->addRenderTarget("rt", gfx::Format::RGBA8, 64, 32, 2);
    }
    void TearDown() override {
        if (pipe) pipe->setProfiler(nullptr);
        QueueTest::TearDown();
    }

    DescriptorSetTable makeSets() {
        DescriptorSetTable sets;
        auto& entry = sets.try_emplace(UpdateRate::PER_PASS).first->second;
        auto& layout = entry.layout;
        const auto range = [&](DescriptorTypeOrder order, uint32_t first,
                               const std::vector<DescriptorEntry>& list) {
            addDescriptorRange(layout, order, first, list);
        };
        range(DescriptorTypeOrder::SAMPLER_TEXTURE, 0, {{kA, 28, 1}, {kB, 28, 1}});
        range(DescriptorTypeOrder::SAMPLER, 2, {{kS, 0, 1}});
        range(DescriptorTypeOrder::STORAGE_BUFFER, 3, {{kBuf, 0, 1}});
        range(DescriptorTypeOrder::UNIFORM_BUFFER, 4, {{kBlock, 0, 1}});
        range(DescriptorTypeOrder::STORAGE_IMAGE, 5, {{kImg, 28, 1}});
        gfx::UniformBlock block;
        block.count = 1;
        block.members = {{"ks_tint", gfx::Type::FLOAT4, 1}, {"ks_matProj", gfx::Type::MAT4, 1}};
        layout.uniformBlockMap.emplace(kBlock, block);
        gfx::DescriptorSetLayoutInfo info;
        fillDescriptorSetLayoutBindings(layout, info);
        entry.setLayout = device->createDescriptorSetLayout(info);
        return sets;
    }

    uint32_t addPass(bool statistics = false) {
        RasterPass pass;
        pass.width = 64;
        pass.height = 32;
        pass.showStatistics = statistics;
        pass.attachmentViews.emplace(str("rt"), colorView());
        return addPassVertexInOrder("pass", "forward", std::move(pass), kNullVertex,
                                    pipe->renderGraph());
    }
    uint32_t addQueueAndScene(uint32_t pass, scene::Camera* eye, uint32_t flags = 0) {
        RenderQueue queue;
        queue.phaseID = forwardPhase;
        const auto q = addPassVertex("queue", "", queue, pass, pipe->renderGraph());
        SceneDraw draw;
        draw.scene = renderScene.get();
        draw.camera = eye;
        draw.flags = flags;
        return addPassVertex("scene", "", draw, q, pipe->renderGraph());
    }

    gfx::test::RecordingCommandBuffer& frameBuffer() {
        return static_cast<gfx::test::RecordingCommandBuffer&>(*device->getCommandBuffer());
    }
    std::vector<SetBind> frameBinds(std::vector<scene::Camera*> eyes) {
        frameBuffer().setBinds.clear();
        frameBuffer().commands.clear();
        pipe->render(eyes);
        EXPECT_FALSE(frameBuffer().commands.empty());
        if (!frameBuffer().commands.empty()) {
            EXPECT_EQ(frameBuffer().commands.back(), "end");
        }
        return frameBuffer().setBinds;
    }

    // The uniform block a set held when bound: {tint, matProj}.
    static std::vector<float> block(const SetBind& bind) {
        const auto* buffer =
            dynamic_cast<const gfx::test::RecordingBuffer*>(bind.contents.buffers.at(4));
        EXPECT_NE(buffer, nullptr);
        if (buffer == nullptr || buffer->contents.size() < 80) return {};
        std::vector<float> values(20);
        std::memcpy(values.data(), buffer->contents.data(), 80);
        return values;
    }
    static std::vector<float> floats(const Mat4& m) { return {m.m, m.m + 16}; }
    static void setBytes(BindingData& data, uint32_t id, const std::vector<float>& values) {
        data.constants.assign(id, values.data(), values.size() * sizeof(float));
    }

    IntrusivePtr<gfx::Texture> makeTexture() {
        gfx::TextureInfo info;
        info.width = 4;
        info.height = 4;
        info.format = gfx::Format::RGBA8;
        return IntrusivePtr<gfx::Texture>(device->createTexture(info));
    }

    NativeProgramLibrary library;
    uint32_t topDefault{kNullVertex};
    uint32_t forward{kNullVertex};
    uint32_t forwardPhase{kNullVertex};
};

// A scene's set takes the scene's own textures and constants; a binding or member the scene does
// not set keeps what the pass's set holds, but for the pass's storage image. A user-interface
// scene's overlay set comes from the "default" layout, whose pool made no set this frame:
// nothing to fall back on, so it holds only the scene's own data. Every frame alike, though the
// pools hand the pass's set of one frame to the scene in the next.
TEST_F(DrawSetsTest, DrawSetKeepsThePassSetsBindingsAndOverlayHasNoFallback) {
    const auto declared = pipe->addStorageBuffer("sb", gfx::Format::UNKNOWN, 64, 2);
    const auto image = pipe->addStorageTexture("image", gfx::Format::RGBA8, 8, 8, 2);
    const auto p = addPass();
    auto& g = pipe->renderGraph();
    const auto view = [](const char* slot, uint32_t access) {
        ComputeView v;
        v.name = slot;
        v.accessType = access;
        return v;
    };
    g.get<RasterPass>(p).computeViews[str("sb")].push_back(view("buf", 0));
    g.get<RasterPass>(p).computeViews[str("image")].push_back(view("img", 2));
    const auto s = addQueueAndScene(p, camera, 0x10);
    const auto passA = makeTexture();
    const auto passB = makeTexture();
    const auto sceneB = makeTexture();
    gfx::SamplerInfo pointInfo;
    pointInfo.minFilter = gfx::Filter::POINT;
    gfx::Sampler* point = device->getSampler(pointInfo);
    g.data[p].textures.emplace(kA, passA.get());
    g.data[p].textures.emplace(kB, passB.get());
    g.data[p].samplers.emplace(kS, point);
    setBytes(g.data[p], kTint, {1, 2, 3, 4});
    g.data[s].textures.emplace(kB, sceneB.get());
    std::vector<float> matrix(16);
    for (size_t i = 0; i != 16; ++i) matrix[i] = static_cast<float>(i + 10);
    setBytes(g.data[s], kMatProj, matrix);

    std::vector<float> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const auto concat = [](std::vector<float> a, const std::vector<float>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    for (int frame = 0; frame != 2; ++frame) {
        SCOPED_TRACE(frame);
        const auto binds = frameBinds({camera});
        // The pass's set, the scene's, the overlay's.
        ASSERT_EQ(binds.size(), 3U);
        for (const auto& bind : binds) EXPECT_EQ(bind.index, 0U);
        const auto& pass = binds[0].contents;
        const auto& draw = binds[1].contents;
        const auto& overlay = binds[2].contents;
        EXPECT_EQ(pass.textures.at(0), passA.get());
        EXPECT_EQ(pass.buffers.at(3), pipe->resourceGraph().bufferOf(declared));
        EXPECT_EQ(pass.textures.at(5), pipe->resourceGraph().textureOf(image));
        EXPECT_EQ(block(binds[0]), concat({1, 2, 3, 4}, identity));

        EXPECT_EQ(draw.textures.at(0), passA.get());
        EXPECT_EQ(draw.textures.at(1), sceneB.get());
        EXPECT_EQ(draw.samplers.at(2), point);
        EXPECT_EQ(draw.buffers.at(3), pipe->resourceGraph().bufferOf(declared));
        EXPECT_EQ(draw.textures.at(5), nullptr);
        EXPECT_EQ(block(binds[1]), concat({1, 2, 3, 4}, matrix));

        EXPECT_EQ(overlay.textures.at(0), nullptr);
        EXPECT_EQ(overlay.textures.at(1), sceneB.get());
        EXPECT_EQ(overlay.samplers.at(2), nullptr);
        EXPECT_EQ(overlay.buffers.at(3), nullptr);
        EXPECT_EQ(block(binds[2]), concat({0, 0, 0, 0}, matrix));
    }
}

// The statistics overlay draws last in its pass with the set made for it: the projection of the
// last camera prepared and the defaults elsewhere.
TEST_F(DrawSetsTest, StatisticsOverlayDrawsWithTheLastCamerasProjection) {
    const auto p = addPass(true);
    auto* second = makeCamera();
    camera->setFov(1.0F);
    second->setFov(0.5F);
    for (auto* eye : {camera, second}) {
        eye->update(true);
        addQueueAndScene(p, eye);
    }
    ASSERT_NE(floats(camera->getMatProj()), floats(second->getMatProj()));

    IntrusivePtr<LaidOutPass> overlayPass(new LaidOutPass(root.get()));
    IPassInfoFull description;
    description.program = "p";
    capture([&] { overlayPass->initialize(description); });
    overlayPass->setPassID(topDefault);
    auto* profiler = makeModel({makeSubModel({overlayPass})});
    profiler->setEnabled(true);
    pipe->setProfiler(profiler);

    const auto binds = frameBinds({camera, second});
    const auto& commands = frameBuffer().commands;
    const Commands overlayStream{"setViewport 0,0,64x32",   "setScissor 0,0,64x32",
                                 "bindPipelineState",       "bindDescriptorSet set=0",
                                 "bindDescriptorSet set=1", "bindDescriptorSet set=2",
                                 "bindInputAssembler"};
    ASSERT_GE(commands.size(), overlayStream.size() + 3);
    const auto tail = commands.end() - static_cast<std::ptrdiff_t>(overlayStream.size() + 3);
    EXPECT_EQ(Commands(tail, tail + static_cast<std::ptrdiff_t>(overlayStream.size())),
              overlayStream);
    EXPECT_EQ(commands[commands.size() - 3].rfind("draw ", 0), 0U) << commands[commands.size() - 3];
    EXPECT_EQ(commands[commands.size() - 2], "endRenderPass");

    // Sets: the pass's, each scene's, then the overlay's 0, 1, 2.
    ASSERT_EQ(binds.size(), 6U);
    const auto& statistics = binds[3];
    EXPECT_EQ(statistics.index, 0U);
    EXPECT_EQ(binds[4].set, overlayPass->getDescriptorSet());
    const auto values = block(statistics);
    ASSERT_EQ(values.size(), 20U);
    EXPECT_EQ(std::vector<float>(values.begin(), values.begin() + 4), std::vector<float>(4, 0.0F));
    EXPECT_EQ(std::vector<float>(values.begin() + 4, values.end()), floats(second->getMatProj()));
    const auto* defaults = pipe->context().defaultResources.get();
    EXPECT_EQ(statistics.contents.textures.at(0), defaults->getTexture(gfx::TextureType::TEX2D));
    EXPECT_EQ(statistics.contents.buffers.at(3), defaults->getBuffer());
    EXPECT_EQ(statistics.contents.samplers.at(2), device->getSampler([] {
        gfx::SamplerInfo info;
        info.minFilter = gfx::Filter(2);
        info.magFilter = gfx::Filter(2);
        info.mipFilter = gfx::Filter(0);
        info.addressU = gfx::Address(0);
        info.addressV = gfx::Address(0);
        info.addressW = gfx::Address(0);
        info.cmpFunc = gfx::ComparisonFunc(7);
        return info;
    }()));
}

// A quad or a dispatch naming a pass past its material's passes records nothing and says so in
// one line, not once when its sets are made and again when it would record; the frame goes on.
TEST_F(DrawSetsTest, PassIdsPastTheMaterialsPassesSayItOnce) {
    auto* mat = material(1);
    const auto p = addPass();
    auto& g = pipe->renderGraph();
    RenderQueue queue;
    queue.phaseID = forwardPhase;
    const auto q = addPassVertex("queue", "", queue, p, g);
    QuadDraw quad;
    quad.material = mat;
    quad.passID = 3;
    addPassVertex("quad", "", quad, q, g);
    const auto cs = addPassVertexInOrder("cs", "forward", ComputePass{}, kNullVertex, g);
    ComputeDispatch dispatch;
    dispatch.material = mat;
    dispatch.passID = 2;
    dispatch.threadGroupCountX = 1;
    addPassVertex("dispatch", "", dispatch, cs, g);
    for (int frame = 0; frame != 2; ++frame) {
        SCOPED_TRACE(frame);
        const auto lines = kstest::markPositions(capture([&] { frameBinds({}); }));
        ASSERT_EQ(lines.size(), 4U) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], kstest::kPositionLine);
        EXPECT_NE(lines[1].find("quad 'quad'"), std::string::npos) << lines[1];
        EXPECT_EQ(lines[2], kstest::kPositionLine);
        EXPECT_NE(lines[3].find("dispatch 'dispatch'"), std::string::npos) << lines[3];
    }
    const auto& commands = frameBuffer().commands;
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "endRenderPass"), 1);
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& c) {
                                return c.rfind("draw", 0) == 0 || c.rfind("dispatch", 0) == 0;
                            }),
              0);
}

// An overlay whose pass lays out no per-pass set is skipped with one line a frame; the pass
// itself records as without the overlay.
TEST_F(DrawSetsTest, StatisticsOverlayWithoutASetIsSkippedWithOneLine) {
    addPass(true);
    IntrusivePtr<LaidOutPass> overlayPass(new LaidOutPass(root.get()));
    IPassInfoFull description;
    description.program = "p";
    capture([&] { overlayPass->initialize(description); });
    overlayPass->setPassID(forwardPhase); // a phase: no per-pass set
    auto* profiler = makeModel({makeSubModel({overlayPass})});
    profiler->setEnabled(true);
    pipe->setProfiler(profiler);
    for (int frame = 0; frame != 2; ++frame) {
        SCOPED_TRACE(frame);
        std::vector<SetBind> binds;
        const auto lines = capture([&] { binds = frameBinds({}); });
        ASSERT_EQ(lines.size(), 1U) << ::testing::PrintToString(lines);
        EXPECT_NE(lines[0].find("\"pass\""), std::string::npos) << lines[0];
        EXPECT_EQ(binds.size(), 1U); // the pass's own set
        const auto& commands = frameBuffer().commands;
        ASSERT_GE(commands.size(), 3U);
        EXPECT_EQ(commands[commands.size() - 3], "bindDescriptorSet set=0");
        EXPECT_EQ(commands[commands.size() - 2], "endRenderPass");
    }
}

} // namespace
} // namespace ks::render
