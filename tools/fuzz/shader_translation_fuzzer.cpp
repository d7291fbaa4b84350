// libFuzzer target: GLSL text through the Metal shader translation, as an effect file would carry
// it: KSMTLShader::getGPUShader runs glslang (bounded preprocessing, parse, tree check, link,
// SPIR-V) and SPIRV-Cross on its translation thread, then the shim's library step. The first byte
// picks the stage (vertex, fragment or compute), the rest is the stage's source. Refusals are
// results; nothing may crash, hang or grow without bound.
#include "kestrel/gfx/base/GFXDef-common.h"
#include "kestrel/gfx/metal/MTLDevice.h"
#include "kestrel/gfx/metal/MTLShader.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

ks::gfx::KSMTLDevice* device() {
    static ks::gfx::KSMTLDevice* instance = [] {
        auto* created = new ks::gfx::KSMTLDevice();
        ks::gfx::DeviceInfo info;
        info.bindingMappingInfo.setIndices = {0, 1, 2, 3};
        return created->initialize(info) ? created : nullptr;
    }();
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks::gfx::KSMTLDevice* gpu = device();
    if (gpu == nullptr || size == 0) return 0;
    constexpr ks::gfx::ShaderStageFlagBit STAGES[] = {ks::gfx::ShaderStageFlagBit::VERTEX,
                                                      ks::gfx::ShaderStageFlagBit::FRAGMENT,
                                                      ks::gfx::ShaderStageFlagBit::COMPUTE};
    ks::gfx::ShaderInfo info;
    info.name = "fuzz";
    info.stages.push_back(
        {STAGES[data[0] % 3], std::string(reinterpret_cast<const char*>(data) + 1, size - 1)});
    ks::gfx::Shader* shader = gpu->createShader(info);
    if (shader == nullptr) return 0;
    shader->addRef();
    static_cast<ks::gfx::KSMTLShader*>(shader)->getGPUShader(nullptr, 0);
    shader->destroy();
    shader->release();
    return 0;
}
