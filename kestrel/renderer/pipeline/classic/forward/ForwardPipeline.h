#pragma once

#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"

#include <cstdint>
#include <vector>

namespace ks::gfx {
class Buffer;
class CommandBuffer;
class RenderPass;
class Swapchain;
} // namespace ks::gfx

namespace ks::scene {
class Camera;
class Light;
class Model;
} // namespace ks::scene

namespace ks::pipeline {

// The forward-shading classic pipeline: shadow maps, reflection probes, then one forward pass
// per camera, presented into the camera's window. Made by scripts, driven by the render root.
// Main thread only.
class ForwardPipeline : public RenderPipeline {
public:
    ForwardPipeline();
    ~ForwardPipeline() override;

    // With no flows given: ShadowFlow, ReflectionProbeFlow and ForwardFlow, in that order.
    bool initialize(const RenderPipelineInfo& info) override;
    bool activate(gfx::Swapchain* swapchain) override;
    void render(const std::vector<scene::Camera*>& cameras) override;
    bool destroy() override;

    // Lists scripts read; the pipeline itself never fills them.
    std::vector<const scene::Light*>& getValidLights() { return _validLights; }
    std::vector<gfx::Buffer*>& getLightBuffers() { return _lightBuffers; }
    std::vector<uint32_t>& getLightIndexOffsets() { return _lightIndexOffsets; }
    std::vector<uint32_t>& getLightIndices() { return _lightIndices; }
    gfx::Buffer* getQuadIndexBuffer() const { return _quadIB.get(); }

private:
    bool activeRenderer(gfx::Swapchain* swapchain);

    std::vector<const scene::Light*> _validLights;
    std::vector<gfx::Buffer*> _lightBuffers;
    std::vector<uint32_t> _lightIndexOffsets;
    std::vector<uint32_t> _lightIndices;
    std::unordered_map<uint32_t, IntrusivePtr<gfx::RenderPass>> _renderPasses;
};

// Remembers, process-wide, the last camera of the list whose window has a swapchain (null
// when none has): only that camera draws the profiler. Both classic pipelines call it once
// per render.
void chooseProfilerCamera(const std::vector<scene::Camera*>& cameras);

// Draws the profiler model's first sub-model with the window's full viewport, when the model
// is set and enabled and the camera is the chosen one.
void drawProfilerModel(gfx::RenderPass* renderPass, gfx::CommandBuffer* cmdBuffer,
                       scene::Model* profiler, const scene::Camera* camera);

} // namespace ks::pipeline
