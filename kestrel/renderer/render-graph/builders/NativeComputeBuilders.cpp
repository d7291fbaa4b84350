#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"

#include "kestrel/renderer/render-graph/builders/detail/BuilderRecording.h"

#include "kestrel/assets/Material.h"

#include <utility>

// Compute subpasses, compute passes and their queues: views and attachments go straight into
// the render graph's records; a queue's dispatches hang under it.
namespace ks::render {

namespace {

// Queues of a compute subpass run inside their raster pass; those of a compute pass do not.
constexpr QueueOrderHint kSubpassQueueHint = 1;
constexpr QueueOrderHint kPassQueueHint = 0;

NativeComputeQueueBuilder* makeQueueBuilder(const NativeSetter& owner, QueueOrderHint hint,
                                            const std::string& phaseName,
                                            const std::string& passName) {
    const auto queue = addQueueVertex(*owner.renderGraph, owner.layoutGraph, owner.layoutID,
                                      owner.nodeID, hint, phaseName, passName);
    return new NativeComputeQueueBuilder(owner.pipelineRuntime, owner.renderGraph, queue.vertex,
                                         owner.layoutGraph, queue.phaseID, owner.counter());
}

} // namespace

// ---- compute subpass -------------------------------------------------------------------------

void NativeComputeSubpassBuilder::addRenderTarget(const std::string& name,
                                                  const std::string& slotName) {
    if (!isUsable("addRenderTarget")) return;
    const auto records = subpassRecords<ComputeSubpass>(*renderGraph, nodeID);
    // Read, no load/store or clear: the subpass only names the attachment for its shaders.
    AttachmentView view;
    view.slotName.assign(slotName.data(), slotName.size());
    view.accessType = 0;
    view.attachmentType = 0;
    view.loadOp = 0;
    view.storeOp = 0;
    view.clearFlags = 0;
    addSubpassAttachment(records, name, std::move(view));
}

void NativeComputeSubpassBuilder::addTexture(const std::string& name, const std::string& slotName,
                                             gfx::Sampler* sampler, uint32_t plane) {
    if (!isUsable("addTexture")) return;
    const auto records = subpassRecords<ComputeSubpass>(*renderGraph, nodeID);
    addSubpassResourceView(records, name, makeTextureView(slotName, plane));
    bindTextureSampler(*renderGraph, layoutGraph, nodeID, slotName, sampler);
}

void NativeComputeSubpassBuilder::addStorageBuffer(const std::string& name, AccessType accessType,
                                                   const std::string& slotName) {
    if (!isUsable("addStorageBuffer")) return;
    const auto records = subpassRecords<ComputeSubpass>(*renderGraph, nodeID);
    addSubpassResourceView(records, name, makeStorageView(slotName, accessType));
}

void NativeComputeSubpassBuilder::addStorageImage(const std::string& name, AccessType accessType,
                                                  const std::string& slotName) {
    if (!isUsable("addStorageImage")) return;
    const auto records = subpassRecords<ComputeSubpass>(*renderGraph, nodeID);
    addSubpassResourceView(records, name, makeStorageView(slotName, accessType));
}

ComputeQueueBuilder* NativeComputeSubpassBuilder::addQueue(const std::string& phaseName,
                                                           const std::string& passName) {
    if (!isUsable("addQueue")) return nullptr;
    return makeQueueBuilder(*this, kSubpassQueueHint, phaseName, passName);
}

void NativeComputeSubpassBuilder::setCustomShaderStages(const std::string& name,
                                                        gfx::ShaderStageFlagBit stageFlags) {
    if (!isUsable("setCustomShaderStages")) return;
    const auto records = subpassRecords<ComputeSubpass>(*renderGraph, nodeID);
    setSubpassShaderStages(records, name, static_cast<uint32_t>(stageFlags));
}

// ---- compute pass ----------------------------------------------------------------------------

void NativeComputePassBuilder::addTexture(const std::string& name, const std::string& slotName,
                                          gfx::Sampler* sampler, uint32_t plane) {
    if (!isUsable("addTexture")) return;
    auto& pass = renderGraph->get<ComputePass>(nodeID);
    setTextureView(appendResourceView(pass.computeViews, name), slotName, plane);
    bindTextureSampler(*renderGraph, layoutGraph, nodeID, slotName, sampler);
}

void NativeComputePassBuilder::addStorageBuffer(const std::string& name, AccessType accessType,
                                                const std::string& slotName) {
    if (!isUsable("addStorageBuffer")) return;
    auto& pass = renderGraph->get<ComputePass>(nodeID);
    setStorageView(appendResourceView(pass.computeViews, name), slotName, accessType);
}

void NativeComputePassBuilder::addStorageImage(const std::string& name, AccessType accessType,
                                               const std::string& slotName) {
    if (!isUsable("addStorageImage")) return;
    auto& pass = renderGraph->get<ComputePass>(nodeID);
    setStorageView(appendResourceView(pass.computeViews, name), slotName, accessType);
}

void NativeComputePassBuilder::addMaterialTexture(const std::string& resourceName,
                                                  gfx::ShaderStageFlagBit flags) {
    if (!isUsable("addMaterialTexture")) return;
    auto& pass = renderGraph->get<ComputePass>(nodeID);
    // A name already there keeps its first flags.
    pass.values.emplace(makeKey(resourceName, pass.values.get_allocator().resource()),
                        static_cast<uint32_t>(flags));
}

ComputeQueueBuilder* NativeComputePassBuilder::addQueue(const std::string& phaseName,
                                                        const std::string& passName) {
    if (!isUsable("addQueue")) return nullptr;
    return makeQueueBuilder(*this, kPassQueueHint, phaseName, passName);
}

void NativeComputePassBuilder::setCustomShaderStages(const std::string& name,
                                                     gfx::ShaderStageFlagBit stageFlags) {
    if (!isUsable("setCustomShaderStages")) return;
    auto& pass = renderGraph->get<ComputePass>(nodeID);
    setShaderStages(nullptr, pass.computeViews, name, static_cast<uint32_t>(stageFlags));
}

// ---- compute queue ---------------------------------------------------------------------------

void NativeComputeQueueBuilder::addDispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY,
                                            uint32_t threadGroupCountZ, Material* material,
                                            uint32_t passID) {
    if (!isUsable("addDispatch")) return;
    // Recorded as given: the executor skips a dispatch without a material.
    ComputeDispatch dispatch;
    dispatch.material = material;
    dispatch.passID = passID;
    dispatch.threadGroupCountX = threadGroupCountX;
    dispatch.threadGroupCountY = threadGroupCountY;
    dispatch.threadGroupCountZ = threadGroupCountZ;
    addPassVertex("Dispatch", "", std::move(dispatch), nodeID, *renderGraph);
}

} // namespace ks::render
