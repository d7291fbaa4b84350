/*
 * Lets a test run constant writers against one BindingData and read back what they stored by
 * uniform name. declareNames gives each name an id in the layout graph; stored bytes are keyed by
 * that id, and the readers go from name to id to bytes through the same graph. The fixture adds
 * cameras and a main light on demand, all sharing one lazily made scene. TearDown takes these
 * apart before the render core and device go.
 */
#pragma once

// A recording device, a standalone pipeline scene data and a small layout graph that declares
// the built-in names: what the constant writers need to fill one vertex's data.

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/RenderCore.h"
#include "kestrel/renderer/render-graph/builders/BindingWriters.h"
#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"
#include "kestrel/scene-graph/KSObject.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/RenderWindow.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ks::render::test {

// Uniform names the shaders of the test layout declare (ids in this order).
inline constexpr const char* CONSTANT_NAMES[] = {"ks_time",
                                                 "ks_screenSize",
                                                 "ks_nativeSize",
                                                 "ks_debug_view_mode",
                                                 "ks_matView",
                                                 "ks_matViewInv",
                                                 "ks_matProj",
                                                 "ks_matProjInv",
                                                 "ks_matViewProj",
                                                 "ks_matViewProjInv",
                                                 "ks_cameraPos",
                                                 "ks_surfaceTransform",
                                                 "ks_screenScale",
                                                 "ks_exposure",
                                                 "ks_mainLitDir",
                                                 "ks_mainLitColor",
                                                 "ks_ambientSky",
                                                 "ks_ambientGround",
                                                 "ks_fogColor",
                                                 "ks_fogBase",
                                                 "ks_fogAdd",
                                                 "ks_nearFar",
                                                 "ks_viewPort",
                                                 "ks_planarNDInfo",
                                                 "ks_shadowWHPBInfo",
                                                 "ks_matLightView",
                                                 "ks_shadowProjDepthInfo",
                                                 "ks_shadowProjInfo",
                                                 "ks_matLightViewProj",
                                                 "ks_shadowNFLSInfo",
                                                 "ks_shadowLPNNInfo",
                                                 "ks_shadowColor",
                                                 "ks_shadowInvProjDepthInfo",
                                                 "ks_csmViewDir0",
                                                 "ks_csmViewDir1",
                                                 "ks_csmViewDir2",
                                                 "ks_csmAtlas",
                                                 "ks_matCSMViewProj",
                                                 "ks_csmProjDepthInfo",
                                                 "ks_csmProjInfo",
                                                 "ks_csmSplitsInfo",
                                                 "tint",
                                                 "u"};
// Ids follow the order here too, so "ks_environment" is 0, "mainTexture" is 4 and "cc" is 5.
// Inserting a name in the middle shifts the ids after it.
inline constexpr const char* DESCRIPTOR_NAMES[] = {
    "ks_environment", "ks_diffuseMap", "ks_shadowMap", "ks_spotShadowMap", "mainTexture", "cc"};

// Fills two separate id spaces that both start at 0: "ks_time" as a constant and "ks_environment"
// as a descriptor share the number 0 without clashing, because they live in different maps. The
// last constant, "u", gets 42.
inline void declareNames(LayoutGraph& lg) {
    uint32_t id = 0;
    for (const char* name : CONSTANT_NAMES) lg.valueIndex.emplace(ksstd::pmr::string(name), id++);
    id = 0;
    for (const char* name : DESCRIPTOR_NAMES) {
        lg.descriptorIds.emplace(ksstd::pmr::string(name), id++);
    }
}

// The floats stored under a uniform name; empty when nothing is stored.
inline std::vector<float> floatsOf(const BindingData& data, const LayoutGraph& lg,
                                   std::string_view name) {
    // An undeclared name and a declared one with no stored value both end in an empty result, so a
    // misspelt name looks like an unwritten uniform.
    uint32_t id = 0;
    if (!findConstantID(lg, name, id)) return {};
    const auto it = data.constants.find(id);
    if (it == data.constants.end()) return {};
    // Sizes are in bytes: a 4 x 4 matrix stored as 64 bytes gives 16 floats. Bytes beyond the last
    // whole float are dropped, so 10 bytes would give 2.
    std::vector<float> out(it->second.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), it->second.data(), out.size() * 4); // may be null
    return out;
}

// Tells whether an entry exists, even one with no bytes, which floatsOf cannot distinguish from a
// missing entry. An undeclared name gives false.
inline bool holdsConstant(const BindingData& data, const LayoutGraph& lg, std::string_view name) {
    uint32_t id = 0;
    return findConstantID(lg, name, id) && data.constants.count(id) != 0;
}

inline uint32_t descriptorID(const LayoutGraph& lg, std::string_view name) {
    uint32_t id = 0;
    // EXPECT records the failure but does not stop the test, so a value is still returned for an
    // unknown name. Do not read 0 as "not found": it is the id of "ks_environment".
    EXPECT_TRUE(findDescriptorID(lg, name, id)) << name;
    return id;
}

