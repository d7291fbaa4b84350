/*
 * Drives the shadow flow of a forward pipeline on a recording test device and checks the render
 * passes, textures and descriptor bindings that come out. The fixture switches shadow maps on and
 * borrows the pipeline's first flow; a test then adds lights or render objects, renders one shadow
 * frame and reads the recorded commands as text. Framebuffers are looked up per light in the scene
 * data, which the flow fills while rendering, so a lookup only makes sense after a frame. Tests on
 * device features set them before the step that reads them: activation for the macros, the first
 * render of a light for its texture format.
 */
#include "kestrel/renderer/pipeline/classic/ShadowFlow.h"
#include "kestrel/renderer/pipeline/classic/ShadowStage.h"

#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/renderer/pipeline/classic/forward/ForwardPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/SpotLight.h"
#include "tests/renderer/pipeline/classic/ForwardFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

using ks::IntrusivePtr;
using ks::gfx::Format;
using ks::gfx::TextureUsageBit;

// The main light's map is expected at this binding of the pipeline's global descriptor set, a spot
// light's map at the next one in that light's own set.
constexpr uint32_t SHADOWMAP_BINDING = 4;
constexpr uint32_t SPOT_SHADOWMAP_BINDING = 6;

// A scene with a shadowing main light and the pipeline's shadow maps switched on (1024 x 1024).
class ShadowFlowTest : public kstest::ForwardTest {
protected:
    // A fatal failure in the base SetUp only leaves that function, so the check after it stops
    // this one from going on with a pipeline that may not exist.
    void SetUp() override {
        ForwardTest::SetUp();
        if (HasFatalFailure()) return;
        sun = new ks::scene::DirectionalLight();
        sun->setNode(new ks::Node("sun"));
        capture([&] { sun->setShadowEnabled(true); });
        scene->setMainLight(sun);
        sceneData = pipeline()->getPipelineSceneData();
        shadows = sceneData->getShadows();
        capture([&] {
            shadows->setEnabled(true);
            shadows->setType(ks::scene::Shadows::TYPE_SHADOW_MAP);
        });
        shadows->setShadowMapSize(ks::Vec2(1024.0F, 1024.0F));
        // The cast relies on the shadow flow being the first flow of the forward pipeline;
        // static_cast would not notice another order.
        flow = static_cast<ks::pipeline::ShadowFlow*>(forward->getFlows()[0].get());
    }
    // SetUp may have returned early, so both pointers are tested. The lights are released before
    // the base class takes its scene and device down.
    void TearDown() override {
        if (scene && sun) scene->unsetMainLight(sun);
        sun = nullptr;
        spots.clear();
        ForwardTest::TearDown();
    }

    // Puts the light straight into the scene data's list of valid punctual lights. The raw pointer
    // returned stays good for the whole test because the spots vector holds a reference.
    ks::scene::SpotLight* spot() {
        IntrusivePtr<ks::scene::SpotLight> light = new ks::scene::SpotLight();
        light->setNode(new ks::Node("spot"));
        light->setShadowEnabled(true);
        spots.push_back(light);
        sceneData->addValidPunctualLight(light.get());
        return light.get();
    }
    // The object's material has only a default pass. Its job is to make the list of render objects
    // non-empty, which decides between rendering the spot maps and merely clearing them.
    void addRenderObject() { sceneData->addRenderObject({1.0F, model({material({{"default"}})})}); }
    // Null means that no map has been made for this light yet. The lookup uses find so that asking
    // never adds an entry.
    ks::gfx::Framebuffer* framebufferOf(const ks::scene::Light* light) const {
        const auto& map = sceneData->getShadowFramebufferMap();
        const auto found = map.find(light);
        return found == map.end() ? nullptr : found->second.get();
    }
    // Commands are dropped first, so what is recorded afterwards belongs to this one frame.
    void renderShadows() {
        commands().clear();
        capture([&] { flow->render(camera); });
    }
    std::vector<std::string> passAreas() const { return only({"beginRenderPass"}); }

    IntrusivePtr<ks::scene::DirectionalLight> sun;
    std::vector<IntrusivePtr<ks::scene::SpotLight>> spots;
    // These three are borrowed from the pipeline that SetUp worked on. The tests that call
    // useForwardPipeline again read through the forward member instead.
    ks::pipeline::PipelineSceneData* sceneData{nullptr};
    ks::scene::Shadows* shadows{nullptr};
    ks::pipeline::ShadowFlow* flow{nullptr};
};

