/*
 * Drives a NativePipeline through construction, activation, graph setup, rendering, updating and
 * destruction on a recording device, then checks the state it leaves and the calls that reached
 * the device. The fixture owns the device, a program library and a counting memory resource;
 * makePipeline initialises the device, fills the library's layout graph by hand and builds the
 * pipeline on top. Cases that need other device facts set the fixture's fields first, because the
 * device's configure callback reads them. TearDown drops the pipeline, then what the render core
 * keeps, then the device. Several cases compare the memory resource's outstanding blocks with zero
 * once their pipelines are gone.
 */
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/renderer/render-graph/NativePipeline.h"

#include "kestrel/foundation/math/Rect.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/renderer/render-graph/NativeProgramLibrary.h"
#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/renderer/pipeline/common/shadow/CSMLayers.h"
#include "kestrel/scene-graph/KSObject.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Shadows.h"

#include "tests/renderer/render-graph/PositionLines.h"
#include "tests/support/CountingMemoryResource.h"
#include "tests/support/LogLines.h"
#include "tests/support/ReleaseRecorder.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/NamedGfxObjects.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace ks::render {
// Its own names: the test programs compile several files as one unit.
namespace native_pipeline_test {
namespace {

using gfx::test::CallLog;
using gfx::test::RecordingBuffer;

ksstd::pmr::string str(const char* s) { return ksstd::pmr::string(s); }

// Describes count elements of float4s four-float vectors, so the block takes count x float4s x 16
// bytes: block(3, 1) gives 48 and block(1, 2) gives 32. The layout record case expects these
// sizes.
gfx::UniformBlock block(uint32_t count, uint32_t float4s) {
    gfx::UniformBlock b;
    b.count = count;
    b.members = {{"m", gfx::Type::FLOAT4, float4s}};
    return b;
}

// Members are destroyed in reverse order of declaration, so if pipe is still set at that point it
// goes before the memory resource, the library, the render core and the device it works with. Keep
// it declared after them.
class NativePipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        pipeline::GlobalDSManager::setDescriptorSetLayout();
        // The lambda captures the fixture and not the values, so the fields are read when the
        // callback runs. That lets a case change api, r32f or fragmentVectors after SetUp, as long
        // as it does so before makePipeline.
        device.configure = [this](gfx::test::RecordingDevice& d) {
            // The size of a light element depends on this alignment: the 200 bytes of the light
            // block round up to 256.
            d.capabilities().uboOffsetAlignment = 256;
            d.capabilities().maxFragmentUniformVectors = fragmentVectors;
            d.setGfxAPI(api);
            d.setFormatFeatures(gfx::Format::R32F, r32f);
        };
        // The log is reached through static calls and outlives a case, so it is emptied here to
        // keep earlier entries out of the assertions.
        CallLog::clear();
    }
    void TearDown() override {
        // The pipeline goes first, while the library and the device it refers to still exist.
        pipe.reset();
        // Materials dropped during the case wait for the frame's deferred destroy.
        KSObject::deferredDestroy();
        // Some device cases report no texture size: the flag, not the facts, says it was made.
        renderCore.destroy(); // what it keeps for the device goes first
        if (initialized || device.getCapabilities().maxTextureSize != 0) device.destroy();
    }

