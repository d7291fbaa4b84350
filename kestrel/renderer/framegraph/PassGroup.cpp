/*
 * Merges the passes of one device render pass into subpasses with a shared attachment list, then
 * records them. build walks the chain behind each head, gathers and sorts the targets and resolves
 * handles to device objects in resourceTable. execute has begin take a render pass and framebuffer
 * from the graph's pools, runs the callbacks and gives both back. begin relies on what build left,
 * so build comes first, and recycle must empty the group before it is built again.
 */
#include "kestrel/renderer/framegraph/PassGroup.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/renderer/framegraph/DeviceObjectPool.h"
#include "kestrel/renderer/framegraph/FrameGraph.h"

#include <algorithm>
#include <limits>

namespace ks::framegraph {

namespace {

// Serves two ends: the starting extent that texture sizes shrink in begin, and the mark for "no
// depth-stencil target" in build.
constexpr uint32_t UNBOUNDED = std::numeric_limits<uint32_t>::max();

// Tests against COLOR alone, so depth, stencil and the combined usage are treated alike.
bool isDepthStencil(const TargetAttachment& attachment) {
    return attachment.desc.usage != TargetAttachment::Usage::COLOR;
}

// The clear colours of the device pass being begun, reused by every device pass.
std::vector<gfx::Color>& clearColors() {
    static std::vector<gfx::Color> colors;
    return colors;
}

// A view may show its texture under another format, and the attachment has to be described with
// the format of the view.
gfx::Format viewFormat(const gfx::Texture& texture) {
    return texture.isTextureView() ? texture.getViewInfo().format : texture.getFormat();
}

// Follows one element that moves from its position to the end of the list: it takes the new
// position and those behind it step down by one. With three targets and the depth-stencil one at
// 1, from is 1 and to is 2, so the indices 0, 1, 2 become 0, 2, 1.
void remap(std::vector<uint32_t>& indices, uint32_t from, uint32_t to) {
    for (uint32_t& index : indices) {
        if (index == from) {
            index = to;
        } else if (index > from) {
            --index;
        }
    }
}

// Empties the descriptions in place: their lists keep their storage from frame to frame. The
// subpass list is sized by the caller, so its entries keep theirs too.
void emptyInPlace(gfx::RenderPassInfo& renderPassInfo, gfx::FramebufferInfo& framebufferInfo) {
    renderPassInfo.colorAttachments.clear();
    renderPassInfo.depthStencilAttachment = gfx::DepthStencilAttachment();
    renderPassInfo.depthStencilResolveAttachment = gfx::DepthStencilAttachment();
    renderPassInfo.dependencies.clear();
    framebufferInfo.renderPass = nullptr;
    framebufferInfo.colorTextures.clear();
    framebufferInfo.depthStencilTexture = nullptr;
    framebufferInfo.depthStencilResolveTexture = nullptr;
}

} // namespace

PassGroup::PassGroup(FrameGraph& graph, const std::vector<PassRecord*>& heads) {
    build(graph, heads);
}

// Hands out a subpass emptied by recycle, with the list storage of earlier builds, or a fresh one
// when none is spare.
PassGroup::Subpass PassGroup::takeSubpass() {
    if (_spareSubpasses.empty()) return {};
    Subpass subpass = std::move(_spareSubpasses.back());
    _spareSubpasses.pop_back();
    return subpass;
}

void PassGroup::recycle() {
    for (Subpass& subpass : subpasses) {
        // The lists move into a newly made Subpass, so its other fields are back at their defaults
        // while the lists keep their capacity. They are cleared before being stored because
        // takeSubpass hands them out as they are.
        Subpass empty;
        empty.logicPasses = std::move(subpass.logicPasses);
        empty.desc.inputs = std::move(subpass.desc.inputs);
        empty.desc.colors = std::move(subpass.desc.colors);
        empty.desc.resolves = std::move(subpass.desc.resolves);
        empty.desc.preserves = std::move(subpass.desc.preserves);
        empty.logicPasses.clear();
        empty.desc.inputs.clear();
        empty.desc.colors.clear();
        empty.desc.resolves.clear();
        empty.desc.preserves.clear();
        _spareSubpasses.push_back(std::move(empty));
    }
    subpasses.clear();
    attachments.clear();
    usedSlotMask = 0;
    resourceTable.reads.clear();
    resourceTable.writes.clear();
    resourceTable.renderPass = nullptr;
    resourceTable.subpassIndex = 0;
    viewport = gfx::Viewport();
    scissor = gfx::Rect();
    curViewport = gfx::Viewport();
    curScissor = gfx::Rect();
    // Just the pointers are dropped: execute gives both objects back to the pools when it ends its
    // render pass.
    renderPass = nullptr;
    framebuffer = nullptr;
    emptyInPlace(renderPassInfo, framebufferInfo);
}

void PassGroup::build(FrameGraph& graph, const std::vector<PassRecord*>& heads) {
    // device() goes through _pools, so this has to come before its use further down; begin and
    // execute depend on it too.
    _pools = graph.getPools();
    std::vector<TargetAttachment>& targets = _targets;
    targets.clear();
    subpasses.reserve(heads.size());
    for (size_t n = 0; n < heads.size(); ++n) {
        Subpass& subpass = subpasses.emplace_back(takeSubpass());
        subpass.index = static_cast<uint32_t>(n);
        // A head starts a chain linked through next, and the passes of a chain share one subpass
        // in chain order. With the heads A, followed by B, and C, subpass 0 holds A and B and
        // subpass 1 holds C.
        for (PassRecord* pass = heads[n]; pass != nullptr; pass = pass->next) {
            // The executable is borrowed from the pass record, which must keep it until execute
            // has run.
            subpass.logicPasses.push_back(
                {pass->executable.get(), pass->customViewport, pass->viewport, pass->scissor});
            for (const TargetAttachment& attachment : pass->attachments) {
                addAttachment(graph, targets, subpass, attachment);
            }
            // A read becomes an input attachment if its exact handle, and so its version, is among
            // the targets gathered so far, those of this pass included. Other reads reach the
            // callback through resourceTable alone. The positions stored here are those before the
            // sort and are corrected after it.
            for (const Handle& read : pass->reads) {
                const auto found = std::find_if(
                    targets.begin(), targets.end(),
                    [&](const TargetAttachment& target) { return target.textureHandle == read; });
                if (found == targets.end()) continue;
                const auto position = static_cast<uint32_t>(found - targets.begin());
                std::vector<uint32_t>& inputs = subpass.desc.inputs;
                if (std::find(inputs.begin(), inputs.end(), position) == inputs.end()) {
                    inputs.push_back(position);
                }
            }
        }
    }

    if (gfx::Device* graphDevice = device()) graphDevice->enableAutoBarrier(true);

    // Colours by slot, then the depth-stencil attachment: input indices follow it to the end.
    uint32_t lastDepthStencil = UNBOUNDED;
    for (size_t i = 0; i < targets.size(); ++i) {
        if (isDepthStencil(targets[i])) lastDepthStencil = static_cast<uint32_t>(i);
    }
    // COLOR has the lowest usage value, so colours come first. addAttachment gives them slots from
    // 0 upwards, so after the sort a colour's slot is also its position, and desc.colors needs no
    // remapping.
    stableInsertionSort(targets.begin(), targets.end(),
                        [](const TargetAttachment& a, const TargetAttachment& b) {
                            if (a.desc.usage != b.desc.usage) return a.desc.usage < b.desc.usage;
                            return a.desc.slot < b.desc.slot;
                        });
    // Colours were appended in slot order and keep it among themselves, so it is the depth-stencil
    // target that moves, and the lists holding positions must follow it.
    if (lastDepthStencil != UNBOUNDED) {
        const auto last = static_cast<uint32_t>(targets.size() - 1);
        for (Subpass& subpass : subpasses) {
            remap(subpass.desc.inputs, lastDepthStencil, last);
            remap(subpass.desc.resolves, lastDepthStencil, last);
            remap(subpass.desc.preserves, lastDepthStencil, last);
        }
    }

    attachments.reserve(targets.size());
    for (const TargetAttachment& target : targets) {
        const ResourceVersion* node = graph.getResourceNode(target.textureHandle);
        gfx::GFXObject* object = node ? node->resource->getDeviceResource() : nullptr;
        // A target without a device object stays in the list with a null texture, which lets begin
        // refuse the whole device pass.
        attachments.push_back({target, static_cast<gfx::Texture*>(object)});
    }

    for (PassRecord* head : heads) {
        for (PassRecord* pass = head; pass != nullptr; pass = pass->next) {
            for (const Handle& read : pass->reads) {
                // Passes of the group may share a handle, and one entry serves them all. A handle
                // without a device object gets no entry, so getRead returns null for it.
                if (resourceTable.reads.count(read) != 0) continue;
                gfx::GFXObject* object = graph.getResourceNode(read)->resource->getDeviceResource();
                if (object != nullptr) resourceTable.reads.emplace(read, object);
            }
            for (const Handle& write : pass->writes) {
                if (resourceTable.writes.count(write) != 0) continue;
                gfx::GFXObject* object =
                    graph.getResourceNode(write)->resource->getDeviceResource();
                if (object != nullptr) resourceTable.writes.emplace(write, object);
            }
        }
    }
}

PassGroup::~PassGroup() = default;

// Finds a target of the group that this write can merge with, or appends a new one, and then makes
// the subpass refer to its slot.
void PassGroup::addAttachment(FrameGraph& graph, std::vector<TargetAttachment>& targets,
                              Subpass& subpass, const TargetAttachment& attachment) {
    const VirtualResource* resource = graph.getResourceNode(attachment.textureHandle)->resource;
    const bool depthStencil = isDepthStencil(attachment);

    TargetAttachment* existing = nullptr;
    // Depth-stencil targets are matched across the whole group by usage and slot, so subpasses can
    // share one. A colour slot is the pass's own number and is translated through desc.colors: if
    // that list holds 2 and 3, the pass's slot 1 means device slot 3.
    if (depthStencil) {
        for (TargetAttachment& target : targets) {
            if (target.desc.usage == attachment.desc.usage &&
                target.desc.slot == attachment.desc.slot) {
                existing = &target;
                break;
            }
        }
    } else if (attachment.desc.slot < subpass.desc.colors.size()) {
        const uint32_t deviceSlot = subpass.desc.colors[attachment.desc.slot];
        for (TargetAttachment& target : targets) {
            if (!isDepthStencil(target) && target.desc.slot == deviceSlot) {
                existing = &target;
                break;
            }
        }
    }

    // A match by slot counts only when both handles belong to the same resource; otherwise the
    // write gets an entry of its own. The pointer leads into targets, so nothing may be appended
    // between setting it and its last use below.
    TargetAttachment* entry = nullptr;
    if (existing != nullptr &&
        graph.getResourceNode(existing->textureHandle)->resource == resource) {
        // The first write keeps its load operation, clear values and begin accesses.
        if (attachment.storeOp != gfx::StoreOp::DISCARD) {
            // A later DISCARD does not undo an earlier store, whereas a later store replaces an
            // earlier DISCARD. The end accesses go with the write that decides the store
            // operation.
            existing->storeOp = attachment.storeOp;
            existing->desc.endAccesses = attachment.desc.endAccesses;
        }
        entry = existing;
    } else if (depthStencil) {
        entry = &targets.emplace_back(attachment);
        if (entry->desc.slot < 16) {
            usedSlotMask = static_cast<uint16_t>(usedSlotMask | (1U << entry->desc.slot));
        }
    } else {
        uint8_t deviceSlot = TargetAttachment::AUTO_SLOT;
        // Takes the lowest free slot. With colours in 0 and 1 and a depth-stencil target in 15 the
        // mask is 0x8003, so the new colour gets slot 2.
        for (uint8_t slot = 0; slot < TargetAttachment::COLOR_SLOT_COUNT; ++slot) {
            if ((usedSlotMask & (1U << slot)) == 0) {
                deviceSlot = slot;
                break;
            }
        }
        // Leaving here also keeps 0xFF out of the shift below, where a 32-bit value can be shifted
        // by 31 at most.
        KS_FAIL_IF(deviceSlot == TargetAttachment::AUTO_SLOT, ,
                   "frame graph: a render pass needs more than %u colour attachments; "
                   "the attachment is left out",
                   static_cast<unsigned>(TargetAttachment::COLOR_SLOT_COUNT));
        entry = &targets.emplace_back(attachment);
        // The device slot replaces the pass's own number in the merged entry.
        entry->desc.slot = deviceSlot;
        usedSlotMask = static_cast<uint16_t>(usedSlotMask | (1U << deviceSlot));
    }

    if (depthStencil) {
        subpass.desc.depthStencil = entry->desc.slot;
    } else {
        std::vector<uint32_t>& colors = subpass.desc.colors;
        // Several writes to one target within a subpass must list it once.
        if (std::find(colors.begin(), colors.end(), entry->desc.slot) == colors.end()) {
            colors.push_back(entry->desc.slot);
        }
    }
}

bool PassGroup::begin(gfx::CommandBuffer* cmdBuff) {
    if (attachments.empty()) return true; // passes run outside any render pass

    gfx::Device* graphDevice = device();
    for (const Attachment& attachment : attachments) {
        // A target the device could not make: recording draws into nothing would be worse.
        KS_FAIL_IF(attachment.texture == nullptr, false,
                   "frame graph: a render target was not realised; its device pass is skipped");
    }

    bool fit = false;
    // One pass without a viewport of its own is enough to make the area cover the targets. If each
    // pass brings one, the area is the union of theirs.
    for (const Subpass& subpass : subpasses) {
        for (const LogicPass& pass : subpass.logicPasses) fit = fit || !pass.customViewport;
    }
    if (fit) {
        // Both start unbounded and shrink to the smallest attachment.
        viewport = {0, 0, UNBOUNDED, UNBOUNDED, 0.0F, 1.0F};
        scissor = {0, 0, UNBOUNDED, UNBOUNDED};
    } else {
        // The edges are summed in 64 bits so that offset plus size cannot wrap. Viewports of 100 x
        // 100 at (0, 0) and 100 x 50 at (50, 20) give right 150 and bottom 100, hence a scissor of
        // 150 x 100 at (0, 0).
        int64_t left = std::numeric_limits<int64_t>::max();
        int64_t top = std::numeric_limits<int64_t>::max();
        int64_t right = std::numeric_limits<int64_t>::min();
        int64_t bottom = std::numeric_limits<int64_t>::min();
        for (const Subpass& subpass : subpasses) {
            for (const LogicPass& pass : subpass.logicPasses) {
                left = std::min<int64_t>(left, pass.viewport.left);
                top = std::min<int64_t>(top, pass.viewport.top);
                right = std::max<int64_t>(right, int64_t{pass.viewport.left} + pass.viewport.width);
                bottom =
                    std::max<int64_t>(bottom, int64_t{pass.viewport.top} + pass.viewport.height);
            }
        }
        scissor = {static_cast<int32_t>(left), static_cast<int32_t>(top),
                   static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top)};
        viewport.left = scissor.x;
        viewport.top = scissor.y;
        viewport.width = scissor.width;
        viewport.height = scissor.height;
    }

