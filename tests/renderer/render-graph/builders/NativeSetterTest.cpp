#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"

#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/builders/BuiltinUniforms.h"

#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/renderer/pipeline/classic/PipelineUBO.h"
#include "kestrel/renderer/pipeline/common/DebugView.h"
#include "kestrel/renderer/pipeline/common/shadow/CSMLayers.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene/RangedDirectionalLight.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"
#include "tests/renderer/render-graph/PositionLines.h"
#include "tests/renderer/render-graph/builders/BuiltinUniformsFixture.h"
#include "tests/support/CountingMemoryResource.h"
#include "tests/support/LogLines.h"
#include "tests/support/render/SystemWindows.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace ks::render::test {
namespace {

// A native pipeline on the recording device with one queue and one compute pass in its graph,
// and a builder of each kind on them.
class NativeSetterTest : public BuiltinFixture {
protected:
    void SetUp() override {
        BuiltinFixture::SetUp();
        if (HasFatalFailure()) return;
        pipe = std::make_unique<NativePipeline>(&resource);
        pipe->useDevice(&device);
        addVertices();
    }
    void TearDown() override {
        queue.reset();
        compute.reset();
        pipe.reset();
        BuiltinFixture::TearDown();
    }
    void addVertices() {
        queueID = addPassVertex("queue", "", RenderQueue{}, kNullVertex, pipe->renderGraph());
        computeID = addPassVertex("compute", "", ComputePass{}, kNullVertex, pipe->renderGraph());
        queue = std::make_unique<NativeRenderQueueBuilder>(pipe.get(), &pipe->renderGraph(),
                                                           queueID, &lg, kNullVertex);
        compute = std::make_unique<NativeComputePassBuilder>(pipe.get(), &pipe->renderGraph(),
                                                             computeID, &lg, kNullVertex);
    }
    std::vector<float> of(uint32_t vertex, const char* name) {
        return floatsOf(pipe->renderGraph().data[vertex], lg, name);
    }
    const BindingData& dataOf(uint32_t vertex) { return pipe->renderGraph().data[vertex]; }
    scene::Shadows& shadows() { return *pipe->getPipelineSceneData()->getShadows(); }
    void shadowMaps() {
        shadows().setEnabled(true);
        shadows().setType(scene::Shadows::TYPE_SHADOW_MAP);
        shadows().setShadowMapSize(Vec2(1024.0F, 1024.0F));
    }

    kstest::CountingMemoryResource resource;
    std::unique_ptr<NativePipeline> pipe;
    uint32_t queueID{kNullVertex};
    uint32_t computeID{kNullVertex};
    std::unique_ptr<NativeRenderQueueBuilder> queue;
    std::unique_ptr<NativeComputePassBuilder> compute;
};

TEST_F(NativeSetterTest, BuildersOfEveryKindWriteTheirOwnVertex) {
    // Through the script-facing interface: both kinds reach the one native implementation.
    Setter& a = *queue;
    Setter& b = *compute;
    a.setVec4("tint", Vec4(1, 2, 3, 4));
    b.setVec4("tint", Vec4(5, 6, 7, 8));
    a.setFloat("tint", 9.0F);
    EXPECT_EQ(of(queueID, "tint"), vec({9.0F}));
    EXPECT_EQ(of(computeID, "tint"), vec({5, 6, 7, 8}));
    // The bytes live on the graph's memory resource, as the rest of the vertex's data.
    EXPECT_EQ(dataOf(queueID).constants.get_allocator().resource(),
              pipe->graphAllocator().resource());

    b.setVec2("u", Vec2(1, 2));
    EXPECT_EQ(of(computeID, "u"), vec({1, 2}));
    IntrusivePtr<gfx::Texture> texture = device.createTexture(gfx::TextureInfo());
    b.setTexture("mainTexture", texture.get());
    b.setSampler("mainTexture", nullptr);
    EXPECT_EQ(dataOf(computeID).textures.at(descriptorID(lg, "mainTexture")), texture);
    EXPECT_TRUE(dataOf(queueID).textures.empty());

    a.setName("renamed");
    EXPECT_EQ(a.getName(), "renamed");
    EXPECT_TRUE(pipe->renderGraph().index.empty()); // the name index is left alone
    a.setCustomBehavior("custom");
    EXPECT_EQ(dataOf(queueID).custom, "custom");
    a.setCustomBehavior("");
    EXPECT_TRUE(dataOf(queueID).custom.empty());
}

TEST_F(NativeSetterTest, ABuilderPastItsSetupIsRefused) {
    pipe->beginSetup();
    addPassVertex("other", "", RenderQueue{}, kNullVertex, pipe->renderGraph());
    std::string name = "unset";
    const auto lines = kstest::captureMarkedLines([&] {
        queue->setVec4("tint", Vec4(1, 2, 3, 4));
        name = queue->getName();
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         kstest::kPositionLine,
                         "[ERROR]: render graph builder kept past its setup: setVec4 ignored",
                         kstest::kPositionLine,
                         "[ERROR]: render graph builder kept past its setup: getName ignored"}));
    EXPECT_EQ(name, "");
    EXPECT_TRUE(dataOf(0).constants.empty());