    // Stage 0 (pass set: blocks 10 and 11), phase 1 under it (phase set: block 12), stage 2
    // without sets. With lights, the local set declares "KSForwardLight" (200 bytes).
    void makePipeline(bool lights = true) {
        // A failure here leaves the helper at once, with the flag still false and pipe still null.
        ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
        initialized = true;
        auto& g = library.layoutGraph;
        DescriptorSetTable stageSets;
        auto& pass = stageSets.try_emplace(UpdateRate::PER_PASS).first->second;
        pass.layout.uniformBlockMap.emplace(10, block(1, 2));
        pass.layout.uniformBlockMap.emplace(11, block(3, 1));
        pass.setLayout = device.createDescriptorSetLayout(gfx::DescriptorSetLayoutInfo());
        // Vertices are numbered in the order they are added: this stage is 0, the phase below is 1
        // and the bare stage is 2. The cases index layoutResources and descriptorSets with these
        // numbers.
        const auto stage =
            g.addStage(str("forward"), 0, std::move(stageSets), LayoutStage{}, kNullVertex);
        DescriptorSetTable phaseSets;
        auto& phase = phaseSets.try_emplace(UpdateRate::PER_PHASE).first->second;
        phase.layout.uniformBlockMap.emplace(12, block(1, 4));
        phase.setLayout = device.createDescriptorSetLayout(gfx::DescriptorSetLayoutInfo());
        // The stage's vertex is passed as parent, which puts the phase under it; the two stages
        // have none.
        g.addPhase(str("default"), 0, std::move(phaseSets), LayoutPhase{}, stage);
        g.addStage(str("bare"), 0, {}, LayoutStage{}, kNullVertex);
        if (lights) {
            // Two maps lead from the block's name to its binding: the name gives id 3 here, and
            // bindingIndex turns id 3 into binding 5 below. The light buffer case expects that 5.
            g.descriptorIds.emplace(str("KSForwardLight"), 3);
            gfx::UniformBlock ubo;
            ubo.count = 1;
            // Twelve FLOAT4 take 192 bytes and the FLOAT2 takes 8, which makes 200, a size that is
            // not a multiple of the 256-byte alignment.
            ubo.members = {{"ks_lightPos", gfx::Type::FLOAT4, 12},
                           {"ks_pad", gfx::Type::FLOAT2, 1}};
            library.builtinLocalLayoutData.uniformBlockMap.emplace(3, ubo);
            library.builtinLocalLayoutData.bindingIndex.emplace(3, 5);
        }
        // The pipeline allocates from the counting resource, so a case can compare allocations or
        // check that nothing is left. The library is handed over directly, which spares these
        // cases a registered rendering module.
        pipe = std::make_unique<NativePipeline>(&resource);
        pipe->useProgramLibrary(&library);
    }

    std::vector<std::string> logOf(const std::function<void()>& action) {
        return kstest::captureLogLines(action);
    }

    // Enough for cascaded shadows: in the device cases 99 supports them and 98 does not.
    uint32_t fragmentVectors{128};
    // With this value hasSwapchainDepthStencil answers false; the device cases show true for 1 and
    // 2.
    gfx::API api{static_cast<gfx::API>(3)};
    // Both features together give shadow map format 0. With one of them missing the format macro
    // becomes 1.
    gfx::FormatFeatureBit r32f{gfx::FormatFeatureBit::RENDER_TARGET |
                               gfx::FormatFeatureBit::SAMPLED_TEXTURE};
    gfx::test::RecordingDevice device;
    ks::RenderCore renderCore{&device};
    NativeProgramLibrary library;
    kstest::CountingMemoryResource resource;
    std::unique_ptr<NativePipeline> pipe;
    // Set right after a successful initialize, so TearDown knows to destroy the device even when
    // its reported texture size is 0.
    bool initialized{false};
};

// Skips makePipeline, because here the library has to come from the global rendering module: once
// with a module registered and once after it is taken away.
TEST_F(NativePipelineTest, FixedAnswersAndRegistrationWithTheModulesLibrary) {
    ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
    initialized = true;
    auto shared = std::make_shared<NativeProgramLibrary>();
    // The local shared_ptr keeps the library valid after the module is removed further down, while
    // the first pipeline still refers to it.
    Factory::setRenderingModule(new NativeRenderingModule(shared));
    {
        NativePipeline registered(&resource);
        EXPECT_EQ(registered.programLibrary(), shared.get());
        // The link runs both ways: constructing the pipeline also enters it in the library.
        EXPECT_EQ(shared->pipeline, &registered);
        EXPECT_EQ(registered.getDevice(), &device);
        EXPECT_EQ(registered.getType(), 1U);
        EXPECT_EQ(registered.getCapabilities().subpass, 0U);
        EXPECT_EQ(registered.getGeometryRenderer(), nullptr);
        // The argument makes no difference to the answer, which stays true after a false.
        registered.resetRenderQueue(false);
        EXPECT_TRUE(registered.isRenderQueueReset());
        EXPECT_FALSE(registered.isOcclusionQueryEnabled());
        EXPECT_TRUE(registered.getEnableCpuLightCulling());
        registered.setEnableCpuLightCulling(false);
        EXPECT_FALSE(registered.context().frameCulling.lightCullingEnabled);
        // Nothing but the module's native library is taken.
        Factory::setRenderingModule(nullptr);
        NativePipeline unregistered(&resource);
        EXPECT_EQ(unregistered.programLibrary(), nullptr);
    }
    // Read after the inner scope has closed, when both pipelines have given their memory back.
    EXPECT_EQ(resource.blocksOut(), 0U);
}

