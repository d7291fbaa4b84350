/*
 * Drives a deferred frame: culling and then the flows for one camera after another, between one
 * begin of the first command buffer and one submit. activate() runs the base activation and then
 * activeRenderer(), which prepares sampler bindings, macros, the quad index buffer, the output
 * size and, if enabled, clustered light culling. render() uploads the camera data for the whole
 * list first and then loops, because the stages read the culling result of the current camera. The
 * built-in passes and shaders live in DeferredPipelineSceneData and are taken again when the
 * global pipeline state changes.
 */
#include "kestrel/renderer/pipeline/classic/deferred/DeferredPipeline.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXQueue.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/renderer/framegraph/FrameGraph.h"
#include "kestrel/renderer/pipeline/classic/ClusterLightCulling.h"
#include "kestrel/renderer/pipeline/classic/PipelineUBO.h"
#include "kestrel/renderer/pipeline/classic/RenderFlow.h"
#include "kestrel/renderer/pipeline/classic/ShadowFlow.h"
#include "kestrel/renderer/pipeline/classic/deferred/DeferredPipelineSceneData.h"
#include "kestrel/renderer/pipeline/classic/deferred/MainFlow.h"
#include "kestrel/renderer/pipeline/classic/forward/ForwardPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/SceneCulling.h"

#include <array>

