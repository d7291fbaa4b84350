#include "kestrel/renderer/framegraph/DeviceObjectPool.h"

namespace ks::framegraph {

size_t FramebufferInfoHasher::operator()(const gfx::FramebufferInfo& info) const {
    return gfx::Framebuffer::computeHash(info);
}

bool FramebufferInfoEqual::operator()(const gfx::FramebufferInfo& lhs,
                                      const gfx::FramebufferInfo& rhs) const {
    return lhs.renderPass == rhs.renderPass && lhs.colorTextures == rhs.colorTextures &&
           lhs.depthStencilTexture == rhs.depthStencilTexture &&
           lhs.depthStencilResolveTexture == rhs.depthStencilResolveTexture;
}

TexturePool& texturePool() {
    static TexturePool pool;
    return pool;
}

BufferPool& bufferPool() {
    static BufferPool pool;
    return pool;
}

RenderPassPool& renderPassPool() {
    static RenderPassPool pool;
    return pool;
}

FramebufferPool& framebufferPool() {
    static FramebufferPool pool;
    return pool;
}

} // namespace ks::framegraph