// Covers three rules: a missing macro reads as the neutral value of the requested kind, a macro of
// another kind reads as neutral too and logs one line, and a write replaces the old value whatever
// its kind was.
TEST_F(NativePipelineTest, MacrosReadTheirKindOrANeutralValueAndSettersReplaceAnyKind) {
    makePipeline();
    auto& p = *pipe;
    EXPECT_EQ(p.getMacroString("none"), "");
    EXPECT_EQ(p.getMacroInt("none"), 0);
    EXPECT_FALSE(p.getMacroBool("none"));

    p.setMacroString("A", "text");
    p.setMacroInt("A", 7); // the string goes
    EXPECT_EQ(p.getMacros().at("A"), MacroValue(7));
    // setValue fills the same record as the setMacro calls, choosing the kind from the argument's
    // type, so the values are read back below with the getter of that kind.
    p.setValue("B", true);
    p.setValue("C", 3);
    p.setMacroString("D", "s");
    EXPECT_TRUE(p.getMacroBool("B"));
    EXPECT_EQ(p.getMacroInt("C"), 3);
    EXPECT_EQ(p.getMacroString("D"), "s");

    struct Row {
        std::function<void()> read;
        const char* line;
    };
    // Each row reads with the wrong getter: A holds the integer 7, B a bool and D a string.
    const Row rows[] = {
        {[&] { EXPECT_EQ(p.getMacroString("A"), ""); }, "pipeline macro 'A' is not a string"},
        {[&] { EXPECT_EQ(p.getMacroInt("B"), 0); }, "pipeline macro 'B' is not an integer"},
        {[&] { EXPECT_FALSE(p.getMacroBool("D")); }, "pipeline macro 'D' is not a bool"},
    };
    for (const auto& row : rows) {
        const auto lines = logOf(row.read);
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_NE(lines[0].find(row.line), std::string::npos) << lines[0];
    }
}

TEST_F(NativePipelineTest, ActivationWritesTheNineMacrosOverScriptValues) {
    makePipeline();
    // This name is one of the nine, so activation must replace the string with the integer 0. USER
    // is not one of them and has to survive.
    pipe->setMacroString("KS_SHADOW_TYPE", "script");
    pipe->setMacroInt("USER", 4);
    ASSERT_TRUE(pipe->activate(nullptr));
    const std::vector<std::pair<const char*, MacroValue>> expected = {
        {"KS_SHADOWMAP_FORMAT", 0},
        {"KS_SHADOWMAP_USE_LINEAR_DEPTH", 0},
        {"KS_SUPPORT_CASCADED_SHADOW_MAP", true},
        {"KS_SHADOW_TYPE", 0},
        {"KS_DIR_SHADOW_PCF_TYPE", 0},
        {"KS_DIR_LIGHT_SHADOW_TYPE", 0},
        {"KS_CASCADED_LAYERS_TRANSITION", 0},
        {"KS_USE_HDR", pipe->getPipelineSceneData()->isHDR()},
        {"KS_USE_FLOAT_OUTPUT", false},
    };
    for (const auto& [name, value] : expected) {
        SCOPED_TRACE(name);
        ASSERT_EQ(pipe->getMacros().count(name), 1U);
        EXPECT_EQ(pipe->getMacros().at(name), value);
    }
    // The nine macros plus USER make ten. KS_SHADOW_TYPE was there before but is not counted
    // twice, so a further macro written by activation would show up here.
    EXPECT_EQ(pipe->getMacros().size(), expected.size() + 1);
    EXPECT_EQ(pipe->getMacroInt("USER"), 4);
    std::string deviceMacros;
    // The expected text comes from the same helper the library uses for the device's macros, so
    // the check does not depend on the device's exact lines.
    buildDeviceMacroString(&device, deviceMacros);
    EXPECT_EQ(pipe->getConstantMacros(), deviceMacros);
    EXPECT_EQ(pipe->hasSwapchainDepthStencil(), false);
    // Activation must switch automatic barriers off, which the device records with the argument 0.
    const auto calls = CallLog::names();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Device.enableAutoBarrier 0"), calls.end());
}

// One row of the device table. The first three fields are given to the device and the last three
// are the answers expected after activation.
struct DeviceCase {
    uint32_t api;
    gfx::FormatFeatureBit r32f;
    uint32_t fragmentVectors;
    bool depthStencil;
    // 0 when R32F can be both rendered to and sampled; 1 when either ability is missing.
    int32_t shadowFormat;
    // Follows the fragment vectors alone in these rows: true at 99, false at 98.
    bool csm;
};

