// The bloom and post-process stages of the deferred main flow: the passes, targets and
// attachments they add to the frame graph, and what a whole frame records.

#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/renderer/pipeline/classic/deferred/BloomStage.h"
#include "kestrel/renderer/pipeline/classic/deferred/PostProcessStage.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "tests/renderer/pipeline/classic/deferred/DeferredFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace kstest {
namespace {

using ks::framegraph::FrameGraph;
using ks::framegraph::Handle;
using ks::framegraph::PassRecord;
using ks::framegraph::TargetAttachment;
using ks::framegraph::TextureResource;
using ks::gfx::AccessFlagBit;
using ks::gfx::Format;
using ks::gfx::LoadOp;
using ks::gfx::TextureUsageBit;
using ks::pipeline::BloomStage;
using ks::pipeline::PostProcessStage;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A pass can have no name string, and building a std::string from a null pointer is undefined, so
// such a pass counts as named "".
std::string nameOf(const PassRecord& pass) { return pass.name.str ? pass.name.str : ""; }

// The tests work in two ways. Most call a stage's render directly and look at the passes it added
// to the graph, which needs a reset before the next batch so that names and counts start from
// nothing. The others call deferred->render and look at what the recording device logged for the
// whole frame.
class BloomPostTest : public DeferredTest {
protected:
    void SetUp() override {
        DeferredTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check makePipeline would run on a half-built fixture.
        if (HasFatalFailure()) return;
        makePipeline();
    }
    // An off-screen window of that size, the camera on it, and the pipeline grown to it.
    void useWindow(uint32_t width, uint32_t height) {
        ks::scene::IRenderWindowInfo info;
        info.width = width;
        info.height = height;
        info.renderPassInfo.colorAttachments.resize(1);
        info.renderPassInfo.colorAttachments[0].format = Format::RGBA8;
        // The window goes on the camera before ensureEnoughSize, which is handed the camera and
        // has to see the new size rather than the old one.
        camera->setWindow(root->createWindow(info));
        deferred->ensureEnoughSize({camera.get()});
    }
    // The stage is looked up again at each call, so a test that replaces the pipeline gets the new
    // pipeline's stage and not a stale pointer. The cast is unchecked: the name must belong to a
    // BloomStage.
    BloomStage* bloom() const {
        return static_cast<BloomStage*>(deferred->getRenderstageByName("BloomStage"));
    }
    PostProcessStage* post() const {
        return static_cast<PostProcessStage*>(deferred->getRenderstageByName("PostProcessStage"));
    }
    FrameGraph& graph() const { return deferred->getFrameGraph(); }
    // The handle must have a node in the graph, as the node is dereferenced without a test. The
    // resource behind it may be something other than a texture: the dynamic_cast then gives null
    // and the caller gets a default description.
    const ks::gfx::TextureInfo& textureInfo(Handle handle) const {
        const auto* entry = dynamic_cast<const ks::framegraph::ResourceEntry<TextureResource>*>(
            graph().getResourceNode(handle)->resource);
        // Static because the function returns a reference, which would dangle if it named a local.
        static const ks::gfx::TextureInfo none;
        return entry ? entry->get().getDesc() : none;
    }
    // Unlike textureInfo, this accepts a handle without a node or resource and gives "", so a
    // wrong handle shows up as a name mismatch instead of a crash.
    std::string resourceName(Handle handle) const {
        const auto* node = graph().getResourceNode(handle);
        return node && node->resource && node->resource->name.str ? node->resource->name.str : "";
    }
    std::vector<std::string> passNames() const {
        std::vector<std::string> result;
        for (const auto& pass : graph().getPasses()) result.push_back(nameOf(*pass));
        return result;
    }
    // Gives the first pass of that name, or null. The graph keeps ownership, so read the record
    // before the graph is reset.
    const PassRecord* pass(const std::string& name) const {
        for (const auto& p : graph().getPasses()) {
            if (nameOf(*p) == name) return p.get();
        }
        return nullptr;
    }
    // The names of the resources the pass reads, in order.
    std::vector<std::string> readsOf(const PassRecord& p) const {
        std::vector<std::string> result;
        for (const Handle& h : p.reads) result.push_back(resourceName(h));
        return result;
    }
    // Takes the first 16 bytes the buffer recorded as four floats. A buffer with fewer bytes gives
    // four zeros, so a missing upload fails the comparison for a non-zero parameter without
    // reading past the end.
    std::vector<float> paramsOf(ks::gfx::Buffer* buffer) const {
        const auto& bytes = static_cast<ks::gfx::test::RecordingBuffer*>(buffer)->contents;
        std::vector<float> values(4);
        if (bytes.size() >= 16) std::memcpy(values.data(), bytes.data(), 16);
        return values;
    }
    // Counts the lines that hold the text, not its occurrences: a line that holds it twice adds
    // one.
    size_t countLines(const std::vector<std::string>& lines, const std::string& part) const {
        size_t n = 0;
        for (const std::string& line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
};

// What one pass should look like: its place in the frame, the size of its single colour target,
// and the names of the textures it reads, in order.
struct ExpectedPass {
    std::string name;
    uint16_t insertPoint;
    uint32_t width;
    uint32_t height;
    std::vector<std::string> reads;
};

// With n iterations the chain is a prefilter, n down-samples, n up-samples and a combine, so 2n +
// 2 passes with insert points running on from 350: for n = 2 the combine is at 355, for n = 1 at
// 353. The other textures a pass reads show the order, as each step takes the target of the step
// before, while the prefilter and the combine also read the scene's "outputTexture".
TEST_F(BloomPostTest, BloomChainPassesTargetsAndReads) {
    struct Case {
        uint32_t width, height;
        int32_t iterations;
        std::vector<ExpectedPass> passes;
    };
    // Sizes for 1000 x 600 and n = 2: the prefilter halves to 500 x 300, the down-samples go to
    // 250 x 150 and 125 x 75, and the up-samples climb back to 500 x 300. Width 1001 gives the
    // same row, since 1001 / 2 is 500 in integers. Its combine target is expected at 1000, twice
    // the prefilter's width, and not at 1001.
    const Case cases[] = {
        {1000,
         600,
         2,
         {{"bloomPrefilterPass", 350, 500, 300, {"outputTexture"}},
          {"bloomDownsamplePass0", 351, 250, 150, {"prefilterTex"}},
          {"bloomDownsamplePass1", 352, 125, 75, {"bloomDownsampleTex0"}},
          {"bloomUpsamplePass0", 353, 250, 150, {"bloomDownsampleTex1"}},
          {"bloomUpsamplePass1", 354, 500, 300, {"bloomUpsampleTex0"}},
          {"bloomCombinePass", 355, 1000, 600, {"outputTexture", "bloomUpsampleTex1"}}}},
        {1000,
         600,
         1,
         {{"bloomPrefilterPass", 350, 500, 300, {"outputTexture"}},
          {"bloomDownsamplePass0", 351, 250, 150, {"prefilterTex"}},
          {"bloomUpsamplePass0", 352, 500, 300, {"bloomDownsampleTex0"}},
          {"bloomCombinePass", 353, 1000, 600, {"outputTexture", "bloomUpsampleTex0"}}}},
        // An odd width truncates at each halving.
        {1001,
         600,
         2,
         {{"bloomPrefilterPass", 350, 500, 300, {"outputTexture"}},
          {"bloomDownsamplePass0", 351, 250, 150, {"prefilterTex"}},
          {"bloomDownsamplePass1", 352, 125, 75, {"bloomDownsampleTex0"}},
          {"bloomUpsamplePass0", 353, 250, 150, {"bloomDownsampleTex1"}},
          {"bloomUpsamplePass1", 354, 500, 300, {"bloomUpsampleTex0"}},
          {"bloomCombinePass", 355, 1000, 600, {"outputTexture", "bloomUpsampleTex1"}}}},
    };
    deferred->bloomEnabled = true;
    // The stage adds no pass when nothing was culled into view, so one model is needed for the
    // chain to appear at all.
    cull({model({materialOf({{}})})});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " n=" + std::to_string(c.iterations));
        useWindow(c.width, c.height);
        bloom()->setIterations(c.iterations);
        bloom()->render(camera.get());
        std::vector<std::string> expectedNames;
        for (const ExpectedPass& e : c.passes) expectedNames.push_back(e.name);
        // This has to be fatal: the loop below dereferences pass(e.name), which is null for a name
        // the graph lacks.
        ASSERT_THAT(passNames(), ElementsAreArray(expectedNames));
        for (const ExpectedPass& e : c.passes) {
            SCOPED_TRACE(e.name);
            const PassRecord& p = *pass(e.name);
            EXPECT_EQ(p.insertPoint, e.insertPoint);
            EXPECT_THAT(readsOf(p), ElementsAreArray(e.reads));
            ASSERT_EQ(p.attachments.size(), 1U);
            const TargetAttachment& target = p.attachments[0];
            const ks::gfx::TextureInfo& info = textureInfo(target.textureHandle);
            EXPECT_EQ(info.width, e.width);
            EXPECT_EQ(info.height, e.height);
            EXPECT_EQ(info.format, Format::RGBA16F);
            EXPECT_EQ(info.usage, TextureUsageBit::SAMPLED | TextureUsageBit::COLOR_ATTACHMENT);
            EXPECT_EQ(target.desc.usage, TargetAttachment::Usage::COLOR);
            EXPECT_EQ(target.desc.loadOp, LoadOp::CLEAR);
            // The target is cleared, so nothing written earlier has to be waited for. At the end
            // it must be readable by a fragment shader, because a later pass samples it.
            EXPECT_EQ(target.desc.beginAccesses, AccessFlagBit::NONE);
            EXPECT_EQ(target.desc.endAccesses, AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE);
        }
        // The combine result is published under this blackboard name, which is how the
        // post-process stage can find it without knowing the bloom stage.
        EXPECT_EQ(resourceName(graph().getBlackboard(
                      ks::pipeline::RenderPipeline::fgStrHandleBloomOutTexture)),
                  "combineTex");
        graph().reset();
    }
}

TEST_F(BloomPostTest, BloomAddsNothingWhenOffOrWithoutObjects) {
    struct Case {
        bool enabled;
        bool objects;
        size_t passes;
    };
    // Both conditions are needed. The last row's 6 passes are 2n + 2 for n = 2, the iteration
    // count the stage has when a test sets none.
    const Case cases[] = {{false, true, 0}, {true, false, 0}, {true, true, 6}};
    ks::scene::Model* m = model({materialOf({{}})});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.enabled) + std::to_string(c.objects));
        deferred->bloomEnabled = c.enabled;
        cull(c.objects ? std::vector<ks::scene::Model*>{m} : std::vector<ks::scene::Model*>{});
        bloom()->render(camera.get());
        EXPECT_EQ(graph().getPasses().size(), c.passes);
        graph().reset();
    }
}

