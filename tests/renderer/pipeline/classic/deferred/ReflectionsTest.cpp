// Screen-space planar reflections of the deferred lighting stage: the compute resources, the
// passes a frame graph gets per reflecting element, and what a frame records for them.

#include "kestrel/gfx/base/GFXBarrier.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/renderer/pipeline/classic/deferred/SsprCompute.h"
#include "tests/renderer/pipeline/classic/deferred/DeferredFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kstest {
// Its own names: the test programs compile several files as one unit.
namespace reflections_test {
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
using ks::pipeline::GbufferStage;
using ks::pipeline::LightingStage;
using ks::pipeline::SsprCompute;

const ks::gfx::TextureInfo& textureInfo(FrameGraph& graph, Handle handle) {
    const auto* entry = dynamic_cast<const ks::framegraph::ResourceEntry<TextureResource>*>(
        graph.getResourceNode(handle)->resource);
    static const ks::gfx::TextureInfo none;
    return entry ? entry->get().getDesc() : none;
}

std::string nameOf(const PassRecord& pass) { return pass.name.str ? pass.name.str : ""; }

class ReflectionTest : public DeferredTest {
protected:
    void SetUp() override {
        DeferredTest::SetUp();
        if (HasFatalFailure()) return;
        device->setFeature(ks::gfx::Feature::COMPUTE_SHADER, true);
    }
    // The G-buffer and lighting stages and a stage that presents the lit scene to the window.
    void makeFramePipeline() {
        makePipeline(flowOf({stage<GbufferStage>(), stage<LightingStage>(),
                             IntrusivePtr<ks::pipeline::RenderStage>(new PresentStage())}));
    }
    void useWindow(uint32_t width, uint32_t height) {
        ks::scene::IRenderWindowInfo info;
        info.width = width;
        info.height = height;
        info.renderPassInfo.colorAttachments.resize(1);
        info.renderPassInfo.colorAttachments[0].format = Format::RGBA8;
        camera->setWindow(root->createWindow(info));
        deferred->ensureEnoughSize({camera.get()});
    }
    GbufferStage* gbuffer() const {
        return static_cast<GbufferStage*>(deferred->getRenderstageByName("GbufferStage"));
    }
    LightingStage* lighting() const {
        return static_cast<LightingStage*>(deferred->getRenderstageByName("LightingStage"));
    }
    FrameGraph& graph() const { return deferred->getFrameGraph(); }
    // The G-buffer and lighting stages build the camera's graph; the log lines they wrote.
    std::vector<std::string> buildGraph() {
        return capture([&] {
            gbuffer()->render(camera.get());
            lighting()->render(camera.get());
        });
    }
    std::vector<std::string> passNames() const {
        std::vector<std::string> result;
        for (const auto& pass : graph().getPasses()) result.push_back(nameOf(*pass));
        return result;
    }
    std::vector<uint16_t> insertPoints() const {
        std::vector<uint16_t> result;
        for (const auto& pass : graph().getPasses()) result.push_back(pass->insertPoint);
        return result;
    }
    const PassRecord* pass(const std::string& name) const {
        for (const auto& p : graph().getPasses()) {
            if (nameOf(*p) == name) return p.get();
        }
        return nullptr;
    }
    ks::scene::Model* mirror(const ks::Vec3& at = ks::Vec3(0.0F, 0.0F, -10.0F)) {
        // The default pass puts the object in the G-buffer, so the frame has a lighting pass.
        return model({materialOf({{"default"}, {"reflection"}})}, at);
    }
};

TEST_F(ReflectionTest, ComputeResourcesOfTheTwoSteps) {
    makePipeline();
    SsprCompute* compute = lighting()->getReflectionCompute();
    ASSERT_NE(compute, nullptr);
    ASSERT_EQ(compute->getDevice(), device);
    EXPECT_EQ(compute->getGroupSizeX(), 8U);
    EXPECT_EQ(compute->getGroupSizeY(), 8U);

    const ks::gfx::SamplerInfo& sampler = compute->getSampler()->getInfo();
    EXPECT_EQ(sampler.minFilter, ks::gfx::Filter::POINT);
    EXPECT_EQ(sampler.magFilter, ks::gfx::Filter::POINT);
    EXPECT_EQ(sampler.mipFilter, ks::gfx::Filter::NONE);
    EXPECT_EQ(sampler.addressU, ks::gfx::Address::WRAP);
    EXPECT_EQ(sampler.addressW, ks::gfx::Address::WRAP);
    EXPECT_EQ(sampler.cmpFunc, ks::gfx::ComparisonFunc::ALWAYS);

    ks::gfx::Buffer* constants = compute->getConstantsBuffer();
    ASSERT_NE(constants, nullptr);
    EXPECT_EQ(constants->getSize(), 288U);
    EXPECT_EQ(constants->getStride(), 1U);
    EXPECT_EQ(constants->getUsage(), ks::gfx::BufferUsageBit::UNIFORM);
    EXPECT_EQ(constants->getMemUsage(),
              ks::gfx::MemoryUsageBit::DEVICE | ks::gfx::MemoryUsageBit::HOST);

    // {previous, next} of the barriers, in the order the steps record them.
    const auto& general = compute->getBarrierBeforeReflect()->getInfo();
    EXPECT_EQ(general.prevAccesses, AccessFlagBit::COLOR_ATTACHMENT_WRITE);
    EXPECT_EQ(general.nextAccesses, AccessFlagBit::COMPUTE_SHADER_READ_TEXTURE);
    const std::vector<std::pair<AccessFlagBit, AccessFlagBit>> before = {
        {AccessFlagBit::COMPUTE_SHADER_WRITE, AccessFlagBit::COMPUTE_SHADER_READ_TEXTURE},
        {AccessFlagBit::NONE, AccessFlagBit::COMPUTE_SHADER_WRITE}};
    ASSERT_EQ(compute->getBarriersBeforeDenoise().size(), 2U);
    for (size_t i = 0; i < 2; ++i) {
        const auto& info = compute->getBarriersBeforeDenoise()[i]->getInfo();
        EXPECT_EQ(info.prevAccesses, before[i].first) << i;
        EXPECT_EQ(info.nextAccesses, before[i].second) << i;
    }
    ASSERT_EQ(compute->getBarriersAfterDenoise().size(), 1U);
    EXPECT_EQ(compute->getBarriersAfterDenoise()[0]->getInfo().prevAccesses,
              AccessFlagBit::COMPUTE_SHADER_WRITE);
    EXPECT_EQ(compute->getBarriersAfterDenoise()[0]->getInfo().nextAccesses,
              AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE);

    // Two programs per step, one state each, the envmap form declaring its extra resources.
    for (uint32_t e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        ASSERT_NE(compute->getReflectShader(e), nullptr);
        ASSERT_NE(compute->getDenoiseShader(e), nullptr);
        EXPECT_NE(compute->getReflectPipelineState(e), nullptr);
        EXPECT_NE(compute->getDenoisePipelineState(e), nullptr);
        EXPECT_EQ(compute->getReflectShader(e)->getName(), "Compute ");
        EXPECT_EQ(compute->getDenoiseShader(e)->getSamplerTextures().size(), e == 1 ? 3U : 1U);
        EXPECT_EQ(compute->getDenoiseShader(e)->getBlocks().size(), e);
        ASSERT_EQ(compute->getDenoiseShader(e)->getImages().size(), 1U);
        EXPECT_EQ(compute->getDenoiseShader(e)->getImages()[0].set, 1U);
        EXPECT_EQ(compute->getDenoiseShader(e)->getImages()[0].binding, 14U);
    }
    EXPECT_NE(compute->getReflectPipelineState(0), compute->getReflectPipelineState(1));
}

TEST_F(ReflectionTest, DispatchSizesAndConstants) {
    makePipeline();
    SsprCompute* compute = lighting()->getReflectionCompute();
    ks::Mat4 view;
    view.m[12] = 7.0F;
    const ks::Mat4 identity;
    compute->updateConstants(910, 512, view, identity, identity, identity,
                             {1.0F, 2.0F, 640.0F, 360.0F});
    const ks::gfx::DispatchInfo& reflect = compute->getReflectDispatch();
    const ks::gfx::DispatchInfo& denoise = compute->getDenoiseDispatch();
    EXPECT_EQ(
        std::vector<uint32_t>({reflect.groupCountX, reflect.groupCountY, reflect.groupCountZ}),
        std::vector<uint32_t>({114, 64, 1}));
    EXPECT_EQ(
        std::vector<uint32_t>({denoise.groupCountX, denoise.groupCountY, denoise.groupCountZ}),
        std::vector<uint32_t>({57, 32, 1}));
    const auto& constants = compute->getConstants();
    EXPECT_EQ(constants[12], 7.0F); // view translation, column-major
    EXPECT_EQ(std::vector<float>(constants.begin() + 64, constants.end()),
              std::vector<float>({1.0F, 2.0F, 640.0F, 360.0F, 910.0F, 512.0F}));

    // A group size of 0 counts as a quotient of 0.
    SsprCompute zeroGroups;
    capture([&] { zeroGroups.initialize(device, 0, 0); });
    zeroGroups.updateConstants(910, 512, view, identity, identity, identity, {});
    EXPECT_EQ(zeroGroups.getReflectDispatch().groupCountX, 1U);
    EXPECT_EQ(zeroGroups.getDenoiseDispatch().groupCountY, 1U);
}

TEST_F(ReflectionTest, WorkGroupSizeIsLoggedAtInitialisation) {
    SsprCompute compute;
    const auto lines = captureLogLines([&] { compute.initialize(device, 8, 4); });
    EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr(" work group size: 8x4")));

    // Without compute shaders nothing exists and nothing is logged.
    device->setFeature(ks::gfx::Feature::COMPUTE_SHADER, false);
    SsprCompute none;
    EXPECT_TRUE(captureLogLines([&] { none.initialize(device, 8, 8); }).empty());
    EXPECT_EQ(none.getDevice(), nullptr);
    EXPECT_EQ(none.getConstantsBuffer(), nullptr);
    EXPECT_EQ(none.getReflectDescriptorSet(), nullptr);
}

