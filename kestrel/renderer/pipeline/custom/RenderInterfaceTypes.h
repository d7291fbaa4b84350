#pragma once

#include "kestrel/assets/EffectAsset.h"

#include "kestrel/foundation/RefCounted.h"
#include "kestrel/renderer/runtime/PipelineRuntime.h"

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
class DescriptorSetLayout;
class Device;
class PipelineLayout;
class PipelineState;
class Shader;
struct ShaderInfo;
} // namespace gfx
} // namespace ks

namespace ks::render {

// One compiled variant of a program in the render graph's library.
class ProgramProxy : public RefCounted {
public:
    virtual const std::string& getName() const = 0;
    virtual gfx::Shader* getShader() const = 0;
};

// The render graph's program library: serves shader variants per render phase. The rendering
// module owns it. Lookups of unknown phases or programs may throw; callers at the edge of the
// engine catch them. The operations keep this order: it is the library's slot order.
class ProgramLibrary {
public:
    virtual ~ProgramLibrary() = default;

    // Registers the effect's programs for the passes, subpasses and phases its passes name.
    virtual void addEffect(const EffectAsset* effectAsset) = 0;
    virtual void precompileEffect(gfx::Device* device, EffectAsset* effectAsset) = 0;
    virtual std::string getKey(uint32_t phaseID, const std::string& programName,
                               const MacroRecord& defines) const = 0;
    virtual gfx::PipelineLayout* getPipelineLayout(gfx::Device* device, uint32_t phaseID,
                                                   const std::string& programName) = 0;
    virtual gfx::DescriptorSetLayout* getMaterialDescriptorSetLayout(
        gfx::Device* device, uint32_t phaseID, const std::string& programName) = 0;
    virtual gfx::DescriptorSetLayout* getLocalDescriptorSetLayout(
        gfx::Device* device, uint32_t phaseID, const std::string& programName) = 0;
    virtual const IProgramInfo& getProgramInfo(uint32_t phaseID,
                                               const std::string& programName) const = 0;
    virtual const gfx::ShaderInfo& getShaderInfo(uint32_t phaseID,
                                                 const std::string& programName) const = 0;
    // The variant for the macros (the pipeline's macros merged in); null when none compiles.
    virtual ProgramProxy* getProgramVariant(gfx::Device* device, uint32_t phaseID,
                                            const std::string& name, MacroRecord& defines,
                                            const std::string* key = nullptr) = 0;
    virtual gfx::PipelineState* getComputePipelineState(gfx::Device* device, uint32_t phaseID,
                                                        const std::string& name,
                                                        MacroRecord& defines,
                                                        const std::string* key = nullptr) = 0;
    virtual const std::vector<int32_t>& getBlockSizes(uint32_t phaseID,
                                                      const std::string& programName) const = 0;
    virtual const std::unordered_map<std::string, uint32_t>& getHandleMap(
        uint32_t phaseID, const std::string& programName) const = 0;
    virtual uint32_t getProgramID(uint32_t phaseID, const std::string& programName) = 0;
    virtual uint32_t getDescriptorNameID(const std::string& name) = 0;
    // Out of range (throws) for an id past the name list.
    virtual std::string_view getDescriptorName(uint32_t nameID) = 0;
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