    emptyInPlace(renderPassInfo, framebufferInfo);
    std::vector<gfx::Color>& colors = clearColors();
    colors.clear();
    float clearDepth = 1.0F;
    uint32_t clearStencil = 0;
    for (const Attachment& entry : attachments) {
        const TargetAttachment& attachment = entry.attachment;
        gfx::GeneralBarrierInfo barrierInfo;
        // The barrier spans the whole device pass, from the first write's begin accesses to the
        // end accesses merged by addAttachment.
        barrierInfo.prevAccesses = attachment.desc.beginAccesses;
        barrierInfo.nextAccesses = attachment.desc.endAccesses;
        barrierInfo.type = gfx::BarrierType::FULL;
        gfx::GeneralBarrier* barrier =
            graphDevice ? graphDevice->getGeneralBarrier(barrierInfo) : nullptr;
        if (!isDepthStencil(attachment)) {
            gfx::ColorAttachment color;
            color.format = viewFormat(*entry.texture);
            color.sampleCount = gfx::SampleCount::X1;
            color.loadOp = attachment.desc.loadOp;
            color.storeOp = attachment.storeOp;
            color.barrier = barrier;
            // Description, texture and clear colour are pushed together so that one index finds
            // all three; the sort in build makes it the slot that desc.colors names.
            renderPassInfo.colorAttachments.push_back(color);
            framebufferInfo.colorTextures.push_back(entry.texture);
            colors.push_back(attachment.desc.clearColor);
        } else {
            gfx::DepthStencilAttachment& depth = renderPassInfo.depthStencilAttachment;
            depth.format = viewFormat(*entry.texture);
            depth.sampleCount = gfx::SampleCount::X1;
            // One load and one store operation cover both depth and stencil.
            depth.depthLoadOp = attachment.desc.loadOp;
            depth.stencilLoadOp = attachment.desc.loadOp;
            depth.depthStoreOp = attachment.storeOp;
            depth.stencilStoreOp = attachment.storeOp;
            depth.barrier = barrier;
            framebufferInfo.depthStencilTexture = entry.texture;
            clearDepth = attachment.desc.clearDepth;
            clearStencil = attachment.desc.clearStencil & 0xFFU;
        }
        if (fit) {
            // Targets of 1920 x 1080 and 960 x 540 leave an area of 960 x 540, which fits inside
            // both.
            viewport.width = std::min(viewport.width, entry.texture->getWidth());
            viewport.height = std::min(viewport.height, entry.texture->getHeight());
            scissor.width = std::min(scissor.width, entry.texture->getWidth());
            scissor.height = std::min(scissor.height, entry.texture->getHeight());
        }
    }
    // The group serves passes of several cameras in turn: descriptions it does not need now
    // wait with their lists' storage, so copying a subpass in takes no heap after warm-up.
    std::vector<gfx::SubpassInfo>& infos = renderPassInfo.subpasses;
    // Going from three subpasses to one parks two descriptions; a later group size of two takes
    // one of them back.
    while (infos.size() > subpasses.size()) {
        _spareSubpassInfos.push_back(std::move(infos.back()));
        infos.pop_back();
    }
    while (infos.size() < subpasses.size()) {
        if (_spareSubpassInfos.empty()) {
            infos.emplace_back();
        } else {
            infos.push_back(std::move(_spareSubpassInfos.back()));
            _spareSubpassInfos.pop_back();
        }
    }
    // Copied, not moved, because the subpasses keep their lists for recycle to save.
    for (size_t i = 0; i != subpasses.size(); ++i) infos[i] = subpasses[i].desc;

