#pragma once

#include "kestrel/foundation/RefCounted.h"
#include "kestrel/gfx/base/GFXObject.h"

#include <cstdint>
#include <vector>

namespace ks::gfx {

class RenderPass : public GFXObject, public RefCounted {
public:
    RenderPass();
    ~RenderPass() override;

    // The cache key of a render-pass record. The object's own getHash() follows another rule
    // (no dependencies); the two are never compared.
    static uint32_t computeHash(const RenderPassInfo& info) { return hashRecord(info); }

    // The hash initialize() stores for a pass made from `info` (what scripts compare).
    static uint32_t computeObjectHash(const RenderPassInfo& info);

    void initialize(const RenderPassInfo& info);
    void destroy();

    uint32_t getHash() const { return _hash; }
    const std::vector<ColorAttachment>& getColorAttachments() const { return _colorAttachments; }
    const DepthStencilAttachment& getDepthStencilAttachment() const {
        return _depthStencilAttachment;
    }
    const DepthStencilAttachment& getDepthStencilResolveAttachment() const {
        return _depthStencilResolveAttachment;
    }
    const std::vector<SubpassInfo>& getSubpasses() const { return _subpasses; }
    const std::vector<SubpassDependency>& getDependencies() const { return _dependencies; }

protected:
    virtual void doInit(const RenderPassInfo& info) = 0;
    virtual void doDestroy() = 0;

    std::vector<ColorAttachment> _colorAttachments;
    DepthStencilAttachment _depthStencilAttachment;
    DepthStencilAttachment _depthStencilResolveAttachment;
    std::vector<SubpassInfo> _subpasses;
    std::vector<SubpassDependency> _dependencies;
    uint32_t _hash{0};
};

} // namespace ks::gfx
