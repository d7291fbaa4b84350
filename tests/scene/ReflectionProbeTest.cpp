/*
 * Drives a reflection probe through both of its ways of rendering: six cube faces seen from the
 * probe's position, and a planar mirror that follows a source camera. The fixture supplies a
 * render root, a probe node and a camera node; initialize ties them together and makes the capture
 * camera that the later calls depend on. The render root's window list and the manager's probe
 * list outlive a single probe, so a test that initializes a probe also destroys it. Reflection
 * arithmetic, list entries and refusals before initialize are tested without the fixture.
 */
#include "kestrel/scene/ReflectionProbe.h"

#include "kestrel/assets/RenderTexture.h"
#include "kestrel/assets/TextureCube.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/ReflectionProbeManager.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/RenderWindow.h"
#include "kestrel/scene/Scene.h"
#include "kestrel/scene/SceneGlobals.h"
#include "kestrel/scene/Skybox.h"
#include "tests/support/LogLines.h"
#include "tests/support/scene/NodeBuilders.h"
#include "tests/support/scene/PipelineRoot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using ks::IntrusivePtr;
using ks::Vec2;
using ks::Vec3;
using ks::scene::Camera;
using ks::scene::ReflectionProbe;
using ks::scene::ReflectionProbeManager;
using kstest::NodePtr;
using testing::ElementsAre;
using testing::HasSubstr;

// Its own names: the test programs compile several files as one unit.
namespace reflection_probe_test {
namespace {

// Tolerance for results that went through rotations, mirroring or colour packing.
constexpr float EPS = 1e-4F;

// Each component has its own check, so a failure names the axis that is off.
void expectNear(const Vec3& actual, const Vec3& expected, float eps = EPS) {
    EXPECT_NEAR(actual.x, expected.x, eps);
    EXPECT_NEAR(actual.y, expected.y, eps);
    EXPECT_NEAR(actual.z, expected.z, eps);
}

// Counts entries instead of looking for one, because a probe that is enabled twice is listed
// twice.
size_t entriesOf(const ReflectionProbe* probe) {
    const auto& probes = ReflectionProbeManager::getInstance()->getAllProbes();
    return size_t(std::count(probes.begin(), probes.end(), probe));
}

// A probe at the origin (plane y = 0) under a render root whose main window is 64 x 32.
class ReflectionProbeTest : public kstest::PipelineRootTest {
protected:
    void SetUp() override {
        kstest::PipelineRootTest::SetUp();
        probeNode = kstest::makeNode("probe");
        cameraNode = kstest::makeNode("probeCamera");
        probe = std::make_unique<ReflectionProbe>(3);
    }
    void TearDown() override {
        // The probe goes before the base fixture is torn down, because its planar texture has a
        // window on the render root.
        probe.reset();
        kstest::PipelineRootTest::TearDown();
    }

    // A source camera on the main window, posed by its own node.
    IntrusivePtr<Camera> sourceCamera(ks::Node* node, uint32_t priority = 0) {
        IntrusivePtr<Camera> camera = root->createCamera();
        ks::scene::ICameraInfo info;
        info.name = "source";
        info.node = node;
        info.projection = Camera::PROJECTION_PERSPECTIVE;
        info.window = root->getMainWindow();
        // When the probe mirrors this camera it takes this priority less one for its own camera,
        // but not below 0.
        info.priority = priority;
        camera->initialize(info);
        return camera;
    }

