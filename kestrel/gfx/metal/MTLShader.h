#pragma once

#include "kestrel/gfx/base/GFXShader.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace mtl {
class Function;
class Library;
} // namespace mtl

namespace ks::gfx {

class RenderPass;

// Where translation put one uniform or storage block.
struct KSMTLGPUBufferBinding {
    std::string name;
    uint32_t set{0};
    uint32_t binding{0};
    uint32_t mappedBinding{0}; // Metal buffer index
    uint32_t stages{0};        // ShaderStageFlagBit set
    uint32_t size{0};
};

// Where translation put one sampled image.
struct KSMTLGPUSamplerBinding {
    std::string name;
    uint32_t set{0};
    uint32_t binding{0};
    uint32_t textureBinding{0};
    uint32_t samplerBinding{0};
    uint32_t stages{0};
};

struct KSMTLGPUResourceBinding {
    uint32_t bufferBinding{0};
    uint32_t textureBinding{0};
    uint32_t samplerBinding{0};
};

struct KSMTLGPUSubpassInput {
    std::string name;
    uint32_t set{0xFFFFFFFFU};
    uint32_t binding{0xFFFFFFFFU};
};

struct KSMTLGPUOutput {
    std::string name;
    uint32_t set{0};
    uint32_t location{0};
};

// The binding plan of a translated shader. Keys are binding + 128 x set: one GLSL resource keeps
// the indices it got first in every stage.
struct KSMTLGPUShader {
    // What a draw's binds read of one block or sampled image, with its key in the map.
    struct BlockBind {
        uint32_t key{0};
        uint32_t set{0};
        uint32_t binding{0};
        uint32_t mappedBinding{0};
        uint32_t stages{0};
    };
    struct SamplerBind {
        uint32_t key{0};
        uint32_t set{0};
        uint32_t binding{0};
        uint32_t textureBinding{0};
        uint32_t samplerBinding{0};
        uint32_t stages{0};
    };

    std::unordered_map<uint32_t, KSMTLGPUBufferBinding> blocks;
    std::unordered_map<uint32_t, KSMTLGPUSamplerBinding> samplers; // by Metal texture index
    // The two maps packed in their own order, for the binds before every draw (a walk of the
    // maps' nodes misses the cache at each). Filled once the translation is done.
    std::vector<BlockBind> blockBinds;
    std::vector<SamplerBind> samplerBinds;
    std::unordered_map<uint32_t, KSMTLGPUResourceBinding> resourceBindings;
    std::vector<KSMTLGPUSubpassInput> subpassInputs;
    std::vector<KSMTLGPUOutput> outputs;
    std::array<uint32_t, 3> workGroupSize{0, 0, 0};
    uint32_t bufferIndexCounter{0};
    uint32_t textureIndexCounter{0};

    KSMTLGPUShader();
    // Packs the maps again when they changed size since the last pack.
    void packBinds();
};

// GLSL stages translated to Metal at their first use: GLSL to SPIR-V to MSL to a library with
// one entry function "main0". Translations are serialised by one process-wide lock.
class KSMTLShader final : public Shader {
public:
    KSMTLShader();
    ~KSMTLShader() override;

    // Translates on the first call; null when a stage failed (the shader is then emptied).
    // Shared with the pipeline states built from it: a destroy of the shader leaves theirs.
    std::shared_ptr<KSMTLGPUShader> getGPUShader(RenderPass* renderPass, uint32_t subpass);
    // The n-th free Metal buffer index of the vertex or fragment stage; INVALID_BINDING, with a
    // log line, past the list or for another stage.
    uint32_t getAvailableBufferBindingIndex(ShaderStageFlagBit stage, uint32_t n) const;

    const std::shared_ptr<mtl::Function>& getVertMTLFunction() const { return _vertFunction; }
    const std::shared_ptr<mtl::Function>& getFragmentMTLFunction() const { return _fragFunction; }
    const std::shared_ptr<mtl::Function>& getComputeMTLFunction() const { return _cmptFunction; }
    const std::vector<uint32_t>& availableVertexBufferIndices() const {
        return _availableVertexBufferBindingIndex;
    }
    const std::vector<uint32_t>& availableFragmentBufferIndices() const {
        return _availableFragmentBufferBindingIndex;
    }
    // Tests: the MSL text of the last stage translated.
    const std::string& lastMSL() const { return _lastMSL; }

protected:
    void doInit(const ShaderInfo& info) override;
    void doDestroy() override;

private:
    bool compileMTLShader(ShaderStage& stage, RenderPass* renderPass, uint32_t subpass);
    void setAvailableBufferBindingIndex();

    std::shared_ptr<mtl::Function> _vertFunction;
    std::shared_ptr<mtl::Function> _fragFunction;
    std::shared_ptr<mtl::Function> _cmptFunction;
    std::shared_ptr<mtl::Library> _vertLibrary;
    std::shared_ptr<mtl::Library> _fragLibrary;
    std::shared_ptr<mtl::Library> _cmptLibrary;
    std::vector<uint32_t> _availableVertexBufferBindingIndex;
    std::vector<uint32_t> _availableFragmentBufferBindingIndex;
    std::shared_ptr<KSMTLGPUShader> _gpuShader;
    std::string _lastMSL;
};

} // namespace ks::gfx
