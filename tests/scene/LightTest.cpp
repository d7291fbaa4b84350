/*
 * Checks the scene's light kinds: colour temperature, defaults, intensity storage, following a
 * node, and the macros a directional light writes for its shadows. Intensity lives in two fields,
 * one for HDR and one for LDR, and the HDR flag at the time of a call decides which one is written
 * or read. Tests that set that flag or read the macros use the pipeline fixture LightTest; the
 * rest create lights without it. The update tests depend on the nodes' changed flags, so where
 * resetChangedFlags stands between a move and an update decides whether a light reacts.
 */
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/RangedDirectionalLight.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"
#include "tests/support/LogLines.h"
#include "tests/support/scene/NodeBuilders.h"
#include "tests/support/scene/PipelineRoot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using ks::IntrusivePtr;
using ks::Node;
using ks::Vec3;
using ks::scene::DirectionalLight;
using ks::scene::Light;
using ks::scene::LightType;
using ks::scene::PointLight;
using ks::scene::RangedDirectionalLight;
using ks::scene::SphereLight;
using ks::scene::SpotLight;
using kstest::makeNode;
using kstest::NodePtr;
using testing::HasSubstr;

// Its own names: the test programs compile several files as one unit.
namespace light_test {
namespace {

// Compares per component, so a failure names the axis. The tolerance is absolute; the default
// suits rotated or moved values, and the colour test passes a tighter one.
void expectNear(const Vec3& v, const Vec3& w, float eps = 1e-4F) {
    EXPECT_NEAR(v.x, w.x, eps);
    EXPECT_NEAR(v.y, w.y, eps);
    EXPECT_NEAR(v.z, w.z, eps);
}

using LightTest = kstest::PipelineRootTest;

} // namespace

// Golden values from an independent float32 evaluation of the black-body fit (a short Python
// script rounding each stage through struct 'f'), not from the code under test.
TEST(LightColorTemperature, MatchesIndependentValues) {
    // Channels are not limited to 0 to 1: at 1000 K red is far above 1 and blue is below 0, so a
    // user of the fit can't assume that range.
    struct Case {
        float kelvin;
        Vec3 rgb;
    };
    const Case cases[] = {
        {500.0F, {4.59951448F, 0.0397542678F, -0.0917513669F}}, // clamped to 1000
        {1000.0F, {4.59951448F, 0.0397542678F, -0.0917513669F}},
        {2700.0F, {1.93341267F, 0.804146886F, 0.190207705F}},
        {4000.0F, {1.41445208F, 0.923746943F, 0.534323812F}},
        {6550.0F, {1.03987014F, 0.983739614F, 1.04363477F}},
        {10000.0F, {0.870660067F, 0.995207906F, 1.428599F}},
        {15000.0F, {0.784493744F, 0.992549717F, 1.70883822F}},
        {20000.0F, {0.784493744F, 0.992549717F, 1.70883822F}}, // clamped to 15000
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kelvin);
        expectNear(Light::colorTemperatureToRGB(c.kelvin), c.rgb, 2e-6F);
    }
    // Clamping is exact, not merely close.
    EXPECT_EQ(Light::colorTemperatureToRGB(500.0F), Light::colorTemperatureToRGB(1000.0F));
    EXPECT_EQ(Light::colorTemperatureToRGB(20000.0F), Light::colorTemperatureToRGB(15000.0F));

    IntrusivePtr<Light> light = new Light();
    EXPECT_EQ(light->getColorTemperatureRGB(), Vec3(0, 0, 0)); // not derived until set
    // The setter derives the colour and stores it. Before that the getter gives black, although a
    // new light already reports 6550 as its temperature.
    light->setColorTemperature(6550.0F);
    EXPECT_EQ(light->getColorTemperatureRGB(), Light::colorTemperatureToRGB(6550.0F));
    light->setColorTemperature(1000.0F);
    EXPECT_FLOAT_EQ(light->getColorTemperatureRGB().x, 4.59951448F);

    EXPECT_FLOAT_EQ(Light::nt2lm(1.0F), 39.4784203F);
    EXPECT_FLOAT_EQ(Light::nt2lm(0.0F), 0.0F);
}