    // A builder of this setup whose id names no vertex.
    NativeSceneBuilder lost(pipe.get(), &pipe->renderGraph(), 7, &lg, kNullVertex);
    const auto more = kstest::captureMarkedLines([&] { lost.setFloat("tint", 1.0F); });
    EXPECT_EQ(more, (std::vector<std::string>{
                        kstest::kPositionLine,
                        "[ERROR]: render graph builder names no vertex (7): setFloat ignored"}));
}

TEST_F(NativeSetterTest, RasterPassConstantsGoThroughTheSetter) {
    constexpr float INF = std::numeric_limits<float>::infinity();
    writeRasterPassConstants(0, 0, *queue); // no root, no application: zero times and frames
    EXPECT_EQ(of(queueID, "ks_time"), vec({0, 0, 0, 0}));
    EXPECT_EQ(of(queueID, "ks_screenSize"), vec({0, 0, INF, INF}));
    EXPECT_EQ(of(queueID, "ks_nativeSize"), vec({0, 0, INF, INF}));
    EXPECT_EQ(of(queueID, "ks_debug_view_mode"), vec({0, 0, 0, 0}));

    auto root = std::make_unique<Root>(&device);
    kstest::mainSystemWindow();
    root->_initialize();
    pipeline::DebugView* view = root->getDebugView();
    ASSERT_NE(view, nullptr);
    struct Case {
        const char* what;
        std::vector<uint32_t> bits;
        bool csm;
        std::vector<float> expected;
    };
    std::vector<uint32_t> all;
    for (uint32_t b = 0; b != 16; ++b) all.push_back(b);
    const Case cases[] = {
        {"bits 0 and 9", {0, 9}, false, {0, 1, 10, 1000000}},
        {"all bits, colouring off: not enabled", all, false, {0, 0, 0, 0}},
        {"bits 7 and 15 with colouring", {7, 15}, true, {0, 10000000, 10000000, 11000000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view->enableAllCompositeMode(false);
        for (uint32_t b : c.bits) view->enableCompositeMode(b, true);
        view->setSingleMode(0);
        view->setLightingWithAlbedo(true);
        view->setCsmLayerColoration(c.csm);
        writeRasterPassConstants(640, 480, *compute);
        EXPECT_EQ(of(computeID, "ks_debug_view_mode"), c.expected);
    }
    EXPECT_EQ(of(computeID, "ks_screenSize"), vec({640, 480, 1.0F / 640, 1.0F / 480}));
    root.reset();
}

TEST_F(NativeSetterTest, TimeCarriesTheTotalFrameCountTheFrameMoveReceived) {
    auto root = std::make_unique<Root>(&device);
    kstest::mainSystemWindow();
    root->_initialize();
    // Two and a half seconds at 40 frames a second, the engine having run 1000 frames before.
    for (int32_t frame = 1; frame <= 100; ++frame) {
        root->frameMove(0.025F, 1000 + frame);
        writeRasterPassConstants(640, 480, *queue);
        ASSERT_EQ(of(queueID, "ks_time")[2], static_cast<float>(1000 + frame)) << frame;
    }
    EXPECT_LT(root->getFrameCount(), 41U);
    root.reset();
}

// One frame through the classic global block and through a render-graph pass of the camera
// window's size, by both builder paths: the same values but for the two the pipelines keep
// apart, the time's w and a debug view that is off.
TEST_F(NativeSetterTest, BothPipelinesWriteTheSameFrameConstants) {
    scene::Camera* camera = makeCamera("main", Vec3(0, 0, 0)); // 800 x 600
    auto root = std::make_unique<Root>(&device);
    kstest::mainSystemWindow();
    root->_initialize();
    root->frameMove(0.25F, 41);
    root->frameMove(1.5F, 42); // a frame longer than a second: floor(frame time) is 1
    pipeline::DebugView* view = root->getDebugView();
    ASSERT_NE(view, nullptr);

    std::vector<uint32_t> all;
    for (uint32_t b = 0; b != 16; ++b) all.push_back(b);
    struct Case {
        const char* what;
        uint32_t single;
        std::vector<uint32_t> bits;
        bool albedo;
        bool csm;
        bool on;
        std::vector<float> packed;
    };
    const Case cases[] = {
        {"reset settings: off", 0, all, true, false, false, {0, 11111111, 11111111, 1000000}},
        {"single mode", 3, all, true, false, true, {3, 11111111, 11111111, 1000000}},
        {"bits 0, 2, 9, colouring, no albedo", 0, {0, 2, 9}, false, true, true, {0, 101, 10, 1e7F}},
        {"no composite bit", 0, {}, true, false, true, {0, 0, 0, 1000000}},
    };
    const auto classicAt = [](const auto& block, size_t at) {
        return std::vector<float>(block.begin() + at, block.begin() + at + 4);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view->enableAllCompositeMode(false);
        for (uint32_t b : c.bits) view->enableCompositeMode(b, true);
        view->setSingleMode(c.single);
        view->setLightingWithAlbedo(c.albedo);
        view->setCsmLayerColoration(c.csm);
        ASSERT_EQ(view->isEnabled(), c.on);

        std::array<float, pipeline::PipelineUBO::GLOBAL_FLOATS> global{};
        pipeline::PipelineUBO::fillGlobalBlock(camera, global.data());
        EXPECT_EQ(classicAt(global, 0), vec({1.75F, 1.5F, 42, 0.75F}));
        EXPECT_EQ(classicAt(global, 4), vec({800, 600, 1.0F / 800, 1.0F / 600}));
        EXPECT_EQ(classicAt(global, 8), classicAt(global, 4));
        EXPECT_EQ(classicAt(global, 16), c.packed);

        writeRasterPassConstants(800, 600, *queue);                         // native path
        writeRasterPassConstants(800, 600, static_cast<Setter&>(*compute)); // by name
        for (const uint32_t vertex : {queueID, computeID}) {
            SCOPED_TRACE(vertex == queueID ? "native" : "setter");
            EXPECT_EQ(of(vertex, "ks_time"), vec({1.75F, 1.5F, 42, 0}));
            EXPECT_EQ(of(vertex, "ks_screenSize"), classicAt(global, 4));
            EXPECT_EQ(of(vertex, "ks_nativeSize"), classicAt(global, 8));
            EXPECT_EQ(of(vertex, "ks_debug_view_mode"), c.on ? c.packed : vec({0, 0, 0, 0}));
        }
    }
    root.reset();
}

TEST_F(NativeSetterTest, RangedDirectionalConstantsWriteNothing) {
    IntrusivePtr<scene::RangedDirectionalLight> ranged = new scene::RangedDirectionalLight();
    scene::Camera* camera = makeCamera("main", Vec3(0, 0, 0));
    queue->setBuiltinRangedDirectionalLightConstants(ranged.get(), camera);
    EXPECT_TRUE(dataOf(queueID).constants.empty());
}

TEST_F(NativeSetterTest, PunctualConstantsNeedTheCamerasScene) {
    IntrusivePtr<scene::SphereLight> sphere = new scene::SphereLight();
    scene::Camera* camera = makeCamera("main", Vec3(0, 0, 0));
    IntrusivePtr<scene::Camera> loose = new scene::Camera(&device); // in no scene
    const auto lines = kstest::captureMarkedLines([&] {
        queue->setBuiltinSphereLightConstants(sphere.get(), nullptr);
        queue->setBuiltinSphereLightConstants(sphere.get(), loose.get());
        queue->setBuiltinPointLightConstants(nullptr, camera);
    });
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            kstest::kPositionLine,
            "[ERROR]: setBuiltinSphereLightConstants refused: the camera is null or in "
            "no scene",
            kstest::kPositionLine,
            "[ERROR]: setBuiltinSphereLightConstants refused: the camera is null or in "
            "no scene",
            kstest::kPositionLine, "[ERROR]: setBuiltinPointLightConstants refused: no light"}));
    EXPECT_TRUE(dataOf(queueID).constants.empty());

    // The scene's main light brings the shadow plane.
    queue->setBuiltinSphereLightConstants(sphere.get(), camera);
    EXPECT_TRUE(of(queueID, "ks_planarNDInfo").empty());
    makeMainLight();
    queue->setBuiltinSphereLightConstants(sphere.get(), camera);
    EXPECT_EQ(of(queueID, "ks_planarNDInfo").size(), 4U);
    EXPECT_EQ(of(queueID, "ks_shadowLPNNInfo")[0], 1.0F);
}

