#pragma once

#include <cstdint>
#include <optional>

namespace ks {
namespace gfx {
class Device;
} // namespace gfx
namespace pipeline {
class DebugView;
} // namespace pipeline
} // namespace ks

namespace ks::render {

class PipelineRuntime;

// What the rooms below the render root read of it: the device, the active pipeline (its
// macros), the active scene data's HDR flag, cascade support and shadow type, the frame times
// and the debug view. The root implements it, so the assets, the scene and the pipelines reach
// these values without the root's header. Main thread only.
class RenderSettings {
public:
    // The render root's view; null before it is made and after it goes.
    static RenderSettings* current() { return _current; }

    virtual gfx::Device* getDevice() const = 0;
    // The active pipeline; null until one is set.
    virtual PipelineRuntime* getPipeline() const = 0;
    // The active pipeline's scene data flags; none without a pipeline with scene data.
    virtual std::optional<bool> isHDR() const = 0;
    virtual std::optional<bool> isCSMSupported() const = 0;
    // The type of the scene data's shadows while they are enabled; none when they are off or
    // there is no scene data.
    virtual std::optional<uint32_t> getShadowType() const = 0;
    virtual float getCumulativeTime() const = 0;
    virtual float getFrameTime() const = 0;
    // The engine's total frame count, as the last frame received it.
    virtual uint32_t getTotalFrames() const = 0;
    virtual pipeline::DebugView* getDebugView() const = 0;
    // A setting that shaders compile against changed: scenes, sky and pipeline follow it.
    virtual void onGlobalPipelineStateChanged() = 0;

protected:
    RenderSettings() = default;
    ~RenderSettings() = default;
    RenderSettings(const RenderSettings&) = delete;
    RenderSettings& operator=(const RenderSettings&) = delete;

    static void setCurrent(RenderSettings* settings) { _current = settings; }

private:
    static inline RenderSettings* _current{nullptr};
};

} // namespace ks::render
