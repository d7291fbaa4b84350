/*
 * SetUp prepares a scene, a camera and a recording command buffer; material() then turns pass
 * setups into a registered effect and a material, and model() turns materials into a posed model
 * in the scene. Both return raw pointers, kept alive by the fixture's vectors until TearDown.
 * Derived fixtures run this SetUp first and add a pipeline of their own.
 */
#pragma once

// Models for the phase queues: materials whose passes carry chosen phases (and blending), models
// of such sub-models posed in a render scene, a camera at the origin looking down -z through a
// 20 x 20 x 100 box, a render pass to draw into and a command buffer that records.

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/SubModel.h"
#include "tests/support/render/RenderCoreFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kstest {

using ks::IntrusivePtr;

// The defaults let a test write only what matters: {"default", true} is a blended pass, and
// {"shadow-caster"} leaves blending off.
struct PassSetup {
    std::string phase{"default"};
    bool blend{false};
};

class PhaseQueueTest : public RenderCoreTest {
protected:
    void SetUp() override {
        RenderCoreTest::SetUp();
        if (HasFatalFailure()) return;
        // One mesh without vertex buffers or attributes serves all sub-models made by model(), so
        // what sets them apart is their materials.
        subMesh = new ks::RenderingSubMesh({}, {}, ks::gfx::PrimitiveMode::TRIANGLE_LIST);
        scene = new ks::scene::RenderScene();
        scene->activate();
        cameraNode = new ks::Node("eye");
        camera = new ks::scene::Camera(device);
        ks::scene::ICameraInfo info;
        info.name = "eye";
        info.node = cameraNode;
        info.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE; // frustum set by hand
        camera->initialize(info);
        camera->attachToScene(scene);
        // With the identity transform the box spans -10 to 10 in x and y and 0 to -100 in z. A
        // model of half size 1 at x = 10.5 reaches from 9.5 to 11.5 and straddles the edge; at x =
        // 12 it starts at 11 and lies outside. The frustum is set after initialize so that this
        // box is the one in force, and moving the camera later does not move it.
        ks::geometry::Frustum frustum;
        ks::geometry::Frustum::createOrthographic(&frustum, 20.0F, 20.0F, 0.0F, 100.0F, ks::Mat4());
        camera->setFrustum(frustum);
        camera->setForward(ks::Vec3(0.0F, 0.0F, -1.0F));
        ks::gfx::RenderPassInfo passInfo;
        passInfo.colorAttachments.resize(1);
        renderPass = device->createRenderPass(passInfo);
        ks::gfx::CommandBufferInfo cbInfo;
        cbInfo.queue = device->getQueue();
        // The cast is unchecked and holds because the recording device creates this type; keeping
        // the derived type gives tests the recorded commands without casting again.
        commandBuffer = static_cast<ks::gfx::test::RecordingCommandBuffer*>(
            device->createCommandBuffer(cbInfo));
    }
    void TearDown() override {
        // TearDown also runs after a SetUp that stopped early, when there may be no camera. The
        // remaining steps do nothing on empty lists and null pointers.
        if (camera) camera->destroy();
        camera = nullptr;
        models.clear();
        materials.clear();
        // Registered effects outlive the fixture's own references, and names start again at "fx0"
        // in each test, so each one is taken out of the registry before the list is cleared.
        for (auto& effect : effects) ks::EffectAsset::remove(effect.get());
        effects.clear();
        scene = nullptr;
        subMesh = nullptr;
        commandBuffer = nullptr;
        renderPass = nullptr;
        ks::pipeline::PipelineStateManager::destroyAll();
        RenderCoreTest::TearDown();
    }

    // A material on program "p" with one pass per entry.
    ks::Material* material(const std::vector<PassSetup>& passes) {
        IntrusivePtr<ks::EffectAsset> effect = new ks::EffectAsset();
        // The number is the count of effects so far: "fx0", then "fx1". It stays unique because
        // the effect joins the list further down, before the next call.
        effect->setName("fx" + std::to_string(effects.size()));
        effect->shaders = {program()};
        effect->techniques.resize(1);
        for (const PassSetup& setup : passes) {
            auto& pass = effect->techniques[0].passes.emplace_back();
            pass.program = "p";
            pass.phase = setup.phase;
            if (setup.blend) {
                // blendState and its targets are both optional, so each is created before the one
                // target is switched to blending. An unblended pass leaves them unset.
                pass.blendState.emplace();
                pass.blendState->targets.emplace(1);
                pass.blendState->targets->at(0).blend = true;
            }
        }
        // Registration precedes the material's initialize, which has to find the program that the
        // passes refer to by name.
        programLib->registerEffect(effect);
        ks::EffectAsset::registerAsset(effect);
        effects.push_back(effect);
        IntrusivePtr<ks::Material> result = new ks::Material();
        ks::IMaterialInfo info;
        info.effectAsset = effect;
        capture([&] { result->initialize(info); });
        materials.push_back(result);
        return result.get();
    }

    // An enabled model of one sub-model per material, centred at `at` in a box of half size 1.
    ks::scene::Model* model(const std::vector<ks::Material*>& subMaterials,
                            const ks::Vec3& at = ks::Vec3(0.0F, 0.0F, -10.0F)) {
        IntrusivePtr<ks::scene::Model> result = new ks::scene::Model();
        IntrusivePtr<ks::Node> node = new ks::Node("model");
        node->setPosition(at.x, at.y, at.z);
        result->setNode(node);
        result->setTransform(node);
        // The node is placed before the bounds are updated, so the world box follows it: at the
        // default (0, 0, -10) it runs from -11 to -9 in z.
        result->createBoundingShape(ks::Vec3(-1.0F, -1.0F, -1.0F), ks::Vec3(1.0F, 1.0F, 1.0F));
        result->updateWorldBound();
        capture([&] {
            // Sub-model i takes material i. Listing a material twice gives two sub-models on the
            // same passes.
            for (size_t i = 0; i < subMaterials.size(); ++i) {
                result->initSubModel(static_cast<int32_t>(i), subMesh.get(), subMaterials[i]);
            }
        });
        result->setEnabled(true);
        scene->addModel(result);
        models.push_back(result);
        return result.get();
    }

    // SetUp above installs no pipeline; a derived fixture does that, as ForwardTest does in
    // useForwardPipeline.
    ks::pipeline::RenderPipeline* pipeline() const { return root->getClassicPipeline(); }

    IntrusivePtr<ks::RenderingSubMesh> subMesh;
    IntrusivePtr<ks::scene::RenderScene> scene;
    IntrusivePtr<ks::Node> cameraNode;
    IntrusivePtr<ks::scene::Camera> camera;
    IntrusivePtr<ks::gfx::RenderPass> renderPass;
    IntrusivePtr<ks::gfx::test::RecordingCommandBuffer> commandBuffer;
    std::vector<IntrusivePtr<ks::EffectAsset>> effects;
    std::vector<IntrusivePtr<ks::Material>> materials;
    // A model taken out of the scene stays in this list, so pointers returned by model() remain
    // valid until TearDown.
    std::vector<IntrusivePtr<ks::scene::Model>> models;
};

} // namespace kstest