TEST_F(NativeSetterTest, CameraConstantsUseTheScenesMainLight) {
    scene::Camera* camera = makeCamera("main", Vec3(0, 0, 0));
    scene::DirectionalLight* sun = makeMainLight();
    sun->setDirection(Vec3(1, 0, 0));
    shadowMaps();
    compute->setBuiltinCameraConstants(camera);
    EXPECT_EQ(of(computeID, "ks_mainLitDir"), vec({1, 0, 0, 1}));
    const auto lines =
        kstest::captureMarkedLines([&] { compute->setBuiltinCameraConstants(nullptr); });
    EXPECT_EQ(lines,
              (std::vector<std::string>{kstest::kPositionLine,
                                        "[ERROR]: setBuiltinCameraConstants refused: no camera"}));
}

TEST_F(NativeSetterTest, FrustumConstantsRefuseWhatTheyCannotWriteFrom) {
    scene::Camera* camera = makeCamera("main", Vec3(0, 0, 0));
    scene::DirectionalLight* sun = makeMainLight();
    shadowMaps();
    IntrusivePtr<scene::DirectionalLight> loose = new scene::DirectionalLight();
    loose->setShadowEnabled(true);
    IntrusivePtr<scene::SpotLight> spot = new scene::SpotLight();
    spot->setShadowEnabled(true);
    const auto lines = kstest::captureMarkedLines([&] {
        queue->setBuiltinDirectionalLightFrustumConstants(camera, sun, 4);
        queue->setBuiltinDirectionalLightFrustumConstants(camera, nullptr, 0);
        queue->setBuiltinDirectionalLightFrustumConstants(camera, loose.get(), 0);
        queue->setBuiltinSpotLightFrustumConstants(spot.get());
    });
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  kstest::kPositionLine,
                  "[ERROR]: setBuiltinDirectionalLightFrustumConstants refused: cascade level 4 "
                  "is not below 4",
                  kstest::kPositionLine,
                  "[ERROR]: setBuiltinDirectionalLightFrustumConstants refused: no camera or no "
                  "light",
                  kstest::kPositionLine,
                  "[ERROR]: setBuiltinDirectionalLightFrustumConstants refused: the "
                  "shadow-casting light has no node",
                  kstest::kPositionLine,
                  "[ERROR]: setBuiltinSpotLightFrustumConstants refused: the shadow-casting "
                  "light has no node"}));
    EXPECT_TRUE(dataOf(queueID).constants.empty());
    EXPECT_TRUE(pipe->shadowLayersCache().empty());

    // A light with a node: the camera's copy is made and its level written.
    queue->setBuiltinDirectionalLightFrustumConstants(camera, sun, 1);
    ASSERT_EQ(pipe->shadowLayersCache().size(), 1U);
    const CameraShadowLayers& copy = pipe->shadowLayersCache().begin()->second;
    const auto nfls = of(queueID, "ks_shadowNFLSInfo");
    ASSERT_EQ(nfls.size(), 4U);
    EXPECT_EQ(nfls[0], copy.layers[1].splitCameraNear);
    EXPECT_EQ(nfls[1], copy.layers[1].splitCameraFar);
    EXPECT_EQ(of(queueID, "ks_matLightViewProj").size(), 16U);
}

