/*
 * Runs the forward renderer from setup to teardown and draws the profiler model for one camera per
 * render. Initialization supplies default flows, activation prepares the samplers, macros and quad
 * indices, and each render records its cameras into the first command buffer before submitting it.
 * The profiler camera is state of the whole file, not of a pipeline object: render chooses it
 * before drawing any camera, and the profiler draw compares its own camera with it.
 */
#include "kestrel/renderer/pipeline/classic/forward/ForwardPipeline.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXQueue.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/framegraph/FrameGraph.h"
#include "kestrel/renderer/pipeline/classic/PipelineUBO.h"
#include "kestrel/renderer/pipeline/classic/ReflectionProbeFlow.h"
#include "kestrel/renderer/pipeline/classic/RenderFlow.h"
#include "kestrel/renderer/pipeline/classic/ShadowFlow.h"
#include "kestrel/renderer/pipeline/classic/forward/ForwardFlow.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/renderer/pipeline/common/SceneCulling.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/RenderWindow.h"
#include "kestrel/scene/SubModel.h"

#include <array>

namespace ks::pipeline {

namespace {

constexpr const char* UNIT = "kestrel/renderer/pipeline/forward/ForwardPipeline";
// These are fixed values handed to KS_FAIL_AT, so they do not follow the code when it moves.
constexpr int LINE_ACTIVATE = 83;
constexpr int LINE_STARTUP = 88;

// The pinned position line, then the message; both only at error level or more verbose.
const scene::Camera* profilerCamera = nullptr; // chosen once per render of a classic pipeline

} // namespace

// Created here because activeRenderer reads the HDR flag from it without a null check.
ForwardPipeline::ForwardPipeline() { _pipelineSceneData = new PipelineSceneData(); }

ForwardPipeline::~ForwardPipeline() = default;

bool ForwardPipeline::initialize(const RenderPipelineInfo& info) {
    RenderPipeline::initialize(info);
    // Defaults are added only if the base call left the list empty. The shadow flow is listed
    // ahead of the forward flow, since a shadow map has to be drawn before shading can sample it.
    if (_flows.empty()) {
        IntrusivePtr<ShadowFlow> shadowFlow(new ShadowFlow());
        shadowFlow->initialize(ShadowFlow::getInitializeInfo());
        _flows.emplace_back(shadowFlow);

        IntrusivePtr<ReflectionProbeFlow> probeFlow(new ReflectionProbeFlow());
        probeFlow->initialize(ReflectionProbeFlow::getInitializeInfo());
        _flows.emplace_back(probeFlow);

        IntrusivePtr<ForwardFlow> forwardFlow(new ForwardFlow());
        forwardFlow->initialize(ForwardFlow::getInitializeInfo());
        _flows.emplace_back(forwardFlow);
    }
    return true;
}

bool ForwardPipeline::activate(gfx::Swapchain* swapchain) {
    KS_CHECK_MAIN_THREAD("ForwardPipeline::activate");
    // Set ahead of the base activation, so the macro is already in place while that runs.
    _macros["KS_PIPELINE_TYPE"] = 0;
    if (!RenderPipeline::activate(swapchain)) {
        KS_FAIL_AT(UNIT, LINE_ACTIVATE, "RenderPipeline active failed.");
        return false;
    }
    if (!activeRenderer(swapchain)) {
        KS_FAIL_AT(UNIT, LINE_STARTUP, "ForwardPipeline startup failed!");
        return false;
    }
    return true;
}

bool ForwardPipeline::activeRenderer(gfx::Swapchain* swapchain) {
    if (!_device || !swapchain) return false;
    listDeviceCommandBuffer();

    // Both shadow maps get the same point sampler, and one update after the two binds covers them.
    if (_descriptorSet && _globalDSManager) {
        gfx::Sampler* sampler = _globalDSManager->getPointSampler();
        _descriptorSet->bindSampler(SHADOWMAP::get().binding, sampler, 0);
        _descriptorSet->bindSampler(SPOTSHADOWMAP::get().binding, sampler, 0);
        _descriptorSet->update();
    }

    _macros["KS_USE_HDR"] = _pipelineSceneData->isHDR();
    const auto features = static_cast<uint32_t>(_device->getFormatFeatures(gfx::Format::RGBA32F));
    // True if either of the two lowest feature bits is set: 0x2 is enough, 0x4 alone is not.
    _macros["KS_SUPPORT_FLOAT_TEXTURE"] = (features & 0x3U) != 0;
    _macros["KS_USE_DEBUG_VIEW"] = 0;

    // A later activation reuses the buffer. Its 24 bytes hold six 32-bit indices, two triangles
    // that share the edge between vertices 1 and 2 and have the same winding.
    if (!_quadIB) {
        _quadIB =
            _device->createBuffer({gfx::BufferUsageBit::INDEX | gfx::BufferUsageBit::TRANSFER_DST,
                                   gfx::MemoryUsageBit::DEVICE, 24, 4});
        if (!_quadIB) return false;
        static constexpr std::array<uint32_t, 6> QUAD_INDICES{0, 1, 2, 1, 3, 2};
        _quadIB->update(QUAD_INDICES.data(), sizeof(QUAD_INDICES));
    }

    // Without a colour texture the size becomes 0 x 0 and activation still succeeds.
    gfx::Texture* color = swapchain->getColorTexture();
    _width = color ? color->getWidth() : 0;
    _height = color ? color->getHeight() : 0;
    return true;
}

void ForwardPipeline::render(const std::vector<scene::Camera*>& cameras) {
    KS_CHECK_MAIN_THREAD("ForwardPipeline::render");
    // Leaves before anything is begun, so this exit owes no submit.
    if (_commandBuffers.empty() || !_commandBuffers[0]) return;
    gfx::CommandBuffer* cmdBuffer = _commandBuffers[0];
    cmdBuffer->begin(nullptr, 0, nullptr);

    _pipelineUBO->updateCameraBlocks(_globalDSManager.get(), cameras);
    // The first camera alone feeds the global block; with an empty list the block keeps its
    // earlier content.
    if (!cameras.empty()) _pipelineUBO->updateGlobalBlock(cameras[0]);
    ensureEnoughSize(cameras);
    chooseProfilerCamera(cameras);

    // The cameras' model walks in one; each camera still takes its lists on its turn.
    prepareSceneCulling(getPipelineSceneData(), cameras);
    for (scene::Camera* camera : cameras) {
        if (!camera) continue;
        // A camera with culling switched off skips both calls but is still rendered.
        if (camera->isCullingEnabled()) {
            validPunctualLightsCulling(getPipelineSceneData(), camera);
            sceneCulling(getPipelineSceneData(), camera);
        }
        renderCameraFlows(camera);
    }
    // Must come after the last sceneCulling of the loop, which may still need what was prepared
    // for these cameras.
    forgetPreparedCulling(getPipelineSceneData());

    // Also reached with no cameras, so a command buffer that was begun is handed on for
    // submission.
    submitFrame(cmdBuffer);
}

bool ForwardPipeline::destroy() {
    destroyQuadInputAssembler();
    // The passes are destroyed explicitly while the map still holds them; entries may be null.
    for (auto& [hash, renderPass] : _renderPasses) {
        if (renderPass) renderPass->destroy();
    }
    _renderPasses.clear();
    // The device owns its command buffer and query pool: the base must not destroy them.
    _commandBuffers.clear();
    _queryPools.clear();
    return RenderPipeline::destroy();
}

// Walks backwards, so the last camera whose window has a swapchain wins: of on-screen A, on-screen
// B and off-screen C, it is B. Clearing the pointer first means that a render without such a
// camera draws no profiler, instead of matching a camera from an earlier frame.
void chooseProfilerCamera(const std::vector<scene::Camera*>& cameras) {
    profilerCamera = nullptr;
    for (auto it = cameras.rbegin(); it != cameras.rend(); ++it) {
        const scene::Camera* camera = *it;
        const scene::RenderWindow* window = camera ? camera->getWindow() : nullptr;
        if (window && window->getSwapchain()) {
            profilerCamera = camera;
            return;
        }
    }
}

void drawProfilerModel(gfx::RenderPass* renderPass, gfx::CommandBuffer* cmdBuffer,
                       scene::Model* profiler, const scene::Camera* camera) {
    // Cameras are compared by address, so calls for the others return without recording anything.
    if (!profiler || !profiler->isEnabled() || !camera || camera != profilerCamera) return;
    if (!cmdBuffer) return;
    const auto& subModels = profiler->getSubModels();
    if (subModels.empty() || !subModels[0]) return;
    scene::SubModel* subModel = subModels[0].get();
    const auto& passes = subModel->getPasses();
    if (!passes || passes->empty()) return;
    // Only the first pass of the first submodel is drawn; further ones are ignored.
    scene::Pass* pass = (*passes)[0].get();
    gfx::Shader* shader = subModel->getShader(0);
    gfx::InputAssembler* inputAssembler = subModel->getInputAssembler();
    // The state is looked up for the render pass being recorded, as a pipeline state must be
    // compatible with the pass it is used in.
    gfx::PipelineState* pso =
        PipelineStateManager::getOrCreatePipelineState(pass, shader, inputAssembler, renderPass, 0);
    if (!pso) return; // the state cache said why

    const scene::RenderWindow* window = camera->getWindow();
    const uint32_t width = window ? window->getWidth() : 0;
    const uint32_t height = window ? window->getHeight() : 0;
    // Viewport and scissor span the whole window, not the camera's own viewport, and replace
    // whatever earlier draws had set.
    cmdBuffer->setViewport({0, 0, width, height, 0.0F, 1.0F});
    cmdBuffer->setScissor({0, 0, width, height});
    cmdBuffer->bindPipelineState(pso);
    cmdBuffer->bindDescriptorSet(materialSet, pass->getDescriptorSet(), 0, nullptr);
    cmdBuffer->bindDescriptorSet(localSet, subModel->getDescriptorSet(), 0, nullptr);
    cmdBuffer->bindInputAssembler(inputAssembler);
    cmdBuffer->draw(inputAssembler->getDrawInfo());
}

} // namespace ks::pipeline