// Iterations outside 1 to 6 would read a name at index -1 or past the six buffers and names:
// they are limited when read, and each new bad value is reported once.
TEST_F(BloomPostTest, IterationsAreLimitedWhenRead) {
    struct Case {
        int32_t iterations;
        size_t passes;
        size_t logged;
    };
    // The limited count n gives 2n + 2 passes: 0 and -3 become 1 and give 4, while 9 becomes 6 and
    // gives 14. The order of the rows matters: the valid 6 between the two 9s makes the second 9 a
    // new bad value, so it is reported again.
    const Case cases[] = {{0, 4, 1}, {-3, 4, 1}, {9, 14, 1}, {6, 14, 0}, {9, 14, 1}};
    deferred->bloomEnabled = true;
    cull({model({materialOf({{}})})});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iterations);
        bloom()->setIterations(c.iterations);
        // Rendering twice with the same value shows that the second render stays silent. The reset
        // in between leaves the passes of one render for the count below.
        const std::vector<std::string> lines = capture([&] {
            bloom()->render(camera.get());
            graph().reset();
            bloom()->render(camera.get());
        });
        EXPECT_EQ(countLines(lines, "BloomStage: iterations"), c.logged);
        EXPECT_EQ(graph().getPasses().size(), c.passes);
        EXPECT_EQ(bloom()->getIterations(), c.iterations); // the script's value is kept
        graph().reset();
    }
}

