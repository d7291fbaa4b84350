#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"

#include "kestrel/renderer/render-graph/builders/detail/BuilderRecording.h"

// Everything but the resolves' pass check acts on the implicit subpass (subpassNodeID).
namespace ks::render {

void NativeMultisampleRenderPassBuilder::addRenderTarget(const std::string& name,
                                                         gfx::LoadOp loadOp, gfx::StoreOp storeOp,
                                                         const gfx::Color& color) {
    if (!isUsable("addRenderTarget", subpassNodeID)) return;
    addSubpassAttachment(subpassRecords<RasterSubpass>(*renderGraph, subpassNodeID), name,
                         makeRenderTargetView(2, {}, loadOp, storeOp, color));
}

void NativeMultisampleRenderPassBuilder::addDepthStencil(const std::string& name,
                                                         gfx::LoadOp loadOp, gfx::StoreOp storeOp,
                                                         float depth, uint8_t stencil,
                                                         ClearFlags clearFlags) {
    if (!isUsable("addDepthStencil", subpassNodeID)) return;
    addSubpassAttachment(
        subpassRecords<RasterSubpass>(*renderGraph, subpassNodeID), name,
        makeDepthStencilView(2, {}, {}, loadOp, storeOp, depth, stencil, clearFlags));
}

void NativeMultisampleRenderPassBuilder::addTexture(const std::string& name,
                                                    const std::string& slotName,
                                                    gfx::Sampler* sampler, uint32_t plane) {
    if (!isUsable("addTexture", subpassNodeID)) return;
    addSubpassResourceView(subpassRecords<RasterSubpass>(*renderGraph, subpassNodeID), name,
                           makeTextureView(slotName, plane));
    bindTextureSampler(*renderGraph, layoutGraph, subpassNodeID, slotName, sampler);
}

RenderQueueBuilder* NativeMultisampleRenderPassBuilder::addQueue(QueueOrderHint hint,
                                                                 const std::string& phaseName,
                                                                 const std::string& passName) {
    if (!isUsable("addQueue", subpassNodeID)) return nullptr;
    const auto queue = addQueueVertex(*renderGraph, layoutGraph, layoutID, subpassNodeID, hint,
                                      phaseName, passName);
    return new NativeRenderQueueBuilder(pipelineRuntime, renderGraph, queue.vertex, layoutGraph,
                                        queue.phaseID, counter());
}

void NativeMultisampleRenderPassBuilder::setViewport(const gfx::Viewport& viewport) {
    if (!isUsable("setViewport", subpassNodeID)) return;
    renderGraph->get<RasterSubpass>(subpassNodeID).viewport = viewport;
}

// The pass keeps the version the pipeline stored.
void NativeMultisampleRenderPassBuilder::setVersion(const std::string& /*name*/,
                                                    uint64_t /*version*/) {
    isUsable("setVersion");
}

bool NativeMultisampleRenderPassBuilder::getShowStatistics() const {
    if (!isUsable("showStatistics", subpassNodeID)) return false;
    return renderGraph->get<RasterSubpass>(subpassNodeID).showStatistics;
}

void NativeMultisampleRenderPassBuilder::setShowStatistics(bool enable) {
    if (!isUsable("showStatistics", subpassNodeID)) return;
    renderGraph->get<RasterSubpass>(subpassNodeID).showStatistics = enable;
}

void NativeMultisampleRenderPassBuilder::resolveRenderTarget(const std::string& source,
                                                             const std::string& target) {
    if (!isUsable("resolveRenderTarget") || !isUsable("resolveRenderTarget", subpassNodeID)) {
        return;
    }
    renderGraph->get<RasterPass>(nodeID);
    addResolvePair(subpassRecords<RasterSubpass>(*renderGraph, subpassNodeID),
                   makeRenderTargetResolve(source, target));
}

void NativeMultisampleRenderPassBuilder::resolveDepthStencil(const std::string& source,
                                                             const std::string& target,
                                                             gfx::ResolveMode depthMode,
                                                             gfx::ResolveMode stencilMode) {
    if (!isUsable("resolveDepthStencil") || !isUsable("resolveDepthStencil", subpassNodeID)) {
        return;
    }
    renderGraph->get<RasterPass>(nodeID);
    addResolvePair(subpassRecords<RasterSubpass>(*renderGraph, subpassNodeID),
                   makeDepthStencilResolve(source, target, depthMode, stencilMode));
}

void NativeMultisampleRenderPassBuilder::addStorageBuffer(const std::string& name,
                                                          AccessType accessType,
                                                          const std::string& slotName) {
    if (!isUsable("addStorageBuffer", subpassNodeID)) return;
    addSubpassResourceView(subpassRecords<RasterSubpass>(*renderGraph, subpassNodeID), name,
                           makeStorageView(slotName, accessType));
}

void NativeMultisampleRenderPassBuilder::addStorageImage(const std::string& name,
                                                         AccessType accessType,
                                                         const std::string& slotName) {
    if (!isUsable("addStorageImage", subpassNodeID)) return;
    addSubpassResourceView(subpassRecords<RasterSubpass>(*renderGraph, subpassNodeID), name,
                           makeStorageView(slotName, accessType));
}

} // namespace ks::render