class NativePipelineDevices : public NativePipelineTest,
                              public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(NativePipelineDevices, DeviceFactsChooseTheShadowMacrosAndTheDepthStencilPath) {
    const auto& c = GetParam();
    // The three facts go in before makePipeline, since the device is configured through them when
    // it is initialised there.
    api = static_cast<gfx::API>(c.api);
    r32f = c.r32f;
    fragmentVectors = c.fragmentVectors;
    makePipeline();
    ASSERT_TRUE(pipe->activate(nullptr));
    EXPECT_EQ(pipe->hasSwapchainDepthStencil(), c.depthStencil);
    EXPECT_EQ(pipe->getMacros().at("KS_SHADOWMAP_FORMAT"), MacroValue(c.shadowFormat));
    EXPECT_EQ(pipe->getMacros().at("KS_SUPPORT_CASCADED_SHADOW_MAP"), MacroValue(c.csm));
    // Scene data and macro have to agree, or shaders and engine would disagree about cascades.
    EXPECT_EQ(pipe->getPipelineSceneData()->getCSMSupported(), c.csm);
}

constexpr auto kRT = gfx::FormatFeatureBit::RENDER_TARGET;
constexpr auto kSampled = gfx::FormatFeatureBit::SAMPLED_TEXTURE;

// The rows keep the answers apart. The second and third both give format 1 but differ in cascade
// support, and the last two share an api value but differ in their vectors, so no answer can be
// taken from another fact by mistake.
INSTANTIATE_TEST_SUITE_P(Cases, NativePipelineDevices,
                         ::testing::Values(DeviceCase{1, kRT | kSampled, 99, true, 0, true},
                                           DeviceCase{2, kRT, 98, true, 1, false},
                                           DeviceCase{3, kSampled, 99, false, 1, true},
                                           DeviceCase{3, gfx::FormatFeatureBit::NONE, 98, false, 1,
                                                      false}));

TEST_F(NativePipelineTest, ActivationLeavesExactlyOneCommandBuffer) {
    makePipeline();
    // A made-up address: the case compares it and nothing more, so activation must keep the entry
    // without calling into it.
    auto* other = reinterpret_cast<gfx::CommandBuffer*>(0x10);
    const std::vector<std::vector<gfx::CommandBuffer*>> before = {
        {}, {other}, {other, device.getCommandBuffer(), other}};
    // The first entry wins when there is one: {other, device's, other} shrinks to {other}. An
    // empty list gets the device's own command buffer.
    for (const auto& list : before) {
        pipe->getCommandBuffers() = list;
        ASSERT_TRUE(pipe->activate(nullptr));
        ASSERT_EQ(pipe->getCommandBuffers().size(), 1U);
        EXPECT_EQ(pipe->getCommandBuffers()[0], list.empty() ? device.getCommandBuffer() : other);
    }
}

TEST_F(NativePipelineTest, OneLayoutRecordPerVertexEvenAfterASecondActivation) {
    makePipeline();
    const auto& g = library.layoutGraph;
    // The second round shows that activation rebuilds the records: appending would give 6 instead
    // of 3.
    for (int round = 0; round != 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(pipe->activate(nullptr));
        auto& records = pipe->context().layoutResources;
        ASSERT_EQ(records.size(), 3U);
        // Stage: its pass set's blocks, count x size; phase: its phase set; bare stage: empty.
        EXPECT_EQ(records[0].uniformBlocks.size(), 2U);
        EXPECT_EQ(records[0].uniformBlocks.at(10).cpuData.size(), 32U);
        EXPECT_EQ(records[0].uniformBlocks.at(11).cpuData.size(), 48U);
        // A pool buffer holds the whole block, 3 elements of 16 bytes, and not a single element.
        EXPECT_EQ(records[0].uniformBlocks.at(11).pool.bufferSize, 48U);
        EXPECT_FALSE(records[0].uniformBlocks.at(11).pool.useViews);
        // The recycler must refer to the very layout object of the graph's set, so pointers are
        // compared.
        EXPECT_EQ(records[0].setRecycler.layout.get(),
                  g.descriptorSets[0].at(UpdateRate::PER_PASS).setLayout.get());
        EXPECT_EQ(records[1].uniformBlocks.size(), 1U);
        EXPECT_EQ(records[1].uniformBlocks.at(12).cpuData.size(), 64U);
        EXPECT_EQ(records[1].setRecycler.layout.get(),
                  g.descriptorSets[1].at(UpdateRate::PER_PHASE).setLayout.get());
        EXPECT_TRUE(records[2].uniformBlocks.empty());
        EXPECT_EQ(records[2].setRecycler.layout, nullptr);
        // Even the bytes of a block come from the pipeline's memory resource, which is what makes
        // the outstanding block counts in other cases meaningful.
        EXPECT_EQ(records[0].uniformBlocks.at(10).cpuData.get_allocator().resource(), &resource);
    }
}

