/*
 * Keeps the per-pass record of a build and supplies the small memory blocks that builds use over
 * and over. write gives a resource a new version with this pass as its writer, and
 * addTargetAttachment settles the slot of a render target before storing it. Virtual resources and
 * pass callbacks draw on the block lists through their operator new and operator delete.
 */
#include "kestrel/renderer/framegraph/PassRecord.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/renderer/framegraph/FrameGraph.h"

namespace ks::framegraph {

PassRecord::PassRecord(uint16_t insertPoint, const NameHandle& name, uint16_t id,
                       std::unique_ptr<Executable> executable)
    : executable(std::move(executable)), name(name), id(id), insertPoint(insertPoint) {}

PassRecord::~PassRecord() = default;

void PassRecord::reuse(uint16_t insertPointIn, const NameHandle& nameIn, uint16_t idIn,
                       std::unique_ptr<Executable> executableIn) {
    // Assigning destroys the callback of the earlier pass, if it is still held.
    executable = std::move(executableIn);
    reads.clear();
    writes.clear();
    attachments.clear();
    requestList.clear();
    releaseList.clear();
    name = nameIn;
    refCount = 0;
    next = nullptr;
    usedSlotMask = 0;
    id = idIn;
    passGroupId = 0;
    insertPoint = insertPointIn;
    sideEffect = false;
    subpass = false;
    subpassEnd = false;
    hasClearAttachment = false;
    clearSkippable = false;
    customViewport = false;
    viewport = gfx::Viewport();
    scissor = gfx::Rect();
}

namespace {

// Size classes of 16 bytes up to 512; the lists are intrusive, so keeping a block costs
// nothing.
constexpr size_t kGrain = 16;
constexpr size_t kClasses = 32;

// Lies inside the freed block itself, which the 16-byte grain leaves room for.
struct FreeBlock {
    FreeBlock* next;
};

struct FrameBlocks {
    FreeBlock* heads[kClasses]{};
    FrameBlocks() = default;
    FrameBlocks(const FrameBlocks&) = delete;
    FrameBlocks& operator=(const FrameBlocks&) = delete;
    ~FrameBlocks() {
        for (FreeBlock*& head : heads) {
            while (head != nullptr) {
                // The link is read first because it goes away with the block.
                FreeBlock* next = head->next;
                ::operator delete(head);
                head = next;
            }
        }
    }
};

// One set of lists per thread, so no lock is needed; a block joins the lists of the thread that
// frees it.
thread_local FrameBlocks frameBlocks;

// Rounds up: 1 to 16 bytes give class 1, 17 gives 2 and 512 gives 32. Zero gives class 0, which
// the callers send to the heap.
size_t sizeClassOf(size_t size) { return (size + kGrain - 1) / kGrain; }

} // namespace

void* takeFrameBlock(size_t size) {
    const size_t sizeClass = sizeClassOf(size);
    if (sizeClass == 0 || sizeClass > kClasses) return ::operator new(size);
    FreeBlock*& head = frameBlocks.heads[sizeClass - 1];
    // Allocates the full class size, as the block may later serve a larger request of that class.
    if (head == nullptr) return ::operator new(sizeClass* kGrain);
    FreeBlock* block = head;
    head = block->next;
    return block;
}

void giveFrameBlock(void* block, size_t size) noexcept {
    if (block == nullptr) return;
    // The size must lead to the same class as when the block was taken, or it would join the wrong
    // list.
    const size_t sizeClass = sizeClassOf(size);
    if (sizeClass == 0 || sizeClass > kClasses) {
        ::operator delete(block);
        return;
    }
    auto* free = static_cast<FreeBlock*>(block);
    FreeBlock*& head = frameBlocks.heads[sizeClass - 1];
    free->next = head;
    head = free;
}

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
    // An imported resource exists outside the graph, so writing it marks the pass as having an
    // effect beyond it.
    if (resource->imported) sideEffect = true;
    graph.getResourceNode(written)->writer = this;
    writes.push_back(written);
    return written;
}

void PassRecord::addTargetAttachment(TargetAttachment attachment) {
    TargetAttachment::Descriptor& desc = attachment.desc;
    if (desc.usage != TargetAttachment::Usage::COLOR) {
        // Depth gives 13, stencil 14 and both together 15, clear of the colour slots 0 to 12.
        desc.slot = static_cast<uint8_t>(TargetAttachment::DEPTH_STENCIL_SLOT_BASE +
                                         static_cast<uint8_t>(desc.usage));
    } else if (desc.slot == TargetAttachment::AUTO_SLOT) {
        // Takes the lowest colour slot this pass has not used; a slot chosen by the caller is
        // kept.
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

void* VirtualResource::operator new(size_t size) { return takeFrameBlock(size); }
void VirtualResource::operator delete(void* block, size_t size) { giveFrameBlock(block, size); }

} // namespace ks::framegraph
