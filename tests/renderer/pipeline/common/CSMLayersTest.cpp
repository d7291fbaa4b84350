/*
 * Checks how CSMLayers cuts the shadow distance into cascades and fits a light camera to each,
 * against numbers and geometry worked out in the tests. The fixture builds one scene with a
 * shadow-casting main light and a turned camera; tests change a setting, call update() and read
 * the layers back. Splits are kept between updates until the light's distance moves far enough,
 * its cascade count changes or a recomputation is requested. The shared layers object carries that
 * state forward, so tests that need a clean start for each case build their own CSMLayers.
 */
#include "kestrel/renderer/pipeline/common/shadow/CSMLayers.h"

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/Shadows.h"
#include "tests/support/scene/PipelineRoot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using ks::Mat4;
using ks::Vec3;
using ks::Vec4;
using ks::pipeline::CSMLayers;

// A render scene whose main light casts shadows, seen by a camera posed away from the origin.
class CSMLayersTest : public kstest::PipelineRootTest {
protected:
    void SetUp() override {
        PipelineRootTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so this one has to
        // stop by itself. GoogleTest still calls TearDown afterwards, with the pointers below
        // null.
        if (HasFatalFailure()) return;
        sceneData().getShadows()->setEnabled(true);
        sceneData().getShadows()->setShadowMapSize(ks::Vec2(1024.0F, 1024.0F));

        scene = new ks::scene::RenderScene();
        lightNode = new ks::Node("sun");
        ks::Quaternion lightRotation;
        ks::Quaternion::fromEuler(-50.0F, 30.0F, 0.0F, lightRotation);
        lightNode->setRotation(lightRotation.x, lightRotation.y, lightRotation.z, lightRotation.w);
        light = new ks::scene::DirectionalLight();
        light->setNode(lightNode);
        light->setShadowEnabled(true);
        light->setShadowDistance(100.0F);
        light->setCSMLevel(4);
        light->setCSMLayerLambda(0.75F);
        scene->setMainLight(light);

        cameraNode = new ks::Node("eye");
        cameraNode->setPosition(3.3F, 1.7F, 12.9F);
        ks::Quaternion cameraRotation;
        ks::Quaternion::fromEuler(-10.0F, 20.0F, 0.0F, cameraRotation);
        cameraNode->setRotation(cameraRotation.x, cameraRotation.y, cameraRotation.z,
                                cameraRotation.w);
        camera = new ks::scene::Camera(&device);
        ks::scene::ICameraInfo info;
        info.name = "eye";
        info.node = cameraNode;
        info.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE;
        camera->initialize(info);
        camera->attachToScene(scene);
    }
    void TearDown() override {
        // Scene and camera are null when SetUp stopped early, hence the two checks. The camera was
        // built on the fixture's device, so it is destroyed before the base class tears down.
        if (scene) scene->unsetMainLight(light);
        if (camera) camera->destroy();
        camera = nullptr;
        light = nullptr;
        scene = nullptr;
        PipelineRootTest::TearDown();
    }

    void update() { layers.update(&sceneData(), camera.get()); }
    // Takes one value for each object getLayers() returns, whatever getLevelCount() says, so the
    // results before and after a level change can be compared as whole vectors.
    std::vector<float> splitFars() const {
        std::vector<float> fars;
        for (const auto& layer : layers.getLayers()) fars.push_back(layer->getSplitCameraFar());
        return fars;
    }

    // s_i of the mixed logarithmic and uniform split, computed here in double precision.
    static float split(double distance, int i, int n, double lambda) {
        // double(i) / n keeps the fraction; i / n would be an integer division giving 0 for the
        // inner splits. At i = 0 the result is 0.1, at i = n the full distance.
        const double logSplit = 0.1 * std::pow(distance / 0.1, double(i) / n);
        // For distance 100, i = 1 and n = 2 this gives 50.05 and the logarithmic part 3.1623;
        // lambda 0.75 mixes them to about 14.884.
        const double uniformSplit = 0.1 + (distance - 0.1) * i / n;
        return float(lambda * logSplit + (1.0 - lambda) * uniformSplit);
    }

    ks::IntrusivePtr<ks::scene::RenderScene> scene;
    ks::IntrusivePtr<ks::Node> lightNode;
    ks::IntrusivePtr<ks::scene::DirectionalLight> light;
    ks::IntrusivePtr<ks::Node> cameraNode;
    ks::IntrusivePtr<ks::scene::Camera> camera;
    CSMLayers layers;
};