TEST_F(NativePipelineTest, ActivationBuildsTheQuadAndTheLightBuffer) {
    makePipeline();
    ASSERT_TRUE(pipe->activate(nullptr));
    auto& ctx = pipe->context();
    auto* vb = static_cast<RecordingBuffer*>(ctx.quadVertexBuffer.get());
    auto* ib = static_cast<RecordingBuffer*>(ctx.quadIndexBuffer.get());
    ASSERT_NE(vb, nullptr);
    ASSERT_NE(ib, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(vb->getUsage()), 10U);
    EXPECT_EQ(static_cast<uint32_t>(vb->getMemUsage()), 3U);
    // Four vertices of 16 bytes each, which matches the 16 floats computed below.
    EXPECT_EQ(vb->getSize(), 64U);
    EXPECT_EQ(vb->getStride(), 16U);
    std::array<float, 16> quad{};
    computeQuadVertices(&device, Rect(0.0F, 0.0F, 1.0F, 1.0F), quad);
    // The size is asserted before the comparison, so that memcmp cannot read past a shorter
    // update.
    ASSERT_EQ(vb->lastUpdate.size(), 64U);
    EXPECT_EQ(std::memcmp(vb->lastUpdate.data(), quad.data(), 64), 0);
    EXPECT_EQ(static_cast<uint32_t>(ib->getUsage()), 6U);
    EXPECT_EQ(static_cast<uint32_t>(ib->getMemUsage()), 1U);
    EXPECT_EQ(ib->getSize(), 12U);
    EXPECT_EQ(ib->getStride(), 2U);
    std::array<uint16_t, 6> indices{};
    ASSERT_EQ(ib->lastUpdate.size(), 12U);
    std::memcpy(indices.data(), ib->lastUpdate.data(), 12);
    // Two triangles, 0-1-2 and 1-3-2, which share the edge between vertices 1 and 2. Six 16-bit
    // indices account for the 12 bytes and the stride of 2.
    EXPECT_EQ(indices, (std::array<uint16_t, 6>{0, 1, 2, 1, 3, 2}));
    const auto* ia = ctx.quadInputAssembler.get();
    ASSERT_NE(ia, nullptr);
    ASSERT_EQ(ia->getAttributes().size(), 2U);
    const char* names[] = {"a_position", "a_texCoord"};
    for (size_t i = 0; i != 2; ++i) {
        const auto& a = ia->getAttributes()[i];
        EXPECT_EQ(a.name, names[i]);
        EXPECT_EQ(static_cast<uint32_t>(a.format), 21U);
        EXPECT_FALSE(a.isNormalized);
        EXPECT_FALSE(a.isInstanced);
        EXPECT_EQ(a.stream, 0U);
        EXPECT_EQ(a.location, 0U);
    }
    EXPECT_EQ(ia->getVertexBuffers(), (std::vector<gfx::Buffer*>{vb}));
    EXPECT_EQ(ia->getIndexBuffer(), ib);

    const auto& lights = ctx.forwardLights;
    // 200 bytes rounded up to the 256-byte alignment; 16 such elements give the 4096 bytes checked
    // below, and the view of the first element covers 256 of them.
    EXPECT_EQ(lights.elementSize, 256U);
    EXPECT_EQ(lights.capacity, 16U);
    EXPECT_EQ(lights.binding, 5U);
    EXPECT_TRUE(lights.rebindNeeded);
    ASSERT_NE(lights.lightBuffer, nullptr);
    EXPECT_EQ(lights.lightBuffer->getSize(), 4096U);
    EXPECT_EQ(static_cast<uint32_t>(lights.lightBuffer->getUsage()), 0x12U);
    EXPECT_EQ(static_cast<uint32_t>(lights.lightBuffer->getMemUsage()), 3U);
    ASSERT_NE(lights.firstElementView, nullptr);
    EXPECT_EQ(lights.firstElementView->getSize(), 256U);

    // A second activation replaces the quad objects.
    IntrusivePtr<gfx::Buffer> first = ctx.quadVertexBuffer;
    ASSERT_TRUE(pipe->activate(nullptr));
    // The reference kept in first stops the old buffer's address from being reused, so different
    // pointers do mean a new buffer. The count of 1 then shows that the pipeline has let go of the
    // old one.
    EXPECT_NE(ctx.quadVertexBuffer.get(), first.get());
    EXPECT_EQ(first->getRefCount(), 1);
}