// A texture already on the blackboard under a bloom name gets a new version, not a new texture.
TEST_F(BloomPostTest, BloomWritesNewVersionsOfExistingTextures) {
    deferred->bloomEnabled = true;
    cull({model({materialOf({{}})})});
    struct Data {
        ks::framegraph::TypedHandle<TextureResource> tex[2];
    };
    // The first and the last target of the chain, so reuse is checked at both ends.
    const char* names[] = {"prefilterTex", "combineTex"};
    ks::framegraph::VirtualResource* earlier[2] = {};
    // Stands in for an earlier user of the two names. Its insert point, 300, lies before the bloom
    // passes, which start at 350.
    graph().addPass<Data>(
        300, FrameGraph::internName("earlier"),
        [&](ks::framegraph::GraphPassBuilder& builder, Data& data) {
            for (int k = 0; k < 2; ++k) {
                ks::gfx::TextureInfo info;
                info.width = 8;
                info.height = 8;
                data.tex[k] =
                    builder.create<TextureResource>(FrameGraph::internName(names[k]), info);
                // A write returns a new handle, and that one must go on the blackboard for later
                // passes to build on. The resource pointer is kept for the comparison because it
                // stays the same across versions while the handle changes.
                data.tex[k] = builder.write(data.tex[k], TargetAttachment::Descriptor());
                builder.storeBlackboard(FrameGraph::internName(names[k]), data.tex[k]);
                earlier[k] = graph().getResourceNode(data.tex[k])->resource;
            }
        },
        [](const Data&, const ks::framegraph::PassResources&) {});
    // Counted after the pass above, so the two textures it made are already included. If bloom
    // made its own instead of reusing them, the count would grow by 7 and not by 5.
    const size_t resources = graph().getVirtualResources().size();
    bloom()->render(camera.get());
    const PassRecord* writers[2] = {pass("bloomPrefilterPass"), pass("bloomCombinePass")};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(names[k]);
        ASSERT_NE(writers[k], nullptr);
        const auto* node = graph().getResourceNode(writers[k]->attachments[0].textureHandle);
        EXPECT_EQ(node->resource, earlier[k]);
        EXPECT_GT(node->version, 1U);
    }
    // Only the four down- and up-sample textures are new ("outputTexture" is made too).
    EXPECT_EQ(graph().getVirtualResources().size(), resources + 5);
    graph().reset();
}

