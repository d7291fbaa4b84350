/*
 * Works out from the attached textures whether the framebuffer draws to a swapchain, resetting
 * both fields first so that a repeated init keeps nothing old.
 */
#include "kestrel/gfx/metal/MTLFramebuffer.h"

#include "kestrel/gfx/metal/MTLTexture.h"

namespace ks::gfx {

KSMTLFramebuffer::KSMTLFramebuffer() { _typedID = generateObjectID<KSMTLFramebuffer>(); }

KSMTLFramebuffer::~KSMTLFramebuffer() { destroy(); }

void KSMTLFramebuffer::doInit(const FramebufferInfo& /*info*/) {
    _offscreen = true;
    _swapchain = nullptr;
    // Null entries are skipped, and the first colour texture that has a swapchain decides.
    for (Texture* texture : _colorTextures) {
        auto* mtlTexture = static_cast<KSMTLTexture*>(texture);
        if (mtlTexture != nullptr && mtlTexture->swapchain() != nullptr) {
            _swapchain = mtlTexture->swapchain();
            _offscreen = false;
            break;
        }
    }
    // Checked last, so a depth texture's swapchain replaces one found among the colours.
    auto* depth = static_cast<KSMTLTexture*>(_depthStencilTexture);
    if (depth != nullptr && depth->swapchain() != nullptr) {
        _swapchain = depth->swapchain();
        _offscreen = false;
    }
}

void KSMTLFramebuffer::doDestroy() { _swapchain = nullptr; }

} // namespace ks::gfx