TEST_F(ReflectionTest, ReflectionSizeHasShorterSide512) {
    struct Case {
        uint32_t width, height, texWidth, texHeight;
    };
    const Case cases[] = {
        {1920, 1080, 910, 512}, {1080, 1920, 512, 910}, {700, 700, 512, 512}, {64, 32, 1024, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // The pipeline only grows: a fresh one per size.
        makeFramePipeline();
        mirror();
        useWindow(c.width, c.height);
        cull({models.back().get()});
        buildGraph();
        EXPECT_EQ(lighting()->getReflectionTexWidth(), c.texWidth);
        EXPECT_EQ(lighting()->getReflectionTexHeight(), c.texHeight);
        const PassRecord* clear = pass("ssprClearPss0");
        ASSERT_NE(clear, nullptr);
        const ks::gfx::TextureInfo& info =
            textureInfo(graph(), clear->attachments[0].textureHandle);
        EXPECT_EQ(info.width, c.texWidth);
        EXPECT_EQ(info.height, c.texHeight);
        graph().reset();
    }
}

TEST_F(ReflectionTest, OneMirrorAddsClearReflectDenoiseAndRenderPasses) {
    makeFramePipeline();
    useWindow(100, 50);
    // The reflection pass is the sub-model's second pass.
    ks::scene::Model* m = model({materialOf({{"default"}, {"reflection"}})});
    cull({m});
    buildGraph();

    EXPECT_THAT(passNames(), ::testing::ElementsAre("deferredGbufferPass", "deferredLightingPass",
                                                    "ssprClearPss0", "ssprReflectPass0",
                                                    "ssprDenoisePass0", "ssprRenderPass0"));
    EXPECT_THAT(insertPoints(), ::testing::ElementsAre(100, 200, 300, 301, 302, 303));
    ASSERT_EQ(lighting()->getReflectionElems().size(), 1U);
    const ks::pipeline::RenderElem& elem = lighting()->getReflectionElems()[0];
    EXPECT_EQ(elem.renderObject.model, m);
    EXPECT_EQ(elem.modelIndex, 0);
    EXPECT_EQ(elem.passIndex, 1);
    EXPECT_EQ(elem.set, m->getSubModels()[0]->getDescriptorSet());

    // The clear: a side effect, the reflection texture cleared as a colour target.
    const PassRecord* clear = pass("ssprClearPss0");
    EXPECT_TRUE(clear->sideEffect);
    ASSERT_EQ(clear->attachments.size(), 1U);
    const TargetAttachment& target = clear->attachments[0];
    EXPECT_EQ(target.desc.loadOp, LoadOp::CLEAR);
    EXPECT_EQ(target.desc.beginAccesses, AccessFlagBit::NONE);
    EXPECT_EQ(target.desc.endAccesses, AccessFlagBit::COMPUTE_SHADER_WRITE);
    const ks::gfx::TextureInfo& reflection = textureInfo(graph(), target.textureHandle);
    EXPECT_EQ(static_cast<uint32_t>(reflection.usage), 0x1FU);
    EXPECT_EQ(reflection.format, Format::RGBA8);

    // The denoise texture is element 0's, in the blackboard under its name.
    const Handle denoise = graph().getBlackboard(FrameGraph::internName("denoiseTexureHandle0"));
    ASSERT_TRUE(denoise.isValid());
    EXPECT_EQ(static_cast<uint32_t>(textureInfo(graph(), denoise).usage), 0xDU);
    EXPECT_EQ(textureInfo(graph(), denoise).format, Format::RGBA8);
    EXPECT_EQ(textureInfo(graph(), denoise).width, 1024U);

    // The render pass loads the lit scene and the depth.
    const PassRecord* render = pass("ssprRenderPass0");
    ASSERT_EQ(render->attachments.size(), 2U);
    for (const TargetAttachment& a : render->attachments) {
        EXPECT_EQ(a.desc.loadOp, LoadOp::LOAD);
        const AccessFlagBit access = a.desc.usage == TargetAttachment::Usage::COLOR
                                         ? AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE
                                         : AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_READ;
        EXPECT_EQ(a.desc.beginAccesses, access);
        EXPECT_EQ(a.desc.endAccesses, access);
    }
}

TEST_F(ReflectionTest, NoReflectionPassesWithoutWhatTheyNeed) {
    struct Case {
        const char* what;
        bool compute;
        bool mirrorPresent;
        bool gbuffer;
        uint32_t width;
    };
    const Case cases[] = {
        {"no compute shaders", false, true, true, 100},
        {"no reflecting pass", true, false, true, 100},
        {"no lighting pass", true, true, false, 100},
        {"zero width", true, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device->setFeature(ks::gfx::Feature::COMPUTE_SHADER, c.compute);
        // The pipeline takes its first size from the swapchain it is activated with.
        ks::gfx::Swapchain* swapchain = root->getSwapchains()[0];
        if (c.width == 0) swapchain->resize(0, 0, ks::gfx::SurfaceTransform::IDENTITY);
        makeFramePipeline();
        if (c.width == 0) swapchain->resize(64, 32, ks::gfx::SurfaceTransform::IDENTITY);
        if (c.width != 0) useWindow(c.width, 50);
        ASSERT_EQ(deferred->getWidth(), c.width);
        ks::scene::Model* m = c.mirrorPresent ? mirror() : model({materialOf({{}})});
        cull({m});
        capture([&] {
            if (c.gbuffer) gbuffer()->render(camera.get());
            lighting()->render(camera.get());
        });
        if (c.compute && c.mirrorPresent) {
            // The elements are still gathered; only the passes are left out.
            EXPECT_EQ(lighting()->getReflectionElems().size(), c.gbuffer ? 1U : 0U);
        }
        for (const std::string& name : passNames()) {
            EXPECT_EQ(name.rfind("sspr", 0), std::string::npos) << name;
        }
        graph().reset();
    }
}

// More elements than the name tables hold: the first five are drawn, with one log line.
TEST_F(ReflectionTest, SixMirrorsDrawTheFirstFive) {
    makeFramePipeline();
    useWindow(100, 50);
    std::vector<ks::scene::Model*> mirrors;
    for (int i = 0; i < 6; ++i) mirrors.push_back(mirror());
    cull(mirrors);
    const auto lines = buildGraph();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("reflecting passes") != std::string::npos;
                            }),
              1);
    ASSERT_EQ(lighting()->getReflectionElems().size(), 5U);
    EXPECT_EQ(lighting()->getReflectionElems()[4].renderObject.model, mirrors[4]);
    const std::vector<std::string> names = passNames();
    EXPECT_EQ(names.size(), 2U + 4U * 5U);
    EXPECT_EQ(names.back(), "ssprRenderPass4");
    EXPECT_EQ(insertPoints().back(), 300 + 15 + 4);
}

} // namespace
} // namespace reflections_test
} // namespace kstest

