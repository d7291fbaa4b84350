/*
 * Exercises Camera together with the RenderWindow that lists it and the Node that gives its pose.
 * Setters store a value and may mark the projection dirty; update then rebuilds the matrices whose
 * inputs changed, and the conversions between screen and world read those matrices. Size, aspect
 * and viewport also depend on the window's swapchain, whose surface may be turned against the
 * screen. Most tests therefore build a device, a window and a node, make the camera from them, and
 * call update before they look at a matrix.
 */
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/Ray.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/RenderWindow.h"
#include "tests/support/LogLines.h"
#include "tests/support/scene/CameraBuilders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using ks::Mat4;
using ks::Node;
using ks::Rect;
using ks::Vec3;
using ks::Vec4;
using ks::gfx::SurfaceTransform;
using ks::scene::Camera;
using ks::scene::RenderWindow;
using kstest::ClipSpace;
using kstest::makeNode;
using kstest::NodePtr;
using kstest::SceneDevice;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

using CameraPtr = ks::IntrusivePtr<Camera>;
using WindowPtr = ks::IntrusivePtr<RenderWindow>;

// The default tolerance suits positions computed in float; callers that go through an inverse
// projection pass a wider one.
void expectNear(const Vec3& v, const Vec3& w, float eps = 1e-3F) {
    EXPECT_NEAR(v.x, w.x, eps);
    EXPECT_NEAR(v.y, w.y, eps);
    EXPECT_NEAR(v.z, w.z, eps);
}

void expectRect(const Rect& r, float x, float y, float w, float h) {
    EXPECT_NEAR(r.x, x, 1e-6F);
    EXPECT_NEAR(r.y, y, 1e-6F);
    EXPECT_NEAR(r.width, w, 1e-6F);
    EXPECT_NEAR(r.height, h, 1e-6F);
}

bool sameMatrix(const Mat4& a, const Mat4& b) { return a == b; }

// Keeps the window's own list order, so the result shows how the window sorted its cameras.
std::vector<uint32_t> priorities(const RenderWindow& window) {
    std::vector<uint32_t> out;
    for (const auto& camera : window.getCameras()) out.push_back(camera->getPriority());
    return out;
}

} // namespace

TEST(Camera, DefaultsAndIds) {
    SceneDevice scene;
    CameraPtr first = new Camera(scene.device.get());
    CameraPtr second = new Camera(scene.device.get());
    // Ids are consecutive, so this holds only while no other camera is constructed between the
    // two.
    EXPECT_EQ(second->getCameraId(), first->getCameraId() + 1);

    EXPECT_EQ(first->getVisibility(), 0xEDFFFFFFU);
    EXPECT_FLOAT_EQ(first->getFov(), 0.7853982F);
    EXPECT_EQ(first->getProjectionType(), 2U);
    EXPECT_FLOAT_EQ(first->getClearColor().x, 0.2F);
    EXPECT_FLOAT_EQ(first->getClearColor().w, 1.0F);
    // A camera that was only constructed has a frustum but neither exposure nor window. The one
    // from makeCamera further down has been initialized and starts at the standard exposure.
    EXPECT_EQ(first->getExposure(), 0.0F); // until initialize
    EXPECT_FALSE(first->isEnabled());
    ASSERT_NE(first->getFrustum(), nullptr);
    EXPECT_EQ(first->getFrustum()->getType(), 256);
    EXPECT_EQ(first->getCameraUsage(), 100U);
    EXPECT_EQ(first->getCameraType(), -1);

    WindowPtr window = scene.makeWindow(640, 480);
    NodePtr node = makeNode("eye");
    CameraPtr camera = scene.makeCamera(window, node, 1, 3);
    EXPECT_NEAR(camera->getExposure(), Camera::getStandardExposureValue(), 1e-9F);
    EXPECT_NEAR(Camera::getStandardExposureValue(), 2.6041667e-5F, 1e-11F);
    EXPECT_EQ(camera->getProjectionType(), 1U);
    EXPECT_EQ(camera->getPriority(), 3U);
    EXPECT_EQ(camera->getName(), "camera");
    EXPECT_EQ(camera->getNode(), node.get());
    EXPECT_EQ(Camera::getStandardLightMeterScale(), 10000.0F);
}

