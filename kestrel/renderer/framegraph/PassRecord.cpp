#include "kestrel/renderer/framegraph/PassRecord.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/renderer/framegraph/FrameGraph.h"

namespace ks::framegraph {

PassRecord::PassRecord(uint16_t insertPoint, const NameHandle& name, uint16_t id,
                       std::unique_ptr<Executable> executable)
    : executable(std::move(executable)), name(name), id(id), insertPoint(insertPoint) {}

PassRecord::~PassRecord() = default;

Handle PassRecord::write(FrameGraph& graph, const Handle& handle) {
    const ResourceVersion* node = graph.getResourceNode(handle);
    KS_FAIL_IF(node == nullptr, Handle(),
               "frame graph: pass \"%s\" writes handle %u, which names no resource",
               name.str ? name.str : "", static_cast<unsigned>(handle.index()));
    VirtualResource* resource = node->resource;
    ++resource->version;
    const Handle written = graph.createResourceVersion(resource);
    if (!written.isValid()) {
        --resource->version; // refused: the resource keeps its versions
        return written;
    }
    if (resource->imported) sideEffect = true;
    graph.getResourceNode(written)->writer = this;
    writes.push_back(written);
    return written;
}

void PassRecord::addTargetAttachment(TargetAttachment attachment) {
    TargetAttachment::Descriptor& desc = attachment.desc;
    if (desc.usage != TargetAttachment::Usage::COLOR) {
        desc.slot = static_cast<uint8_t>(TargetAttachment::DEPTH_STENCIL_SLOT_BASE +
                                         static_cast<uint8_t>(desc.usage));
    } else if (desc.slot == TargetAttachment::AUTO_SLOT) {
        for (uint8_t slot = 0; slot < TargetAttachment::COLOR_SLOT_COUNT; ++slot) {
            if ((usedSlotMask & (1U << slot)) == 0) {
                desc.slot = slot;
                break;
            }
        }
    }
    // A slot left at 0xFF (all colour slots taken) marks nothing.
    if (desc.slot < 16) usedSlotMask = static_cast<uint16_t>(usedSlotMask | (1U << desc.slot));
    if (desc.loadOp == gfx::LoadOp::CLEAR) hasClearAttachment = true;
    attachments.push_back(attachment);
}

} // namespace ks::framegraph