// What the queue's scene and quad adds write on their new vertex.
using BuilderConstants = NativeSetterTest;

TEST_F(BuilderConstants, ASceneOfACameraGetsCameraShadowAndEnvironmentValues) {
    scene::Camera* camera = makeCamera("main", Vec3(0, 0, 0));
    scene::DirectionalLight* sun = makeMainLight();
    sun->setCSMLevel(4);
    shadowMaps();
    queue->addSceneOfCamera(camera, LightInfo{}, 0);
    const uint32_t v = pipe->renderGraph().numVertices() - 1;
    EXPECT_EQ(of(v, "ks_matView").size(), 16U);
    EXPECT_EQ(of(v, "ks_mainLitDir").size(), 4U);
    EXPECT_EQ(of(v, "ks_csmViewDir0").size(), 16U); // the main light's cascades
    EXPECT_EQ(of(v, "ks_shadowLPNNInfo")[3], 4.0F);
    EXPECT_EQ(dataOf(v).samplers.count(descriptorID(lg, "ks_shadowMap")), 1U);
    EXPECT_TRUE(dataOf(queueID).constants.empty()); // the queue's own data untouched

    // A shadow pass writes the given light's level, not the main light's cascades.
    LightInfo level;
    level.light = sun;
    level.level = 2;
    queue->addSceneOfCamera(camera, level, kShadowPassFlag);
    const uint32_t shadowPass = pipe->renderGraph().numVertices() - 1;
    EXPECT_FALSE(holdsConstant(dataOf(shadowPass), lg, "ks_csmViewDir0"));
    ASSERT_EQ(pipe->shadowLayersCache().size(), 1U);
    const CameraShadowLayers& copy = pipe->shadowLayersCache().begin()->second;
    EXPECT_EQ(of(shadowPass, "ks_shadowNFLSInfo")[1], copy.layers[2].splitCameraFar);
}