// Aperture, shutter and ISO are set as indices into value tables, and exposure follows at once
// without an update. With f/1.8, 1 s and ISO 800 the divisor is 3.24 * 100 / 800 = 0.405, so about
// 2.058 is expected.
TEST(Camera, ExposureIndicesStayInsideTheirTables) {
    SceneDevice scene;
    CameraPtr camera = new Camera(scene.device.get());
    camera->setAperture(0);
    camera->setShutter(0);
    camera->setIso(3);
    EXPECT_FLOAT_EQ(camera->getApertureValue(), 1.8F);
    EXPECT_FLOAT_EQ(camera->getShutterValue(), 1.0F);
    EXPECT_FLOAT_EQ(camera->getIsoValue(), 800.0F);
    // ev100 = log2(1.8^2 / 1 * 100 / 800)
    EXPECT_NEAR(camera->getExposure(), 0.833333F / (1.8F * 1.8F * 100.0F / 800.0F), 1e-5F);

    struct Case {
        const char* what;
        void (Camera::*set)(uint32_t);
        uint32_t (Camera::*get)() const;
        // An index that the setter must refuse. ISO index 3 is accepted above, so 4 is the first
        // one past that table; the largest uint32_t covers a value far outside.
        uint32_t bad;
    };
    const Case cases[] = {
        {"aperture", &Camera::setAperture, &Camera::getAperture, 23},
        {"shutter", &Camera::setShutter, &Camera::getShutter, 13},
        {"iso", &Camera::setIso, &Camera::getIso, 4},
        {"huge", &Camera::setIso, &Camera::getIso, 0xFFFFFFFFU},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The member pointer is applied to the raw pointer because a smart pointer's operator->
        // does not serve the ->* operator.
        const uint32_t before = (camera.get()->*c.get)();
        const float exposure = camera->getExposure();
        const auto lines = kstest::captureLogLines([&] { (camera.get()->*c.set)(c.bad); });
        // A refused index costs exactly one log line and leaves both the stored index and the
        // exposure as they were, instead of being clamped.
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_THAT(lines[0], HasSubstr("outside"));
        EXPECT_EQ((camera.get()->*c.get)(), before);
        EXPECT_EQ(camera->getExposure(), exposure);
    }
}

TEST(Camera, TargetWindowSizeFollowsTheSurfaceTransform) {
    SceneDevice scene;
    ks::gfx::Swapchain* upright = scene.makeSwapchain(1920, 1080, SurfaceTransform::IDENTITY, 3);
    // Same pixel size as the upright swapchain, but a quarter turn: a camera on it must see 1080 x
    // 1920. The last argument comes back as the system window id.
    ks::gfx::Swapchain* turned = scene.makeSwapchain(1920, 1080, SurfaceTransform::ROTATE_90, 5);
    WindowPtr plain = scene.makeWindow(1920, 1080, upright);
    WindowPtr rotated = scene.makeWindow(1920, 1080, turned);
    NodePtr node = makeNode("eye");

    CameraPtr camera = scene.makeCamera(plain, node);
    EXPECT_EQ(camera->getWidth(), 1920U);
    EXPECT_EQ(camera->getHeight(), 1080U);
    EXPECT_FLOAT_EQ(camera->getAspect(), 1920.0F / 1080.0F);
    EXPECT_EQ(camera->getSystemWindowId(), 3U);

    // Moving to another window takes the camera off the old window's list, rereads size and window
    // id, and marks the projection dirty, since the aspect is now 0.5625 instead of 1.778.
    camera->changeTargetWindow(rotated);
    EXPECT_EQ(camera->getWindow(), rotated.get());
    EXPECT_TRUE(plain->getCameras().empty());
    EXPECT_EQ(camera->getWidth(), 1080U);
    EXPECT_EQ(camera->getHeight(), 1920U);
    EXPECT_FLOAT_EQ(camera->getAspect(), 1080.0F / 1920.0F);
    EXPECT_EQ(camera->getSystemWindowId(), 5U);
    EXPECT_TRUE(camera->isProjectionDirty());

    // The window's size is stored unswapped by resize, the aspect inverted; a fixed size never.
    camera->resize(800, 600);
    EXPECT_EQ(camera->getWidth(), 800U);
    EXPECT_EQ(camera->getHeight(), 600U);
    // The aspect is not taken from the size passed in, as 800 / 600 would give 1.333. It comes
    // from the window's 1920 x 1080, inverted for the quarter turn.
    EXPECT_FLOAT_EQ(camera->getAspect(), 1080.0F / 1920.0F);
    camera->setFixedSize(800, 600);
    // A fixed size drops the inversion, giving 1920 / 1080 on the same turned window, and the
    // camera no longer counts as window-sized.
    EXPECT_FLOAT_EQ(camera->getAspect(), 1920.0F / 1080.0F);
    EXPECT_FALSE(camera->isWindowSize());
}