TEST_F(CSMLayersTest, SplitsCoverTheShadowDistance) {
    update();
    EXPECT_EQ(layers.getLevelCount(), 4U);
    EXPECT_EQ(layers.getShadowDistance(), 100.0F);

    // Distance 100, four cascades, lambda 0.75:
    // s1 = 0.75 x 0.1 x 1000^0.25 + 0.25 x (0.1 + 99.9 x 0.25).
    const float s1 = 0.75F * 0.1F * std::pow(1000.0F, 0.25F) + 0.25F * (0.1F + 99.9F * 0.25F);
    EXPECT_NEAR(s1, 6.6905F, 1e-3F);
    // Worked out apart from the engine (double precision): each far is the next near x 1.005.
    struct Span {
        float near;
        float far;
    };
    const Span expected[] = {
        {0.1F, 6.723959F}, {6.690506F, 14.958629F}, {14.884208F, 32.253812F}, {32.093346F, 100.0F}};
    const auto& l = layers.getLayers();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // The tolerances scale with the value: 1e-5 for the near of 0.1, 1e-2 for the far of 100.
        EXPECT_NEAR(l[i]->getSplitCameraNear(), expected[i].near, 1e-4F * expected[i].near);
        EXPECT_NEAR(l[i]->getSplitCameraFar(), expected[i].far, 1e-4F * expected[i].far);
    }
    EXPECT_NEAR(l[0]->getSplitCameraFar(), s1 * 1.005F, 1e-4F);
    // The last far is the shadow distance itself, without the 1.005 factor, which would give
    // 100.5.
    EXPECT_EQ(l[3]->getSplitCameraFar(), 100.0F);
}

TEST_F(CSMLayersTest, CascadeCountIsClampedToOneToFour) {
    struct Case {
        // Signed, so that zero and negative requests can be tried. The clamped count is at least
        // 1, so c.levels - 1 below cannot wrap around.
        int32_t csmLevel;
        uint32_t levels;
    };
    // Out-of-range counts would index past the four layers.
    const Case cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {0, 1}, {-3, 1}, {5, 4}, {64, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.csmLevel);
        CSMLayers fresh;
        light->setCSMLevel(c.csmLevel);
        fresh.update(&sceneData(), camera.get());
        EXPECT_EQ(fresh.getLevelCount(), c.levels);
        EXPECT_EQ(fresh.getLayer(c.levels - 1)->getSplitCameraFar(), 100.0F);
        // With one level, layer 0 is also the last, so its far is 100 and not split x 1.005. With
        // two levels it is 14.8842 x 1.005, about 14.959.
        if (c.levels > 1) {
            EXPECT_NEAR(fresh.getLayer(0)->getSplitCameraFar(),
                        split(100.0, 1, int(c.levels), 0.75) * 1.005F, 1e-3F);
        }
        EXPECT_EQ(CSMLayers::clampLevel(c.csmLevel), c.levels);
    }
    EXPECT_EQ(layers.getLayer(4), nullptr);
}

TEST_F(CSMLayersTest, WithoutCascadeSupportOneLayerSpansTheDistance) {
    sceneData().setCSMSupported(false);
    update();
    EXPECT_EQ(layers.getLevelCount(), 1U);
    EXPECT_FLOAT_EQ(layers.getLayer(0)->getSplitCameraNear(), 0.1F);
    EXPECT_EQ(layers.getLayer(0)->getSplitCameraFar(), 100.0F);
    // The special layer is a copy of the only cascade.
    const ks::pipeline::ShadowTransformInfo& special = *layers.getSpecialLayer();
    EXPECT_EQ(special.getMatShadowViewProj(), layers.getLayer(0)->getMatShadowViewProj());
    EXPECT_EQ(special.getShadowCameraFar(), layers.getLayer(0)->getShadowCameraFar());
    EXPECT_EQ(special.getValidFrustum().vertices, layers.getLayer(0)->getValidFrustum().vertices);
    EXPECT_EQ(special.getValidFrustum().getType(), 256);
    // Two untouched layers would also compare equal above, so this makes sure a matrix was really
    // computed.
    EXPECT_NE(special.getMatShadowViewProj(), Mat4());
}

