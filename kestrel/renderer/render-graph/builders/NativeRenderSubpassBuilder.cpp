/*
 * Records a raster subpass's attachments, views, resolves and queues in the render graph. Much of
 * this data is held twice, on the subpass vertex and in the parent pass's table entry for it, and
 * the helpers reached through subpassRecords write both so that they agree. A new attachment is
 * also offered to the pass itself. Viewport and statistics live on the subpass vertex alone, and
 * queues become vertices under it.
 */
#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"

#include "kestrel/renderer/render-graph/builders/detail/BuilderRecording.h"

// The operations of both raster-subpass builders; nodeID is the subpass vertex.
namespace ks::render {

void NativeRenderSubpassBuilderImpl::addRenderTarget(const std::string& name, AccessType accessType,
                                                     const std::string& slotName,
                                                     gfx::LoadOp loadOp, gfx::StoreOp storeOp,
                                                     const gfx::Color& color) {
    if (!isUsable("addRenderTarget")) return;
    // A new name gets the count of attachments so far as its slot id, so the third distinct name
    // gets 2. A repeated name keeps its first ops and colour and changes only its slot name: after
    // "albedo", passing "_" or an empty name keeps "albedo", while "normal" replaces it.
    addSubpassAttachment(subpassRecords<RasterSubpass>(*renderGraph, nodeID), name,
                         makeRenderTargetView(accessType, slotName, loadOp, storeOp, color));
}

// Draws slot ids from the same sequence as the render targets: after two colour attachments, a new
// depth-stencil one gets 2. On a repeated name the two slot names are judged separately, so
// passing "_" for depth and a real name for stencil changes the stencil slot only.
void NativeRenderSubpassBuilderImpl::addDepthStencil(const std::string& name, AccessType accessType,
                                                     const std::string& depthSlotName,
                                                     const std::string& stencilSlotName,
                                                     gfx::LoadOp loadOp, gfx::StoreOp storeOp,
                                                     float depth, uint8_t stencil,
                                                     ClearFlags clearFlags) {
    if (!isUsable("addDepthStencil")) return;
    addSubpassAttachment(subpassRecords<RasterSubpass>(*renderGraph, nodeID), name,
                         makeDepthStencilView(accessType, depthSlotName, stencilSlotName, loadOp,
                                              storeOp, depth, stencil, clearFlags));
}

void NativeRenderSubpassBuilderImpl::addTexture(const std::string& name,
                                                const std::string& slotName, gfx::Sampler* sampler,
                                                uint32_t plane) {
    if (!isUsable("addTexture")) return;
    // The view goes to the table entry and the subpass but, unlike an attachment, not to the
    // pass's own computeViews.
    addSubpassResourceView(subpassRecords<RasterSubpass>(*renderGraph, nodeID), name,
                           makeTextureView(slotName, plane));
    // The sampler is bound on the subpass vertex, not on the pass, so sibling subpasses can use
    // different samplers for the same slot.
    bindTextureSampler(*renderGraph, layoutGraph, nodeID, slotName, sampler);
}

// Each call appends a view, so a buffer used through two slots needs two calls.
void NativeRenderSubpassBuilderImpl::addStorageBuffer(const std::string& name,
                                                      AccessType accessType,
                                                      const std::string& slotName) {
    if (!isUsable("addStorageBuffer")) return;
    addSubpassResourceView(subpassRecords<RasterSubpass>(*renderGraph, nodeID), name,
                           makeStorageView(slotName, accessType));
}

// Produces the same kind of view as addStorageBuffer, in the same per-name list.
void NativeRenderSubpassBuilderImpl::addStorageImage(const std::string& name, AccessType accessType,
                                                     const std::string& slotName) {
    if (!isUsable("addStorageImage")) return;
    addSubpassResourceView(subpassRecords<RasterSubpass>(*renderGraph, nodeID), name,
                           makeStorageView(slotName, accessType));
}

void NativeRenderSubpassBuilderImpl::setViewport(const gfx::Viewport& viewport) {
    if (!isUsable("setViewport")) return;
    // Overrides the viewport over the pass's size that the subpass was created with.
    renderGraph->get<RasterSubpass>(nodeID).viewport = viewport;
}

// The queue's parent is the subpass vertex. Without a pass name, the phase is searched below the
// subpass's own layout, which for a subpass with an empty name is the layout of its pass.
RenderQueueBuilder* NativeRenderSubpassBuilderImpl::addQueue(QueueOrderHint hint,
                                                             const std::string& phaseName,
                                                             const std::string& passName) {
    if (!isUsable("addQueue")) return nullptr;
    const auto queue =
        addQueueVertex(*renderGraph, layoutGraph, layoutID, nodeID, hint, phaseName, passName);
    return new NativeRenderQueueBuilder(pipelineRuntime, renderGraph, queue.vertex, layoutGraph,
                                        queue.phaseID, counter());
}

bool NativeRenderSubpassBuilderImpl::getShowStatistics() const {
    if (!isUsable("showStatistics")) return false;
    return renderGraph->get<RasterSubpass>(nodeID).showStatistics;
}

// Sets the flag for this subpass only; the pass has a separate one.
void NativeRenderSubpassBuilderImpl::setShowStatistics(bool enable) {
    if (!isUsable("showStatistics")) return;
    renderGraph->get<RasterSubpass>(nodeID).showStatistics = enable;
}

void NativeRenderSubpassBuilderImpl::setCustomShaderStages(const std::string& name,
                                                           gfx::ShaderStageFlagBit stageFlags) {
    if (!isUsable("setCustomShaderStages")) return;
    // Covers the views already recorded in both copies, so it belongs after the adds. The pass's
    // own attachment view of that name keeps its stage flags.
    setSubpassShaderStages(subpassRecords<RasterSubpass>(*renderGraph, nodeID), name,
                           static_cast<uint32_t>(stageFlags));
}

void NativeRenderSubpassBuilderImpl::resolveRenderTarget(const std::string& source,
                                                         const std::string& target) {
    if (!isUsable("resolveRenderTarget")) return;
    // Pairs are appended in call order, and a repeated pair is not merged here. The kinds of the
    // vertex and its parent are checked before the append, so a wrong one throws with neither list
    // changed.
    addResolvePair(subpassRecords<RasterSubpass>(*renderGraph, nodeID),
                   makeRenderTargetResolve(source, target));
}

// Goes into the same list as the colour resolves, with separate modes for depth and stencil.
void NativeRenderSubpassBuilderImpl::resolveDepthStencil(const std::string& source,
                                                         const std::string& target,
                                                         gfx::ResolveMode depthMode,
                                                         gfx::ResolveMode stencilMode) {
    if (!isUsable("resolveDepthStencil")) return;
    addResolvePair(subpassRecords<RasterSubpass>(*renderGraph, nodeID),
                   makeDepthStencilResolve(source, target, depthMode, stencilMode));
}

} // namespace ks::render
