/*
 * Splits shadow drawing into two steps: gatherLightPasses refills the queue for one light, and
 * recordCommandBuffer draws what it holds.
 */
#pragma once

#include "kestrel/foundation/IntrusivePtr.h"

#include <cstdint>
#include <vector>

namespace ks::gfx {
class CommandBuffer;
class Device;
class RenderPass;
class Shader;
} // namespace ks::gfx

namespace ks::scene {
class Camera;
class Light;
class Model;
class Pass;
class SubModel;
} // namespace ks::scene

namespace ks::pipeline {

class RenderInstancedQueue;
class RenderPipeline;

// Draws the shadow casters of one light (and one cascade) into its shadow map with their first
// "shadow-caster" pass. Main thread only.
class ShadowCasterQueue final {
public:
    explicit ShadowCasterQueue(RenderPipeline* pipeline);
    ~ShadowCasterQueue();
    ShadowCasterQueue(const ShadowCasterQueue&) = delete;
    ShadowCasterQueue& operator=(const ShadowCasterQueue&) = delete;

    // Replaces whatever the queue held. level matters just for a directional light without a fixed
    // area.
    void gatherLightPasses(scene::Camera* camera, const scene::Light* light,
                           gfx::CommandBuffer* cmdBuffer, uint32_t level = 0);
    void add(scene::Model* model);
    void recordCommandBuffer(gfx::Device* device, gfx::RenderPass* renderPass,
                             gfx::CommandBuffer* cmdBuffer);
    void clear();
    void destroy();

    const std::vector<scene::SubModel*>& getSubModels() const { return _subModels; }
    const std::vector<scene::Pass*>& getPasses() const { return _passes; }
    const std::vector<gfx::Shader*>& getShaders() const { return _shaders; }
    RenderInstancedQueue* getInstancedQueue() const { return _instancedQueue.get(); }

private:
    RenderPipeline* _pipeline{nullptr}; // not owned
    // One draw is the same index in all three vectors. The pointers are not owned, so models must
    // outlive the recording.
    std::vector<scene::SubModel*> _subModels;
    std::vector<scene::Pass*> _passes;
    std::vector<gfx::Shader*> _shaders;
    // Null between destroy and the next gatherLightPasses; code that uses it checks first.
    IntrusivePtr<RenderInstancedQueue> _instancedQueue;
    // A pass is taken when its phase equals this value, not when it merely shares bits.
    uint32_t _phaseID{0};
};

} // namespace ks::pipeline