TEST_F(BuilderConstants, CustomUniformScenesGetNothingOthersTheirLightsValues) {
    scene::Camera* camera = makeCamera("main", Vec3(0, 0, 0));
    IntrusivePtr<scene::SphereLight> sphere = new scene::SphereLight();
    std::unique_ptr<SceneBuilder> custom(
        queue->addScene(camera, kCustomUniformsFlag, sphere.get(), nullptr));
    ASSERT_NE(custom, nullptr);
    const uint32_t first = pipe->renderGraph().numVertices() - 1;
    EXPECT_TRUE(dataOf(first).constants.empty());
    EXPECT_TRUE(dataOf(first).samplers.empty());

    std::unique_ptr<SceneBuilder> lit(queue->addScene(camera, 0, sphere.get(), nullptr));
    const uint32_t second = pipe->renderGraph().numVertices() - 1;
    EXPECT_EQ(of(second, "ks_shadowLPNNInfo")[0], 1.0F);
    EXPECT_EQ(of(second, "ks_matViewProj").size(), 16U);
}

TEST_F(BuilderConstants, ACameraQuadGetsTheCamerasValues) {
    scene::Camera* camera = makeCamera("main", Vec3(0, 0, 0));
    queue->addCameraQuad(camera, nullptr, 0, 0);
    const uint32_t v = pipe->renderGraph().numVertices() - 1;
    EXPECT_EQ(of(v, "ks_exposure")[3], 38400.0F);
    EXPECT_EQ(of(v, "ks_mainLitDir"), vec({0, 0, 1, 0})); // no main light
    EXPECT_EQ(dataOf(v).samplers.count(descriptorID(lg, "ks_spotShadowMap")), 1U);
}