namespace kstest {
namespace reflections_test {
namespace {

// The texture id a logged set binding holds ("set=2 textures=13:7,14:7" -> 7 for 13), or -1.
int boundTexture(const std::string& entry, uint32_t binding) {
    const std::string key = std::to_string(binding) + ":";
    size_t at = entry.find("textures=");
    while (at != std::string::npos) {
        const size_t start = at + (entry[at] == 't' ? 9 : 1);
        if (entry.compare(start, key.size(), key) == 0) {
            return std::stoi(entry.substr(start + key.size()));
        }
        at = entry.find(',', start);
    }
    return -1;
}

// Two mirrors in one frame: the compute steps of each, in order, then each render pass with
// its own element's denoised reflection.
TEST_F(ReflectionTest, TwoMirrorsEachDrawTheirOwnReflection) {
    makeFramePipeline();
    ks::scene::Model* first = mirror(ks::Vec3(-3.0F, 0.0F, -10.0F));
    ks::scene::Model* second = mirror(ks::Vec3(3.0F, 0.0F, -10.0F));
    deviceCommands().commands.clear();
    deviceCommands().boundSetTextures.clear();
    capture([&] { deferred->render({camera.get()}); });
    ASSERT_EQ(lighting()->getReflectionElems().size(), 2U);

    // The compute part of the frame: barriers and dispatches, element by element.
    std::vector<std::string> compute;
    for (const std::string& c : deviceCommands().commands) {
        if (c.rfind("pipelineBarrier", 0) == 0 || c.rfind("dispatch", 0) == 0) {
            compute.push_back(c);
        }
    }
    // 64 x 32: a 1024 x 512 reflection; 8 x 8 groups.
    const std::vector<std::string> perElement = {
        "pipelineBarrier general=1 buffers=0 textures=0", // colour write -> compute read
        "pipelineBarrier general=0 buffers=0 textures=1", // depth write -> compute read
        "dispatch 128x64x1",
        "pipelineBarrier general=0 buffers=0 textures=2", // reflection and denoise
        "dispatch 64x32x1",
        "pipelineBarrier general=0 buffers=0 textures=1", // denoise -> fragment read
    };
    std::vector<std::string> expected = perElement;
    expected.insert(expected.end(), perElement.begin(), perElement.end());
    EXPECT_EQ(compute, expected);
    // Every denoise execute advanced the index: back at 0 after both.
    EXPECT_EQ(lighting()->getReflectionElems()[0].renderObject.model, first);
    EXPECT_EQ(lighting()->getReflectionElems()[1].renderObject.model, second);

    // The denoise step binds each element's local set at 1 with its texture at 14; the render
    // passes bind the same sets at 2 with that texture at 13, each its own.
    std::vector<int> written;
    std::vector<int> drawn;
    for (const std::string& entry : deviceCommands().boundSetTextures) {
        if (entry.rfind("set=1 ", 0) == 0 && boundTexture(entry, 14) >= 0) {
            written.push_back(boundTexture(entry, 14));
        }
        if (entry.rfind("set=2 ", 0) == 0 && boundTexture(entry, 13) >= 0) {
            drawn.push_back(boundTexture(entry, 13));
        }
    }
    ASSERT_EQ(written.size(), 2U);
    EXPECT_NE(written[0], written[1]);
    EXPECT_EQ(drawn, written);
    EXPECT_NE(first->getSubModels()[0]->getDescriptorSet()->getTexture(13),
              second->getSubModels()[0]->getDescriptorSet()->getTexture(13));

    // Behind a device thread sets are read at flush time: each element has its own compute
    // sets, holding its own local block.
    SsprCompute* steps = lighting()->getReflectionCompute();
    ks::gfx::DescriptorSet* reflect0 = steps->getReflectDescriptorSet(0);
    ks::gfx::DescriptorSet* reflect1 = steps->getReflectDescriptorSet(1);
    ASSERT_NE(reflect0, reflect1);
    ASSERT_NE(first->getSubModels()[0]->getDescriptorSet()->getBuffer(0), nullptr);
    EXPECT_EQ(reflect0->getBuffer(1), first->getSubModels()[0]->getDescriptorSet()->getBuffer(0));
    EXPECT_EQ(reflect1->getBuffer(1), second->getSubModels()[0]->getDescriptorSet()->getBuffer(0));
    EXPECT_NE(steps->getDenoiseDescriptorSet(0), steps->getDenoiseDescriptorSet(1));
}

} // namespace
} // namespace reflections_test
} // namespace kstest
