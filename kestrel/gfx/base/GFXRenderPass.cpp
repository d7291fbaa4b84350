/*
 * Copies a render-pass record into the object and stores its hash, which Framebuffer::computeHash
 * then mixes into a framebuffer's own. The hash is stored before doInit, so the backend can
 * already read it there.
 */
#include "kestrel/gfx/base/GFXRenderPass.h"

#include "kestrel/gfx/base/GFXHash.h"

namespace ks::gfx {

RenderPass::RenderPass() : GFXObject(ObjectType::RENDER_PASS) {}

RenderPass::~RenderPass() = default;

void RenderPass::initialize(const RenderPassInfo& info) {
    _colorAttachments = info.colorAttachments;
    _depthStencilAttachment = info.depthStencilAttachment;
    _depthStencilResolveAttachment = info.depthStencilResolveAttachment;
    _subpasses = info.subpasses;
    _dependencies = info.dependencies;
    _hash = computeObjectHash(info);
    doInit(info);
}

void RenderPass::destroy() {
    doDestroy();
    _colorAttachments.clear();
    _subpasses.clear();
    _hash = 0;
}

uint32_t RenderPass::computeObjectHash(const RenderPassInfo& info) {
    // Two colour attachments start the seed at 2 * 2 + 3 = 7.
    auto seed = static_cast<uint32_t>(2 * info.colorAttachments.size() + 3);
    for (const ColorAttachment& attachment : info.colorAttachments) {
        hashCombine(seed, hashRecord(attachment));
    }
    hashCombine(seed, hashRecord(info.depthStencilAttachment));
    hashCombine(seed, hashRecord(info.depthStencilResolveAttachment));
    // The subpasses are folded into a value of their own first, so the outer seed takes one
    // combine for them, with 0 when there are none.
    uint32_t subpasses = 0;
    for (const SubpassInfo& subpass : info.subpasses) hashCombine(subpasses, hashRecord(subpass));
    hashCombine(seed, subpasses);
    return seed;
}

} // namespace ks::gfx
