#include "kestrel/renderer/pipeline/custom/NativeProgramLibrary.h"

namespace ks::render {

NativeProgramLibrary::NativeProgramLibrary(const allocator_type& alloc) : layoutGraph(alloc) {}

NativeProgramLibrary::~NativeProgramLibrary() = default;

void NativeProgramLibrary::init(gfx::Device* device) { this->device = device; }

void NativeProgramLibrary::addEffect(const EffectAsset* /*effectAsset*/) {}

const IProgramInfo* NativeProgramLibrary::getProgramInfo(uint32_t /*phaseID*/,
                                                         const std::string& /*programName*/) {
    return nullptr;
}

const gfx::ShaderInfo* NativeProgramLibrary::getShaderInfo(uint32_t /*phaseID*/,
                                                           const std::string& /*programName*/) {
    return nullptr;
}

gfx::DescriptorSetLayout* NativeProgramLibrary::getMaterialDescriptorSetLayout(
    gfx::Device* /*device*/, uint32_t /*phaseID*/, const std::string& /*programName*/) {
    return nullptr;
}

gfx::DescriptorSetLayout* NativeProgramLibrary::getLocalDescriptorSetLayout(
    gfx::Device* /*device*/, uint32_t /*phaseID*/, const std::string& /*programName*/) {
    return nullptr;
}

const std::vector<int32_t>& NativeProgramLibrary::getBlockSizes(
    uint32_t /*phaseID*/, const std::string& /*programName*/) {
    return _noBlockSizes;
}

const std::unordered_map<std::string, uint32_t>& NativeProgramLibrary::getHandleMap(
    uint32_t /*phaseID*/, const std::string& /*programName*/) {
    return _noHandles;
}

ProgramProxy* NativeProgramLibrary::getProgramVariant(gfx::Device* /*device*/, uint32_t /*phaseID*/,
                                                      const std::string& /*name*/,
                                                      MacroRecord& /*defines*/,
                                                      const std::string* /*key*/) {
    return nullptr;
}

gfx::PipelineLayout* NativeProgramLibrary::getPipelineLayout(gfx::Device* /*device*/,
                                                             uint32_t /*phaseID*/,
                                                             const std::string& /*programName*/) {
    return nullptr;
}

std::string NativeProgramLibrary::getKey(uint32_t /*phaseID*/, const std::string& /*programName*/,
                                         const MacroRecord& /*defines*/) {
    return {};
}

} // namespace ks::render
