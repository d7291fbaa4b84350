/*
 * Checks what the built-in uniform writers put into a BindingData for a camera, the main light,
 * shadow levels, punctual lights and a forward light record. Most tests follow one path: the
 * fixture supplies the device, the layout graph lg and sceneData, the test changes a light or the
 * shadow settings, calls a writer with data as its target, then reads the values back by uniform
 * name through at or holds. Vectors are mostly compared exactly, so expected values are either
 * plain constants or taken from the scene object's own getters. Because data is shared by the
 * calls of one test, a check that must not see earlier writes starts by replacing it.
 */
#include "kestrel/renderer/render-graph/builders/BuiltinUniforms.h"

#include "kestrel/renderer/render-graph/NativePipeline.h"

#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/assets/TextureBase.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Rect.h"
#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/renderer/pipeline/common/shadow/CSMLayers.h"
#include "kestrel/scene/Ambient.h"
#include "kestrel/scene/Fog.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/RangedDirectionalLight.h"
#include "kestrel/scene/Shadows.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"
#include "tests/renderer/render-graph/PositionLines.h"
#include "tests/renderer/render-graph/builders/BuiltinUniformsFixture.h"
#include "tests/support/LogLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace ks::render::test {
namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

// The sixteen floats are four corners of x, y, u, v. The full rect puts the corners at -1 and 1
// under both signs and only v changes: corner (-1, -1) samples v 0 with sign 1 and v 1 with sign
// -1.
TEST(QuadVertices, TheScreenSignDecidesWhichRowSamplesTheTop) {
    gfx::test::RecordingDevice device;
    ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
    struct Case {
        float screenSign;
        std::array<float, 16> expected;
    };
    const Case cases[] = {
        {1.0F, {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1}},
        {-1.0F, {-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screenSign);
        // The sign may change after initialize because computeQuadVertices reads it from the
        // device on each call, unlike the combined sign tested next.
        device.capabilities().screenSpaceSignY = c.screenSign;
        std::array<float, 16> vertices{};
        computeQuadVertices(&device, Rect{0.0F, 0.0F, 1.0F, 1.0F}, vertices);
        EXPECT_EQ(vertices, c.expected);
    }
    device.destroy();
}

// The sign is cached for the life of the process: each case runs in a fresh process (a
// re-executed death test), and a later change of the device is not seen.
int signTwiceWith(float screenSign, float clipSign) {
    gfx::test::RecordingDevice device;
    // The signs go in through the configure hook, set before initialize, so they are in place
    // before anything asks for the combined sign.
    device.configure = [&](gfx::test::RecordingDevice& d) {
        d.capabilities().screenSpaceSignY = screenSign;
        d.capabilities().clipSpaceSignY = clipSign;
    };
    // 99 matches none of the expected exit codes, so a failed setup shows up as a failed test.
    if (!device.initialize(gfx::DeviceInfo())) return 99;
    const int first = getCombinedSignY();
    // Both signs are flipped so that a second computation would give another number. The signs
    // (-1, 1) become (1, -1), which on their own yield 2, so recomputing would return 12 where the
    // cached value returns 11.
    device.capabilities().screenSpaceSignY = -screenSign;
    device.capabilities().clipSpaceSignY = -clipSign;
    const int second = getCombinedSignY();
    // The exit code is all that comes back from the child process, so both results share it: the
    // first is the tens digit and the second the units digit.
    return first * 10 + second;
}

TEST(CombinedSignDeathTest, ComputedOncePerProcess) {
    // A child that is only forked would inherit the parent's memory, including a sign some earlier
    // test had already cached there. Re-executing the binary starts with nothing cached.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::_Exit turns the returned number into the exit status without running static destructors
    // or exit handlers.
    EXPECT_EXIT(std::_Exit(signTwiceWith(1.0F, 1.0F)), ::testing::ExitedWithCode(33), "");
    // Taken together the three cases show the weights: losing the screen sign takes 3 down to 1,
    // losing the clip sign takes it down to 2.
    EXPECT_EXIT(std::_Exit(signTwiceWith(-1.0F, 1.0F)), ::testing::ExitedWithCode(11), "");
    EXPECT_EXIT(std::_Exit(signTwiceWith(1.0F, -1.0F)), ::testing::ExitedWithCode(22), "");
}

using CameraConstants = BuiltinFixture;

TEST_F(CameraConstants, ExposureScreenScaleViewportAndClipPlanes) {
    scene::Camera* camera = makeCamera("main", Vec3(1.0F, 2.0F, 3.0F));
    sceneData->setHDR(true);
    sceneData->setShadingScale(2.0F);
    writeCameraConstants(camera, lg, *sceneData, nullptr, data);

    const float e = camera->getExposure();
    // The second component is the reciprocal of the first, and the third is the HDR flag, which
    // the second write at the end of this test turns to 0.
    EXPECT_EQ(at("ks_exposure"), vec({e, 1.0F / e, 1.0F, 38400.0F}));
    // The shading scale 2 fills x and y, its reciprocal 0.5 fills z and w.
    EXPECT_EQ(at("ks_screenScale"), vec({2.0F, 2.0F, 0.5F, 0.5F}));
    // The viewport (0, 0, 1, 1) scaled by the shading scale times the window size.
    EXPECT_EQ(at("ks_viewPort"), vec({0.0F, 0.0F, 1600.0F, 1200.0F}));
    EXPECT_EQ(at("ks_nearFar"),
              vec({camera->getNearClip(), camera->getFarClip(), camera->getClipSpaceMinz(), 0.0F}));
    const auto pos = at("ks_cameraPos");
    ASSERT_EQ(pos.size(), 4U);
    EXPECT_EQ(pos[0], 1.0F);
    EXPECT_EQ(pos[2], 3.0F);
    // The position's w is not 1 but the cached combined sign as a float. Its value depends on
    // whichever device this process asked first, so the test compares with the getter and not with
    // a number.
    EXPECT_EQ(pos[3], static_cast<float>(getCombinedSignY()));
    EXPECT_EQ(at("ks_matProj").size(), 16U);
    // ks_matViewInv is the camera node's world matrix: its translation is the position.
    const auto viewInv = at("ks_matViewInv");
    ASSERT_EQ(viewInv.size(), 16U);
    EXPECT_EQ(viewInv[12], 1.0F);
    EXPECT_EQ(viewInv[13], 2.0F);

    sceneData->setHDR(false);
    // Writing again into the same data replaces the value held for each name, so the flag read
    // next is the new one.
    writeCameraConstants(camera, lg, *sceneData, nullptr, data);
    EXPECT_EQ(at("ks_exposure")[2], 0.0F);
}

TEST_F(CameraConstants, MainLightDirectionFlagsShadowMapsOnly) {
    scene::Camera* camera = makeCamera("main", Vec3(0.0F, 0.0F, 0.0F));
    // A null main light is valid input: the direction falls back to (0, 0, 1) with flag 0 and the
    // colour to zeros.
    writeCameraConstants(camera, lg, *sceneData, nullptr, data);
    EXPECT_EQ(at("ks_mainLitDir"), vec({0.0F, 0.0F, 1.0F, 0.0F}));
    EXPECT_EQ(at("ks_mainLitColor"), vec({0.0F, 0.0F, 0.0F, 0.0F}));

    scene::DirectionalLight* sun = makeMainLight();
    sun->setDirection(Vec3(0.0F, -1.0F, 0.0F));
    scene::Shadows* shadows = sceneData->getShadows();
    // The last field is the expected fourth component of ks_mainLitDir. Against the first case,
    // the second drops the light's own flag and the third changes the type; either change alone
    // takes it from 1 to 0.
    struct Case {
        bool lightShadow;
        bool shadowsEnabled;
        uint32_t type;
        float w;
    };
    // The shadows' enabled flag is not consulted, only the light's flag and the type.
    const Case cases[] = {{true, true, scene::Shadows::TYPE_SHADOW_MAP, 1.0F},
                          {false, true, scene::Shadows::TYPE_SHADOW_MAP, 0.0F},
                          {true, true, scene::Shadows::TYPE_PLANAR, 0.0F}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        sun->setShadowEnabled(c.lightShadow);
        shadows->setEnabled(c.shadowsEnabled);
        shadows->setType(c.type);
        writeCameraConstants(camera, lg, *sceneData, sun, data);
        EXPECT_EQ(at("ks_mainLitDir"), vec({0.0F, -1.0F, 0.0F, c.w}));
    }
}

TEST_F(CameraConstants, SkyIlluminanceIsWrittenBackWithoutCompounding) {
    scene::Camera* camera = makeCamera("main", Vec3(0.0F, 0.0F, 0.0F));
    sceneData->setHDR(true);
    scene::Ambient* ambient = sceneData->getAmbient();
    const float e = camera->getExposure();
    // The expected value is worked out before the first write, because the writer stores its
    // result in this same ambient object.
    const float expected = ambient->getSkyIllumHDR() * e;
    writeCameraConstants(camera, lg, *sceneData, nullptr, data);
    // The second write is the point of the test. A writer that multiplied the stored w by the
    // exposure again would end at illuminance times e times e; deriving it afresh from the
    // illuminance gives the same value each time.
    writeCameraConstants(camera, lg, *sceneData, nullptr, data);
    EXPECT_FLOAT_EQ(ambient->getSkyColorHDR().w, expected);
    EXPECT_FLOAT_EQ(at("ks_ambientSky")[3], expected);
    // Without an environment map the ground's w is 1.
    EXPECT_EQ(at("ks_ambientGround")[3], 1.0F);
}

TEST_F(CameraConstants, FogColourRepeatsItsBlueAsW) {
    scene::Camera* camera = makeCamera("main", Vec3(0.0F, 0.0F, 0.0F));
    scene::Fog* fog = sceneData->getFog();
    // Blue is 128 while red and green are 0 and alpha is 255, so a w taken from any channel but
    // blue would not match.
    fog->setFogColor(Color(0, 0, 128, 255));
    fog->setFogStart(1.0F);
    fog->setFogEnd(2.0F);
    writeCameraConstants(camera, lg, *sceneData, nullptr, data);
    const Vec4& c = fog->getColorArray();
    EXPECT_EQ(at("ks_fogColor"), vec({c.x, c.y, c.z, c.z}));
    EXPECT_EQ(at("ks_fogBase"), vec({1.0F, 2.0F, fog->getFogDensity(), 0.0F}));
}

TEST_F(CameraConstants, ANullCameraWritesNothing) {
    writeCameraConstants(nullptr, lg, *sceneData, nullptr, data);
    EXPECT_TRUE(data.constants.empty());
}

using EnvironmentTextures = BuiltinFixture;

TEST_F(EnvironmentTextures, ShadowSamplersAreBoundWithoutTextures) {
    // No skybox map and no built-in cube: nothing for the two cube names.
    bindEnvironmentTextures(&device, lg, *sceneData, data);
    // The test relies on the device handing out one sampler object for equal infos. Comparing
    // pointers then compares the whole description, and a writer that differed in one field would
    // get another sampler.
    const gfx::SamplerInfo info{gfx::Filter(1),
                                gfx::Filter(1),
                                gfx::Filter(0),
                                gfx::Address(2),
                                gfx::Address(2),
                                gfx::Address(2),
                                0,
                                gfx::ComparisonFunc(7)};
    gfx::Sampler* expected = device.getSampler(info);
    EXPECT_EQ(data.samplers.at(descriptorID(lg, "ks_shadowMap")), expected);
    EXPECT_EQ(data.samplers.at(descriptorID(lg, "ks_spotShadowMap")), expected);
    // The shadow map names receive a sampler but no texture from this call, while the cube names,
    // having no texture to offer, receive neither.
    EXPECT_TRUE(data.textures.empty());
    EXPECT_EQ(data.samplers.count(descriptorID(lg, "ks_environment")), 0U);
}

TEST_F(EnvironmentTextures, MissingSkyboxMapsFallBackToTheDefaultCube) {
    // The manager is not passed to bindEnvironmentTextures. Creating and initialising it before
    // the call is enough to make the default cube available, as the contrast with the previous
    // test shows.
    BuiltinResMgr builtins;
    ASSERT_TRUE(builtins.initBuiltinRes());
    const auto* cube = dynamic_cast<const TextureBase*>(builtins.getAsset("default-cube-texture"));
    ASSERT_NE(cube, nullptr);
    ASSERT_NE(cube->getGFXTexture(), nullptr);
    bindEnvironmentTextures(&device, lg, *sceneData, data);
    for (const char* name : {"ks_environment", "ks_diffuseMap"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(data.textures.at(descriptorID(lg, name)).get(), cube->getGFXTexture());
        // The sampler comes from the cube's own sampler info, not from the fixed description used
        // for the shadow maps.
        EXPECT_EQ(data.samplers.at(descriptorID(lg, name)),
                  device.getSampler(cube->getSamplerInfo()));
    }
    // data belongs to the fixture and outlives the local manager, so its texture references are
    // released while the manager still exists.
    data = BindingData(); // before the cube goes
}

// The descriptor names are resolved once per version of the layout's descriptor index: a
// change between two binds (renumbered, dropped, declared) is what the later bind follows.
TEST_F(EnvironmentTextures, ALayoutChangedBetweenBindsIsFollowed) {
    bindEnvironmentTextures(&device, lg, *sceneData, data);
    const uint32_t shadowID = descriptorID(lg, "ks_shadowMap");
    const uint32_t spotID = descriptorID(lg, "ks_spotShadowMap");
    gfx::Sampler* sampler = data.samplers.at(shadowID);
    ASSERT_NE(sampler, nullptr);
    ASSERT_EQ(data.samplers.count(spotID), 1U);

    // One name moves to id 40 and the other disappears. A bind that still used the ids resolved
    // the first time would write to shadowID and spotID, which are checked to be empty below.
    lg.descriptorIds[ksstd::pmr::string("ks_shadowMap")] = 40;
    lg.descriptorIds.erase(ksstd::pmr::string("ks_spotShadowMap"));
    // A separate target keeps the entries of the first bind from being mistaken for new ones.
    BindingData later;
    bindEnvironmentTextures(&device, lg, *sceneData, later);
    EXPECT_EQ(later.samplers.count(shadowID), 0U);
    EXPECT_EQ(later.samplers.count(spotID), 0U);
    EXPECT_EQ(later.samplers.at(40), sampler);
    EXPECT_EQ(later.samplers.size(), 1U);

    // No name of the four left: nothing bound at all.
    lg.descriptorIds.clear();
    BindingData none;
    bindEnvironmentTextures(&device, lg, *sceneData, none);
    EXPECT_TRUE(none.samplers.empty());
    EXPECT_TRUE(none.textures.empty());
    // What was bound before stays as it was.
    EXPECT_EQ(data.samplers.at(spotID), sampler);
}

// A layout without a camera name writes no camera constant but still keeps the ambient's sky
// w current (the ambient is read by other passes).
TEST_F(CameraConstants, ALayoutWithoutCameraNamesStillUpdatesTheSky) {
    scene::Camera* camera = makeCamera("main", Vec3(0.0F, 0.0F, 0.0F));
    sceneData->setHDR(false);
    scene::Ambient* ambient = sceneData->getAmbient();
    ASSERT_NE(ambient, nullptr);
    // -1 is a marker: the later comparison passes only if the writer has replaced it.
    ambient->skyColorOf(false).w = -1.0F;
    LayoutGraph bare;
    // The unrelated name keeps the index from being empty, so this covers a layout that declares
    // constants but none for the camera.
    bare.valueIndex.emplace(ksstd::pmr::string("tint"), 0U);
    writeCameraConstants(camera, bare, *sceneData, nullptr, data);
    EXPECT_TRUE(data.constants.empty());
    // Without HDR the sky's w is the plain LDR illuminance, with no exposure factor.
    EXPECT_EQ(ambient->skyColorOf(false).w, ambient->getSkyIllumLDR());

    // The same layout once it declares one: that one is written.
    bare.valueIndex.emplace(ksstd::pmr::string("ks_nearFar"), 1U);
    // This layout was already used once with no camera name in it, so the writer must notice the
    // added entry and not reuse what it found before.
    writeCameraConstants(camera, bare, *sceneData, nullptr, data);
    // The value is looked up through bare, not the fixture's lg, because the ids it was stored
    // under come from bare.
    EXPECT_EQ(floatsOf(data, bare, "ks_nearFar"),
              vec({camera->getNearClip(), camera->getFarClip(), camera->getClipSpaceMinz(), 0.0F}));
    EXPECT_EQ(data.constants.size(), 1U);
}

using ShadowConstants = BuiltinFixture;

TEST_F(ShadowConstants, ShadowsOffWriteNothingButTheFrustumColour) {
    scene::DirectionalLight* sun = makeMainLight();
    writeMainLightShadowConstants(&device, lg, *sceneData, sun, data);
    EXPECT_TRUE(data.constants.empty());
    // No shadow layers are passed, which this writer accepts while the shadows are off. It still
    // writes the shadow colour, whereas the main light writer above writes nothing at all.
    writeLightFrustumConstants(&device, lg, *sceneData, nullptr, sun, 0, data);
    ASSERT_EQ(data.constants.size(), 1U);
    EXPECT_TRUE(holds("ks_shadowColor"));
}

TEST_F(ShadowConstants, PlanarPlaneIsNormalised) {
    scene::DirectionalLight* sun = makeMainLight();
    scene::Shadows* shadows = sceneData->getShadows();
    shadows->setEnabled(true);
    shadows->setType(scene::Shadows::TYPE_PLANAR);
    // The normal has length 2 and comes out as (0, 1, 0). The distance is only negated, not
    // divided by that length: w is -1.5, not -0.75.
    shadows->setNormal(Vec3(0.0F, 2.0F, 0.0F));
    shadows->setDistance(1.5F);
    shadows->setPlaneBias(0.25F);
    writeMainLightShadowConstants(&device, lg, *sceneData, sun, data);
    EXPECT_EQ(at("ks_planarNDInfo"), vec({0.0F, 1.0F, 0.0F, -1.5F}));
    // For planar shadows only the plane bias is filled in, as w; the map size and filter
    // components stay 0.
    EXPECT_EQ(at("ks_shadowWHPBInfo"), vec({0.0F, 0.0F, 0.0F, 0.25F}));
    const Vec4& color = shadows->getShadowColor4f();
    EXPECT_EQ(at("ks_shadowColor"), vec({color.x, color.y, color.z, color.w}));
}

// Fixture for a main light that casts a cascaded shadow map. castingSun fixes the inputs the
// expected vectors are built from and leaves the level count and the PCF value to each test.
class CascadeConstants : public BuiltinFixture {
protected:
    scene::DirectionalLight* castingSun(int32_t levels, int32_t pcf) {
        scene::DirectionalLight* sun = makeMainLight();
        scene::Shadows* shadows = sceneData->getShadows();
        shadows->setEnabled(true);
        shadows->setType(scene::Shadows::TYPE_SHADOW_MAP);
        shadows->setShadowMapSize(Vec2(2048.0F, 2048.0F));
        sun->setCSMLevel(levels);
        sun->setShadowPcf(pcf);
        sun->setShadowDistance(100.0F);
        // Saturation is written inverted: 0.75 here appears as 1 - 0.75 = 0.25 in the w of
        // ks_shadowNFLSInfo.
        sun->setShadowSaturation(0.75F);
        sun->setShadowNormalBias(0.5F);
        return sun;
    }
    // Arrays are stored as one flat run of floats, so the element count is the size divided by the
    // floats in one element: 64 floats of matrices at 16 each are 4 elements.
    size_t elements(const char* name, size_t floatsPerElement) {
        return at(name).size() / floatsPerElement;
    }
};

TEST_F(CascadeConstants, FourLevelsWithTheFilterStepInEveryElement) {
    scene::DirectionalLight* sun = castingSun(4, 2);
    writeMainLightShadowConstants(&device, lg, *sceneData, sun, data);
    const auto dir0 = at("ks_csmViewDir0");
    ASSERT_EQ(dir0.size(), 16U);
    // The step is 2 / 1024 for PCF 2 on a map 2048 wide. It is repeated in the w of all four
    // elements, so a writer that filled only the first would fail here.
    for (size_t i = 0; i != 4; ++i) EXPECT_EQ(dir0[i * 4 + 3], 2.0F / 1024.0F) << i;
    EXPECT_EQ(elements("ks_matCSMViewProj", 16), 4U);
    for (const char* name : {"ks_csmViewDir1", "ks_csmViewDir2", "ks_csmAtlas",
                             "ks_csmProjDepthInfo", "ks_csmProjInfo"}) {
        EXPECT_EQ(elements(name, 4), 4U) << name;
    }
    // With cascades the near and far components stay 0; only the inverted saturation is set.
    EXPECT_EQ(at("ks_shadowNFLSInfo"), vec({0.0F, 0.0F, 0.0F, 0.25F}));
    // The components are the light type (0 for directional), the packing flag, the normal bias and
    // the level count.
    EXPECT_EQ(at("ks_shadowLPNNInfo"), vec({0.0F, 0.0F, 0.5F, 4.0F}));
    EXPECT_EQ(at("ks_shadowWHPBInfo"), vec({2048.0F, 2048.0F, 2.0F, sun->getShadowBias()}));
}

TEST_F(CascadeConstants, TwoLevelsLeaveTheUpperSplitsZero) {
    scene::DirectionalLight* sun = castingSun(2, 0);
    writeMainLightShadowConstants(&device, lg, *sceneData, sun, data);
    // The splits are a single vector with one component per level, not an array, so its size stays
    // 4 and the components of absent levels must be zero. The atlas below is an array and does
    // shrink to two elements.
    const auto splits = at("ks_csmSplitsInfo");
    ASSERT_EQ(splits.size(), 4U);
    EXPECT_EQ(splits[2], 0.0F);
    EXPECT_EQ(splits[3], 0.0F);
    EXPECT_EQ(at("ks_shadowLPNNInfo")[3], 2.0F);
    EXPECT_EQ(at("ks_csmViewDir0")[3], 0.0F); // PCF 0: no filter step
    EXPECT_EQ(elements("ks_csmAtlas", 4), 2U);
}

TEST_F(CascadeConstants, AScriptLevelPastFourSizesFourElements) {
    scene::DirectionalLight* sun = castingSun(4, 1);
    sun->setCSMLevel(9); // scripts may write anything
    writeMainLightShadowConstants(&device, lg, *sceneData, sun, data);
    // Array length and level count are limited together. A count of 9 beside arrays of four
    // elements would lead a reader of these constants past their end.
    EXPECT_EQ(elements("ks_csmViewDir0", 4), 4U);
    EXPECT_EQ(at("ks_shadowLPNNInfo")[3], 4.0F);
}

TEST_F(CascadeConstants, WithoutCascadeSupportTheSingleMapIsWritten) {
    scene::DirectionalLight* sun = castingSun(4, 2);
    sun->setShadowNear(0.5F);
    sun->setShadowFar(50.0F);
    // Missing support overrules the four levels set on the light: the writer takes the path for
    // one map, and no cascade name may appear.
    sceneData->setCSMSupported(false);
    writeMainLightShadowConstants(&device, lg, *sceneData, sun, data);
    for (const char* name :
         {"ks_csmViewDir0", "ks_csmViewDir1", "ks_csmViewDir2", "ks_csmAtlas", "ks_matCSMViewProj",
          "ks_csmProjDepthInfo", "ks_csmProjInfo", "ks_csmSplitsInfo"}) {
        EXPECT_FALSE(holds(name)) << name;
    }
    EXPECT_TRUE(holds("ks_matLightView"));
    EXPECT_TRUE(holds("ks_matLightViewProj"));
    // The single map uses the near and far planes set on the light itself, which the cascade path
    // leaves at 0. The level count below is 0 as well.
    EXPECT_EQ(at("ks_shadowNFLSInfo"), vec({0.5F, 50.0F, 0.0F, 0.25F}));
    EXPECT_EQ(at("ks_shadowLPNNInfo"), vec({0.0F, 0.0F, 0.5F, 0.0F}));
}

TEST_F(CascadeConstants, PackingFlagFollowsTheFloatTargetFeatures) {
    struct Case {
        gfx::FormatFeatureBit features;
        float packing;
    };
    // The flag is 0 only when the format can be both rendered to and sampled; if either feature is
    // missing, it is 1.
    const Case cases[] = {
        {gfx::FormatFeatureBit::RENDER_TARGET | gfx::FormatFeatureBit::SAMPLED_TEXTURE, 0.0F},
        {gfx::FormatFeatureBit::RENDER_TARGET, 1.0F},
        {gfx::FormatFeatureBit::SAMPLED_TEXTURE, 1.0F},
        {gfx::FormatFeatureBit{}, 1.0F},
    };
    scene::DirectionalLight* sun = castingSun(1, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packing);
        // The features change on a live device between writes, so the flag must be worked out from
        // the device on each write and not remembered from the first.
        device.setFormatFeatures(gfx::Format::R32F, c.features);
        writeMainLightShadowConstants(&device, lg, *sceneData, sun, data);
        EXPECT_EQ(at("ks_shadowLPNNInfo")[1], c.packing);
    }
}

TEST_F(ShadowConstants, PunctualLightsNameTheirTypeInLPNN) {
    scene::Shadows* shadows = sceneData->getShadows();
    // The shadows are not switched on here, yet the punctual writer still writes its constants,
    // unlike the one for the main light.
    shadows->setShadowMapSize(Vec2(512.0F, 256.0F));
    IntrusivePtr<scene::SphereLight> sphere = new scene::SphereLight();
    IntrusivePtr<scene::PointLight> point = new scene::PointLight();
    IntrusivePtr<scene::SpotLight> spot = new scene::SpotLight();
    struct Case {
        const scene::Light* light;
        float type;
    };
    // The numbers follow the light type: 1 for sphere, 2 for spot and 3 for point, while
    // directional lights use 0 in the cascade tests.
    for (const Case& c :
         {Case{sphere.get(), 1.0F}, Case{spot.get(), 2.0F}, Case{point.get(), 3.0F}}) {
        SCOPED_TRACE(c.type);
        // Without a fresh target the values of the previous light would remain and could hide a
        // write that did not happen.
        data = BindingData();
        writePunctualLightShadowConstants(&device, lg, *sceneData, nullptr, c.light, data);
        const auto lpnn = at("ks_shadowLPNNInfo");
        ASSERT_EQ(lpnn.size(), 4U);
        EXPECT_EQ(lpnn[0], c.type);
        EXPECT_EQ(at("ks_shadowWHPBInfo")[0], 512.0F);
        EXPECT_FALSE(holds("ks_planarNDInfo")); // no main light
        EXPECT_FALSE(holds("ks_shadowColor"));
    }
    // A main light adds the plane.
    scene::DirectionalLight* sun = makeMainLight();
    // The target still holds the point light's constants, but the plane was checked absent from
    // it, so its presence must come from this call.
    writePunctualLightShadowConstants(&device, lg, *sceneData, sun, sphere.get(), data);
    EXPECT_TRUE(holds("ks_planarNDInfo"));
}

TEST_F(ShadowConstants, SpotNearDiffersBetweenTheLevelAndThePunctualConstants) {
    scene::Shadows* shadows = sceneData->getShadows();
    shadows->setEnabled(true);
    shadows->setType(scene::Shadows::TYPE_SHADOW_MAP);
    IntrusivePtr<scene::SpotLight> spot = new scene::SpotLight();
    // The node is held by the fixture's list, which outlives the local light; setNode is given
    // only the plain pointer.
    nodes.emplace_back(new Node("spot"));
    spot->setNode(nodes.back().get());
    spot->setShadowEnabled(true);
    spot->setRange(20.0F);

    writeLightFrustumConstants(&device, lg, *sceneData, nullptr, spot.get(), 0, data);
    // The level constants report near 0.01, where the punctual constants for the same light report
    // 0.1 below.
    EXPECT_EQ(at("ks_shadowNFLSInfo"), vec({0.01F, 20.0F, 0.0F, 0.0F}));
    EXPECT_EQ(at("ks_shadowLPNNInfo")[0], 2.0F);

    data = BindingData();
    writePunctualLightShadowConstants(&device, lg, *sceneData, nullptr, spot.get(), data);
    EXPECT_EQ(at("ks_shadowNFLSInfo"), vec({0.1F, 20.0F, 0.0F, 0.0F}));
    // The projection itself is built with near 0.001.
    Mat4 proj;
    const gfx::DeviceCaps& caps = device.getCapabilities();
    // The expected projection is built from the same device capabilities as the writer's, since
    // the depth range and the clip sign both alter the matrix.
    Mat4::createPerspective(spot->getAngle(), 1.0F, 0.001F, 20.0F, true, caps.clipSpaceMinZ,
                            caps.clipSpaceSignY, 0, proj);
    // Translation sits at indices 12 to 14, as the camera test shows, so these four entries are
    // the z and w terms of clip z followed by those of clip w.
    EXPECT_EQ(at("ks_shadowProjDepthInfo"), vec({proj.m[10], proj.m[14], proj.m[11], proj.m[15]}));
    EXPECT_TRUE(holds("ks_shadowInvProjDepthInfo"));
}

TEST_F(ShadowConstants, ALevelOfFourOrMoreIsRefused) {
    scene::DirectionalLight* sun = makeMainLight();
    sceneData->getShadows()->setEnabled(true);
    CameraShadowLayers layers;
    // Levels count from 0, so 3 is the last valid one and 4 the first refused. The refusal comes
    // before any write, including the shadow colour that is otherwise written even with the
    // shadows off.
    const auto lines = kstest::captureMarkedLines(
        [&] { writeLightFrustumConstants(&device, lg, *sceneData, &layers, sun, 4, data); });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         kstest::kPositionLine,
                         "[ERROR]: shadow level 4 refused: a light has at most 4 levels"}));
    EXPECT_TRUE(data.constants.empty());
}

