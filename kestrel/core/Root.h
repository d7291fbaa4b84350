#pragma once

#include "kestrel/foundation/IntrusivePtr.h"

#include <memory>
#include <vector>

namespace ks {

namespace gfx {
class Device;
} // namespace gfx
namespace pipeline {
class RenderPipeline;
} // namespace pipeline
namespace render {
class PipelineRuntime;
} // namespace render
namespace scene {
class RenderWindow;
struct IRenderWindowInfo;
} // namespace scene

// The process-wide render root: scripts create it once with the graphics device and give it a
// render pipeline. So far it holds only the device and the pipeline; it has no windows yet, so
// the main window is null. Main thread only.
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
    render::PipelineRuntime* getPipeline() const { return _pipelineRuntime.get(); }
    // Makes a classic pipeline the active one, behind the bridge, and activates it; on failure
    // nothing is active. So far there are no windows, so it activates without a swapchain.
    bool setRenderPipeline(pipeline::RenderPipeline* rppl);
    // The default window of cameras; null while the root makes no windows.
    scene::RenderWindow* getMainWindow() const { return _mainWindow; }

    // Made on the root's device and kept in `windows` even when its initialisation fails; the
    // caller keeps a plain pointer.
    scene::RenderWindow* createWindow(const scene::IRenderWindowInfo& info);
    // Destroys and drops a window the root holds; any other pointer changes nothing.
    void destroyWindow(scene::RenderWindow* window);
    void destroyWindows();
    const std::vector<IntrusivePtr<scene::RenderWindow>>& getWindows() const { return _windows; }

private:
    static Root* instance;

    gfx::Device* _device{nullptr}; // not owned
    scene::RenderWindow* _mainWindow{nullptr};
    std::vector<IntrusivePtr<scene::RenderWindow>> _windows;
    IntrusivePtr<pipeline::RenderPipeline> _classicPipeline;
    std::unique_ptr<render::PipelineRuntime> _pipelineRuntime;
};

// Wraps a classic pipeline in the interface the root drives; the bridge does not own it.
std::unique_ptr<render::PipelineRuntime> createRenderPipelineBridge(
    pipeline::RenderPipeline* pipeline);

} // namespace ks
