// Filling the cluster light slots: ClusterLightCulling's updateLights over 256 lights (64 of
// each punctual kind, all in view) against a plain loop that tests the same lights against the
// frustum and writes the same 16-float slots.

#include "bench/RatioReporter.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/Intersect.h"
#include "kestrel/foundation/geometry/Sphere.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/pipeline/classic/ClusterLightCulling.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/PointLight.h"
#include "kestrel/scene/RangedDirectionalLight.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SpotLight.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace ks::pipeline {
struct ClusterLightCullingAccess {
    // updateLights() takes no camera argument, so the camera is stored in the culling object
    // before the call.
    static void updateLights(ClusterLightCulling& culling, scene::Camera* camera) {
        culling._camera = camera;
        culling.updateLights();
    }
};
} // namespace ks::pipeline

namespace {

using ks::IntrusivePtr;
using ks::Vec3;

// Four kinds of 64 lights make the 256 of the benchmark's name.
constexpr int PER_KIND = 64;
// Floats per light. Slot n starts at float 16 * n, so slot 2 covers floats 32 to 47.
constexpr size_t SLOT = 16;

// The node gets no parent, so the position given here is also its world position.
IntrusivePtr<ks::Node> nodeAt(float x, float y, float z) {
    IntrusivePtr<ks::Node> node = new ks::Node("light");
    node->setPosition(x, y, z);
    return node;
}

// 64 lights of each kind spread in front of the camera.
void populate(ks::scene::RenderScene* scene) {
    for (int i = 0; i < PER_KIND; ++i) {
        // An 8 x 8 grid with x and y running from -4 to 3. Light 10 gets x = 10 % 8 - 4 = -2 and y
        // = 10 / 8 - 4 = -3.
        const auto x = static_cast<float>(i % 8) - 4.0F;
        const auto y = static_cast<float>(i / 8) - 4.0F;
        IntrusivePtr<ks::scene::SphereLight> sphere = new ks::scene::SphereLight();
        // The kinds stand in layers of their own at z = -20, -25, -30 and -35, inside the far clip
        // of 100 set on the benchmark's camera.
        sphere->setPosition(Vec3(x, y, -20.0F));
        sphere->setRange(2.0F);
        scene->addSphereLight(sphere);
        IntrusivePtr<ks::scene::SpotLight> spot = new ks::scene::SpotLight();
        spot->setNode(nodeAt(x, y, -25.0F));
        spot->setRange(3.0F);
        spot->setSpotAngle(1.0F);
        // Comes after the node, range and angle are set, so the update works from their final
        // values.
        spot->update();
        scene->addSpotLight(spot);
        IntrusivePtr<ks::scene::PointLight> point = new ks::scene::PointLight();
        point->setPosition(Vec3(x, y, -30.0F));
        point->setRange(2.0F);
        scene->addPointLight(point);
        IntrusivePtr<ks::scene::RangedDirectionalLight> ranged =
            new ks::scene::RangedDirectionalLight();
        // This kind is given no range. Its extent comes from the node's transform, which is why
        // plainSlots tests a box for it and not a sphere.
        ranged->setNode(nodeAt(x, y, -35.0F));
        ranged->update();
        scene->addRangedDirLight(ranged);
    }
}

// Writes three floats and leaves the fourth of the group alone; callers put the kind, the
// intensity or a zero there.
void put(float* at, const Vec3& v) {
    at[0] = v.x;
    at[1] = v.y;
    at[2] = v.z;
}

// The baseline: the same frustum tests and slot writes, kind by kind, without the culling
// object (HDR intensities, no colour temperature).
size_t plainSlots(const ks::scene::RenderScene& scene, const ks::scene::Camera& camera,
                  std::vector<float>& slots) {
    const ks::geometry::Frustum& frustum = *camera.getFrustum();
    // Computed once, as exposure is the same for all lights of the camera.
    const float scale = camera.getExposure() * 10000.0F;
    // Both the count and the next free slot. It runs on through the four loops, so the kinds are
    // packed without gaps: after 64 visible spheres the first spot light starts at float 1024.
    size_t n = 0;
    const auto inView = [&frustum](const Vec3& p, float range) {
        return ks::geometry::Sphere(p.x, p.y, p.z, range).intersect(frustum) != 0;
    };
    for (const auto& light : scene.getSphereLights()) {
        if (!inView(light->getPosition(), light->getRange())) continue;
        // The slot is taken only after the view test, so a rejected light leaves no hole. Nothing
        // here grows the vector: the caller must provide 16 floats for each light that may pass.
        float* s = &slots[SLOT * n++];
        put(s, light->getPosition());
        // Float 3 holds the kind: 1 sphere, 2 spot, 3 point, 4 ranged directional. It matters to a
        // reader because floats 8 to 15 differ in meaning between kinds.
        s[3] = 1.0F;
        put(s + 4, light->getColor());
        s[7] = light->getLuminanceHDR() * scale;
        s[8] = light->getSize();
        s[9] = light->getRange();
        s[10] = 0.0F;
    }
    for (const auto& light : scene.getSpotLights()) {
        // The spot light is tested as a full sphere of its range, not as a cone, so one that
        // points out of view can still take a slot.
        if (!inView(light->getPosition(), light->getRange())) continue;
        float* s = &slots[SLOT * n++];
        put(s, light->getPosition());
        s[3] = 2.0F;
        put(s + 4, light->getColor());
        s[7] = light->getLuminanceHDR() * scale;
        s[8] = light->getSize();
        s[9] = light->getRange();
        s[10] = light->getSpotAngle();
        put(s + 12, light->getDirection());
    }
    for (const auto& light : scene.getPointLights()) {
        if (!inView(light->getPosition(), light->getRange())) continue;
        float* s = &slots[SLOT * n++];
        put(s, light->getPosition());
        s[3] = 3.0F;
        put(s + 4, light->getColor());
        s[7] = light->getLuminanceHDR() * scale;
        s[8] = 0.0F;
        s[9] = light->getRange();
        s[10] = 0.0F;
        s[11] = 0.0F;
    }
    // Built once and transformed for each light; the node's position, rotation and scale turn it
    // into that light's bounds.
    const ks::geometry::AABB unit(0.0F, 0.0F, 0.0F, 0.5F, 0.5F, 0.5F);
    for (const auto& light : scene.getRangedDirLights()) {
        ks::Node* node = light->getNode();
        // Brings the world matrix up to date before the next lines read it; a stale one would put
        // the box in the wrong place.
        node->updateWorldTransform();
        ks::geometry::AABB box;
        unit.transform(node->getWorldMatrix(), &box);
        if (!ks::geometry::intersectsAabbFrustum(box, frustum)) continue;
        float* s = &slots[SLOT * n++];
        put(s, light->getPosition());
        s[3] = 4.0F;
        put(s + 4, light->getColor());
        s[7] = light->getIlluminanceHDR() * scale;
        // The right vector fills floats 8 to 10, where the other kinds keep size, range and spot
        // angle.
        put(s + 8, light->getRight());
        s[11] = 0.0F;
        put(s + 12, light->getDirection());
        s[15] = 0.0F;
    }
    // The light count goes into the last float of slot 0. It has to follow the loops, since a
    // ranged light in slot 0 writes 0 there. With no visible light the buffer is left untouched
    // and only the return value says so.
    if (n > 0) slots[15] = static_cast<float>(n);
    return n;
}

void BM_ClusterLights(benchmark::State& state, bool ours) {
    ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
    auto device = std::make_unique<ks::gfx::EmptyDevice>();
    device->initialize(ks::gfx::DeviceInfo());
    {
        kstest::mainSystemWindow(1280.0F, 720.0F);
        ks::Root root(device.get());
        root._initialize();
        root.setRenderPipeline(new kstest::TestPipeline());
        ks::pipeline::RenderPipeline* pipeline = root.getClassicPipeline();

        IntrusivePtr<ks::scene::RenderScene> scene = new ks::scene::RenderScene();
        scene->initialize({"bench"});
        scene->activate();
        populate(scene);

        IntrusivePtr<ks::scene::Camera> camera = root.createCamera();
        ks::scene::ICameraInfo info;
        info.node = new ks::Node("eye");
        info.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE;
        info.window = root.getMainWindow();
        camera->initialize(info);
        // Set before update(), so that the frustum both sides test against is built with this far
        // plane.
        camera->setFarClip(100.0F);
        camera->update(true);
        camera->attachToScene(scene);

        ks::pipeline::ClusterLightCulling culling(pipeline);
        // 16 x 4 x 64 = 4096 floats, enough for the case where every light is in view.
        std::vector<float> slots(SLOT * 4 * PER_KIND, 0.0F);
        size_t lights = 0;
        for (auto _ : state) {
            // The flag is fixed for a whole run, so this branch costs one predictable test per
            // iteration, against the work on 256 lights.
            if (ours) {
                ks::pipeline::ClusterLightCullingAccess::updateLights(culling, camera);
                benchmark::DoNotOptimize(culling.getLightBufferData().data());
                lights = culling.getValidLights().size();
            } else {
                lights = plainSlots(*scene, *camera, slots);
                benchmark::DoNotOptimize(slots.data());
            }
            // Makes the compiler treat the written slots as read, so the stores cannot be dropped.
            benchmark::ClobberMemory();
        }
        // Reported for both sides, from the last iteration. Different counts would mean the two
        // accept different lights and the ratio no longer compares equal work.
        state.counters["lights"] = static_cast<double>(lights);
        camera->destroy();
        scene->destroy();
    }
    // The block above has closed by now, so the culling object, the camera and scene references
    // and the root are gone before the device is destroyed.
    device->destroy();
}
BENCHMARK_CAPTURE(BM_ClusterLights, baseline, false)->Name("cluster_update_lights_256/baseline");
BENCHMARK_CAPTURE(BM_ClusterLights, ours, true)->Name("cluster_update_lights_256/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
