#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXDef-common.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ks {
struct Mat4;
} // namespace ks

namespace ks::gfx {
class Buffer;
class DescriptorSet;
class DescriptorSetLayout;
class Device;
class GeneralBarrier;
class PipelineLayout;
class PipelineState;
class Sampler;
class Shader;
class TextureBarrier;
} // namespace ks::gfx

namespace ks::pipeline {

// The compute resources of the screen-space planar reflections, owned by the lighting stage: the
// reflect and denoise steps with one pipeline state per environment-map flag, their constants,
// sampler, barriers and dispatch sizes. Nothing exists on a device without compute shaders.
// Main thread only.
class SsprCompute final {
public:
    // 4 matrices, the viewport and the texture size in std140 order.
    static constexpr uint32_t CONSTANTS_BYTES = 280;
    static constexpr uint32_t CONSTANTS_BUFFER_BYTES = 288;

    SsprCompute();
    ~SsprCompute();
    SsprCompute(const SsprCompute&) = delete;
    SsprCompute& operator=(const SsprCompute&) = delete;

    // Nothing on a device without compute shaders (feature 4).
    void initialize(gfx::Device* device, uint32_t groupSizeX, uint32_t groupSizeY);
    // The dispatch sizes of a width x height reflection and the constants block of the frame's
    // camera `camera`, written to that camera's buffer; `viewport` is x, y, width, height.
    void updateConstants(uint32_t width, uint32_t height, const Mat4& matView,
                         const Mat4& matViewProj, const Mat4& matViewProjInv,
                         const Mat4& matProjInv, const std::array<float, 4>& viewport,
                         uint32_t camera = 0);

    // Behind a device thread every dispatch reads its sets and constants when the frame is
    // flushed, so each camera of a frame has its own constants buffer and each reflecting
    // element of each camera its own sets; camera 0's and its element 0's are made with the steps.
    gfx::DescriptorSet* getReflectDescriptorSet(uint32_t element = 0, uint32_t camera = 0);
    gfx::DescriptorSet* getDenoiseDescriptorSet(uint32_t element = 0, uint32_t camera = 0);
    // The constants buffer of camera `camera`, made when first needed.
    gfx::Buffer* constantsBufferFor(uint32_t camera);

    gfx::Device* getDevice() const { return _device; }
    gfx::Shader* getReflectShader(uint32_t envmap) const {
        return _reflectShaders[envmap & 1U].get();
    }
    gfx::Shader* getDenoiseShader(uint32_t envmap) const {
        return _denoiseShaders[envmap & 1U].get();
    }
    gfx::PipelineState* getReflectPipelineState(uint32_t envmap) const {
        return _reflectPipelineStates[envmap & 1U].get();
    }
    gfx::PipelineState* getDenoisePipelineState(uint32_t envmap) const {
        return _denoisePipelineStates[envmap & 1U].get();
    }
    gfx::DescriptorSetLayout* getReflectLayout() const { return _reflectLayout.get(); }
    gfx::DescriptorSetLayout* getDenoiseLayout() const { return _denoiseLayout.get(); }
    gfx::DescriptorSetLayout* getLocalLayout() const { return _localLayout.get(); }
    gfx::PipelineLayout* getReflectPipelineLayout() const { return _reflectPipelineLayout.get(); }
    gfx::PipelineLayout* getDenoisePipelineLayout() const { return _denoisePipelineLayout.get(); }
    gfx::Buffer* getConstantsBuffer(uint32_t camera = 0) const;
    const std::array<float, CONSTANTS_BYTES / 4>& getConstants() const { return _constants; }
    gfx::Sampler* getSampler() const { return _sampler; }
    gfx::GeneralBarrier* getBarrierBeforeReflect() const { return _barrierBeforeReflect; }
    const std::vector<gfx::TextureBarrier*>& getBarriersBeforeDenoise() const {
        return _barriersBeforeDenoise;
    }
    const std::vector<gfx::TextureBarrier*>& getBarriersAfterDenoise() const {
        return _barriersAfterDenoise;
    }
    const gfx::DispatchInfo& getReflectDispatch() const { return _reflectDispatch; }
    const gfx::DispatchInfo& getDenoiseDispatch() const { return _denoiseDispatch; }
    uint32_t getGroupSizeX() const { return _groupSizeX; }
    uint32_t getGroupSizeY() const { return _groupSizeY; }

private:
    void initReflect();
    void initDenoise();
    gfx::DescriptorSet* setFor(std::vector<std::vector<IntrusivePtr<gfx::DescriptorSet>>>& sets,
                               gfx::DescriptorSetLayout* layout, uint32_t element, uint32_t camera);

    gfx::Device* _device{nullptr};
    std::array<IntrusivePtr<gfx::Shader>, 2> _reflectShaders;
    IntrusivePtr<gfx::DescriptorSetLayout> _reflectLayout;
    IntrusivePtr<gfx::PipelineLayout> _reflectPipelineLayout;
    std::array<IntrusivePtr<gfx::PipelineState>, 2> _reflectPipelineStates;
    std::vector<std::vector<IntrusivePtr<gfx::DescriptorSet>>> _reflectDescriptorSets;
    std::array<IntrusivePtr<gfx::Shader>, 2> _denoiseShaders;
    IntrusivePtr<gfx::DescriptorSetLayout> _denoiseLayout;
    IntrusivePtr<gfx::PipelineLayout> _denoisePipelineLayout;
    std::array<IntrusivePtr<gfx::PipelineState>, 2> _denoisePipelineStates;
    std::vector<std::vector<IntrusivePtr<gfx::DescriptorSet>>> _denoiseDescriptorSets;
    IntrusivePtr<gfx::DescriptorSetLayout> _localLayout;
    std::vector<IntrusivePtr<gfx::Buffer>> _constantsBuffers; // per camera of a frame
    std::array<float, CONSTANTS_BYTES / 4> _constants{};
    gfx::Sampler* _sampler{nullptr};
    gfx::GeneralBarrier* _barrierBeforeReflect{nullptr};
    std::vector<gfx::TextureBarrier*> _barriersBeforeDenoise;
    std::vector<gfx::TextureBarrier*> _barriersAfterDenoise;
    gfx::DispatchInfo _reflectDispatch;
    gfx::DispatchInfo _denoiseDispatch;
    uint32_t _groupSizeX{0};
    uint32_t _groupSizeY{0};
};

} // namespace ks::pipeline