// Expected text of one begun pass, so each comparison checks the depth and stencil clear values
// along with the area. For example, area(0, 512, 512, 512) gives "area=0,512,512x512" followed by
// depth 1 and stencil 0.
std::string area(int x, int y, int w, int h) {
    return "beginRenderPass area=" + std::to_string(x) + "," + std::to_string(y) + "," +
           std::to_string(w) + "x" + std::to_string(h) + " depth=1.000000 stencil=0 secondaries=0";
}

// The two cases sit on either side of the uniform limit: 98 fragment vectors switch cascades off
// and 99 switch them on. The R32F features vary on their own and pick format 0 when present and 1
// when absent.
TEST_F(ShadowFlowTest, ActivationSetsTheShadowMacrosFromTheDevice) {
    struct Case {
        uint32_t fragmentVectors;
        bool r32f;
        bool cascades;
        int32_t format;
    };
    const ks::gfx::FormatFeatureBit r32f =
        ks::gfx::FormatFeatureBit::RENDER_TARGET | ks::gfx::FormatFeatureBit::SAMPLED_TEXTURE;
    for (const Case& c : {Case{98, true, false, 0}, Case{99, false, true, 1}}) {
        SCOPED_TRACE(c.fragmentVectors);
        // Features go in before the pipeline is made, since activation is what turns them into
        // macros.
        device->capabilities().maxFragmentUniformVectors = c.fragmentVectors;
        device->setFormatFeatures(Format::R32F, c.r32f ? r32f : ks::gfx::FormatFeatureBit::NONE);
        ASSERT_TRUE(useForwardPipeline());
        ks::MacroRecord& macros = forward->getMacros();
        // std::get throws if the macro holds another type and at() throws if it is missing, so the
        // kind of value is checked as well as the value.
        EXPECT_EQ(std::get<bool>(macros.at("KS_SUPPORT_CASCADED_SHADOW_MAP")), c.cascades);
        EXPECT_EQ(forward->getPipelineSceneData()->getCSMSupported(), c.cascades);
        EXPECT_EQ(std::get<int32_t>(macros.at("KS_SHADOWMAP_FORMAT")), c.format);
        for (const char* zero : {"KS_SHADOWMAP_USE_LINEAR_DEPTH", "KS_DIR_SHADOW_PCF_TYPE",
                                 "KS_DIR_LIGHT_SHADOW_TYPE", "KS_CASCADED_LAYERS_TRANSITION"}) {
            EXPECT_EQ(std::get<int32_t>(macros.at(zero)), 0) << zero;
        }
    }
}