TEST_F(NativePipelineTest, ALayoutWithoutTheLightBlockActivatesWithoutALightBuffer) {
    makePipeline(false);
    bool activated = false;
    // The missing name surfaces as the text of the map's exception. Activation logs it and still
    // succeeds, so the failure stays limited to the light buffer.
    const auto lines = logOf([&] { activated = pipe->activate(nullptr); });
    EXPECT_TRUE(activated);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find("at(boost::container::flat_map) out of range"), std::string::npos)
        << lines[0];
    // The binding keeps its all-ones value, meaning none was found, while the records and the quad
    // checked below must be there as usual.
    EXPECT_EQ(pipe->context().forwardLights.binding, 0xFFFFFFFFU);
    EXPECT_EQ(pipe->context().forwardLights.lightBuffer, nullptr);
    EXPECT_EQ(pipe->context().layoutResources.size(), 3U);
    EXPECT_NE(pipe->context().quadInputAssembler, nullptr);
}

TEST_F(NativePipelineTest, AfterDestroyTheSharedDataIsGoneAndActivationIsRefused) {
    makePipeline();
    ASSERT_TRUE(pipe->activate(nullptr));
    EXPECT_NE(pipe->getDescriptorSetLayout(), nullptr);
    pipe->setShadingScale(0.5F);
    EXPECT_EQ(pipe->getShadingScale(), 0.5F);
    EXPECT_TRUE(pipe->destroy());
    EXPECT_EQ(pipeline::PipelineStateManager::size(), 0U);
    EXPECT_EQ(pipe->getGlobalDSManager(), nullptr);
    EXPECT_EQ(pipe->getPipelineSceneData(), nullptr);
    EXPECT_EQ(pipe->getDescriptorSetLayout(), nullptr);
    EXPECT_EQ(pipe->getDescriptorSet(), nullptr);
    // Without scene data the setter is ignored and the getter answers 0, so neither the earlier
    // 0.5 nor this 2 is read back.
    pipe->setShadingScale(2.0F);
    EXPECT_EQ(pipe->getShadingScale(), 0.0F);
    pipe->update(nullptr);
    pipe->onGlobalPipelineStateChanged();

    // Cleared so that the emptiness check below covers the refused activation and not the first
    // one or the destroy.
    CallLog::clear();
    bool activated = true;
    const auto lines = kstest::markPositions(logOf([&] { activated = pipe->activate(nullptr); }));
    EXPECT_FALSE(activated);
    // An error takes two lines, its position and then its message. markPositions turns the first
    // into a fixed text, so the check does not depend on a source line number.
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], kstest::kPositionLine);
    EXPECT_NE(lines[1].find("NativePipeline.activate"), std::string::npos) << lines[1];
    EXPECT_TRUE(CallLog::names().empty()); // nothing reached the device
    EXPECT_TRUE(pipe->destroy());          // a second destroy is harmless
}

TEST_F(NativePipelineTest, BeginSetupEmptiesTheGraphWithoutAllocatingAndReleasesWhatItHeld) {
    makePipeline();
    auto& p = *pipe;
    // Clearing a graph that was not used yet must not allocate either.
    const auto before = resource.allocations;
    p.beginSetup();
    EXPECT_EQ(resource.allocations, before);

    kstest::ReleaseLog log;
    IntrusivePtr<RefCounted> kept(new kstest::TrackedObject("kept", log));
    {
        // The draw holds the sole reference to the scene object, while kept shares the camera.
        // Clearing the graph should therefore delete the first and merely drop a reference on the
        // second.
        SceneDraw draw;
        draw.scene = new kstest::TrackedObject("scene", log);
        draw.camera = kept;
        const auto pass =
            addPassVertexInOrder("p", "p", RasterPass{}, kNullVertex, p.renderGraph());
        addPassVertex("Scene", "", std::move(draw), pass, p.renderGraph());
    }
    // An entry gives the cache a capacity, which beginSetup has to keep while it removes the
    // entry.
    p.shadowLayersCache().try_emplace(NativePipeline::ShadowLayersKey{});
    const auto cacheCapacity = p.shadowLayersCache().capacity();
    p.endSetup();
    EXPECT_EQ(p.renderGraph().numVertices(), 2U);

    // Counted after the graph was filled, so the comparison shows that emptying it reuses the
    // memory it has.
    const auto allocations = resource.allocations;
    p.beginSetup();
    EXPECT_EQ(resource.allocations, allocations);
    EXPECT_EQ(log.names, (std::vector<std::string>{"scene"}));
    EXPECT_EQ(kept->getRefCount(), 1);
    EXPECT_EQ(p.renderGraph().numVertices(), 0U);
    EXPECT_TRUE(p.renderGraph().sortedVertices.empty());
    EXPECT_TRUE(p.shadowLayersCache().empty());
    EXPECT_EQ(p.shadowLayersCache().capacity(), cacheCapacity);
    // Numbering starts again at 0, which shows that no counter survived from the previous setup.
    EXPECT_EQ(addPassVertexInOrder("q", "q", ComputePass{}, kNullVertex, p.renderGraph()), 0U);
    EXPECT_EQ(p.renderGraph().sortedVertices, (ksstd::pmr::vector<uint32_t>{0}));
    p.endSetup();
    // A second endSetup without a new beginSetup must leave the graph as it is, with its one
    // vertex.
    p.endSetup();
    EXPECT_EQ(p.renderGraph().numVertices(), 1U);
}