using ShadowLayerCache = NativeSetterTest;

// Some other runtime behind the root (the classic pipeline's bridge is one).
class OtherRuntime final : public PipelineRuntime {
public:
    bool activate(gfx::Swapchain* /*swapchain*/) override { return true; }
    bool destroy() noexcept override { return true; }
    void render(const std::vector<scene::Camera*>& /*cameras*/) override {}
    gfx::Device* getDevice() const override { return nullptr; }
    MacroRecord& getMacros() override { return macros; }
    pipeline::GlobalDSManager* getGlobalDSManager() const override { return nullptr; }
    gfx::DescriptorSetLayout* getDescriptorSetLayout() const override { return nullptr; }
    gfx::DescriptorSet* getDescriptorSet() const override { return nullptr; }
    std::vector<gfx::CommandBuffer*>& getCommandBuffers() override { return buffers; }
    pipeline::PipelineSceneData* getPipelineSceneData() const override { return nullptr; }
    const std::string& getConstantMacros() const override { return text; }
    scene::Model* getProfiler() const override { return nullptr; }
    void setProfiler(scene::Model* /*profiler*/) override {}
    pipeline::GeometryRenderer* getGeometryRenderer() const override { return nullptr; }
    float getShadingScale() const override { return 1.0F; }
    void setShadingScale(float /*scale*/) override {}
    const std::string& getMacroString(const std::string& /*name*/) const override { return text; }
    int32_t getMacroInt(const std::string& /*name*/) const override { return 0; }
    bool getMacroBool(const std::string& /*name*/) const override { return false; }
    void setMacroString(const std::string& /*name*/, const std::string& /*value*/) override {}
    void setMacroInt(const std::string& /*name*/, int32_t /*value*/) override {}
    void setMacroBool(const std::string& /*name*/, bool /*value*/) override {}
    void onGlobalPipelineStateChanged() override {}
    void setValue(const std::string& /*name*/, int32_t /*value*/) override {}
    void setValue(const std::string& /*name*/, bool /*value*/) override {}
    bool isOcclusionQueryEnabled() const override { return false; }
    void resetRenderQueue(bool /*reset*/) override {}
    bool isRenderQueueReset() const override { return true; }

    MacroRecord macros;
    std::vector<gfx::CommandBuffer*> buffers;
    std::string text;
};

// A builder made for another runtime, or for none, reads no pipeline's setup counter: it is at
// setup 0 for good and writes its own vertex.
TEST_F(NativeSetterTest, BuildersOfAnotherRuntimeOrNoneWriteTheirVertex) {
    pipe->beginSetup(); // the pipeline's own builders are past setup 0 from here
    OtherRuntime classic;
    struct Case {
        const char* what;
        PipelineRuntime* runtime;
    };
    const Case cases[] = {{"no runtime", nullptr}, {"another runtime", &classic}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(currentSetupGeneration(c.runtime), 0U);
        const uint32_t v =
            addPassVertex("other", "", RenderQueue{}, kNullVertex, pipe->renderGraph());
        NativeRenderQueueBuilder builder(c.runtime, &pipe->renderGraph(), v, &lg, kNullVertex);
        EXPECT_EQ(builder.setupGeneration, 0U);
        const auto lines = kstest::captureMarkedLines([&] {
            builder.setVec4("tint", Vec4(1, 2, 3, 4));
            EXPECT_EQ(builder.getName(), "other");
        });
        EXPECT_TRUE(lines.empty());
        EXPECT_EQ(of(v, "tint"), vec({1, 2, 3, 4}));
    }
}

TEST_F(ShadowLayerCache, OnlyTheNativePipelineHasOne) {
    OtherRuntime classic;
    scene::Camera* camera = makeCamera("main", Vec3(0, 0, 0));
    scene::DirectionalLight* sun = makeMainLight();
    EXPECT_THROW(getCameraShadowLayers(&classic, camera, sun), std::bad_cast);
    EXPECT_THROW(getShadowCullingFrustum(&classic, camera, sun, 0), std::bad_cast);
}