namespace ks::pipeline {

namespace {

// The source path the activation errors name.
constexpr const char* SOURCE = "kestrel/renderer/pipeline/deferred/DeferredPipeline";
constexpr int BASE_ACTIVATION_LINE = 94;
constexpr int STARTUP_LINE = 99;

constexpr uint32_t SHADOW_MAP_BINDING = 4;      // "ks_shadowMap"
constexpr uint32_t SPOT_SHADOW_MAP_BINDING = 6; // "ks_spotShadowMap"
// Six 32-bit indices make 6 * 4 = 24 bytes. Both constants have to follow QUAD_INDICES, since the
// upload reads QUAD_INDEX_BYTES from that array.
constexpr uint32_t QUAD_INDEX_BYTES = 24;
constexpr uint32_t QUAD_INDEX_STRIDE = 4;
// Two triangles, 0-1-2 and 1-3-2, share the edge 1-2, so four vertices are enough for the quad.
constexpr std::array<uint32_t, 6> QUAD_INDICES = {0, 1, 2, 1, 3, 2};

// Builds a flow with its class's own default info and hands it back as the base type; activating
// it is left to the pipeline.
template <typename Flow>
IntrusivePtr<RenderFlow> makeFlow() {
    IntrusivePtr<RenderFlow> flow(new Flow());
    flow->initialize(Flow::getInitializeInfo());
    return flow;
}

} // namespace

// Set in the constructor because activeRenderer() dereferences it without a check, and because the
// stages cast it to this derived type to find their passes.
DeferredPipeline::DeferredPipeline() { _pipelineSceneData = new DeferredPipelineSceneData(); }

DeferredPipeline::~DeferredPipeline() = default;

// The default pair is added only if _flows is still empty after the base call, so configured flows
// replace it and a second call adds no duplicates. The shadow flow goes in ahead of the main flow.
bool DeferredPipeline::initialize(const RenderPipelineInfo& info) {
    RenderPipeline::initialize(info);
    if (!_flows.empty()) return true;
    _flows.push_back(makeFlow<ShadowFlow>());
    _flows.push_back(makeFlow<MainFlow>());
    return true;
}

bool DeferredPipeline::activate(gfx::Swapchain* swapchain) {
    KS_CHECK_MAIN_THREAD("DeferredPipeline::activate");
    // Set before the base activation, so whatever that step does with the macros already finds the
    // value.
    _macros["KS_PIPELINE_TYPE"] = 1;
    if (!RenderPipeline::activate(swapchain)) {
        KS_FAIL_AT(SOURCE, BASE_ACTIVATION_LINE, "RenderPipeline active failed.");
        return false;
    }
    if (!activeRenderer(swapchain)) {
        KS_FAIL_AT(SOURCE, STARTUP_LINE, "DeferredPipeline startup failed!");
        return false;
    }
    return true;
}

// Returns false without a device or if the quad index buffer can't be created; activate() reports
// either as a startup failure. A null swapchain is accepted.
bool DeferredPipeline::activeRenderer(gfx::Swapchain* swapchain) {
    gfx::Device* device = _device;
    if (!device) return false;
    listDeviceCommandBuffer();

    if (_descriptorSet && _globalDSManager) {
        gfx::Sampler* pointSampler = _globalDSManager->getPointSampler();
        _descriptorSet->bindSampler(SHADOW_MAP_BINDING, pointSampler, 0);
        _descriptorSet->bindSampler(SPOT_SHADOW_MAP_BINDING, pointSampler, 0);
        _descriptorSet->update();
    }

    _macros["KS_USE_HDR"] = _pipelineSceneData->isHDR();
    const auto floatFeatures =
        static_cast<uint32_t>(device->getFormatFeatures(gfx::Format::RGBA32F));
    _macros["KS_SUPPORT_FLOAT_TEXTURE"] = (floatFeatures & 0x3U) != 0; // render target or sampled

    // An existing buffer is kept on repeated activation; its contents are uploaded again either
    // way.
    if (!_quadIB) {
        _quadIB = device->createBuffer(
            {gfx::BufferUsageBit::INDEX | gfx::BufferUsageBit::TRANSFER_DST,
             gfx::MemoryUsageBit::DEVICE, QUAD_INDEX_BYTES, QUAD_INDEX_STRIDE});
        if (!_quadIB) return false;
    }
    _quadIB->update(QUAD_INDICES.data(), QUAD_INDEX_BYTES);

    // Without a swapchain or a color texture the previous width and height stay in force.
    if (gfx::Texture* color = swapchain ? swapchain->getColorTexture() : nullptr) {
        _width = color->getWidth();
        _height = color->getHeight();
    }
    if (clusterEnabled) {
        _clusterLightCulling = std::make_unique<ClusterLightCulling>(this);
        _clusterLightCulling->initialize(device);
    }
    return true;
}

void DeferredPipeline::render(const std::vector<scene::Camera*>& cameras) {
    KS_CHECK_MAIN_THREAD("DeferredPipeline::render");
    // With nothing to record into, the frame is dropped, but the frame graph still gets its
    // garbage collection.
    gfx::CommandBuffer* cmdBuff = _commandBuffers.empty() ? nullptr : _commandBuffers[0];
    if (!_device || !cmdBuff) {
        framegraphGC();
        return;
    }
    cmdBuff->begin(nullptr, 0, nullptr);
    if (!cameras.empty()) {
        // The blocks of the whole list are written up front; while recording, the stages pick
        // theirs through the camera block offset.
        _pipelineUBO->updateCameraBlocks(_globalDSManager.get(), cameras);
        _pipelineUBO->updateGlobalBlock(cameras[0]);
    }
    ensureEnoughSize(cameras);
    chooseProfilerCamera(cameras);

    for (scene::Camera* camera : cameras) {
        if (!camera) continue;
        // Has to come before the flows: the G-buffer and lighting stages fill their queues from
        // the render objects found here.
        sceneCulling(getPipelineSceneData(), camera);
        if (clusterEnabled && _clusterLightCulling) {
            _clusterLightCulling->clusterLightCulling(camera);
        }
        renderCameraFlows(camera);
    }

    submitFrame(cmdBuff);
}

void DeferredPipeline::onGlobalPipelineStateChanged() {
    if (_pipelineSceneData) _pipelineSceneData->updatePipelineSceneData();
}

bool DeferredPipeline::destroy() {
    destroyQuadInputAssembler();
    // The device owns its command buffer and query pool: forget them without destroying.
    _queryPools.clear();
    _commandBuffers.clear();
    // The culling object was built with a pointer to this pipeline, so it goes before the base is
    // torn down.
    _clusterLightCulling.reset();
    return RenderPipeline::destroy();
}

} // namespace ks::pipeline
