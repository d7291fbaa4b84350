/*
 * Turns the attachments and subpasses of a render pass into a Metal descriptor plus index tables
 * for framebuffer fetch. doInit fills in the load and store actions, makes sure there is at least
 * one subpass and numbers the colours in the order they are first drawn. Textures come later,
 * through the two attachment setters, which write into the same descriptor and record the target
 * sizes. The setters therefore need a successful doInit before them and fail after doDestroy.
 */
#include "kestrel/gfx/metal/MTLRenderPass.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/metal/MTLTexture.h"
#include "kestrel/gfx/metal/MTLUtils.h"
#include "platform-shims/metal/MTLCommandBuffer.h"
#include "platform-shims/metal/MTLResource.h"

#include <new>

#define KS_METAL_UNIT "kestrel/renderer/gfx-metal/MTLRenderPass"
#include "kestrel/gfx/metal/detail/UnitName.h"

namespace ks::gfx {

KSMTLRenderPass::KSMTLRenderPass() { _typedID = generateObjectID<KSMTLRenderPass>(); }

KSMTLRenderPass::~KSMTLRenderPass() { destroy(); }

void KSMTLRenderPass::doInit(const RenderPassInfo& /*info*/) {
    const auto colorCount = static_cast<uint32_t>(_colorAttachments.size());
    _renderTargetSizes.assign(colorCount, {});
    _descriptor.reset(new (std::nothrow) mtl::RenderPassDescriptor());
    KS_FAIL_IF(!_descriptor, , "KSMTLRenderPass: no memory for the descriptor");

    // The descriptor has a fixed number of colour slots, so colours past it get no actions; the
    // size and index tables below still cover the full count.
    for (uint32_t i = 0; i < colorCount && i < MAX_COLOR_ATTACHMENTS; ++i) {
        _descriptor->colorAttachments[i].loadAction =
            MTLUtils::mtlLoadAction(_colorAttachments[i].loadOp);
        _descriptor->colorAttachments[i].storeAction =
            MTLUtils::mtlStoreAction(_colorAttachments[i].storeOp);
    }
    _colorRenderTargetNums = colorCount;
    _descriptor->depthAttachment.loadAction =
        MTLUtils::mtlLoadAction(_depthStencilAttachment.depthLoadOp);
    _descriptor->depthAttachment.storeAction =
        MTLUtils::mtlStoreAction(_depthStencilAttachment.depthStoreOp);
    _descriptor->stencilAttachment.loadAction =
        MTLUtils::mtlLoadAction(_depthStencilAttachment.stencilLoadOp);
    _descriptor->stencilAttachment.storeAction =
        MTLUtils::mtlStoreAction(_depthStencilAttachment.stencilStoreOp);

    // Has to be read before the implicit subpass is added, because afterwards the list is never
    // empty.
    _declaredSubpasses = !_subpasses.empty();
    if (_subpasses.empty()) {
        SubpassInfo subpass;
        // The implicit subpass draws to all colours in order, and depth-stencil takes the index
        // just after them: two colours and a known depth format give colours {0, 1} and
        // depthStencil 2.
        for (uint32_t i = 0; i < colorCount; ++i) subpass.colors.push_back(i);
        if (_depthStencilAttachment.format != Format::UNKNOWN) subpass.depthStencil = colorCount;
        _subpasses.push_back(std::move(subpass));
    } else {
        for (SubpassInfo& subpass : _subpasses) {
            // Depth-stencil sits right after the colours, so a larger index is pulled back to that
            // place: with two colours, 5 becomes 2. INVALID_BINDING means no attachment and is
            // left alone.
            if (subpass.depthStencil != INVALID_BINDING && subpass.depthStencil > colorCount) {
                subpass.depthStencil = colorCount;
            }
            if (subpass.depthStencilResolve != INVALID_BINDING &&
                subpass.depthStencilResolve > colorCount) {
                subpass.depthStencilResolve = colorCount;
            }
        }
    }

    // -1 marks a colour that no subpass has drawn to yet.
    _drawBuffer.assign(colorCount, -1);
    _colorIndices.assign(_subpasses.size(), {});
    _inputIndices.assign(_subpasses.size(), {});
    int32_t nextDrawIndex = 0;
    // Example with three colours: subpass 0 draws to {2, 0}, so colour 2 gets draw index 0 and
    // colour 0 gets 1. Subpass 1 then reads {2} and draws to {1}, which gives inputs {0} and
    // colours {2}.
    for (size_t s = 0; s < _subpasses.size(); ++s) {
        // Inputs are resolved before this subpass's own colours are numbered, so they see the draw
        // indices handed out by earlier subpasses.
        for (uint32_t input : _subpasses[s].inputs) {
            _inputIndices[s].push_back(
                input < colorCount ? static_cast<uint32_t>(_drawBuffer[input]) : input);
        }
        for (uint32_t color : _subpasses[s].colors) {
            // An index past the colours has no entry in _drawBuffer and is passed through
            // unchanged.
            if (color >= colorCount) {
                _colorIndices[s].push_back(color);
                continue;
            }
            // The first subpass that draws to a colour fixes its number; later subpasses reuse it,
            // so one attachment keeps one draw index for the whole pass.
            if (_drawBuffer[color] == -1) _drawBuffer[color] = nextDrawIndex++;
            _colorIndices[s].push_back(static_cast<uint32_t>(_drawBuffer[color]));
        }
    }
}

void KSMTLRenderPass::doDestroy() {
    _descriptor.reset();
    _renderTargetSizes.clear();
    _colorIndices.clear();
    _inputIndices.clear();
    _drawBuffer.clear();
}

void KSMTLRenderPass::setColorAttachment(uint32_t slot, Texture* texture, uint32_t level) {
    KS_FAIL_IF(!_descriptor, , "KSMTLRenderPass: MTLRenderPassDescriptor should not be nullptr.");
    // The slot equal to the count is the swapchain colour of a pass without colour attachments.
    KS_FAIL_IF(slot > _colorRenderTargetNums || slot >= MAX_COLOR_ATTACHMENTS, ,
               "KSMTLRenderPass: invalid color attachment slot %d.", static_cast<int>(slot));
    auto* mtlTexture = static_cast<KSMTLTexture*>(texture);
    // A texture that belongs to a swapchain is replaced by the swapchain's own colour texture,
    // which follows the current drawable.
    if (mtlTexture != nullptr && mtlTexture->swapchain() != nullptr) {
        mtlTexture = static_cast<KSMTLTexture*>(mtlTexture->swapchain()->getColorTexture());
    }
    std::shared_ptr<mtl::Texture> target = mtlTexture ? mtlTexture->getMTLTexture() : nullptr;
    auto& attachment = _descriptor->colorAttachments[slot];
    attachment.texture = target;
    attachment.level = level;
    // Needed when slot equals the attachment count: with no colour attachments the table is empty,
    // and slot 0 grows it to one entry.
    if (slot >= _renderTargetSizes.size()) _renderTargetSizes.resize(slot + 1);
    // A null target clears the attachment but leaves the last recorded size in place.
    if (target) {
        _renderTargetSizes[slot] = {static_cast<float>(target->width()),
                                    static_cast<float>(target->height())};
    }
}

void KSMTLRenderPass::setDepthStencilAttachment(Texture* texture, uint32_t level) {
    KS_FAIL_IF(!_descriptor, , "KSMTLRenderPass: MTLRenderPassDescriptor should not be nullptr.");
    auto* given = static_cast<KSMTLTexture*>(texture);
    auto* mtlTexture = given;
    if (mtlTexture != nullptr && mtlTexture->swapchain() != nullptr) {
        mtlTexture = static_cast<KSMTLTexture*>(mtlTexture->swapchain()->getDepthStencilTexture());
    }
    std::shared_ptr<mtl::Texture> target = mtlTexture ? mtlTexture->getMTLTexture() : nullptr;
    _descriptor->depthAttachment.texture = target;
    _descriptor->depthAttachment.level = level;
    // The format is taken from the texture passed in, not from the swapchain texture that may have
    // replaced it; a view answers with its own format, which can differ from its parent's.
    const Format format = given == nullptr         ? Format::UNKNOWN
                          : given->isTextureView() ? given->getViewInfo().format
                                                   : given->getFormat();
    if (format == Format::DEPTH_STENCIL) {
        _descriptor->stencilAttachment.texture = target;
        _descriptor->stencilAttachment.level = level;
    }
    // Depth supplies the target size just when no colour entry exists, as in a depth-only pass.
    if (_renderTargetSizes.empty() && target) {
        _renderTargetSizes.push_back(
            {static_cast<float>(target->width()), static_cast<float>(target->height())});
    }
}

} // namespace ks::gfx

#include "kestrel/gfx/metal/detail/UnitNameEnd.h"
