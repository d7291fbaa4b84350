#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/gfx/base/GFXObject.h"

#include <cstdint>
#include <vector>

namespace ks::gfx {

class Framebuffer : public GFXObject, public RefCounted {
public:
    Framebuffer();
    ~Framebuffer() override;

    // Built from the attached objects' ids and stored hashes, so a resized attachment changes it.
    static uint32_t computeHash(const FramebufferInfo& info);

    void initialize(const FramebufferInfo& info);
    void destroy();

    RenderPass* getRenderPass() const { return _renderPass; }
    const std::vector<Texture*>& getColorTextures() const { return _colorTextures; }
    Texture* getDepthStencilTexture() const { return _depthStencilTexture; }
    Texture* getDepthStencilResolveTexture() const { return _depthStencilResolveTexture; }

protected:
    virtual void doInit(const FramebufferInfo& info) = 0;
    virtual void doDestroy() = 0;

    RenderPass* _renderPass{nullptr};
    std::vector<Texture*> _colorTextures;
    Texture* _depthStencilTexture{nullptr};
    Texture* _depthStencilResolveTexture{nullptr};

private:
    // What the fields above name, held until destroy: the backends read them whoever else lets
    // go, and they are released after the derived destructor has recorded its own end.
    std::vector<IntrusivePtr<RefCounted>> _held;
};

} // namespace ks::gfx