// A bloom effect shorter than the chain needs gives no bloom pass, reported once.
TEST_F(BloomPostTest, ShortBloomEffectAddsNoPass) {
    // The deferred pipeline leaves the root before its effects are removed and registered again,
    // and makePipeline then builds a new one on the shortened set. That build has a capture of its
    // own, so what it logs is not counted below.
    root->setRenderPipeline(new TestPipeline());
    removeDeferredEffects(deferredEffects);
    deferredEffects = registerDeferredEffects(*programLib, 7);
    capture([&] { makePipeline(); });
    deferred->bloomEnabled = true;
    cull({model({materialOf({{}})})});
    // Both renders must add nothing, and the single line counted below shows that the second one
    // did not repeat the report.
    const std::vector<std::string> lines = capture([&] {
        bloom()->render(camera.get());
        bloom()->render(camera.get());
    });
    EXPECT_TRUE(graph().getPasses().empty());
    EXPECT_EQ(countLines(lines, "BloomStage: the bloom material lacks passes"), 1U);
    graph().reset();
}

// A whole frame with bloom on: the fourteen buffers and the sampler are made once, each pass
// uploads its own parameters and draws with a set of its own.
TEST_F(BloomPostTest, BloomFrameUploadsParametersAndBindsEachPassInput) {
    useWindow(1000, 600);
    deferred->bloomEnabled = true;
    bloom()->setThreshold(0.7F);
    bloom()->setIntensity(0.3F);
    // No cull call here, unlike in the tests that run a stage alone: the whole-frame render has to
    // pick the model up itself.
    model({materialOf({{}})});
    capture([&] { deferred->render({camera.get()}); });

    BloomStage* b = bloom();
    ASSERT_NE(b->getPrefilterUBO(), nullptr);
    // The buffers in the order they must be made: prefilter, combine, then a down and up pair for
    // each of six levels, 2 + 6 * 2 = 14. All of them must exist although this frame runs two
    // iterations.
    std::vector<ks::gfx::Buffer*> order = {b->getPrefilterUBO(), b->getCombineUBO()};
    for (uint32_t i = 0; i < 6; ++i) {
        order.push_back(b->getDownsampleUBO(i));
        order.push_back(b->getUpsampleUBO(i));
    }
    for (size_t k = 0; k < order.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_NE(order[k], nullptr);
        EXPECT_EQ(order[k]->getUsage(), ks::gfx::BufferUsageBit::UNIFORM);
        EXPECT_EQ(order[k]->getMemUsage(),
                  ks::gfx::MemoryUsageBit::DEVICE | ks::gfx::MemoryUsageBit::HOST);
        EXPECT_EQ(order[k]->getSize(), 16U);
        EXPECT_EQ(order[k]->getStride(), 1U);
        // Rising object ids pin the order of creation. The first buffer has no predecessor to
        // compare with.
        if (k > 0) {
            EXPECT_LT(order[k - 1]->getObjectID(), order[k]->getObjectID());
        }
    }
    // The threshold sits in the third float and the intensity in the fourth. Down- and up-sample
    // passes get the size of the texture they read, not of their target: down-sample 0 reads the
    // 500 x 300 prefilter result, and up-sample 0 reads the 125 x 75 result of down-sample 1.
    EXPECT_THAT(paramsOf(b->getPrefilterUBO()), ElementsAre(0.0F, 0.0F, 0.7F, 0.0F));
    EXPECT_THAT(paramsOf(b->getDownsampleUBO(0)), ElementsAre(500.0F, 300.0F, 0.0F, 0.0F));
    EXPECT_THAT(paramsOf(b->getDownsampleUBO(1)), ElementsAre(250.0F, 150.0F, 0.0F, 0.0F));
    EXPECT_THAT(paramsOf(b->getUpsampleUBO(0)), ElementsAre(125.0F, 75.0F, 0.0F, 0.0F));
    EXPECT_THAT(paramsOf(b->getUpsampleUBO(1)), ElementsAre(250.0F, 150.0F, 0.0F, 0.0F));
    EXPECT_THAT(paramsOf(b->getCombineUBO()), ElementsAre(0.0F, 0.0F, 0.0F, 0.3F));

    const ks::gfx::SamplerInfo& s = b->getSampler()->getInfo();
    EXPECT_EQ(s.minFilter, ks::gfx::Filter::LINEAR);
    EXPECT_EQ(s.magFilter, ks::gfx::Filter::LINEAR);
    EXPECT_EQ(s.mipFilter, ks::gfx::Filter::NONE);
    EXPECT_EQ(s.addressU, ks::gfx::Address::CLAMP);
    EXPECT_EQ(s.addressV, ks::gfx::Address::CLAMP);
    EXPECT_EQ(s.addressW, ks::gfx::Address::CLAMP);
    EXPECT_EQ(s.cmpFunc, ks::gfx::ComparisonFunc::ALWAYS);

    // The set-1 binds of the frame: lighting, six bloom passes, post-process.
    std::vector<std::string> sets;
    // The prefix keeps sets whose first logged texture is at binding 1, which leaves the six bloom
    // binds: prefilter at index 0, down-samples at 1 and 2, up-samples at 3 and 4, combine at 5.
    // The combine alone reads two textures, so it alone shows binding 2.
    for (const std::string& bound : deviceCommands().boundSetTextures) {
        if (bound.rfind("set=1 textures=1:", 0) == 0) sets.push_back(bound);
    }
    ASSERT_EQ(sets.size(), 6U);
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(sets[k].find(",2:"), std::string::npos) << sets[k];
    EXPECT_NE(sets[5].find(",2:"), std::string::npos) << sets[5];
    // Down-sample 1 and up-sample 0 draw with the same material pass and different inputs.
    EXPECT_NE(sets[2], sets[3]);

    // The buffers and the sampler are made once; destroy releases the buffers.
    ks::gfx::Buffer* first = b->getPrefilterUBO();
    capture([&] { deferred->render({camera.get()}); });
    EXPECT_EQ(b->getPrefilterUBO(), first);
    // After destroy the getters must give null; index 5 is the last level, so a loop that stopped
    // early would show.
    b->destroy();
    EXPECT_EQ(b->getPrefilterUBO(), nullptr);
    EXPECT_EQ(b->getCombineUBO(), nullptr);
    EXPECT_EQ(b->getUpsampleUBO(5), nullptr);
}