TEST(LightKinds, TypesAndDefaults) {
    // The rows stand in enumerator order, because the loop also checks that the types count up
    // from 0 to 5. A new kind goes where its numeric value puts it.
    const std::vector<std::pair<IntrusivePtr<Light>, LightType>> kinds = {
        {new DirectionalLight(), LightType::DIRECTIONAL},
        {new SphereLight(), LightType::SPHERE},
        {new SpotLight(), LightType::SPOT},
        {new PointLight(), LightType::POINT},
        {new RangedDirectionalLight(), LightType::RANGED_DIRECTIONAL},
        {new Light(), LightType::UNKNOWN},
    };
    uint32_t expectedValue = 0;
    for (const auto& [light, type] : kinds) {
        SCOPED_TRACE(expectedValue);
        EXPECT_EQ(light->getType(), type);
        EXPECT_EQ(static_cast<uint32_t>(type), expectedValue++);
        EXPECT_EQ(light->getVisibility(), 0xEDFFFFFFU);
        EXPECT_EQ(light->getColorTemperature(), 6550.0F);
        EXPECT_EQ(light->getColor(), Vec3(1, 1, 1));
        EXPECT_EQ(light->getForward(), Vec3(0, 0, -1));
        EXPECT_EQ(light->getNode(), nullptr);
        EXPECT_EQ(light->getScene(), nullptr);
    }

    IntrusivePtr<SpotLight> spot = new SpotLight();
    EXPECT_FLOAT_EQ(spot->getShadowBias(), 0.00001F);
    EXPECT_EQ(spot->getAABB().halfExtents, Vec3(1, 1, 1));
    IntrusivePtr<DirectionalLight> sun = new DirectionalLight();
    EXPECT_EQ(sun->getCSMLevel(), 3);
    EXPECT_EQ(sun->getCSMOptimizationMode(), 2);
    EXPECT_FLOAT_EQ(sun->getCSMTransitionRange(), 0.05F);
    EXPECT_EQ(sun->getDirection(), Vec3(1, -1, -1));
}

TEST(LightKinds, NodeSceneNameAndDestroy) {
    IntrusivePtr<PointLight> light = new PointLight();
    NodePtr first = makeNode("a");
    NodePtr second = makeNode("b");
    // Taken before the light knows the node, so the differences below are the light's own
    // reference: one added by setNode, and given back when another node replaces this one.
    const int32_t before = first->getRefCount();
    light->setNode(first);
    EXPECT_EQ(first->getRefCount(), before + 1);
    light->setNode(second);
    EXPECT_EQ(first->getRefCount(), before);
    EXPECT_EQ(light->getNode(), second.get());
    light->setNode(second); // the same node again keeps it alive
    EXPECT_EQ(light->getNode(), second.get());

    // A real scene: the light's link registers with the scene it names.
    IntrusivePtr<ks::scene::RenderScene> owner(new ks::scene::RenderScene());
    auto* scene = owner.get();
    light->attachToScene(scene);
    EXPECT_EQ(light->getScene(), scene);
    light->detachFromScene();
    EXPECT_EQ(light->getScene(), nullptr);

    light->setName("lamp");
    // Read while the light still holds the node, so destroy must bring the count down by exactly
    // one. The light object itself lives on through its pointer and can be queried after destroy.
    const int32_t held = second->getRefCount();
    light->destroy();
    EXPECT_EQ(light->getName(), "");
    EXPECT_EQ(light->getNode(), nullptr);
    EXPECT_EQ(second->getRefCount(), held - 1);
}

