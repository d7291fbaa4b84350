/*
 * Creates and owns the GPU objects for two compute steps, reflect and denoise, each with two
 * shader variants picked by an element index of 0 or 1. initialize must come first: it stores the
 * device and group sizes, then builds the barriers, layouts, shaders and pipeline states.
 * Descriptor sets and constants buffers are kept per camera and created when first asked for.
 * updateConstants works out the dispatch sizes and uploads a camera's matrices. No dispatch is
 * recorded here; the objects are there for a caller to bind.
 */
#include "kestrel/renderer/pipeline/classic/deferred/SsprCompute.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/gfx/base/GFXBarrier.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXPipelineLayout.h"
#include "kestrel/gfx/base/GFXPipelineState.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/classic/deferred/SsprPrograms.h"

#include <cstring>
#include <string>

namespace ks::pipeline {

namespace {

const char* const PROGRAM_NAME = "Compute ";

// The members follow the order in which updateConstants fills _constants: four matrices at floats
// 0, 16, 32 and 48, viewPort at 64 and texSize at 68, 70 floats in all. A change in one place
// needs the same change in the other.
gfx::UniformBlock constantsBlock() {
    return {0,
            0,
            "Constants",
            {{"matView", gfx::Type::MAT4, 1},
             {"matProjInv", gfx::Type::MAT4, 1},
             {"matViewProj", gfx::Type::MAT4, 1},
             {"matViewProjInv", gfx::Type::MAT4, 1},
             {"viewPort", gfx::Type::FLOAT4, 1},
             {"texSize", gfx::Type::FLOAT2, 1}},
            1,
            0};
}

gfx::UniformBlock localBlock() {
    return {0,
            1,
            "KSLocal",
            {{"ks_matWorld", gfx::Type::MAT4, 1},
             {"ks_matWorldIT", gfx::Type::MAT4, 1},
             {"ks_lightingMapUVParam", gfx::Type::FLOAT4, 1}},
            1,
            0};
}

gfx::UniformSamplerTexture samplerTexture(uint32_t binding, const char* name, gfx::Type type) {
    return {0, binding, name, type, 1, 0};
}

// The set is a parameter because the two steps differ: reflect writes its image in set 0, denoise
// in set 1.
gfx::UniformStorageImage storageImage(uint32_t set, uint32_t binding, const char* name) {
    return {set, binding, name, gfx::Type::IMAGE2D, 1, gfx::MemoryAccessBit::WRITE_ONLY, 0};
}

gfx::ShaderInfo computeProgram(const std::string& source) {
    gfx::ShaderInfo info;
    info.name = PROGRAM_NAME;
    info.stages.push_back({gfx::ShaderStageFlagBit::COMPUTE, source});
    return info;
}

gfx::DescriptorSetLayoutBinding computeBinding(uint32_t binding, gfx::DescriptorType type) {
    return {binding, type, 1, gfx::ShaderStageFlagBit::COMPUTE, {}};
}

// A group size of 0 counts as a quotient of 0.
uint32_t quotient(uint32_t value, uint32_t divisor) { return divisor == 0 ? 0 : value / divisor; }

// Takes an array or a vector. Entries are nulled but not removed, so the container keeps its size
// and a second call finds nothing to destroy.
template <typename T>
void destroyAll(T& objects) {
    for (auto& object : objects) {
        if (object) object->destroy();
        object = nullptr;
    }
}

} // namespace

SsprCompute::SsprCompute() = default;

SsprCompute::~SsprCompute() {
    destroyAll(_reflectShaders);
    destroyAll(_reflectPipelineStates);
    for (auto& sets : _reflectDescriptorSets) destroyAll(sets);
    destroyAll(_denoiseShaders);
    destroyAll(_denoisePipelineStates);
    for (auto& sets : _denoiseDescriptorSets) destroyAll(sets);
    // Looping over the members' addresses lets the assignment null the members themselves rather
    // than copies of the pointers.
    for (auto* object : {&_reflectPipelineLayout, &_denoisePipelineLayout}) {
        if (*object) (*object)->destroy();
        *object = nullptr;
    }
    for (auto* object : {&_reflectLayout, &_denoiseLayout, &_localLayout}) {
        if (*object) (*object)->destroy();
        *object = nullptr;
    }
    destroyAll(_constantsBuffers);
    // Sampler and barriers belong to the device's caches.
    _sampler = nullptr;
    _barrierBeforeReflect = nullptr;
    _barriersBeforeDenoise.clear();
    _barriersAfterDenoise.clear();
}

void SsprCompute::initialize(gfx::Device* device, uint32_t groupSizeX, uint32_t groupSizeY) {
    // On a device without compute shaders nothing is stored or created. The set and buffer getters
    // return null as long as there is no device, so callers must expect null.
    if (!device || !device->hasFeature(gfx::Feature::COMPUTE_SHADER)) return;
    _device = device;
    _groupSizeX = groupSizeX;
    _groupSizeY = groupSizeY;

    _sampler = device->getSampler({gfx::Filter::POINT, gfx::Filter::POINT, gfx::Filter::NONE,
                                   gfx::Address::WRAP, gfx::Address::WRAP, gfx::Address::WRAP, 0,
                                   gfx::ComparisonFunc::ALWAYS});
    KS_LOG_INFO(" work group size: %dx%d", static_cast<int>(groupSizeX),
                static_cast<int>(groupSizeY));

    // Has to exist before initDenoise, which places it as the second set of the denoise pipeline
    // layout.
    _localLayout = device->createDescriptorSetLayout({localLayoutInfos.bindings});

    // Makes colour written by a render pass visible to texture reads in a compute shader.
    _barrierBeforeReflect = device->getGeneralBarrier(
        {gfx::AccessFlagBit::COLOR_ATTACHMENT_WRITE,
         gfx::AccessFlagBit::COMPUTE_SHADER_READ_TEXTURE, gfx::BarrierType::FULL});
    gfx::TextureBarrierInfo written;
    written.prevAccesses = gfx::AccessFlagBit::COMPUTE_SHADER_WRITE;
    written.nextAccesses = gfx::AccessFlagBit::COMPUTE_SHADER_READ_TEXTURE;
    gfx::TextureBarrierInfo toWrite;
    toWrite.prevAccesses = gfx::AccessFlagBit::NONE;
    toWrite.nextAccesses = gfx::AccessFlagBit::COMPUTE_SHADER_WRITE;
    // The barriers name no texture, so their order matters: the first goes with the image just
    // written and about to be sampled, the second with the image about to be written. NONE means
    // that no earlier access to the second has to be waited for.
    _barriersBeforeDenoise = {device->getTextureBarrier(written),
                              device->getTextureBarrier(toWrite)};
    gfx::TextureBarrierInfo toFragment;
    toFragment.prevAccesses = gfx::AccessFlagBit::COMPUTE_SHADER_WRITE;
    toFragment.nextAccesses = gfx::AccessFlagBit::FRAGMENT_SHADER_READ_TEXTURE;
    _barriersAfterDenoise = {device->getTextureBarrier(toFragment)};

    (void)constantsBufferFor(0);

    initReflect();
    initDenoise();
}

void SsprCompute::initReflect() {
    gfx::ShaderInfo info;
    for (uint32_t e = 0; e < 2; ++e) {
        // The group sizes are built into the shader source, and updateConstants divides by the
        // same two values. Changing them later would need new shaders as well.
        info = computeProgram(ssprReflectSource(_device->getGfxAPI(), e, _groupSizeX, _groupSizeY));
        info.blocks = {constantsBlock(), localBlock()};
        info.samplerTextures = {samplerTexture(2, "lightingTex", gfx::Type::SAMPLER2D),
                                samplerTexture(3, "depth", gfx::Type::SAMPLER2D)};
        info.images = {storageImage(0, 4, "reflectionTex")};
        _reflectShaders[e] = _device->createShader(info);
    }
    // Binding numbers must agree with the blocks, textures and image declared for the shaders
    // above. Both variants share this layout, so sets for either element are made the same way.
    _reflectLayout = _device->createDescriptorSetLayout(
        {{computeBinding(0, gfx::DescriptorType::UNIFORM_BUFFER),
          computeBinding(1, gfx::DescriptorType::UNIFORM_BUFFER),
          computeBinding(2, gfx::DescriptorType::SAMPLER_TEXTURE),
          computeBinding(3, gfx::DescriptorType::SAMPLER_TEXTURE),
          computeBinding(4, gfx::DescriptorType::STORAGE_IMAGE)}});
    _reflectPipelineLayout = _device->createPipelineLayout({{_reflectLayout.get()}});
    (void)getReflectDescriptorSet(0, 0);
    // Pipeline states come last because they take raw pointers to the shaders and the pipeline
    // layout, which must exist by now.
    for (uint32_t e = 0; e < 2; ++e) {
        gfx::PipelineStateInfo state;
        state.shader = _reflectShaders[e].get();
        state.pipelineLayout = _reflectPipelineLayout.get();
        state.bindPoint = gfx::PipelineBindPoint::COMPUTE;
        _reflectPipelineStates[e] = _device->createPipelineState(state);
    }
}

void SsprCompute::initDenoise() {
    for (uint32_t e = 0; e < 2; ++e) {
        gfx::ShaderInfo info =
            computeProgram(ssprDenoiseSource(_device->getGfxAPI(), e, _groupSizeX, _groupSizeY));
        // Variant 0 samples only the reflection texture; variant 1 also needs the constants, the
        // environment map and the depth. A fresh info for each turn keeps one variant's lists out
        // of the other.
        if (e == 1) info.blocks = {constantsBlock()};
        info.samplerTextures = {samplerTexture(1, "reflectionTex", gfx::Type::SAMPLER2D)};
        if (e == 1) {
            info.samplerTextures.push_back(samplerTexture(2, "envMap", gfx::Type::SAMPLER_CUBE));
            info.samplerTextures.push_back(samplerTexture(3, "depth", gfx::Type::SAMPLER2D));
        }
        info.images = {storageImage(1, SSPR_DENOISE_TEX_BINDING, "denoiseTex")};
        _denoiseShaders[e] = _device->createShader(info);
    }
    // Covers the larger variant 1, so variant 0 simply leaves bindings 0, 2 and 3 unused. The
    // output image is absent because it belongs to set 1.
    _denoiseLayout = _device->createDescriptorSetLayout(
        {{computeBinding(0, gfx::DescriptorType::UNIFORM_BUFFER),
          computeBinding(1, gfx::DescriptorType::SAMPLER_TEXTURE),
          computeBinding(2, gfx::DescriptorType::SAMPLER_TEXTURE),
          computeBinding(3, gfx::DescriptorType::SAMPLER_TEXTURE)}});
    // Position in this list is the set number: the denoise layout is set 0 and the local layout
    // set 1, where the shader's storage image is declared.
    _denoisePipelineLayout =
        _device->createPipelineLayout({{_denoiseLayout.get(), _localLayout.get()}});
    (void)getDenoiseDescriptorSet(0, 0);
    for (uint32_t e = 0; e < 2; ++e) {
        gfx::PipelineStateInfo state;
        state.shader = _denoiseShaders[e].get();
        state.pipelineLayout = _denoisePipelineLayout.get();
        state.bindPoint = gfx::PipelineBindPoint::COMPUTE;
        _denoisePipelineStates[e] = _device->createPipelineState(state);
    }
}

// The outer list is indexed by camera and the inner one by element. Asking an empty list for
// element 1 of camera 2 makes three camera entries, leaves the first two empty and creates
// elements 0 and 1 for the third. The caller gets a borrowed pointer.
gfx::DescriptorSet* SsprCompute::setFor(
    std::vector<std::vector<IntrusivePtr<gfx::DescriptorSet>>>& sets,
    gfx::DescriptorSetLayout* layout, uint32_t element, uint32_t camera) {
    if (!_device || !layout) return nullptr;
    if (sets.size() <= camera) sets.resize(camera + 1);
    std::vector<IntrusivePtr<gfx::DescriptorSet>>& cameraSets = sets[camera];
    while (cameraSets.size() <= element) {
        cameraSets.emplace_back(_device->createDescriptorSet({layout}));
    }
    return cameraSets[element].get();
}

gfx::DescriptorSet* SsprCompute::getReflectDescriptorSet(uint32_t element, uint32_t camera) {
    return setFor(_reflectDescriptorSets, _reflectLayout.get(), element, camera);
}

gfx::DescriptorSet* SsprCompute::getDenoiseDescriptorSet(uint32_t element, uint32_t camera) {
    return setFor(_denoiseDescriptorSets, _denoiseLayout.get(), element, camera);
}

// Never creates a buffer: a camera that has none yet gives null, unlike constantsBufferFor.
gfx::Buffer* SsprCompute::getConstantsBuffer(uint32_t camera) const {
    return camera < _constantsBuffers.size() ? _constantsBuffers[camera].get() : nullptr;
}

gfx::Buffer* SsprCompute::constantsBufferFor(uint32_t camera) {
    if (!_device) return nullptr;
    // Fills every gap up to the camera: with one buffer present, asking for camera 2 creates those
    // for 1 and 2.
    while (_constantsBuffers.size() <= camera) {
        _constantsBuffers.emplace_back(_device->createBuffer(
            {gfx::BufferUsageBit::UNIFORM, gfx::MemoryUsageBit::DEVICE | gfx::MemoryUsageBit::HOST,
             CONSTANTS_BUFFER_BYTES, 1, gfx::BufferFlagBit::NONE}));
    }
    return _constantsBuffers[camera].get();
}

// Group counts round up so that a partly filled group still covers the edge: with groups of 8, a
// width of 1920 gives 1919 / 8 + 1 = 240 and 1921 gives 241. The dispatch sizes and _constants are
// shared, so they hold the values of the latest call; only the uploaded buffer is separate for
// each camera.
void SsprCompute::updateConstants(uint32_t width, uint32_t height, const Mat4& matView,
                                  const Mat4& matViewProj, const Mat4& matViewProjInv,
                                  const Mat4& matProjInv, const std::array<float, 4>& viewport,
                                  uint32_t camera) {
    // Unsigned on purpose: the stage never asks for a zero size, which would wrap here.
    _reflectDispatch = {quotient(width - 1, _groupSizeX) + 1, quotient(height - 1, _groupSizeY) + 1,
                        1, nullptr, 0};
    // Denoise works on half the size, rounded up. With groups of 8, a width of 1920 gives 1919 >>
    // 1 = 959, then 959 / 8 + 1 = 120 groups.
    _denoiseDispatch = {quotient((width - 1) >> 1U, _groupSizeX) + 1,
                        quotient((height - 1) >> 1U, _groupSizeY) + 1, 1, nullptr, 0};

    std::memcpy(&_constants[0], matView.m, sizeof(float) * 16);
    std::memcpy(&_constants[16], matProjInv.m, sizeof(float) * 16);
    std::memcpy(&_constants[32], matViewProj.m, sizeof(float) * 16);
    std::memcpy(&_constants[48], matViewProjInv.m, sizeof(float) * 16);
    std::memcpy(&_constants[64], viewport.data(), sizeof(float) * 4);
    // texSize carries the full size, also for the denoise variant that reads these constants while
    // dispatching at half size.
    _constants[68] = static_cast<float>(width);
    _constants[69] = static_cast<float>(height);
    // Without a device there is no buffer and the upload is skipped, though the dispatch sizes and
    // the local copy are already updated.
    if (gfx::Buffer* buffer = constantsBufferFor(camera)) {
        buffer->update(_constants.data(), CONSTANTS_BYTES);
    }
}

} // namespace ks::pipeline
