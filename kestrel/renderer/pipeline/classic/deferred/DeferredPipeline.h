#pragma once

#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ks::scene {
class Light;
} // namespace ks::scene

namespace ks::pipeline {

class ClusterLightCulling;

// The classic pipeline that shades opaque geometry in two steps: a G-buffer pass, then a
// full-screen lighting pass as the next subpass; transparent objects, reflections, bloom and
// post-processing follow. Its default flows are the shadow flow and the main flow. Main
// thread only.
class DeferredPipeline : public RenderPipeline {
public:
    DeferredPipeline();
    ~DeferredPipeline() override;

    bool destroy() override;
    bool activate(gfx::Swapchain* swapchain) override;
    bool initialize(const RenderPipelineInfo& info) override;
    void render(const std::vector<scene::Camera*>& cameras) override;
    void onGlobalPipelineStateChanged() override;

    // Visible to scripts; nothing in this class fills them.
    gfx::Buffer* getLightsUBO() const { return _lightsUBO; }
    const std::vector<scene::Light*>& getValidLights() const { return _validLights; }
    const std::vector<gfx::Buffer*>& getLightBuffers() const { return _lightBuffers; }
    const std::vector<uint32_t>& getLightIndexOffsets() const { return _lightIndexOffsets; }
    const std::vector<uint32_t>& getLightIndices() const { return _lightIndices; }

    gfx::Buffer* getQuadIndexBuffer() const { return _quadIB.get(); }
    // Made by activation only when clustered lighting is on.
    ClusterLightCulling* getClusterLightCulling() const { return _clusterLightCulling.get(); }

private:
    bool activeRenderer(gfx::Swapchain* swapchain);

    gfx::Buffer* _lightsUBO{nullptr};
    std::vector<scene::Light*> _validLights;
    std::vector<gfx::Buffer*> _lightBuffers;
    std::vector<uint32_t> _lightIndexOffsets;
    std::vector<uint32_t> _lightIndices;
    std::unique_ptr<ClusterLightCulling> _clusterLightCulling;
};

} // namespace ks::pipeline