TEST_F(LightTest, InitializeFillsTheFieldOfTheMode) {
    for (const bool hdr : {true, false}) {
        SCOPED_TRACE(hdr);
        // Has to come before initialize, which looks at the flag to choose the field it fills.
        sceneData().setHDR(hdr);

        IntrusivePtr<PointLight> point = new PointLight();
        point->initialize();
        EXPECT_FLOAT_EQ(point->getLuminanceHDR(), hdr ? 43.0615005F : 0.0F);
        EXPECT_EQ(point->getLuminanceLDR(), 1.0F);
        EXPECT_EQ(point->getRange(), 1.0F);

        IntrusivePtr<SphereLight> sphere = new SphereLight();
        sphere->initialize();
        EXPECT_FLOAT_EQ(sphere->getLuminanceHDR(), hdr ? 1913.84424F : 0.0F);
        EXPECT_EQ(sphere->getLuminanceLDR(), 1.0F);
        EXPECT_FLOAT_EQ(sphere->getSize(), 0.15F);

        IntrusivePtr<SpotLight> spot = new SpotLight();
        spot->setSpotAngle(1.0F);
        spot->initialize();
        EXPECT_FLOAT_EQ(spot->getLuminanceHDR(), hdr ? 1913.84424F : 0.0F);
        EXPECT_EQ(spot->getLuminanceLDR(), 1.0F);
        EXPECT_NEAR(spot->getRange(), 0.8660254F, 1e-6F);
        EXPECT_EQ(spot->getDirection(), Vec3(1, -1, -1));
        EXPECT_EQ(spot->getAngle(), 1.0F); // kept through initialize

        // The constructor's 65000 sits in the other field, so both read 65000 afterwards.
        IntrusivePtr<DirectionalLight> sun = new DirectionalLight();
        // The 3 marks both fields, so the one initialize leaves alone can be told from the one it
        // fills: with HDR on the pair ends as 65000 and 3, with HDR off as 3 and 65000. The
        // direction set here is overwritten in both modes.
        sun->setIlluminanceHDR(3.0F);
        sun->setIlluminanceLDR(3.0F);
        sun->setDirection(Vec3(0, 1, 0));
        sun->initialize();
        EXPECT_EQ(sun->getIlluminanceHDR(), hdr ? 65000.0F : 3.0F);
        EXPECT_EQ(sun->getIlluminanceLDR(), hdr ? 3.0F : 65000.0F);
        EXPECT_EQ(sun->getDirection(), Vec3(1, -1, -1));

        IntrusivePtr<DirectionalLight> fresh = new DirectionalLight();
        fresh->initialize();
        EXPECT_EQ(fresh->getIlluminanceHDR(), 65000.0F);
        EXPECT_EQ(fresh->getIlluminanceLDR(), hdr ? 1.0F : 65000.0F);

        IntrusivePtr<RangedDirectionalLight> ranged = new RangedDirectionalLight();
        ranged->setIlluminanceHDR(3.0F);
        ranged->setIlluminanceLDR(3.0F);
        ranged->initialize();
        EXPECT_EQ(ranged->getIlluminanceHDR(), hdr ? 65000.0F : 3.0F);
        EXPECT_EQ(ranged->getIlluminanceLDR(), hdr ? 3.0F : 65000.0F);
    }
}

TEST_F(LightTest, IntensityPropertiesFollowTheHDRFlag) {
    IntrusivePtr<PointLight> point = new PointLight();
    IntrusivePtr<SphereLight> sphere = new SphereLight();
    IntrusivePtr<SpotLight> spot = new SpotLight();
    IntrusivePtr<DirectionalLight> sun = new DirectionalLight();
    IntrusivePtr<RangedDirectionalLight> ranged = new RangedDirectionalLight();
    // Wraps the setters and getters as functions, because the directional kinds name theirs
    // illuminance and the others luminance; one loop can then test the five lights. The lambdas
    // capture the local pointers by reference and must not outlive this test.
    struct Switch {
        const char* what;
        std::function<void(float)> set;
        std::function<float()> get, hdr, ldr;
    };
    const Switch switches[] = {
        {"point", [&](float v) { point->setLuminance(v); }, [&] { return point->getLuminance(); },
         [&] { return point->getLuminanceHDR(); }, [&] { return point->getLuminanceLDR(); }},
        {"sphere", [&](float v) { sphere->setLuminance(v); },
         [&] { return sphere->getLuminance(); }, [&] { return sphere->getLuminanceHDR(); },
         [&] { return sphere->getLuminanceLDR(); }},
        {"spot", [&](float v) { spot->setLuminance(v); }, [&] { return spot->getLuminance(); },
         [&] { return spot->getLuminanceHDR(); }, [&] { return spot->getLuminanceLDR(); }},
        {"sun", [&](float v) { sun->setIlluminance(v); }, [&] { return sun->getIlluminance(); },
         [&] { return sun->getIlluminanceHDR(); }, [&] { return sun->getIlluminanceLDR(); }},
        {"ranged", [&](float v) { ranged->setIlluminance(v); },
         [&] { return ranged->getIlluminance(); }, [&] { return ranged->getIlluminanceHDR(); },
         [&] { return ranged->getIlluminanceLDR(); }},
    };
    for (const Switch& s : switches) {
        SCOPED_TRACE(s.what);
        sceneData().setHDR(true);
        s.set(7.0F);
        sceneData().setHDR(false);
        s.set(2.0F);
        EXPECT_EQ(s.hdr(), 7.0F);
        EXPECT_EQ(s.ldr(), 2.0F);
        // The flag is still off here, so the getter gives the LDR value; once it is switched on,
        // the same getter gives 7 with no new write. The mode is looked up at the call and not
        // remembered from the last set.
        EXPECT_EQ(s.get(), 2.0F);
        sceneData().setHDR(true);
        EXPECT_EQ(s.get(), 7.0F);
    }
}

