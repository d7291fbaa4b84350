/*
 * Gives the compute subpass, pass and queue builders bodies that ignore their arguments. Calls
 * that declare resources or shader stages leave no state behind, and both addQueue methods return
 * null, so a chain of builder calls ends there.
 */
#include "kestrel/renderer/pipeline/custom/NativeBuilders.h"

// The compute builders record nothing yet; their recording comes with the compute passes.
namespace ks::render {

// Parameter names are kept as comments here and below: the signatures stay readable without
// unused-parameter warnings.
void NativeComputeSubpassBuilder::addRenderTarget(const std::string& /*name*/,
                                                  const std::string& /*slotName*/) {}
void NativeComputeSubpassBuilder::addTexture(const std::string& /*name*/,
                                             const std::string& /*slotName*/,
                                             gfx::Sampler* /*sampler*/, uint32_t /*plane*/) {}
void NativeComputeSubpassBuilder::addStorageBuffer(const std::string& /*name*/,
                                                   AccessType /*accessType*/,
                                                   const std::string& /*slotName*/) {}
void NativeComputeSubpassBuilder::addStorageImage(const std::string& /*name*/,
                                                  AccessType /*accessType*/,
                                                  const std::string& /*slotName*/) {}
// Always null, whatever the phase or pass name, so a caller must test the result before calling
// addDispatch on it.
ComputeQueueBuilder* NativeComputeSubpassBuilder::addQueue(const std::string& /*phaseName*/,
                                                           const std::string& /*passName*/) {
    return nullptr;
}
void NativeComputeSubpassBuilder::setCustomShaderStages(const std::string& /*name*/,
                                                        gfx::ShaderStageFlagBit /*stageFlags*/) {}

// Accepts any name, slot, sampler or plane without checking it, so a misspelled resource name
// shows no error at this point.
void NativeComputePassBuilder::addTexture(const std::string& /*name*/,
                                          const std::string& /*slotName*/,
                                          gfx::Sampler* /*sampler*/, uint32_t /*plane*/) {}
void NativeComputePassBuilder::addStorageBuffer(const std::string& /*name*/,
                                                AccessType /*accessType*/,
                                                const std::string& /*slotName*/) {}
void NativeComputePassBuilder::addStorageImage(const std::string& /*name*/,
                                               AccessType /*accessType*/,
                                               const std::string& /*slotName*/) {}
void NativeComputePassBuilder::addMaterialTexture(const std::string& /*resourceName*/,
                                                  gfx::ShaderStageFlagBit /*flags*/) {}
// Null as in the subpass builder: a null result here does not mean that the phase name was wrong.
ComputeQueueBuilder* NativeComputePassBuilder::addQueue(const std::string& /*phaseName*/,
                                                        const std::string& /*passName*/) {
    return nullptr;
}
void NativeComputePassBuilder::setCustomShaderStages(const std::string& /*name*/,
                                                     gfx::ShaderStageFlagBit /*stageFlags*/) {}

// Group counts are not examined, so zero counts and a null material are accepted and no work is
// dispatched. Neither addQueue above hands out an object of this type.
void NativeComputeQueueBuilder::addDispatch(uint32_t /*threadGroupCountX*/,
                                            uint32_t /*threadGroupCountY*/,
                                            uint32_t /*threadGroupCountZ*/,
                                            Material* /*material*/, uint32_t /*passID*/) {}

} // namespace ks::render