TEST_F(CSMLayersTest, SplitsAreRecomputedOnlyWhenAsked) {
    update();
    const std::vector<float> first = splitFars();
    struct Step {
        const char* what;
        void (*change)(ks::scene::DirectionalLight&);
        bool recomputed;
    };
    // The order matters. The request changes the fars only because the lambda step before it left
    // 0.2 pending; with unchanged inputs the same splits would come out and the step would look
    // like no recomputation. The distance steps bracket the threshold: a difference of 1.0 keeps,
    // 1.5 recomputes.
    const Step steps[] = {
        {"distance +0.5 keeps", [](ks::scene::DirectionalLight& l) { l.setShadowDistance(100.5F); },
         false},
        {"distance +1.0 keeps", [](ks::scene::DirectionalLight& l) { l.setShadowDistance(101.0F); },
         false},
        {"distance +1.5 recomputes",
         [](ks::scene::DirectionalLight& l) { l.setShadowDistance(101.5F); }, true},
        {"lambda alone keeps", [](ks::scene::DirectionalLight& l) { l.setCSMLayerLambda(0.2F); },
         false},
        {"a request recomputes", [](ks::scene::DirectionalLight& l) { l.setCSMNeedUpdate(true); },
         true},
        {"a level change recomputes", [](ks::scene::DirectionalLight& l) { l.setCSMLevel(3); },
         true},
    };
    std::vector<float> before = first;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        light->setShadowDistance(layers.getShadowDistance()); // each step from the last splits
        step.change(*light);
        // Has to be read before update(), because a recomputation stores the light's distance and
        // makes the two equal.
        const bool distanceChanged = light->getShadowDistance() != layers.getShadowDistance();
        update();
        const std::vector<float> after = splitFars();
        EXPECT_EQ(after != before, step.recomputed);
        EXPECT_FALSE(light->isCSMNeedUpdate());
        // Kept splits also keep the distance they were made for, so differences are measured from
        // the last recomputation and small changes add up instead of being lost.
        if (!step.recomputed && distanceChanged) {
            EXPECT_NE(layers.getShadowDistance(), light->getShadowDistance());
        }
        before = after;
    }
}

TEST_F(CSMLayersTest, NothingChangesWithoutShadowsOrShadowMap) {
    struct Case {
        const char* what;
        bool shadowsEnabled;
        bool lightShadows;
        float mapWidth;
        bool splits; // the splits still follow the light
    };
    // There are two kinds of stop. With shadows off on either side the level count stays 0, while
    // an unusable map size still yields four split cascades but no light matrices.
    const Case cases[] = {
        {"shadows off", false, true, 1024.0F, false},
        {"light shadows off", true, false, 1024.0F, false},
        {"map width 0", true, true, 0.0F, true},
        {"map width 1 (half a texel per cascade)", true, true, 1.0F, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sceneData().getShadows()->setEnabled(c.shadowsEnabled);
        sceneData().getShadows()->setShadowMapSize(ks::Vec2(c.mapWidth, c.mapWidth));
        light->setShadowEnabled(c.lightShadows);
        // Starts each case with nothing computed, so whatever is found afterwards was written by
        // this update.
        CSMLayers fresh;
        fresh.update(&sceneData(), camera.get());
        EXPECT_EQ(fresh.getLevelCount(), c.splits ? 4U : 0U);
        for (const auto& layer : fresh.getLayers()) {
            EXPECT_EQ(layer->getMatShadowViewProj(), Mat4());
            EXPECT_EQ(layer->getShadowCameraFar(), 0.0F);
        }
        EXPECT_EQ(fresh.getSpecialLayer()->getMatShadowViewProj(), Mat4());
    }
}

TEST_F(CSMLayersTest, AtlasQuadrantsFollowTheClipSpaceSign) {
    struct Case {
        float signY;
        Vec4 atlas[4];
    };
    // Level i takes the sign of its third component from i % 2 and that of its fourth from i / 2.
    // Flipping the clip-space sign negates the fourth and nothing else: level 2 goes from (-0.5,
    // -0.5) to (-0.5, 0.5).
    const Case cases[] = {
        {1.0F,
         {Vec4(0.5F, 0.5F, -0.5F, 0.5F), Vec4(0.5F, 0.5F, 0.5F, 0.5F),
          Vec4(0.5F, 0.5F, -0.5F, -0.5F), Vec4(0.5F, 0.5F, 0.5F, -0.5F)}},
        {-1.0F,
         {Vec4(0.5F, 0.5F, -0.5F, -0.5F), Vec4(0.5F, 0.5F, 0.5F, -0.5F),
          Vec4(0.5F, 0.5F, -0.5F, 0.5F), Vec4(0.5F, 0.5F, 0.5F, 0.5F)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signY);
        device.capabilities().clipSpaceSignY = c.signY;
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(ks::pipeline::CSMLayerInfo(i).getCSMAtlas(), c.atlas[i]) << "level " << i;
        }
    }
    device.capabilities().clipSpaceSignY = 1.0F;
}

// The light camera of every cascade sits on the shadow-map texel grid of a light space that does
// not follow the camera, so a moving camera does not make the shadows shimmer.
TEST_F(CSMLayersTest, LightCamerasSnapToWholeTexels) {
    const float texels = 512.0F; // half the 1024 map: four cascades share it
    // Clip space is 2 units wide, so one of 512 texels covers 2 / 512 = 0.00390625.
    const float step = 2.0F / texels;
    // Uses the light's rotation with a zero translation, so the origin of this space is fixed and
    // its grid stays put when the camera moves.
    const Mat4 lightRotation = [&] {
        Mat4 m;
        Mat4::fromRotationTranslation(lightNode->getWorldRotation(), Vec3(), m);
        return m.inverted();
    }();
    for (const Vec3& eye :
         {Vec3(3.3F, 1.7F, 12.9F), Vec3(3.31F, 1.7F, 12.9F), Vec3(-20.07F, 4.2F, -7.77F)}) {
        SCOPED_TRACE(eye.x);
        cameraNode->setPosition(eye.x, eye.y, eye.z);
        update();
        for (const auto& layer : layers.getLayers()) {
            SCOPED_TRACE(layer->getLevel());
            const Mat4 world = layer->getMatShadowView().inverted();
            const Vec3 position(world.m[12], world.m[13], world.m[14]);
            Mat4 grid;
            Mat4::multiply(layer->getMatShadowProj(), lightRotation, grid);
            Vec3 q;
            Vec3::transformMat4(position, grid, q);
            // std::remainder gives the signed distance to the nearest multiple, so a value just
            // below a grid line comes out slightly negative; std::fmod would give nearly a whole
            // step. The tolerance is about a twentieth of a step.
            EXPECT_NEAR(std::remainder(q.x, step), 0.0F, 2e-4F) << q.x;
            EXPECT_NEAR(std::remainder(q.y, step), 0.0F, 2e-4F) << q.y;
            // The view-projection is the product of the two stored matrices.
            Mat4 viewProj;
            Mat4::multiply(layer->getMatShadowProj(), layer->getMatShadowView(), viewProj);
            EXPECT_EQ(viewProj, layer->getMatShadowViewProj());
        }
    }
}

TEST_F(CSMLayersTest, OptimisationModesShapeTheLightBoxes) {
    // Mode 2: nearer cascades reach as deep as the last one, so casters behind them are kept.
    light->setCSMOptimizationMode(2);
    update();
    const float lastFar = layers.getLayer(3)->getShadowCameraFar();
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_GE(layers.getLayer(i)->getShadowCameraFar(), lastFar) << "level " << i;
    }

    // Other modes: each cascade's own depth, shallower near the camera.
    light->setCSMOptimizationMode(1);
    update();
    EXPECT_LT(layers.getLayer(0)->getShadowCameraFar(), layers.getLayer(3)->getShadowCameraFar());
    // Corners 0 and 1 share an edge across the light camera's width; the fixed-area test measures
    // the same pair.
    const auto widthOf = [](const ks::pipeline::ShadowTransformInfo& info) {
        return Vec3::distance(info.getValidFrustum().vertices[0],
                              info.getValidFrustum().vertices[1]);
    };
    const ks::pipeline::CSMLayerInfo& first = *layers.getLayer(0);
    // The distance between these two corners depends on the shape of the frustum slice and not on
    // where the camera looks, so a box of this width keeps its size while the camera turns.
    const float diagonal = Vec3::distance(first.getLightViewFrustum().vertices[0],
                                          first.getLightViewFrustum().vertices[6]);
    EXPECT_NEAR(widthOf(first), diagonal, 1e-3F * diagonal);

    // Mode 3: the box's half extents themselves are the light camera's width and height.
    light->setCSMOptimizationMode(3);
    update();
    for (const auto& layer : layers.getLayers()) {
        const float halfX = layer->getCastLightViewBoundingBox().halfExtents.x;
        EXPECT_NEAR(widthOf(*layer), halfX, 1e-3F * halfX) << "level " << layer->getLevel();
    }
}

