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
class Model;
class Pass;
class SubModel;
} // namespace ks::scene

namespace ks::pipeline {

class RenderInstancedQueue;
class RenderPipeline;

// Projects the scene's shadow casters onto the planar-shadow plane: their "planar-shadow"
// passes, or the shadows' own planar material for sub-models without one. Main thread only.
class PlanarShadowQueue final {
public:
    explicit PlanarShadowQueue(RenderPipeline* pipeline);
    ~PlanarShadowQueue();
    PlanarShadowQueue(const PlanarShadowQueue&) = delete;
    PlanarShadowQueue& operator=(const PlanarShadowQueue&) = delete;

    void gatherShadowPasses(scene::Camera* camera, gfx::CommandBuffer* cmdBuffer);
    void recordCommandBuffer(gfx::Device* device, gfx::RenderPass* renderPass,
                             gfx::CommandBuffer* cmdBuffer, uint32_t subpassID = 0);
    // Forgets the pipeline, deletes the instanced queue and empties the lists.
    void clear();
    void destroy();

    const std::vector<scene::Model*>& getCastModels() const { return _castModels; }
    const std::vector<scene::SubModel*>& getSubModels() const { return _subModels; }
    const std::vector<gfx::Shader*>& getShaders() const { return _shaders; }
    const std::vector<scene::Pass*>& getPasses() const { return _passes; }
    RenderInstancedQueue* getInstancedQueue() const { return _instancedQueue.get(); }

private:
    bool planarShadowsOn() const;

    RenderPipeline* _pipeline{nullptr}; // not owned
    IntrusivePtr<RenderInstancedQueue> _instancedQueue;
    uint32_t _phaseID{0};
    std::vector<scene::Model*> _castModels;
    std::vector<scene::SubModel*> _subModels;
    std::vector<gfx::Shader*> _shaders;
    std::vector<scene::Pass*> _passes;
};

} // namespace ks::pipeline