TEST(Camera, WindowKeepsCamerasInPriorityOrder) {
    SceneDevice scene;
    WindowPtr window = scene.makeWindow(100, 100);
    NodePtr node = makeNode("eye");
    std::vector<CameraPtr> cameras;
    // Indices into cameras follow creation order, so cameras[0] has priority 2 and cameras[1] and
    // cameras[3] share priority 0.
    for (uint32_t priority : {2U, 0U, 1U, 0U}) {
        cameras.push_back(scene.makeCamera(window, node, 1, priority));
    }
    EXPECT_THAT(priorities(*window), ElementsAre(0U, 0U, 1U, 2U));
    EXPECT_EQ(window->getCameras()[0].get(), cameras[1].get()); // equal priorities keep order
    EXPECT_EQ(window->getCameras()[1].get(), cameras[3].get());

    // The flag is cleared first so that the check below can tell whether attaching a camera
    // already in the list raises it again.
    window->setRenderWindowResizeHandled();
    window->attachCamera(cameras[0]); // already there
    EXPECT_EQ(window->getCameras().size(), 4U);
    EXPECT_FALSE(window->isRenderWindowResized());

    // Detaching edits the window's list alone. Code that holds the camera can't take a non-null
    // getWindow as proof that the window still lists it.
    cameras[2]->detachCamera();
    EXPECT_THAT(priorities(*window), ElementsAre(0U, 0U, 2U));
    EXPECT_EQ(cameras[2]->getWindow(), window.get()); // the pointer stays

    // destroy leaves the window and releases the frustum; the node stays until deletion.
    cameras[0]->destroy();
    EXPECT_THAT(priorities(*window), ElementsAre(0U, 0U));
    EXPECT_EQ(cameras[0]->getWindow(), nullptr);
    EXPECT_EQ(cameras[0]->getFrustum(), nullptr);
    EXPECT_EQ(cameras[0]->getName(), "");
    EXPECT_EQ(cameras[0]->getNode(), node.get());
    // These two calls have no expectation after them: the point is that a destroyed camera, with
    // neither window nor frustum, gets through them without crashing.
    cameras[0]->update(true); // nothing to update into
    cameras[0]->setFrustum(ks::geometry::Frustum());
}

TEST(Camera, WithoutAnyWindow) {
    SceneDevice scene;
    NodePtr node = makeNode("eye");
    for (const bool withRoot : {false, true}) {
        SCOPED_TRACE(withRoot);
        // Declared before the camera, so it is destroyed after it. The first round has no Root at
        // all, the second a Root that offers no main window to fall back on.
        std::unique_ptr<ks::Root> root;
        if (withRoot) root = std::make_unique<ks::Root>(scene.device.get()); // no main window
        CameraPtr camera = scene.makeCamera(nullptr, node);
        EXPECT_EQ(camera->getWindow(), nullptr);
        EXPECT_EQ(camera->getWidth(), 1U);
        camera->resize(300, 200); // nothing without a window
        EXPECT_EQ(camera->getWidth(), 1U);
        camera->setFixedSize(300, 200);
        camera->setViewportInOrientedSpace(Rect(0, 0, 0.5F, 1));
        EXPECT_EQ(camera->getWidth(), 300U);
        // With no window to compute from, the aspect stays at its start value, although 300 x 200
        // with half the width would give 0.75.
        EXPECT_FLOAT_EQ(camera->getAspect(), 1.0F); // kept
        expectRect(camera->getViewport(), 0, 0, 0.5F, 1);
        camera->update(true);
        EXPECT_EQ(camera->getSurfaceTransform(), 0U);
    }
}

