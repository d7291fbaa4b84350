#pragma once

#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphUtils.h"

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXDef-common.h"
#include "kestrel/renderer/core/ProgramUtils.h"

#include <boost/container/pmr/unsynchronized_pool_resource.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ks::gfx {
class PipelineState;
class Shader;
} // namespace ks::gfx

namespace ks::render {

// Orders pmr and standard strings alike, so lookups by a caller's std::string allocate nothing.
struct NameLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
        return std::string_view(a.data(), a.size()) < std::string_view(b.data(), b.size());
    }
};

// The shader description's stages, attributes, name and hash are rewritten per variant;
// blockSizes has one entry per shaderInfo.blocks entry.
#define KS_PROGRAM_INFO_FIELDS(A, V)                  \
    V(programInfo, IProgramInfo)                      \
    V(shaderInfo, gfx::ShaderInfo)                    \
    A(attributes, ksstd::pmr::vector<gfx::Attribute>) \
    V(blockSizes, std::vector<int32_t>)               \
    V(handleMap, HandleMap)
// A program registered in one phase: its template and the shader description its variants use.
struct ProgramInfo {
    using HandleMap = std::unordered_map<std::string, uint32_t>;

    KS_RECORD_DECLARE(ProgramInfo, KS_PROGRAM_INFO_FIELDS, COPY)
    ProgramInfo(IProgramInfo programInfo, gfx::ShaderInfo shaderInfo,
                ksstd::pmr::vector<gfx::Attribute> attributes, std::vector<int32_t> blockSizes,
                std::unordered_map<std::string, uint32_t> handleMap,
                const allocator_type& alloc = {});
};

// A compiled variant: its shader and, once a compute dispatch asked, its pipeline state.
class NativeProgramProxy final : public ProgramProxy {
public:
    explicit NativeProgramProxy(IntrusivePtr<gfx::Shader> shader);
    ~NativeProgramProxy() override;

    const std::string& getName() const override;
    gfx::Shader* getShader() const override { return shader.get(); }

    IntrusivePtr<gfx::Shader> shader;
    IntrusivePtr<gfx::PipelineState> pipelineState;
};

#define KS_PROGRAM_GROUP_FIELDS(A, V)                                       \
    A(programs, ksstd::pmr::map<ksstd::pmr::string, ProgramInfo, NameLess>) \
    A(variants, ksstd::pmr::flat_map<ksstd::pmr::string, IntrusivePtr<ProgramProxy>, NameLess>)
struct ProgramGroup {
    KS_MOVE_RECORD(ProgramGroup, KS_PROGRAM_GROUP_FIELDS)
};
#undef KS_PROGRAM_GROUP_FIELDS

// The render graph's program library: owns the layout graph loaded from the archive, registers
// the programs of loaded effects per phase and serves their layouts and shader variants. Made by
// the factory, owned by the rendering module; main thread only.
class NativeProgramLibrary final : public ProgramLibrary {
public:
    using allocator_type = PmrAllocator;

    explicit NativeProgramLibrary(const allocator_type& alloc = {});
    ~NativeProgramLibrary() override;
    NativeProgramLibrary(const NativeProgramLibrary&) = delete;
    NativeProgramLibrary& operator=(const NativeProgramLibrary&) = delete;

    allocator_type get_allocator() const { return layoutGraph.get_allocator(); }

    // Runs after the layout graph has been loaded: makes every set and phase layout.
    void init(gfx::Device* device);
    void setPipeline(PipelineRuntime* pipeline) { this->pipeline = pipeline; }

    void addEffect(const EffectAsset* effectAsset) override;
    void precompileEffect(gfx::Device* device, EffectAsset* effectAsset) override;
    std::string getKey(uint32_t phaseID, const std::string& programName,
                       const MacroRecord& defines) const override;
    gfx::PipelineLayout* getPipelineLayout(gfx::Device* device, uint32_t phaseID,
                                           const std::string& programName) override;
    gfx::DescriptorSetLayout* getMaterialDescriptorSetLayout(
        gfx::Device* device, uint32_t phaseID, const std::string& programName) override;
    gfx::DescriptorSetLayout* getLocalDescriptorSetLayout(gfx::Device* device, uint32_t phaseID,
                                                          const std::string& programName) override;
    const IProgramInfo& getProgramInfo(uint32_t phaseID,
                                       const std::string& programName) const override;
    const gfx::ShaderInfo& getShaderInfo(uint32_t phaseID,
                                         const std::string& programName) const override;
    ProgramProxy* getProgramVariant(gfx::Device* device, uint32_t phaseID, const std::string& name,
                                    MacroRecord& defines,
                                    const std::string* key = nullptr) override;
    gfx::PipelineState* getComputePipelineState(gfx::Device* device, uint32_t phaseID,
                                                const std::string& name, MacroRecord& defines,
                                                const std::string* key = nullptr) override;
    const std::vector<int32_t>& getBlockSizes(uint32_t phaseID,
                                              const std::string& programName) const override;
    const std::unordered_map<std::string, uint32_t>& getHandleMap(
        uint32_t phaseID, const std::string& programName) const override;
    uint32_t getProgramID(uint32_t phaseID, const std::string& programName) override;
    uint32_t getDescriptorNameID(const std::string& name) override;
    std::string_view getDescriptorName(uint32_t nameID) override;

    // The engine's built-in local set as layout data: one block per binding of the local set
    // description, named by the binding's first block, sampler texture or storage image.
    static void buildBuiltinLocalLayoutData(LayoutGraph& g, SetLayoutRecord& data,
                                            ksstd::pmr::memory_resource* scratch);

    LayoutGraph layoutGraph;
    ksstd::pmr::flat_map<uint32_t, ProgramGroup> phasePrograms;
    boost::container::pmr::unsynchronized_pool_resource scratchPool;
    SetLayoutRecord builtinLocalLayoutData;
    IntrusivePtr<gfx::DescriptorSetLayout> builtinLocalSetLayout;
    IntrusivePtr<gfx::DescriptorSetLayout> emptySetLayout;
    IntrusivePtr<gfx::PipelineLayout> emptyPipelineLayout;
    PipelineRuntime* pipeline{nullptr}; // not owned
    gfx::Device* device{nullptr};       // not owned

private:
    const ProgramInfo& programAt(uint32_t phaseID, const std::string& programName) const;
    // The gfx layout of the program's set at that rate, made on first request; null when the
    // program or the set is absent.
    gfx::DescriptorSetLayout* programSetLayout(gfx::Device* device, uint32_t phaseID,
                                               const std::string& programName, UpdateRate rate);
};

// Gives every " uniform " and " buffer " declaration of a GLSL source a layout qualifier with
// the set and binding of the resource of that name in the description (set 0, binding 0 for a
// name it lacks). A declaration without an end, or a qualifier without ')', stays as it is.
void patchShaderBindings(const gfx::ShaderInfo& shaderInfo, std::string& source,
                         ksstd::pmr::memory_resource* scratch);

} // namespace ks::render