// Without a pipeline there is no HDR flag: nothing is written, the LDR field is read, and one
// line per light says why.
TEST(LightWithoutPipeline, WritesNothingReadsLDRAndLogsOnce) {
    for (const bool withRoot : {false, true}) {
        SCOPED_TRACE(withRoot);
        std::unique_ptr<ks::Root> root;
        if (withRoot) root = std::make_unique<ks::Root>(nullptr); // a root with no pipeline yet
        IntrusivePtr<PointLight> point = new PointLight();
        point->setName("lamp");
        const std::vector<std::string> lines = kstest::captureLogLines([&] {
            point->initialize();
            point->setLuminance(9.0F);
            // The initialize call, the setter and this getter all run without a pipeline, yet the
            // light logs a single line. 1 is the LDR field's default, so the 9 was not stored.
            EXPECT_EQ(point->getLuminance(), 1.0F);
        });
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_THAT(lines[0], HasSubstr("Light 'lamp': no render pipeline"));
        EXPECT_EQ(point->getLuminanceHDR(), 0.0F);
        EXPECT_EQ(point->getLuminanceLDR(), 1.0F);

        IntrusivePtr<DirectionalLight> sun = new DirectionalLight();
        const std::vector<std::string> sunLines = kstest::captureLogLines([&] {
            sun->initialize();
            sun->setIlluminance(5.0F);
            sun->setShadowEnabled(true); // no macros to write: silently nothing
            sun->activate();
        });
        // A second light logs its own line even though the first one has already done so, so the
        // once-only state belongs to the light.
        EXPECT_EQ(sunLines.size(), 1U);
        // 65000 is the constructor's value: neither initialize nor the 5 reached a field.
        EXPECT_EQ(sun->getIlluminanceHDR(), 65000.0F);
        EXPECT_EQ(sun->getIlluminanceLDR(), 1.0F);
        EXPECT_EQ(sun->getDirection(), Vec3(1, -1, -1));
    }
}

