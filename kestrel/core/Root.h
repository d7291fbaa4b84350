#pragma once

namespace ks {

namespace gfx {
class Device;
}
namespace render {
class PipelineRuntime;
}

// The process-wide render root: scripts create it once with the graphics device and give it a
// render pipeline. So far it holds only the device and the pipeline. Main thread only.
class Root final {
public:
    // Null before construction and after destruction.
    static Root* getInstance() { return instance; }

    explicit Root(gfx::Device* device);
    ~Root();
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

    gfx::Device* getDevice() const { return _device; }
    void setDevice(gfx::Device* device) { _device = device; }
    // The active pipeline; null until scripts set one.
    render::PipelineRuntime* getPipeline() const { return _pipelineRuntime; }

private:
    static Root* instance;

    gfx::Device* _device{nullptr}; // not owned
    render::PipelineRuntime* _pipelineRuntime{nullptr};
};

} // namespace ks