// The parameters come from the stage found by name, even when another bloom stage renders.
TEST_F(BloomPostTest, ParametersComeFromTheStageFoundByName) {
    deferred->bloomEnabled = true;
    cull({model({materialOf({{}})})});
    // The stage found by name asks for 1 iteration and the one that renders asks for 3. The 4
    // passes expected below are 2 * 1 + 2; using its own value, the rendering stage would add 8.
    bloom()->setIterations(1);
    IntrusivePtr<BloomStage> other(new BloomStage());
    other->initialize(BloomStage::getInitializeInfo());
    other->activate(deferred.get(), bloom()->getFlow());
    other->setIterations(3);
    other->render(camera.get());
    EXPECT_EQ(graph().getPasses().size(), 4U);
    graph().reset();
    other->destroy();
}

TEST_F(BloomPostTest, BloomClearColourFollowsTheCameraFlag) {
    deferred->bloomEnabled = true;
    cull({model({materialOf({{}})})});
    camera->setClearColor({0.1F, 0.2F, 0.3F, 0.4F});
    struct Case {
        uint32_t flag;
        ks::gfx::Color expected;
    };
    // The rgb is kept from the last colour clear; alpha always follows.
    const Case cases[] = {{0, {0.0F, 0.0F, 0.0F, 0.4F}}, {1, {0.1F, 0.2F, 0.3F, 0.4F}}};
    // The rows depend on their order. With flag 0 first, no colour clear has happened yet, so rgb
    // is still zero; after the flag 1 row it would be 0.1, 0.2, 0.3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        camera->setClearFlag(c.flag);
        bloom()->render(camera.get());
        const ks::gfx::Color& color = pass("bloomPrefilterPass")->attachments[0].desc.clearColor;
        EXPECT_EQ(color.x, c.expected.x);
        EXPECT_EQ(color.y, c.expected.y);
        EXPECT_EQ(color.z, c.expected.z);
        EXPECT_EQ(color.w, c.expected.w);
        graph().reset();
    }
}

