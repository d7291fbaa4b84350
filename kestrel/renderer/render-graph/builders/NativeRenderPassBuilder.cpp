/*
 * Records what a raster pass uses straight into its render-graph record, and adds the queues and
 * subpasses that hang under it. A call first asks isUsable and, when refused, leaves the graph
 * untouched and returns null or false where a result is due. Attachments go into the pass's
 * attachmentViews, textures and storage views into its computeViews. Child builders share the
 * graph and layout graph and start from the layout vertex found for them, so phases and subpass
 * names resolve relative to their parent.
 */
#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"

#include "kestrel/renderer/render-graph/builders/BuiltinUniforms.h"
#include "kestrel/renderer/render-graph/builders/detail/BuilderRecording.h"

namespace ks::render {

namespace {

// A new subpass sees the constants of its pass's size.
template <class Builder>
void writePassConstants(RenderGraph& graph, uint32_t passID, Builder& subpass) {
    // The pass is fetched by ID after the subpass vertex has been added, so no reference to it is
    // held across that addition. The size is the pass's width and height, not its viewport: a
    // 1920x1080 pass with a 960x540 viewport still gives its subpasses 1920x1080.
    const auto& pass = graph.get<RasterPass>(passID);
    writeRasterPassConstants(pass.width, pass.height, subpass);
}

} // namespace

// The first view under a name wins. A second call with the same name gets null from
// addPassAttachment, so its load op, store op and clear colour are dropped.
void NativeRenderPassBuilder::addRenderTarget(const std::string& name, gfx::LoadOp loadOp,
                                              gfx::StoreOp storeOp, const gfx::Color& color) {
    if (!isUsable("addRenderTarget")) return;
    if (auto* view = addPassAttachment(renderGraph->get<RasterPass>(nodeID), name)) {
        // The access type is fixed at 2 and the slot name stays empty here, whereas a subpass
        // attachment takes both from its caller.
        setRenderTargetView(*view, 2, {}, loadOp, storeOp, color);
    }
}

// Shares one map with the colour attachments, so a name already used by addRenderTarget is dropped
// here too.
void NativeRenderPassBuilder::addDepthStencil(const std::string& name, gfx::LoadOp loadOp,
                                              gfx::StoreOp storeOp, float depth, uint8_t stencil,
                                              ClearFlags clearFlags) {
    if (!isUsable("addDepthStencil")) return;
    if (auto* view = addPassAttachment(renderGraph->get<RasterPass>(nodeID), name)) {
        // Both clear values travel in the view's clear colour: depth 1.0 and stencil 128 are
        // stored as {1.0, 128.0, 0, 0}.
        setDepthStencilView(*view, 2, {}, {}, loadOp, storeOp, depth, stencil, clearFlags);
    }
}

// Unlike attachments, views accumulate: adding one texture under two slot names leaves two views
// in that name's list.
void NativeRenderPassBuilder::addTexture(const std::string& name, const std::string& slotName,
                                         gfx::Sampler* sampler, uint32_t plane) {
    if (!isUsable("addTexture")) return;
    auto& pass = renderGraph->get<RasterPass>(nodeID);
    setTextureView(appendResourceView(pass.computeViews, name), slotName, plane);
    // Most textures keep the sampler their resource has.
    if (sampler != nullptr)
        bindTextureSampler(*renderGraph, layoutGraph, nodeID, slotName, sampler);
}

// With a pass name, the phase is looked up below that pass from the layout root; with an empty
// one, below this builder's layoutID. The returned builder is newly allocated and no pointer to it
// is kept here.
RenderQueueBuilder* NativeRenderPassBuilder::addQueue(QueueOrderHint hint,
                                                      const std::string& phaseName,
                                                      const std::string& passName) {
    if (!isUsable("addQueue")) return nullptr;
    const auto queue =
        addQueueVertex(*renderGraph, layoutGraph, layoutID, nodeID, hint, phaseName, passName);
    return new NativeRenderQueueBuilder(pipelineRuntime, renderGraph, queue.vertex, layoutGraph,
                                        queue.phaseID, counter());
}

void NativeRenderPassBuilder::setViewport(const gfx::Viewport& viewport) {
    if (!isUsable("setViewport")) return;
    // Replaces the whole viewport. Existing subpasses keep theirs, since each has its own viewport
    // in its own record.
    renderGraph->get<RasterPass>(nodeID).viewport = viewport;
}

// The pass keeps the version the pipeline stored.
void NativeRenderPassBuilder::setVersion(const std::string& /*name*/, uint64_t /*version*/) {
    isUsable("setVersion");
}

// False also means the call was refused, so it does not prove that statistics are off.
bool NativeRenderPassBuilder::getShowStatistics() const {
    if (!isUsable("showStatistics")) return false;
    return renderGraph->get<RasterPass>(nodeID).showStatistics;
}

void NativeRenderPassBuilder::setShowStatistics(bool enable) {
    if (!isUsable("showStatistics")) return;
    renderGraph->get<RasterPass>(nodeID).showStatistics = enable;
}

// The slot name, the access and plane 0 are all that is recorded. Nothing in the view tells a
// buffer from an image; that rests with the resource of that name.
void NativeRenderPassBuilder::addStorageBuffer(const std::string& name, AccessType accessType,
                                               const std::string& slotName) {
    if (!isUsable("addStorageBuffer")) return;
    setStorageView(appendResourceView(renderGraph->get<RasterPass>(nodeID).computeViews, name),
                   slotName, accessType);
}

void NativeRenderPassBuilder::addStorageImage(const std::string& name, AccessType accessType,
                                              const std::string& slotName) {
    if (!isUsable("addStorageImage")) return;
    setStorageView(appendResourceView(renderGraph->get<RasterPass>(nodeID).computeViews, name),
                   slotName, accessType);
}

void NativeRenderPassBuilder::addMaterialTexture(const std::string& resourceName,
                                                 gfx::ShaderStageFlagBit flags) {
    if (!isUsable("addMaterialTexture")) return;
    auto& textures = renderGraph->get<RasterPass>(nodeID).values32;
    // The key is built on the map's own memory resource, so the stored string allocates where the
    // map does.
    textures.emplace(makeKey(resourceName, textures.get_allocator().resource()),
                     static_cast<uint32_t>(flags)); // a name already there keeps its flags
}

RenderSubpassBuilder* NativeRenderPassBuilder::addRenderSubpass(const std::string& subpassName) {
    if (!isUsable("addRenderSubpass")) return nullptr;
    const auto added =
        addRasterSubpassVertex(*renderGraph, layoutGraph, nodeID, layoutID, subpassName, 1, 0);
    auto* builder = new NativeRenderSubpassBuilder(pipelineRuntime, renderGraph, added.vertex,
                                                   layoutGraph, added.layoutID, counter());
    // The constants are written through the new builder, so it has to exist first.
    writePassConstants(*renderGraph, nodeID, *builder);
    return builder;
}

MultisampleRenderSubpassBuilder* NativeRenderPassBuilder::addMultisampleRenderSubpass(
    uint32_t count, uint32_t quality, const std::string& subpassName) {
    if (!isUsable("addMultisampleRenderSubpass")) return nullptr;
    // Count and quality are recorded as given; no range is checked here.
    const auto added = addRasterSubpassVertex(*renderGraph, layoutGraph, nodeID, layoutID,
                                              subpassName, count, quality);
    auto* builder = new NativeMultisampleRenderSubpassBuilder(
        pipelineRuntime, renderGraph, added.vertex, layoutGraph, added.layoutID, counter());
    writePassConstants(*renderGraph, nodeID, *builder);
    return builder;
}

// The table entry comes first because the vertex's record must carry the entry's id before it is
// moved into the graph. Fetching the raster pass ahead of both makes a wrong vertex kind throw
// before anything is written.
ComputeSubpassBuilder* NativeRenderPassBuilder::addComputeSubpass(const std::string& subpassName) {
    if (!isUsable("addComputeSubpass")) return nullptr;
    auto& pass = renderGraph->get<RasterPass>(nodeID);
    ComputeSubpass subpass;
    subpass.subpassID = addSubpassTableEntry(subpassName, pass.subpassGraph);
    const auto v =
        addPassVertex(subpassName, subpassName, std::move(subpass), nodeID, *renderGraph);
    auto* builder = new NativeComputeSubpassBuilder(
        pipelineRuntime, renderGraph, v, layoutGraph,
        locateLayout(layoutGraph, layoutID, subpassName), counter());
    writePassConstants(*renderGraph, nodeID, *builder);
    return builder;
}

void NativeRenderPassBuilder::setCustomShaderStages(const std::string& name,
                                                    gfx::ShaderStageFlagBit stageFlags) {
    if (!isUsable("setCustomShaderStages")) return;
    auto& pass = renderGraph->get<RasterPass>(nodeID);
    // Reaches only views recorded so far, so call it after the adds; a view appended later under
    // the same name does not get these stages. Subpass records are left alone.
    setShaderStages(&pass.attachmentViews, pass.computeViews, name,
                    static_cast<uint32_t>(stageFlags));
}

} // namespace ks::render