// Objects owned by each part of the pipeline, named so their deletes can be ordered.
class Named : public CustomBehavior {
public:
    Named(std::string name, std::vector<std::string>& log) : _name(std::move(name)), _log(log) {}
    ~Named() override { _log.push_back(_name); }

private:
    std::string _name;
    // Held by reference, so the list must outlive the object: the destructor writes to it.
    std::vector<std::string>& _log;
};

// Places one object that records its deletion in each part, drops the pipeline and reads the order
// back. Objects that are shared with the case must lose a reference without being deleted.
TEST_F(NativePipelineTest, TeardownGoesRegistryRenderGraphResourceGraphContext) {
    makePipeline();
    kstest::ReleaseLog log;
    auto& order = log.names;
    auto shared = std::make_shared<Named>("shared behaviour", order);
    IntrusivePtr<gfx::Texture> external(new gfx::test::RecordingTexture());
    {
        auto& p = *pipe;
        p.customBehaviors().renderPassBehaviors.emplace(
            "own", std::make_shared<Named>("behaviour", order));
        p.customBehaviors().renderQueueBehaviors.emplace("shared", shared);
        SceneDraw draw;
        draw.scene = new kstest::TrackedObject("render graph", log);
        addPassVertex("Scene", "", std::move(draw), kNullVertex, p.renderGraph());
        OwnedTexture owned;
        owned.texture = new gfx::test::NamedTexture("resource graph", order);
        addResourceVertex("rt", ResourceDesc{}, 0, nullptr, std::move(owned), kNullVertex,
                          p.resourceGraph());
        SuppliedTexture supplied;
        supplied.texture = external;
        addResourceVertex("ext", ResourceDesc{}, 0, nullptr, std::move(supplied), kNullVertex,
                          p.resourceGraph());
        EXPECT_EQ(external->getRefCount(), 2);
        ASSERT_TRUE(p.activate(nullptr));
        // Comes after activation, which would otherwise replace this buffer with its own and
        // delete it too early for the order to show anything.
        p.context().quadVertexBuffer = new gfx::test::NamedBuffer("context", order);
        // From here on p refers to a destroyed pipeline and must not be used.
        pipe.reset();
    }
    // The shared behaviour is absent from the list because the case still owns it; the two counts
    // of 1 below confirm that the pipeline gave up its share of it and of the supplied texture.
    EXPECT_EQ(order,
              (std::vector<std::string>{"behaviour", "render graph", "resource graph", "context"}));
    EXPECT_EQ(shared.use_count(), 1);
    EXPECT_EQ(external->getRefCount(), 1);
    EXPECT_EQ(resource.blocksOut(), 0U);
}

TEST_F(NativePipelineTest, ANeverActivatedPipelineHasNoQuadObjectsOrLayoutRecords) {
    makePipeline();
    EXPECT_EQ(pipe->context().quadVertexBuffer, nullptr);
    EXPECT_EQ(pipe->context().quadIndexBuffer, nullptr);
    EXPECT_EQ(pipe->context().quadInputAssembler, nullptr);
    EXPECT_TRUE(pipe->context().layoutResources.empty());
    EXPECT_TRUE(pipe->getCommandBuffers().empty());
    // Destruction has to cope with null quad objects and an empty record list.
    pipe.reset();
    EXPECT_EQ(resource.blocksOut(), 0U);
}