// Two lights of different kinds must get separate framebuffers and textures but the same render
// pass, as both maps have the same formats.
TEST_F(ShadowFlowTest, EveryShadowMapSharesOneRenderPassOverItsOwnTextures) {
    const auto r32f =
        ks::gfx::FormatFeatureBit::RENDER_TARGET | ks::gfx::FormatFeatureBit::SAMPLED_TEXTURE;
    // With R32F unavailable the first maps fall back to RGBA8. This has to come before the first
    // render, when the maps are made.
    device->setFormatFeatures(Format::R32F, ks::gfx::FormatFeatureBit::NONE);
    const ks::scene::SpotLight* lamp = spot();
    addRenderObject();
    renderShadows();

    ks::gfx::Framebuffer* sunMap = framebufferOf(sun);
    ks::gfx::Framebuffer* lampMap = framebufferOf(lamp);
    ASSERT_NE(sunMap, nullptr);
    ASSERT_NE(lampMap, nullptr);
    EXPECT_NE(sunMap, lampMap);
    EXPECT_EQ(sunMap->getRenderPass(), lampMap->getRenderPass());
    EXPECT_EQ(sunMap->getRenderPass(), flow->getRenderPass());
    EXPECT_EQ(flow->getRenderPassCacheSize(), 1U);
    // Two maps with one colour and one depth texture each make four.
    EXPECT_EQ(flow->getUsedTextures().size(), 4U);
    for (ks::gfx::Framebuffer* map : {sunMap, lampMap}) {
        ASSERT_EQ(map->getColorTextures().size(), 1U);
        const ks::gfx::Texture* color = map->getColorTextures()[0];
        const ks::gfx::Texture* depth = map->getDepthStencilTexture();
        ASSERT_NE(depth, nullptr);
        EXPECT_EQ(color->getFormat(), Format::RGBA8);
        EXPECT_EQ(color->getInfo().usage, TextureUsageBit(0x14));
        EXPECT_EQ(depth->getFormat(), Format::DEPTH);
        EXPECT_EQ(depth->getInfo().usage, TextureUsageBit(0x24));
        EXPECT_EQ(color->getWidth(), 1024U);
        EXPECT_EQ(depth->getHeight(), 1024U);
    }
    const ks::gfx::RenderPass* pass = flow->getRenderPass();
    ASSERT_EQ(pass->getColorAttachments().size(), 1U);
    EXPECT_EQ(pass->getColorAttachments()[0].format, Format::RGBA8);
    EXPECT_EQ(pass->getColorAttachments()[0].loadOp, ks::gfx::LoadOp::CLEAR);
    EXPECT_EQ(pass->getColorAttachments()[0].storeOp, ks::gfx::StoreOp::STORE);
    EXPECT_EQ(pass->getDepthStencilAttachment().format, Format::DEPTH);
    // Depth is needed only while the pass runs. What is sampled later is the colour texture, which
    // is why that one is stored.
    EXPECT_EQ(pass->getDepthStencilAttachment().depthStoreOp, ks::gfx::StoreOp::DISCARD);
    EXPECT_EQ(pass->getDepthStencilAttachment().stencilStoreOp, ks::gfx::StoreOp::DISCARD);

    // A device that renders to R32F gets float maps, under a render pass of their own.
    device->setFormatFeatures(Format::R32F, r32f);
    // A new light is needed here because its map is made after the feature change. The sun and the
    // first lamp already have theirs.
    const ks::scene::SpotLight* floatLamp = spot();
    renderShadows();
    ks::gfx::Framebuffer* floatMap = framebufferOf(floatLamp);
    ASSERT_NE(floatMap, nullptr);
    EXPECT_EQ(floatMap->getColorTextures()[0]->getFormat(), Format::R32F);
    EXPECT_EQ(floatMap->getRenderPass()->getColorAttachments()[0].format, Format::R32F);
    // The RGBA8 pass stays cached next to the new R32F one, so the count goes from 1 to 2.
    EXPECT_EQ(flow->getRenderPassCacheSize(), 2U);

    // Destroying the flow lets the cached passes go.
    flow->destroy();
    EXPECT_EQ(flow->getRenderPassCacheSize(), 0U);
    EXPECT_TRUE(flow->getUsedTextures().empty());
}

// Two live pipelines each keep the render pass their shadow flow made: destroying either flow
// first leaves the other's pass alive and cached (a process-wide cache emptied by any flow's
// destroy left the other flow pointing at a freed pass).
TEST_F(ShadowFlowTest, EachPipelinesFlowKeepsItsPassWhicheverIsDestroyedFirst) {
    // Both orders are tried, since a pass shared by mistake could survive one order and not the
    // other.
    for (const bool firstGoesFirst : {true, false}) {
        SCOPED_TRACE(firstGoesFirst);
        struct Made {
            // Holding the pipeline keeps its flow alive, and so the raw pointer beside it valid,
            // after the next useForwardPipeline call replaces the forward member.
            IntrusivePtr<ks::pipeline::ForwardPipeline> pipeline;
            ks::pipeline::ShadowFlow* flow;
        };
        std::vector<Made> made;
        for (int i = 0; i != 2; ++i) {
            ASSERT_TRUE(useForwardPipeline());
            ks::pipeline::PipelineSceneData* data = forward->getPipelineSceneData();
            capture([&] {
                data->getShadows()->setEnabled(true);
                data->getShadows()->setType(ks::scene::Shadows::TYPE_SHADOW_MAP);
            });
            data->getShadows()->setShadowMapSize(ks::Vec2(256.0F, 256.0F));
            auto* shadowFlow = static_cast<ks::pipeline::ShadowFlow*>(forward->getFlows()[0].get());
            capture([&] { shadowFlow->render(camera); });
            ASSERT_NE(shadowFlow->getRenderPass(), nullptr);
            made.push_back({forward, shadowFlow});
        }
        Made& gone = made[firstGoesFirst ? 0 : 1];
        Made& kept = made[firstGoesFirst ? 1 : 0];
        gone.flow->destroy();
        EXPECT_EQ(gone.flow->getRenderPassCacheSize(), 0U);
        EXPECT_EQ(kept.flow->getRenderPassCacheSize(), 1U);
        // Read through the kept pointer: freed memory here is what ASan reports.
        ASSERT_EQ(kept.flow->getRenderPass()->getColorAttachments().size(), 1U);
        // Rendering once more shows that the remaining flow can still use its pass, beyond the
        // pointer being readable.
        capture([&] { kept.flow->render(camera); });
        kept.flow->destroy();
    }
}

