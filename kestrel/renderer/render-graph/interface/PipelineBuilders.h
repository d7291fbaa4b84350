#pragma once

#include <cstdint>
#include <vector>

namespace ks::scene {
class Camera;
class RenderWindow;
} // namespace ks::scene

// The interfaces of a script-side pipeline description and of one of its pass builders. The
// engine implements neither and never calls them; scripts see their classes. The operations
// keep this order: it is the script binding's slot order.
namespace ks::render {

class BasicPipeline;

class PipelinePassBuilder {
public:
    PipelinePassBuilder() noexcept = default;
    PipelinePassBuilder(const PipelinePassBuilder&) = delete;
    PipelinePassBuilder& operator=(const PipelinePassBuilder&) = delete;
    virtual ~PipelinePassBuilder() noexcept = default;

    virtual uint32_t getConfigOrder() const = 0;
    virtual uint32_t getRenderOrder() const = 0;
};

class PipelineBuilder {
public:
    PipelineBuilder() noexcept = default;
    PipelineBuilder(const PipelineBuilder&) = delete;
    PipelineBuilder& operator=(const PipelineBuilder&) = delete;
    virtual ~PipelineBuilder() noexcept = default;

    virtual void windowResize(BasicPipeline* pipeline, scene::RenderWindow* window,
                              scene::Camera* camera, uint32_t width, uint32_t height) = 0;
    virtual void setup(const std::vector<scene::Camera*>& cameras, BasicPipeline* pipeline) = 0;
    virtual void onGlobalPipelineStateChanged() = 0;
};

} // namespace ks::render