// Post-process input, target, depth and present per case.
TEST_F(BloomPostTest, PostPassInputTargetAndLoadOperation) {
    struct Case {
        const char* label;
        bool bloomOn;
        bool runBloom;
        uint32_t clearFlag;
        LoadOp loadOp;
        std::string input;
    };
    // Flag 1 clears the colour, 8 alone discards it, and 0 loads what was there. In 9, which is 8
    // + 1, the colour bit wins. The input is "combineTex" when bloom is on and its passes ran;
    // with bloom on but no passes it falls back to "outputTexture" instead of reading a texture
    // nobody wrote.
    const Case cases[] = {
        {"bloom off", false, false, 1, LoadOp::CLEAR, "outputTexture"},
        {"bloom on", true, true, 8, LoadOp::DISCARD, "combineTex"},
        {"bloom on, no bloom passes", true, false, 0, LoadOp::LOAD, "outputTexture"},
        {"skybox and colour", false, false, 9, LoadOp::CLEAR, "outputTexture"},
    };
    cull({model({materialOf({{}})})});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        deferred->bloomEnabled = c.bloomOn;
        camera->setClearFlag(c.clearFlag);
        // Bloom has to come first, since the post-process stage looks for its result while adding
        // its own pass.
        if (c.runBloom) bloom()->render(camera.get());
        post()->render(camera.get());
        const PassRecord* p = pass("pipelinePostPass");
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->insertPoint, 400);
        EXPECT_THAT(readsOf(*p), ElementsAre(c.input));
        EXPECT_EQ(graph().getBlackboard(ks::pipeline::RenderPipeline::fgStrHandleOutColorTexture),
                  p->reads[0]);
        ASSERT_EQ(p->attachments.size(), 2U);
        const TargetAttachment& color = p->attachments[0];
        EXPECT_EQ(color.desc.loadOp, c.loadOp);
        // The main window has a swapchain.
        EXPECT_EQ(color.desc.beginAccesses, AccessFlagBit::COLOR_ATTACHMENT_WRITE);
        EXPECT_EQ(color.desc.endAccesses, AccessFlagBit::COLOR_ATTACHMENT_WRITE);
        // At scale 1 the present moves the target: the pass renders into the window's texture.
        EXPECT_TRUE(graph().getResourceNode(color.textureHandle)->resource->imported);
        EXPECT_EQ(graph().getBlackboard(FrameGraph::internName("postProcessOutputTexture")),
                  color.textureHandle);

        const TargetAttachment& depth = p->attachments[1];
        EXPECT_EQ(resourceName(depth.textureHandle), "depthTexture");
        EXPECT_EQ(depth.desc.usage, TargetAttachment::Usage::DEPTH_STENCIL);
        // Depth is cleared whatever the camera's flag, even in the row where colour is loaded.
        EXPECT_EQ(depth.desc.loadOp, LoadOp::CLEAR);
        EXPECT_EQ(depth.desc.beginAccesses, AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_WRITE);
        EXPECT_EQ(depth.desc.endAccesses, AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_WRITE);
        EXPECT_EQ(textureInfo(depth.textureHandle).format, Format::DEPTH_STENCIL);

        // The test adds no present itself, so the stage must have added this one after its own
        // pass.
        EXPECT_EQ(nameOf(*graph().getPasses().back()), "Present");
        graph().reset();
    }
}

