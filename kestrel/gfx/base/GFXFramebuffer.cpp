/*
 * Base half of a framebuffer: it keeps the attachments a backend draws into and can hash the
 * record that names them. initialize takes references, copies the raw pointers and then calls
 * doInit; destroy calls doDestroy before it clears anything, so both backend hooks see filled
 * fields. computeHash is static and reads just the record and its objects, so it needs no
 * framebuffer.
 */
#include "kestrel/gfx/base/GFXFramebuffer.h"

#include "kestrel/gfx/base/GFXHash.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXTexture.h"

namespace ks::gfx {

namespace {

// A null entry (a script may send one) counts as id 0 and hash 0.
void combineTexture(uint32_t& seed, const Texture* texture) {
    hashCombine(seed, GFXObject::getObjectID(texture));
    hashCombine(seed, texture ? texture->getHash() : 0U);
}

} // namespace

Framebuffer::Framebuffer() : GFXObject(ObjectType::FRAMEBUFFER) {}

Framebuffer::~Framebuffer() = default;

uint32_t Framebuffer::computeHash(const FramebufferInfo& info) {
    // The seed counts the attachments: two colour textures plus a depth-stencil start it at 3.
    auto seed = static_cast<uint32_t>(info.colorTextures.size());
    if (info.depthStencilTexture) ++seed;
    if (info.depthStencilResolveTexture) ++seed;
    if (info.depthStencilTexture) combineTexture(seed, info.depthStencilTexture);
    if (info.depthStencilResolveTexture) combineTexture(seed, info.depthStencilResolveTexture);
    for (const Texture* texture : info.colorTextures) combineTexture(seed, texture);
    // A pass stores its hash in initialize and reads 0 before that, so initialize it before
    // hashing.
    hashCombine(seed, info.renderPass ? info.renderPass->getHash() : 0U);
    return seed;
}

void Framebuffer::initialize(const FramebufferInfo& info) {
    // The new ones first: an object given again must not go with the old list.
    std::vector<IntrusivePtr<RefCounted>> held(info.colorTextures.begin(),
                                               info.colorTextures.end());
    held.emplace_back(info.renderPass);
    held.emplace_back(info.depthStencilTexture);
    held.emplace_back(info.depthStencilResolveTexture);
    _held = std::move(held);
    _renderPass = info.renderPass;
    _colorTextures = info.colorTextures;
    _depthStencilTexture = info.depthStencilTexture;
    _depthStencilResolveTexture = info.depthStencilResolveTexture;
    doInit(info);
}

void Framebuffer::destroy() {
    doDestroy();
    _renderPass = nullptr;
    _colorTextures.clear();
    _depthStencilTexture = nullptr;
    _depthStencilResolveTexture = nullptr;
    // Last, since the raw pointers above name objects that this may free.
    _held.clear();
}

} // namespace ks::gfx