TEST_F(ShadowConstants, DirectionalLevelsReadTheCamerasCopy) {
    scene::DirectionalLight* sun = makeMainLight();
    sceneData->getShadows()->setEnabled(true);
    sceneData->getShadows()->setType(scene::Shadows::TYPE_SHADOW_MAP);
    sun->setCSMLevel(4);
    CameraShadowLayers layers;
    // Only layer 2 gets these planes, so reading back 3 and 7 shows that the level argument picked
    // the layer.
    layers.layers[2].splitCameraNear = 3.0F;
    layers.layers[2].splitCameraFar = 7.0F;
    layers.specialLayer.shadowCameraFar = 40.0F;
    writeLightFrustumConstants(&device, lg, *sceneData, &layers, sun, 2, data);
    EXPECT_EQ(at("ks_shadowNFLSInfo"), vec({3.0F, 7.0F, 0.0F, 1.0F - sun->getShadowSaturation()}));
    EXPECT_EQ(at("ks_shadowLPNNInfo")[3], 4.0F);

    sun->setCSMLevel(1); // the special layer, near 0.1
    // The level argument is still 2, but a light with one level ignores it: the far plane 40 comes
    // from the special layer, not 7 from layer 2.
    writeLightFrustumConstants(&device, lg, *sceneData, &layers, sun, 2, data);
    EXPECT_EQ(at("ks_shadowNFLSInfo")[0], 0.1F);
    EXPECT_EQ(at("ks_shadowNFLSInfo")[1], 40.0F);
    EXPECT_EQ(at("ks_shadowLPNNInfo")[3], 1.0F);

    sun->setShadowFixedArea(true); // the light's own near and far, level value 0
    sun->setShadowNear(2.0F);
    sun->setShadowFar(9.0F);
    // The fixed area takes precedence over the level count, which is still 1 on the light, and
    // over the camera's layers, which still hold their values.
    writeLightFrustumConstants(&device, lg, *sceneData, &layers, sun, 2, data);
    EXPECT_EQ(at("ks_shadowNFLSInfo")[0], 2.0F);
    EXPECT_EQ(at("ks_shadowNFLSInfo")[1], 9.0F);
    EXPECT_EQ(at("ks_shadowLPNNInfo")[3], 0.0F);
}