TEST(LightSettings, SpotAngleAndTransitionRangeStoreDerivedValues) {
    IntrusivePtr<SpotLight> spot = new SpotLight();
    // Two values come out of one call: getAngle returns the full angle of 1.2, getSpotAngle the
    // cosine of its half, about 0.825. Feeding getSpotAngle back into setSpotAngle would therefore
    // give another cone.
    spot->setSpotAngle(1.2F);
    EXPECT_FLOAT_EQ(spot->getSpotAngle(), std::cos(0.6F));
    EXPECT_EQ(spot->getAngle(), 1.2F);

    IntrusivePtr<DirectionalLight> sun = new DirectionalLight();
    // The argument is a bool: the comparison yields true and is stored as 1, false as 0. The
    // constructor's 0.05 is gone after the first call.
    sun->setCSMTransitionRange(0.05F != 0.0F);
    EXPECT_EQ(sun->getCSMTransitionRange(), 1.0F);
    sun->setCSMTransitionRange(false);
    EXPECT_EQ(sun->getCSMTransitionRange(), 0.0F);

    // The spot frustum setter copies: the light keeps its own object.
    ks::geometry::Frustum other;
    ks::geometry::Frustum::createOrthographic(&other, 2.0F, 2.0F, 1.0F, 5.0F, ks::Mat4());
    // The address is kept to show that the setter fills the light's own frustum and doesn't swap
    // it for another, so a reference from getFrustum stays valid across the call.
    const ks::geometry::Frustum* own = &spot->getFrustum();
    spot->setFrustum(other);
    EXPECT_EQ(&spot->getFrustum(), own);
    EXPECT_EQ(spot->getFrustum().vertices, other.vertices);
    // Changing the source afterwards would show through if the vertices were shared; (9, 9, 9)
    // lies outside the frustum built above, so it can't match by chance.
    other.vertices[0] = Vec3(9, 9, 9);
    EXPECT_NE(spot->getFrustum().vertices[0], Vec3(9, 9, 9));
}

TEST(LightUpdate, FollowsTheNodeOnlyWhenItChanged) {
    IntrusivePtr<SpotLight> spot = new SpotLight();
    IntrusivePtr<PointLight> point = new PointLight();
    IntrusivePtr<SphereLight> sphere = new SphereLight();
    NodePtr node = makeNode("lamp");
    spot->setNode(node);
    point->setNode(node);
    sphere->setNode(node);
    spot->setRange(2.0F);
    point->setRange(2.0F);
    sphere->setRange(2.0F);
    spot->setSpotAngle(1.0F);
    node->setPosition(1, 2, 3);
    for (Light* light : {static_cast<Light*>(spot.get()), static_cast<Light*>(point.get()),
                         static_cast<Light*>(sphere.get())}) {
        light->update();
    }
    expectNear(spot->getPosition(), Vec3(1, 2, 3));
    expectNear(point->getAABB().center, Vec3(1, 2, 3));
    expectNear(sphere->getAABB().halfExtents, Vec3(2, 2, 2));
    EXPECT_FALSE(spot->isNeedUpdate());
    EXPECT_FALSE(point->isNeedUpdate());

    IntrusivePtr<DirectionalLight> sun = new DirectionalLight();
    IntrusivePtr<RangedDirectionalLight> ranged = new RangedDirectionalLight();
    sun->setNode(node);
    ranged->setNode(node);

    // Next frame the node stays: a plain update keeps the old values ...
    Node::resetChangedFlags();
    node->setPositionForJS(5, 5, 5); // moves without raising the changed flags
    sun->setDirection(Vec3(0, 1, 0));
    spot->update();
    point->update();
    sun->update();
    ranged->update();
    expectNear(spot->getPosition(), Vec3(1, 2, 3));
    expectNear(point->getPosition(), Vec3(1, 2, 3));
    EXPECT_EQ(sun->getDirection(), Vec3(0, 1, 0));
    // The origin is the value from construction, neither (1, 2, 3) nor (5, 5, 5): attaching a node
    // doesn't copy its position, an update that finds the node changed does.
    EXPECT_EQ(ranged->getPosition(), Vec3(0, 0, 0));
    // ... a range change alone brings them up to date.
    spot->setRange(4.0F);
    point->setRange(4.0F);
    // The new range leaves the light marked as needing an update, so this call recomputes even
    // though the node's flags are down; the half extents go from 2 to 4.
    spot->update();
    point->update();
    expectNear(spot->getAABB().halfExtents, Vec3(4, 4, 4));
    expectNear(point->getAABB().halfExtents, Vec3(4, 4, 4));
    // The same goes for the angle and its attenuation.
    Node::resetChangedFlags();
    spot->setAngleAttenuationStrength(0.5F);
    EXPECT_TRUE(spot->isNeedUpdate());
    spot->update();
    EXPECT_FALSE(spot->isNeedUpdate());
}