TEST_F(ShadowLayerCache, NothingIsCachedWithoutShadowMapsOrANode) {
    scene::Camera* camera = makeCamera("main", Vec3(0, 0, 0));
    scene::DirectionalLight* sun = makeMainLight();
    IntrusivePtr<scene::DirectionalLight> loose = new scene::DirectionalLight();
    EXPECT_EQ(getCameraShadowLayers(pipe.get(), camera, sun), nullptr); // shadows off
    shadowMaps();
    EXPECT_EQ(getCameraShadowLayers(pipe.get(), camera, nullptr), nullptr);
    EXPECT_EQ(getCameraShadowLayers(pipe.get(), camera, loose.get()), nullptr);
    shadows().setType(scene::Shadows::TYPE_PLANAR);
    EXPECT_EQ(getCameraShadowLayers(pipe.get(), camera, sun), nullptr);
    EXPECT_TRUE(pipe->shadowLayersCache().empty());
    // Planar shadows cull against the camera's own frustum.
    EXPECT_EQ(getShadowCullingFrustum(pipe.get(), camera, sun, 0), camera->getFrustum());
}

TEST_F(ShadowLayerCache, OneEntryPerCameraAndLightKeptForTheSetup) {
    scene::Camera* near = makeCamera("near", Vec3(0, 0, 0));
    scene::Camera* far = makeCamera("far", Vec3(500, 0, 0));
    scene::DirectionalLight* sun = makeMainLight();
    sun->setShadowDistance(50.0F);
    shadowMaps();

    const CameraShadowLayers* first = getCameraShadowLayers(pipe.get(), near, sun);
    ASSERT_NE(first, nullptr);
    const Mat4 firstViewProj = first->layers[0].matShadowViewProj;
    const CameraShadowLayers* second = getCameraShadowLayers(pipe.get(), far, sun);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(pipe->shadowLayersCache().size(), 2U);
    // Each camera has its own layers.
    const CameraShadowLayers* again = getCameraShadowLayers(pipe.get(), near, sun);
    EXPECT_NE(
        std::memcmp(again->layers[0].matShadowViewProj.m,
                    getCameraShadowLayers(pipe.get(), far, sun)->layers[0].matShadowViewProj.m, 64),
        0);
    // Asked again: the first copy, not recomputed.
    sun->setShadowDistance(80.0F);
    again = getCameraShadowLayers(pipe.get(), near, sun);
    EXPECT_EQ(again->shadowDistance, 50.0F);
    EXPECT_EQ(std::memcmp(again->layers[0].matShadowViewProj.m, firstViewProj.m, 64), 0);
    EXPECT_EQ(getShadowCullingFrustum(pipe.get(), near, sun, 2), &again->layers[2].validFrustum);

    // Shadows turned off keep the entry's frustum until the next setup empties the cache.
    shadows().setEnabled(false);
    EXPECT_EQ(getCameraShadowLayers(pipe.get(), near, sun), nullptr);
    EXPECT_EQ(getShadowCullingFrustum(pipe.get(), near, sun, 0), &again->layers[0].validFrustum);
    pipe->beginSetup();
    EXPECT_EQ(getShadowCullingFrustum(pipe.get(), near, sun, 0), nullptr);
}

TEST_F(ShadowLayerCache, ASingleLevelLightCullsWithTheSpecialLayerAtEveryLevel) {
    scene::Camera* camera = makeCamera("main", Vec3(0, 0, 0));
    scene::DirectionalLight* sun = makeMainLight();
    sun->setCSMLevel(1);
    shadowMaps();
    const CameraShadowLayers* layers = getCameraShadowLayers(pipe.get(), camera, sun);
    ASSERT_NE(layers, nullptr);
    for (uint32_t level = 0; level != 4; ++level) {
        EXPECT_EQ(getShadowCullingFrustum(pipe.get(), camera, sun, level),
                  &layers->specialLayer.validFrustum);
    }
    const auto lines = kstest::captureMarkedLines(
        [&] { EXPECT_EQ(getShadowCullingFrustum(pipe.get(), camera, sun, 4), nullptr); });
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], kstest::kPositionLine);
}

} // namespace
} // namespace ks::render::test