// Being a call, it keeps the list inside parentheses, so vec({1, 2}) can be an argument of a gtest
// macro; the commas of a bare braced list would split it into several arguments.
inline std::vector<float> vec(std::initializer_list<float> values) { return values; }

class BuiltinFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before initialize so that it is in place when the device starts. It captures this
        // and reads r32f when it runs, so a derived fixture that wants other features has to
        // change r32f before calling this SetUp.
        device.configure = [this](gfx::test::RecordingDevice& d) {
            d.setFormatFeatures(gfx::Format::R32F, r32f);
        };
        ASSERT_TRUE(device.initialize(gfx::DeviceInfo()));
        declareNames(lg);
    }
    void TearDown() override {
        // The scene was given a raw pointer to the light, so the light is taken out while both
        // still exist. Tests that made no light skip this.
        if (light && scene) scene->unsetMainLight(light.get());
        // Cameras were attached to the scene and initialized with the window, so they are
        // destroyed before the references to either are dropped.
        for (auto& camera : cameras) camera->destroy();
        cameras.clear();
        light = nullptr;
        scene = nullptr;
        window = nullptr;
        // Materials the shadows made and dropped wait for the frame's deferred destroy.
        KSObject::deferredDestroy();
        renderCore.destroy(); // what it keeps for the device goes first
        device.destroy();
    }

    // A perspective camera at the position on an 800 x 600 window, in the test scene.
    scene::Camera* makeCamera(const std::string& name, const Vec3& position) {
        // Made by the first call and shared by later ones, so every camera in a test has the same
        // 800 x 600 target, an aspect of 4:3.
        if (!window) {
            window = new scene::RenderWindow();
            scene::IRenderWindowInfo info;
            info.width = 800;
            info.height = 600;
            window->initialize(&device, info);
        }
        // makeMainLight has the same check, so cameras and light may be made in either order and
        // still end up in one scene.
        if (!scene) scene = new scene::RenderScene();
        // The fixture keeps a reference to the node, since the camera info takes only a raw
        // pointer. Growth of the vector moves the smart pointers, not the nodes, so earlier raw
        // pointers stay valid.
        nodes.emplace_back(new Node(name));
        nodes.back()->setPosition(position.x, position.y, position.z);
        IntrusivePtr<scene::Camera> camera = new scene::Camera(&device);
        scene::ICameraInfo info;
        info.name = name;
        info.node = nodes.back().get();
        info.window = window.get();
        info.projection = scene::Camera::PROJECTION_PERSPECTIVE;
        camera->initialize(info);
        camera->attachToScene(scene.get());
        // Comes last, once the node's position, the window and the scene are all set, so the
        // update works from the finished setup. A test that moves the node afterwards has to
        // update the camera itself.
        camera->update(true);
        cameras.push_back(camera);
        // The pointer is borrowed: the cameras vector holds the reference until TearDown, and the
        // caller must not delete it.
        return camera.get();
    }
    // The scene's main light on its own node, shadow maps on.
    scene::DirectionalLight* makeMainLight() {
        if (!scene) scene = new scene::RenderScene();
        // The member keeps one light, the one TearDown unsets. The returned pointer is borrowed,
        // and tests use it to change the light further.
        light = new scene::DirectionalLight();
        nodes.emplace_back(new Node("sun"));
        light->setNode(nodes.back().get());
        light->setShadowEnabled(true);
        scene->setMainLight(light.get());
        return light.get();
    }

    // Reads the fixture's own data and lg, so a writer under test has to be given these two for
    // its results to show up here. Empty when nothing was stored.
    std::vector<float> at(std::string_view name) const { return floatsOf(data, lg, name); }
    bool holds(std::string_view name) const { return holdsConstant(data, lg, name); }

    // Features the device reports for R32F, by default both rendering to it and sampling from it.
    // Changing it after the configure callback has run has no effect on the device.
    gfx::FormatFeatureBit r32f{gfx::FormatFeatureBit::RENDER_TARGET |
                               gfx::FormatFeatureBit::SAMPLED_TEXTURE};
    // Declared before the render core, which takes its address, and so destroyed after it.
    gfx::test::RecordingDevice device;
    ks::RenderCore renderCore{&device};
    IntrusivePtr<pipeline::PipelineSceneData> sceneData{new pipeline::PipelineSceneData()};
    LayoutGraph lg;
    BindingData data;
    // Nodes of both cameras and light. TearDown does not clear them; they are released with the
    // fixture's members, after the cameras and the light have gone.
    std::vector<IntrusivePtr<Node>> nodes;
    std::vector<IntrusivePtr<scene::Camera>> cameras;
    IntrusivePtr<scene::RenderWindow> window;
    IntrusivePtr<scene::RenderScene> scene;
    IntrusivePtr<scene::DirectionalLight> light;
};

} // namespace ks::render::test
