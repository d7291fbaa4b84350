#pragma once

#include "kestrel/assets/Asset.h"
#include "kestrel/assets/EffectAsset.h"
#include "kestrel/foundation/IntrusivePtr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ks {
namespace gfx {
class CommandBuffer;
class DescriptorSet;
class DescriptorSetLayout;
class Device;
class Swapchain;
} // namespace gfx
namespace render {
class PipelineRuntime;
} // namespace render
namespace scene {
class Camera;
class Model;
} // namespace scene
} // namespace ks

namespace ks::pipeline {

class GlobalDSManager;
class PipelineSceneData;

// The classic flow/stage render pipeline (an asset). So far the data the render root reads
// through its bridge; flows and stages come with the classic pipeline. Main thread only.
class RenderPipeline : public Asset {
public:
    RenderPipeline();
    ~RenderPipeline() override;

    // Prepares the flows for the swapchain of the main window.
    virtual bool activate(gfx::Swapchain* swapchain);
    // Releases the flows and resources; the Asset's destroy stays the object's own.
    virtual bool destroy() override;
    virtual void render(const std::vector<scene::Camera*>& cameras);
    // Re-creates what depends on the global pipeline macros.
    virtual void onGlobalPipelineStateChanged() {}

    gfx::Device* getDevice() const { return _device; }
    MacroRecord& getMacros() { return _macros; }
    GlobalDSManager* getGlobalDSManager() const { return _globalDSManager.get(); }
    gfx::DescriptorSetLayout* getDescriptorSetLayout() const;
    gfx::DescriptorSet* getDescriptorSet() const { return _descriptorSet; }
    std::vector<gfx::CommandBuffer*>& getCommandBuffers() { return _commandBuffers; }
    PipelineSceneData* getPipelineSceneData() const { return _pipelineSceneData.get(); }
    std::string& getConstantMacros() { return _constantMacros; }
    scene::Model* getProfiler() const { return _profiler.get(); }
    // The new model is referenced before the old one is let go: the same model stays alive.
    void setProfiler(scene::Model* profiler);
    float getShadingScale() const;
    void setShadingScale(float scale);

    void resetRenderQueue(bool reset) { _resetRenderQueue = reset; }
    bool isRenderQueueReset() const { return _resetRenderQueue; }
    bool isOcclusionQueryEnabled() const { return _occlusionQueryEnabled; }
    void setOcclusionQueryEnabled(bool enabled) { _occlusionQueryEnabled = enabled; }

    render::PipelineRuntime* getPipelineRuntime() const { return _pipelineRuntime; }
    void setPipelineRuntime(render::PipelineRuntime* runtime) { _pipelineRuntime = runtime; }

    bool clusterEnabled{false};
    bool bloomEnabled{false};

protected:
    gfx::Device* _device{nullptr};
    MacroRecord _macros;
    std::unique_ptr<GlobalDSManager> _globalDSManager;
    gfx::DescriptorSet* _descriptorSet{nullptr};
    std::vector<gfx::CommandBuffer*> _commandBuffers;
    IntrusivePtr<PipelineSceneData> _pipelineSceneData;
    std::string _constantMacros;
    IntrusivePtr<scene::Model> _profiler;
    bool _occlusionQueryEnabled{false};
    bool _resetRenderQueue{true};
    render::PipelineRuntime* _pipelineRuntime{nullptr}; // the bridge that wraps this pipeline
};

} // namespace ks::pipeline
