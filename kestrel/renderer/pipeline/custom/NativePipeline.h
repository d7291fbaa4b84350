/*
 * Declares the render graph's implementation of the pipeline interface. Macros, profiler, shading
 * scale and the queue-reset flag are kept in the object, while the device comes from the program
 * library. Services such as the descriptor sets and scene data are answered with null.
 */
#pragma once

#include "kestrel/renderer/pipeline/custom/RenderInterfaceTypes.h"

#include "kestrel/renderer/pipeline/custom/details/Pmr.h"

namespace ks::render {

// A forward declaration is enough for the pointer member; code that uses the library needs its
// full header.
class NativeProgramLibrary;

// The render graph's pipeline. It registers with the program library; rendering through it is
// not available yet, so activating it fails and the root keeps its classic pipeline.
class NativePipeline final : public PipelineRuntime {
public:
    explicit NativePipeline(ksstd::pmr::memory_resource* resource);
    ~NativePipeline() override;

    bool activate(gfx::Swapchain* swapchain) override;
    bool destroy() noexcept override;
    void render(const std::vector<scene::Camera*>& cameras) override;
    gfx::Device* getDevice() const override;
    // Hands out the live map, so edits through the reference are seen at once by the typed
    // getters.
    MacroRecord& getMacros() override { return _macros; }
    // This and the other null getters hold for the object's whole life, so callers must test the
    // result rather than wait for activation to fill it.
    pipeline::GlobalDSManager* getGlobalDSManager() const override { return nullptr; }
    gfx::DescriptorSetLayout* getDescriptorSetLayout() const override { return nullptr; }
    gfx::DescriptorSet* getDescriptorSet() const override { return nullptr; }
    // A mutable reference to the member; no method of this class adds command buffers to it.
    std::vector<gfx::CommandBuffer*>& getCommandBuffers() override { return _commandBuffers; }
    pipeline::PipelineSceneData* getPipelineSceneData() const override { return nullptr; }
    const std::string& getConstantMacros() const override { return _constantMacros; }
    scene::Model* getProfiler() const override { return _profiler; }
    // Keeps the bare pointer without taking ownership; null clears it.
    void setProfiler(scene::Model* profiler) override { _profiler = profiler; }
    pipeline::GeometryRenderer* getGeometryRenderer() const override { return nullptr; }
    float getShadingScale() const override { return _shadingScale; }
    void setShadingScale(float scale) override { _shadingScale = scale; }
    const std::string& getMacroString(const std::string& name) const override;
    int32_t getMacroInt(const std::string& name) const override;
    bool getMacroBool(const std::string& name) const override;
    void setMacroString(const std::string& name, const std::string& value) override;
    void setMacroInt(const std::string& name, int32_t value) override;
    void setMacroBool(const std::string& name, bool value) override;
    void onGlobalPipelineStateChanged() override {}
    // The argument's type picks the overload: 1 is stored as an integer, which getMacroBool then
    // reads as false, while true is stored as a bool.
    void setValue(const std::string& name, int32_t value) override;
    void setValue(const std::string& name, bool value) override;
    bool isOcclusionQueryEnabled() const override { return false; }
    // Only stores the flag, which starts out true; nothing is reset during the call.
    void resetRenderQueue(bool reset) override { _resetRenderQueue = reset; }
    bool isRenderQueueReset() const override { return _resetRenderQueue; }

    // Filled by the constructor, and null if no native module was set then. It does not keep the
    // library alive, so it must not be used after the last shared owner lets go.
    NativeProgramLibrary* programLibrary{nullptr}; // not owned

private:
    ksstd::pmr::memory_resource* _resource;
    MacroRecord _macros;
    std::vector<gfx::CommandBuffer*> _commandBuffers;
    std::string _constantMacros;
    scene::Model* _profiler{nullptr};
    float _shadingScale{1.0F};
    bool _resetRenderQueue{true};
};

} // namespace ks::render
