/*
 * Fills the deferred G-buffer with the opaque draws of one camera. render() sorts the culled
 * objects into queues, uploads the instancing data and, if there is something to draw, adds a
 * frame graph pass that creates three color targets and depth. The targets are published on the
 * blackboard under names the lighting stage looks up, and that stage continues the same render
 * pass. If no opaque or instanced draw exists, no pass is added, and the lighting stage takes its
 * absence as the sign to skip lighting.
 */
#include "kestrel/renderer/pipeline/classic/deferred/GbufferStage.h"

#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/framegraph/FrameGraph.h"
#include "kestrel/renderer/pipeline/classic/PipelineUBO.h"
#include "kestrel/renderer/pipeline/classic/PlanarShadowQueue.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/InstancedBuffer.h"
#include "kestrel/renderer/pipeline/common/PipelineDescriptions.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/SubModel.h"

namespace ks::pipeline {

namespace {

using framegraph::FrameGraph;
using framegraph::NameHandle;
using framegraph::TargetAttachment;
using framegraph::TextureResource;
using framegraph::TypedHandle;

// Interned on first use and kept. The lighting stage interns the same string to ask whether this
// pass was added.
const NameHandle& gbufferPassName() {
    static const NameHandle name = FrameGraph::internName("deferredGbufferPass");
    return name;
}

// The order albedo, normal, emissive is shared with the formats array in render() and with the
// lighting pass, which binds the targets to slots 0, 1 and 2. Change it in all three places
// together.
const NameHandle (&gbufferTextureNames())[3] {
    static const NameHandle names[3] = {FrameGraph::internName("gbufferAlbedoTexture"),
                                        FrameGraph::internName("gbufferNormalTexture"),
                                        FrameGraph::internName("gbufferEmissiveTexture")};
    return names;
}

// Lower than the insert points of the lighting pass (200) and the transparent pass (220).
constexpr uint16_t GBUFFER_INSERT_POINT = 100;

// Priority 10 puts this stage ahead of LightingStage, which uses 15. The order of the descriptions
// matters: the opaque one becomes queue 0, the queue that render() tests and records.
RenderStageInfo makeInitializeInfo() {
    RenderStageInfo info;
    info.name = "GbufferStage";
    info.priority = 10;
    info.tag = 0;
    IntrusivePtr<RenderQueueDesc> opaque(new RenderQueueDesc(false, 0, {"default"}));
    IntrusivePtr<RenderQueueDesc> transparent(
        new RenderQueueDesc(true, 1, {"default", "planarShadow"}));
    info.renderQueues = {opaque, transparent};
    return info;
}

struct RenderData {
    TypedHandle<TextureResource> gbuffer[3];
    TypedHandle<TextureResource> depth;
};

} // namespace

// Appends one queue per non-null description. A null entry is skipped and shifts the later queues
// down by one, which matters because the G-buffer stage addresses its opaque queue by index 0.
void createRenderQueuesFromDescriptions(RenderStage& stage, RenderPipeline* pipeline) {
    for (const auto& desc : stage.getRenderQueueDescriptions()) {
        if (!desc) continue;
        stage.getRenderQueues().push_back(
            std::make_unique<RenderQueue>(pipeline, makeRenderQueueCreateInfo(*desc)));
    }
}

// Returns one shared, modifiable object: a change made through the reference is seen by every
// later caller.
RenderStageInfo& GbufferStage::getInitializeInfo() {
    static RenderStageInfo info = makeInitializeInfo();
    return info;
}

GbufferStage::GbufferStage() : _instancedQueue(new RenderInstancedQueue()) {}

GbufferStage::~GbufferStage() = default;

// Copies the queue descriptions that activate() turns into queues, so it has to run first. The
// phase bit makes distributeRenderObjects() pick the passes of the "default" phase.
bool GbufferStage::initialize(const RenderStageInfo& info) {
    RenderStage::initialize(info);
    _renderQueueDescriptions = info.renderQueues;
    _phaseID = getPhaseBit("default");
    return true;
}

void GbufferStage::activate(RenderPipeline* pipeline, RenderFlow* flow) {
    RenderStage::activate(pipeline, flow);
    createRenderQueuesFromDescriptions(*this, pipeline);
    _planarShadowQueue = std::make_unique<PlanarShadowQueue>(pipeline);
}

void GbufferStage::destroy() {
    _instancedQueue = nullptr;
    if (_planarShadowQueue) {
        _planarShadowQueue->destroy();
        _planarShadowQueue.reset();
    }
    RenderStage::destroy();
}

// Rebuilds the queues from the current culling result. They are cleared first, since the stage
// runs once per camera and would otherwise draw the previous camera's objects as well.
void GbufferStage::distributeRenderObjects() {
    if (_instancedQueue) _instancedQueue->clear();
    for (const auto& queue : _renderQueues) queue->clear();

    const PipelineSceneData* sceneData = _pipeline->getPipelineSceneData();
    for (const RenderObject& object : sceneData->getRenderObjects()) {
        if (!object.model) continue;
        const auto& subModels = object.model->getSubModels();
        for (uint32_t i = 0; i < subModels.size(); ++i) {
            scene::SubModel* subModel = subModels[i].get();
            if (!subModel || !subModel->getPasses()) continue;
            const auto& passes = *subModel->getPasses();
            // j counts every pass of the sub-model, not only the ones of this phase.
            for (uint32_t j = 0; j < passes.size(); ++j) {
                scene::Pass* pass = passes[j].get();
                if (!pass || pass->getPhase() != _phaseID) continue;
                // Instanced passes merge their sub-model into a shared buffer, and the instanced
                // queue draws the buffer; other passes enter the ordinary queues as single draws.
                if (pass->getBatchingScheme() == 1) { // instancing
                    InstancedBuffer* buffer = pass->getInstancedBuffer(0);
                    if (!buffer || !_instancedQueue) continue;
                    // The pass index j goes along with the sub-model, so it must be the position
                    // in the full pass list, not a count of matching passes.
                    buffer->merge(subModel, j);
                    _instancedQueue->add(buffer);
                } else {
                    for (const auto& queue : _renderQueues)
                        queue->insertPass(object, subModel, j, pass);
                }
            }
        }
    }
    // Sorting waits until every object has been distributed, as a later insertion would break the
    // order.
    for (const auto& queue : _renderQueues) queue->sort();
}

void GbufferStage::render(scene::Camera* camera) {
    if (!_pipeline || !camera) return;
    RenderPipeline* pipeline = _pipeline;
    const float shadingScale = pipeline->getPipelineSceneData()->getShadingScale();
    _renderArea = RenderPipeline::getRenderArea(camera);

    distributeRenderObjects();
    auto& commandBuffers = pipeline->getCommandBuffers();
    gfx::CommandBuffer* cmdBuff = commandBuffers.empty() ? nullptr : commandBuffers[0];
    // Recorded now, outside any render pass, because buffer uploads don't belong inside one; the
    // draws that use the data are recorded later by execute.
    if (_instancedQueue && cmdBuff) _instancedQueue->uploadBuffers(cmdBuff);

    // A stage described without queues has no queue 0: only its instanced queue can draw.
    RenderQueue* opaqueQueue = _renderQueues.empty() ? nullptr : _renderQueues[0].get();
    // Only queue 0 and the instanced queue count here. A view with nothing but transparent objects
    // returns below, so the lighting stage finds no G-buffer pass and its transparent pass creates
    // its own targets.
    const bool noQueueDraw = !opaqueQueue || opaqueQueue->empty();
    if (noQueueDraw && (!_instancedQueue || _instancedQueue->empty())) return;

    // The product is truncated: a width of 1281 at scale 0.5 gives 640. The lighting stage repeats
    // this calculation, and both must agree because their attachments share a render pass.
    const auto width =
        static_cast<uint32_t>(static_cast<float>(pipeline->getWidth()) * shadingScale);
    const auto height =
        static_cast<uint32_t>(static_cast<float>(pipeline->getHeight()) * shadingScale);
    gfx::Device* device = _device;
    // Emissive gets half-float precision only where the device reports a benefit from input
    // attachments; elsewhere it takes the smaller RGBA8.
    const bool emissiveHalfFloat =
        device && device->hasFeature(gfx::Feature::INPUT_ATTACHMENT_BENEFIT);
    const gfx::Format formats[3] = {gfx::Format::RGBA8, gfx::Format::RGBA16F,
                                    emissiveHalfFloat ? gfx::Format::RGBA16F : gfx::Format::RGBA8};

    // Captures locals by reference, so it must run before render() returns. The execute callback
    // below copies what it needs instead, because it runs later.
    auto setup = [&](framegraph::GraphPassBuilder& builder, RenderData& data) {
        // Opens the chain of subpasses that the lighting pass joins with subpass(true, true).
        builder.subpass(false, true);

        gfx::TextureInfo colorInfo;
        colorInfo.type = gfx::TextureType::TEX2D;
        colorInfo.usage =
            gfx::TextureUsageBit::COLOR_ATTACHMENT | gfx::TextureUsageBit::INPUT_ATTACHMENT;
        colorInfo.width = width;
        colorInfo.height = height;
        TargetAttachment::Descriptor colorDesc;
        colorDesc.usage = TargetAttachment::Usage::COLOR;
        colorDesc.loadOp = gfx::LoadOp::CLEAR;
        colorDesc.clearColor = gfx::Color{0.0F, 0.0F, 0.0F, 0.0F};
        colorDesc.beginAccesses = gfx::AccessFlagBit::FRAGMENT_SHADER_READ_COLOR_INPUT_ATTACHMENT;
        colorDesc.endAccesses = gfx::AccessFlagBit::FRAGMENT_SHADER_READ_COLOR_INPUT_ATTACHMENT;
        for (int k = 0; k < 3; ++k) {
            colorInfo.format = formats[k];
            const NameHandle& name = gbufferTextureNames()[k];
            data.gbuffer[k] = builder.create<TextureResource>(name, colorInfo);
            // write() returns the handle to use from here on. That one goes to the blackboard, so
            // the lighting pass reads the target as this pass leaves it.
            data.gbuffer[k] = builder.write(data.gbuffer[k], colorDesc);
            builder.storeBlackboard(name, data.gbuffer[k]);
        }

        // Unlike the color targets, depth also carries SAMPLED, so it can be read as an ordinary
        // texture besides serving as an input attachment.
        const gfx::TextureInfo depthInfo = gfx::texture2DInfo(
            gfx::TextureUsageBit::DEPTH_STENCIL_ATTACHMENT |
                gfx::TextureUsageBit::INPUT_ATTACHMENT | gfx::TextureUsageBit::SAMPLED,
            gfx::Format::DEPTH_STENCIL, width, height);
        TargetAttachment::Descriptor depthDesc;
        depthDesc.usage = TargetAttachment::Usage::DEPTH_STENCIL;
        depthDesc.loadOp = gfx::LoadOp::CLEAR;
        depthDesc.clearColor = gfx::Color{0.0F, 0.0F, 0.0F, 0.0F};
        depthDesc.clearDepth = camera->getClearDepth();
        depthDesc.clearStencil = camera->getClearStencil();
        depthDesc.beginAccesses = gfx::AccessFlagBit::NONE;
        depthDesc.endAccesses = gfx::AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_WRITE;
        data.depth =
            builder.create<TextureResource>(RenderPipeline::fgStrHandleOutDepthTexture, depthInfo);
        data.depth = builder.write(data.depth, depthDesc);
        builder.storeBlackboard(RenderPipeline::fgStrHandleOutDepthTexture, data.depth);

        builder.setViewport(pipeline->getViewport(camera), pipeline->getScissor(camera));
    };

    auto execute = [this, pipeline, cmdBuff](const RenderData& /*data*/,
                                             const framegraph::PassResources& table) {
        if (!cmdBuff) return;
        // Read at execution time, so the pipeline must still point at this camera's block when the
        // graph runs.
        const uint32_t offset = pipeline->getPipelineUBO()->getCameraBlockOffset();
        cmdBuff->bindDescriptorSet(globalSet, pipeline->getDescriptorSet(), 1, &offset);
        // Records the opaque queue alone; transparent objects are drawn by the lighting stage's
        // own queues.
        if (!_renderQueues.empty()) {
            _renderQueues[0]->recordCommandBuffer(_device, table.getRenderPass(), cmdBuff, 0);
        }
        if (_instancedQueue) {
            _instancedQueue->recordCommandBuffer(_device, table.getRenderPass(), cmdBuff);
        }
    };

    pipeline->getFrameGraph().addPass<RenderData>(GBUFFER_INSERT_POINT, gbufferPassName(), setup,
                                                  execute);
}

} // namespace ks::pipeline
