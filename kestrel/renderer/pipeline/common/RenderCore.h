#pragma once

#include <memory>

namespace ks::gfx {
class Device;
} // namespace ks::gfx
namespace ks::framegraph {
struct DeviceObjectPools;
} // namespace ks::framegraph
namespace ks::pipeline {
class PipelineStateCache;
} // namespace ks::pipeline
namespace ks::render {
struct FactoryState;
} // namespace ks::render

namespace ks {

// Owns what the render core keeps for one device between frames: the pipeline-state cache,
// the frame graph's device-object pools with the present names, and the render graph's modules
// and pipelines (the factory's). The device's owner makes it right after the device and deletes
// it right before the device goes (the engine in init and destroy); the render core reaches the
// newest one alive as it reaches the device, and the pipelines hand its pools to their graphs.
// Defined with the render root, where every member is complete. Main thread only.
class RenderCore final {
public:
    // Null while none is alive.
    static RenderCore* getInstance() { return instance; }

    explicit RenderCore(gfx::Device* device);
    ~RenderCore(); // destroy()
    RenderCore(const RenderCore&) = delete;
    RenderCore& operator=(const RenderCore&) = delete;

    // Lets go of every device object it holds, in one order: the render graph's pipelines and
    // modules (they still draw with the rest), the frame graph's pooled objects, the cached
    // pipeline states. The members stay, empty, until deletion; a second call finds nothing.
    void destroy();

    gfx::Device* getDevice() const { return _device; }
    pipeline::PipelineStateCache& getPipelineStates() const { return *_pipelineStates; }
    framegraph::DeviceObjectPools& getFrameGraphPools() const { return *_frameGraphPools; }
    render::FactoryState& getFactoryState() const { return *_factoryState; }

private:
    static RenderCore* instance;

    gfx::Device* _device{nullptr}; // not owned: it goes after this
    std::unique_ptr<render::FactoryState> _factoryState;
    std::unique_ptr<framegraph::DeviceObjectPools> _frameGraphPools;
    std::unique_ptr<pipeline::PipelineStateCache> _pipelineStates;
};

} // namespace ks
