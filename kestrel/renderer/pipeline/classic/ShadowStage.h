#pragma once

#include "kestrel/gfx/base/GFXDef-common.h"
#include "kestrel/renderer/pipeline/classic/RenderStage.h"

#include <cstdint>
#include <memory>
#include <unordered_set>

namespace ks::gfx {
class DescriptorSet;
class Framebuffer;
} // namespace ks::gfx

namespace ks::scene {
class Camera;
class Light;
} // namespace ks::scene

namespace ks::pipeline {

class ShadowCasterQueue;

// Renders one shadow map (or one cascade of the main light's atlas): the flow points it at a
// light, its descriptor set and its framebuffer before each render. Main thread only.
class ShadowStage : public RenderStage {
public:
    ShadowStage();
    ~ShadowStage() override;

    static RenderStageInfo& getInitializeInfo();

    void activate(RenderPipeline* pipeline, RenderFlow* flow) override;
    bool initialize(const RenderStageInfo& info) override;
    void destroy() override;
    void render(scene::Camera* camera) override;

    void setUsage(gfx::DescriptorSet* globalSet, const scene::Light* light, uint32_t level);
    void setFramebuffer(gfx::Framebuffer* framebuffer);
    // Clears the current map once over the camera's viewport; again only after a render drew
    // into it. The cleared state is kept per map: one stage serves every spot light, and a
    // single flag would leave all but the first light's map uncleared.
    void clearFramebuffer(const scene::Camera* camera);

    // Whether the current framebuffer was cleared and not drawn into since.
    bool isShadowMapCleared() const;
    uint32_t getLevel() const { return _level; }
    const scene::Light* getLight() const { return _light; }
    gfx::Framebuffer* getFramebuffer() const { return _framebuffer; }
    gfx::DescriptorSet* getGlobalDescriptorSet() const { return _globalDescriptorSet; }
    ShadowCasterQueue* getShadowCasterQueue() const { return _additiveShadowQueue.get(); }
    const gfx::Rect& getRenderArea() const { return _renderArea; }

private:
    std::unordered_set<const gfx::Framebuffer*> _clearedMaps;
    uint32_t _level{0};
    // Held while the stage names them: a script may hand over what nothing else holds.
    IntrusivePtr<gfx::DescriptorSet> _globalDescriptorSet;
    IntrusivePtr<scene::Light> _light;
    IntrusivePtr<gfx::Framebuffer> _framebuffer;
    std::unique_ptr<ShadowCasterQueue> _additiveShadowQueue;
    gfx::Rect _renderArea;
};

} // namespace ks::pipeline