TEST(Camera, ViewportInOrientedSpace) {
    struct Case {
        SurfaceTransform transform;
        float screenSignY;
        Rect expected;
    };
    const Case cases[] = {
        {SurfaceTransform::IDENTITY, 1, {0.1F, 0.2F, 0.5F, 0.4F}},
        {SurfaceTransform::ROTATE_90, 1, {0.4F, 0.1F, 0.4F, 0.5F}},
        {SurfaceTransform::ROTATE_90, -1, {0.2F, 0.1F, 0.4F, 0.5F}},
        {SurfaceTransform::ROTATE_180, 1, {0.4F, 0.4F, 0.5F, 0.4F}},
        {SurfaceTransform::ROTATE_270, 1, {0.2F, 0.4F, 0.4F, 0.5F}},
    };
    for (const Case& c : cases) {
        // Gives the two ROTATE_90 rows different labels: 1 * 10 + 1 = 11 and 1 * 10 - 1 = 9.
        SCOPED_TRACE(static_cast<int>(c.transform) * 10 + static_cast<int>(c.screenSignY));
        SceneDevice scene(ClipSpace{-1, 1, c.screenSignY});
        WindowPtr window = scene.makeWindow(200, 100, scene.makeSwapchain(200, 100, c.transform));
        NodePtr node = makeNode("eye");
        CameraPtr camera = scene.makeCamera(window, node);
        // Clears the dirty flag, so finding it set at the end of the round proves that the
        // viewport change set it.
        camera->update();
        EXPECT_FALSE(camera->isProjectionDirty());
        camera->setViewportInOrientedSpace(Rect(0.1F, 0.2F, 0.5F, 0.4F));
        expectRect(camera->getViewport(), c.expected.x, c.expected.y, c.expected.width,
                   c.expected.height);
        // The oriented viewport isn't turned with the surface, but it does carry the y flip of
        // devices with a negative screen sign.
        const float y = c.screenSignY < 0 ? 1.0F - 0.2F - 0.4F : 0.2F;
        expectRect(camera->getOrientedViewport(), 0.1F, y, 0.5F, 0.4F);
        // Aspect is measured in surface pixels and inverted for a quarter turn. Unturned: 100 / 40
        // = 2.5. For ROTATE_90: 80 / 50 = 1.6, then 1 / 1.6 = 0.625.
        float aspect = (c.expected.width * 200.0F) / (c.expected.height * 100.0F);
        if (static_cast<uint32_t>(c.transform) & 1U) aspect = 1.0F / aspect;
        EXPECT_FLOAT_EQ(camera->getAspect(), aspect);
        EXPECT_TRUE(camera->isProjectionDirty());
    }

    SceneDevice scene;
    WindowPtr window = scene.makeWindow(200, 100);
    NodePtr node = makeNode("eye");
    CameraPtr camera = scene.makeCamera(window, node);
    // The plain setter logs one line but still stores the rect, so callers of it keep working.
    const auto lines =
        kstest::captureLogLines([&] { camera->setViewport(Rect(0, 0, 0.5F, 0.5F)); });
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_THAT(lines[0], HasSubstr("8302"));
    expectRect(camera->getViewport(), 0, 0, 0.5F, 0.5F);
}

TEST(Camera, UpdateRecomputesOnlyWhatChanged) {
    SceneDevice scene;
    WindowPtr window = scene.makeWindow(400, 200);
    NodePtr node = makeNode("eye");
    node->setPosition(0, 0, 10);
    CameraPtr camera = scene.makeCamera(window, node);
    camera->update(true);
    // Copies, not references: later updates change the camera's matrices, and these must keep the
    // state to compare with.
    const Mat4 view = camera->getMatView();
    const Mat4 viewProj = camera->getMatViewProj();
    expectNear(camera->getPosition(), Vec3(0, 0, 10));
    expectNear(camera->getForward(), Vec3(0, 0, -1));

    // A hand edit of the projection survives a frame in which nothing changed.
    Node::resetChangedFlags();
    // The flags were reset just above, so the position set at the start no longer counts as a
    // change. The edit also leaves the projection's dirty flag alone, or the next update would
    // wipe it out.
    camera->calculateObliqueMat(Vec4(0, 0, -1, -2));
    const Mat4 edited = camera->getMatProj();
    camera->update(false);
    EXPECT_TRUE(sameMatrix(camera->getMatProj(), edited));
    EXPECT_TRUE(sameMatrix(camera->getMatViewProj(), viewProj));

    // A fov change rebuilds the projection and the view-projection although the node stayed.
    camera->setFov(1.0F);
    camera->update(false);
    EXPECT_FALSE(sameMatrix(camera->getMatProj(), edited));
    EXPECT_FALSE(sameMatrix(camera->getMatViewProj(), viewProj));
    // The product is projection times view in this argument order. It must be rebuilt on a
    // projection change too, not just when the view moves.
    Mat4 expected;
    Mat4::multiply(camera->getMatProj(), camera->getMatView(), expected);
    EXPECT_TRUE(sameMatrix(camera->getMatViewProj(), expected));
    EXPECT_TRUE(sameMatrix(camera->getMatView(), view));

    // A moved node rebuilds the view; its scale does not scale the view.
    node->setPosition(1, 2, 3);
    node->setScale(3, 3, 3);
    camera->update(false);
    expectNear(camera->getPosition(), Vec3(1, 2, 3));
    const Mat4& moved = camera->getMatView();
    // The first three elements are one axis of the view. With the node's scale of 3 let through,
    // its length would be 1/3.
    EXPECT_NEAR(Vec3(moved.m[0], moved.m[1], moved.m[2]).length(), 1.0F, 1e-5F);
    // Elements 12 to 14 hold the translation. The node isn't rotated, so it is simply the negated
    // position.
    expectNear(Vec3(moved.m[12], moved.m[13], moved.m[14]), Vec3(-1, -2, -3));
}

