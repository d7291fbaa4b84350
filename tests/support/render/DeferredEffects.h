#pragma once

// The three effects the deferred pipeline's built-in materials draw with, as our tests build
// them:
// - "pipeline/deferred-lighting": one pass on program "deferred-lighting", the G-buffer's three
//   colour targets and its depth as 2D samplers at bindings 0 to 3 and the cluster buffers
//   (lights, indices, grid) as storage buffers at 4 to 6;
// - "pipeline/bloom": eight passes in the order the scene data reads them: prefilter,
//   down-sample, up-sample, combine, then down-sample and up-sample alternating; each program
//   has the four-float block "BloomUBO" at binding 0 and its input at binding 1, the combine
//   program also the bloom texture at 2;
// - "pipeline/post-process": one pass on program "post-process" with its input at binding 0 and
//   the number define ANTIALIAS_TYPE (0 to 1).

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/renderer/core/ProgramLib.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kstest {

inline constexpr uint32_t BLOOM_EFFECT_PASSES = 8;

inline ks::ISamplerTextureInfo deferredSampler(uint32_t binding, const std::string& name) {
    return {binding, name, ks::gfx::Type::SAMPLER2D, 1, ks::gfx::ShaderStageFlagBit::FRAGMENT, {}};
}

inline ks::IShaderInfo deferredLightingProgram() {
    ks::IShaderInfo s;
    s.name = "deferred-lighting";
    s.hash = 5101;
    s.glsl4 = {"deferred-lighting-vs", "deferred-lighting-fs", std::nullopt};
    s.samplerTextures = {
        deferredSampler(0, "gbuffer_albedoMap"), deferredSampler(1, "gbuffer_normalMap"),
        deferredSampler(2, "gbuffer_emissiveMap"), deferredSampler(3, "depth_stencil")};
    const auto fragment = ks::gfx::ShaderStageFlagBit::FRAGMENT;
    s.buffers = {{4, "b_ksLightsBuffer", ks::gfx::MemoryAccessBit::READ_ONLY, fragment},
                 {5, "b_clusterLightIndicesBuffer", ks::gfx::MemoryAccessBit::READ_ONLY, fragment},
                 {6, "b_clusterLightGridBuffer", ks::gfx::MemoryAccessBit::READ_ONLY, fragment}};
    return s;
}

inline ks::IShaderInfo bloomProgram(const std::string& name, uint32_t hash, bool combine) {
    ks::IShaderInfo s;
    s.name = name;
    s.hash = hash;
    s.glsl4 = {name + "-vs", name + "-fs", std::nullopt};
    s.blocks = {{0,
                 "BloomUBO",
                 {{"bloomParams", ks::gfx::Type::FLOAT4, 1}},
                 ks::gfx::ShaderStageFlagBit::FRAGMENT,
                 {}}};
    s.samplerTextures = {deferredSampler(1, "outputResultMap")};
    if (combine) s.samplerTextures.push_back(deferredSampler(2, "bloomTexture"));
    return s;
}

inline ks::IShaderInfo postProcessProgram() {
    ks::IShaderInfo s;
    s.name = "post-process";
    s.hash = 5301;
    s.glsl4 = {"post-process-vs", "post-process-fs", std::nullopt};
    s.defines.push_back({"ANTIALIAS_TYPE", "number", std::vector<int32_t>{0, 1}, {}, {}, {}, {}});
    s.samplerTextures = {deferredSampler(0, "outputResultMap")};
    return s;
}

// One registered effect of one technique whose passes run the named programs in order.
inline ks::IntrusivePtr<ks::EffectAsset> registerDeferredEffect(
    ks::ProgramLib& library, const std::string& name, std::vector<ks::IShaderInfo> programs,
    const std::vector<std::string>& passPrograms) {
    ks::IntrusivePtr<ks::EffectAsset> effect = new ks::EffectAsset();
    effect->setName(name);
    effect->shaders = std::move(programs);
    effect->techniques.resize(1);
    effect->techniques[0].passes.resize(passPrograms.size());
    for (size_t i = 0; i < passPrograms.size(); ++i) {
        effect->techniques[0].passes[i].program = passPrograms[i];
    }
    ks::EffectAsset::registerAsset(effect);
    library.registerEffect(effect);
    return effect;
}

inline ks::IntrusivePtr<ks::EffectAsset> registerDeferredLightingEffect(ks::ProgramLib& library) {
    return registerDeferredEffect(library, "pipeline/deferred-lighting",
                                  {deferredLightingProgram()}, {"deferred-lighting"});
}

// `passes` below eight gives the short effects the stages must cope with (0: no pass at all).
inline ks::IntrusivePtr<ks::EffectAsset> registerBloomEffect(
    ks::ProgramLib& library, uint32_t passes = BLOOM_EFFECT_PASSES) {
    static const char* const LAYOUT[BLOOM_EFFECT_PASSES] = {
        "bloom-prefilter",  "bloom-downsample", "bloom-upsample",   "bloom-combine",
        "bloom-downsample", "bloom-upsample",   "bloom-downsample", "bloom-upsample"};
    std::vector<std::string> passPrograms;
    for (uint32_t i = 0; i < passes && i < BLOOM_EFFECT_PASSES; ++i) {
        passPrograms.emplace_back(LAYOUT[i]);
    }
    return registerDeferredEffect(
        library, "pipeline/bloom",
        {bloomProgram("bloom-prefilter", 5201, false),
         bloomProgram("bloom-downsample", 5202, false), bloomProgram("bloom-upsample", 5203, false),
         bloomProgram("bloom-combine", 5204, true)},
        passPrograms);
}

inline ks::IntrusivePtr<ks::EffectAsset> registerPostProcessEffect(ks::ProgramLib& library) {
    return registerDeferredEffect(library, "pipeline/post-process", {postProcessProgram()},
                                  {"post-process"});
}

// The three effects under their names; remove each from the registry
// (ks::EffectAsset::remove) when done, or call removeDeferredEffects.
struct DeferredEffects {
    ks::IntrusivePtr<ks::EffectAsset> lighting;
    ks::IntrusivePtr<ks::EffectAsset> bloom;
    ks::IntrusivePtr<ks::EffectAsset> postProcess;
};

inline DeferredEffects registerDeferredEffects(ks::ProgramLib& library,
                                               uint32_t bloomPasses = BLOOM_EFFECT_PASSES) {
    return {registerDeferredLightingEffect(library), registerBloomEffect(library, bloomPasses),
            registerPostProcessEffect(library)};
}

inline void removeDeferredEffects(DeferredEffects& effects) {
    for (ks::IntrusivePtr<ks::EffectAsset>* effect :
         {&effects.lighting, &effects.bloom, &effects.postProcess}) {
        if (*effect) ks::EffectAsset::remove(effect->get());
        *effect = nullptr;
    }
}

} // namespace kstest