TEST_F(NativePipelineTest, WithoutSceneDataEveryUseIsGuardedAndActivationRefused) {
    makePipeline();
    pipe->dropPipelineSceneData(); // what a failed allocation leaves
    EXPECT_EQ(pipe->getShadingScale(), 0.0F);
    pipe->setShadingScale(1.0F);
    pipe->onGlobalPipelineStateChanged();
    pipe->update(nullptr);
    CallLog::clear();
    bool activated = true;
    const auto lines = kstest::markPositions(logOf([&] { activated = pipe->activate(nullptr); }));
    EXPECT_FALSE(activated);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], kstest::kPositionLine);
    EXPECT_NE(lines[1].find("NativePipeline.activate"), std::string::npos) << lines[1];
    // The refusal comes before the macros are written and before the device is called.
    EXPECT_TRUE(pipe->getMacros().empty());
    EXPECT_TRUE(CallLog::names().empty());
    EXPECT_TRUE(pipe->destroy());
}

TEST_F(NativePipelineTest, RenderingWithCamerasAddsNothingToTheGraph) {
    makePipeline();
    ASSERT_TRUE(pipe->activate(nullptr));
    CallLog::clear();
    // Two null cameras: using either of them would fail at once.
    pipe->render({nullptr, nullptr});
    EXPECT_EQ(pipe->renderGraph().numVertices(), 0U);
    // The cameras are not used: the frame is the empty graph's.
    auto* cmd = static_cast<gfx::test::RecordingCommandBuffer*>(device.getCommandBuffer());
    EXPECT_EQ(cmd->commands, (std::vector<std::string>{"begin subpass=0", "end"}));
}

// Each row after the first breaks exactly one of the four conditions, so a row that still moves
// the cascades points at the condition that was not tested.
TEST_F(NativePipelineTest, UpdateMovesTheCascadesOnlyForEnabledType1ShadowsWithAMainLight) {
    struct Row {
        const char* what;
        bool enabled;
        uint32_t type;
        bool mainLight;
        bool camera;
        bool updates;
    };
    const Row rows[] = {
        {"all hold", true, 1, true, true, true},
        {"shadows disabled", false, 1, true, true, false},
        {"planar shadows", true, 0, true, true, false},
        {"no main light", true, 1, false, true, false},
        {"no camera", true, 1, true, false, false},
    };
    makePipeline();
    ASSERT_TRUE(pipe->activate(nullptr));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto* data = pipe->getPipelineSceneData();
        data->getShadows()->setEnabled(row.enabled);
        data->getShadows()->setType(row.type);
        data->getShadows()->setShadowMapSize(Vec2(2048.0F, 2048.0F));
        IntrusivePtr<scene::RenderScene> scene(new scene::RenderScene());
        IntrusivePtr<Node> sunNode(new Node("sun"));
        // A tilted light and a camera away from the origin make the computed matrix differ from
        // the one the layer starts with; without that, before and after could be equal by chance.
        Quaternion rotation;
        Quaternion::fromEuler(-50.0F, 30.0F, 0.0F, rotation);
        sunNode->setRotation(rotation.x, rotation.y, rotation.z, rotation.w);
        IntrusivePtr<scene::DirectionalLight> sun(new scene::DirectionalLight());
        sun->setNode(sunNode);
        sun->setShadowEnabled(true);
        sun->setShadowDistance(100.0F);
        sun->setCSMLevel(4);
        if (row.mainLight) scene->setMainLight(sun);
        IntrusivePtr<Node> eyeNode(new Node("eye"));
        eyeNode->setPosition(3.3F, 1.7F, 12.9F);
        IntrusivePtr<scene::Camera> camera(new scene::Camera(&device));
        scene::ICameraInfo info;
        info.name = "eye";
        info.node = eyeNode;
        info.projection = scene::Camera::PROJECTION_PERSPECTIVE;
        camera->initialize(info);
        // update receives the camera alone, so it can reach the main light only through the scene
        // attached here.
        camera->attachToScene(scene);

        // Taken by value, because the layer's own matrix is what update changes.
        const Mat4 before = data->getCSMLayers()->getLayer(0)->getMatShadowViewProj();
        pipe->update(row.camera ? camera.get() : nullptr);
        const Mat4 after = data->getCSMLayers()->getLayer(0)->getMatShadowViewProj();
        EXPECT_EQ(before != after, row.updates);

        // Objects are made anew for each row, so the light is taken out of the scene and the
        // camera destroyed before they go out of scope.
        if (row.mainLight) scene->unsetMainLight(sun);
        camera->destroy();
        // The next row starts from untouched layers.
        data->getCSMLayers()->getLayer(0)->setMatShadowViewProj(Mat4());
    }
}

} // namespace

} // namespace native_pipeline_test

} // namespace ks::render