TEST_F(CSMLayersTest, FixedAreaUsesTheLightsOwnBox) {
    light->setShadowFixedArea(true);
    light->setShadowOrthoSize(8.0F);
    light->setShadowNear(0.5F);
    light->setShadowFar(40.0F);
    lightNode->setPosition(1.0F, 20.0F, 2.0F);
    update();
    // No cascades: the special layer alone, from the light node's pose.
    EXPECT_EQ(layers.getLevelCount(), 0U);
    for (const auto& layer : layers.getLayers()) EXPECT_EQ(layer->getMatShadowViewProj(), Mat4());
    const ks::pipeline::ShadowTransformInfo& special = *layers.getSpecialLayer();
    const Mat4 world = special.getMatShadowView().inverted();
    EXPECT_NEAR(world.m[12], 1.0F, 1e-4F);
    EXPECT_NEAR(world.m[13], 20.0F, 1e-4F);
    EXPECT_NEAR(world.m[14], 2.0F, 1e-4F);
    const auto& corners = special.getValidFrustum().vertices;
    // The width is twice the ortho size, 2 x 8 = 16. The depth, along the edge from corner 0 to
    // corner 4, is far minus near, 40 - 0.5 = 39.5.
    EXPECT_NEAR(Vec3::distance(corners[0], corners[1]), 16.0F, 1e-3F);
    EXPECT_NEAR(Vec3::distance(corners[0], corners[4]), 39.5F, 1e-3F);
}

} // namespace