    NodePtr probeNode;
    NodePtr cameraNode;
    std::unique_ptr<ReflectionProbe> probe;
};

} // namespace

TEST_F(ReflectionProbeTest, InitializeMakesACaptureCameraAndAPlanarTextureOfTheMainWindowSize) {
    probeNode->setPosition(1, 2, 3);
    // The size, clear flag and colour are set before initialize, which carries them into the
    // bounding box and the new camera.
    probe->setBoudingSize(Vec3(4, 5, 6));
    probe->setClearFlag(7);
    probe->setBackgroundColor({0.1F, 0.2F, 0.3F, 1.0F});
    probe->initialize(probeNode.get(), cameraNode.get());

    ASSERT_NE(probe->getBoundingBox(), nullptr);
    // The box is centred on the probe node and the size counts as half extents: with centre x = 1
    // and size 4 it spans x from -3 to 5.
    EXPECT_EQ(probe->getBoundingBox()->center, Vec3(1, 2, 3));
    EXPECT_EQ(probe->getBoundingBox()->halfExtents, Vec3(4, 5, 6));

    Camera* camera = probe->getCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->getNode(), cameraNode.get());
    EXPECT_EQ(camera->getName(), "probeCamera");
    EXPECT_EQ(camera->getProjectionType(), Camera::PROJECTION_PERSPECTIVE);
    EXPECT_EQ(camera->getCameraUsage(), 100U);
    // A quarter turn in radians. Six square views of 90 degrees each cover all directions around
    // the probe without gaps.
    EXPECT_FLOAT_EQ(camera->getFov(), 1.5707964F);
    EXPECT_EQ(camera->getNearClip(), 1.0F);
    EXPECT_EQ(camera->getFarClip(), 1000.0F);
    EXPECT_EQ(camera->getOrthoHeight(), 10.0F);
    EXPECT_EQ(camera->getClearFlag(), 7U);
    EXPECT_EQ(camera->getClearColor().y, 0.2F);
    EXPECT_EQ(camera->getAperture(), 19U);
    EXPECT_EQ(camera->getShutter(), 7U);
    EXPECT_EQ(camera->getIso(), 0U);

    ks::RenderTexture* planar = probe->getRealtimePlanarTexture();
    ASSERT_NE(planar, nullptr);
    EXPECT_EQ(planar->getName(), "realtimePlanarTexture");
    ASSERT_NE(planar->getWindow(), nullptr);

    // A planar probe draws at the window's size, not at its resolution.
    probe->setProbeType(ReflectionProbe::PROBE_TYPE_PLANAR);
    EXPECT_EQ(probe->renderArea(), Vec2(64, 32));
    probe->setProbeType(ReflectionProbe::PROBE_TYPE_CUBE);
    // No resolution was set in this test, so 256 is the default.
    EXPECT_EQ(probe->renderArea(), Vec2(256, 256));

    // A second initialize keeps the camera.
    probe->initialize(probeNode.get(), cameraNode.get());
    // Only the camera survives a second initialize; the planar texture is replaced, as a later
    // test checks.
    EXPECT_EQ(probe->getCamera(), camera);
    probe->destroy();
}

TEST_F(ReflectionProbeTest, BakedTexturesAreMadeOnceAndFollowTheResolution) {
    probe->setResolution(128);
    probe->initBakedTextures();
    // If the second call added textures instead of keeping the first ones, the size below would be
    // 12.
    probe->initBakedTextures();
    const auto baked = probe->getBakedCubeTextures();
    ASSERT_EQ(baked.size(), 6U);
    for (const auto& texture : baked) {
        EXPECT_EQ(texture->getName(), "capture");
        EXPECT_EQ(texture->getWidth(), 128U);
        EXPECT_EQ(texture->getHeight(), 128U);
    }
    probe->setResolution(64);
    EXPECT_EQ(probe->getBakedCubeTextures(), baked); // the same six, resized
    // The camera draws into the texture's window, so the window has to follow the new resolution
    // too.
    for (const auto& texture : baked) EXPECT_EQ(texture->getWindow()->getWidth(), 64U);
    EXPECT_EQ(probe->renderArea(), Vec2(64, 64));
    probe->destroy();
}