TEST(ForwardLightRecord, FillsOnlyWhatTheTypeDefines) {
    IntrusivePtr<scene::SpotLight> spot = new scene::SpotLight();
    spot->setLuminanceHDR(2.0F);
    spot->setAngleAttenuationStrength(0.5F);
    ForwardLightRecord record;
    // -7 marks slots the call leaves alone, so untouched values can be told from written zeros.
    record.values.fill(-7.0F);
    fillForwardLightRecord(*spot, true, nullptr, record, 0.5F);
    // This slot holds the light type, with the same numbers as the shadow constants: 2 for a spot
    // and 1 for the sphere below.
    EXPECT_EQ(record.values[3], 2.0F);
    // In HDR the luminance 2 with a last argument of 0.5 comes out as 10000, whereas the LDR
    // luminance 3 below is stored unchanged.
    EXPECT_EQ(record.values[7], 10000.0F);
    EXPECT_EQ(record.values[11], 0.0F);  // no shadows
    EXPECT_EQ(record.values[15], -7.0F); // unwritten for spots
    EXPECT_EQ(record.values[19], 0.5F);

    IntrusivePtr<scene::SphereLight> sphere = new scene::SphereLight();
    sphere->setLuminanceLDR(3.0F);
    record.values.fill(-7.0F);
    fillForwardLightRecord(*sphere, false, nullptr, record, 0.5F);
    EXPECT_EQ(record.values[3], 1.0F);
    EXPECT_EQ(record.values[7], 3.0F);
    // A sphere light writes nothing from slot 12 on. A record that is reused for another light
    // therefore keeps its old values there unless the caller clears them.
    for (size_t i = 12; i != 20; ++i) EXPECT_EQ(record.values[i], -7.0F) << i;
}

} // namespace
} // namespace ks::render::test
