#pragma once

#include "kestrel/gfx/base/GFXDef.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace ks::gfx {
class Device;
} // namespace ks::gfx

// The vocabulary shared by native code and every shader: descriptor-set indices, the built-in
// uniform blocks and samplers with their bindings, the two built-in set descriptions, the
// binding mapping handed to the device, render-phase bits and the skinning joint capacity.
// Process-wide, main thread only. The names must match the shader sources character for
// character.
namespace ks::pipeline {

enum class SetIndex : uint32_t {
    GLOBAL = 0,
    MATERIAL = 1,
    LOCAL = 2,
};
constexpr uint32_t globalSet = static_cast<uint32_t>(SetIndex::GLOBAL);
constexpr uint32_t materialSet = static_cast<uint32_t>(SetIndex::MATERIAL);
constexpr uint32_t localSet = static_cast<uint32_t>(SetIndex::LOCAL);

// One built-in uniform block: its name, set-layout binding and description.
struct BuiltinBlock {
    uint32_t set{0};
    uint32_t binding{0};
    std::string name;
    gfx::DescriptorType descriptorType{gfx::DescriptorType::UNIFORM_BUFFER};
    gfx::ShaderStageFlagBit stageFlags{gfx::ShaderStageFlagBit::NONE};
    std::vector<gfx::Uniform> members;

    gfx::DescriptorSetLayoutBinding descriptor() const;
    gfx::UniformBlock layout() const;
    // The std140 size: every member is a vec4 or a mat4, packed without padding.
    uint32_t size() const;
    uint32_t count() const { return size() / 4; } // in floats
};

// One built-in sampler-texture (or storage-image) binding.
struct BuiltinSampler {
    uint32_t set{0};
    uint32_t binding{0};
    std::string name;
    gfx::DescriptorType descriptorType{gfx::DescriptorType::SAMPLER_TEXTURE};
    gfx::ShaderStageFlagBit stageFlags{gfx::ShaderStageFlagBit::NONE};
    gfx::Type type{gfx::Type::SAMPLER2D};

    gfx::DescriptorSetLayoutBinding descriptor() const;
    gfx::UniformSamplerTexture layout() const;
    gfx::UniformStorageImage storageLayout() const; // memory access read and write
};

// Global set (0).
struct UBOGlobal {
    static const BuiltinBlock& get();
};
struct UBOCamera {
    static const BuiltinBlock& get();
};
struct UBOShadow {
    static const BuiltinBlock& get();
};
struct UBOCSM {
    static const BuiltinBlock& get();
};
struct SHADOWMAP {
    static const BuiltinSampler& get();
};
struct ENVIRONMENT {
    static const BuiltinSampler& get();
};
struct SPOTSHADOWMAP {
    static const BuiltinSampler& get();
};
struct DIFFUSEMAP {
    static const BuiltinSampler& get();
};

// Local set (2). Entries sharing a binding are alternatives a shader picks between.
struct UBOLocalBatched {
    static constexpr uint32_t BATCHING_COUNT = 10;
    static const BuiltinBlock& get();
};
struct UBOLocal {
    static const BuiltinBlock& get();
};
struct UBOWorldBound {
    static const BuiltinBlock& get();
};
struct UBOForwardLight {
    static const BuiltinBlock& get();
};
// The deferred lighting stage's lights block; its layout is the lighting stage's own.
struct UBODeferredLight {};
struct UBOSkinningAnimation {
    static const BuiltinBlock& get();
};
struct UBOSkinningTexture {
    static const BuiltinBlock& get();
};
struct UBOSkinning {
    static const BuiltinBlock& get();
    // 12 floats, 48 bytes and 3 "ks_joints" vectors per joint; count 0 until set.
    static void initLayout(uint32_t capacity);
    static uint32_t count();
    static uint32_t size();
};
struct UBOMorph {
    static constexpr uint32_t COUNT_BASE_4_BYTES = 64;
    static constexpr uint32_t SIZE = COUNT_BASE_4_BYTES * 4;
    static const BuiltinBlock& get();
};
struct UBOUILocal {
    static const BuiltinBlock& get();
};
struct UBOSH {
    static const BuiltinBlock& get();
};
struct JOINTTEXTURE {
    static const BuiltinSampler& get();
};
struct REALTIMEJOINTTEXTURE {
    static const BuiltinSampler& get();
};
struct POSITIONMORPH {
    static const BuiltinSampler& get();
};
struct NORMALMORPH {
    static const BuiltinSampler& get();
};
struct TANGENTMORPH {
    static const BuiltinSampler& get();
};
struct LIGHTMAPTEXTURE {
    static const BuiltinSampler& get();
};
struct SPRITETEXTURE {
    static const BuiltinSampler& get();
};
struct REFLECTIONTEXTURE {
    static const BuiltinSampler& get();
};
struct REFLECTIONSTORAGE {
    static const BuiltinSampler& get();
};
struct REFLECTIONPROBECUBEMAP {
    static const BuiltinSampler& get();
};
struct REFLECTIONPROBEPLANARMAP {
    static const BuiltinSampler& get();
};
struct REFLECTIONPROBEDATAMAP {
    static const BuiltinSampler& get();
};
struct REFLECTIONPROBEBLENDCUBEMAP {
    static const BuiltinSampler& get();
};

// The process-wide joint-uniform capacity of skinned models.
struct SkinningJointCapacity {
    static uint32_t jointUniformCapacity;
};

struct DescriptorSetLayoutInfos {
    std::vector<gfx::DescriptorSetLayoutBinding> bindings; // indexed by binding number
    std::unordered_map<std::string, gfx::UniformBlock> blocks;
    std::unordered_map<std::string, gfx::UniformSamplerTexture> samplers;
    std::unordered_map<std::string, gfx::UniformStorageImage> storeImages;
};

// Set 0 and set 2, filled by GlobalDSManager::setDescriptorSetLayout.
extern DescriptorSetLayoutInfos globalLayoutInfos;
extern DescriptorSetLayoutInfos localLayoutInfos;

// What the engine hands to the device at its creation.
extern const gfx::BindingMappingInfo pipelineBindingMapping;

// initLayout, then the "KSSkinning" entries of the local set description.
void resizeLocalSkinningLayout(uint32_t capacity);

// The bit of a render phase: names get 1, 2, 4 ... in registration order, the 33rd wraps to 1.
uint32_t getPhaseBit(const std::string& phaseName);

// True when R32F is both a render target and a sampled texture on the device.
bool supportsR32FloatTexture(const gfx::Device* device);

// The smallest power of two not below the value (0 stays 0).
constexpr uint32_t nextPow2(uint32_t value) {
    --value;
    value |= value >> 1;
    value |= value >> 2;
    value |= value >> 4;
    value |= value >> 8;
    value |= value >> 16;
    return value + 1;
}

} // namespace ks::pipeline
