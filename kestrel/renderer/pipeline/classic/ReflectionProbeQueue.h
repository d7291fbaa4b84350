#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/render-runtime/Macros.h"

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
class ReflectionProbe;
class SubModel;
} // namespace ks::scene

namespace ks::pipeline {

class RenderInstancedQueue;
class RenderPipeline;

// What a reflection probe's bake draws: the baked models' "reflect-map" passes, or their
// "default" passes recompiled to write RGBE colour for the duration of the bake. Recording
// gives every recompiled sub-model its earlier macro patches back. Main thread only.
class ReflectionProbeQueue final {
public:
    explicit ReflectionProbeQueue(RenderPipeline* pipeline);
    ~ReflectionProbeQueue();
    ReflectionProbeQueue(const ReflectionProbeQueue&) = delete;
    ReflectionProbeQueue& operator=(const ReflectionProbeQueue&) = delete;

    // A null probe leaves the lists as they are.
    void gatherRenderObjects(const scene::Camera* camera, gfx::CommandBuffer* cmdBuffer,
                             const scene::ReflectionProbe* probe);
    void addRenderObject(scene::Model* model);
    void recordCommandBuffer(gfx::Device* device, gfx::RenderPass* renderPass,
                             gfx::CommandBuffer* cmdBuffer);
    // Gives every sub-model patched for the bake the patch list it had before.
    void resetMacro();
    void clear();

    const std::vector<scene::SubModel*>& getSubModels() const { return _subModels; }
    const std::vector<gfx::Shader*>& getShaders() const { return _shaders; }
    const std::vector<scene::Pass*>& getPasses() const { return _passes; }
    RenderInstancedQueue* getInstancedQueue() const { return _instancedQueue.get(); }

private:
    void addPass(scene::SubModel* subModel, uint32_t passIndex);

    RenderPipeline* _pipeline{nullptr}; // not owned
    std::vector<scene::SubModel*> _subModels;
    std::vector<gfx::Shader*> _shaders;
    std::vector<scene::Pass*> _passes;
    IntrusivePtr<RenderInstancedQueue> _instancedQueue;
    uint32_t _phaseID{0};
    uint32_t _phaseReflectMapID{0};
    // Each patched sub-model with the patches it had before, in patching order.
    struct Patched {
        IntrusivePtr<scene::SubModel> subModel;
        std::vector<scene::IMacroPatch> before;
    };
    std::vector<Patched> _patched;
    std::vector<scene::IMacroPatch> _patches; // scratch
};

} // namespace ks::pipeline
