#pragma once

// The "pipeline/skybox" effect the sky draws with, as our tests build it: one technique of one
// pass on program "skybox" with a cube sampler "environmentMap" and the boolean define
// USE_RGBE_CUBEMAP.

#include "kestrel/assets/EffectAsset.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/renderer/core/ProgramLib.h"

#include <optional>
#include <string>

namespace kstest {

inline ks::IShaderInfo skyboxProgram() {
    ks::IShaderInfo s;
    s.name = "skybox";
    s.hash = 4343;
    s.glsl4 = {"skybox-vs", "skybox-fs", std::nullopt};
    s.defines.push_back({"USE_RGBE_CUBEMAP", "boolean", {}, {}, {}, {}, {}});
    s.samplerTextures = {{0,
                          "environmentMap",
                          ks::gfx::Type::SAMPLER_CUBE,
                          1,
                          ks::gfx::ShaderStageFlagBit::FRAGMENT,
                          {}}};
    return s;
}

// Registers the effect under its name and its program with the classic library; the caller
// removes it from the effect registry (ks::EffectAsset::remove) when done.
inline ks::IntrusivePtr<ks::EffectAsset> registerSkyboxEffect(ks::ProgramLib& library) {
    ks::IntrusivePtr<ks::EffectAsset> effect = new ks::EffectAsset();
    effect->setName("pipeline/skybox");
    effect->shaders = {skyboxProgram()};
    effect->techniques.resize(1);
    effect->techniques[0].passes.resize(1);
    ks::IPassInfoFull& pass = effect->techniques[0].passes[0];
    pass.program = "skybox";
    pass.properties.emplace();
    (*pass.properties)["environmentMap"].type = 31;
    (*pass.properties)["environmentMap"].value = std::string("default-cube");
    ks::EffectAsset::registerAsset(effect);
    library.registerEffect(effect);
    return effect;
}

} // namespace kstest
