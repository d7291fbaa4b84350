#pragma once

#include <cstdint>

namespace ks::gfx {
class RenderPass;
} // namespace ks::gfx

namespace ks::scene {
class Camera;
} // namespace ks::scene

namespace ks::pipeline {

class RenderPipeline;

// Draws the 2D batches of a camera's scene with their "default" passes on the pipeline's first
// command buffer. Made with its stage and activated with it. Main thread only.
class UIPhase final {
public:
    void activate(RenderPipeline* pipeline);
    void render(scene::Camera* camera, gfx::RenderPass* renderPass);

private:
    RenderPipeline* _pipeline{nullptr}; // not owned
    uint32_t _phaseID{0};
};

} // namespace ks::pipeline
