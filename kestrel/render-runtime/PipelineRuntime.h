/*
 * Holds no state and no behaviour: apart from the destructor, each operation is pure virtual, so a
 * concrete pipeline has to supply them all. A caller activates it with a swapchain and renders
 * lists of cameras through it, while macros, shared descriptors and scene data are reached through
 * the accessors.
 */
#pragma once

#include "kestrel/render-runtime/Macros.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ks {
namespace gfx {
// Names alone are enough because these types appear below only as pointers; code that uses their
// members includes the full headers.
class CommandBuffer;
class DescriptorSet;
class DescriptorSetLayout;
class Device;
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
    // Virtual so that deleting through this interface runs the concrete pipeline's destructor.
    virtual ~PipelineRuntime() = default;

    virtual bool activate(gfx::Swapchain* swapchain) = 0;
    // An exception leaving an implementation would end the program, so failure has to be reported
    // through the result.
    virtual bool destroy() noexcept = 0;
    virtual void render(const std::vector<scene::Camera*>& cameras) = 0;
    virtual gfx::Device* getDevice() const = 0;
    // Hands out the record itself: a caller can change entries without going through the setMacro
    // functions.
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
    // Returns a reference, so an implementation needs a string that outlives the call even for a
    // name it does not know.
    virtual const std::string& getMacroString(const std::string& name) const = 0;
    virtual int32_t getMacroInt(const std::string& name) const = 0;
    virtual bool getMacroBool(const std::string& name) const = 0;
    virtual void setMacroString(const std::string& name, const std::string& value) = 0;
    virtual void setMacroInt(const std::string& name, int32_t value) = 0;
    virtual void setMacroBool(const std::string& name, bool value) = 0;
    virtual void onGlobalPipelineStateChanged() = 0;
    // The argument's type picks the overload: 1 goes here, true goes to the next one. A string
    // literal would silently convert to bool, and an unsigned or float argument is ambiguous.
    virtual void setValue(const std::string& name, int32_t value) = 0;
    virtual void setValue(const std::string& name, bool value) = 0;
    virtual bool isOcclusionQueryEnabled() const = 0;
    virtual void resetRenderQueue(bool reset) = 0;
    virtual bool isRenderQueueReset() const = 0;
};

} // namespace ks::render