// With four cascades on a 1024 map each level gets a 512 x 512 quadrant. Levels 0 and 1 take one
// row from left to right, levels 2 and 3 the other. With y up the first row starts at y = 512,
// with y down at y = 0, so level 1 lands at (512, 512) or (512, 0).
TEST_F(ShadowFlowTest, CascadesFillTheQuadrantsOfOneMap) {
    struct Case {
        const char* what;
        float signY;
        int32_t levels;
        bool fixedArea;
        bool supported;
        // Areas in the order the passes begin, which is the order of the cascade levels.
        std::vector<std::string> areas;
    };
    const std::string whole = area(0, 0, 1024, 1024);
    // The last three cases each change one condition of the first: a single level, a fixed area,
    // or no cascade support. Any one of them is enough to give a single pass over the whole map.
    const std::vector<Case> cases{
        {"four cascades, y up",
         1.0F,
         4,
         false,
         true,
         {area(0, 512, 512, 512), area(512, 512, 512, 512), area(0, 0, 512, 512),
          area(512, 0, 512, 512)}},
        {"four cascades, y down",
         -1.0F,
         4,
         false,
         true,
         {area(0, 0, 512, 512), area(512, 0, 512, 512), area(0, 512, 512, 512),
          area(512, 512, 512, 512)}},
        {"one cascade", 1.0F, 1, false, true, {whole}},
        {"fixed area", 1.0F, 4, true, true, {whole}},
        {"cascades unsupported", 1.0F, 4, false, false, {whole}},
    };
    addRenderObject();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The sign changes between frames of the same flow, so it has to be read while rendering
        // and not kept from activation.
        device->capabilities().screenSpaceSignY = c.signY;
        capture([&] {
            sun->setCSMLevel(c.levels);
            sun->setShadowFixedArea(c.fixedArea);
        });
        sceneData->setCSMSupported(c.supported);
        renderShadows();
        EXPECT_EQ(passAreas(), c.areas);
    }
}

TEST_F(ShadowFlowTest, EachMapDrawsWithItsOwnSetAtTheCameraOffset) {
    // One level keeps the sun to a single pass, so the command list below has exactly one pass per
    // light.
    capture([&] { sun->setCSMLevel(1); });
    const ks::scene::SpotLight* lamp = spot();
    addRenderObject();
    renderShadows();
    ks::gfx::DescriptorSet* lampSet =
        pipeline()->getGlobalDSManager()->getOrCreateDescriptorSet(lamp);
    ASSERT_NE(lampSet, nullptr);
    // If the lamp shared the pipeline's set, binding its map would disturb the one the main light
    // uses.
    EXPECT_NE(lampSet, pipeline()->getDescriptorSet());
    // The main light's pass, then the spot light's; each binds set 0 with the camera offset.
    EXPECT_EQ(only({"beginRenderPass", "bindDescriptorSet set=0", "endRenderPass"}),
              (std::vector<std::string>{area(0, 0, 1024, 1024), "bindDescriptorSet set=0 0",
                                        "endRenderPass", area(0, 0, 1024, 1024),
                                        "bindDescriptorSet set=0 0", "endRenderPass"}));
}