    renderPass = renderPassPool().allocate(renderPassInfo);
    resourceTable.renderPass = renderPass;
    KS_FAIL_IF(renderPass == nullptr, false,
               "frame graph: no render pass for a device pass; it is skipped");
    // The framebuffer is described against its render pass, so the render pass has to be allocated
    // first.
    framebufferInfo.renderPass = renderPass;
    framebuffer = framebufferPool().allocate(framebufferInfo);
    if (framebuffer == nullptr) {
        // Returns the render pass and clears both pointers to it; execute then stops before
        // running a callback.
        renderPassPool().free(renderPass);
        renderPass = nullptr;
        resourceTable.renderPass = nullptr;
        KS_LOG_ERROR_POS("frame graph: no framebuffer for a device pass; it is skipped");
        return false;
    }

    cmdBuff->beginRenderPass(renderPass, framebuffer, scissor, colors.data(), clearDepth,
                             clearStencil, nullptr, 0);
    cmdBuff->setViewport(viewport);
    cmdBuff->setScissor(scissor);
    // Remembers what the command buffer now holds, so execute can leave out calls that would
    // change nothing.
    curViewport = viewport;
    curScissor = scissor;
    return true;
}

void PassGroup::execute() {
    gfx::Device* graphDevice = device();
    gfx::CommandBuffer* cmdBuff = graphDevice ? graphDevice->getCommandBuffer() : nullptr;
    KS_FAIL_IF(cmdBuff == nullptr, , "frame graph: no command buffer to record into");
    if (!begin(cmdBuff)) return;

    // Without attachments begin succeeds but starts no render pass: the callbacks still run, while
    // nextSubpass and endRenderPass must be left out.
    const bool inRenderPass = renderPass != nullptr && framebuffer != nullptr;
    for (size_t i = 0; i < subpasses.size(); ++i) {
        // Set before the callbacks run, since they can ask for it through getSubpassIndex.
        resourceTable.subpassIndex = static_cast<uint32_t>(i);
        for (const LogicPass& pass : subpasses[i].logicPasses) {
            const gfx::Viewport& passViewport = pass.customViewport ? pass.viewport : viewport;
            const gfx::Rect& passScissor = pass.customViewport ? pass.scissor : scissor;
            // The comparison is with the last state set here. After a pass with its own viewport,
            // one without brings the shared area back, and neighbours with equal viewports cause
            // no second call.
            if (!(passViewport == curViewport)) {
                cmdBuff->setViewport(passViewport);
                curViewport = passViewport;
            }
            if (!(passScissor == curScissor)) {
                cmdBuff->setScissor(passScissor);
                curScissor = passScissor;
            }
            pass.pass->execute(resourceTable);
        }
        // Steps between subpasses and not after the last: three subpasses take two calls.
        if (i + 1 < subpasses.size() && inRenderPass) cmdBuff->nextSubpass();
    }

    if (inRenderPass) {
        cmdBuff->endRenderPass();
        // Given back after recording into them has ended; the pointers are then cleared because
        // the pools own the objects again.
        renderPassPool().free(renderPass);
        framebufferPool().free(framebuffer);
        renderPass = nullptr;
        framebuffer = nullptr;
    }
}

} // namespace ks::framegraph
