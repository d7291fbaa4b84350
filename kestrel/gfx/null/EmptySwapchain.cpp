/*
 * Gives the swapchain one colour and one depth-stencil EmptyTexture and passes its size changes on
 * to both.
 */
#include "kestrel/gfx/null/EmptySwapchain.h"

#include "kestrel/gfx/null/EmptyTexture.h"

namespace ks::gfx {

void EmptySwapchain::doInit(const SwapchainInfo& info) {
    _colorTexture = new EmptyTexture();
    _depthStencilTexture = new EmptyTexture();

    SwapchainTextureInfo textureInfo;
    textureInfo.swapchain = this;
    textureInfo.width = info.width;
    textureInfo.height = info.height;
    textureInfo.format = Format::RGBA8;
    _colorTexture->initialize(textureInfo);
    // One info serves both textures; only the format changes between the two initialize calls.
    textureInfo.format = Format::DEPTH_STENCIL;
    _depthStencilTexture->initialize(textureInfo);
}

void EmptySwapchain::doDestroy() {
    if (_depthStencilTexture) _depthStencilTexture->destroy();
    // Cleared so that a later doResize or doDestroy skips the texture.
    _depthStencilTexture = nullptr;
    if (_colorTexture) _colorTexture->destroy();
    _colorTexture = nullptr;
}

void EmptySwapchain::doResize(uint32_t width, uint32_t height, SurfaceTransform /*transform*/) {
    if (_colorTexture) _colorTexture->resize(width, height);
    if (_depthStencilTexture) _depthStencilTexture->resize(width, height);
}

} // namespace ks::gfx
