/*
 * Adds one frame-graph pass per camera that draws the scene colour into a texture scaled from the
 * window's size and asks the graph to present it. render gathers the camera's values and hands
 * addPass two lambdas: setup finds or creates the textures and declares their use, and execute
 * records the draw with the handles setup left in RenderData. Textures are shared with other
 * passes under blackboard names, so a handle is stored again after the read or write that returns
 * it. cameraSet supplies the descriptor set for the draw, and the stage owns those sets until
 * destroy. render does nothing while no pipeline is set.
 */
#include "kestrel/renderer/pipeline/classic/deferred/PostProcessStage.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/framegraph/FrameGraph.h"
#include "kestrel/renderer/pipeline/classic/PipelineUBO.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/classic/UIPhase.h"
#include "kestrel/renderer/pipeline/classic/deferred/DeferredPipelineSceneData.h"
#include "kestrel/renderer/pipeline/classic/deferred/GbufferStage.h"
#include "kestrel/renderer/pipeline/classic/forward/ForwardPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/PipelineDescriptions.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/RenderWindow.h"

namespace ks::pipeline {

namespace {

using framegraph::FrameGraph;
using framegraph::NameHandle;
using framegraph::TargetAttachment;
using framegraph::TextureResource;
using framegraph::TypedHandle;

constexpr uint16_t POST_PROCESS_INSERT_POINT = 400;
constexpr uint32_t CLEAR_COLOR = 0x1;
constexpr uint32_t CLEAR_SKYBOX = 0x8;

RenderStageInfo makeInitializeInfo() {
    RenderStageInfo info;
    info.name = "PostProcessStage";
    info.priority = 20;
    info.tag = 0;
    IntrusivePtr<RenderQueueDesc> queue(new RenderQueueDesc(true, 1, {"default"}));
    info.renderQueues = {queue};
    return info;
}

// The name is interned once and reused, so setup and the present request at the end of render
// refer to the same texture.
const NameHandle& outputName() {
    static const NameHandle name = FrameGraph::internName("postProcessOutputTexture");
    return name;
}

struct RenderData {
    TypedHandle<TextureResource> outputTexHandle;
    TypedHandle<TextureResource> backBuffer;
    TypedHandle<TextureResource> depth;
};

// The cast drops the fraction: 1921 at a scale of 0.5 is 960.5 and gives 960. A value of 1 at that
// scale gives 0.
uint32_t scaled(uint32_t value, float scale) {
    return static_cast<uint32_t>(static_cast<float>(value) * scale);
}

} // namespace

RenderStageInfo& PostProcessStage::getInitializeInfo() {
    static RenderStageInfo info = makeInitializeInfo();
    return info;
}

PostProcessStage::PostProcessStage() : _uiPhase(std::make_unique<UIPhase>()) {}

PostProcessStage::~PostProcessStage() = default;

bool PostProcessStage::initialize(const RenderStageInfo& info) {
    RenderStage::initialize(info);
    _renderQueueDescriptions = info.renderQueues;
    return true;
}

void PostProcessStage::activate(RenderPipeline* pipeline, RenderFlow* flow) {
    RenderStage::activate(pipeline, flow);
    if (_uiPhase) _uiPhase->activate(pipeline);
    _phaseID = getPhaseBit("default");
    createRenderQueuesFromDescriptions(*this, pipeline);
}

void PostProcessStage::destroy() {
    // The phase is made only in the constructor, so it stays null from here on; that is why
    // activate and execute test it before use.
    _uiPhase.reset();
    for (auto& set : _cameraSets) {
        if (set) set->destroy();
    }
    _cameraSets.clear();
    RenderStage::destroy();
}

// Only the layout comes from the material pass; the contents of its own set are not copied, so the
// caller must bind what the draw reads. The returned pointer is still owned by _cameraSets and
// must not be kept past destroy or a change of layout.
gfx::DescriptorSet* PostProcessStage::cameraSet(uint32_t cameraIndex, const scene::Pass* pass) {
    gfx::DescriptorSet* own = pass ? pass->getDescriptorSet() : nullptr;
    if (!own || !_device) return nullptr;
    // Growing for index 2 from an empty list leaves null entries for cameras 0 and 1, which get a
    // set when they first ask. destroy therefore checks entries for null.
    if (_cameraSets.size() <= cameraIndex) _cameraSets.resize(cameraIndex + 1);
    IntrusivePtr<gfx::DescriptorSet>& set = _cameraSets[cameraIndex];
    if (set && set->getLayout() != own->getLayout()) {
        // The material pass was rebuilt with another layout since: start afresh.
        set->destroy();
        set = nullptr;
    }
    if (!set) set = _device->createDescriptorSet({own->getLayout()});
    return set.get();
}

void PostProcessStage::render(scene::Camera* camera) {
    RenderPipeline* pipeline = _pipeline;
    if (!pipeline || !camera) return;
    auto* sceneData = dynamic_cast<DeferredPipelineSceneData*>(pipeline->getPipelineSceneData());
    scene::RenderWindow* window = camera->getWindow();
    if (!sceneData || !window) return;
    if (!sceneData->getPostProcessPass()) {
        // The flag is never cleared here, so a stage logs the missing pass once instead of for
        // every camera in every frame.
        if (!_missingPassReported) {
            _missingPassReported = true;
            KS_LOG_ERROR(
                "PostProcessStage: the post-process material has no pass; no post-process pass "
                "is added");
        }
        return;
    }

    const uint32_t clearFlags = camera->getClearFlag();
    const gfx::Color& cameraColor = camera->getClearColor();
    // Without the colour flag the RGB left by an earlier camera stays in clearColors, while alpha
    // always follows this camera. The stale RGB does not clear the target, because the load
    // operation chosen in setup is CLEAR only under the same flag.
    if ((clearFlags & CLEAR_COLOR) != 0) {
        clearColors[0].x = cameraColor.x;
        clearColors[0].y = cameraColor.y;
        clearColors[0].z = cameraColor.z;
    }
    clearColors[0].w = cameraColor.w;

    const gfx::Rect renderArea = RenderPipeline::getRenderArea(camera);
    _inputAssembler = pipeline->getIAByRenderArea(renderArea);
    const float s = sceneData->getShadingScale();
    const bool bloom = pipeline->bloomEnabled;
    const bool swapchain = window->getSwapchain() != nullptr;

    auto setup = [&](framegraph::GraphPassBuilder& builder, RenderData& data) {
        data.outputTexHandle = TypedHandle<TextureResource>(
            builder.lookupBlackboard(bloom ? RenderPipeline::fgStrHandleBloomOutTexture
                                           : RenderPipeline::fgStrHandleOutColorTexture));
        // With bloom on, only the bloom texture is looked up. If no pass has published the chosen
        // input, an RGBA16F texture is created in its place so that the pass still has something
        // valid to read.
        if (!data.outputTexHandle.isValid()) {
            data.outputTexHandle = builder.create<TextureResource>(
                RenderPipeline::fgStrHandleOutColorTexture,
                gfx::texture2DInfo(
                    gfx::TextureUsageBit::SAMPLED | gfx::TextureUsageBit::COLOR_ATTACHMENT,
                    gfx::Format::RGBA16F, scaled(pipeline->getWidth(), s),
                    scaled(pipeline->getHeight(), s)));
        }
        data.outputTexHandle = builder.read(data.outputTexHandle);
        // The input is published under the scene colour name even when it came from bloom, so a
        // later lookup of that name finds the texture read here.
        builder.storeBlackboard(RenderPipeline::fgStrHandleOutColorTexture, data.outputTexHandle);

        TargetAttachment::Descriptor colorDesc;
        colorDesc.usage = TargetAttachment::Usage::COLOR;
        colorDesc.clearColor = clearColors[0];
        colorDesc.clearDepth = 1.0F;
        colorDesc.clearStencil = 0;
        // The colour flag is tested first: flags 0x9 give CLEAR, 0x8 alone gives DISCARD, and 0
        // gives LOAD, which keeps what the target held.
        colorDesc.loadOp = (clearFlags & CLEAR_COLOR) != 0    ? gfx::LoadOp::CLEAR
                           : (clearFlags & CLEAR_SKYBOX) != 0 ? gfx::LoadOp::DISCARD
                                                              : gfx::LoadOp::LOAD;
        const gfx::AccessFlagBit access = swapchain
                                              ? gfx::AccessFlagBit::COLOR_ATTACHMENT_WRITE
                                              : gfx::AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE;
        colorDesc.beginAccesses = access;
        colorDesc.endAccesses = access;

        auto usage = gfx::TextureUsageBit::COLOR_ATTACHMENT;
        // A scaled output needs the extra usage to serve as a copy source. The comparison with 1
        // is the counterpart of the one passed to presentByName, so change the two together.
        if (s != 1.0F) usage |= gfx::TextureUsageBit::TRANSFER_SRC;
        data.backBuffer = builder.create<TextureResource>(
            outputName(),
            gfx::texture2DInfo(usage, gfx::Format::RGBA8, scaled(window->getWidth(), s),
                               scaled(window->getHeight(), s)));
        data.backBuffer = builder.write(data.backBuffer, colorDesc);
        // This must follow the write so that the name leads to the handle of the written texture,
        // which is the one to present.
        builder.storeBlackboard(outputName(), data.backBuffer);

        data.depth = TypedHandle<TextureResource>(
            builder.lookupBlackboard(RenderPipeline::fgStrHandleOutDepthTexture));
        if (!data.depth.isValid()) {
            data.depth = builder.create<TextureResource>(
                RenderPipeline::fgStrHandleOutDepthTexture,
                gfx::texture2DInfo(gfx::TextureUsageBit::DEPTH_STENCIL_ATTACHMENT,
                                   gfx::Format::DEPTH_STENCIL, scaled(pipeline->getWidth(), s),
                                   scaled(pipeline->getHeight(), s)));
        }
        TargetAttachment::Descriptor depthDesc;
        depthDesc.usage = TargetAttachment::Usage::DEPTH_STENCIL;
        // Depth is cleared even when the texture comes from an earlier pass, so scene depth cannot
        // hide what is drawn here.
        depthDesc.loadOp = gfx::LoadOp::CLEAR;
        depthDesc.clearColor = gfx::Color{0.0F, 0.0F, 0.0F, 0.0F};
        depthDesc.clearDepth = 1.0F;
        depthDesc.clearStencil = 0;
        depthDesc.beginAccesses = gfx::AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_WRITE;
        depthDesc.endAccesses = gfx::AccessFlagBit::DEPTH_STENCIL_ATTACHMENT_WRITE;
        data.depth = builder.write(data.depth, depthDesc);
        builder.storeBlackboard(RenderPipeline::fgStrHandleOutDepthTexture, data.depth);

        builder.setViewport(pipeline->getViewport(camera), pipeline->getScissor(camera));
    };

    auto& commandBuffers = pipeline->getCommandBuffers();
    gfx::CommandBuffer* cmdBuff = commandBuffers.empty() ? nullptr : commandBuffers[0];
    PipelineUBO* ubo = pipeline->getPipelineUBO();
    const uint32_t cameraOffset = ubo ? ubo->getCameraBlockOffset() : 0;
    const uint32_t cameraStride = ubo ? ubo->getAlignedCameraUBOSize() : 0;
    // Turns the byte offset of the camera's uniform block into an index: with a stride of 512,
    // offset 1024 gives camera 2. A missing uniform object or a zero stride gives 0, which also
    // avoids dividing by zero.
    const uint32_t cameraIndex = cameraStride > 0 ? cameraOffset / cameraStride : 0;
    // A local copy fixes this camera's assembler for execute. Read through the captured this, the
    // member would give whatever the latest render call had stored.
    gfx::InputAssembler* inputAssembler = _inputAssembler;

    auto execute = [this, pipeline, sceneData, cmdBuff, camera, cameraOffset, cameraIndex,
                    inputAssembler,
                    s](const RenderData& data, const framegraph::PassResources& table) {
        if (!cmdBuff) return;
        // One dynamic offset selects this camera's block within the shared global set, so the set
        // can be reused without rewriting it for another camera.
        cmdBuff->bindDescriptorSet(globalSet, pipeline->getDescriptorSet(), 1, &cameraOffset);
        gfx::RenderPass* renderPass = table.getRenderPass();
        scene::Pass* pass = sceneData->getPostProcessPass();
        // Only the full-screen draw depends on these conditions. With no render objects, the user
        // interface and profiler calls below still run on the target as its load operation left
        // it.
        if (!sceneData->getRenderObjects().empty() && pass && inputAssembler) {
            gfx::PipelineState* pso = PipelineStateManager::getOrCreatePipelineState(
                pass, sceneData->getPostProcessShader(), inputAssembler, renderPass, 0);
            GlobalDSManager* globals = pipeline->getGlobalDSManager();
            gfx::Sampler* sampler = nullptr;
            if (globals) {
                // A scale of 0.5 takes the point sampler; 1.0 and above take the linear one.
                // Without the global set manager the sampler stays null.
                sampler = s < 1.0F ? globals->getPointSampler() : globals->getLinearSampler();
            }
            if (gfx::DescriptorSet* set = cameraSet(cameraIndex, pass)) {
                // The texture is resolved from its handle on every execution, since the graph may
                // back the handle with a different texture from frame to frame. update has to
                // follow both binds, as it is what applies them to the set.
                set->bindTexture(0, table.getRead(data.outputTexHandle), 0);
                set->bindSampler(0, sampler, 0);
                set->update();
                if (pso) {
                    cmdBuff->bindPipelineState(pso);
                    cmdBuff->bindDescriptorSet(materialSet, set, 0, nullptr);
                    cmdBuff->bindInputAssembler(inputAssembler);
                    cmdBuff->draw(inputAssembler->getDrawInfo());
                }
            }
        }
        if (_uiPhase) _uiPhase->render(camera, renderPass);
        drawProfilerModel(renderPass, cmdBuff, pipeline->getProfiler(), camera);
    };

    FrameGraph& graph = pipeline->getFrameGraph();
    graph.addPass<RenderData>(POST_PROCESS_INSERT_POINT, RenderPipeline::fgStrHandlePostprocessPass,
                              setup, execute);

    gfx::Framebuffer* framebuffer = window->getFramebuffer();
    // A window whose framebuffer has no colour texture gets the pass but no present request.
    if (framebuffer && !framebuffer->getColorTextures().empty()) {
        graph.presentByName(outputName(), framebuffer->getColorTextures()[0], s == 1.0F);
    }
}

} // namespace ks::pipeline