TEST_F(ReflectionProbeTest, CaptureSetsTheCameraUpAtTheProbeForTheFirstFace) {
    probeNode->setPosition(3, 4, 5);
    probe->setVisibility(0x10);
    probe->setResolution(32);
    probe->initialize(probeNode.get(), cameraNode.get());
    // A priority other than 0, so that the check below proves the capture resets it.
    probe->getCamera()->setPriority(9);
    probe->captureCubemap();

    EXPECT_TRUE(probe->needRender());
    ASSERT_EQ(probe->getBakedCubeTextures().size(), 6U);
    Camera* camera = probe->getCamera();
    EXPECT_EQ(camera->getWindow(), probe->getBakedCubeTextures()[0]->getWindow());
    EXPECT_EQ(camera->getWidth(), 32U);
    EXPECT_EQ(camera->getHeight(), 32U);
    EXPECT_EQ(camera->getPriority(), 0U);
    EXPECT_EQ(camera->getVisibility(), 0x10U);
    // The test never places the camera node, so this position can only come from the capture.
    EXPECT_EQ(cameraNode->getWorldPosition(), Vec3(3, 4, 5));
    expectNear(camera->getPosition(), Vec3(3, 4, 5));
    // The white background, packed.
    EXPECT_NEAR(camera->getClearColor().w, 128.0F / 255.0F, EPS);
    probe->destroy();
}

TEST_F(ReflectionProbeTest, EachCubeFaceTurnsTheCameraToItsDirection) {
    probe->initialize(probeNode.get(), cameraNode.get());
    struct Face {
        Vec3 angles;
        Vec3 forward;
    };
    // The index in this table is the face number. A camera without rotation looks along -z, as
    // face 4 shows, so a turn of -90 about y points it along +x and a turn of 90 about x points it
    // along +y.
    const Face faces[] = {
        {{0, -90, 0}, {1, 0, 0}},  {{0, 90, 0}, {-1, 0, 0}}, {{90, 0, 0}, {0, 1, 0}},
        {{-90, 0, 0}, {0, -1, 0}}, {{0, 0, 0}, {0, 0, -1}},  {{0, 180, 0}, {0, 0, 1}},
    };
    for (int32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ReflectionProbe::CAPTURE_ANGLES[size_t(i)], faces[i].angles);
        probe->updateCameraDir(i);
        expectNear(cameraNode->getEulerAngles(), faces[i].angles);
        expectNear(probe->getCamera()->getForward(), faces[i].forward);
    }
    // A face outside the cube is refused and leaves the camera alone.
    const std::vector<std::string> lines =
        kstest::captureLogLines([&] { probe->updateCameraDir(6); });
    // An error takes two log lines: the place first, then the message.
    EXPECT_THAT(lines, ElementsAre(HasSubstr("[ERROR] file "), HasSubstr("no cube face 6")));
    // The loop ended on face 5, whose forward direction is +z, so that is what the refused call
    // must leave in place.
    expectNear(probe->getCamera()->getForward(), Vec3(0, 0, 1));
    probe->destroy();
}

