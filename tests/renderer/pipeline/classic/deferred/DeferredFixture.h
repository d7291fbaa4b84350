#pragma once

// A deferred pipeline behind the render root on the recording device, with our three deferred
// effects registered, a camera on the main window (64 x 32) looking down -z through a
// 20 x 20 x 100 box, and helpers for materials of chosen phases, blending and instancing.

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/renderer/framegraph/FrameGraph.h"
#include "kestrel/renderer/pipeline/classic/deferred/DeferredPipeline.h"
#include "kestrel/renderer/pipeline/classic/deferred/DeferredPipelineSceneData.h"
#include "kestrel/renderer/pipeline/classic/deferred/GbufferStage.h"
#include "kestrel/renderer/pipeline/classic/deferred/LightingStage.h"
#include "kestrel/renderer/pipeline/classic/deferred/MainFlow.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene/RenderWindow.h"
#include "tests/renderer/pipeline/classic/PhaseQueueFixture.h"
#include "tests/support/render/DeferredEffects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kstest {

// Hands the lit scene to a texture (by default the camera window's) so that the frame graph
// keeps the lighting pass: the post-process stage that presents it in a full frame is not part
// of these tests. It runs after the deferred stages.
class PresentStage final : public ks::pipeline::RenderStage {
public:
    explicit PresentStage(ks::gfx::Texture* target = nullptr) : _target(target) {
        setPriority(1000);
    }
    void render(ks::scene::Camera* camera) override {
        ks::framegraph::FrameGraph& graph = getPipeline()->getFrameGraph();
        ks::gfx::Texture* target =
            _target ? _target : camera->getWindow()->getFramebuffer()->getColorTextures()[0];
        if (graph.getBlackboard(ks::pipeline::RenderPipeline::fgStrHandleOutColorTexture)
                .isValid()) {
            graph.presentByName(ks::pipeline::RenderPipeline::fgStrHandleOutColorTexture, target,
                                false);
        }
    }

private:
    ks::gfx::Texture* _target;
};

struct PassDesc {
    std::string phase{"default"};
    bool blend{false};
    bool instanced{false};
};

class DeferredTest : public PhaseQueueTest {
protected:
    void SetUp() override {
        PhaseQueueTest::SetUp();
        if (HasFatalFailure()) return;
        deferredEffects = registerDeferredEffects(*programLib, bloomPasses);
        camera->setWindow(root->getMainWindow());
    }
    void TearDown() override {
        if (root && deferred) root->setRenderPipeline(new TestPipeline());
        deferred = nullptr;
        if (scene) scene->activate();
        removeDeferredEffects(deferredEffects);
        PhaseQueueTest::TearDown();
    }

    // A deferred pipeline initialised with the info and made current (activated).
    ks::pipeline::DeferredPipeline* makePipeline(
        const ks::pipeline::RenderPipelineInfo& info = ks::pipeline::RenderPipelineInfo()) {
        deferred = new ks::pipeline::DeferredPipeline();
        deferred->initialize(info);
        EXPECT_TRUE(root->setRenderPipeline(deferred));
        scene->activate(); // the octree is the current pipeline's
        return deferred.get();
    }

    // One main flow of the given stages, each initialised with its class's record.
    static ks::pipeline::RenderPipelineInfo flowOf(
        const std::vector<IntrusivePtr<ks::pipeline::RenderStage>>& stages) {
        ks::pipeline::RenderFlowInfo flowInfo = ks::pipeline::MainFlow::getInitializeInfo();
        flowInfo.stages = stages;
        IntrusivePtr<ks::pipeline::RenderFlow> flow(new ks::pipeline::MainFlow());
        flow->initialize(flowInfo);
        ks::pipeline::RenderPipelineInfo info;
        info.flows = {flow};
        return info;
    }

    template <typename Stage>
    static IntrusivePtr<Stage> stage(
        const ks::pipeline::RenderStageInfo& info = Stage::getInitializeInfo()) {
        IntrusivePtr<Stage> result(new Stage());
        result->initialize(info);
        return result;
    }

    // The lighting stage's record with one transparent queue of the "default" phase.
    static ks::pipeline::RenderStageInfo lightingWithTransparentQueue() {
        ks::pipeline::RenderStageInfo info = ks::pipeline::LightingStage::getInitializeInfo();
        IntrusivePtr<ks::pipeline::RenderQueueDesc> queue(new ks::pipeline::RenderQueueDesc());
        queue->isTransparent = true;
        queue->sortMode = 1;
        queue->stages = {"default"};
        info.renderQueues = {queue};
        return info;
    }

    ks::gfx::Texture* windowTexture() const {
        return root->getMainWindow()->getFramebuffer()->getColorTextures()[0];
    }

    // A material on program "p", one pass per entry.
    ks::Material* materialOf(const std::vector<PassDesc>& passes) {
        IntrusivePtr<ks::EffectAsset> effect = new ks::EffectAsset();
        effect->setName("deferred-fx" + std::to_string(effects.size()));
        effect->shaders = {program()};
        effect->techniques.resize(1);
        std::vector<ks::MacroRecord> defines;
        for (const PassDesc& desc : passes) {
            auto& pass = effect->techniques[0].passes.emplace_back();
            pass.program = "p";
            pass.phase = desc.phase;
            if (desc.blend) {
                pass.blendState.emplace();
                pass.blendState->targets.emplace(1);
                pass.blendState->targets->at(0).blend = true;
            }
            defines.push_back(desc.instanced ? ks::MacroRecord{{"USE_INSTANCING", true}}
                                             : ks::MacroRecord{});
        }
        programLib->registerEffect(effect);
        ks::EffectAsset::registerAsset(effect);
        effects.push_back(effect);
        IntrusivePtr<ks::Material> result = new ks::Material();
        ks::IMaterialInfo info;
        info.effectAsset = effect;
        info.defines = defines;
        capture([&] { result->initialize(info); });
        materials.push_back(result);
        return result.get();
    }

    // What culling would hand the stages: the models, in order.
    void cull(const std::vector<ks::scene::Model*>& visible) {
        ks::pipeline::PipelineSceneData* data = deferred->getPipelineSceneData();
        data->clearRenderObjects();
        for (ks::scene::Model* m : visible) data->addRenderObject({1.0F, m});
    }

    ks::pipeline::DeferredPipelineSceneData* sceneData() const {
        return static_cast<ks::pipeline::DeferredPipelineSceneData*>(
            deferred->getPipelineSceneData());
    }

    ks::gfx::test::RecordingCommandBuffer& deviceCommands() const {
        return static_cast<ks::gfx::test::RecordingCommandBuffer&>(*device->getCommandBuffer());
    }

    uint32_t bloomPasses{BLOOM_EFFECT_PASSES};
    DeferredEffects deferredEffects;
    IntrusivePtr<ks::pipeline::DeferredPipeline> deferred;
};

} // namespace kstest
