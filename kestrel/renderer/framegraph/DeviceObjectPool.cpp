/*
 * Hashes and compares framebuffer descriptions and drives the four object pools as one unit.
 * advanceFrame ages idle objects by one count, gc drops those idle long enough, and clear, which
 * the destructor also runs, empties the pools and forgets the present names.
 */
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

DeviceObjectPools::DeviceObjectPools(gfx::Device* device)
    : textures(device), buffers(device), renderPasses(device), framebuffers(device) {}

DeviceObjectPools::~DeviceObjectPools() { clear(); }

void DeviceObjectPools::gc(uint32_t frames) {
    // An object freed at count 5 has age 2 once the counter stands at 7: gc(2) drops it, gc(3)
    // keeps it.
    buffers.gc(frames);
    framebuffers.gc(frames);
    renderPasses.gc(frames);
    textures.gc(frames);
}

void DeviceObjectPools::advanceFrame() {
    ++textures.frameCounter;
    ++buffers.frameCounter;
    ++renderPasses.frameCounter;
    ++framebuffers.frameCounter;
}

void DeviceObjectPools::clear() {
    // Framebuffers hold their render passes and textures: they go before those.
    buffers.clear();
    framebuffers.clear();
    renderPasses.clear();
    textures.clear();
    // A name dropped here is formed again by the next moving present to that target.
    presentNames.clear();
}

size_t DeviceObjectPools::size() const {
    return textures.size() + buffers.size() + renderPasses.size() + framebuffers.size();
}

} // namespace ks::framegraph
