#pragma once

#include "kestrel/renderer/pipeline/custom/LayoutGraphTypes.h"
#include "kestrel/renderer/pipeline/custom/RenderInterfaceTypes.h"

namespace ks::render {

// The render graph's program library: owns the layout graph loaded from the archive. Program
// lookups are not served yet: they find nothing.
class NativeProgramLibrary final : public ProgramLibrary {
public:
    using allocator_type = PmrAllocator;

    explicit NativeProgramLibrary(const allocator_type& alloc = {});
    ~NativeProgramLibrary() override;

    allocator_type get_allocator() const { return layoutGraph.get_allocator(); }

    // Runs after the layout graph has been loaded.
    void init(gfx::Device* device);
    void setPipeline(PipelineRuntime* pipeline) { this->pipeline = pipeline; }

    void addEffect(const EffectAsset* effectAsset) override;
    const IProgramInfo* getProgramInfo(uint32_t phaseID, const std::string& programName) override;
    const gfx::ShaderInfo* getShaderInfo(uint32_t phaseID, const std::string& programName) override;
    gfx::DescriptorSetLayout* getMaterialDescriptorSetLayout(
        gfx::Device* device, uint32_t phaseID, const std::string& programName) override;
    gfx::DescriptorSetLayout* getLocalDescriptorSetLayout(gfx::Device* device, uint32_t phaseID,
                                                          const std::string& programName) override;
    const std::vector<int32_t>& getBlockSizes(uint32_t phaseID,
                                              const std::string& programName) override;
    const std::unordered_map<std::string, uint32_t>& getHandleMap(
        uint32_t phaseID, const std::string& programName) override;
    ProgramProxy* getProgramVariant(gfx::Device* device, uint32_t phaseID, const std::string& name,
                                    MacroRecord& defines, const std::string* key) override;
    gfx::PipelineLayout* getPipelineLayout(gfx::Device* device, uint32_t phaseID,
                                           const std::string& programName) override;
    std::string getKey(uint32_t phaseID, const std::string& programName,
                       const MacroRecord& defines) override;

    LayoutGraph layoutGraph;
    gfx::Device* device{nullptr};
    PipelineRuntime* pipeline{nullptr};

private:
    std::vector<int32_t> _noBlockSizes;
    std::unordered_map<std::string, uint32_t> _noHandles;
};

} // namespace ks::render