// Follows the cleared state of the spot maps over four frames: empty (clear), empty (nothing to
// do), with an object (drawn), empty again (clear).
TEST_F(ShadowFlowTest, AFrameWithNothingToCastClearsEachSpotMapOnce) {
    capture([&] { sun->setCSMLevel(1); });
    // A half-size viewport tells the two kinds of pass apart: a clear covers 512 x 512, while a
    // rendered map covers the full 1024 x 1024.
    capture([&] { camera->setViewport(ks::Rect(0.0F, 0.0F, 0.5F, 0.5F)); });
    spot();
    spot();
    const std::string sunPass = area(0, 0, 1024, 1024);
    const std::string spotClear = area(0, 0, 512, 512);

    renderShadows();
    // The main light still renders its (empty) map; each spot map is cleared over the viewport.
    EXPECT_EQ(passAreas(), (std::vector<std::string>{sunPass, spotClear, spotClear}));
    // Three passes, each begun and ended, give six commands.
    EXPECT_EQ(only({"beginRenderPass", "endRenderPass"}).size(), 6U);

    renderShadows();
    EXPECT_EQ(passAreas(), (std::vector<std::string>{sunPass})) << "cleared maps stay cleared";

    // Drawing into the maps makes the next empty frame clear them again.
    addRenderObject();
    renderShadows();
    // Only the render objects go away; both lights stay valid, so their maps still hold the last
    // drawing and need one more clear.
    sceneData->clearRenderObjects();
    renderShadows();
    EXPECT_EQ(passAreas(), (std::vector<std::string>{sunPass, spotClear, spotClear}));
}

// The size change marks the shadow map dirty. The next render makes new textures inside the
// existing framebuffers, points the descriptor sets at them and resets the flag.
TEST_F(ShadowFlowTest, AShadowMapSizeChangeReplacesAndRebindsTheTextures) {
    capture([&] { sun->setCSMLevel(1); });
    const ks::scene::SpotLight* lamp = spot();
    addRenderObject();
    renderShadows();
    // The first frame must have used up the flag, or the second one would prove nothing about the
    // size change.
    ASSERT_FALSE(shadows->isShadowMapDirty());
    ks::gfx::Framebuffer* sunMap = framebufferOf(sun);
    ks::gfx::Framebuffer* lampMap = framebufferOf(lamp);
    ASSERT_NE(sunMap, nullptr);
    ASSERT_NE(lampMap, nullptr);
    const ks::gfx::Texture* oldSunColor = sunMap->getColorTextures()[0];

    // Width and height differ so that a mix-up of the two shows.
    shadows->setShadowMapSize(ks::Vec2(512.0F, 256.0F));
    renderShadows();

    EXPECT_FALSE(shadows->isShadowMapDirty());
    EXPECT_EQ(framebufferOf(sun), sunMap) << "the framebuffer is re-initialised in place";
    EXPECT_EQ(flow->getUsedTextures().size(), 4U) << "old textures are let go";
    for (ks::gfx::Framebuffer* map : {sunMap, lampMap}) {
        EXPECT_EQ(map->getColorTextures()[0]->getWidth(), 512U);
        EXPECT_EQ(map->getColorTextures()[0]->getHeight(), 256U);
        EXPECT_EQ(map->getDepthStencilTexture()->getWidth(), 512U);
    }
    EXPECT_NE(sunMap->getColorTextures()[0], oldSunColor);
    ks::gfx::DescriptorSet* globalSet = pipeline()->getDescriptorSet();
    ks::gfx::DescriptorSet* lampSet =
        pipeline()->getGlobalDSManager()->getOrCreateDescriptorSet(lamp);
    // A set still holding the old texture would be sampled after that texture was let go, so both
    // the global set and the lamp's own set are checked.
    EXPECT_EQ(globalSet->getTexture(SHADOWMAP_BINDING), sunMap->getColorTextures()[0]);
    EXPECT_EQ(lampSet->getTexture(SPOT_SHADOWMAP_BINDING), lampMap->getColorTextures()[0]);
    EXPECT_EQ(passAreas(), (std::vector<std::string>{area(0, 0, 512, 256), area(0, 0, 512, 256)}));
}

// Everything else stays as SetUp left it, with shadows enabled and the sun casting, so the planar
// type alone must stop the flow before it makes a framebuffer.
TEST_F(ShadowFlowTest, NothingRendersUnlessShadowMapsAreOn) {
    addRenderObject();
    capture([&] { shadows->setType(ks::scene::Shadows::TYPE_PLANAR); });
    renderShadows();
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(sceneData->getShadowFramebufferMap().empty());
}

} // namespace