TEST(LightUpdate, WithoutANodeNothingChanges) {
    IntrusivePtr<SpotLight> spot = new SpotLight();
    IntrusivePtr<DirectionalLight> sun = new DirectionalLight();
    IntrusivePtr<RangedDirectionalLight> ranged = new RangedDirectionalLight();
    IntrusivePtr<PointLight> point = new PointLight();
    spot->setRange(3.0F);
    point->setRange(3.0F);
    // The ranges make an update pending, but without a node nothing is recomputed and the request
    // is kept. The boxes stay at 1 instead of growing to 3.
    spot->update();
    sun->update();
    ranged->update();
    point->update();
    EXPECT_TRUE(spot->isNeedUpdate()); // still pending for when a node comes
    EXPECT_EQ(spot->getAABB().halfExtents, Vec3(1, 1, 1));
    EXPECT_EQ(point->getAABB().halfExtents, Vec3(1, 1, 1));
    EXPECT_EQ(sun->getDirection(), Vec3(1, -1, -1));
    EXPECT_EQ(ranged->getDirection(), Vec3(0, 0, -1));
    EXPECT_EQ(ranged->getRight(), Vec3(1, 0, 0));
    // A spot light starts with a zero direction; initialize or an update with a node gives it a
    // real one.
    EXPECT_EQ(spot->getDirection(), Vec3(0, 0, 0));
}

TEST(LightUpdate, DirectionsFromTheNodeRotation) {
    NodePtr node = makeNode("sun");
    // A quarter turn about y: forward (0, 0, -1) goes to (-1, 0, 0), right (1, 0, 0) to (0, 0, -1).
    const float h = std::sqrt(0.5F);
    node->setRotation(0, h, 0, h);
    node->setPosition(4, 5, 6);
    // The uneven scale must not leak into the directions, which are expected at unit length below;
    // the ranged light reports it separately.
    node->setScale(2, 3, 4);

    IntrusivePtr<DirectionalLight> sun = new DirectionalLight();
    IntrusivePtr<RangedDirectionalLight> ranged = new RangedDirectionalLight();
    IntrusivePtr<SpotLight> spot = new SpotLight();
    sun->setNode(node);
    ranged->setNode(node);
    spot->setNode(node);
    sun->update();
    ranged->update();
    spot->update();
    expectNear(sun->getDirection(), Vec3(-1, 0, 0));
    expectNear(ranged->getDirection(), Vec3(-1, 0, 0));
    expectNear(ranged->getRight(), Vec3(0, 0, -1));
    expectNear(ranged->getPosition(), Vec3(4, 5, 6));
    expectNear(ranged->getScale(), Vec3(2, 3, 4));
    expectNear(spot->getDirection(), Vec3(-1, 0, 0));

    // A rotation of length 2 scales the rotated vector by 4: the sun keeps that, the spot
    // normalises.
    Node::resetChangedFlags();
    // Comes after the reset so that it raises the flags anew. The other way round the change would
    // be wiped, and both lights would keep (-1, 0, 0).
    node->setRotation(0, 0, 0, 2);
    sun->update();
    spot->update();
    expectNear(sun->getDirection(), Vec3(0, 0, -4));
    expectNear(spot->getDirection(), Vec3(0, 0, -1));
}

TEST(LightUpdate, SpotFrustumIsTheCone) {
    IntrusivePtr<SpotLight> spot = new SpotLight();
    NodePtr node = makeNode("spot");
    node->setPosition(0, 0, 10);
    spot->setNode(node);
    spot->setRange(8.0F);
    spot->setSpotAngle(static_cast<float>(M_PI / 2)); // 90° vertical field, aspect 1
    spot->update();
    // Counting catches corners that lie on neither plane: the loop skips those without a failure,
    // and the totals then fall short of 4.
    int nearCorners = 0;
    int farCorners = 0;
    for (const Vec3& v : spot->getFrustum().vertices) {
        // From z = 10 looking down -z, range 8 puts the far plane at z = 2, and the near distance
        // 0.001 puts the other at 9.999.
        if (std::abs(v.z - (10.0F - 0.001F)) < 1e-4F) {
            ++nearCorners;
            EXPECT_NEAR(std::abs(v.x), 0.001F, 1e-4F);
            EXPECT_NEAR(std::abs(v.y), 0.001F, 1e-4F);
        } else if (std::abs(v.z - 2.0F) < 1e-2F) { // near/far of 1:8000 costs float digits
            ++farCorners;
            EXPECT_NEAR(std::abs(v.x), 8.0F, 1e-2F); // range · tan(45°)
            EXPECT_NEAR(std::abs(v.y), 8.0F, 1e-2F);
        }
    }
    EXPECT_EQ(nearCorners, 4);
    EXPECT_EQ(farCorners, 4);
}

