#pragma once

#include "kestrel/assets/EffectAsset.h"

#include "kestrel/foundation/RefCounted.h"
#include "kestrel/renderer/runtime/ProgramLibrary.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ks {
class EffectAsset;
struct IProgramInfo;
namespace gfx {
class CommandBuffer;
class DescriptorSet;
class DescriptorSetLayout;
class Device;
class PipelineLayout;
class PipelineState;
class Shader;
struct ShaderInfo;
class Swapchain;
} // namespace gfx
namespace pipeline {
class GeometryRenderer;
class GlobalDSManager;
class PipelineSceneData;
} // namespace pipeline
namespace scene {
class Camera;
class Model;
} // namespace scene
} // namespace ks

namespace ks::render {

// The one interface through which the render root drives the active pipeline: the render
// graph's native pipeline, or the classic pipeline behind the root's bridge. Main thread only.
class PipelineRuntime {
public:
    virtual ~PipelineRuntime() = default;

    virtual bool activate(gfx::Swapchain* swapchain) = 0;
    virtual bool destroy() noexcept = 0;
    virtual void render(const std::vector<scene::Camera*>& cameras) = 0;
    virtual gfx::Device* getDevice() const = 0;
    virtual MacroRecord& getMacros() = 0;
    virtual pipeline::GlobalDSManager* getGlobalDSManager() const = 0;
    virtual gfx::DescriptorSetLayout* getDescriptorSetLayout() const = 0;
    virtual gfx::DescriptorSet* getDescriptorSet() const = 0;
    virtual std::vector<gfx::CommandBuffer*>& getCommandBuffers() = 0;
    virtual pipeline::PipelineSceneData* getPipelineSceneData() const = 0;
    virtual const std::string& getConstantMacros() const = 0;
    virtual scene::Model* getProfiler() const = 0;
    virtual void setProfiler(scene::Model* profiler) = 0;
    virtual pipeline::GeometryRenderer* getGeometryRenderer() const = 0;
    virtual float getShadingScale() const = 0;
    virtual void setShadingScale(float scale) = 0;
    virtual const std::string& getMacroString(const std::string& name) const = 0;
    virtual int32_t getMacroInt(const std::string& name) const = 0;
    virtual bool getMacroBool(const std::string& name) const = 0;
    virtual void setMacroString(const std::string& name, const std::string& value) = 0;
    virtual void setMacroInt(const std::string& name, int32_t value) = 0;
    virtual void setMacroBool(const std::string& name, bool value) = 0;
    virtual void onGlobalPipelineStateChanged() = 0;
    virtual void setValue(const std::string& name, int32_t value) = 0;
    virtual void setValue(const std::string& name, bool value) = 0;
    virtual bool isOcclusionQueryEnabled() const = 0;
    virtual void resetRenderQueue(bool reset) = 0;
    virtual bool isRenderQueueReset() const = 0;
};

class RenderingModule;

// The script-visible factory of the render-graph path. Holds nothing: scripts may make an
// instance, every operation is static and works on the current render core's factory state
// (`ks::RenderCore`, which keeps the modules and pipelines for its device).
class Factory {
public:
    Factory() noexcept = default;

    // Builds the program library, loads the layout-graph archive into it and initialises it;
    // the new module becomes the current one. Null, with a log line, for a missing device, no
    // render core or a damaged archive (the earlier module then stays). The factory owns every
    // module it makes: an earlier one lives on until deleteAll.
    static RenderingModule* init(gfx::Device* device, const std::vector<uint8_t>& bytes);

    // Releases a module's program library and clears the current module and pipeline
    // pointers; deletes neither (deleteAll does). Null or a module of another kind changes
    // nothing.
    static void destroy(RenderingModule* module);

    // The render-graph pipeline, made on first call after init; null, with a log line, without
    // an initialised module. The factory owns it; the root only points at it.
    static PipelineRuntime* createPipeline();

    // Makes the module the global one and takes it over, deleting the earlier global module
    // (test hook).
    static void setRenderingModule(RenderingModule* module);

    // Destroys and deletes every pipeline and module the factory made or took, as the render
    // core does when its device goes (after the script engine's clean-up).
    static void deleteAll();
    // Modules and pipelines the factory holds (for tests).
    static size_t ownedCount();
};

} // namespace ks::render