// At half scale a 1280 x 720 window gets a 640 x 360 copyable target that is copied; an
// off-screen window without a swapchain gets fragment-read accesses.
TEST_F(BloomPostTest, PostPassAtHalfScaleOffScreen) {
    useWindow(1280, 720);
    deferred->setShadingScale(0.5F);
    cull({model({materialOf({{}})})});
    post()->render(camera.get());
    const PassRecord* p = pass("pipelinePostPass");
    ASSERT_NE(p, nullptr);
    const TargetAttachment& color = p->attachments[0];
    EXPECT_EQ(resourceName(color.textureHandle), "postProcessOutputTexture");
    const ks::gfx::TextureInfo& info = textureInfo(color.textureHandle);
    EXPECT_EQ(info.format, Format::RGBA8);
    EXPECT_EQ(info.width, 640U);
    EXPECT_EQ(info.height, 360U);
    EXPECT_EQ(info.usage, TextureUsageBit::COLOR_ATTACHMENT | TextureUsageBit::TRANSFER_SRC);
    EXPECT_EQ(color.desc.beginAccesses, AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE);
    EXPECT_EQ(color.desc.endAccesses, AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE);
    // The 640 x 360 target differs from the window's size, so it stays a texture of the graph and
    // is not replaced by the window's. That is why the frame below needs a blit.
    EXPECT_FALSE(graph().getResourceNode(color.textureHandle)->resource->imported);
    graph().reset();

    // The frame copies the target into the window and samples the input with the point sampler.
    model({materialOf({{}})});
    // Drops earlier blits so that the count below belongs to this frame.
    deviceCommands().blits.clear();
    capture([&] { deferred->render({camera.get()}); });
    ASSERT_EQ(deviceCommands().blits.size(), 1U);
    EXPECT_EQ(deviceCommands().blits[0].dst,
              camera->getWindow()->getFramebuffer()->getColorTextures()[0]);
    EXPECT_EQ(deviceCommands().blits[0].src->getWidth(), 640U);
    ks::scene::Pass* postPass = sceneData()->getPostProcessPass();
    ASSERT_NE(postPass, nullptr);
    ks::gfx::DescriptorSet* set = post()->cameraSet(0, postPass);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->getSampler(0), deferred->getGlobalDSManager()->getPointSampler());
}

// With nothing to draw the pass still clears the target; no post-process draw is recorded.
TEST_F(BloomPostTest, EmptyFrameStillRunsThePostPass) {
    deviceCommands().commands.clear();
    capture([&] { deferred->render({camera.get()}); });
    size_t renderPasses = 0;
    size_t draws = 0;
    // The blank in "draw " keeps out commands whose names merely begin with those letters. The
    // render pass count has a lower bound alone, because other stages of the frame may open passes
    // too.
    for (const std::string& command : deviceCommands().commands) {
        if (command.rfind("beginRenderPass", 0) == 0) ++renderPasses;
        if (command.rfind("draw ", 0) == 0) ++draws;
    }
    EXPECT_GE(renderPasses, 1U);
    EXPECT_EQ(draws, 0U);
}

TEST_F(BloomPostTest, ShortPostProcessEffectAddsNoPass) {
    root->setRenderPipeline(new TestPipeline());
    // The old asset goes before another is registered under the same name. The new one has the
    // program but an empty last list, so its material ends up without a pass.
    ks::EffectAsset::remove(deferredEffects.postProcess.get());
    deferredEffects.postProcess =
        registerDeferredEffect(*programLib, "pipeline/post-process", {postProcessProgram()}, {});
    capture([&] { makePipeline(); });
    const std::vector<std::string> lines = capture([&] {
        post()->render(camera.get());
        post()->render(camera.get());
    });
    EXPECT_TRUE(graph().getPasses().empty());
    EXPECT_EQ(countLines(lines, "PostProcessStage: the post-process material has no pass"), 1U);
}

} // namespace
} // namespace kstest