TEST(Camera, ObliqueProjectionEditsOnlyTheProjection) {
    SceneDevice scene;
    WindowPtr window = scene.makeWindow(400, 200);
    NodePtr node = makeNode("eye");
    CameraPtr camera = scene.makeCamera(window, node);
    camera->update(true);
    const Mat4 proj = camera->getMatProj();
    const Mat4 projInv = camera->getMatProjInv();
    const Mat4 viewProj = camera->getMatViewProj();
    camera->calculateObliqueMat(Vec4(0.3F, -0.2F, -1.0F, -5.0F));
    // A reference to the live matrix, while proj above is a copy taken before the edit.
    const Mat4& edited = camera->getMatProj();
    for (int i = 0; i < 16; ++i) {
        // Matrices are stored by columns, so these four indices form the row that yields
        // clip-space z. Changing it alone moves the near plane without shifting anything on the
        // screen.
        const bool row2 = i == 2 || i == 6 || i == 10 || i == 14;
        if (!row2) {
            EXPECT_EQ(edited.m[i], proj.m[i]) << i;
        }
    }
    EXPECT_NE(edited.m[10], proj.m[10]);
    // The inverse and the view-projection still belong to the projection before the edit, so they
    // no longer match getMatProj until the projection is rebuilt.
    EXPECT_TRUE(sameMatrix(camera->getMatProjInv(), projInv));
    EXPECT_TRUE(sameMatrix(camera->getMatViewProj(), viewProj));
}