TEST_F(LightTest, ActivatePushesTheShadowMacros) {
    struct Case {
        const char* what;
        bool enabled, fixedArea, csmSupported;
        int32_t level;
        bool transition;
        int32_t expectedType;
        bool transitionWritten;
    };
    // The table gives the order of the choice: disabled gives 0; a fixed area, missing cascade
    // support or a single level gives 1; otherwise the type is 2. The rows with type 1 each break
    // one condition, so the cause of a failure can be read from the row.
    const Case cases[] = {
        {"off", false, false, true, 3, true, 0, false},
        {"fixed area", true, true, true, 3, true, 1, false},
        {"no cascade support", true, false, false, 3, true, 1, false},
        {"one level", true, false, true, 1, true, 1, false},
        {"cascades", true, false, true, 2, true, 2, true},
        {"cascades without transition", true, false, true, 4, false, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sceneData().setCSMSupported(c.csmSupported);
        IntrusivePtr<DirectionalLight> sun = new DirectionalLight();
        sun->setShadowEnabled(c.enabled);
        sun->setShadowFixedArea(c.fixedArea);
        sun->setCSMLevel(c.level);
        sun->setCSMLayersTransition(c.transition);
        sun->setShadowPcf(3);
        // The setters above activate the light too and have already written macros, so the map is
        // emptied to leave what this one activate writes. Without that the absence checks could
        // see leftovers.
        macros().clear();
        sun->activate();
        EXPECT_EQ(macro("KS_DIR_LIGHT_SHADOW_TYPE"), ks::MacroValue(c.expectedType));
        if (c.transitionWritten) {
            // A transition of false is still written, which differs from not written at all:
            // without cascades the macro must be absent.
            EXPECT_EQ(macro("KS_CASCADED_LAYERS_TRANSITION"), ks::MacroValue(c.transition));
        } else {
            EXPECT_FALSE(macro("KS_CASCADED_LAYERS_TRANSITION").has_value());
        }
        if (c.enabled) {
            EXPECT_EQ(macro("KS_DIR_SHADOW_PCF_TYPE"), ks::MacroValue(3));
        } else {
            EXPECT_FALSE(macro("KS_DIR_SHADOW_PCF_TYPE").has_value());
        }
    }
}

TEST_F(LightTest, ShadowSettersReactivate) {
    IntrusivePtr<DirectionalLight> sun = new DirectionalLight();
    // Enabled first, and the list then repeats this value and the level's default of 3: a setter
    // activates again even if its value stays the same.
    sun->setShadowEnabled(true);
    const std::pair<const char*, std::function<void()>> activating[] = {
        {"enabled", [&] { sun->setShadowEnabled(true); }},
        {"pcf", [&] { sun->setShadowPcf(2); }},
        {"fixed area", [&] { sun->setShadowFixedArea(false); }},
        {"level", [&] { sun->setCSMLevel(3); }},
        {"transition", [&] { sun->setCSMLayersTransition(true); }},
    };
    for (const auto& [what, set] : activating) {
        SCOPED_TRACE(what);
        macros().clear();
        set();
        EXPECT_TRUE(macro("KS_DIR_LIGHT_SHADOW_TYPE").has_value());
    }
    macros().clear();
    // These setters change stored values without touching the macros. The transition range is
    // separate from setCSMLayersTransition, which does write.
    sun->setShadowBias(0.1F);
    sun->setShadowDistance(10.0F);
    sun->setCSMTransitionRange(true);
    sun->setIlluminance(3.0F);
    EXPECT_TRUE(macros().empty());
}

} // namespace light_test