TEST_F(ReflectionProbeTest, PlanarMirrorPlacesTheCameraBelowThePlaneLookingTheMirroredWay) {
    probe->initialize(probeNode.get(), cameraNode.get());
    struct Case {
        const char* what;
        Vec3 source;
        Vec3 sourceEuler; // degrees
        Vec3 plane;       // probe position; the plane faces +y
        Vec3 mirrored;
        Vec3 forward; // of the probe camera
    };
    // Turned 180 about y the camera looks along +z; a further -30 about x tilts it down.
    const float s = std::sqrt(3.0F) / 2.0F;
    // Mirroring keeps x and z and flips the height over the plane. In the third case the source is
    // at y = 3 and the plane at y = 1, so the source is 2 above it and the probe camera lands at 1
    // - 2 = -1. In the second case the source looks down with y = -0.5, so its mirror image looks
    // up with y = 0.5.
    const Case cases[] = {
        {"level, plane at 0", {0, 2, -5}, {0, 180, 0}, {0, 0, 0}, {0, -2, -5}, {0, 0, 1}},
        {"looking down", {0, 2, -5}, {-30, 180, 0}, {0, 0, 0}, {0, -2, -5}, {0, 0.5F, s}},
        {"plane at 1", {4, 3, 0}, {0, 180, 0}, {0, 1, 0}, {4, -1, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The plane is taken from the probe node at each transform, so moving the node is enough
        // and initialize is not repeated.
        probeNode->setPosition(c.plane.x, c.plane.y, c.plane.z);
        NodePtr sourceNode = kstest::makeNode("source");
        sourceNode->setPosition(c.source.x, c.source.y, c.source.z);
        sourceNode->setRotationFromEuler(c.sourceEuler.x, c.sourceEuler.y, c.sourceEuler.z);
        IntrusivePtr<Camera> source = sourceCamera(sourceNode.get());

        probe->transformReflectionCamera(source.get());
        expectNear(probe->getCameraWorldPos(), c.mirrored);
        expectNear(cameraNode->getWorldPosition(), c.mirrored);
        expectNear(probe->getCamera()->getForward(), c.forward);

        // The mirror plane is the near plane: a point on it, ahead of the camera, lands at the
        // near end of clip space, so nothing behind the mirror is drawn.
        Camera* camera = probe->getCamera();
        // Gives the depth, after the perspective divide, of a point well ahead of the camera in x
        // and z but at a height measured from the plane. In the second case z is -5 + 10 * 0.866 =
        // 3.66, while y is 0 plus the height passed in.
        const auto depthAt = [&](float heightOverPlane) {
            const ks::Vec4 world(c.mirrored.x + 10.0F * c.forward.x, c.plane.y + heightOverPlane,
                                 c.mirrored.z + 10.0F * c.forward.z, 1.0F);
            ks::Vec4 view;
            ks::Vec4 clip;
            ks::Mat4::transformVec4(camera->getMatView(), world, view);
            ks::Mat4::transformVec4(camera->getMatProj(), view, clip);
            // A point behind the camera would have a negative w, and the divide would then turn
            // the depth order round and make the comparisons below meaningless.
            EXPECT_GT(clip.w, 0.0F);
            return clip.z / clip.w;
        };
        // The near end of clip space is -1 or 0 depending on the graphics API, so the camera is
        // asked for it.
        const float nearEnd = camera->getClipSpaceMinz();
        EXPECT_NEAR(depthAt(0.0F), nearEnd, 1e-3F);
        EXPECT_LT(depthAt(-0.5F), nearEnd); // between the camera and the mirror: clipped
        EXPECT_GT(depthAt(0.5F), nearEnd);
        // Each round makes its own source camera and node, so the camera is destroyed before its
        // node goes out of scope.
        source->destroy();
    }
    probe->destroy();
}

TEST_F(ReflectionProbeTest, PlanarRenderFollowsTheSourceCameraAndRendersJustBeforeIt) {
    probe->initialize(probeNode.get(), cameraNode.get());
    NodePtr sourceNode = kstest::makeNode("source");
    sourceNode->setPosition(0, 2, -5);
    IntrusivePtr<Camera> source = sourceCamera(sourceNode.get(), 5);
    source->setFov(0.5F);
    source->setFarClip(50.0F);
    source->setClearFlag(3);
    source->setClearColor({0, 0, 0, 1});

    probe->switchProbeType(1, nullptr); // no source: nothing
    EXPECT_FALSE(probe->needRender());
    probe->switchProbeType(1, source.get());
    EXPECT_TRUE(probe->needRender());
    Camera* camera = probe->getCamera();
    EXPECT_EQ(camera->getFov(), 0.5F);
    EXPECT_EQ(camera->getFarClip(), 50.0F);
    EXPECT_EQ(camera->getClearFlag(), 3U);
    // One below the source's 5: the mirror image has to be finished before the view that shows it
    // is drawn.
    EXPECT_EQ(camera->getPriority(), 4U);
    EXPECT_EQ(camera->getWindow(), probe->getRealtimePlanarTexture()->getWindow());
    EXPECT_EQ(camera->getWidth(), source->getWidth());
    EXPECT_EQ(camera->getHeight(), source->getHeight());
    EXPECT_NEAR(camera->getClearColor().x, 0.5F / 255.0F, EPS); // black, packed

    // A source of priority 0 must not send the mirror to the end of the camera order.
    source->setPriority(0);
    probe->renderPlanarReflection(source.get());
    // The priority is unsigned, so 0 - 1 would wrap round to the largest value; it stays at 0
    // instead.
    EXPECT_EQ(camera->getPriority(), 0U);

    // Type 0 needs no source camera, and switching to it cancels the render that is still pending.
    probe->switchProbeType(0, nullptr);
    EXPECT_FALSE(probe->needRender());
    source->destroy();
    probe->destroy();
}

TEST_F(ReflectionProbeTest, BackgroundColourPacksAsRGBE) {
    probe->initialize(probeNode.get(), cameraNode.get());
    struct Case {
        ks::gfx::Color colour;
        float r, g, b; // times 255
        float e;
    };
    // The exponent is a power of 1.1 stored with 128 added. For (2, 1, 0) the largest part, 2,
    // lies between 1.1^7 = 1.95 and 1.1^8 = 2.14, so e is 128 + 8 = 136. Red becomes 2 / 2.1436 *
    // 255 = 237.92 and green half of that. When no channel has a fraction of one half or more,
    // each channel ends on a half, so black gives 0.5 and white 255.5.
    const Case cases[] = {
        {{0, 0, 0, 1}, 0.5F, 0.5F, 0.5F, 128},        // every fraction below one half
        {{2, 1, 0, 1}, 237.92F, 118.96F, 0.0F, 136},  // fractions above one half: kept
        {{1, 1, 1, 1}, 255.5F, 255.5F, 255.5F, 128},  // exactly in range
        {{0.00005F, 0, 0, 1}, 0.5F, 0.5F, 0.5F, 128}, // below the threshold: e stays 128
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.colour.x << "," << c.colour.y << "," << c.colour.z);
        // Packing reads the camera's clear colour and writes the result back in its place, with e
        // in w instead of alpha. Each round therefore starts from a raw colour; a second call
        // would pack the packed one.
        probe->getCamera()->setClearColor(c.colour);
        probe->packBackgroundColor();
        const ks::gfx::Color& packed = probe->getCamera()->getClearColor();
        EXPECT_NEAR(packed.x * 255.0F, c.r, 0.01F);
        EXPECT_NEAR(packed.y * 255.0F, c.g, 0.01F);
        EXPECT_NEAR(packed.z * 255.0F, c.b, 0.01F);
        EXPECT_FLOAT_EQ(packed.w * 255.0F, c.e);
    }
    probe->destroy();
}

TEST(ReflectionProbe, ReflectMirrorsAPointInAPlane) {
    struct Case {
        Vec3 point, normal;
        float distance;
        Vec3 expected;
    };
    // The plane holds the points whose distance along the unit normal equals the given one. In the
    // first case (0, 2, 0) becomes (0, 1, 0), so the plane is y = 1; the point at 5 is 4 above it
    // and lands 4 below, at -3. In the last case the normal points to -z, so distance 2 means z =
    // -2 and the origin lands at -4.
    const Case cases[] = {
        {{0, 5, 0}, {0, 2, 0}, 1, {0, -3, 0}}, // the normal is normalised first
        {{1, 2, 3}, {0, 1, 0}, 0, {1, -2, 3}},
        {{3, 0, 0}, {1, 1, 0}, 0, {0, -3, 0}},
        {{0, 0, 0}, {0, 0, -1}, 2, {0, 0, -4}},
    };
    for (const Case& c : cases) {
        expectNear(ReflectionProbe::reflect(c.point, c.normal, c.distance), c.expected);
    }
}

TEST(ReflectionProbe, ListEntriesGoOnePerDisableAndAllOnDestroyOrDeletion) {
    auto probe = std::make_unique<ReflectionProbe>(40);
    probe->enable();
    // enable does not look for an earlier entry, so two calls need two calls of disable to take
    // the probe off the list.
    probe->enable();
    EXPECT_EQ(entriesOf(probe.get()), 2U);
    probe->disable();
    EXPECT_EQ(entriesOf(probe.get()), 1U);
    // Comparing addresses shows that both getters hand out the same list and not two equal copies.
    EXPECT_EQ(&ReflectionProbe::getEnabledProbes(),
              &ReflectionProbeManager::getInstance()->getAllProbes());

    probe->enable();
    probe->destroy(); // never initialised: nothing else to free
    // Two entries stood in the list, the one that disable left and the new one, and destroy
    // removes both.
    EXPECT_EQ(entriesOf(probe.get()), 0U);

    probe->enable();
    probe->enable();
    // Keeps the address for the search after the deletion. It is only compared with the list
    // entries and never followed.
    ReflectionProbe* const gone = probe.get();
    probe.reset();
    EXPECT_EQ(entriesOf(gone), 0U);
}

TEST(ReflectionProbe, OperationsThatNeedTheCameraRefuseBeforeInitialize) {
    ReflectionProbe probe(41);
    ks::scene::RenderScene scene;
    const struct {
        // Serves both as the trace label and as the start of the expected message, so it has to
        // match the method's name exactly.
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"captureCubemap", [&] { probe.captureCubemap(); }},
        {"updateCameraDir", [&] { probe.updateCameraDir(0); }},
        {"updatePlanarTexture", [&] { probe.updatePlanarTexture(&scene); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> lines = kstest::captureLogLines(c.call);
        EXPECT_THAT(lines,
                    ElementsAre(HasSubstr("[ERROR] file "),
                                HasSubstr(std::string(c.what) + " before initialize, no camera")));
    }
    // A capture that goes through leaves a render request and six textures behind; a refused one
    // must leave neither.
    EXPECT_FALSE(probe.needRender());
    EXPECT_TRUE(probe.getBakedCubeTextures().empty()); // the capture did not start
}

TEST_F(ReflectionProbeTest, DestroyFreesTheCameraAndEveryTexture) {
    probe->initialize(probeNode.get(), cameraNode.get());
    probe->captureCubemap();
    // These references keep the camera and the first face alive past destroy, so their own state
    // can be checked once the probe has let go of them.
    IntrusivePtr<Camera> camera(probe->getCamera());
    IntrusivePtr<ks::RenderTexture> face(probe->getBakedCubeTextures()[0].get());
    probe->enable();

    probe->destroy();
    EXPECT_FALSE(probe->needRender());
    EXPECT_EQ(probe->getCamera(), nullptr);
    EXPECT_EQ(camera->getFrustum(), nullptr); // destroyed
    EXPECT_EQ(probe->getRealtimePlanarTexture(), nullptr);
    EXPECT_TRUE(probe->getBakedCubeTextures().empty());
    EXPECT_EQ(face->getWindow(), nullptr);
    // destroy also takes the probe off the manager's list, so an enabled probe needs no disable
    // first.
    EXPECT_EQ(entriesOf(probe.get()), 0U);
}

TEST_F(ReflectionProbeTest, InitializeAgainLeavesOnlyTheNewPlanarTexturesWindowOnTheRoot) {
    // The root already has its main window, so the tests below count from here and not from 0.
    const size_t windowsBefore = root->getWindows().size();
    probe->initialize(probeNode.get(), cameraNode.get());
    // Holding the first texture lets its freed state be read later. It also keeps the second from
    // being allocated at the same address, which would make the two pointers equal.
    const IntrusivePtr<ks::RenderTexture> first(probe->getRealtimePlanarTexture());
    ASSERT_EQ(root->getWindows().size(), windowsBefore + 1);

    probe->initialize(probeNode.get(), cameraNode.get());
    ks::RenderTexture* second = probe->getRealtimePlanarTexture();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first.get());
    EXPECT_EQ(first->getWindow(), nullptr);
    EXPECT_EQ(first->getGFXTexture(), nullptr);
    ASSERT_EQ(root->getWindows().size(), windowsBefore + 1);
    // The count alone would also hold if the wrong one of the two windows had been removed, so the
    // one that remains is identified.
    EXPECT_EQ(root->getWindows().back().get(), second->getWindow());

    probe->destroy();
    EXPECT_EQ(root->getWindows().size(), windowsBefore);
}

TEST_F(ReflectionProbeTest, PlanarTextureGoesToVisiblePlanarModelsInsideTheBox) {
    probe->setBoudingSize(Vec3(1, 1, 1));
    probe->initialize(probeNode.get(), cameraNode.get());
    // Bits 30 and 0 are set. A model passes if its node's layer or its own flags share a bit with
    // this mask: layer bit 30 passes, layer bit 3 does not, and flags of 1 let a model on layer
    // bit 3 through after all.
    probe->getCamera()->setVisibility(0x40000001);
    ks::scene::RenderScene scene;
    struct Case {
        const char* what;
        bool enabled;
        int32_t type;
        uint32_t layer;
        uint32_t visFlags;
        Vec3 centre;
        bool updated;
    };
    // The probe's box and the models' boxes all have half extents of 1, so along x they meet while
    // the centres are at most 2 apart. A centre at 2 just touches and counts as inside; 2.5 leaves
    // a gap of 0.5.
    const Case cases[] = {
        {"planar, visible, inside", true, 2, 1U << 30, 0, {0.5F, 0, 0}, true},
        {"touching the box", true, 2, 1U << 30, 0, {2, 0, 0}, true},
        {"outside the box", true, 2, 1U << 30, 0, {2.5F, 0, 0}, false},
        {"disabled", false, 2, 1U << 30, 0, {0, 0, 0}, false},
        {"cube-probe model", true, 1, 1U << 30, 0, {0, 0, 0}, false},
        {"layer outside the mask", true, 2, 1U << 3, 0, {0, 0, 0}, false},
        {"layer outside, flags inside", true, 2, 1U << 3, 1, {0, 0, 0}, true},
    };
    std::vector<IntrusivePtr<ks::scene::Model>> models;
    std::vector<NodePtr> nodes;
    for (const Case& c : cases) {
        IntrusivePtr<ks::scene::Model> model(new ks::scene::Model());
        NodePtr node = kstest::makeNode(c.what);
        node->setLayer(c.layer);
        model->setNode(node.get());
        model->setReflectionProbeType(c.type);
        model->setVisFlags(c.visFlags);
        model->setWorldBounds(new ks::geometry::AABB(c.centre.x, c.centre.y, c.centre.z, 1, 1, 1));
        scene.addModel(model.get());
        model->setEnabled(c.enabled);
        // Cleared after the setters above, so that a set flag at the end can only come from
        // updatePlanarTexture.
        model->setLocalDataUpdated(false);
        models.push_back(model);
        // The loop's own pointer ends with each round; this one keeps the node alive while the
        // scene's models are visited.
        nodes.push_back(node);
    }
    probe->updatePlanarTexture(&scene);
    for (size_t i = 0; i < models.size(); ++i) {
        // The local data flag is the sign that a model was reached by the update.
        EXPECT_EQ(models[i]->isLocalDataUpdated(), cases[i].updated) << cases[i].what;
    }
    scene.destroy();
    probe->destroy();
}

TEST_F(ReflectionProbeTest, RGBEComesFromTheCubeMapElseTheScenesSky) {
    EXPECT_TRUE(probe->isRGBE()); // no node, no scene, no map

    IntrusivePtr<ks::Scene> scene(new ks::Scene("scene"));
    probeNode->setParent(scene.get());
    EXPECT_TRUE(probe->isRGBE()); // still no node given to the probe
    probe->setNode(probeNode.get());
    IntrusivePtr<ks::TextureCube> sky(new ks::TextureCube());
    // The opposite of the answer given without any map, so the false below must come from the sky.
    sky->isRGBE = false;
    ks::scene::SkyboxInfo* skybox = scene->getSceneGlobals()->getSkyboxInfo();
    skybox->setEnvmap(sky.get());
    ASSERT_EQ(skybox->getEnvmap(), sky.get());
    EXPECT_FALSE(probe->isRGBE());

    IntrusivePtr<ks::TextureCube> baked(new ks::TextureCube());
    // True against the sky's false, so the answer shows that the probe's own cube map comes first.
    baked->isRGBE = true;
    probe->setCubeMap(baked.get());
    EXPECT_TRUE(probe->isRGBE());
    EXPECT_TRUE(probe->validate());
}

} // namespace reflection_probe_test