// Runs perspective (1) and orthographic (0) cameras against both clip-space y signs. The viewport
// covers the middle half of the width, so its centre is (0.25 + 0.5 / 2) * 800 = 400, and a point
// straight ahead must land there.
TEST(Camera, ScreenAndWorldConversionsInvertEachOther) {
    for (const uint32_t projection : {1U, 0U}) {
        for (const float signY : {1.0F, -1.0F}) {
            SCOPED_TRACE(std::to_string(projection) + " " + std::to_string(signY));
            SceneDevice scene(ClipSpace{-1, signY, 1});
            WindowPtr window = scene.makeWindow(800, 400);
            NodePtr node = makeNode("eye");
            node->setPosition(2, 1, 5);
            CameraPtr camera = scene.makeCamera(window, node, projection);
            camera->setViewportInOrientedSpace(Rect(0.25F, 0, 0.5F, 1));
            camera->update(true);

            // The view centre lands on the centre of the viewport.
            const Vec3 centre = camera->worldToScreen(Vec3(2, 1, -5));
            EXPECT_NEAR(centre.x, 400.0F, 1e-2F);
            EXPECT_NEAR(centre.y, 200.0F, 1e-2F);
            EXPECT_GT(centre.z, 0.0F);
            EXPECT_LT(centre.z, 1.0F);

            // Up in the world is up on the screen whatever the device's clip-space sign.
            EXPECT_GT(camera->worldToScreen(Vec3(2, 2, -5)).y, centre.y);

            for (const Vec3& p : {Vec3(2, 1, -5), Vec3(3, 0.5F, -20), Vec3(0, 2, 0)}) {
                const Vec3 screen = camera->worldToScreen(p);
                const ks::geometry::Ray ray = camera->screenPointToRay(screen.x, screen.y);
                // The ray passes through the point.
                const auto offRay = [&ray](const Vec3& q) {
                    Vec3 across;
                    Vec3::cross(Vec3(ray.o, q), ray.d, across);
                    // The cross product with a unit direction has the length of the distance from
                    // the ray's line, so this measure relies on ray.d being normalised, which is
                    // checked below.
                    return across.length();
                };
                EXPECT_NEAR(offRay(p), 0.0F, 2e-2F);
                EXPECT_NEAR(ray.d.length(), 1.0F, 1e-4F);
                const Vec3 back = camera->screenToWorld(screen);
                // Orthographic depth is already linear, so the round trip returns the point
                // itself. The perspective branch can only ask for a point on the same ray.
                if (projection == 0) {
                    expectNear(back, p, 2e-2F);
                } else {
                    // Perspective depth runs linearly from the near to the far plane: the point
                    // found is on the same ray, and depth 0 and 1 are the two planes.
                    EXPECT_NEAR(offRay(back), 0.0F, 0.1F);
                    const Vec3 nearPoint = camera->screenToWorld(Vec3(screen.x, screen.y, 0));
                    const Vec3 farPoint = camera->screenToWorld(Vec3(screen.x, screen.y, 1));
                    EXPECT_NEAR(offRay(nearPoint), 0.0F, 1e-2F);
                    // The minus here and the one in the next two lines cancel out. Distance along
                    // the ray times the cosine to the forward axis gives the depth, which must be
                    // 1 at the near plane and 1000 at the far plane.
                    const float cosine = -Vec3::dot(ray.d, camera->getForward());
                    EXPECT_NEAR(Vec3::distance(ray.o, nearPoint) * -cosine, 1.0F, 1e-3F);
                    EXPECT_NEAR(Vec3::distance(ray.o, farPoint) * -cosine, 1000.0F, 1.0F);
                }
            }

            // With an identity world matrix the combined matrix must send the same centre point to
            // the same pixel as worldToScreen.
            const Mat4 toScreen = camera->worldMatrixToScreen(Mat4(), 800, 400);
            Vec3 pixel;
            Vec3::transformMat4(Vec3(2, 1, -5), toScreen, pixel);
            EXPECT_NEAR(pixel.x, 400.0F, 1e-2F);
            EXPECT_NEAR(pixel.y, 200.0F, 1e-2F);
        }
    }
}

// A camera that was never initialized has no pose. The ray call logs once and yields a ray from
// the origin along -z, and update returns early with the projection still dirty.
TEST(Camera, RayWithoutNode) {
    SceneDevice scene;
    CameraPtr camera = new Camera(scene.device.get());
    ks::geometry::Ray ray;
    const auto lines = kstest::captureLogLines([&] { ray = camera->screenPointToRay(10, 10); });
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_THAT(lines[0], HasSubstr("needs a node"));
    EXPECT_EQ(ray.o, Vec3(0, 0, 0));
    EXPECT_EQ(ray.d, Vec3(0, 0, -1));
    camera->update(true); // no pose: nothing
    EXPECT_TRUE(camera->isProjectionDirty());
}

TEST(Camera, TurnedSurfaceRebuildsTheProjection) {
    SceneDevice scene;
    ks::gfx::Swapchain* swapchain = scene.makeSwapchain(640, 480, SurfaceTransform::IDENTITY);
    WindowPtr window = scene.makeWindow(640, 480, swapchain);
    NodePtr node = makeNode("eye");
    CameraPtr camera = scene.makeCamera(window, node);
    camera->update(true);
    const Mat4 upright = camera->getMatProj();
    EXPECT_EQ(camera->getSurfaceTransform(), 0U);

    Node::resetChangedFlags();
    // Turns the swapchain behind the camera's back, with no resize or setter call, so update has
    // to compare the surface transform itself.
    SceneDevice::turn(swapchain, SurfaceTransform::ROTATE_90);
    camera->update(false); // nothing moved and nothing set: only the surface turned
    EXPECT_EQ(camera->getSurfaceTransform(), 1U);
    EXPECT_FALSE(sameMatrix(camera->getMatProj(), upright));
    // A quarter turn moves the x scale into the second row.
    EXPECT_EQ(camera->getMatProj().m[0], 0.0F);
    EXPECT_NE(camera->getMatProj().m[1], 0.0F);
    // The view didn't change here, yet the view-projection must follow the rebuilt projection.
    Mat4 expected;
    Mat4::multiply(camera->getMatProj(), camera->getMatView(), expected);
    EXPECT_TRUE(sameMatrix(camera->getMatViewProj(), expected));
}
