#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/renderer/pipeline/classic/RenderFlow.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace ks::gfx {
class DescriptorSet;
class Framebuffer;
class RenderPass;
class Texture;
} // namespace ks::gfx

namespace ks::scene {
class Camera;
class Light;
} // namespace ks::scene

namespace ks::pipeline {

// Decides which lights need a shadow map this frame, makes and resizes their framebuffers and
// runs its stages once per map (once per cascade of the main light). Every shadow framebuffer
// of the flow shares one render pass, which the flow caches by its hash until its destroy (each
// flow its own: another pipeline's flow may be destroyed first). Main thread only.
class ShadowFlow : public RenderFlow {
public:
    ShadowFlow();
    ~ShadowFlow() override;

    static RenderFlowInfo& getInitializeInfo();

    bool initialize(const RenderFlowInfo& info) override;
    void activate(RenderPipeline* pipeline) override;
    void render(scene::Camera* camera) override;
    void destroy() override;

    gfx::RenderPass* getRenderPass() const { return _renderPass; }
    const std::vector<const scene::Light*>& getValidLights() const { return _validLights; }
    const std::vector<IntrusivePtr<gfx::Texture>>& getUsedTextures() const { return _usedTextures; }
    // How many render passes the flow's cache holds.
    size_t getRenderPassCacheSize() const;

private:
    void clearShadowMap(scene::Camera* camera);
    void renderStage(gfx::DescriptorSet* globalSet, scene::Camera* camera,
                     const scene::Light* light, gfx::Framebuffer* framebuffer, uint32_t level = 0);
    void initShadowFrameBuffer(const scene::Light* light);
    void resizeShadowMap(const scene::Light* light, gfx::DescriptorSet* ds);
    gfx::Framebuffer* framebufferOf(const scene::Light* light) const;
    // Swaps `old` for `fresh` in the used textures, letting the old one go.
    void replaceUsedTexture(gfx::Texture* old, gfx::Texture* fresh);

    gfx::RenderPass* _renderPass{nullptr}; // _renderPasses holds it
    std::unordered_map<uint32_t, IntrusivePtr<gfx::RenderPass>> _renderPasses;
    std::vector<const scene::Light*> _validLights;
    std::vector<IntrusivePtr<gfx::Texture>> _usedTextures;
};

} // namespace ks::pipeline
